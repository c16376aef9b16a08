// Low-level keyboard hooks run on the thread that installed them, only while
// it waits for messages, newest first, each passing on with CallNextHookEx.
#include <gtest/gtest.h>
#include <win32/test/hook.h>
#include <windows.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

// Holds copies of what one hook call received, so nothing refers to the KBDLLHOOKSTRUCT once the
// call is over.
struct HookEvent {
  DWORD thread;
  WPARAM message;
  DWORD vk;
  DWORD flags;
};
std::vector<HookEvent> g_hookEvents;  // written on the hook threads, read after they joined or answered
// Both hook procedures draw a number from this counter; the smaller number shows which one ran
// first.
std::atomic<int> g_order{0};
int g_firstOrder = 0, g_secondOrder = 0;

LRESULT CALLBACK HookRecording(int code, WPARAM wParam, LPARAM lParam) {
  auto* info = reinterpret_cast<KBDLLHOOKSTRUCT*>(lParam);
  EXPECT_EQ(code, HC_ACTION);
  g_hookEvents.push_back({GetCurrentThreadId(), wParam, info->vkCode, info->flags});
  // The number must be drawn before CallNextHookEx, which runs the older hook inside this call.
  // Drawn afterwards, it would make the newer hook look like the later one.
  g_firstOrder = ++g_order;
  return CallNextHookEx(nullptr, code, wParam, lParam);
}

// Ends the chain by not calling CallNextHookEx. Its 7 differs from the 0 of an exhausted chain, so
// a test can see whose answer came back.
LRESULT CALLBACK Older(int, WPARAM, LPARAM) {
  g_secondOrder = ++g_order;
  return 7;
}

