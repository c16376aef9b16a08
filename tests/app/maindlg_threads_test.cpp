// Main-window state that the page's thread writes while the window's own
// thread reads it (shown by ThreadSanitizer, scripts/tsan.sh).
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "MainDlgFixture.h"
#include "common/cef/BridgeHost.h"

using namespace maindlg_test;

namespace {

class MainDlgThreadsTest : public MainDlgTest {};

}  // namespace

// The page's "loginState" runs on the browser's thread and resizes the
// window from there, while the window's thread fits the window to the state
// at every resize of its own.
TEST_F(MainDlgThreadsTest, TheLoginStateOfThePageThreadIsReadByTheWindowThread) {
  Open();
  IBridgeHost* host = MainDlgBridgeHost();
  std::atomic<bool> done{false};
  std::thread page([&] {
    host->SetLoggedIn(true);
    host->ResizeToScale();
    done = true;
  });
  Pump([&] {
    dlg->ResizeToScale();
    return done.load();
  });
  page.join();
  EXPECT_TRUE(host->IsLoggedIn());
  dlg->ResizeToScale();
  RECT rc{};
  ::GetWindowRect(dlg->m_hWnd, &rc);
  RECT before = rc;
  host->SetLoggedIn(false);
  dlg->ResizeToScale();
  ::GetWindowRect(dlg->m_hWnd, &rc);
  EXPECT_FALSE(tavro_test::SameRect(rc, before)) << "the login state chooses the size";
}
