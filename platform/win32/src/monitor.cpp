// Monitors as configured (win32/test/monitor.h): placement of windows, points
// and rectangles, monitor information, DPI and display modes.
#include <shellscalingapi.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <mutex>

#include "monitors.h"

namespace {

// A handle is this base plus the monitor's index plus one, so the primary is 0x7A0001. It names a
// position in the list: after SetMonitors the same handle means whatever monitor now stands there.
constexpr uintptr_t kHandleBase = 0x7A0000;

struct Config {
  std::mutex lock;
  std::vector<win32test::Monitor> monitors;  // primary first
};
Config& TheConfig() {
  static Config* c = new Config;
  return *c;
}

// Sets up what the other functions rely on: the list is not empty, exactly one monitor is primary,
// it comes first, and each monitor has a device name.
std::vector<win32test::Monitor> Normalised(std::vector<win32test::Monitor> in) {
  if (in.empty()) in.push_back(win32test::MakeMonitor({0, 0, 1920, 1080}));
  auto primary = std::find_if(in.begin(), in.end(), [](auto& m) { return m.primary; });
  if (primary == in.end()) primary = in.begin();
  // Moves the primary to the front and keeps the order of the rest: A, B, P, C becomes P, A, B, C.
  std::rotate(in.begin(), primary, primary + 1);
  for (size_t i = 0; i < in.size(); ++i) {
    // Also clears the mark on any further monitor that was passed in as primary.
    in[i].primary = i == 0;
    if (in[i].device.empty()) in[i].device = L"\\\\.\\DISPLAY" + std::to_wstring(i + 1);
  }
  return in;
}

HMONITOR HandleOf(size_t index) { return reinterpret_cast<HMONITOR>(kHandleBase + index + 1); }

bool IndexOf(HMONITOR monitor, const std::vector<win32test::Monitor>& all, size_t* index) {
  uintptr_t v = reinterpret_cast<uintptr_t>(monitor);
  // With two monitors only 0x7A0001 and 0x7A0002 pass; a null handle falls below the range.
  if (v <= kHandleBase || v > kHandleBase + all.size()) return false;
  *index = v - kHandleBase - 1;
  return true;
}

LONG Overlap(const RECT& a, const RECT& b) {
  LONG w = std::min(a.right, b.right) - std::max(a.left, b.left);
  LONG h = std::min(a.bottom, b.bottom) - std::max(a.top, b.top);
  // Rectangles that only share an edge have a width or height of 0 and so do not overlap.
  return (w > 0 && h > 0) ? w * h : 0;
}

// Squared distance between two rectangles (0 when they touch or overlap).
int64_t Distance(const RECT& a, const RECT& b) {
  // The gap on one axis, or 0 where the ranges meet. Gaps of 30 and 40 give 900 + 1600 = 2500. The
  // 64-bit operands keep the subtraction from overflowing with extreme coordinates.
  int64_t dx = std::max<int64_t>({0, int64_t{b.left} - a.right, int64_t{a.left} - b.right});
  int64_t dy = std::max<int64_t>({0, int64_t{b.top} - a.bottom, int64_t{a.top} - b.bottom});
  return dx * dx + dy * dy;
}

// Tries the largest overlap first, then the monitor containing the top-left corner, and only then
// lets flags decide.
HMONITOR FromRect(const RECT& r, DWORD flags) {
  auto all = win32::detail::MonitorsSnapshot();
  size_t best = 0;
  LONG bestArea = 0;
  for (size_t i = 0; i < all.size(); ++i) {
    LONG area = Overlap(r, all[i].rect);
    // Strictly greater, so on a tie the earlier monitor wins, and the primary before the others.
    if (area > bestArea) bestArea = area, best = i;
  }
  // A point or an empty rectangle inside a monitor has no area but is on it.
  for (size_t i = 0; bestArea == 0 && i < all.size(); ++i) {
    const RECT& m = all[i].rect;
    // Right and bottom edges are exclusive: x = 1920 is not on a monitor spanning 0 to 1920 but on
    // a neighbour that starts there.
    if (r.left >= m.left && r.left < m.right && r.top >= m.top && r.top < m.bottom) return HandleOf(i);
  }
  if (bestArea > 0) return HandleOf(best);
  if (flags == MONITOR_DEFAULTTONULL) return nullptr;
  if (flags == MONITOR_DEFAULTTOPRIMARY) return HandleOf(0);
  // Reached for the nearest-monitor flag. Equal distances again go to the earlier monitor.
  int64_t bestDistance = INT64_MAX;
  for (size_t i = 0; i < all.size(); ++i) {
    int64_t d = Distance(r, all[i].rect);
    if (d < bestDistance) bestDistance = d, best = i;
  }
  return HandleOf(best);
}

}  // namespace

