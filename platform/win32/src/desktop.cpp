// The desktop window. Made on first use by a thread of its own that serves
// its messages for the rest of the process.
#include <windows.h>

#include <condition_variable>
#include <mutex>
#include <thread>

HWND GetDesktopWindow() {
  static HWND desktop = [] {
    std::mutex m;
    std::condition_variable cv;
    HWND made = nullptr;
    bool done = false;
    std::thread([&] {
      RECT r{};
      MONITORINFO mi{};
      mi.cbSize = sizeof(mi);
      if (GetMonitorInfoW(MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY), &mi)) r = mi.rcMonitor;
      HWND w = CreateWindowExW(0, L"STATIC", L"", WS_POPUP, r.left, r.top, r.right - r.left, r.bottom - r.top, nullptr,
                               nullptr, nullptr, nullptr);
      {
        std::lock_guard<std::mutex> g(m);
        made = w;
        done = true;
      }
      cv.notify_one();
      MSG msg;
      while (w && GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
    }).detach();
    std::unique_lock<std::mutex> lk(m);
    cv.wait(lk, [&] { return done; });
    return made;
  }();
  return desktop;
}
