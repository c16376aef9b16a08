// Close requests through the real start-up and message loop, each in a child
// process: once a close request has acted, a second one, Enter or Escape
// never end the main window outside the close sequence, and a close from the
// tray while previews are being placed still ends through it. The sequence
// runs once and the process ends with 0.
#include "Main.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <windows.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "MainDlg.h"
#include "support/ChildProcess.h"
#include "support/ClientEnvironment.h"
#include "support/Eventually.h"
#include "support/Files.h"
#include "support/TempDir.h"

namespace fs = std::filesystem;

namespace {

constexpr wchar_t kMainWindowTitle[] = L"Tavro";

HWND WaitForMainWindow() {
  HWND main = nullptr;
  tavro_test::Eventually([&main] {
    HWND found = FindWindowW(nullptr, kMainWindowTitle);
    if (found && IsWindowVisible(found)) main = found;
    return main != nullptr;
  });
  return main;
}

// Previews on their own threads place their windows beside the others
// (under the preview lock); opened counts the requests made so far.
void OpenPreviews(int count, std::atomic<int>* opened) {
  MainDlgRef dlg;
  if (!dlg) return;
  for (int i = 0; i < count; ++i) {
    DEVICEINFO info;
    info.deviceId = 700 + i;
    info.ip = "127.0.0.1";
    info.port = 9;
    info.deviceName = "phone";
    dlg->OpenPrewWnd(info);
    ++*opened;
  }
}

// What each case sends to the main window once it shows, as other programs
// and the user would. Messages of one poster keep their order, so a key that
// ended the window would leave the close request after it unhandled.
void SendCase(const std::string& which, HWND main) {
  if (which == "second-close") {
    PostMessageW(main, WM_CLOSE, 0, 0);
    PostMessageW(main, WM_CLOSE, 0, 0);
  } else if (which == "enter" || which == "escape") {
    PostMessageW(main, WM_KEYDOWN, which == "enter" ? VK_RETURN : VK_ESCAPE, 0);
    PostMessageW(main, WM_KEYUP, which == "enter" ? VK_RETURN : VK_ESCAPE, 0);
    PostMessageW(main, WM_CLOSE, 0, 0);
  } else if (which == "tray-while-placing") {
    // The exit comes while the later ones are still being placed.
    constexpr int kPreviews = 16;
    std::atomic<int> opened{0};
    std::thread placing([&opened] { OpenPreviews(kPreviews, &opened); });
    while (opened < kPreviews / 2) std::this_thread::yield();
    PostMessageW(main, WM_COMMAND, CMainDlg::kTrayExitId, 0);
    placing.join();
  }
}

}  // namespace

// The whole start-up; the case's messages come from another thread.
TAVRO_CHILD_ROLE(close_request_case) {
  new CMainApp;
  const std::string which = args.empty() ? "" : args[0];
  std::thread sender([which] {
    if (HWND main = WaitForMainWindow()) SendCase(which, main);
  });
  sender.detach();  // the close sequence ends the process while it may still run
  wchar_t noArguments[] = L"";
  AfxWinMain(GetModuleHandleW(nullptr), nullptr, noArguments, SW_SHOWDEFAULT);
  return 3;  // the main window ended outside the close sequence
}

namespace {

using tavro_test::Occurrences;

class CloseRequestCaseTest : public ::testing::TestWithParam<const char*> {};

TEST_P(CloseRequestCaseTest, TheCloseSequenceEndsTheProcessOnce) {
  tavro_test::TempDir root;
  tavro_test::UseClientFolders(root.path());
  const fs::path logDir = root.path() / "data" / "tavro" / "log";

  const pid_t child = tavro_test::StartChild("close_request_case", {GetParam()});
  ASSERT_GT(child, 0);
  const int status = tavro_test::WaitChildStatus(child, std::chrono::seconds(60));
  ASSERT_NE(status, -1) << "the process did not end";
  ASSERT_TRUE(WIFEXITED(status)) << "signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);

  const std::string log = tavro_test::AllInfoLogs(logDir);
  EXPECT_EQ(Occurrences(log, "] close app\r\n"), 1u) << log;
  EXPECT_EQ(Occurrences(log, "] close app end\r\n"), 1u) << log;
  EXPECT_FALSE(fs::exists(logDir / "uploaddump.ini"));
}

INSTANTIATE_TEST_SUITE_P(Requests, CloseRequestCaseTest,
                         ::testing::Values("second-close", "enter", "escape", "tray-while-placing"),
                         [](const auto& info) {
                           std::string name;
                           for (char c : std::string(info.param)) name += c == '-' ? '_' : c;
                           return name;
                         });

}  // namespace
