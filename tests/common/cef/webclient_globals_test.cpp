// The browser client's shared containers exist from program load: nothing in
// start-up makes them, so a handler on any thread finds them ready and empty.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "common/cef/PreviewPictures.h"
#include "common/cef/InstallRequests.h"
#include "common/cef/LocalPreviewPath.h"
#include "common/commonfun/ToolbarOrder.h"
#include "common/preview/PreviewPictureCache.h"
#include "support/ChildProcess.h"

namespace {

// What a fresh process finds at load, in the order the child checks it.
const std::vector<std::string> kAtLoad = {
    "no preview to write, seen from another thread",
    "no install request, seen from another thread",
    "no local preview path, seen from another thread",
    "no cached preview picture",
    "no preview toolbar order",
};

// Exits with 0, or with the number of the first check of kAtLoad that fails.
TAVRO_CHILD_ROLE(globals_at_load) {
  std::vector<bool> held;
  // Usable from another thread before anything here touched them.
  std::thread([&] {
    held.push_back(PreviewPicturesWaiting() == 0);
    held.push_back(g_installRequests.Empty());
    held.push_back(g_localPreviewPath.Get().empty());
  }).join();
  // The picture cache and the toolbar order, kept beside their users.
  held.push_back(GetCachedPreviewPicture("42").empty());
  held.push_back(GetPreviewToolbarOrder().empty());
  for (size_t i = 0; i < held.size(); ++i) {
    if (!held[i]) return static_cast<int>(i + 1);
  }
  return 0;
}

TEST(WebClientGlobalsTest, LocksAndContainersAreReadyAtLoad) {
  // Other cases of this program fill the containers, so a process of its own
  // shows them as they are at load.
  const int failed = tavro_test::RunChild("globals_at_load");
  ASSERT_GE(failed, 0) << "the child did not start";
  ASSERT_LE(failed, static_cast<int>(kAtLoad.size())) << "the child ended otherwise: " << failed;
  EXPECT_EQ(failed, 0) << "not so at load: " << kAtLoad[static_cast<size_t>(failed) - 1];
}

}  // namespace
