// The client's main page hosted by the page driver with what the
// dispatcher's rows reach: the process's folders, the task pool, the settings
// store, and the core library and shell reset (MainPageTest).
#pragma once
#include <string>

#include "common/cef/LocalPreviewPath.h"
#include "common/cef/bridge_fixture.h"
#include "common/path_mgr/PathMgr.h"
#include "common/sql/Sql.h"
#include "common/task/TaskThreadPool.h"
#include "core/test/core_test.h"
#include "support/SettingsStore.h"
#include "support/TaskPool.h"
#include "win32/test/shellexec.h"

namespace cefbridge {

class MainPageTest : public PageTest {
 protected:
  static constexpr int kWorkers = 2;

  void SetUp() override {
    PageTest::SetUp();
    tavro_test::UseProcessFolders();
    tavro_test::UseTaskPool(kWorkers);
    PathMgr::Instance()->CreateAppDirs();
    ASSERT_TRUE(Sql::Instance()->Open(""));
    coretest::Reset();
    win32test::ResetShellExecute();
    g_localPreviewPath.Set("");  // a page of an earlier case of the process may have chosen one
    browser = Open(L"MainWebClient", IndexWindowsPath());
  }
  void TearDown() override {
    DrainPool();
    coretest::Reset();  // the library's answering threads end here
    Sql::Instance()->Close();
    tavro_test::ResetSettingsCache();  // the process's store outlives the case
    PageTest::TearDown();
  }
  // Returns once every task queued earlier has ended.
  static void DrainPool() { DrainTaskPool(kWorkers); }
  // The page sends the text; returns once the UI thread and the pool are idle.
  void PageSends(const std::string& text) {
    EXPECT_TRUE(ceftest::CallFunction(browser, "web2native", {text}).found);
    ASSERT_TRUE(ceftest::Flush());
    DrainPool();
  }

  CefRefPtr<CefBrowser> browser;
};

}  // namespace cefbridge
