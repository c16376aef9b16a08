// The browser client's shared containers exist from program load: nothing in
// start-up makes them, so a handler on any thread finds them ready and empty.
#include <gtest/gtest.h>

#include <thread>

#include "common/cef/WebClientGlobals.h"
#include "common/commonfun/ToolbarOrder.h"
#include "common/preview/PreviewPictureCache.h"

namespace {

TEST(WebClientGlobalsTest, LocksAndContainersAreReadyAtLoad) {
  for (CRITICAL_SECTION* lock : {&g_previewQueueLock}) {
    EXPECT_EQ(lock->SpinCount, 2000u);
    // Usable from another thread before anything here touched it.
    bool entered = false;
    std::thread([&] {
      entered = TryEnterCriticalSection(lock) != FALSE;
      if (entered) LeaveCriticalSection(lock);
    }).join();
    EXPECT_TRUE(entered);
  }
  // Usable from another thread before anything here touched them.
  std::thread([] {
    EXPECT_TRUE(g_installRequests.Empty());
    EXPECT_TRUE(g_localPreviewPath.Get().empty());
  }).join();
  EXPECT_TRUE(g_previewWriteQueue.empty());
  // The picture cache and the toolbar order, kept beside their users.
  EXPECT_TRUE(GetCachedPreviewPicture("42").empty());
  EXPECT_TRUE(GetPreviewToolbarOrder().empty());
}

}  // namespace
