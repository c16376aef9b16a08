// Page mouse events: the pages' mouse-info messages drag the windows by their
// top strips, a low-level mouse hook notices a release outside the page, a
// double click on the main page's strip maximises or restores the main
// window, and files dropped on the upload page are uploaded. On each browser
// backend.
#include <gtest/gtest.h>
#include <win32/fspath.h>
#include <win32/test/clock.h>
#include <win32/test/hook.h>
#include <win32/test/monitor.h>

#include <filesystem>
#include <fstream>
#include <mutex>

#include "bridge_fixture.h"
#include "common/cef/PageMouse.h"
#include "common/task/TaskThreadPool.h"
#include "include/cef_process_message.h"
#include "support/LogCapture.h"
#include "support/TaskPool.h"

namespace {

constexpr const char* kMain = "Main_Cefweb_SendMouseInfo";
constexpr const char* kChild = "child_cefweb_cendMouseInfo";

std::mutex g_uploadsLock;
std::vector<std::vector<std::string>> g_uploads;
void RecordUpload(CefWebClient&, std::vector<std::string> paths) {
  std::lock_guard<std::mutex> g(g_uploadsLock);
  g_uploads.push_back(std::move(paths));
}
std::vector<std::vector<std::string>> TakeUploads() {
  std::lock_guard<std::mutex> g(g_uploadsLock);
  return std::exchange(g_uploads, {});
}

int MouseHooks() { return win32test::InstalledHookCount(WH_MOUSE_LL); }

RECT RectOf(HWND window) {
  RECT r{};
  GetWindowRect(window, &r);
  return r;
}

class PageMouseTest : public cefbridge::PageTest, public pagebackends::OnBackend {
 protected:
  PageMouseTest() { backend = GetParam(); }
  void SetUp() override {
    // One worker: a task queued after the drop's task runs after it.
    tavro_test::UseTaskPool(1);
    win32test::SetMonitors({win32test::MakeMonitor({0, 0, 1920, 1080}, 40)});  // work area ends at 1040
    PageTest::SetUp();
    SetDropUploadSink(RecordUpload);
    TakeUploads();
  }
  void TearDown() override {
    SetDropUploadSink(nullptr);
    PageTest::TearDown();
    win32test::UseDefaultMonitors();
    win32test::UseRealClock();
  }