namespace win32::detail {
std::vector<win32test::Monitor> MonitorsSnapshot() {
  auto& c = TheConfig();
  std::lock_guard<std::mutex> g(c.lock);
  // Fills in the default on first use, so the result is not empty and callers may use front()
  // unchecked.
  if (c.monitors.empty()) c.monitors = Normalised({});
  // A copy, so callers can work through it, and call back into the program, without holding the
  // lock.
  return c.monitors;
}
win32test::Monitor PrimaryMonitor() { return MonitorsSnapshot().front(); }
RECT VirtualScreen() {
  auto all = MonitorsSnapshot();
  // Starts from a real monitor and not from zeros, which would stretch the box to the origin even
  // if no monitor reached it.
  RECT v = all.front().rect;
  for (auto& m : all) {
    v.left = std::min(v.left, m.rect.left);
    v.top = std::min(v.top, m.rect.top);
    v.right = std::max(v.right, m.rect.right);
    v.bottom = std::max(v.bottom, m.rect.bottom);
  }
  return v;
}
}  // namespace win32::detail

namespace win32test {
void SetMonitors(const std::vector<Monitor>& monitors) {
  auto& c = TheConfig();
  std::lock_guard<std::mutex> g(c.lock);
  c.monitors = Normalised(monitors);
}
void UseDefaultMonitors() { SetMonitors({}); }
Monitor MakeMonitor(RECT rect, LONG taskbarHeight, UINT dpi, bool primary) {
  Monitor m;
  m.rect = rect;
  m.work = rect;
  // The taskbar is taken off the bottom: a height of 1080 with a taskbar of 40 leaves a work area
  // of 1040.
  m.work.bottom -= taskbarHeight;
  m.dpi = dpi;
  m.primary = primary;
  return m;
}

Monitor MakeMonitorWithTaskbar(RECT rect, TaskbarEdge edge, LONG thickness, UINT dpi, bool primary) {
  // Passing height 0 leaves the work area whole, so only the chosen edge is cut below.
  Monitor m = MakeMonitor(rect, 0, dpi, primary);
  if (edge == kTaskbarLeft) m.work.left += thickness;
  if (edge == kTaskbarTop) m.work.top += thickness;
  if (edge == kTaskbarRight) m.work.right -= thickness;
  if (edge == kTaskbarBottom) m.work.bottom -= thickness;
  return m;
}
}  // namespace win32test

HMONITOR MonitorFromRect(LPCRECT rect, DWORD flags) {
  if (!rect) return flags == MONITOR_DEFAULTTONULL ? nullptr : MonitorFromPoint({0, 0}, MONITOR_DEFAULTTOPRIMARY);
  return FromRect(*rect, flags);
}

HMONITOR MonitorFromPoint(POINT pt, DWORD flags) {
  // A point becomes an empty rectangle. It has no area, so FromRect places it by its corner.
  RECT r{pt.x, pt.y, pt.x, pt.y};
  return FromRect(r, flags);
}

HMONITOR MonitorFromWindow(HWND hwnd, DWORD flags) {
  RECT r{};
  // Without a window rectangle there is no position to measure from, so both other flags give the
  // primary, at index 0.
  if (!GetWindowRect(hwnd, &r)) return flags == MONITOR_DEFAULTTONULL ? nullptr : HandleOf(0);
  return FromRect(r, flags);
}

