/*
 * Exercises windows, message queues, timers and modal loops through the Win32 API, on one thread
 * and across threads. Windows of class TestWnd run RecordingProc, which appends what it receives
 * to g_windowSeen under g_seenLock; a test then pumps its own queue and reads the log back through
 * WindowSeenOf. LoopThread supplies a second thread with a message loop, for cases where sender
 * and receiver must differ. The fixture registers the class once per suite, empties the log before
 * a test and puts the real clock back after it.
 */
#include <gtest/gtest.h>
#include <win32/test/clock.h>
#include <win32/test/window.h>
#include <windows.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "support/TempDir.h"

namespace {

constexpr UINT kRunOnLoop = WM_APP + 1;  // thread message: lParam is a std::function<void()>*

// A thread with a message loop of its own, like a preview window's thread.
class LoopThread {
 public:
  // Returns once the new thread has a message queue: the thread makes one with PeekMessageW and
  // then hands its id over through the promise. Posting to a thread that has no queue yet fails,
  // so a Run right after construction depends on this order.
  LoopThread() {
    std::promise<DWORD> started;
    auto ready = started.get_future();
    m_thread = std::thread([&started] {
      MSG msg{};
      PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE);  // the queue exists from here on
      started.set_value(GetCurrentThreadId());
      // GetMessageW gives 0 for WM_QUIT and -1 for an error; the comparison with 0 ends the loop
      // in both cases.
      while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        // A thread message has no window, so DispatchMessageW would have nowhere to deliver it.
        // The hwnd test keeps a window message that happens to have the same number out of this
        // branch.
        if (!msg.hwnd && msg.message == kRunOnLoop) {
          (*reinterpret_cast<std::function<void()>*>(msg.lParam))();
          continue;
        }
        // Posted messages for windows made on this thread through Run are delivered here.
        DispatchMessageW(&msg);
      }
    });
    m_tid = ready.get();
  }
  // The quit request lines up behind work already posted, then the join waits for the loop to
  // leave. Windows still alive on the thread end with it.
  ~LoopThread() {
    PostThreadMessageW(m_tid, WM_QUIT, 0, 0);
    m_thread.join();
  }
  // Runs f on the loop thread and waits for it.
  void Run(std::function<void()> f) {
    // Only the address of call goes through the queue, so this frame must outlive the work: done
    // is set after f has returned, and Run waits for it. Calling Run from the loop thread itself
    // would block for good, as nobody would be left to fetch the message.
    std::promise<void> done;
    std::function<void()> call = [&] {
      f();
      done.set_value();
    };
    // A failed assertion leaves just this function, without waiting, and f has not run then. The
    // test that called Run goes on.
    ASSERT_TRUE(PostThreadMessageW(m_tid, kRunOnLoop, 0, reinterpret_cast<LPARAM>(&call)));
    done.get_future().wait();
  }
  // Lets a test aim at this thread by id, as the timer failure test does.
  DWORD Tid() const { return m_tid; }

 private:
  std::thread m_thread;
  DWORD m_tid = 0;
};

// Records every message a window of the class "TestWnd" gets, with the thread
// that got it; answers kEchoPlusOne with wParam + 1.
constexpr UINT kEchoPlusOne = WM_USER + 1;
// lParam is not recorded, so a test that needs it installs a procedure of its own, as the
// WM_COPYDATA test does.
struct WindowSeen {
  HWND hwnd;
  UINT msg;
  WPARAM wParam;
  DWORD tid;
};
// Windows on other threads append to the log while the test thread reads it, hence the lock.
std::mutex g_seenLock;
std::vector<WindowSeen> g_windowSeen;
// Gives a copy in order of arrival, made under the lock, so a caller can walk it or poll its size
// while other threads keep recording. It covers every window that records, and is empty when no
// such message came.
std::vector<WindowSeen> WindowSeenOf(UINT msg) {
  std::lock_guard<std::mutex> g(g_seenLock);
  std::vector<WindowSeen> out;
  for (auto& s : g_windowSeen)
    if (s.msg == msg) out.push_back(s);
  return out;
}

LRESULT CALLBACK RecordingProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  {
    // The lock ends with this block, before DefWindowProcW runs. Default handling can send further
    // messages to this same procedure, as WM_CLOSE leads to WM_DESTROY, and the mutex is not
    // recursive: holding it longer would deadlock.
    std::lock_guard<std::mutex> g(g_seenLock);
    g_windowSeen.push_back({hwnd, msg, wParam, GetCurrentThreadId()});
  }
  if (msg == kEchoPlusOne) return static_cast<LRESULT>(wParam + 1);
  return DefWindowProcW(hwnd, msg, wParam, lParam);
}

class WindowTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Top-level windows are seen by the user's other processes through this
    // folder: one of the test's own keeps other test programs' windows out.
    static auto* objects = new tavro_test::TempDir;
    // Set before the suite makes its first window. The TempDir object is never deleted, so it
    // lives until the process ends.
    setenv("TAVRO_OBJECTS_DIR", (objects->path() / "objects").c_str(), 1);
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof(wc);
    wc.lpfnWndProc = RecordingProc;
    // Room for two pointer-sized values per window on a 64-bit build, at offsets 0 and 8. The
    // WM_COPYDATA test keeps a pointer at 0, the procedure test a number at 8.
    wc.cbWndExtra = 16;
    wc.lpszClassName = L"TestWnd";
    RegisterClassExW(&wc);
  }
  void SetUp() override {
    // The log is shared by the whole suite, so checks for an exact count hold only if a test
    // starts from an empty one.
    std::lock_guard<std::mutex> g(g_seenLock);
    g_windowSeen.clear();
  }
  // Tests that switch to the virtual clock do not switch back themselves; doing it here also
  // covers a test that an ASSERT ended early.
  void TearDown() override { win32test::UseRealClock(); }
  // The window belongs to the calling thread: its messages are handled there and only that thread
  // can destroy it. Creation already sends messages, so the log is not empty afterwards. WS_CHILD
  // needs a parent.
  static HWND Make(HWND parent = nullptr, DWORD style = WS_POPUP, LPCWSTR title = L"") {
    return CreateWindowExW(0, L"TestWnd", title, style, 0, 0, 100, 50, parent, nullptr, nullptr, nullptr);
  }
};

TEST_F(WindowTest, CreationPassesParamsAndClassesAreChecked) {
  int marker = 42;
  // Static because a member function of a local struct cannot refer to the automatic variables of
  // the test.
  static LPVOID seenParam = nullptr;
  struct P {
    static LRESULT CALLBACK Proc(HWND h, UINT m, WPARAM w, LPARAM l) {
      // The last argument of CreateWindowExW arrives here through the CREATESTRUCTW, so the
      // address of marker must come back unchanged.
      if (m == WM_CREATE) seenParam = reinterpret_cast<CREATESTRUCTW*>(l)->lpCreateParams;
      return DefWindowProcW(h, m, w, l);
    }
  };
  WNDCLASSW wc{};
  wc.lpfnWndProc = P::Proc;
  wc.lpszClassName = L"ParamWnd";
  ASSERT_NE(RegisterClassW(&wc), 0);
  // A second registration under the same name is refused, and the first stays in force.
  EXPECT_EQ(RegisterClassW(&wc), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_CLASS_ALREADY_EXISTS));
  // Class names are compared without regard to case, so "paramwnd" finds "ParamWnd".
  HWND h = CreateWindowExW(0, L"paramwnd", L"t", WS_POPUP, 1, 2, 3, 4, nullptr, nullptr, nullptr, &marker);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(seenParam, &marker);
  // A class cannot go while one of its windows lives; the same call succeeds after DestroyWindow
  // below.
  EXPECT_FALSE(UnregisterClassW(L"ParamWnd", nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_CLASS_HAS_WINDOWS));
  EXPECT_TRUE(DestroyWindow(h));
  EXPECT_TRUE(UnregisterClassW(L"ParamWnd", nullptr));
  EXPECT_EQ(CreateWindowExW(0, L"NoSuchClass", L"", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_CANNOT_FIND_WND_CLASS));
}

// Answers kEchoPlusOne itself and passes everything else to the procedure kept in GWLP_USERDATA.
// That slot must be filled before this procedure is installed, or there is nothing to chain to.
LRESULT CALLBACK Replacement(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == kEchoPlusOne) return 1000;
  auto old = reinterpret_cast<WNDPROC>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  return CallWindowProcW(old, hwnd, msg, wParam, lParam);
}

TEST_F(WindowTest, ProcedureCanBeReplacedAndChained) {
  HWND h = Make();
  EXPECT_EQ(SendMessageW(h, kEchoPlusOne, 1, 0), 2);
  LONG_PTR old = GetWindowLongPtrW(h, GWLP_WNDPROC);
  SetWindowLongPtrW(h, GWLP_USERDATA, old);
  // The call returns the value it replaces, here the procedure read two steps above.
  EXPECT_EQ(SetWindowLongPtrW(h, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(Replacement)), old);
  EXPECT_EQ(SendMessageW(h, kEchoPlusOne, 1, 0), 1000);
  // The message passes through Replacement to RecordingProc, which logs it, and default handling
  // answers 0.
  EXPECT_EQ(SendMessageW(h, WM_USER + 7, 5, 0), 0);
  EXPECT_EQ(WindowSeenOf(WM_USER + 7).size(), 1u);  // reached the old one through CallWindowProcW
  // A procedure does not fit a LONG on this 64-bit build.
  EXPECT_EQ(SetWindowLongW(h, GWL_WNDPROC, 1), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_INDEX));
  // Extra bytes of the class are addressable, beyond them is not.
  SetWindowLongPtrW(h, 8, 77);
  EXPECT_EQ(GetWindowLongPtrW(h, 8), 77);
  // An eight-byte value at offset 12 would end at 20, past the 16 extra bytes, so the read is
  // refused as a whole.
  EXPECT_EQ(GetWindowLongPtrW(h, 12), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_INDEX));
  DestroyWindow(h);
}

