// The desktop window: made once, by a thread of its own, whichever thread
// asks first.
#include <gtest/gtest.h>
#include <windows.h>

#include <thread>
#include <vector>

namespace {

TEST(DesktopTest, FirstCallsFromManyThreadsGetTheOneWindowServedByItsOwnThread) {
  constexpr int kThreads = 8;
  std::vector<HWND> seen(kThreads);
  std::vector<DWORD> askers(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    // Each thread writes only its own slot of vectors sized beforehand, so no lock is needed; join
    // makes the writes visible here.
    threads.emplace_back([&, i] {
      askers[i] = GetCurrentThreadId();
      seen[i] = GetDesktopWindow();
    });
  }
  for (auto& t : threads) t.join();

  HWND desktop = GetDesktopWindow();
  ASSERT_NE(desktop, nullptr);
  EXPECT_TRUE(IsWindow(desktop));
  for (HWND h : seen) EXPECT_EQ(h, desktop);
  // The id of the thread that created the window. It must be neither this thread nor one of the
  // askers, whichever of them came first.
  const DWORD server = GetWindowThreadProcessId(desktop, nullptr);
  EXPECT_NE(server, GetCurrentThreadId());
  for (DWORD asker : askers) EXPECT_NE(server, asker);

  // The window must cover the whole primary monitor, rcMonitor, not just its work area.
  MONITORINFO mi{};
  mi.cbSize = sizeof(mi);
  ASSERT_TRUE(GetMonitorInfoW(MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY), &mi));
  RECT r{};
  ASSERT_TRUE(GetWindowRect(desktop, &r));
  EXPECT_EQ(r.left, mi.rcMonitor.left);
  EXPECT_EQ(r.top, mi.rcMonitor.top);
  EXPECT_EQ(r.right, mi.rcMonitor.right);
  EXPECT_EQ(r.bottom, mi.rcMonitor.bottom);
}

}  // namespace
