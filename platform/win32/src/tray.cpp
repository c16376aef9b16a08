// Notification-area icons, kept per window and id, and their test side.
#include <win32/test/tray.h>

#include <algorithm>
#include <mutex>

#include "window_internal.h"

namespace {

// One lock guards both the icons now present and the log of calls, so an icon change and its log
// entry appear together.
struct Tray {
  std::mutex lock;
  std::vector<win32test::TrayIcon> icons;
  std::vector<win32test::TrayCall> calls;
};
Tray& TheTray() {
  static auto* t = new Tray;
  return *t;
}

// The fixed arrays in NOTIFYICONDATAW may be full with no terminator, so the length search stops
// at the array size.
std::wstring Bounded(const WCHAR* text, size_t max) { return std::wstring(text, wcsnlen(text, max)); }

// Copies just the fields whose flag is set, so NIM_MODIFY leaves the others as they were; NIM_ADD
// applies it to a blank icon.
void Apply(win32test::TrayIcon& icon, const NOTIFYICONDATAW& d) {
  if (d.uFlags & NIF_MESSAGE) icon.callbackMessage = d.uCallbackMessage;
  if (d.uFlags & NIF_ICON) icon.icon = d.hIcon;
  if (d.uFlags & NIF_TIP) icon.tip = Bounded(d.szTip, 128);
  // Bits outside the mask survive: state 3 with mask 1 and new state 0 becomes 2.
  if (d.uFlags & NIF_STATE) icon.state = (icon.state & ~d.dwStateMask) | (d.dwState & d.dwStateMask);
  if (d.uFlags & NIF_INFO) {
    icon.infoTitle = Bounded(d.szInfoTitle, 64);
    icon.info = Bounded(d.szInfo, 256);
  }
}

}  // namespace

BOOL Shell_NotifyIconW(DWORD message, PNOTIFYICONDATAW data) {
  if (!data) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  auto& t = TheTray();
  std::lock_guard<std::mutex> g(t.lock);
  auto it =
      std::find_if(t.icons.begin(), t.icons.end(), [&](auto& i) { return i.hwnd == data->hWnd && i.id == data->uID; });
  const bool exists = it != t.icons.end();
  BOOL ok = FALSE;
  switch (message) {
    case NIM_ADD:
      if (!exists) {
        win32test::TrayIcon icon{data->hWnd, data->uID, 0, nullptr, L"", 0, 0, L"", L""};
        Apply(icon, *data);
        t.icons.push_back(icon);
        ok = TRUE;
      }
      break;
    case NIM_MODIFY:
      if (exists) Apply(*it, *data), ok = TRUE;
      break;
    case NIM_DELETE:
      if (exists) t.icons.erase(it), ok = TRUE;
      break;
    case NIM_SETVERSION:
      if (exists) it->version = data->uVersion, ok = TRUE;
      break;
    case NIM_SETFOCUS:
      ok = exists ? TRUE : FALSE;
      break;
    default:
      break;
  }
  // Adding a duplicate is a bad parameter; an operation on an icon that is not there is "not
  // found". The flag was taken before the switch, so a delete does not disturb it.
  if (!ok) SetLastError(exists || message == NIM_ADD ? ERROR_INVALID_PARAMETER : ERROR_NOT_FOUND);
  // Failed calls are logged as well, with their result; a null data pointer returned earlier and
  // leaves no entry.
  t.calls.push_back({message, data->hWnd, data->uID, data->uFlags, data->cbSize, ok});
  return ok;
}

namespace win32test {

std::vector<TrayIcon> TrayIcons() {
  auto& t = TheTray();
  std::lock_guard<std::mutex> g(t.lock);
  return t.icons;
}

std::vector<TrayCall> TrayCalls() {
  auto& t = TheTray();
  std::lock_guard<std::mutex> g(t.lock);
  return t.calls;
}

BOOL ClickTrayIcon(HWND hwnd, UINT id, UINT mouseMessage, POINT at) {
  TrayIcon icon{};
  {
    auto& t = TheTray();
    std::lock_guard<std::mutex> g(t.lock);
    auto it = std::find_if(t.icons.begin(), t.icons.end(), [&](auto& i) { return i.hwnd == hwnd && i.id == id; });
    // An icon without a callback message has no way to be told of a click, so this counts as
    // failure.
    if (it == t.icons.end() || !it->callbackMessage) return FALSE;
    // Works on a copy so that the tray lock is released before the message is posted.
    icon = *it;
  }
  // Version 4 puts the position in wParam and packs message and id into lParam: message 0x0202 for
  // id 5 gives 0x00050202. Earlier versions send the id in wParam and the bare message in lParam.
  if (icon.version >= NOTIFYICON_VERSION_4)
    return win32::detail::PostWithoutChecks(hwnd, icon.callbackMessage, MAKEWPARAM(at.x, at.y),
                                            MAKELPARAM(mouseMessage, id));
  return win32::detail::PostWithoutChecks(hwnd, icon.callbackMessage, id, mouseMessage);
}

void ResetTray() {
  auto& t = TheTray();
  std::lock_guard<std::mutex> g(t.lock);
  t.icons.clear();
  t.calls.clear();
}

}  // namespace win32test
