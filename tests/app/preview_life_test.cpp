// The preview's life owner on its own: the stage only goes forward, the
// render thread starts ahead of its work, runs it between its entry and its
// end, quits when stopped and is joined by the close or the destruction,
// never by itself.
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <thread>

#include "PreviewLife.h"
#include "PreviewTestPeer.h"
#include "support/Eventually.h"

namespace {

// A render body's shape: settled, then a loop until WM_QUIT. The life gives
// the thread its queue and id before and notes its end after.
struct LoopBody {
  PreviewLife* life;
  std::atomic<DWORD>* ranOn;
  void operator()() const {
    *ranOn = ::GetCurrentThreadId();
    life->Settle();
    MSG msg{};
    while (::GetMessageW(&msg, nullptr, 0, 0) > 0) {
    }
  }
};

TEST(PreviewLifeTest, StageGoesForwardAndTheCloseJoinsTheStoppedThread) {
  PreviewLife life;
  std::atomic<DWORD> ranOn{0};
  life.EndRendering();  // a window destroyed before it rendered stays created
  EXPECT_FALSE(life.RenderStarted());
  EXPECT_FALSE(PreviewTestPeer::RenderThreadStarted(life));

  life.BeginRendering(LoopBody{&life, &ranOn});  // starts the thread it was not given
  EXPECT_TRUE(PreviewTestPeer::RenderThreadStarted(life));
  EXPECT_TRUE(life.Rendering());
  life.WaitSettled();
  EXPECT_NE(ranOn.load(), 0u);
  EXPECT_NE(ranOn.load(), ::GetCurrentThreadId());
  EXPECT_EQ(life.PreviewThreadId(), ranOn.load());  // entered before the body ran

  EXPECT_FALSE(life.Closed());
  life.MarkClosed();
  life.MarkClosed();  // only ever from open to closing
  EXPECT_TRUE(life.Closed());
  life.Stop(true);
  EXPECT_EQ(life.PreviewThreadId(), 0u);  // the close forgets the id it stopped
  // Waits for the end the life noted after the body.
  life.Join();
  EXPECT_FALSE(PreviewTestPeer::RenderThreadStarted(life));
  life.EndRendering();
  EXPECT_FALSE(life.Rendering());
  EXPECT_TRUE(life.RenderStarted());
  life.JoinOrDetach();  // nothing left to join
}

TEST(PreviewLifeTest, ThreadNeverGivenItsWorkEndsAtJoinOrDetach) {
  PreviewLife life;
  life.Start();
  EXPECT_TRUE(PreviewTestPeer::RenderThreadStarted(life));
  EXPECT_FALSE(life.RenderStarted());
  EXPECT_EQ(life.PreviewThreadId(), 0u);
  life.WaitSettled();  // a close of a window still created waits for nothing
  life.Join();         // and joins nothing
  EXPECT_TRUE(PreviewTestPeer::RenderThreadStarted(life));
  life.JoinOrDetach();  // dropped: the thread ends without a body and is joined
  EXPECT_FALSE(PreviewTestPeer::RenderThreadStarted(life));
}

// A body that ends before it settles (the window gone, no render child)
// still releases a close waiting for it: the life settles and ends the
// thread after the body, whatever the body reached.
TEST(PreviewLifeTest, ABodyThatEndsEarlyStillSettlesAndEnds) {
  PreviewLife life;
  std::atomic<DWORD> ranOn{0};
  life.BeginRendering([&ranOn] { ranOn = ::GetCurrentThreadId(); });
  life.WaitSettled();
  EXPECT_NE(ranOn.load(), 0u);
  life.Join();
  EXPECT_FALSE(PreviewTestPeer::RenderThreadStarted(life));
  life.JoinOrDetach();
}

// A close asked before rendering began is made by whichever side comes
// second: the asker once rendering began, else the one that begins it.
TEST(PreviewLifeTest, ACloseAskedBeforeRenderingIsMadeByOneSide) {
  struct Case {
    const char* name;
    bool askBefore, askAfter;
    bool beginSaysClose, askSaysClose;
  };
  const Case cases[] = {
      {"never asked", false, false, false, false},
      {"asked while created", true, false, true, false},
      {"asked once rendering", false, true, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PreviewLife life;
    bool askSaid = false;
    if (c.askBefore) askSaid = life.MarkCloseOnceUp();
    std::atomic<DWORD> ranOn{0};
    EXPECT_EQ(life.BeginRendering(LoopBody{&life, &ranOn}), c.beginSaysClose);
    if (c.askAfter) askSaid = life.MarkCloseOnceUp();
    EXPECT_EQ(askSaid, c.askSaysClose);
    life.WaitSettled();
    life.Stop(true);
    life.Join();
    life.JoinOrDetach();
  }
}

TEST(PreviewLifeTest, EndRenderingStopsTheLoopWithoutForgettingTheThread) {
  PreviewLife life;
  std::atomic<DWORD> ranOn{0};
  life.BeginRendering(LoopBody{&life, &ranOn});
  life.WaitSettled();
  life.EndRendering();  // WM_DESTROY: the loop is told to quit
  EXPECT_FALSE(life.Rendering());
  EXPECT_EQ(life.PreviewThreadId(), ranOn.load());
  life.JoinOrDetach();
}

// The phone's one connection: its window is taken once, for its one close.
// A thread waiting for the connection's turn answers what is sent to it: a
// close holds the turn while its phone ends, and the phone may be sending to
// a window of the waiting thread.
TEST(PreviewLifeTest, TheConnectionIsTakenOnceAndAWaitForItsTurnAnswersSends) {
  PreviewLife life;
  const HWND render = reinterpret_cast<HWND>(static_cast<intptr_t>(0x5150));  // only kept, never used
  life.InConnectionTurn([&] {
    EXPECT_FALSE(life.Connected());
    life.NoteConnected(render);
    EXPECT_TRUE(life.Connected());
  });
  life.InConnectionTurn([&] {
    EXPECT_EQ(life.TakeConnection(), render);
    EXPECT_EQ(life.TakeConnection(), nullptr);
    EXPECT_FALSE(life.Connected());
  });

  WNDCLASSW sink{};
  sink.lpfnWndProc = ::DefWindowProcW;
  sink.lpszClassName = L"PreviewLifeTestSink";
  ::RegisterClassW(&sink);
  std::atomic<HWND> window{nullptr};
  std::atomic<bool> holding{false}, turnTaken{false};
  std::thread waiter([&] {
    const HWND own = ::CreateWindowExW(0, sink.lpszClassName, L"", 0, 0, 0, 1, 1, HWND_MESSAGE, nullptr, nullptr,
                                       nullptr);
    window = own;
    if (tavro_test::Eventually([&] { return holding.load(); })) life.InConnectionTurn([&] { turnTaken = true; });
    ::DestroyWindow(own);
  });
  ASSERT_TRUE(tavro_test::Eventually([&] { return window.load() != nullptr; }));
  LRESULT answered = 0;
  life.InConnectionTurn([&] {
    holding = true;
    DWORD_PTR result = 0;
    answered = ::SendMessageTimeoutW(window, WM_NULL, 0, 0, SMTO_NORMAL, 30000, &result);
    EXPECT_FALSE(turnTaken.load());
  });
  waiter.join();
  EXPECT_NE(answered, 0);
  EXPECT_TRUE(turnTaken.load());
}

}  // namespace