// A thread with a message loop that installs a hook and runs until WM_QUIT.
class HookThread {
 public:
  // Returns only after the thread has stored its id and hook handle, so tid() and hook() can be
  // read without a lock. The flag is a local captured by reference, which works because the thread
  // does not touch it after setting it. A failed installation still sets the flag and leaves
  // hook() null.
  explicit HookThread(HOOKPROC proc, int kind = WH_KEYBOARD_LL) {
    std::atomic<bool> ready{false};
    m_thread = std::thread([&, proc, kind] {
      m_tid = GetCurrentThreadId();
      m_hook = SetWindowsHookExA(kind, proc, nullptr, 0);
      ready = true;
      MSG msg;
      while (GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
    });
    while (!ready) std::this_thread::yield();
  }
  ~HookThread() { Stop(); }
  // WM_QUIT makes GetMessageW return 0, which ends the loop and lets the join finish. After a join
  // the thread is no longer joinable, so the destructor can call this again. The hook is not
  // removed here; it goes with its thread.
  void Stop() {
    if (!m_thread.joinable()) return;
    PostThreadMessageW(m_tid, WM_QUIT, 0, 0);
    m_thread.join();
  }
  DWORD tid() const { return m_tid; }
  HHOOK hook() const { return m_hook; }

 private:
  std::thread m_thread;
  DWORD m_tid = 0;
  HHOOK m_hook = nullptr;
};

class HookTest : public ::testing::Test {
 protected:
  // The records are globals shared by the tests, so each test starts from empty ones. The mouse
  // records are not reset here.
  void SetUp() override {
    g_hookEvents.clear();
    g_order = 0;
    g_firstOrder = g_secondOrder = 0;
  }
};

TEST_F(HookTest, KeyEventsRunOnTheInstallingThreadNewestHookFirst) {
  // Each constructor waits for its installation, so the order of these two lines fixes which hook
  // is the newer.
  HookThread older(Older);
  HookThread newer(HookRecording);
  ASSERT_NE(newer.hook(), nullptr);
  EXPECT_EQ(win32test::InstalledHookCount(WH_KEYBOARD_LL), 2);

  EXPECT_EQ(win32test::InjectLowLevelKey(WM_KEYUP, 'A'), 7);  // the older hook's answer comes back through the chain
  ASSERT_EQ(g_hookEvents.size(), 1u);
  EXPECT_EQ(g_hookEvents[0].thread, newer.tid());
  EXPECT_EQ(g_hookEvents[0].message, static_cast<WPARAM>(WM_KEYUP));
  EXPECT_EQ(g_hookEvents[0].vk, static_cast<DWORD>('A'));
  EXPECT_TRUE(g_hookEvents[0].flags & LLKHF_UP);
  EXPECT_LT(g_firstOrder, g_secondOrder);

  // Taking out the older hook leaves the newer one at the end of the chain, so its CallNextHookEx
  // now yields 0 where it gave 7 before.
  EXPECT_TRUE(UnhookWindowsHookEx(older.hook()));
  EXPECT_FALSE(UnhookWindowsHookEx(older.hook()));
  EXPECT_EQ(win32test::InjectLowLevelKey(WM_KEYDOWN, VK_RETURN), 0);  // end of the chain
  ASSERT_EQ(g_hookEvents.size(), 2u);
  EXPECT_FALSE(g_hookEvents[1].flags & LLKHF_UP);
}

TEST_F(HookTest, AThreadThatEndsTakesItsHookAlong) {
  {
    // The end of the inner block joins the thread, so the count of 0 below is read after the
    // thread has really ended.
    HookThread t(HookRecording);
    EXPECT_EQ(win32test::InstalledHookCount(WH_KEYBOARD_LL), 1);
  }
  EXPECT_EQ(win32test::InstalledHookCount(WH_KEYBOARD_LL), 0);
  EXPECT_EQ(win32test::InjectLowLevelKey(WM_KEYUP, 'B'), 0);
  EXPECT_TRUE(g_hookEvents.empty());
}

TEST_F(HookTest, AHookOnTheCallingThreadRunsAtOnceAndABusyThreadIsSkipped) {
  // This thread runs no message loop, yet the event must already be recorded when the injecting
  // call returns.
  HHOOK mine = SetWindowsHookExA(WH_KEYBOARD_LL, HookRecording, nullptr, 0);
  ASSERT_NE(mine, nullptr);
  win32test::InjectLowLevelKey(WM_SYSKEYUP, 'C', LLKHF_ALTDOWN);
  ASSERT_EQ(g_hookEvents.size(), 1u);
  EXPECT_EQ(g_hookEvents[0].thread, GetCurrentThreadId());
  EXPECT_TRUE(g_hookEvents[0].flags & LLKHF_ALTDOWN);
  UnhookWindowsHookEx(mine);

  // A thread that installed a hook but never waits for messages holds nobody up.
  std::atomic<bool> installed{false}, leave{false};
  // The hook stays installed during the whole injection, because the thread removes it only after
  // leave is set.
  std::thread busy([&] {
    HHOOK h = SetWindowsHookExA(WH_KEYBOARD_LL, HookRecording, nullptr, 0);
    installed = true;
    while (!leave) std::this_thread::yield();
    UnhookWindowsHookEx(h);
  });
  while (!installed) std::this_thread::yield();
  EXPECT_EQ(win32test::InjectLowLevelKey(WM_KEYUP, 'D', 0, 50), 0);
  leave = true;
  busy.join();
  // Still only the event for 'C': the one for 'D' never reached HookRecording.
  EXPECT_EQ(g_hookEvents.size(), 1u);
}

struct MouseSeen {
  DWORD thread;
  WPARAM message;
  POINT pt;
  DWORD mouseData;
};
std::vector<MouseSeen> g_mouseSeen;
// Zero passes the event on; any other value is returned at once and swallows it. It is set while
// no event is being delivered.
LRESULT g_mouseAnswer = 0;

LRESULT CALLBACK MouseRecording(int code, WPARAM wParam, LPARAM lParam) {
  auto* info = reinterpret_cast<MSLLHOOKSTRUCT*>(lParam);
  g_mouseSeen.push_back({GetCurrentThreadId(), wParam, info->pt, info->mouseData});
  return g_mouseAnswer ? g_mouseAnswer : CallNextHookEx(nullptr, code, wParam, lParam);
}

TEST_F(HookTest, MouseEventsReachTheMouseHooksAndMoveTheCursorUnlessSwallowed) {
  // SetUp leaves this list alone, so the test clears it itself.
  g_mouseSeen.clear();
  HookThread keys(HookRecording);
  HookThread mouse(MouseRecording, WH_MOUSE_LL);
  EXPECT_EQ(win32test::InstalledHookCount(WH_MOUSE_LL), 1);
  // A known start that no event uses, so the final position can come only from the injected
  // events.
  SetCursorPos(1, 2);

  EXPECT_EQ(win32test::InjectLowLevelMouse(WM_MOUSEMOVE, POINT{30, 40}), 0);
  EXPECT_EQ(win32test::InjectLowLevelMouse(WM_XBUTTONUP, POINT{31, 41}, 0x10000), 0);
  g_mouseAnswer = 1;  // a hook that swallows the event keeps the cursor where it was
  EXPECT_EQ(win32test::InjectLowLevelMouse(WM_MOUSEMOVE, POINT{90, 90}), 1);
  POINT cursor{};
  GetCursorPos(&cursor);
  // The move sets 30,40, the button event then sets 31,41, and the swallowed move to 90,90 changes
  // nothing.
  EXPECT_EQ(cursor.x, 31);
  EXPECT_EQ(cursor.y, 41);
  ASSERT_EQ(g_mouseSeen.size(), 3u);
  EXPECT_EQ(g_mouseSeen[0].thread, mouse.tid());
  EXPECT_EQ(g_mouseSeen[0].message, static_cast<WPARAM>(WM_MOUSEMOVE));
  EXPECT_EQ(g_mouseSeen[0].pt.x, 30);
  EXPECT_EQ(g_mouseSeen[1].message, static_cast<WPARAM>(WM_XBUTTONUP));
  EXPECT_EQ(g_mouseSeen[1].mouseData, 0x10000u);
  EXPECT_TRUE(g_hookEvents.empty());  // the keyboard hook saw none of it
  // A value left here would swallow events in later tests, since SetUp does not reset it.
  g_mouseAnswer = 0;
}

TEST_F(HookTest, OnlyGlobalLowLevelHooksAreInstalled) {
  // Cleared first so that the error checked below must come from the refused call.
  SetLastError(0);
  EXPECT_EQ(SetWindowsHookExA(2 /* WH_KEYBOARD */, HookRecording, nullptr, 0), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HOOK_FILTER));
  EXPECT_EQ(SetWindowsHookExA(WH_KEYBOARD_LL, nullptr, nullptr, 0), nullptr);
  // Even the id of the calling thread is refused; a low-level hook takes thread id 0.
  EXPECT_EQ(SetWindowsHookExA(WH_KEYBOARD_LL, HookRecording, nullptr, GetCurrentThreadId()), nullptr);
  EXPECT_EQ(CallNextHookEx(nullptr, HC_ACTION, WM_KEYUP, 0), 0);  // outside a hook call
}

}  // namespace
