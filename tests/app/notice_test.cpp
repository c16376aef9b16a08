/*
 * Drives a modal message box, its toast form and a modeless announcement window, and compares
 * placement, drawn text, pixels, clicks and timeouts with fixed numbers. A box runs in DoModal on
 * a second thread: Start launches it and waits until it is shown, OnBoxThread reads its state on
 * that thread, and a click, a posted WM_CLOSE or an advanced clock ends it, which Ended confirms.
 * The announcement lives on the test thread, so its methods are called directly. The last test
 * gives it a main window and follows a click through to the browser page.
 */
#include <afxwin.h>
#include <gdiplus.h>
#include <gdiplus/test/surface.h>
#include <gtest/gtest.h>
#include <win32/test/clock.h>
#include <win32/test/module.h>
#include <win32/test/monitor.h>
#include <win32/test/window.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <future>
#include <thread>

#include "MainDlgFixture.h"
#include "NoticeScene.h"
#include "NoticeDlg.h"
#include "NoticeNomalDlg.h"
#include "LoadSettings.h"
#include "support/DialogProbe.h"
#include "support/Eventually.h"
#include "support/TempDir.h"

namespace {

using TestBox = tavro_test::DialogProbe<CNoticeNomalDlg>;

constexpr auto& OnBoxThread = tavro_test::OnDialogThread;

using notice_scene::Owner;
using notice_scene::SolidPng;
using tavro_test::WindowRect;

void ExpectRect(const RECT& r, LONG l, LONG t, LONG rr, LONG b) {
  EXPECT_EQ(r.left, l);
  EXPECT_EQ(r.top, t);
  EXPECT_EQ(r.right, rr);
  EXPECT_EQ(r.bottom, b);
}

// The notice scene (NoticeScene.h).
class NoticeTest : public ::testing::Test {
 protected:
  void SetUp() override { notice_scene::Enter(dir); }
  void TearDown() override { notice_scene::Leave(); }

  // Runs the box modally on a thread of its own, as callers do.
  struct Running {
    // Declared before the future on purpose: members are destroyed in reverse order, so the
    // future's blocking destructor finishes while the box that DoModal runs on still exists.
    std::unique_ptr<TestBox> box = std::make_unique<TestBox>();
    std::future<INT_PTR> result;
    HWND hwnd = nullptr;
    // A case that stops early still ends its box: the future's end waits for it.
    ~Running() {
      // The future is invalid once a test has called get(), or if the box was never launched;
      // calling wait_for on it then would be undefined. After Ended alone it is still valid, and
      // the wait below succeeds at once.
      if (!result.valid()) return;
      if (hwnd) ::PostMessageW(hwnd, WM_CLOSE, 0, 0);
      // Pumps instead of blocking, because an owner window created on the test thread can answer
      // messages sent from the box's thread only while this thread handles messages.
      win32test::PumpMessagesUntil(
          [this] { return result.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready; },
          static_cast<DWORD>(tavro_test::kEventuallyLimit.count()));
    }
  };
  // setUp runs on the test thread before the box thread exists, so it may write the box's fields
  // without locking. The result is returned even when no window appeared in time; callers find out
  // by checking hwnd.
  std::unique_ptr<Running> Start(const std::function<void(TestBox&)>& setUp) {
    auto run = std::make_unique<Running>();
    setUp(*run->box);
    TestBox* box = run->box.get();
    run->result = std::async(std::launch::async, [box] { return box->DoModal(); });
    // The modal loop shows the box once it first goes idle; only a shown
    // window paints.
    win32test::PumpMessagesUntil(
        [box] {
          HWND hwnd = box->hwnd.load();
          return hwnd && ::IsWindowVisible(hwnd);
        },
        static_cast<DWORD>(tavro_test::kEventuallyLimit.count()));
    // Stays null if the dialog was never created within the limit, which is why the tests assert
    // it before using the window.
    run->hwnd = box->hwnd;
    // The first paint has filled the clickable rectangles.
    if (run->hwnd) OnBoxThread(run->hwnd, [box] { box->UpdateWindow(); });
    return run;
  }
  // True once DoModal has returned. It polls without consuming the result, so get() still works
  // afterwards. Tests that expect the box to stay open pass a short wait of 100 ms and expect
  // false.
  static bool Ended(Running& run, int waitMs = 3000) {
    bool done = false;
    win32test::PumpMessagesUntil(
        [&] { return done = run.result.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready; },
        static_cast<DWORD>(waitMs));
    return done;
  }
  // Takes client coordinates and sends rather than posts, so the box's handler, including an OK
  // callback it runs, has finished on the box's thread before this returns.
  static void Click(HWND box, POINT p) { ::SendMessageW(box, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(p.x, p.y)); }
  static POINT Middle(const RECT& r) { return {(r.left + r.right) / 2, (r.top + r.bottom) / 2}; }

