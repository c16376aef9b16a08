/*
 * Checks the display helpers against simulated monitors, Windows versions and font metrics, so
 * most results do not depend on the machine. A typical test sets up the screen, opens a popup
 * window on it, calls a helper and compares the rectangle, scale, pixels or recorded text with
 * worked values. The simulated settings outlive a test, so tests that change them first create a
 * Restore object. Drawn text comes from a recorder that is emptied by reading.
 */
#include "common/commonfun/DisplayUtil.h"

#include <gdiplus.h>
#include <gdiplus/test/surface.h>
#include <gtest/gtest.h>
#include <win32/test/monitor.h>
#include <win32/test/sysinfo.h>
#include <windows.h>

#include <cmath>
#include <fstream>

#include "support/LogCapture.h"
#include "support/TempDir.h"

namespace {

using win32test::MakeMonitor;
using win32test::MakeMonitorWithTaskbar;

// Restoring in the destructor also covers a failed ASSERT, which returns from the test at once;
// otherwise the next test would inherit these monitors, version or metrics.
struct Restore {
  ~Restore() {
    win32test::UseDefaultMonitors();
    win32test::UseDefaultWindowsVersion();
    gdiplustest::UseFontTextMetrics();
  }
};

HWND MakeWindow(int x, int y, int w, int h) {
  return CreateWindowExW(0, L"STATIC", L"", WS_POPUP | WS_VISIBLE, x, y, w, h, nullptr, nullptr, nullptr, nullptr);
}

bool Same(const RECT& a, const RECT& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

// Primary 1920 x 1080 at 96 dpi; a 1280 x 1024 monitor at 144 dpi to its
// left (negative coordinates) with the task bar on its left edge.
void TwoMonitors() {
  // The primary monitor is passed first although it lies to the right, so the sorting has
  // something to do. The bars take 40 pixels from the bottom (1080 - 40 = 1040) and 60 from the
  // left (-1280 + 60 = -1220).
  win32test::SetMonitors({MakeMonitor({0, 0, 1920, 1080}, 40, 96, true),
                          MakeMonitorWithTaskbar({-1280, 0, 0, 1024}, win32test::kTaskbarLeft, 60, 144, false)});
}

TEST(DisplayUtil, MonitorsSortByLeftEdgeAndWindowsFindTheirs) {
  Restore restore;
  TwoMonitors();
  // The stale entry must vanish: two monitors give two rectangles, not three.
  std::vector<RECT> rects{{1, 2, 3, 4}};
  ASSERT_TRUE(GetMonitorRects(rects, false));
  ASSERT_EQ(rects.size(), 2u);
  EXPECT_TRUE(Same(rects[0], RECT{-1280, 0, 0, 1024}));
  EXPECT_TRUE(Same(rects[1], RECT{0, 0, 1920, 1080}));
  ASSERT_TRUE(GetMonitorRects(rects, true));
  EXPECT_TRUE(Same(rects[0], RECT{-1220, 0, 0, 1024}));
  EXPECT_TRUE(Same(rects[1], RECT{0, 0, 1920, 1040}));

  // Spans x -1000 to -600, wholly on the left monitor; GetDesktopWorkArea below still answers for
  // the primary one.
  HWND left = MakeWindow(-1000, 100, 400, 300);
  RECT r{};
  ASSERT_TRUE(GetWindowMonitorRect(left, r, true));
  EXPECT_TRUE(Same(r, RECT{-1220, 0, 0, 1024}));
  ASSERT_TRUE(GetWindowMonitorRect(left, r, false));
  EXPECT_TRUE(Same(r, RECT{-1280, 0, 0, 1024}));
  ASSERT_TRUE(GetDesktopWorkArea(r));
  EXPECT_TRUE(Same(r, RECT{0, 0, 1920, 1040}));
  EXPECT_FALSE(GetWindowMonitorRect(nullptr, r, true));
  DestroyWindow(left);
  EXPECT_FALSE(GetWindowMonitorRect(left, r, true));
}

TEST(DisplayUtil, WorkAreaLeavesOutTheTaskbarOnEveryEdge) {
  Restore restore;
  struct Case {
    win32test::TaskbarEdge edge;
    RECT work;
  } cases[] = {
      {win32test::kTaskbarLeft, {48, 0, 1600, 900}},
      {win32test::kTaskbarTop, {0, 48, 1600, 900}},
      {win32test::kTaskbarRight, {0, 0, 1552, 900}},
      {win32test::kTaskbarBottom, {0, 0, 1600, 852}},
  };
  for (const auto& c : cases) {
    // A left bar moves the left edge to 48, a right one gives 1600 - 48 = 1552, a bottom one 900 -
    // 48 = 852. The window at 10, 10 lies partly under the left and top bars, which must not
    // matter.
    win32test::SetMonitors({MakeMonitorWithTaskbar({0, 0, 1600, 900}, c.edge, 48)});
    HWND w = MakeWindow(10, 10, 100, 100);
    RECT r{};
    ASSERT_TRUE(GetWindowMonitorRect(w, r, true));
    EXPECT_TRUE(Same(r, c.work)) << c.edge;
    DestroyWindow(w);
  }
}

// The scale is dpi / 96 (144 / 96 = 1.5) or, in the 72 dpi rows of Windows 10, mode width over
// monitor width (2880 / 1920 = 1.5). The log shows the truncated percentage before the result is
// raised to at least 1: 1280 / 1920 logs 66 and 72 / 96 logs 75, yet both return 1.0.
TEST(DisplayUtil, ScaleFollowsTheMethodOfTheWindowsVersion) {
  Restore restore;
  struct Case {
    win32test::WindowsVersion version;
    UINT dpi;
    DWORD modeWidth;  // of a 1920-pixel-wide monitor
    double scale;
    std::string line;
  } cases[] = {
      {win32test::Windows10(), 144, 0, 1.5, "screen dpi 1 :150, DpiX:144"},
      {win32test::Windows10(), 120, 0, 1.25, "screen dpi 1 :125, DpiX:120"},
      {win32test::Windows11(), 96, 0, 1.0, "screen end dpi :100"},
      {win32test::Windows10(), 72, 2880, 1.5, "screen dpi 2 :150"},
      {win32test::Windows10(), 72, 1280, 1.0, "screen dpi 2 :66"},
      {win32test::Windows8(), 144, 0, 1.5, "screen DPI X:144,DPI Y:144,dpi :150"},
      {win32test::Windows8(), 72, 0, 1.0, "screen DPI X:72,DPI Y:72,dpi :75"},
  };
  for (auto& c : cases) {
    win32test::SetWindowsVersion(c.version);
    auto m = MakeMonitor({0, 0, 1920, 1080}, 40, c.dpi);
    m.modeWidth = c.modeWidth;
    win32test::SetMonitors({m});
    HWND w = MakeWindow(100, 100, 300, 200);
    tavro_test::LogCapture log;
    EXPECT_DOUBLE_EQ(GetScreenScale(w), c.scale) << c.line;
    EXPECT_EQ(log.Count(c.line), 1) << c.line;
    EXPECT_EQ(log.Count("screen dpi win "), 1);
    DestroyWindow(w);
  }
}

TEST(DisplayUtil, ScaleAndZoomOfTheWindowsMonitor) {
  Restore restore;
  TwoMonitors();
  HWND left = MakeWindow(-1000, 100, 400, 300), right = MakeWindow(100, 100, 400, 300);
  EXPECT_DOUBLE_EQ(GetScreenScale(left), 1.5);
  EXPECT_DOUBLE_EQ(GetScreenScale(right), 1.0);
  // A zoom level is the power of 1.2 that gives the scale: log(1.5) / log(1.2) is about 2.22, and
  // scale 1 gives 0.
  EXPECT_NEAR(GetDpiZoomLevel(left), std::log(1.5) / std::log(1.2), 1e-12);
  EXPECT_DOUBLE_EQ(GetDpiZoomLevel(right), 0.0);
  DestroyWindow(left);
  DestroyWindow(right);
}

TEST(DisplayUtil, ImagePainterStretchesTheFileOrOutlinesAMissingOne) {
  tavro_test::TempDir dir;
  HWND w = MakeWindow(0, 0, 60, 40);
  // A 2 x 1 picture: red then blue, stretched over 20 x 10.
  Gdiplus::Bitmap pic(2, 1);
  pic.SetPixel(0, 0, Gdiplus::Color(255, 255, 0, 0));
  pic.SetPixel(1, 0, Gdiplus::Color(255, 0, 0, 255));
  const std::string png = (dir.path() / "p.png").string();
  ASSERT_TRUE(gdiplustest::SaveImagePng(&pic, png));
  ASSERT_TRUE(DrawImageToWindow(w, RECT{10, 10, 30, 20}, dir.winPath() + L"p.png", 0xFF00FF00));
  // Stretched ten times, red covers x 10 to 19 and blue 20 to 29. The samples sit near the outer
  // ends because stretching may blend the colours in the middle.
  EXPECT_EQ(gdiplustest::WindowPixel(w, 11, 15), 0xFFFF0000u);
  EXPECT_EQ(gdiplustest::WindowPixel(w, 28, 15), 0xFF0000FFu);
  EXPECT_EQ(gdiplustest::WindowPixel(w, 35, 15), 0xFFF0F0F0u);  // outside the rectangle

  ASSERT_TRUE(DrawImageToWindow(w, RECT{0, 0, 8, 8}, dir.winPath() + L"missing.png", 0xFF00FF00));
  // A missing file still counts as success and paints the given colour; 0 and 7 are the first and
  // last pixels of the rectangle, 3 an inner one.
  for (int xy : {0, 3, 7}) EXPECT_EQ(gdiplustest::WindowPixel(w, xy, xy), 0xFF00FF00u);
  EXPECT_FALSE(DrawImageToWindow(w, RECT{0, 0, 0, 8}, L"", 0xFF00FF00));
  DestroyWindow(w);
  EXPECT_FALSE(DrawImageToWindow(w, RECT{0, 0, 8, 8}, L"", 0xFF00FF00));
}

struct Line {
  std::wstring text;
  float x, y;
};
std::vector<Line> Drawn() {
  std::vector<Line> out;
  for (auto& d : gdiplustest::TakeDrawnText()) out.push_back({d.text, d.x, d.y});
  return out;
}

TEST(DisplayUtil, WrappedTextKeepsPunctuationWithTheCharacterBeforeIt) {
  Restore restore;
  gdiplustest::UseFixedTextMetrics(10, 16);  // 10 pixels a character, 16 a line
  HWND w = MakeWindow(0, 0, 200, 200);
  // Empties the recorder, so that text drawn earlier is not counted here.
  gdiplustest::TakeDrawnText();
  // Six characters fit a 65-pixel line; the seventh is a "，".
  ASSERT_TRUE(DrawTextToWindow(w, RECT{0, 0, 65, 100}, L"一二三四五六，八九十", 14, 0xFF000000, 0xFFFFFFFF, 0));
  auto lines = Drawn();
  ASSERT_EQ(lines.size(), 2u);
  // The comma may not start a line, so 六 moves down with it and the first line keeps five
  // characters.
  EXPECT_EQ(lines[0].text, L"一二三四五");
  EXPECT_EQ(lines[1].text, L"六，八九十");
  EXPECT_EQ(lines[1].y, 16);

  // Lines stop before one would reach the bottom; centred lines are centred.
  ASSERT_TRUE(DrawTextToWindow(w, RECT{0, 0, 40, 40}, L"abcdefghijklmnop", 14, 0xFF000000, 0xFFFFFFFF, 1));
  lines = Drawn();
  ASSERT_EQ(lines.size(), 2u);  // a third line would end at 48, beyond 40
  EXPECT_EQ(lines[0].text, L"abcd");
  EXPECT_EQ(lines[1].text, L"efgh");
  // Four characters fill the 40 pixels, so centring shifts nothing; three in 50 pixels below start
  // at (50 - 30) / 2 = 10.
  EXPECT_EQ(lines[0].x, 0);
  ASSERT_TRUE(DrawTextToWindow(w, RECT{0, 0, 50, 60}, L"abc", 14, 0xFF000000, 0xFFFFFFFF, 1));
  lines = Drawn();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].x, 10);
  EXPECT_FALSE(DrawTextToWindow(w, RECT{0, 0, 50, 60}, L"", 14, 0, 0, 0));
  DestroyWindow(w);
}

