/*
 * Names the calling thread from a wide string, converted to UTF-8 and cut to the length Linux
 * accepts; other threads are refused.
 */
#include <pthread.h>

#include <string>

#include <windows.h>

namespace {
constexpr size_t kNameBytes = 15;  // a Linux thread name, without its NUL
}

HRESULT SetThreadDescription(HANDLE thread, LPCWSTR description) {
  if (thread != GetCurrentThread() || !description) return E_INVALIDARG;
  const int n = WideCharToMultiByte(CP_UTF8, 0, description, -1, nullptr, 0, nullptr, nullptr);
  if (n <= 0) return E_INVALIDARG;
  std::string name(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, description, -1, name.data(), n, nullptr, nullptr);
  // n included the terminator.
  name.resize(static_cast<size_t>(n) - 1);
  if (name.size() > kNameBytes) {
    // Fourteen ASCII letters plus a two-byte character make 16 bytes; name[15] is a continuation
    // byte, so the cut moves to 14.
    size_t cut = kNameBytes;
    while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;  // not inside a character
    name.resize(cut);
  }
  return pthread_setname_np(pthread_self(), name.c_str()) == 0 ? S_OK : E_FAIL;
}
