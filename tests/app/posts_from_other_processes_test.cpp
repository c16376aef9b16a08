// Messages another program of the user posts to the client's windows: the
// main window, a phone's preview and the preview's tool tip. Only messages
// whose parameters are values get through; those are handled as values, the
// rest are refused, and the client goes on and closes normally.
#include <commctrl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <windows.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "Main.h"
#include "MainDlg.h"
#include "PreviewBaseDlg.h"
#include "support/ChildProcess.h"
#include "support/ClientEnvironment.h"
#include "support/CrossProcessPosts.h"
#include "support/Eventually.h"
#include "support/Files.h"
#include "support/TempDir.h"

namespace fs = std::filesystem;

namespace {

constexpr int kPhoneId = 700;
constexpr wchar_t kPreviewTitle[] = L"  phone(ID:700)";
constexpr UINT kShowMainWindow = 0x482;  // what a starting instance posts

}  // namespace

// The whole start-up; once the main window shows, a phone's preview opens.
TAVRO_CHILD_ROLE(posts_target) {
  new CMainApp;
  std::thread opener([] {
    if (!tavro_test::Eventually([] {
          const HWND main = FindWindowW(nullptr, L"Tavro");
          return main && IsWindowVisible(main);
        }))
      return;
    MainDlgRef dlg;
    if (!dlg) return;
    DEVICEINFO info;
    info.deviceId = kPhoneId;
    info.ip = "127.0.0.1";
    info.port = 9;
    info.deviceName = "phone";
    dlg->OpenPrewWnd(info);
  });
  opener.detach();
  wchar_t noArguments[] = L"";
  AfxWinMain(GetModuleHandleW(nullptr), nullptr, noArguments, SW_SHOWDEFAULT);
  return 3;  // the main window ended outside the close sequence
}

TEST(PostsFromOtherProcessesTest, OnlyValuesGetThroughAndTheClientGoesOn) {
  tavro_test::TempDir root;
  tavro_test::UseClientFolders(root.path());
  const fs::path logDir = root.path() / "data" / "tavro" / "log";
  const pid_t child = tavro_test::StartChild("posts_target");
  ASSERT_GT(child, 0);

  // Found as another program finds them.
  HWND main = nullptr, preview = nullptr, tip = nullptr;
  const bool found = tavro_test::Eventually(
      [&] {
        main = FindWindowW(nullptr, L"Tavro");
        preview = FindWindowW(nullptr, kPreviewTitle);
        tip = FindWindowW(TOOLTIPS_CLASSW, nullptr);
        // The preview's picture window is there once the phone is asked for.
        return main && preview && tip &&
               tavro_test::AllInfoLogs(logDir).find("start connect phone id:700") != std::string::npos;
      },
      std::chrono::seconds(60));
  if (!found) {
    tavro_test::WaitChildStatus(child, std::chrono::seconds(0));
    FAIL() << "the client's windows did not show";
  }
  DWORD owner = 0;
  EXPECT_NE(GetWindowThreadProcessId(tip, &owner), 0u);
  EXPECT_EQ(owner, static_cast<DWORD>(child));

  using tavro_test::kPostTaken;
  using tavro_test::kStrayParameter;
  EXPECT_EQ(tavro_test::PostsThatDiffer({
                {"tip text", tip, TTM_GETTEXTW, 0, kStrayParameter, ERROR_ACCESS_DENIED},
                {"tip new tool", tip, TTM_ADDTOOLW, 0, kStrayParameter, ERROR_ACCESS_DENIED},
                {"tip relay", tip, TTM_RELAYEVENT, 0, kStrayParameter, ERROR_ACCESS_DENIED},
                {"preview set-up", preview, WM_INITDIALOG, 0, kStrayParameter, ERROR_ACCESS_DENIED},
                {"preview drawing", preview, WM_DRAWITEM, 0, kStrayParameter, ERROR_MESSAGE_SYNC_ONLY},
                {"preview default id", preview, DM_SETDEFID, 1, 0, ERROR_ACCESS_DENIED},
                {"preview no-op", preview, WM_PREW_NOOP, 0, 0, kPostTaken},
                {"main set-up", main, WM_INITDIALOG, 0, 0, ERROR_ACCESS_DENIED},
                {"main text", main, WM_SETTEXT, 0, kStrayParameter, ERROR_MESSAGE_SYNC_ONLY},
                {"main data", main, WM_COPYDATA, 0, kStrayParameter, ERROR_MESSAGE_SYNC_ONLY},
                {"main timer", main, WM_TIMER, 1, kStrayParameter, ERROR_ACCESS_DENIED},
                {"main limits", main, WM_GETMINMAXINFO, 0, kStrayParameter, ERROR_MESSAGE_SYNC_ONLY},
                {"main nothing", main, WM_NULL, 0, 0, kPostTaken},
                {"main show", main, kShowMainWindow, 0, 0, kPostTaken},
                {"main stray key", main, WM_PREW_NOTIFY, static_cast<WPARAM>(kStrayParameter), 0, kPostTaken},
                {"preview stray quality", preview, WM_PREW_SET_QUALITY, kStrayParameter, 0, kPostTaken},
            }),
            "");

  // Handled as values: the stray key and the stray quality are dropped with
  // a line each, after the messages before them.
  for (const char* line : {"LV_ERR] prew-notify with an unknown key 1094795585 dropped",
                           "LV_ERR] setpix： set pix : 1094795585 is not my value"}) {
    EXPECT_TRUE(tavro_test::Eventually([&] { return tavro_test::AllInfoLogs(logDir).find(line) != std::string::npos; }))
        << line;
  }
  EXPECT_TRUE(IsWindow(preview));
  EXPECT_TRUE(IsWindow(main));

  ASSERT_TRUE(PostMessageW(main, WM_CLOSE, 0, 0));
  const int status = tavro_test::WaitChildStatus(child, std::chrono::seconds(60));
  ASSERT_NE(status, -1) << "the client did not end";
  ASSERT_TRUE(WIFEXITED(status)) << "signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  const std::string log = tavro_test::AllInfoLogs(logDir);
  EXPECT_NE(log.find("] close app end\r\n"), std::string::npos) << log;
  EXPECT_FALSE(fs::exists(logDir / "uploaddump.ini"));
}
