/*
 * Drives a CEF client's handlers for context menus, downloads, drags, DevTools and zoom, and
 * checks what they return, log or leave behind. Each test calls Start() before opening a browser
 * on the same page, then pushes an event in through the ceftest helpers or calls the browser host
 * directly. Results come back through return values, the fixture's log, and the client object,
 * whose flags also steer later events within a test. Where work finishes asynchronously,
 * WaitForLoad or Flush has to run before the outcome is read.
 */
#include <gtest/gtest.h>

#include <commdlg.h>
#include <win32/fspath.h>
#include <win32/test/shell.h>

#include "cef_fixture.h"
#include "include/test/page_driver.h"
#include "support/Files.h"
#include "support/TempDir.h"

using ceftest::MenuItem;
using ceftestfx::CefTest;
using State = ceftest::LoadRecord::State;

namespace {

TEST_F(CefTest, ContextMenuIsShapedByTheHandlerAndItsCommandsReachIt) {
  Start();
  auto browser = OpenBrowser("https://main.test/");
  ASSERT_TRUE(ceftest::WaitForLoad(browser));

  auto items = ceftest::ContextMenu(browser, CM_TYPEFLAG_PAGE, ceftest::DefaultPageMenu());
  // The handler appends to the menu it is given, so the expected list is the default entries
  // followed by a separator (id -1) and commands 0 and 1.
  auto expected = ceftest::DefaultPageMenu();
  expected.push_back({-1, "", true});
  expected.push_back({0, "刷新", false});
  expected.push_back({1, "开发者选项", false});
  EXPECT_EQ(items, expected);
  EXPECT_TRUE(ceftest::ContextMenu(browser, CM_TYPEFLAG_PAGE, {}).empty());  // nothing to add to
  // For an editable field even the default entries are gone, so the result is empty although the
  // input was not.
  EXPECT_TRUE(ceftest::ContextMenu(browser, CM_TYPEFLAG_EDITABLE, ceftest::DefaultPageMenu()).empty());

  EXPECT_TRUE(ceftest::ContextMenuCommand(browser, CM_TYPEFLAG_PAGE, 0));  // reloads
  EXPECT_FALSE(ceftest::ContextMenuCommand(browser, CM_TYPEFLAG_PAGE, 1));
  // Command 0 starts a second load; waiting here lets its record arrive before Loads() is counted,
  // giving the opening load at index 0 and the reload at index 1.
  ASSERT_TRUE(ceftest::WaitForLoad(browser));
  EXPECT_TRUE(log.Has("MenuCommand 1"));
  auto loads = ceftest::Loads();
  ASSERT_EQ(loads.size(), 2u);
  EXPECT_EQ(loads[1].url, "https://main.test/");
}

TEST_F(CefTest, DownloadsGoThroughTheDownloadHandler) {
  Start();
  auto browser = OpenBrowser("https://main.test/");
  ASSERT_TRUE(browser);
  // Continued with the dialog: the platform's save dialog gives the path.
  tavro_test::TempDir folder;
  const std::wstring chosen = winfs::FromFsPath(folder.path() / "setup (1).exe");
  // The scripted answer must be in place before the download starts. Its name differs from the
  // suggested setup.exe, so path and savedPath can be told apart below.
  win32test::ScriptDialogResult(chosen);
  auto done = ceftest::Download(browser, "https://main.test/setup.exe", L"setup.exe", 4096);
  EXPECT_TRUE(done.continued);
  EXPECT_TRUE(done.showDialog);
  EXPECT_EQ(done.path, L"setup.exe");
  EXPECT_EQ(done.savedPath, chosen);
  EXPECT_TRUE(done.completed);
  EXPECT_EQ(client->downloadUpdates, 2);
  EXPECT_TRUE(log.Has("DownloadComplete " + CefString(chosen).ToString()));
  // The saved content is expected to be the download's own URL, which ties the file on disk to
  // this request.
  EXPECT_EQ(tavro_test::ReadFileBytes(folder.path() / "setup (1).exe"), "https://main.test/setup.exe");
  ASSERT_EQ(win32test::DialogsShown().size(), 1u);
  EXPECT_EQ(win32test::DialogsShown()[0].fileName, L"setup.exe");
  EXPECT_TRUE(win32test::DialogsShown()[0].options & OFN_OVERWRITEPROMPT);

  client->continueDownloads = false;
  auto refused = ceftest::Download(browser, "https://main.test/other.exe", L"other.exe");
  EXPECT_FALSE(refused.continued);
  EXPECT_FALSE(refused.completed);
  EXPECT_TRUE(log.Has("DownloadCanceled"));

  // A pop-up that only carried a download has no document; a loaded page has one.
  auto popup = ceftest::OpenPopup(browser, "https://main.test/file.zip", WOD_NEW_POPUP, false).popup;
  ASSERT_TRUE(popup);
  EXPECT_FALSE(popup->HasDocument());
  ASSERT_TRUE(ceftest::WaitForLoad(browser));
  EXPECT_TRUE(browser->HasDocument());
}

TEST_F(CefTest, DraggedFilesReachTheDragHandler) {
  Start();
  auto browser = OpenBrowser("https://main.test/");
  ASSERT_TRUE(browser);
  std::vector<std::wstring> files{L"Z:\\home\\u\\a b.apk", L"Z:\\home\\u\\照片.png"};
  // In CEF, false from the drag handler lets the drag proceed and true cancels it.
  EXPECT_FALSE(ceftest::DragEnter(browser, files));
  EXPECT_EQ(client->draggedFiles, files);
  client->cancelDrags = true;
  EXPECT_TRUE(ceftest::DragEnter(browser, {L"Z:\\x"}));
}

TEST_F(CefTest, DevToolsOpenInAPopupOwnedByTheBrowserWindow) {
  Start();
  auto browser = OpenBrowser("https://main.test/");
  ASSERT_TRUE(browser);
  HWND window = browser->GetHost()->GetWindowHandle();
  CefWindowInfo info;
  info.SetAsPopup(window, "DevTools");
  browser->GetHost()->ShowDevTools(info, nullptr, CefBrowserSettings(), CefPoint());
  // ShowDevTools does its work asynchronously, so the window list is read only after a flush.
  ASSERT_TRUE(ceftest::Flush());

  auto tools = ceftest::DevTools();
  ASSERT_EQ(tools.size(), 1u);
  EXPECT_EQ(tools[0].title, L"DevTools");
  EXPECT_EQ(tools[0].owner, window);
  // SetAsPopup fills in default bounds and the overlapped window style, which should arrive
  // unchanged.
  EXPECT_EQ(tools[0].bounds.x, CW_USEDEFAULT);
  EXPECT_EQ(tools[0].bounds.height, CW_USEDEFAULT);
  EXPECT_EQ(tools[0].style, DWORD(WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN | WS_CLIPSIBLINGS | WS_VISIBLE));
  EXPECT_TRUE(browser->GetHost()->HasDevTools());
  EXPECT_TRUE(IsWindow(tools[0].window));

  browser->GetHost()->CloseBrowser(true);
  ASSERT_TRUE(ceftest::Flush());
  EXPECT_FALSE(IsWindow(tools[0].window));  // it went with the browser's window
}

TEST_F(CefTest, ZoomLevelIsKeptPerBrowser) {
  Start();
  auto browser = OpenBrowser("https://main.test/");
  ASSERT_TRUE(browser);
  EXPECT_EQ(browser->GetHost()->GetZoomLevel(), 0.0);
  // A fractional level shows that the value is returned without rounding to whole steps.
  browser->GetHost()->SetZoomLevel(-2.2239);
  EXPECT_DOUBLE_EQ(browser->GetHost()->GetZoomLevel(), -2.2239);
}

}  // namespace
