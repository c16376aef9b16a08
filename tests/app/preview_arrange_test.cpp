// Arranging the open previews in rows: the six layouts over sets of fake
// monitors (one monitor with its taskbar on each edge, two monitors with
// negative coordinates), the refusals, and the cascade that keeps a new
// preview off another one's corner. One picture shows nine arranged previews
// on the desktop.
#include <gdiplus.h>
#include <gdiplus/test/surface.h>
#include <win32/test/monitor.h>

#include "PreviewFixture.h"
#include "common/cef/BridgeHost.h"
#include "support/Files.h"
#include "support/SqlTestPeer.h"

namespace {

ArrangeOptions Options(int eachRowSize, bool autoSize, bool notAllowExceScreen, bool showAtMainWindow) {
  ArrangeOptions o;
  o.eachRowSize = eachRowSize;
  o.autoSize = autoSize;
  o.notAllowExceScreen = notAllowExceScreen;
  o.showAtMainWindow = showAtMainWindow;
  return o;
}

std::vector<win32test::Monitor> OneMonitor(win32test::TaskbarEdge edge) {
  return {win32test::MakeMonitorWithTaskbar({0, 0, 1920, 1080}, edge, 40)};
}

// A narrow monitor left of the primary one: work areas (-600,0)-(0,760) and
// (0,0)-(1920,1040).
std::vector<win32test::Monitor> TwoMonitors() {
  return {win32test::MakeMonitorWithTaskbar({-600, 0, 0, 800}, win32test::kTaskbarBottom, 40, 96, false),
          win32test::MakeMonitorWithTaskbar({0, 0, 1920, 1080}, win32test::kTaskbarBottom, 40, 96, true)};
}

class PreviewArrangeTest : public PreviewTest {
 protected:
  void SetUp() override {
    PreviewTest::SetUp();
    SetBridgeHost(MainDlgBridgeHost());
  }
  void TearDown() override {
    PreviewTest::TearDown();
    SetBridgeHost(nullptr);
  }
  // Two portrait windows and a landscape one, opened in that order.
  void OpenThree() {
    for (int i = 0; i < 3; ++i) previews.push_back(&Start(Phone(kDeviceId + i, kStart[i])));
  }
  void PutBack() {
    for (size_t i = 0; i < previews.size(); ++i) {
      const RECT& r = kStart[i];
      SetWindowPos(previews[i]->hwnd, nullptr, r.left, r.top, r.right - r.left, r.bottom - r.top, SWP_NOZORDER);
    }
  }

  static constexpr RECT kStart[3] = {{100, 50, 500, 750}, {600, 50, 1000, 750}, {1100, 50, 1800, 450}};
  std::vector<Running*> previews;
};

}  // namespace

