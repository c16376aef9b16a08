// The preview's life owner on its own: the stage only goes forward, the
// render thread starts ahead of its work, quits when stopped and is joined
// by the close or the destruction, never by itself.
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <thread>

#include "PreviewLife.h"
#include "support/Eventually.h"

namespace {

// A render thread's shape: queue and id, settled, a loop until WM_QUIT, ended.
struct LoopBody {
  PreviewLife* life;
  std::atomic<DWORD>* ranOn;
  void operator()() const {
    life->EnterThread();
    *ranOn = ::GetCurrentThreadId();
    life->Settle();
    MSG msg{};
    while (::GetMessageW(&msg, nullptr, 0, 0) > 0) {
    }
    life->NoteEnded();
  }
};

TEST(PreviewLifeTest, StageGoesForwardAndTheCloseJoinsTheStoppedThread) {
  PreviewLife life;
  std::atomic<DWORD> ranOn{0};
  life.EndRendering();  // a window destroyed before it rendered stays created
  EXPECT_FALSE(life.RenderStarted());
  EXPECT_FALSE(life.Started());

  life.BeginRendering(LoopBody{&life, &ranOn});  // starts the thread it was not given
  EXPECT_TRUE(life.Started());
  EXPECT_TRUE(life.Rendering());
  life.WaitSettled();
  EXPECT_NE(ranOn.load(), 0u);
  EXPECT_NE(ranOn.load(), ::GetCurrentThreadId());
  EXPECT_EQ(life.PreviewThreadId(), ranOn.load());

  EXPECT_FALSE(life.Closed());
  life.MarkClosed();
  life.MarkClosed();  // only ever from open to closing
  EXPECT_TRUE(life.Closed());
  life.Stop(true);
  EXPECT_EQ(life.PreviewThreadId(), 0u);  // the close forgets the id it stopped
  life.Join(true);
  life.EndRendering();
  EXPECT_FALSE(life.Rendering());
  EXPECT_TRUE(life.RenderStarted());
  life.Finish();  // nothing left to join
}

TEST(PreviewLifeTest, ThreadNeverGivenItsWorkEndsAtFinish) {
  PreviewLife life;
  life.Start();
  EXPECT_TRUE(life.Started());
  EXPECT_FALSE(life.RenderStarted());
  EXPECT_EQ(life.PreviewThreadId(), 0u);
  life.Join(life.RenderStarted());  // a close of a window still created joins nothing
  life.Finish();                    // dropped: the thread ends without a body and is joined
}

TEST(PreviewLifeTest, EndRenderingStopsTheLoopWithoutForgettingTheThread) {
  PreviewLife life;
  std::atomic<DWORD> ranOn{0};
  life.BeginRendering(LoopBody{&life, &ranOn});
  life.WaitSettled();
  life.EndRendering();  // WM_DESTROY: the loop is told to quit
  EXPECT_FALSE(life.Rendering());
  EXPECT_EQ(life.PreviewThreadId(), ranOn.load());
  life.Finish();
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
