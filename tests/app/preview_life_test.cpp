// The preview's life owner on its own: the stage only goes forward, the
// render thread starts ahead of its work, quits when stopped and is joined
// by the close or the destruction, never by itself.
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>

#include "PreviewLife.h"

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

}  // namespace
