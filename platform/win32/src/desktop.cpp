// The desktop window. Made on first use by a thread of its own that serves
// its messages for the rest of the process.
#include <windows.h>

#include <future>
#include <thread>

HWND GetDesktopWindow() {
  // The handle comes back through a promise: its shared state outlives both
  // sides, so the caller may return (and its frame go) while the serving
  // thread is still inside set_value.
  static HWND desktop = [] {
    std::promise<HWND> made;
    std::future<HWND> handle = made.get_future();
    std::thread([made = std::move(made)]() mutable {
      RECT r{};
      MONITORINFO mi{};
      mi.cbSize = sizeof(mi);
      if (GetMonitorInfoW(MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY), &mi)) r = mi.rcMonitor;
      HWND w = CreateWindowExW(0, L"STATIC", L"", WS_POPUP, r.left, r.top, r.right - r.left, r.bottom - r.top, nullptr,
                               nullptr, nullptr, nullptr);
      made.set_value(w);
      MSG msg;
      while (w && GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
    }).detach();
    return handle.get();
  }();
  return desktop;
}