  // The cursor goes to a point of the window's client area through the
  // system's mouse input, which the drag hook sees.
  void CursorTo(HWND window, LONG x, LONG y, UINT message = WM_MOUSEMOVE) {
    POINT pt{x, y};
    ClientToScreen(window, &pt);
    win32test::InjectLowLevelMouse(message, pt, message == WM_XBUTTONUP ? 0x10000 : 0, 10000);
  }
  // The page's script reports a mouse event; the browser side has handled it on return.
  void PageReports(CefRefPtr<CefBrowser> browser, const std::string& function, const std::string& type) {
    const std::string text = R"({"type":")" + type + R"(","id":"title","x":1,"y":1})";
    EXPECT_EQ(ceftest::CallFunction(browser, function, {text}).value, ceftest::JsValue(1)) << type;
    ASSERT_TRUE(ceftest::Flush());
  }
  // Moves the main window into a known place, on its own thread.
  void PlaceMainWindow(int x, int y) {
    ASSERT_TRUE(ceftest::RunOnUiThread([&] { MoveWindow(mainWindow, x, y, 800, 600, TRUE); }));
  }
  // Every drop task queued so far has run.
  void DropTasksDone() { g_taskThreadPool.Enqueue([] {}).wait(); }
  HWND MakeUiWindow(const wchar_t* title) {
    HWND window = nullptr;
    EXPECT_TRUE(ceftest::RunOnUiThread([&] { window = cefbridge::MakeTopWindow(title); }));
    return window;
  }
};

struct StripCase {
  bool mainPage;
  LONG pressY;
  bool drags;
};

TEST_P(PageMouseTest, DragStripsMoveTheirWindowByTheMouseDelta) {
  HWND childHost = MakeUiWindow(L"child");
  for (const StripCase& c : {StripCase{true, 49, true}, StripCase{true, 50, false}, StripCase{true, -5, true},
                             StripCase{false, 43, true}, StripCase{false, 44, false}}) {
    SCOPED_TRACE(std::to_string(c.mainPage) + " y " + std::to_string(c.pressY));
    auto browser = Open(c.mainPage ? L"MainWebClient" : L"ChildWebClient", IndexWindowsPath());
    HWND window = c.mainPage ? mainWindow : childHost;
    if (!c.mainPage) host->RegisterBrowserHostWindow(browser->GetHost()->GetWindowHandle(), childHost);
    const char* function = c.mainPage ? kMain : kChild;
    ASSERT_TRUE(ceftest::RunOnUiThread([&] { MoveWindow(window, 100, 100, 800, 600, TRUE); }));

    CursorTo(window, 300, c.pressY);
    PageReports(browser, function, "mousedown");
    EXPECT_EQ(MouseHooks(), c.drags ? 1 : 0);
    CursorTo(window, 330, c.pressY + 20);
    PageReports(browser, function, "mousemove");
    const RECT moved = RectOf(window);
    EXPECT_EQ(moved.left, c.drags ? 130 : 100);
    EXPECT_EQ(moved.top, c.drags ? 120 : 100);
    EXPECT_EQ(moved.right - moved.left, 800);
    CursorTo(window, 290, c.pressY - 10);  // up and left, relative to the moved window
    PageReports(browser, function, "mousemove");
    EXPECT_EQ(RectOf(window).left, c.drags ? 120 : 100);
    EXPECT_EQ(RectOf(window).top, c.drags ? 110 : 100);

    PageReports(browser, function, "mouseup");
    EXPECT_EQ(MouseHooks(), 0);
    CursorTo(window, 350, c.pressY + 30);
    PageReports(browser, function, "mousemove");
    EXPECT_EQ(RectOf(window).left, c.drags ? 120 : 100);
  }
  ASSERT_TRUE(ceftest::RunOnUiThread([&] { DestroyWindow(childHost); }));
}

TEST_P(PageMouseTest, TouchDragsAndMovesDownStopShortOfTheTaskBar) {
  auto browser = Open(L"MainWebClient", IndexWindowsPath());
  PlaceMainWindow(100, 400);
  CursorTo(mainWindow, 300, 10);
  PageReports(browser, kMain, "touchstart");
  struct MoveCase {
    LONG y;     // client y of the cursor, relative to the window as it stands
    LONG top;   // the window's top afterwards
  };
  // The window may come down until its top is 20 px above the work area's
  // bottom (1040); moving up is always applied.
  for (const MoveCase& c : {MoveCase{10 + 600, 1000}, MoveCase{10 + 30, 1000}, MoveCase{10 + 19, 1019},
                            MoveCase{10 + 1, 1019}, MoveCase{10 - 200, 819}}) {
    CursorTo(mainWindow, 300, c.y);
    PageReports(browser, kMain, "touchmove");
    EXPECT_EQ(RectOf(mainWindow).top, c.top) << c.y;
  }
  PageReports(browser, kMain, "touchend");
  EXPECT_EQ(MouseHooks(), 0);
}

struct ReleaseCase {
  UINT message;
  bool ends;
};

TEST_P(PageMouseTest, AButtonReleasedOutsideThePageEndsTheDragAtTheNextMove) {
  auto browser = Open(L"MainWebClient", IndexWindowsPath());
  for (const ReleaseCase& c : {ReleaseCase{WM_LBUTTONUP, true}, ReleaseCase{WM_MBUTTONUP, true},
                               ReleaseCase{WM_XBUTTONUP, true}, ReleaseCase{WM_RBUTTONUP, false}}) {
    SCOPED_TRACE(c.message);
    PlaceMainWindow(100, 100);
    CursorTo(mainWindow, 300, 20);
    PageReports(browser, kMain, "mousedown");
    CursorTo(mainWindow, 900, 20, c.message);  // outside the page, which never hears of it
    EXPECT_EQ(MouseHooks(), c.ends ? 0 : 1);
    CursorTo(mainWindow, 310, 30);
    PageReports(browser, kMain, "mousemove");
    EXPECT_EQ(RectOf(mainWindow).left, c.ends ? 100 : 110);
    // The drag stays ended when the button is pressed no more.
    CursorTo(mainWindow, 320, 40);
    PageReports(browser, kMain, "mousemove");
    EXPECT_EQ(RectOf(mainWindow).left, c.ends ? 100 : 130);
    PageReports(browser, kMain, "mouseup");
  }
}

TEST_P(PageMouseTest, OneHookAtATimeRemovedOnEveryEnd) {
  auto browser = Open(L"MainWebClient", IndexWindowsPath());
  const std::vector<std::string> ends = {"mouseup", "touchend", "touchcancel", "left button up", "browser closed"};
  for (const std::string& end : ends) {
    SCOPED_TRACE(end);
    PlaceMainWindow(100, 100);
    CursorTo(mainWindow, 300, 20);
    // A second press (or a double click) while the hook is in place puts in no other.
    PageReports(browser, kMain, "mousedown");
    PageReports(browser, kMain, "touchstart");
    PageReports(browser, kMain, "dblclick");
    EXPECT_EQ(MouseHooks(), 1);
    if (end == "left button up") {
      CursorTo(mainWindow, 300, 20, WM_LBUTTONUP);
    } else if (end == "browser closed") {
      browser->GetHost()->CloseBrowser(true);
      ASSERT_TRUE(ceftest::WaitFor([] { return ceftest::Browsers().empty(); }));
      ASSERT_TRUE(ceftest::Flush());  // the browser leaves the list before its close handler has run
    } else {
      PageReports(browser, kMain, end);
    }
    EXPECT_EQ(MouseHooks(), 0);
  }
}

TEST_P(PageMouseTest, TitleDoubleClickMaximisesAndRestoresOutsideTheShieldAreas) {
  tavro_test::LogCapture log;
  auto browser = Open(L"MainWebClient", IndexWindowsPath());
  client->SetShieldRects({RECT{600, 0, 700, 50}});
  PlaceMainWindow(100, 100);
  win32test::UseVirtualClock(1700000000);
  const std::string max = R"(PostToWeb 10 {"type":"window-max","data":{}})";
  const std::string normal = R"(PostToWeb 10 {"type":"window-normal","data":{}})";
  struct ClickCase {
    uint64_t after;  // ms since the click before
    LONG x, y;
    bool loggedIn;
    std::vector<std::string> posted;
    bool maximised;  // afterwards
  };
  const std::vector<ClickCase> cases = {
      {600, 300, 10, false, {}, false},      // not logged in, not maximised: nothing visible
      {600, 300, 10, true, {max}, true},     // maximises
      {400, 300, 10, true, {}, true},        // too soon: dropped
      {400, 300, 10, true, {}, true},        // too soon after the dropped one as well
      {600, 300, 49, true, {normal}, false}, // restores
      {600, 650, 10, true, {}, false},       // in a shield area: not even counted
      {100, 300, 50, true, {}, false},       // below the strip: not counted either
      {100, 699, 10, true, {}, false},       // still in the shield area
      {100, 700, 10, true, {max}, true},     // right edge of the area is outside; 900 ms since the last count
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    const ClickCase& c = cases[i];
    SCOPED_TRACE(i);
    win32test::AdvanceClock(c.after);
    host->loggedIn = c.loggedIn;
    host->ClearCalls();
    CursorTo(mainWindow, c.x, c.y);
    PageReports(browser, kMain, "dblclick");
    EXPECT_EQ(host->Calls(), c.posted);
    EXPECT_EQ(IsZoomed(mainWindow) != FALSE, c.maximised);
  }
  EXPECT_EQ(log.Count("LV_INFO] 过滤连续的双击事件----------------"), 2);

  // A maximised main window is not dragged by its strip.
  const RECT before = RectOf(mainWindow);
  CursorTo(mainWindow, 300, 10);
  PageReports(browser, kMain, "mousedown");
  CursorTo(mainWindow, 340, 30);
  PageReports(browser, kMain, "mousemove");
  EXPECT_EQ(RectOf(mainWindow).left, before.left);
  EXPECT_EQ(RectOf(mainWindow).top, before.top);
  PageReports(browser, kMain, "mouseup");
  EXPECT_EQ(MouseHooks(), 0);
}

TEST_P(PageMouseTest, ChildWindowsIgnoreDoubleClicksDropsAndUnknownHosts) {
  auto browser = Open(L"ChildWebClient", IndexWindowsPath());
  HWND childHost = MakeUiWindow(L"child");
  ASSERT_TRUE(ceftest::RunOnUiThread([&] { MoveWindow(childHost, 100, 100, 800, 600, TRUE); }));
  host->loggedIn = true;
  CursorTo(childHost, 300, 10);
  PageReports(browser, kChild, "mousedown");  // its host window is not registered
  EXPECT_EQ(MouseHooks(), 0);

  host->RegisterBrowserHostWindow(browser->GetHost()->GetWindowHandle(), childHost);
  host->ClearCalls();
  PageReports(browser, kChild, "dblclick");
  PageReports(browser, kChild, "drop");
  EXPECT_EQ(MouseHooks(), 0);
  EXPECT_FALSE(IsZoomed(childHost));
  EXPECT_FALSE(IsZoomed(mainWindow));
  EXPECT_TRUE(host->Calls().empty());
  DropTasksDone();
  EXPECT_TRUE(TakeUploads().empty());
  ASSERT_TRUE(ceftest::RunOnUiThread([&] { DestroyWindow(childHost); }));
}

TEST_P(PageMouseTest, MouseInfoFromAPopUpMovesNothing) {
  TAVRO_DRIVER_ONLY("pop-up and a render side that skips its own check");
  tavro_test::LogCapture log;
  auto browser = Open(L"MainWebClient", IndexWindowsPath());
  auto popup = ceftest::OpenPopup(browser, IndexWindowsPath(), WOD_CURRENT_TAB).popup;
  ASSERT_TRUE(popup && ceftest::WaitForLoad(popup));
  CursorTo(mainWindow, 300, 10);
  // As a render process that skips its own check would send it.
  ASSERT_TRUE(ceftest::RunOnRendererThread([&] {
    CefRefPtr<CefProcessMessage> message = CefProcessMessage::Create(kMain);
    message->GetArgumentList()->SetString(0, R"({"type":"mousedown"})");
    popup->GetMainFrame()->SendProcessMessage(PID_BROWSER, message);
  }));
  ASSERT_TRUE(ceftest::Flush());
  EXPECT_EQ(MouseHooks(), 0);
  EXPECT_EQ(log.Count("LV_ERR] Main_Cefweb_SendMouseInfo from a foreign page dropped"), 1);
}

// Windows paths of files in a folder of the test, and their UTF-8 form as
// the upload must receive it.
class DropFiles {
 public:
  DropFiles() {
    std::filesystem::create_directory(Native("folder"));
    std::ofstream(Native("a.txt")) << "a";
    std::ofstream(Native(u8"图片 1.png")) << "p";
    std::ofstream(Native("b.txt")) << "b";
    std::filesystem::create_symlink(Native("b.txt"), Native("b.lnk"));
    std::filesystem::create_symlink(Native("folder"), Native("to-folder.lnk"));
    std::filesystem::create_symlink(Native("gone.txt"), Native("gone.lnk"));
  }
  std::filesystem::path Native(const std::u8string& name) const { return dir_.path() / name; }
  std::filesystem::path Native(const std::string& name) const { return dir_.path() / name; }
  std::wstring Win(const std::u8string& name) const { return winfs::FromFsPath(Native(name)); }
  std::wstring Win(const std::string& name) const { return Win(std::u8string(name.begin(), name.end())); }
  std::string Utf8(const std::u8string& name) const {
    std::string path = "Z:" + dir_.path().string() + "/" + std::string(name.begin(), name.end());
    for (char& ch : path)
      if (ch == '/') ch = '\\';
    return path;
  }
  std::string Utf8(const std::string& name) const { return Utf8(std::u8string(name.begin(), name.end())); }