// A window under HWND_MESSAGE takes part in messaging but not in the desktop: it reports no
// parent, is not visible and is not found by its title.
TEST_F(WindowTest, MessageOnlyWindowGetsMessagesButIsNeverFound) {
  HWND h = CreateWindowExW(0, L"STATIC", L"hidden", WS_POPUP, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
  ASSERT_NE(h, nullptr);
  // The class is STATIC, so the recording procedure goes in after creation and the creation
  // messages are not in the log.
  SetWindowLongPtrW(h, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(RecordingProc));
  EXPECT_EQ(GetParent(h), nullptr);
  EXPECT_FALSE(IsWindowVisible(h));
  EXPECT_EQ(FindWindowW(nullptr, L"hidden"), nullptr);
  EXPECT_TRUE(PostMessageW(h, WM_USER + 3, 9, 0));
  EXPECT_TRUE(win32test::PumpMessagesUntil([] { return !WindowSeenOf(WM_USER + 3).empty(); }, 5000));
  EXPECT_EQ(WindowSeenOf(WM_USER + 3)[0].wParam, 9u);
  DestroyWindow(h);
}

// Two threads post 2000 numbered messages each to one window. How the two streams interleave is
// open; within a stream wParam must run 0, 1, 2 and so on, which is why each poster has a message
// number of its own.
TEST_F(WindowTest, PostedMessagesKeepEachPostersOrder) {
  HWND h = Make();
  constexpr int kEach = 2000;
  auto poster = [h](UINT msg) {
    // i moves on only after a post has succeeded, so a full queue delays the stream but neither
    // drops nor reorders anything.
    for (int i = 0; i < kEach; ++i) {
      while (!PostMessageW(h, msg, i, 0)) std::this_thread::yield();  // queue quota reached: retry
    }
  };
  std::thread a(poster, WM_USER + 10), b(poster, WM_USER + 11);
  // Pumping comes before the joins: a poster that meets a full queue retries until this thread
  // takes messages off, so joining first could wait forever.
  EXPECT_TRUE(win32test::PumpMessagesUntil(
      [] { return WindowSeenOf(WM_USER + 10).size() == kEach && WindowSeenOf(WM_USER + 11).size() == kEach; }, 20000));
  a.join();
  b.join();
  for (UINT msg : {WM_USER + 10, WM_USER + 11}) {
    auto seen = WindowSeenOf(msg);
    for (int i = 0; i < kEach; ++i) ASSERT_EQ(seen[i].wParam, static_cast<WPARAM>(i));
  }
  DestroyWindow(h);
}

// The main window and a preview send to each other: while A waits for B,
// B's procedure sends back to A and A answers from inside its wait.
TEST_F(WindowTest, CrossThreadSendAnswersReentrantSendToTheWaitingSender) {
  HWND mine = Make();
  LoopThread other;
  HWND theirs = nullptr;
  // Made through Run so that the window belongs to the loop thread and sends to it cross threads.
  other.Run([&] { theirs = Make(); });
  struct Bounce {
    static LRESULT CALLBACK Proc(HWND h, UINT m, WPARAM w, LPARAM l) {
      // With w = 4 this sends 40 back to the first window, whose procedure answers 41, and adds 1:
      // the outer send returns 42.
      if (m == WM_USER + 20) return SendMessageW(reinterpret_cast<HWND>(l), kEchoPlusOne, w * 10, 0) + 1;
      return RecordingProc(h, m, w, l);
    }
  };
  SetWindowLongPtrW(theirs, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(Bounce::Proc));
  // This thread pumps nothing here. The send back is served inside SendMessageW itself; without
  // that the two threads would wait for each other.
  EXPECT_EQ(SendMessageW(theirs, WM_USER + 20, 4, reinterpret_cast<LPARAM>(mine)), 42);
  auto echoes = WindowSeenOf(kEchoPlusOne);
  ASSERT_EQ(echoes.size(), 1u);
  EXPECT_EQ(echoes[0].tid, GetCurrentThreadId());  // handled here, inside the wait
  // To a window of the own thread the procedure is called directly.
  EXPECT_EQ(SendMessageW(mine, kEchoPlusOne, 1, 0), 2);
  EXPECT_EQ(WindowSeenOf(kEchoPlusOne).back().tid, GetCurrentThreadId());
  // Goes through Run because a window can be destroyed only by the thread that owns it.
  other.Run([&] { DestroyWindow(theirs); });
  DestroyWindow(mine);
}

TEST_F(WindowTest, CopyDataReachesAnotherThreadDuringTheSend) {
  LoopThread other;
  HWND theirs = nullptr;
  std::string received;
  DWORD code = 0;
  // Runs on the loop thread while the test thread is blocked in SendMessageW, so received and code
  // need no lock. The window holds a pointer to this object, which must therefore outlive the
  // window.
  std::function<LRESULT(HWND, UINT, WPARAM, LPARAM)> handler = [&](HWND, UINT m, WPARAM, LPARAM l) -> LRESULT {
    if (m != WM_COPYDATA) return 0;
    auto* cds = reinterpret_cast<COPYDATASTRUCT*>(l);
    // The bytes are copied at once, since lpData is valid only while the message is handled.
    // cbData gives the length: the sender counts no terminator.
    received.assign(static_cast<const char*>(cds->lpData), cds->cbData);
    code = static_cast<DWORD>(cds->dwData);
    return TRUE;
  };
  struct P {
    static LRESULT CALLBACK Proc(HWND h, UINT m, WPARAM w, LPARAM l) {
      auto* f = reinterpret_cast<std::function<LRESULT(HWND, UINT, WPARAM, LPARAM)>*>(GetWindowLongPtrW(h, 0));
      return m == WM_COPYDATA ? (*f)(h, m, w, l) : DefWindowProcW(h, m, w, l);
    }
  };
  other.Run([&] {
    theirs = Make();
    // The slot is filled before P::Proc goes in, because that procedure follows the pointer at the
    // first WM_COPYDATA.
    SetWindowLongPtrW(theirs, 0, reinterpret_cast<LONG_PTR>(&handler));
    SetWindowLongPtrW(theirs, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(P::Proc));
  });
  {
    std::string payload = "{\"code\":40,\"package_name\":\"com.example.game\"}";
    COPYDATASTRUCT cds{40, static_cast<DWORD>(payload.size()), payload.data()};
    EXPECT_EQ(SendMessageW(theirs, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&cds)), TRUE);
    EXPECT_EQ(received, payload);
    EXPECT_EQ(code, 40u);
    // Posting it would leave the receiver a dangling pointer: refused.
    EXPECT_FALSE(PostMessageW(theirs, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&cds)));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MESSAGE_SYNC_ONLY));
  }
  other.Run([&] { DestroyWindow(theirs); });
}

