// The close of a client whose page keeps the task pool busy (many phones
// opened in a row with their pauses, picture requests for thousands of phones)
// ends through the close sequence without waiting for that work.
#include <core/test/core_test.h>
#include <gtest/gtest.h>
#include <win32/test/procctl.h>
#include <windows.h>

#include <string>

#include "MainDlg.h"
#include "MainDlgFixture.h"
#include "common/cef/BridgeHost.h"
#include "common/json/CJsonObject.h"
#include "common/sql/Sql.h"
#include "include/test/page_driver.h"
#include "common/cef/ClientAppRender.h"

namespace {

using maindlg_test::MainDlgTest;

class BusyCloseTest : public MainDlgTest {
 protected:
  CefRefPtr<CefApp> MakeApp() override { return new ClientAppRender(); }
  void SetUp() override {
    MainDlgTest::SetUp();
    coretest::Reset();
    // Refused pictures: the requests the close leaves behind neither fill the
    // picture cache nor fix the process's picture folder for a later case.
    coretest::SetRequestAnswer("qv_core_send_preview_msg", -5, "busy");
    PathMgr::Instance()->CreateAppDirs();
    ASSERT_TRUE(Sql::Instance()->Open(""));
    SetBridgeHost(MainDlgBridgeHost());  // as start-up does
    win32test::InterceptProcessExit(true);
    Open();
    browser = MainBrowser();
    ASSERT_NE(browser, nullptr);
    ASSERT_TRUE(ceftest::WaitForLoad(browser));
  }
  void TearDown() override {
    if (logs.Count("close app end") > 0) Pump([&] { return logs.Count("TerminateProcess main:") > 0; });
    dlg.reset();
    SetBridgeHost(nullptr);
    win32test::InterceptProcessExit(false);
    win32test::TakeProcessEnds();
    tavro_test::DiscardPoolWork();  // the page work the close left behind
    coretest::Reset();
    Sql::Instance()->Close();
    MainDlgTest::TearDown();
  }

  // A request of the page with phones 1..count, through the bridge.
  void PageSends(const std::string& type, int count, const char* idKey) {
    neb::CJsonObject phones("[]");
    for (int i = 1; i <= count; ++i) {
      neb::CJsonObject phone;
      // Multi-open ids of 0 open no window but still take their pause.
      phone.Add(idKey, std::string(idKey) == "deviceid" ? 0 : i);
      phone.Add("ip", "10.9.0.1");
      phone.Add("port", 9000);
      phones.Add(phone);
    }
    neb::CJsonObject data;
    data.Add("deviceArr", phones);
    data.Add("scale", 25);
    data.Add("quality", 50);
    neb::CJsonObject message;
    message.Add("type", type);
    message.Add("data", data);
    ceftest::CallFunction(browser, "web2native", {message.ToString()});
  }

  CefRefPtr<CefBrowser> browser;
};

TEST_F(BusyCloseTest, TheCloseDoesNotWaitForPageWorkOnThePool) {
  for (int i = 0; i < 24; ++i) PageSends("more-cloudphone-open", 40, "deviceid");
  for (int i = 0; i < 20; ++i) PageSends("batch-request-preview", 2000, "deviceId");
  PostMessageW(dlg->m_hWnd, WM_CLOSE, 0, 0);
  // Generous for a loaded machine; the work queued above would take minutes.
  EXPECT_TRUE(Pump([&] { return logs.Count("close app end") == 1; }, 30000));
  EXPECT_TRUE(Pump([&] { return win32test::WaitForProcessEnd(0); }, 30000));
  auto ends = win32test::TakeProcessEnds();
  ASSERT_EQ(ends.size(), 1u);
  EXPECT_EQ(ends[0].exitCode, 0u);
}

}  // namespace
