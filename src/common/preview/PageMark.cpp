#include "common/preview/PageMark.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <atomic>
#include <cstdio>

namespace {
std::atomic<int> g_localServerPort{0};
}  // namespace

const std::string& PageMark() {
  static const std::string mark = [] {
    unsigned char bytes[16] = {};
    if (RAND_bytes(bytes, sizeof bytes) != 1) return std::string();  // no mark: nothing is answered about phones
    std::string hex;
    char two[3];
    for (unsigned char b : bytes) {
      std::snprintf(two, sizeof two, "%02x", b);
      hex += two;
    }
    return hex;
  }();
  return mark;
}

bool IsPageMark(const std::string& value) {
  const std::string& mark = PageMark();
  return !mark.empty() && value.size() == mark.size() && CRYPTO_memcmp(value.data(), mark.data(), mark.size()) == 0;
}

void SetLocalServerPort(int port) { g_localServerPort = port; }

void ForgetLocalServerPort(int port) { g_localServerPort.compare_exchange_strong(port, 0); }

std::vector<std::string> LocalServerAddresses() {
  const int port = g_localServerPort.load();
  if (port <= 0) return {};
  // Only the socket address the server holds: "localhost" may go to [::1]
  // first, where another program can listen at the same port.
  return {"http://127.0.0.1:" + std::to_string(port) + "/"};
}

bool IsLocalServerAddress(const std::string& url) {
  for (const std::string& prefix : LocalServerAddresses())
    if (url.compare(0, prefix.size(), prefix) == 0) return true;
  return false;
}