TEST_F(WindowTest, SendTimesOutOnABusyThreadAndIsNotDeliveredLater) {
  HWND mine = Make();  // this thread does not pump while the other sends
  std::atomic<bool> timedOut{false};
  std::thread([&] {
    DWORD_PTR r = 7;
    // A result of 0 can mean other failures too, so the error code must say timeout. It is read on
    // the sending thread, as the last error is kept per thread.
    timedOut = SendMessageTimeoutW(mine, kEchoPlusOne, 1, 0, SMTO_NORMAL, 50, &r) == 0 && GetLastError() == ERROR_TIMEOUT;
  }).join();
  EXPECT_TRUE(timedOut);
  // A timed-out send that was still queued would be delivered by this pump and show up in the log.
  win32test::PumpPendingMessages();
  EXPECT_TRUE(WindowSeenOf(kEchoPlusOne).empty());
  DestroyWindow(mine);
}

// Destroys a parent that still has a child, a posted message and a timer, then checks what is left
// of each.
TEST_F(WindowTest, DestroyedWindowRejectsMessagesAndItsHandleIsNotReused) {
  HWND parent = Make();
  HWND child = Make(parent, WS_CHILD);
  ASSERT_TRUE(PostMessageW(parent, WM_USER + 30, 0, 0));
  ASSERT_TRUE(SetTimer(parent, 5, 10, nullptr));
  EXPECT_TRUE(DestroyWindow(parent));
  // WM_DESTROY parent first, WM_NCDESTROY child first.
  std::vector<std::pair<HWND, UINT>> order;
  // Walks the raw log because the order between two message numbers matters; WindowSeenOf filters
  // by one number and would lose it.
  for (auto& s : g_windowSeen)
    if (s.msg == WM_DESTROY || s.msg == WM_NCDESTROY) order.emplace_back(s.hwnd, s.msg);
  std::vector<std::pair<HWND, UINT>> expected{
      {parent, WM_DESTROY}, {child, WM_DESTROY}, {child, WM_NCDESTROY}, {parent, WM_NCDESTROY}};
  EXPECT_EQ(order, expected);
  for (HWND h : {parent, child}) {
    EXPECT_FALSE(IsWindow(h));
    // Clears the error first, so that the code read after the post must come from the post.
    SetLastError(0);
    EXPECT_FALSE(PostMessageW(h, WM_USER, 0, 0));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE));
    EXPECT_EQ(SendMessageW(h, kEchoPlusOne, 1, 0), 0);
  }
  MSG msg{};
  EXPECT_FALSE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));  // its queued message and timer went with it
  HWND next = Make();
  // The very next window gets neither of the old handles, so a stale handle does not reach it.
  EXPECT_NE(next, parent);
  EXPECT_NE(next, child);
  // Only the owning thread may destroy a window.
  BOOL fromOther = TRUE;
  // fromOther starts as TRUE, so the check fails unless the call really returned FALSE.
  std::thread([&] { fromOther = DestroyWindow(next); }).join();
  EXPECT_FALSE(fromOther);
  EXPECT_TRUE(IsWindow(next));
  DestroyWindow(next);
}

