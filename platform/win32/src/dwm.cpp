// Window attributes of the desktop window manager, kept per window.
#include <dwmapi.h>

#include <array>
#include <cstring>
#include <map>

#include "window_internal.h"
#include "winversion.h"

using namespace win32::detail;

namespace {
using Value = std::array<unsigned char, 16>;
// Values are kept as raw bytes, zero-filled to 16. The map is never deleted, so it stays usable
// while other statics are destroyed at exit.
std::map<std::pair<HWND, DWORD>, Value>& Attributes() {  // KernelLock
  static auto* m = new std::map<std::pair<HWND, DWORD>, Value>;
  return *m;
}

// The second group needs major version 10 with build 22000 or later, or a higher major: 10 with
// build 19045 refuses them, and the caller gets E_INVALIDARG.
bool KnownOnThisVersion(DWORD attribute) {
  switch (attribute) {
    case DWMWA_NCRENDERING_ENABLED:
    case DWMWA_NCRENDERING_POLICY:
    case DWMWA_TRANSITIONS_FORCEDISABLED:
    case DWMWA_USE_IMMERSIVE_DARK_MODE:
      return true;
    case DWMWA_WINDOW_CORNER_PREFERENCE:
    case DWMWA_BORDER_COLOR:
    case DWMWA_CAPTION_COLOR:
    case DWMWA_TEXT_COLOR:
    case DWMWA_SYSTEMBACKDROP_TYPE: {
      auto v = CurrentWindowsVersion();
      return v.major > 10 || (v.major == 10 && v.build >= 22000);
    }
    default:
      return false;
  }
}
}  // namespace

HRESULT DwmSetWindowAttribute(HWND hwnd, DWORD attribute, LPCVOID value, DWORD size) {
  // Arguments are judged before the window, so a bad attribute on a bad handle gives E_INVALIDARG,
  // not E_HANDLE.
  if (!value || size == 0 || size > sizeof(Value) || !KnownOnThisVersion(attribute)) return E_INVALIDARG;
  std::lock_guard<std::mutex> g(KernelLock());
  if (!FindWindowLocked(hwnd)) return E_HANDLE;
  Value v{};
  std::memcpy(v.data(), value, size);
  Attributes()[{hwnd, attribute}] = v;
  return S_OK;
}

HRESULT DwmGetWindowAttribute(HWND hwnd, DWORD attribute, PVOID value, DWORD size) {
  if (!value || size == 0 || size > sizeof(Value) || !KnownOnThisVersion(attribute)) return E_INVALIDARG;
  std::lock_guard<std::mutex> g(KernelLock());
  if (!FindWindowLocked(hwnd)) return E_HANDLE;
  auto it = Attributes().find({hwnd, attribute});
  // An attribute that was never set reads as zeros. One set with 4 bytes and read with 8 gives
  // those 4 followed by zeros.
  Value v = it == Attributes().end() ? Value{} : it->second;
  std::memcpy(value, v.data(), size);
  return S_OK;
}
