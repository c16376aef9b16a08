// Messages another program of the user posts to the client's windows: the
// main window, a phone's preview, the preview's tool tip and the browser
// framework's task window. Only messages whose parameters are values get
// through, none to the framework's window; those are handled as values, the
// rest are refused, and the client and its page go on and it closes normally.
#include <commctrl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <windows.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "Main.h"
#include "MainDlg.h"
#include "PreviewBaseDlg.h"
#include "include/test/page_driver.h"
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
constexpr UINT kShowMainWindow = 0x482;          // what a starting instance posts
constexpr UINT kFrameworkQuit = WM_APP + 0x3E2;  // the browser framework's own code on its task window

// Files through which the test and the client in the child meet.
constexpr char kTaskWindowFile[] = "task-window";      // the framework's task window, once the page loaded
constexpr char kPageCheckFile[] = "page-check";        // the test asks whether the page still gets messages
constexpr char kPageAnsweredFile[] = "page-answered";  // "1" when it did

// Whole or not at all, for the other process to read.
void WriteWhole(const fs::path& file, const std::string& text) {
  tavro_test::WriteFileBytes(file.string() + ".new", text);
  fs::rename(file.string() + ".new", file);
}

// In the child: once the main page loaded, says where the framework's task
// window is; when asked, has the page send the client a message that the
// client hands back to it, and says whether it came back.
void AnswerPageChecks(const fs::path& folder) {
  CefRefPtr<CefBrowser> browser = ceftest::WaitForBrowser(1, 60000);
  if (!browser || !ceftest::WaitForLoad(browser, 60000)) return;
  WriteWhole(folder / kTaskWindowFile, std::to_string(reinterpret_cast<uintptr_t>(ceftest::UiTaskWindow())));
  if (!tavro_test::Eventually([&] { return fs::exists(folder / kPageCheckFile); }, std::chrono::seconds(120))) return;
  ceftest::CallFunction(browser, "web2native", {R"({"type":"from-child-to-main","data":{"still":1}})"});
  const bool came = ceftest::WaitForNative2Web("from-child-to-main", 30000).has_value();
  WriteWhole(folder / kPageAnsweredFile, came ? "1" : "0");
}

}  // namespace

// The whole start-up with the main page; once the main window shows, a
// phone's preview opens. args[0] is the folder of the meeting files.
TAVRO_CHILD_ROLE(posts_target) {
  if (args.empty()) return 2;
  new CMainApp;
  std::thread(AnswerPageChecks, fs::path(args[0])).detach();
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
  setenv("TAVRO_BROWSER", "driver", 1);
  const fs::path webDir = root.path() / "data" / "tavro" / "web";
  tavro_test::WriteFileBytes(webDir / "version.ini", "[webinfo]\r\nversion=1.0.0\r\n");
  tavro_test::WriteFileBytes(webDir / "web" / "index.html", "<html>main</html>");
  const fs::path logDir = root.path() / "data" / "tavro" / "log";
  const pid_t child = tavro_test::StartChild("posts_target", {root.path().string()});
  unsetenv("TAVRO_BROWSER");
  ASSERT_GT(child, 0);

  // Found as another program finds them; the framework's window, which a
  // program would guess, as the client says.
  HWND main = nullptr, preview = nullptr, tip = nullptr, framework = nullptr;
  const bool found = tavro_test::Eventually(
      [&] {
        main = FindWindowW(nullptr, L"Tavro");
        preview = FindWindowW(nullptr, kPreviewTitle);
        tip = FindWindowW(TOOLTIPS_CLASSW, nullptr);
        const std::string task = tavro_test::ReadFileBytes(root.path() / kTaskWindowFile);
        framework = task.empty() ? nullptr : reinterpret_cast<HWND>(std::strtoull(task.c_str(), nullptr, 10));
        // The preview's picture window is there once the phone is asked for.
        return main && preview && tip && framework &&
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
                {"framework quit", framework, kFrameworkQuit, 0, 0, ERROR_ACCESS_DENIED},
                {"framework close", framework, WM_CLOSE, 0, 0, ERROR_ACCESS_DENIED},
                {"framework nothing", framework, WM_NULL, 0, 0, ERROR_ACCESS_DENIED},
            }),
            "");
  // The page still gets the client's messages.
  tavro_test::WriteFileBytes(root.path() / kPageCheckFile, "");
  EXPECT_TRUE(
      tavro_test::Eventually([&] { return fs::exists(root.path() / kPageAnsweredFile); }, std::chrono::seconds(60)));
  EXPECT_EQ(tavro_test::ReadFileBytes(root.path() / kPageAnsweredFile), "1");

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