// Five characters fit 55 pixels and the last gives way to the dots, which leaves abcd before them.
// In 45 pixels four fit, the comma takes d away, and c gives way to the dots, which leaves ab.
// Centring puts 30 pixels of text in 100 at 35.
TEST(DisplayUtil, EllipsisTextEndsInDotsOnlyWhenCut) {
  Restore restore;
  gdiplustest::UseFixedTextMetrics(10, 16);
  HWND w = MakeWindow(0, 0, 200, 200);
  gdiplustest::TakeDrawnText();
  struct Case {
    std::wstring text;
    RECT rect;
    int center;
    std::vector<Line> drawn;
  } cases[] = {
      {L"abc", {0, 0, 100, 30}, 0, {{L"abc", 0, 0}}},
      {L"abc", {0, 0, 100, 30}, 1, {{L"abc", 35, 0}}},
      {L"abcdefghijkl", {0, 0, 55, 30}, 0, {{L"abcd...", 0, 0}}},
      {L"abcd,fgh", {0, 0, 45, 30}, 0, {{L"ab...", 0, 0}}},  // the comma moves down with the d
      {L"abc", {0, 0, 100, 16}, 0, {}},                      // no room for a line
  };
  for (auto& c : cases) {
    // The call succeeds even when no line fits and nothing is drawn, so only the recorded lines
    // tell these cases apart.
    ASSERT_TRUE(DrawTextEllipsisToWindow(w, c.rect, c.text, 14, 0xFF000000, 0xFFFFFFFF, c.center));
    auto lines = Drawn();
    ASSERT_EQ(lines.size(), c.drawn.size()) << std::string(c.text.begin(), c.text.end());
    for (size_t i = 0; i < lines.size(); ++i) {
      EXPECT_EQ(lines[i].text, c.drawn[i].text);
      EXPECT_EQ(lines[i].x, c.drawn[i].x);
    }
  }
  DestroyWindow(w);
}

}  // namespace