// The thread ends without calling DestroyWindow, and its window ends with it. The join also makes
// theirs readable here.
TEST_F(WindowTest, WindowsOfAThreadThatEndsAreGone) {
  HWND theirs = nullptr;
  {
    std::thread([&] { theirs = Make(); }).join();
  }
  EXPECT_FALSE(IsWindow(theirs));
  EXPECT_FALSE(PostMessageW(theirs, WM_USER, 0, 0));
}

TEST_F(WindowTest, FindWindowMatchesTitleAndClassOfTopLevelWindows) {
  HWND main = Make(nullptr, WS_POPUP, L"loading");
  // The child carries the searched title from the start, while the main window is still called
  // "loading": a search that looked at children would find it.
  HWND child = Make(main, WS_CHILD, L"Tavro");
  EXPECT_EQ(FindWindowW(nullptr, L"Tavro"), nullptr);  // children are not searched
  EXPECT_TRUE(SetWindowTextW(main, L"Tavro"));
  EXPECT_EQ(FindWindowW(nullptr, L"Tavro"), main);
  // Titles match without regard to case, and the ANSI call finds the same window.
  EXPECT_EQ(FindWindowA(nullptr, "tavro"), main);
  EXPECT_EQ(FindWindowW(L"TestWnd", L"Tavro"), main);
  // Class and title must both fit: the title is right here, the class is not.
  EXPECT_EQ(FindWindowW(L"STATIC", L"Tavro"), nullptr);
  // Another thread reads the title without a message to this (not pumping) thread.
  std::wstring title;
  // This thread sits in join and handles no messages, so reading the title by sending one would
  // hang; the stored title has to be read directly.
  std::thread([&] {
    wchar_t buf[16];
    int n = GetWindowTextW(main, buf, 16);
    title.assign(buf, n);
  }).join();
  EXPECT_EQ(title, L"Tavro");
  wchar_t small[3];
  // Three characters hold two letters and the terminator, and the terminator is not counted in the
  // result.
  EXPECT_EQ(GetWindowTextW(main, small, 3), 2);
  EXPECT_STREQ(small, L"Ta");
  EXPECT_EQ(GetWindowTextLengthW(main), 5);
  DestroyWindow(main);
  EXPECT_FALSE(IsWindow(child));
  EXPECT_EQ(FindWindowW(nullptr, L"Tavro"), nullptr);
}

TEST_F(WindowTest, WindowStateIsKept) {
  HWND main = Make(nullptr, WS_POPUP | WS_VISIBLE);
  HWND child = Make(main, WS_CHILD | WS_VISIBLE);
  EXPECT_TRUE(IsWindowVisible(child));
  // ShowWindow returns whether the window was visible before, not whether it succeeded: TRUE here,
  // FALSE for the next call, which finds it hidden.
  EXPECT_TRUE(ShowWindow(main, SW_HIDE));
  EXPECT_FALSE(IsWindowVisible(child));  // a hidden parent hides its children
  EXPECT_FALSE(ShowWindow(main, SW_SHOWMAXIMIZED));
  EXPECT_TRUE(IsZoomed(main));
  ShowWindow(main, SW_RESTORE);
  EXPECT_FALSE(IsZoomed(main));
  EXPECT_TRUE(SetWindowPos(main, nullptr, 100, 200, 640, 480, SWP_NOZORDER));
  EXPECT_TRUE(MoveWindow(child, 10, 40, 300, 200, TRUE));
  RECT r{};
  // A child is placed relative to its parent's client area: main at (100, 200) and child at (10,
  // 40) give (110, 240) on screen, with the right edge at 110 + 300 = 410.
  GetWindowRect(child, &r);
  EXPECT_EQ(r.left, 110);
  EXPECT_EQ(r.top, 240);
  EXPECT_EQ(r.right, 410);
  GetClientRect(main, &r);
  EXPECT_EQ(r.right, 640);
  EXPECT_EQ(r.bottom, 480);
  // SWP_NOMOVE makes the two zeros count for nothing: left stays at 100 and right becomes 100 +
  // 800 = 900.
  SetWindowPos(main, nullptr, 0, 0, 800, 600, SWP_NOMOVE);
  GetWindowRect(main, &r);
  EXPECT_EQ(r.left, 100);
  EXPECT_EQ(r.right, 900);
  EXPECT_EQ(GetParent(child), main);
  // EnableWindow returns whether the window was disabled before, so the first call gives FALSE and
  // the one that enables it again TRUE.
  EXPECT_FALSE(EnableWindow(main, FALSE));
  EXPECT_FALSE(IsWindowEnabled(main));
  EXPECT_TRUE(EnableWindow(main, TRUE));
  // The result is the window that had the focus before; there was none.
  EXPECT_EQ(SetFocus(child), nullptr);
  EXPECT_EQ(GetFocus(), child);
  EXPECT_TRUE(SetForegroundWindow(child));
  EXPECT_EQ(GetForegroundWindow(), main);  // the top-level window comes to the front
  DWORD pid = 0;
  EXPECT_EQ(GetWindowThreadProcessId(main, &pid), GetCurrentThreadId());
  EXPECT_EQ(pid, GetCurrentProcessId());
  DestroyWindow(main);
  EXPECT_EQ(GetFocus(), nullptr);
  EXPECT_EQ(GetForegroundWindow(), nullptr);
}