 private:
  tavro_test::TempDir dir_;
};

TEST_P(PageMouseTest, FilesDroppedOnTheUploadPageAreUploaded) {
  TAVRO_DRIVER_ONLY("drag of files onto the page");
  tavro_test::LogCapture log;
  DropFiles files;
  auto browser = Open(L"MainWebClient", IndexWindowsPath());
  auto drag = [&](int page, const std::vector<std::wstring>& dragged) {
    client->SetCurrentPage(page);
    EXPECT_FALSE(ceftest::DragEnter(browser, dragged));  // never cancelled
  };
  auto drop = [&](int page) {
    client->SetCurrentPage(page);
    PageReports(browser, kMain, "drop");
    DropTasksDone();
    return TakeUploads();
  };

  drag(3, {files.Win("a.txt"), files.Win("folder"), files.Win(u8"图片 1.png"), files.Win("b.lnk"),
           files.Win("to-folder.lnk"), files.Win("gone.lnk")});
  const std::vector<std::vector<std::string>> uploaded = {
      {files.Utf8("a.txt"), files.Utf8(u8"图片 1.png"), files.Utf8("b.txt")}};
  EXPECT_EQ(drop(3), uploaded);
  EXPECT_EQ(log.Count("LV_INFO] upload drag file:"), 3);
  EXPECT_EQ(log.Count("LV_INFO] drag file not exist, file:" + files.Utf8("folder")), 1);
  EXPECT_EQ(log.Count("LV_INFO] drag shortcut:" + files.Utf8("b.lnk") + ",file:" + files.Utf8("b.txt")), 1);
  EXPECT_EQ(log.Count("LV_INFO] drag file not exist, shortcut:" + files.Utf8("gone.lnk") + ",file:"), 1);
  EXPECT_TRUE(drop(3).empty());  // the list went with the first drop

  struct PageCase {
    int dragPage, dropPage;
  };
  for (const PageCase& c : {PageCase{1, 3}, PageCase{3, 2}}) {
    drag(c.dragPage, {files.Win("a.txt")});
    EXPECT_TRUE(drop(c.dropPage).empty()) << c.dragPage << " " << c.dropPage;
    EXPECT_TRUE(drop(3).empty());  // a drop on another page emptied the list as well
  }
  EXPECT_EQ(log.Count("LV_INFO] upload drag file:"), 3);
}

TAVRO_ON_EACH_BACKEND(PageMouseTest);

}  // namespace