BOOL GetMonitorInfoW(HMONITOR monitor, LPMONITORINFO info) {
  auto all = win32::detail::MonitorsSnapshot();
  size_t i = 0;
  // cbSize must be set by the caller. It tells which of the two structures was passed, and so
  // whether there is room for the device name.
  if (!info || (info->cbSize != sizeof(MONITORINFO) && info->cbSize != sizeof(MONITORINFOEXW)) ||
      !IndexOf(monitor, all, &i)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  info->rcMonitor = all[i].rect;
  info->rcWork = all[i].work;
  info->dwFlags = all[i].primary ? MONITORINFOF_PRIMARY : 0;
  if (info->cbSize == sizeof(MONITORINFOEXW)) {
    auto* ex = static_cast<MONITORINFOEXW*>(info);
    wcsncpy(ex->szDevice, all[i].device.c_str(), CCHDEVICENAME - 1);
    // wcsncpy writes no terminator when the name fills the space it is given.
    ex->szDevice[CCHDEVICENAME - 1] = L'\0';
  }
  return TRUE;
}

BOOL EnumDisplayMonitors(HDC hdc, LPCRECT clip, MONITORENUMPROC proc, LPARAM data) {
  if (hdc || !proc) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // Works on a copy with no lock held, so the callback may call the monitor functions or change
  // the configuration.
  auto all = win32::detail::MonitorsSnapshot();
  for (size_t i = 0; i < all.size(); ++i) {
    RECT r = all[i].rect;
    if (clip && Overlap(r, *clip) == 0) continue;
    if (!proc(HandleOf(i), nullptr, &r, data)) break;
  }
  return TRUE;
}

UINT GetDpiForWindow(HWND hwnd) {
  if (!IsWindow(hwnd)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  UINT x = 0, y = 0;
  // If the lookup fails, x keeps its 0, the same value given for an invalid window.
  GetDpiForMonitor(MonitorFromWindow(hwnd, MONITOR_DEFAULTTONEAREST), MDT_EFFECTIVE_DPI, &x, &y);
  return x;
}

UINT GetDpiForSystem() { return win32::detail::PrimaryMonitor().dpi; }

HRESULT GetDpiForMonitor(HMONITOR monitor, MONITOR_DPI_TYPE, UINT* dpiX, UINT* dpiY) {
  auto all = win32::detail::MonitorsSnapshot();
  size_t i = 0;
  if (!dpiX || !dpiY || !IndexOf(monitor, all, &i)) return E_INVALIDARG;
  *dpiX = *dpiY = all[i].dpi;
  return S_OK;
}

BOOL EnumDisplaySettingsW(LPCWSTR deviceName, DWORD modeNum, LPDEVMODEW devMode) {
  // Only the current mode is known, so a program that lists modes from number 0 upwards stops at
  // its first call.
  if (!devMode || (modeNum != ENUM_CURRENT_SETTINGS && modeNum != ENUM_REGISTRY_SETTINGS)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  auto all = win32::detail::MonitorsSnapshot();
  auto it =
      deviceName ? std::find_if(all.begin(), all.end(), [&](auto& m) { return m.device == deviceName; }) : all.begin();
  if (it == all.end()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // Saved because the memset below would wipe the size the caller filled in.
  WORD size = devMode->dmSize;
  std::memset(devMode, 0, sizeof *devMode);
  devMode->dmSize = size;
  // The memset already zeroed the last character, so a name cut to this length still ends in a
  // null.
  wcsncpy(devMode->dmDeviceName, it->device.c_str(), CCHDEVICENAME - 1);
  devMode->dmFields = DM_BITSPERPEL | DM_PELSWIDTH | DM_PELSHEIGHT | DM_DISPLAYFREQUENCY | DM_POSITION;
  devMode->dmPosition = {it->rect.left, it->rect.top};
  devMode->dmBitsPerPel = 32;
  // A mode size of 0 means none was configured, and the monitor's rectangle supplies it.
  devMode->dmPelsWidth = it->modeWidth ? it->modeWidth : static_cast<DWORD>(it->rect.right - it->rect.left);
  devMode->dmPelsHeight = it->modeHeight ? it->modeHeight : static_cast<DWORD>(it->rect.bottom - it->rect.top);
  devMode->dmDisplayFrequency = 60;
  return TRUE;
}

BOOL SystemParametersInfoW(UINT action, UINT, PVOID pvParam, UINT) {
  // The work area is the one setting supported; any other action fails and leaves pvParam
  // untouched.
  if (action != SPI_GETWORKAREA || !pvParam) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *static_cast<RECT*>(pvParam) = win32::detail::PrimaryMonitor().work;
  return TRUE;
}