// An owned pop-up in front that goes hands the front to its owner, unless the
// owner is hidden or disabled; a pop-up not in front leaves the front alone.
TEST_F(WindowTest, AnOwnedWindowInFrontThatGoesHandsTheFrontToItsOwner) {
  struct Case {
    const char* what;
    bool ownerVisible;
    bool ownerEnabled;
    bool popupInFront;
    bool ownerInFront;  // once the pop-up went
  } cases[] = {
      {"owner visible and enabled", true, true, true, true},
      {"owner hidden", false, true, true, false},
      {"owner disabled", true, false, true, false},
      {"pop-up not in front", true, true, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    HWND owner = Make(nullptr, WS_POPUP | (c.ownerVisible ? WS_VISIBLE : 0));
    // A visible bystander: it shows that the front goes to the owner or to nobody, not simply to
    // the next visible window.
    HWND other = Make(nullptr, WS_POPUP | WS_VISIBLE);
    HWND popup = Make(nullptr, WS_POPUP | WS_VISIBLE);
    // For a top-level window this index sets the owner, not a parent.
    SetWindowLongPtrW(popup, GWLP_HWNDPARENT, reinterpret_cast<LONG_PTR>(owner));
    EnableWindow(owner, c.ownerEnabled);
    SetForegroundWindow(c.popupInFront ? popup : other);
    DestroyWindow(popup);
    // If the pop-up was in front, the front goes to a usable owner or to no window; otherwise it
    // stays with other, as in the last case.
    EXPECT_EQ(GetForegroundWindow(), c.ownerInFront ? owner : c.popupInFront ? nullptr : other);
    DestroyWindow(other);
    DestroyWindow(owner);
  }
}

TEST_F(WindowTest, TimersSetAndKilledFromAnotherThreadTickOnTheOwner) {
  win32test::UseVirtualClock(1700000000);
  HWND h = Make();
  std::thread([h] { EXPECT_EQ(SetTimer(h, 7, 1000, nullptr), 7u); }).join();
  win32test::PumpPendingMessages();
  EXPECT_TRUE(WindowSeenOf(WM_TIMER).empty());
  // One period at a time with a pump after each, since periods that pass without a pump merge into
  // one WM_TIMER.
  for (int i = 1; i <= 3; ++i) {
    win32test::AdvanceClock(1000);
    ASSERT_TRUE(win32test::PumpMessagesUntil([&] { return WindowSeenOf(WM_TIMER).size() == static_cast<size_t>(i); }, 5000));
  }
  for (auto& s : WindowSeenOf(WM_TIMER)) {
    EXPECT_EQ(s.wParam, 7u);
    EXPECT_EQ(s.tid, GetCurrentThreadId());
  }
  std::thread([h] { EXPECT_TRUE(KillTimer(h, 7)); }).join();
  // Five more periods pass, and the count must stay at three because the timer is gone.
  win32test::AdvanceClock(5000);
  win32test::PumpPendingMessages();
  EXPECT_EQ(WindowSeenOf(WM_TIMER).size(), 3u);
  EXPECT_FALSE(KillTimer(h, 7));
  DestroyWindow(h);
}

TEST_F(WindowTest, TimerMessagesAreCoalescedAndComeAfterPostedMessages) {
  win32test::UseVirtualClock(1700000000);
  HWND h = Make();
  SetTimer(h, 1, 100, nullptr);
  PostMessageW(h, WM_USER + 40, 0, 0);
  PostMessageW(h, WM_USER + 41, 0, 0);
  win32test::AdvanceClock(1000);  // ten periods
  // Messages are retrieved but not dispatched: the order in which the queue gives them out is what
  // is compared.
  std::vector<UINT> got;
  MSG msg{};
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) got.push_back(msg.message);
  // Ten periods of 100 leave a single WM_TIMER, and it comes behind both posted messages.
  EXPECT_EQ(got, (std::vector<UINT>{WM_USER + 40, WM_USER + 41, WM_TIMER}));
  KillTimer(h, 1);
  DestroyWindow(h);
}

