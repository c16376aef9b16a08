#include "common/preview/PageMark.h"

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

void SetLocalServerPort(int port) { g_localServerPort = port; }

bool IsLocalServerAddress(const std::string& url) {
  const int port = g_localServerPort.load();
  if (port <= 0) return false;
  const std::string suffix = ":" + std::to_string(port) + "/";
  for (const char* host : {"http://127.0.0.1", "http://localhost"}) {
    const std::string prefix = host + suffix;
    if (url.compare(0, prefix.size(), prefix) == 0) return true;
  }
  return false;
}