// Each case arranges the three windows from the same starting places; sizes
// are kept (layouts 1, 2), fitted into cells (3, 4) or fitted to the row's
// height (5, 6), on the first window's monitor or across all monitors.
TEST_F(PreviewArrangeTest, SixLayoutsOverMonitorSets) {
  OpenThree();
  struct Case {
    const char* name;
    std::vector<win32test::Monitor> monitors;
    ArrangeOptions options;
    const char* label;
    RECT a, b, c;
  };
  const Case cases[] = {
      {"keep size, one monitor", TwoMonitors(), Options(2, false, true, true), "arrange cp, sort 1",
       {0, 0, 400, 700}, {400, 0, 800, 700}, {0, 700, 700, 1100}},
      {"keep size, across monitors", TwoMonitors(), Options(3, false, false, false), "arrange cp, sort 2",
       {-600, 0, -200, 700}, {-200, 0, 200, 700}, {200, 0, 900, 400}},
      {"fit, one monitor", TwoMonitors(), Options(2, true, true, true), "arrange cp, sort 3",
       {0, 0, 310, 520}, {310, 0, 620, 520}, {0, 520, 893, 1040}},
      {"fit, across monitors", TwoMonitors(), Options(2, true, true, false), "arrange cp, sort 4",
       {-600, 0, -369, 380}, {-369, 0, -138, 380}, {-600, 380, 44, 760}},
      {"fit height, one monitor", TwoMonitors(), Options(3, true, false, true), "arrange cp, sort 5",
       {0, 0, 603, 1040}, {603, 0, 1206, 1040}, {1206, 0, 3024, 1040}},
      {"fit height, across monitors", TwoMonitors(), Options(3, true, false, false), "arrange cp, sort 6",
       {-600, 0, -155, 760}, {-155, 0, 290, 760}, {290, 0, 1610, 760}},
      {"fit, taskbar left", OneMonitor(win32test::kTaskbarLeft), Options(2, true, true, true), "arrange cp, sort 3",
       {40, 0, 361, 540}, {361, 0, 682, 540}, {40, 540, 969, 1080}},
      {"fit, taskbar top", OneMonitor(win32test::kTaskbarTop), Options(2, true, true, true), "arrange cp, sort 3",
       {0, 40, 310, 560}, {310, 40, 620, 560}, {0, 560, 893, 1080}},
      {"fit, taskbar right", OneMonitor(win32test::kTaskbarRight), Options(2, true, true, true), "arrange cp, sort 3",
       {0, 0, 321, 540}, {321, 0, 642, 540}, {0, 540, 929, 1080}},
      {"fit, taskbar bottom", OneMonitor(win32test::kTaskbarBottom), Options(2, true, true, true),
       "arrange cp, sort 3", {0, 0, 310, 520}, {310, 0, 620, 520}, {0, 520, 893, 1040}},
      {"keep size, taskbar top", OneMonitor(win32test::kTaskbarTop), Options(2, false, true, true),
       "arrange cp, sort 1", {0, 40, 400, 740}, {400, 40, 800, 740}, {0, 740, 700, 1140}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    win32test::SetMonitors(k.monitors);
    PutBack();
    const int ran = logs.Count(k.label);
    GetBridgeHost()->ArrangePrewWnds(k.options);
    EXPECT_EQ(logs.Count(k.label), ran + 1);
    EXPECT_EQ(RectText(WindowRect(previews[0]->hwnd)), RectText(k.a));
    EXPECT_EQ(RectText(WindowRect(previews[1]->hwnd)), RectText(k.b));
    EXPECT_EQ(RectText(WindowRect(previews[2]->hwnd)), RectText(k.c));
  }
  EXPECT_EQ(logs.Count("arrange cp, can not auto size"), 3);
  EXPECT_EQ(logs.Count("arrange cp, can auto size"), 8);
}

// Nothing moves without a row size, without previews, or when the earliest
// preview is not among the open windows of a one-monitor layout.
TEST_F(PreviewArrangeTest, RefusalsMoveNothing) {
  dlg->ArrangePrewWnds(Options(3, true, true, true));
  EXPECT_EQ(logs.Count("arrange cp fail, cp windows is empty"), 1);
  OpenThree();
  for (int size : {0, -1}) dlg->ArrangePrewWnds(Options(size, true, true, true));
  EXPECT_EQ(logs.Count("arrange cp fail, each row size low of 0"), 2);
  for (size_t i = 0; i < previews.size(); ++i) EXPECT_EQ(RectText(WindowRect(previews[i]->hwnd)), RectText(kStart[i]));
}

// A window that plays has its render child fit the picture after the move.
TEST_F(PreviewArrangeTest, APlayingRenderChildIsToldTheMoveEnded) {
  OpenThree();
  Push(*previews[1], {{3, Int(0)}});
  ASSERT_TRUE(Pump([&] { return PreviewTestPeer::RelayoutTimer(*previews[1]->dlg) == 0; }));
  win32test::StartMessageJournal();
  dlg->ArrangePrewWnds(Options(3, false, true, true));
  int toRender = 0;
  EXPECT_TRUE(Pump([&] {
    for (auto& m : win32test::TakeMessageJournal())
      if (m.message == WM_EXITSIZEMOVE && m.hwnd == previews[1]->render && m.kind == win32test::MessageKind::Post)
        ++toRender;
    return toRender > 0;
  }));
  win32test::StopMessageJournal();
  for (auto& m : win32test::TakeMessageJournal())
    EXPECT_FALSE(m.message == WM_EXITSIZEMOVE && (m.hwnd == previews[0]->render || m.hwnd == previews[2]->render));
}

// A window placed on another preview's corner steps 40 right and 41 down;
// near the work area's bottom it starts a new column at its own height.
TEST_F(PreviewArrangeTest, CascadeKeepsANewWindowOffOtherCorners) {
  win32test::SetMonitors(OneMonitor(win32test::kTaskbarBottom));
  auto& a = Start(Phone(kDeviceId, {100, 50, 500, 750}));
  auto& b = Start(Phone(kDeviceId + 1, {100, 50, 500, 750}));
  int dx = 0, dy = 0;
  dlg->CalcPlayRect(kDeviceId + 1, b.hwnd, dx, dy);
  EXPECT_EQ(dx, 40);
  EXPECT_EQ(dy, 41);
  auto& c = Start(Phone(kDeviceId + 2, {140, 91, 540, 791}));
  SetWindowPos(c.hwnd, nullptr, 100, 50, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
  SetWindowPos(b.hwnd, nullptr, 140, 91, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
  dx = dy = 0;
  dlg->CalcPlayRect(kDeviceId + 2, c.hwnd, dx, dy);
  EXPECT_EQ(dx, 80);
  EXPECT_EQ(dy, 82);
  // Near the bottom of the main window's work area (1040).
  SetWindowPos(a.hwnd, nullptr, 100, 960, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
  SetWindowPos(c.hwnd, nullptr, 100, 960, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
  dx = dy = 0;
  dlg->CalcPlayRect(kDeviceId + 2, c.hwnd, dx, dy);
  EXPECT_EQ(dx, 40);
  EXPECT_EQ(dy, 0);
  // Alone, or without a window or id: no offset.
  dx = dy = 0;
  dlg->CalcPlayRect(kDeviceId + 1, b.hwnd, dx, dy);
  EXPECT_EQ(dx + dy, 0);
  const HWND none = nullptr;
  dlg->CalcPlayRect(kDeviceId, none, dx, dy);
  dlg->CalcPlayRect(0, b.hwnd, dx, dy);
  EXPECT_EQ(dx + dy, 0);
  EXPECT_EQ(logs.Count("start lock calc play rect id:7002 "), 2);
}

// Two phones opened centred: the second lands on the first one's corner and
// is moved off it; with centring asked for it stays.
TEST_F(PreviewArrangeTest, ACentredPreviewCascadesUnlessCentringIsAsked) {
  win32test::SetMonitors(OneMonitor(win32test::kTaskbarBottom));
  auto& a = Start(Phone(kDeviceId));
  auto& b = Start(Phone(kDeviceId + 1));
  const RECT first = WindowRect(a.hwnd), second = WindowRect(b.hwnd);
  EXPECT_EQ(RectText(second), RectText({first.left + 40, first.top + 41, first.right + 40, first.bottom + 41}));
  SqlTestPeer::SetPositionCentre(*Sql::Instance(), true);
  auto& c = Start(Phone(kDeviceId + 2));
  EXPECT_EQ(RectText(WindowRect(c.hwnd)), RectText(first));
  SqlTestPeer::SetPositionCentre(*Sql::Instance(), false);
}

// A window turned onto another preview's corner steps off it once the turn
// is done.
TEST_F(PreviewArrangeTest, ATurnedPreviewCascades) {
  win32test::SetMonitors(OneMonitor(win32test::kTaskbarBottom));
  Start(Phone(kDeviceId, {190, 310, 590, 1010}));
  auto& b = Start(Phone(kDeviceId + 1, {400, 100, 920, 1040}));
  b.dlg->SetOrientation(kLandscape);  // turns around its centre to (190,310) 940 x 520
  const RECT moved{230, 351, 230 + 940, 351 + 520};
  EXPECT_TRUE(Pump([&] { return RectText(WindowRect(b.hwnd)) == RectText(moved); })) << RectText(WindowRect(b.hwnd));
}

// Nine previews in rows of three, fitted into cells of one monitor; the
// picture is the desktop with the work area and the windows on it.
TEST_F(PreviewArrangeTest, NinePreviewsOnTheDesktop) {
  win32test::SetMonitors(OneMonitor(win32test::kTaskbarBottom));
  // The previews' background, as shipped.
  const auto skins = tavro_test::SkinsDir();
  fs::copy_file(skins / "bk.jpg", exeDir / "res" / "bk.jpg", fs::copy_options::overwrite_existing);
  std::vector<Running*> nine;
  for (int i = 0; i < 9; ++i) {
    const int x = 100 + 60 * i;
    nine.push_back(&Start(Phone(kDeviceId + i, {x, 50, x + 400, 750})));
  }
  GetBridgeHost()->ArrangePrewWnds(Options(3, true, true, true));
  // Rows of 346 (cell height) with windows round(306 x 0.5625) + 40 = 212 wide.
  for (int i = 0; i < 9; ++i) {
    SCOPED_TRACE(i);
    const int x = 212 * (i % 3), y = 346 * (i / 3);
    EXPECT_EQ(RectText(WindowRect(nine[i]->hwnd)), RectText({x, y, x + 212, y + 346}));
  }

  Gdiplus::Bitmap desktop(1920, 1080);
  {
    Gdiplus::Graphics g(&desktop);
    g.Clear(Gdiplus::Color(0xFF1E5A78));
    Gdiplus::SolidBrush taskbar(Gdiplus::Color(0xFF202020));
    g.FillRectangle(&taskbar, 0, 1040, 1920, 40);
  }
  for (Running* p : nine) {
    const RECT r = WindowRect(p->hwnd);
    gdiplustest::WindowPicture picture(p->hwnd);
    for (int y = 0; y < r.bottom - r.top; ++y)
      for (int x = 0; x < r.right - r.left; ++x)
        desktop.SetPixel(r.left + x, r.top + y, Gdiplus::Color(picture.Pixel(x, y)));
  }
  {
    Gdiplus::Graphics g(&desktop);
    Gdiplus::Pen edge(Gdiplus::Color(0xFFE0E0E0), 1);
    for (Running* p : nine) {
      const RECT r = WindowRect(p->hwnd);
      g.DrawRectangle(&edge, static_cast<INT>(r.left), static_cast<INT>(r.top), static_cast<INT>(r.right - r.left - 1),
                      static_cast<INT>(r.bottom - r.top - 1));
    }
  }
  EXPECT_TRUE(gdiplustest::SaveImagePng(&desktop, (tmp.path() / "preview_arrange_nine.png").string()));
  if (const char* pictures = getenv("TAVRO_TEST_PICTURES"); pictures && *pictures) {
    EXPECT_TRUE(gdiplustest::SaveImagePng(&desktop, std::string(pictures) + "/preview_arrange_nine.png"));
  }
}