  tavro_test::TempDir dir;
};

// The box is 360 x 216. The owner's centre is (500, 400), so the left edge is 500 - 180 = 320 and
// the top 400 - 108 = 292. A centre of {0, 0} counts as not given; without an owner the box is
// then centred on (960, 520).
TEST_F(NoticeTest, BoxPlacementOwnerAndClickableRectangles) {
  Owner owner({100, 100, 900, 700});
  struct Case {
    const char* what;
    POINT center;
    bool withOwner;
    RECT want;
  } cases[] = {
      {"centred on the owner", {0, 0}, true, {320, 292, 680, 508}},
      {"a given centre wins over the owner", {1000, 500}, true, {820, 392, 1180, 608}},
      {"no owner: the work area's centre", {0, 0}, false, {780, 412, 1140, 628}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto run =
        Start([&](TestBox& b) { b.SetInfo(c.withOwner ? owner.m_hWnd : nullptr, c.center, L"提示", L"msg", nullptr); });
    ASSERT_TRUE(run->hwnd);
    ExpectRect(WindowRect(run->hwnd), c.want.left, c.want.top, c.want.right, c.want.bottom);
    EXPECT_EQ(::GetWindow(run->hwnd, GW_OWNER), c.withOwner ? owner.m_hWnd : nullptr);
    // The box is topmost exactly when it has an owner, even if a given centre decides its
    // position.
    EXPECT_EQ((::GetWindowLongW(run->hwnd, GWL_EXSTYLE) & WS_EX_TOPMOST) != 0, c.withOwner);
    int ew = 0, eh = 0;
    std::map<std::wstring, RECT> hits;
    // Both the clickable rectangles and the region belong to the box's thread, so they are copied
    // out there and checked here afterwards.
    OnBoxThread(run->hwnd, [&] {
      hits = run->box->HitRects();
      EXPECT_TRUE(gdiplustest::WindowRegionCorners(run->hwnd, &ew, &eh));
    });
    EXPECT_EQ(ew, 5);  // clipped by the box itself before Windows 11
    // Must stop the test before the lookups below: operator[] on the map would insert an empty
    // rectangle for a name that is not there.
    ASSERT_EQ(hits.size(), 2u);
    // 20 x 20, with 12 pixels to the right edge (360 - 348) and 12 to the top.
    ExpectRect(hits[L"closebtn20"], 328, 12, 348, 32);
    ExpectRect(hits[L"ok"], 130, 152, 230, 188);  // ok.png's 100 x 36, 28 above the bottom
    ::PostMessageW(run->hwnd, WM_CLOSE, 0, 0);
    ASSERT_TRUE(Ended(*run));
  }
}

// The fallback button is 118 x 40, centred in the 360 wide box: (360 - 118) / 2 = 121. Its bottom
// stays at 188, 28 above the box's edge, just as with a picture.
TEST_F(NoticeTest, OkButtonKeeps118By40WithoutAReadableOkPicture) {
  for (const char* content : {"", "not a picture"}) {
    std::filesystem::remove(dir.path() / "res" / "ok.png");
    // An empty string leaves the file absent; the other case writes bytes that do not decode. The
    // temporary stream closes at the end of the statement, so the file is complete before the box
    // starts.
    if (*content) std::ofstream(dir.path() / "res" / "ok.png") << content;
    auto run = Start([](TestBox& b) { b.SetInfo(nullptr, {500, 500}, L"t", L"m", nullptr); });
    std::map<std::wstring, RECT> hits;
    OnBoxThread(run->hwnd, [&] { hits = run->box->HitRects(); });
    ExpectRect(hits[L"ok"], 121, 148, 239, 188);
    ::PostMessageW(run->hwnd, WM_CLOSE, 0, 0);
    ASSERT_TRUE(Ended(*run));
  }
}

// Title in 260 x 30 (one line of 26 characters), message in 280 x 68 (up
// to three lines of 28), both centred; what does not fit is left out.
TEST_F(NoticeTest, BoxTitleAndMessageLines) {
  // Each character measures 10 wide here, and x counts from the left of its text area. A
  // two-character title starts at (260 - 20) / 2 = 120, the same message at (280 - 20) / 2 = 130.
  // Sixty characters break into 28 + 28 + 4, the last line at (280 - 40) / 2 = 120; of a hundred,
  // 84 are drawn and 16 dropped.
  struct Case {
    std::wstring title, text;
    std::vector<std::pair<std::wstring, float>> want;  // line and its x, title first
  } cases[] = {
      {L"提示", L"确定", {{L"提示", 120}, {L"确定", 130}}},
      {std::wstring(40, L'标'),
       std::wstring(60, L'字'),
       {{std::wstring(26, L'标'), 0}, {std::wstring(28, L'字'), 0}, {std::wstring(28, L'字'), 0}, {L"字字字字", 120}}},
      {L"t",
       std::wstring(100, L'字'),
       {{L"t", 125}, {std::wstring(28, L'字'), 0}, {std::wstring(28, L'字'), 0}, {std::wstring(28, L'字'), 0}}},
  };
  for (const auto& c : cases) {
    auto run = Start([&](TestBox& b) { b.SetInfo(nullptr, {500, 500}, c.title, c.text, nullptr); });
    ASSERT_TRUE(run->hwnd);
    std::vector<gdiplustest::DrawnText> drawn;
    OnBoxThread(run->hwnd, [&] {
      // Throws away what earlier paints recorded. Clearing, redrawing and taking happen in one
      // call on the box's thread, so no other paint can slip in between.
      gdiplustest::TakeDrawnText();
      run->box->RedrawWindow(nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
      drawn = gdiplustest::TakeDrawnText();
    });
    ASSERT_EQ(drawn.size(), c.want.size());
    for (size_t i = 0; i < drawn.size(); ++i) {
      EXPECT_EQ(drawn[i].text, c.want[i].first) << i;
      EXPECT_EQ(drawn[i].x, c.want[i].second) << i;
    }
    ::PostMessageW(run->hwnd, WM_CLOSE, 0, 0);
    ASSERT_TRUE(Ended(*run));
  }
}

TEST_F(NoticeTest, FromWindows11TheSystemRoundsTheBox) {
  g_osVersionCode = 110;
  auto run = Start([](TestBox& b) { b.SetInfo(nullptr, {500, 500}, L"t", L"m", nullptr); });
  ASSERT_TRUE(run->hwnd);
  // Starts as true so that the test fails if the query never runs. No region may be set here,
  // unlike the box in the placement test, which clips itself with corners of 5.
  bool clipped = true;
  OnBoxThread(run->hwnd, [&] { clipped = gdiplustest::WindowRegionCorners(run->hwnd, nullptr, nullptr); });
  EXPECT_FALSE(clipped);
  ::PostMessageW(run->hwnd, WM_CLOSE, 0, 0);
  ASSERT_TRUE(Ended(*run));
}

TEST_F(NoticeTest, EveryWayOutReturnsCancelAndOnlyOkRunsTheCallback) {
  enum Way { kOk, kCloseButton, kTimer };
  struct Case {
    const char* what;
    Way way;
    int callbacks;
    bool dragStarted;
  } cases[] = {
      {"ok", kOk, 1, false},
      {"close button, inside the drag band", kCloseButton, 0, true},
      {"left alone for 10 s", kTimer, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Declared before run because the callback writes them from the box's thread: run is destroyed
    // first, and its destructor waits for the box.
    int calls = 0;
    bool closeQueuedFirst = false;
    auto run = Start([&](TestBox& b) {
      b.SetInfo(nullptr, {500, 500}, L"提示", L"确定要退出吗", [&] {
        ++calls;
        MSG m;
        // The callback runs on the box's thread, whose queue is the one PeekMessage looks at.
        // Finding WM_CLOSE there shows that the box posts its own close before it calls back;
        // PM_NOREMOVE leaves the message to do its work.
        closeQueuedFirst = ::PeekMessageW(&m, b.m_hWnd, WM_CLOSE, WM_CLOSE, PM_NOREMOVE);
      });
    });
    ASSERT_TRUE(run->hwnd);
    std::map<std::wstring, RECT> hits;
    OnBoxThread(run->hwnd, [&] { hits = run->box->HitRects(); });
    win32test::StartMessageJournal();
    if (c.way == kOk) Click(run->hwnd, Middle(hits[L"ok"]));
    if (c.way == kCloseButton) Click(run->hwnd, Middle(hits[L"closebtn20"]));
    // One millisecond short of ten seconds must leave the box open, and the next one must close
    // it. Start has already waited for the window.
    if (c.way == kTimer) {
      win32test::AdvanceClock(9999);
      EXPECT_FALSE(Ended(*run, 100));
      win32test::AdvanceClock(1);
    }
    ASSERT_TRUE(Ended(*run));
    bool drag = false;
    // A caption press sent to the box itself is how it asks the system to drag it. The close
    // button lies inside that band, so its click starts a drag and still closes the box; the OK
    // button lies outside.
    for (const auto& m : win32test::TakeMessageJournal())
      drag |= m.hwnd == run->hwnd && m.message == WM_NCLBUTTONDOWN && m.wParam == HTCAPTION;
    win32test::StopMessageJournal();
    // Consumes the future, so the destructor of Running returns without doing anything.
    EXPECT_EQ(run->result.get(), IDCANCEL);
    EXPECT_EQ(calls, c.callbacks);
    EXPECT_EQ(closeQueuedFirst, c.callbacks == 1);
    EXPECT_EQ(drag, c.dragStarted);
  }
}

// An MFC dialog by default ends on Enter through IDOK and on Esc through IDCANCEL; this box has to
// swallow both, and Space as well.
TEST_F(NoticeTest, EnterEscAndSpaceDoNothing) {
  auto run = Start([](TestBox& b) { b.SetInfo(nullptr, {500, 500}, L"t", L"m", nullptr); });
  ASSERT_TRUE(run->hwnd);
  for (WPARAM key : {VK_RETURN, VK_ESCAPE, VK_SPACE}) win32test::InjectMessage(run->hwnd, WM_KEYDOWN, key, 0);
  OnBoxThread(run->hwnd, [] {});  // after the keys
  win32test::PumpPendingMessages();
  EXPECT_FALSE(Ended(*run, 100));
  EXPECT_TRUE(::IsWindow(run->hwnd));
  ::PostMessageW(run->hwnd, WM_CLOSE, 0, 0);
  ASSERT_TRUE(Ended(*run));
}

// The toast sits on the owner's horizontal centre, 500, at three quarters of its height: 100 + 600
// * 3 / 4 = 550. For 200 wide text, integer division gives (200 + 45) / 2 = 122, hence 378 to 622,
// and the top is 550 - 35 / 2 = 533.
TEST_F(NoticeTest, ToastFollowsItsTextOverTheOwnerAndGoesAfter1500Ms) {
  Owner owner({100, 100, 900, 700});
  struct Case {
    std::wstring text;
    RECT want;  // text w x 20: half width (w + 45) / 2, height 35, centre at 3/4 of the owner
  } cases[] = {
      {std::wstring(20, L'字'), {378, 533, 622, 568}},  // 200 wide: 122 on each side
      {L"宏录制中", {458, 533, 542, 568}},              // 40 wide: 42 on each side
  };
  for (const auto& c : cases) {
    auto run = Start([&](TestBox& b) {
      // The toast is set up through its fields instead of SetInfo; m_center stays {0, 0} so that
      // the owner decides the place.
      b.m_hOwner = owner.m_hWnd;
      b.m_mode = CNoticeNomalDlg::kToastMode;
      b.m_center = {0, 0};
      b.m_text = c.text;
    });
    ASSERT_TRUE(run->hwnd);
    ExpectRect(WindowRect(run->hwnd), c.want.left, c.want.top, c.want.right, c.want.bottom);
    BYTE alpha = 0;
    DWORD flags = 0;
    EXPECT_TRUE(::GetLayeredWindowAttributes(run->hwnd, nullptr, &alpha, &flags));
    EXPECT_EQ(alpha, 178);
    EXPECT_EQ(flags, static_cast<DWORD>(LWA_ALPHA));
    EXPECT_EQ(::GetForegroundWindow(), run->hwnd);
    std::map<std::wstring, RECT> hits;
    OnBoxThread(run->hwnd, [&] { hits = run->box->HitRects(); });
    EXPECT_TRUE(hits.empty());
    win32test::AdvanceClock(1499);
    EXPECT_FALSE(Ended(*run, 100));
    win32test::AdvanceClock(1);
    ASSERT_TRUE(Ended(*run));
    EXPECT_EQ(run->result.get(), IDCANCEL);
  }
}

// The announcement as a browser client shows it: 284 x 244, so its text box
// is 245 x 158: 24 characters a line, eight lines, the eighth the last.
class AnnouncementTest : public NoticeTest {
 protected:
  // Can be called repeatedly: the window is created on the first call and shown again on later
  // ones, since a click may have hidden it. The record of drawn text is emptied just before a
  // synchronous redraw, so Lines sees that one paint.
  void Show(const std::wstring& content, const std::string& type) {
    dlg.SetContent(L"", content.c_str(), type);
    if (!dlg.m_hWnd) {
      ASSERT_TRUE(dlg.Create(CNoticeDlg::IDD, nullptr));
    }
    dlg.SetWindowPos(nullptr, 200, 200, 284, 244, SWP_NOZORDER);
    dlg.ShowWindow(SW_SHOW);
    gdiplustest::TakeDrawnText();
    dlg.RedrawWindow(nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
  }
  // The content's lines as drawn, with their tops.
  std::vector<std::pair<std::wstring, float>> Lines() {
    // Skips the caption of the view-details strip, which is drawn in the same paint. Taking the
    // text also empties the record, so call this once per Show.
    std::vector<std::pair<std::wstring, float>> lines;
    for (const auto& t : gdiplustest::TakeDrawnText())
      if (t.text != L"查看详情") lines.emplace_back(t.text, t.y);
    return lines;
  }
  CNoticeDlg dlg;
};

// With 10 per character, 24 fit in 245, and eight lines of 18 fit in 158. When a mark would open a
// line, the character before it moves down too, leaving 23 above. Text of exactly 8 * 24 = 192
// characters is treated like longer text: the last line keeps 23 and gains three dots.
TEST_F(AnnouncementTest, WrapsTextWithPunctuationAndEllipsisRules) {
  const std::wstring a24(24, L'一');
  struct Case {
    const char* what;
    std::wstring content;
    std::vector<std::wstring> want;
  } cases[] = {
      {"one short line", L"维护通知", {L"维护通知"}},
      {"wraps at 24", a24 + L"二三", {a24, L"二三"}},
      {"a comma never starts a line", std::wstring(24, L'一') + L"，好", {std::wstring(23, L'一'), L"一，好"}},
      {"ascii marks too", std::wstring(24, L'a') + L"!b", {std::wstring(23, L'a'), L"a!b"}},
      {"ending exactly on the last line still cut",
       std::wstring(8 * 24, L'一'),
       {a24, a24, a24, a24, a24, a24, a24, std::wstring(23, L'一') + L"..."}},
      {"longer text cut on the eighth line",
       std::wstring(300, L'二'),
       {std::wstring(24, L'二'), std::wstring(24, L'二'), std::wstring(24, L'二'), std::wstring(24, L'二'),
        std::wstring(24, L'二'), std::wstring(24, L'二'), std::wstring(24, L'二'), std::wstring(23, L'二') + L"..."}},
      {"nothing to show", L"", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Show(c.content, "notice");
    auto lines = Lines();
    ASSERT_EQ(lines.size(), c.want.size());
    for (size_t i = 0; i < lines.size(); ++i) {
      EXPECT_EQ(lines[i].first, c.want[i]) << i;
      EXPECT_EQ(lines[i].second, 18.0f * static_cast<float>(i)) << i;
    }
  }
}

TEST_F(AnnouncementTest, ClicksHideAndTitleStays) {
  Show(L"内容", "");
  // With no title ever set, the announcement falls back to this default.
  EXPECT_EQ(dlg.Title(), L"公告");
  EXPECT_TRUE(::GetClassLongPtrW(dlg.m_hWnd, GCL_STYLE) & CS_DROPSHADOW);
  dlg.SetContent(L"", L"新内容", "");
  EXPECT_EQ(dlg.Title(), L"公告");  // an empty title keeps the previous one
  dlg.SetContent(L"更新", L"x", "t");
  EXPECT_EQ(dlg.Title(), L"更新");
  wchar_t label[16] = {};
  ::GetDlgItemTextW(dlg.m_hWnd, CNoticeDlg::kTitleLabelId, label, 16);
  EXPECT_STREQ(label, L"公告");  // the label keeps its first title

  // Points are client coordinates in the 284 x 244 window. The view-details strip hides the window
  // only when there is a type to pass on, and does so even without a main window to receive it.
  struct Case {
    const char* what;
    std::string type;
    POINT at;
    bool hides;
  } cases[] = {
      {"view details without a type", "", {142, 230}, false},
      {"view details without a main window", "sale", {142, 230}, true},
      {"beside the view-details strip", "sale", {100, 230}, false},
      {"close glyph", "", {262, 16}, true},
      {"title strip only drags", "", {100, 10}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Show(L"内容", c.type);
    ::SendMessageW(dlg.m_hWnd, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(c.at.x, c.at.y));
    EXPECT_EQ(!dlg.IsWindowVisible(), c.hides);
  }
  // Esc reaches the dialog manager and ends the window.
  Show(L"内容", "");
  // Kept in a local because MFC clears m_hWnd when the window is destroyed, which is what the last
  // check needs to prove.
  const HWND hwnd = dlg.m_hWnd;
  MSG esc{hwnd, WM_KEYDOWN, VK_ESCAPE, 0, 0, {}};
  // Called directly because the test runs no MFC message loop that would offer the key to the
  // dialog. Unlike the close glyph, which hides the window, Esc destroys it.
  EXPECT_TRUE(dlg.PreTranslateMessage(&esc));
  EXPECT_FALSE(::IsWindow(hwnd));
}

// Pictures of a box, a toast and an announcement for a look by eye; a few
// pixels are checked: the background, the border, the title's ink, the
// toast's black strip and its white text, the dark title strip.
TEST_F(NoticeTest, PicturesOfBoxToastAndAnnouncement) {
  gdiplustest::UseFontTextMetrics();
  win32test::SetModuleFileName(L"");  // the real skins beside the test program
  Owner owner({100, 100, 900, 700});
  auto save = [&](HWND hwnd, const char* name) {
    const std::string path = (dir.path() / name).string();
    EXPECT_TRUE(gdiplustest::SaveWindowPng(hwnd, path));
    std::printf("picture: %s\n", path.c_str());
  };
  auto box = Start([&](TestBox& b) { b.SetInfo(owner.m_hWnd, {0, 0}, L"退出云手机", L"确定要退出云手机吗？", {}); });
  ASSERT_TRUE(box->hwnd);
  OnBoxThread(box->hwnd, [&] {
    save(box->hwnd, "box.png");
    EXPECT_EQ(gdiplustest::WindowPixel(box->hwnd, 180, 60), 0xFFFFFFFFu);
    EXPECT_EQ(gdiplustest::WindowPixel(box->hwnd, 0, 100), 0xFFEFEFEFu);
    EXPECT_EQ(gdiplustest::WindowPixel(box->hwnd, 358, 100), 0xFFEFEFEFu);
    // Counts dark pixels in the title's 260 x 30 area, which starts at (50, 24). The threshold
    // asks only that text was drawn, not for a particular glyph shape.
    int titleInk = 0;
    for (int y = 24; y < 54; ++y)
      for (int x = 50; x < 310; ++x) titleInk += (gdiplustest::WindowPixel(box->hwnd, x, y) & 0xFF) < 0x80;
    EXPECT_GT(titleInk, 20);
  });
  ::PostMessageW(box->hwnd, WM_CLOSE, 0, 0);
  ASSERT_TRUE(Ended(*box));

  auto toast = Start([&](TestBox& b) {
    b.m_hOwner = owner.m_hWnd;
    b.m_mode = CNoticeNomalDlg::kToastMode;
    b.m_text = L"宏录制中，不支持该操作";
  });
  ASSERT_TRUE(toast->hwnd);
  OnBoxThread(toast->hwnd, [&] {
    save(toast->hwnd, "toast.png");
    // A corner pixel away from the text shows the black background; the count below then looks for
    // bright text pixels over the whole client area.
    EXPECT_EQ(gdiplustest::WindowPixel(toast->hwnd, 2, 2), 0xFF000000u);
    RECT rc{};
    ::GetClientRect(toast->hwnd, &rc);
    int white = 0;
    for (int y = 0; y < rc.bottom; ++y)
      for (int x = 0; x < rc.right; ++x) white += (gdiplustest::WindowPixel(toast->hwnd, x, y) & 0xFF) > 0xC0;
    EXPECT_GT(white, 20);
  });
  BYTE alpha = 0;
  ::GetLayeredWindowAttributes(toast->hwnd, nullptr, &alpha, nullptr);
  EXPECT_EQ(alpha, 178);  // drawn opaque, shown translucent
  win32test::AdvanceClock(1500);
  ASSERT_TRUE(Ended(*toast));

  CNoticeDlg notice;
  notice.SetContent(L"公告", L"今晚二十二点起维护两小时，期间无法连接云手机，请提前保存数据。", "maintain");
  ASSERT_TRUE(notice.Create(CNoticeDlg::IDD, nullptr));
  notice.SetWindowPos(nullptr, 200, 200, 284, 244, SWP_NOZORDER);
  notice.ShowWindow(SW_SHOW);
  notice.UpdateWindow();
  // UpdateWindow paints just the dialog; the label is a child window whose own WM_PAINT is still
  // waiting in the queue.
  win32test::PumpPendingMessages();  // the title label paints itself
  save(notice.m_hWnd, "announcement.png");
  EXPECT_EQ(gdiplustest::WindowPixel(notice.m_hWnd, 100, 20), 0xFF31302Fu);
  EXPECT_EQ(gdiplustest::WindowPixel(notice.m_hWnd, 26, 57), 0xFFF0F0F0u);
  EXPECT_EQ(gdiplustest::WindowPixel(notice.m_hWnd, 5, 100), 0xFFFFFFFFu);
  // The title "公告" in white, the dark strip showing through around it.
  int white = 0, strip = 0;
  // One capture serves the whole scan, so both counts come from the same picture.
  const gdiplustest::WindowPicture picture(notice.m_hWnd);
  for (int y = 8; y < 24; ++y)
    for (int x = 12; x < 42; ++x) {
      const DWORD p = picture.Pixel(x, y);
      // Requires all three colour channels to be bright, so a strongly tinted pixel does not count
      // as white. Each comparison adds 0 or 1.
      white += (p & 0xFF) > 0xC0 && ((p >> 8) & 0xFF) > 0xC0 && ((p >> 16) & 0xFF) > 0xC0;
      strip += p == 0xFF31302Fu;
    }
  EXPECT_GT(white, 20);
  EXPECT_GT(strip, 20);
}

}  // namespace

namespace {

class AnnouncementWithMainWindowTest : public maindlg_test::MainDlgTest {};

// Covers the case where the announcement has a main window as its parent: the click hides it,
// brings the main window forward and sends the type to the page as JSON.
TEST_F(AnnouncementWithMainWindowTest, ViewDetailsHandsTheTypeToTheMainPage) {
  Open();
  auto browser = MainBrowser();
  ASSERT_TRUE(browser && ceftest::WaitForLoad(browser));
  // Drops what was exchanged while the page loaded; the final comparison expects exactly one
  // message.
  ceftest::ClearJournal();
  CNoticeDlg notice;
  notice.SetContent(L"公告", L"新活动", "sale");
  ASSERT_TRUE(notice.Create(CNoticeDlg::IDD, dlg.get()));
  notice.SetWindowPos(nullptr, 0, 0, 284, 244, SWP_NOZORDER);
  notice.ShowWindow(SW_SHOW);
  ::SendMessageW(notice.m_hWnd, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(142, 230));
  EXPECT_FALSE(notice.IsWindowVisible());
  EXPECT_EQ(::GetForegroundWindow(), dlg->m_hWnd);
  // The click is handled before SendMessage returns, but the page's message arrives later, so the
  // test pumps until the journal has an entry.
  ASSERT_TRUE(Pump([&] { return !ceftest::Native2Web(browser).empty(); }));
  EXPECT_EQ(ceftest::Native2Web(browser), std::vector<std::string>{R"({"type":"sale"})"});
}

}  // namespace