TEST_F(WindowTest, TimerProcedureRunsOnlyWhileItsTimerLives) {
  static std::atomic<int> calls{0};
  struct P {
    static void CALLBACK Tick(HWND, UINT, UINT_PTR, DWORD) { ++calls; }
  };
  // The counter is static, so a repeated run in the same process has to start it from zero.
  calls = 0;
  win32test::UseVirtualClock(1700000000);
  // Without a window the system chooses the id, so the returned value is the one KillTimer needs.
  UINT_PTR id = SetTimer(nullptr, 0, 50, P::Tick);
  ASSERT_NE(id, 0u);
  win32test::AdvanceClock(50);
  MSG msg{};
  ASSERT_TRUE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(msg.message, static_cast<UINT>(WM_TIMER));
  DispatchMessageW(&msg);
  EXPECT_EQ(calls, 1);
  win32test::AdvanceClock(50);
  // This message is already out of the queue when the timer is killed. Dispatching it must not
  // call Tick, so the count stays at 1.
  ASSERT_TRUE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
  KillTimer(nullptr, id);  // between retrieval and dispatch
  DispatchMessageW(&msg);
  EXPECT_EQ(calls, 1);
}

// A handler opens a nested modal loop that keeps dispatching every message of
// the thread; ending it returns to the outer loop, WM_QUIT ends both.
TEST_F(WindowTest, ModalLoopsNestAndEndFromInside) {
  HWND outerWnd = Make();
  HWND other = Make();
  // These are static because the procedure below cannot capture; it shares them with the test body
  // on the same thread.
  static bool innerRunning = false;
  static win32::ModalEnd innerEnd{};
  static HWND s_other = nullptr;
  s_other = other;
  struct P {
    static LRESULT CALLBACK Proc(HWND h, UINT m, WPARAM w, LPARAM l) {
      if (m == WM_USER + 50) {  // opens a "dialog"
        innerRunning = true;
        PostMessageW(s_other, WM_USER + 51, 0, 0);
        // Blocks inside this handler while it dispatches for the whole thread, so the message that
        // clears innerRunning can arrive through this very loop.
        innerEnd = win32::RunModalLoop(h, [] { return innerRunning; });
        return 0;
      }
      if (m == WM_USER + 52) innerRunning = false;  // its EndDialog
      return RecordingProc(h, m, w, l);
    }
  };
  SetWindowLongPtrW(outerWnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(P::Proc));
  SetWindowLongPtrW(other, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(P::Proc));
  bool outerRunning = true;
  PostMessageW(outerWnd, WM_USER + 50, 0, 0);
  // The other window ends the nested loop from a message the nested loop dispatched.
  // Posted while the nested loop should run; its start shows nowhere.
  std::thread([other] {
    Sleep(20);
    PostMessageW(other, WM_USER + 52, 0, 0);
  }).detach();
  std::thread([outerWnd] {
    Sleep(100);
    PostMessageW(outerWnd, WM_USER + 53, 0, 0);
  }).detach();
  auto end = win32::RunModalLoop(outerWnd, [&] { return outerRunning && WindowSeenOf(WM_USER + 53).empty(); });
  EXPECT_EQ(end, win32::ModalEnd::Ended);
  EXPECT_EQ(innerEnd, win32::ModalEnd::Ended);
  EXPECT_EQ(WindowSeenOf(WM_USER + 51).size(), 1u);

  // WM_QUIT inside a nested loop ends it and is left for the outer one.
  PostMessageW(outerWnd, WM_USER + 50, 0, 0);
  // Both requests are pending when the outer loop starts: it dispatches WM_USER + 50 first, and
  // the nested loop opened there then meets the quit.
  PostQuitMessage(3);
  // The condition stays true, so nothing but WM_QUIT can end this loop.
  end = win32::RunModalLoop(outerWnd, [] { return true; });
  EXPECT_EQ(innerEnd, win32::ModalEnd::Quit);
  EXPECT_EQ(end, win32::ModalEnd::Quit);
  MSG msg{};
  // The quit is still there for the thread's own loop, with its exit code 3. Fetching it here also
  // keeps it out of later tests.
  EXPECT_EQ(GetMessageW(&msg, nullptr, 0, 0), FALSE);
  EXPECT_EQ(msg.wParam, 3u);
  DestroyWindow(other);
  DestroyWindow(outerWnd);
}

TEST_F(WindowTest, MsgWaitWakesForMessagesAndObjects) {
  // Auto-reset and not set at first, so a wait that succeeds uses the signal up.
  HANDLE ev = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  EXPECT_EQ(MsgWaitForMultipleObjects(1, &ev, FALSE, 0, QS_ALLINPUT), static_cast<DWORD>(WAIT_TIMEOUT));
  HWND h = Make();
  std::thread([h] { PostMessageW(h, WM_USER, 0, 0); }).join();
  // With one handle, index 0 stands for the event and index 1 for a waiting message.
  EXPECT_EQ(MsgWaitForMultipleObjects(1, &ev, FALSE, 5000, QS_ALLINPUT), WAIT_OBJECT_0 + 1);
  // Empties the queue, so that no old message can end the next wait in place of the event.
  win32test::PumpPendingMessages();
  std::thread t([ev] {
    Sleep(10);  // set while the wait below should be blocked; its start shows nowhere
    SetEvent(ev);
  });
  EXPECT_EQ(MsgWaitForMultipleObjects(1, &ev, FALSE, 5000, QS_ALLINPUT), WAIT_OBJECT_0);
  t.join();
  // A message sent from another thread wakes the wait as well.
  std::thread sender([h] { SendMessageW(h, kEchoPlusOne, 1, 0); });
  // Without handles the message index is 0, hence plain WAIT_OBJECT_0.
  EXPECT_EQ(MsgWaitForMultipleObjects(0, nullptr, FALSE, 5000, QS_SENDMESSAGE), WAIT_OBJECT_0);
  // The wait only reports the send; it is answered in this pump. The sender blocks until then, so
  // the join has to follow.
  win32test::PumpPendingMessages();
  sender.join();
  CloseHandle(ev);
  DestroyWindow(h);
}

TEST_F(WindowTest, QuitComesAfterPostedMessagesAndFailuresCanBeInjected) {
  HWND h = Make();
  // Requested before the post yet delivered after it: WM_QUIT comes out once no posted message is
  // left.
  PostQuitMessage(5);
  PostMessageW(h, WM_USER + 60, 0, 0);
  MSG msg{};
  EXPECT_EQ(GetMessageW(&msg, nullptr, 0, 0), TRUE);
  EXPECT_EQ(msg.message, static_cast<UINT>(WM_USER + 60));
  EXPECT_EQ(GetMessageW(&msg, nullptr, 0, 0), FALSE);
  EXPECT_EQ(msg.wParam, 5u);

  win32test::StartMessageJournal();
  win32test::FailNextPosts(1, ERROR_NOT_ENOUGH_QUOTA);
  EXPECT_FALSE(PostMessageW(h, WM_USER + 61, 1, 0));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_ENOUGH_QUOTA));
  EXPECT_TRUE(PostMessageW(h, WM_USER + 61, 2, 0));
  EXPECT_TRUE(win32test::InjectMessage(h, WM_HOTKEY, 10150, 0));
  auto journal = win32test::TakeMessageJournal();
  win32test::StopMessageJournal();
  // Two entries for the two PostMessageW calls, the refused one included; the injected WM_HOTKEY
  // is not among them.
  ASSERT_EQ(journal.size(), 2u);
  EXPECT_FALSE(journal[0].ok);
  EXPECT_TRUE(journal[1].ok);
  EXPECT_EQ(journal[1].wParam, 2u);
  win32test::FailNextTimers(1);
  EXPECT_EQ(SetTimer(h, 1, 100, nullptr), 0u);
  win32test::PumpPendingMessages();
  EXPECT_EQ(WindowSeenOf(WM_HOTKEY).size(), 1u);
  DestroyWindow(h);
}

// A timer failure is meant for one thread's SetTimer calls: timers other
// threads set meanwhile, also on the same window, do not take it.
TEST_F(WindowTest, TimerFailuresHitOnlyTheThreadTheyAreMeantFor) {
  HWND h = Make();
  LoopThread other;
  HWND theirs = nullptr;
  other.Run([&] { theirs = Make(); });

  win32test::FailNextTimers(1);  // this thread's
  // The failure is still pending while the other thread sets a timer on this thread's window, on
  // its own window and without a window; the three must succeed.
  other.Run([&] {
    EXPECT_EQ(SetTimer(h, 2, 100, nullptr), 2u);
    EXPECT_EQ(SetTimer(theirs, 3, 100, nullptr), 3u);
    EXPECT_NE(SetTimer(nullptr, 0, 100, nullptr), 0u);
  });
  EXPECT_EQ(SetTimer(h, 1, 100, nullptr), 0u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_ENOUGH_QUOTA));
  EXPECT_EQ(SetTimer(h, 1, 100, nullptr), 1u);  // one failure, taken

  win32test::FailNextTimers(2, other.Tid());  // the other thread's, asked from here
  EXPECT_EQ(SetTimer(h, 4, 100, nullptr), 4u);
  other.Run([&] {
    EXPECT_EQ(SetTimer(h, 5, 100, nullptr), 0u);
    EXPECT_EQ(SetTimer(theirs, 6, 100, nullptr), 0u);
    // The two failures were used up by the calls above, so the same request now succeeds.
    EXPECT_EQ(SetTimer(theirs, 6, 100, nullptr), 6u);
  });
  other.Run([&] { DestroyWindow(theirs); });
  DestroyWindow(h);
}

}  // namespace
