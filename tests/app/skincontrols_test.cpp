/*
 * Checks the skinned controls against real windows: GIF and PNG pictures, picture buttons, labels
 * over a painted owner, rounded corners and the dialog key filter. Tests that need image files
 * write them to a temporary directory, load them into a control whose parent is a Host window, and
 * then read pixels back from a memory DC or the window itself. Mouse and colour messages are sent
 * directly, so results are ready when SendMessage returns. Animation runs by itself against a
 * virtual clock, which the test moves in small steps while polling. Clock and Windows version are
 * process-wide settings and must be put back after use.
 */
#include "SkinControls.h"

#include <afxwin.h>
#include <dwmapi.h>
#include <gdiplus.h>
#include <gdiplus/test/gifwriter.h>
#include <gdiplus/test/surface.h>
#include <gtest/gtest.h>
#include <win32/test/clock.h>
#include <win32/test/sysinfo.h>
#include <win32/test/window.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <thread>

#include "PictureEx.h"
#include "PngButton.h"
#include "PngButtonEx.h"
#include "StaticTrans.h"
#include "LoadSettings.h"
#include "common/path_mgr/PathMgr.h"
#include "support/Eventually.h"
#include "support/TempDir.h"

namespace {

using gdiplustest::GifFrameSpec;

// Palette: 0 black, 1 red, 2 green, 3 blue, 4 white.
const std::vector<uint8_t> kPalette = {0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 255};
// For comparison with GetPixel, which returns COLORREF with red in the low byte. WindowPixel
// results are compared as ARGB instead, so red is 0x000000FF here but 0xFFFF0000 there.
constexpr COLORREF kRed = RGB(255, 0, 0), kGreen = RGB(0, 255, 0), kBlue = RGB(0, 0, 255);

// Size comes before place in the parameters, although the frame itself starts with its place.
// Solid(4, 2, 2, 12, 3, 2, 2) is a green 4 by 2 frame at left 3, top 2, with delay 12 and disposal
// 2.
GifFrameSpec Solid(int w, int h, uint8_t colour, int delay, int left = 0, int top = 0, int disposal = 0) {
  return {left, top, w, h, std::vector<uint8_t>(static_cast<size_t>(w) * h, colour), delay, disposal, -1};
}

std::wstring Save(const tavro_test::TempDir& dir, const std::string& name, const std::vector<uint8_t>& bytes) {
  // The temporary stream closes at the end of this statement, so the file is complete before its
  // path is handed out.
  std::ofstream(dir.path() / name, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  // No separator is added, so winPath() has to end with one. Widening char by char holds for ASCII
  // names only.
  return dir.winPath() + std::wstring(name.begin(), name.end());
}

// Fills the bitmap with Clear, which stores the colour with its alpha instead of blending it, so
// the file holds exactly the ARGB value given.
CString SavePng(const tavro_test::TempDir& dir, const std::string& name, int w, int h, Gdiplus::ARGB colour) {
  Gdiplus::Bitmap bmp(w, h);
  Gdiplus::Graphics(&bmp).Clear(Gdiplus::Color(colour));
  gdiplustest::SaveImagePng(&bmp, (dir.path() / name).string());
  return (dir.winPath() + std::wstring(name.begin(), name.end())).c_str();
}

// A top-level window that counts the clicks of its buttons.
class Host : public CWnd {
 public:
  // A borderless popup at 0,0: its client area is the full 300 by 200, and a child's screen
  // coordinates equal its coordinates in the host.
  Host() { CreateEx(0, nullptr, L"host", WS_POPUP | WS_VISIBLE, 0, 0, 300, 200, nullptr, nullptr); }
  BOOL OnCommand(WPARAM wParam, LPARAM lParam) override {
    // BN_CLICKED is 0, which is also the high word of a menu command; a host given a menu would
    // count its choices as clicks too.
    if (HIWORD(wParam) == BN_CLICKED) ++clicks;
    return CWnd::OnCommand(wParam, lParam);
  }
  int clicks = 0;
};

// The host is declared first, so its window exists when the control is created and outlives the
// control on destruction.
struct Picture {
  Host host;
  CPictureEx pic;
  // Starts at 10 by 10, a size no test picture has, so that taking over a picture's size is
  // visible.
  Picture() { pic.Create(L"", WS_CHILD | WS_VISIBLE, CRect(5, 5, 15, 15), &host, 1000); }
};

TEST(PictureEx, AnimatedGifKeepsEveryFrameWithItsPlaceDelayAndDisposal) {
  tavro_test::TempDir dir;
  Picture p;
  auto gif = gdiplustest::EncodeGif(
      8, 6, kPalette, {Solid(8, 6, 1, 7), Solid(4, 2, 2, 12, 3, 2, 2), Solid(2, 2, 3, -1, 1, 1)}, true, 4);
  ASSERT_TRUE(p.pic.LoadFromFile(Save(dir, "a.gif", gif).c_str()));
  EXPECT_TRUE(p.pic.IsGif());
  EXPECT_EQ(p.pic.GetPictureWidth(), 8);
  EXPECT_EQ(p.pic.GetPictureHeight(), 6);
  // Must stop the test on failure, since the loop below reads frames 0 to 2.
  ASSERT_EQ(p.pic.GetFrameCount(), 3u);
  struct Want {
    int left, top, width, height, delay, disposal;
  } want[] = {{0, 0, 8, 6, 7, 0}, {3, 2, 4, 2, 12, 2}, {1, 1, 2, 2, -1, 0}};
  for (size_t i = 0; i < 3; ++i) {
    const auto& f = p.pic.GetFrame(i);
    EXPECT_TRUE(f.picture);
    EXPECT_EQ(f.left, want[i].left);
    EXPECT_EQ(f.top, want[i].top);
    EXPECT_EQ(f.width, want[i].width);
    EXPECT_EQ(f.height, want[i].height);
    EXPECT_EQ(f.delay, want[i].delay);
    EXPECT_EQ(f.disposal, want[i].disposal);
  }
  CRect r;
  p.pic.GetWindowRect(&r);
  EXPECT_EQ(r.Width(), 8);  // the control takes the picture's size
  EXPECT_EQ(r.Height(), 6);
  // No background was set here, so the button face colour applies. After Clear it is white
  // instead, as the looping test checks.
  EXPECT_EQ(p.pic.GetBackground(), GetSysColor(COLOR_BTNFACE));
}

TEST(PictureEx, KeepsTheFirst200Frames) {
  tavro_test::TempDir dir;
  Picture p;
  // 50 frames more than are kept: the load still succeeds and the surplus is dropped.
  std::vector<GifFrameSpec> frames(250, Solid(1, 1, 1, 1));
  ASSERT_TRUE(p.pic.LoadFromFile(Save(dir, "many.gif", gdiplustest::EncodeGif(1, 1, kPalette, frames)).c_str()));
  EXPECT_EQ(p.pic.GetFrameCount(), 200u);
}

TEST(PictureEx, LoadsStillPicturesAndRefusesBrokenOnes) {
  tavro_test::TempDir dir;
  // Has to encode to more than 800 bytes, because the cut case copies that many from its start.
  auto gif = gdiplustest::EncodeGif(4, 4, kPalette, {Solid(4, 4, 1, 5), Solid(4, 4, 2, 5)});
  struct Case {
    std::string name;
    std::vector<uint8_t> bytes;
    bool ok;
  } cases[] = {
      {"one.gif", gdiplustest::EncodeGif(4, 4, kPalette, {Solid(4, 4, 1, 5)}), true},
      {"junk.gif", {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0, 0, 0, 0x99, 1, 2, 3}, false},
      {"short.gif", {'G', 'I', 'F', '8'}, false},
      {"cut.gif", std::vector<uint8_t>(gif.begin(), gif.begin() + 800), false},  // inside the first frame's data
      {"text.txt", {'h', 'e', 'l', 'l', 'o'}, false},
  };
  for (auto& c : cases) {
    // A new control for each case, so that a failed load cannot look ready because of an earlier
    // picture.
    Picture p;
    EXPECT_EQ(p.pic.LoadFromFile(Save(dir, c.name, c.bytes).c_str()), c.ok) << c.name;
    EXPECT_EQ(p.pic.IsReady(), c.ok) << c.name;
  }
  Picture missing;
  EXPECT_FALSE(missing.pic.LoadFromFile((dir.winPath() + L"none.gif").c_str()));

  Picture png;
  ASSERT_TRUE(png.pic.LoadFromFile(SavePng(dir, "p.png", 12, 9, 0xFF0000FF)));
  EXPECT_FALSE(png.pic.IsGif());
  EXPECT_EQ(png.pic.GetPictureWidth(), 12);
  EXPECT_EQ(png.pic.GetPictureHeight(), 9);
  png.pic.Play();  // a still picture is drawn at once
  EXPECT_EQ(GetPixel(png.pic.GetMemoryDC(), 6, 4), kBlue);
  // Sends a pending WM_PAINT straight to the control, so no message loop is needed before the
  // window's pixel is read.
  UpdateWindow(png.pic.m_hWnd);
  EXPECT_EQ(gdiplustest::WindowPixel(png.pic.m_hWnd, 6, 4), 0xFF0000FFu);
}

// The animation thread may start its wait after the clock moved: step the
// clock until the picture changes.
bool AdvanceUntil(const std::function<bool()>& done) {
  // The condition is tested before each step, so a picture that already matches is not pushed on.
  // GIF delays count hundredths of a second: a delay of 10 is 100 ms, or ten steps of the clock.
  return tavro_test::Eventually([&] {
    if (done()) return true;
    win32test::AdvanceClock(10);
    return false;
  });
}

// Puts the real clock back even when an assertion ends a test early. The test's own controls are
// destroyed before TearDown, so their animation ends while the clock is still virtual.
class PictureClock : public ::testing::Test {
 protected:
  void SetUp() override { win32test::UseVirtualClock(1700000000); }
  void TearDown() override { win32test::UseRealClock(); }
};

TEST_F(PictureClock, LoadingAnimationLoopsUntilStopped) {
  tavro_test::TempDir dir;
  Picture p;
  auto gif = gdiplustest::EncodeGif(4, 4, kPalette, {Solid(4, 4, 1, 10), Solid(4, 4, 2, 10), Solid(4, 4, 3, 10)});
  ASSERT_TRUE(p.pic.LoadFromFile(Save(dir, "loading.gif", gif).c_str()));
  p.pic.SetBackground(RGB(240, 240, 240));
  p.pic.Play();
  HDC mem = p.pic.GetMemoryDC();
  // Builds a condition to be polled later. The colour and frame number are captured by value
  // because they are gone once this lambda has returned.
  auto shows = [&](COLORREF c, int frame) {
    // Pixel and frame number must agree, so a frame that is counted but not yet drawn, or the
    // reverse, does not pass.
    return [&p, mem, c, frame] { return GetPixel(mem, 2, 2) == c && p.pic.GetCurrentFrame() == frame; };
  };
  // Plain polling without moving the clock: the first frame has to appear without any delay
  // passing.
  ASSERT_TRUE(tavro_test::Eventually(shows(kRed, 0)));
  // Two passes and more: the animation goes on after its last frame.
  for (int pass = 0; pass < 2; ++pass) {
    ASSERT_TRUE(AdvanceUntil(shows(kGreen, 1))) << pass;
    ASSERT_TRUE(AdvanceUntil(shows(kBlue, 2))) << pass;
    ASSERT_TRUE(AdvanceUntil(shows(kRed, 0))) << pass;
    EXPECT_TRUE(p.pic.IsPlaying());
  }
  p.pic.StopPlaying();
  EXPECT_FALSE(p.pic.IsPlaying());
  // Ten frame times at once; the picture must stay on frame 0, where the second pass ended.
  win32test::AdvanceClock(1000);
  EXPECT_EQ(p.pic.GetCurrentFrame(), 0);
  p.pic.Play();  // and plays again
  ASSERT_TRUE(AdvanceUntil(shows(kGreen, 1)));
  // Called while the animation is playing, with no StopPlaying before it. It drops the picture and
  // also replaces the grey background set above with white.
  p.pic.Clear();
  EXPECT_FALSE(p.pic.IsReady());
  EXPECT_EQ(p.pic.GetBackground(), RGB(255, 255, 255));
}

TEST_F(PictureClock, FrameWithoutDelayWaitsUntilStoppedAndDisposalRestoresBackground) {
  tavro_test::TempDir dir;
  Picture p;
  // Frame 0 fills red; frame 1 (disposal 2) paints a green square that goes
  // back to the background afterwards; frame 2 has no delay.
  auto gif = gdiplustest::EncodeGif(6, 6, kPalette,
                                    {Solid(6, 6, 1, 10), Solid(2, 2, 2, 10, 2, 2, 2), Solid(1, 1, 3, -1, 0, 0)});
  ASSERT_TRUE(p.pic.LoadFromFile(Save(dir, "d.gif", gif).c_str()));
  p.pic.SetBackground(RGB(240, 240, 240));
  p.pic.Play();
  HDC mem = p.pic.GetMemoryDC();
  ASSERT_TRUE(tavro_test::Eventually([&] { return GetPixel(mem, 2, 2) == kRed; }));
  ASSERT_TRUE(AdvanceUntil([&] { return GetPixel(mem, 2, 2) == kGreen; }));
  // Frame 2 covers only pixel 0,0, so blue there proves it was drawn and leaves the area of frame
  // 1 free for the next check.
  ASSERT_TRUE(AdvanceUntil([&] { return p.pic.GetCurrentFrame() == 2 && GetPixel(mem, 0, 0) == kBlue; }));
  EXPECT_EQ(GetPixel(mem, 2, 2), RGB(240, 240, 240));  // frame 1 disposed to the background
  // Frame 1 covered pixels 2 and 3 in both directions. Pixel 5,5 lies outside, so disposal must
  // clear that square only and leave the red of frame 0.
  EXPECT_EQ(GetPixel(mem, 5, 5), kRed);
  win32test::AdvanceClock(3600 * 1000);
  // After an hour on the virtual clock the animation gets 20 ms to react, since a wrong step to
  // another frame would not show at once.
  EXPECT_TRUE(tavro_test::ExpectNothingWithin(std::chrono::milliseconds(20), [&] { return p.pic.GetCurrentFrame() != 2; }));
  EXPECT_TRUE(p.pic.IsPlaying());
  // The wait on a frame without delay has no end of its own, so stopping has to break it; the
  // control still counts as playing until then.
  p.pic.StopPlaying();
  EXPECT_FALSE(p.pic.IsPlaying());
}

// As with Picture, the host comes first so that it outlives its child. The button starts at 40 by
// 20, which differs from the 24 by 12 images.
struct Button {
  Host host;
  CPngButtonEx button;
  Button() { button.Create(L"", WS_VISIBLE, CRect(10, 10, 50, 30), &host, 1036); }
  // Forces a synchronous repaint and returns the ARGB value at 3,3, a point inside the test
  // images.
  DWORD Shown() {
    button.Invalidate(FALSE);
    UpdateWindow(button.m_hWnd);
    return gdiplustest::WindowPixel(button.m_hWnd, 3, 3);
  }
};

TEST(PngButtonEx, DrawsTheImageOfItsState) {
  tavro_test::TempDir dir;
  Button b;
  // Create was given only WS_VISIBLE, so the owner-draw type must come from the control. Without
  // it the button would not be asked to draw its images.
  EXPECT_EQ(b.button.GetStyle() & BS_TYPEMASK, static_cast<DWORD>(BS_OWNERDRAW));
  // The order is normal, hover, pressed: blue, green, red.
  b.button.SetImages(SavePng(dir, "n.png", 24, 12, 0xFF0000FF), SavePng(dir, "h.png", 24, 12, 0xFF00FF00),
                     SavePng(dir, "p.png", 24, 12, 0xFFFF0000));
  CRect r;
  b.button.GetWindowRect(&r);
  EXPECT_EQ(r.Width(), 24);
  EXPECT_EQ(r.Height(), 12);
  // GetWindowRect returns screen coordinates, which match the creation rectangle only because the
  // host sits at 0,0 without a border.
  EXPECT_EQ(r.left, 10);  // resized without moving
  EXPECT_EQ(b.Shown(), 0xFF0000FFu);
  // Sent by hand in place of real mouse tracking, so the test does not depend on where the cursor
  // is.
  b.button.SendMessage(WM_MOUSEHOVER, 0, MAKELPARAM(3, 3));
  EXPECT_TRUE(b.button.IsHover());
  EXPECT_EQ(b.Shown(), 0xFF00FF00u);
  // The hover state is still set here, so red shows that pressed takes precedence over hover.
  b.button.SetState(TRUE);
  EXPECT_EQ(b.Shown(), 0xFFFF0000u);
  b.button.SetState(FALSE);
  b.button.SendMessage(WM_MOUSELEAVE);
  EXPECT_FALSE(b.button.IsHover());
  EXPECT_EQ(b.Shown(), 0xFF0000FFu);

  // Without a hover picture the hover state shows only the clear colour.
  b.button.SetImages(SavePng(dir, "n2.png", 24, 12, 0xFF0000FF));
  b.button.SendMessage(WM_MOUSEHOVER, 0, 0);
  EXPECT_EQ(b.Shown(), 0xFFF0F0F0u);
}

TEST(PngButtonEx, UnreadableNormalImageSizesItToNothingAndEmptyLeavesItAlone) {
  tavro_test::TempDir dir;
  Button b;
  b.button.SetImages(L"");
  CRect r;
  b.button.GetWindowRect(&r);
  EXPECT_EQ(r.Width(), 40);
  // The hover image is readable, yet the size becomes 0: only the normal image decides it.
  b.button.SetImages((dir.winPath() + L"missing.png").c_str(), SavePng(dir, "h.png", 24, 12, 0xFF00FF00));
  b.button.GetWindowRect(&r);
  EXPECT_EQ(r.Width(), 0);
  EXPECT_EQ(b.button.GetImageHeight(), 0);
}

// Windows sends WM_LBUTTONDBLCLK in place of the second button-down, and an owner-draw button
// normally reports that as BN_DOUBLECLICKED, which Host does not count. Two BN_CLICKED show that
// fast clicking loses none.
TEST(PngButtonEx, DoubleClickCountsAsTwoClicks) {
  Button b;
  const LPARAM at = MAKELPARAM(3, 3);
  b.button.SendMessage(WM_LBUTTONDOWN, MK_LBUTTON, at);
  b.button.SendMessage(WM_LBUTTONUP, 0, at);
  b.button.SendMessage(WM_LBUTTONDBLCLK, MK_LBUTTON, at);
  b.button.SendMessage(WM_LBUTTONUP, 0, at);
  EXPECT_EQ(b.host.clicks, 2);
}

// The results fit colour * alpha / 255, rounded down: 255 * 128 / 255 = 128, and 254 * 1 / 255 =
// 0. Dividing by 256 would give 127 for the first and 199 for the third; rounding to nearest would
// give 1 for the last.
TEST(PremultiplyAlpha, ScalesColoursByAlphaOnlyFor32BitImages) {
  struct Case {
    BYTE alpha, red;
    BYTE want;
  } cases[] = {{128, 255, 128}, {0, 255, 0}, {255, 200, 200}, {1, 254, 0}};
  CImage image;
  ASSERT_TRUE(image.Create(4, 1, 32, CImage::createAlphaChannel));
  auto* px = static_cast<BYTE*>(image.GetBits());
  // Pixels are stored blue, green, red, alpha, so red is byte 2 and alpha byte 3. With a single
  // row, the sign of the image's pitch does not matter.
  for (int i = 0; i < 4; ++i) px[i * 4 + 2] = cases[i].red, px[i * 4 + 3] = cases[i].alpha;
  EXPECT_TRUE(PremultiplyAlpha(&image));
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(px[i * 4 + 2], cases[i].want) << i;
    EXPECT_EQ(px[i * 4 + 3], cases[i].alpha) << i;
  }
  // 24-bit pixels have no alpha byte, so the image is refused, as are a null pointer and a CImage
  // without a bitmap.
  CImage rgb;
  ASSERT_TRUE(rgb.Create(2, 2, 24));
  EXPECT_FALSE(PremultiplyAlpha(&rgb));
  EXPECT_FALSE(PremultiplyAlpha(nullptr));
  CImage empty;
  EXPECT_FALSE(PremultiplyAlpha(&empty));
}

// Left half opaque colour, right half fully transparent white.
CString SaveHalfPng(const tavro_test::TempDir& dir, const std::string& name, Gdiplus::ARGB colour) {
  Gdiplus::Bitmap bmp(8, 4);
  // The transparent half carries white on purpose: a blend that adds the colour without scaling it
  // by alpha would show white there.
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 8; ++x) bmp.SetPixel(x, y, Gdiplus::Color(x < 4 ? colour : 0x00FFFFFF));
  gdiplustest::SaveImagePng(&bmp, (dir.path() / name).string());
  return (dir.winPath() + std::wstring(name.begin(), name.end())).c_str();
}

TEST(PngButton, BlendsItsPictureOverTheParentsPixelsTakenOnce) {
  tavro_test::TempDir dir;
  Host host;
  // Paints straight onto the host's surface, outside WM_PAINT, to give the button known pixels to
  // copy.
  auto paintHost = [&](COLORREF c) {
    HDC dc = GetDC(host.m_hWnd);
    HBRUSH b = CreateSolidBrush(c);
    RECT all{0, 0, 300, 200};
    FillRect(dc, &all, b);
    DeleteObject(b);
    ReleaseDC(host.m_hWnd, dc);
  };
  // Has to come before the button's first drawing, which is when the parent's pixels are copied.
  paintHost(RGB(10, 20, 30));
  CPngButton button;
  button.Create(L"", WS_VISIBLE, CRect(20, 20, 28, 24), &host, 1200);
  LoadButtonImage(button.m_normalImage, SaveHalfPng(dir, "n.png", 0xFFFF0000));
  LoadButtonImage(button.m_hoverImage, SaveHalfPng(dir, "h.png", 0xFF00FF00));
  // Callers pass x = 1 for the opaque half of the 8-pixel picture and x = 6 for the transparent
  // half.
  auto shown = [&](int x) {
    button.Invalidate(TRUE);
    UpdateWindow(button.m_hWnd);
    return gdiplustest::WindowPixel(button.m_hWnd, x, 1);
  };
  EXPECT_EQ(shown(1), 0xFFFF0000u);
  // 0x0A141E is RGB(10, 20, 30), the host's first colour.
  EXPECT_EQ(shown(6), 0xFF0A141Eu);  // the transparent half shows the parent, not white
  paintHost(RGB(200, 200, 200));
  EXPECT_EQ(shown(6), 0xFF0A141Eu);  // the copy is not refreshed
  button.SendMessage(WM_MOUSEHOVER, 0, 0);
  EXPECT_TRUE(button.IsHover());
  EXPECT_EQ(shown(1), 0xFF00FF00u);
  button.SendMessage(WM_MOUSELEAVE);
  button.SendMessage(WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(1, 1));
  EXPECT_TRUE(button.IsPressed());
  // Hover ended just before, so green comes from the press alone: this button shows its hover
  // picture when pressed too.
  EXPECT_EQ(shown(1), 0xFF00FF00u);
  button.SendMessage(WM_LBUTTONUP, 0, MAKELPARAM(1, 1));
  EXPECT_FALSE(button.IsPressed());
  EXPECT_EQ(shown(1), 0xFFFF0000u);
  EXPECT_EQ(host.clicks, 1);
}

TEST(StaticTrans, ColoursTheLabelAsItsOwnerSays) {
  Host host;
  CStaticTrans label;
  label.Create(L"text", WS_VISIBLE, CRect(10, 10, 60, 30), &host, 1053);
  HDC dc = GetDC(label.m_hWnd);
  label.m_textColor = RGB(255, 255, 255);
  // The message the system sends to a label's parent before the label is painted; the answer sets
  // up the DC and returns the brush for the ground.
  auto brush = reinterpret_cast<HBRUSH>(
      host.SendMessage(WM_CTLCOLORSTATIC, reinterpret_cast<WPARAM>(dc), reinterpret_cast<LPARAM>(label.m_hWnd)));
  // No back colour has been set, so the hollow brush and transparent mode leave the owner's pixels
  // visible behind the text.
  EXPECT_EQ(brush, GetStockObject(NULL_BRUSH));
  EXPECT_EQ(GetBkMode(dc), TRANSPARENT);
  EXPECT_EQ(GetTextColor(dc), RGB(255, 255, 255));

  label.m_backColor = RGB(1, 2, 3);
  brush = reinterpret_cast<HBRUSH>(
      host.SendMessage(WM_CTLCOLORSTATIC, reinterpret_cast<WPARAM>(dc), reinterpret_cast<LPARAM>(label.m_hWnd)));
  RECT r{0, 0, 2, 2};
  // The handle does not tell its colour, so the brush is tested by painting with it.
  FillRect(dc, &r, brush);
  EXPECT_EQ(GetPixel(dc, 1, 1), RGB(1, 2, 3));
  EXPECT_EQ(GetBkColor(dc), RGB(1, 2, 3));
  ReleaseDC(label.m_hWnd, dc);

  // Empties the host's update region first, so that the update found below can only come from
  // RedrawBackground. It is the host that must be invalidated, since a transparent label cannot
  // erase its own old text.
  ValidateRect(host.m_hWnd, nullptr);
  label.RedrawBackground();
  RECT update{};
  EXPECT_TRUE(GetUpdateRect(host.m_hWnd, &update, FALSE));
}

TEST(StaticTrans, DrawsItsTextInItsOwnColoursOverTheOwnersBackground) {
  tavro_test::TempDir dir;
  Host host;
  CClientDC(&host).FillSolidRect(0, 0, 300, 200, RGB(200, 0, 0));
  // Drops the host's pending paint, which the message pump could otherwise run over the red just
  // drawn.
  ValidateRect(host.m_hWnd, nullptr);
  CStaticTrans label;
  label.Create(L"公告", WS_VISIBLE, CRect(10, 10, 90, 40), &host, 1053);
  label.m_textColor = RGB(255, 255, 255);
  win32test::PumpPendingMessages();
  ASSERT_TRUE(gdiplustest::SaveWindowPng(host.m_hWnd, (dir.path() / "static-trans.png").string()));
  // Takes one snapshot of the host and counts matching pixels in the label's rectangle, 80 by 30,
  // so 2400 in all. The limit of 1000 for the ground leaves ample room for the text.
  auto count = [&](const std::function<bool(DWORD)>& is) {
    const gdiplustest::WindowPicture picture(host.m_hWnd);
    int n = 0;
    for (int y = 10; y < 40; ++y)
      for (int x = 10; x < 90; ++x) n += is(picture.Pixel(x, y));
    return n;
  };
  // Asks for more than 0xC0 in each channel instead of pure white, so lightly smoothed glyph edges
  // count. The red ground (200, 0, 0) fails on green and blue.
  auto white = [](DWORD p) { return (p & 0xFF) > 0xC0 && ((p >> 8) & 0xFF) > 0xC0 && ((p >> 16) & 0xFF) > 0xC0; };
  EXPECT_GT(count(white), 20);
  EXPECT_GT(count([](DWORD p) { return p == 0xFFC80000u; }), 1000);  // the owner's red shows through

  // Setting the field does not repaint by itself, hence the Invalidate that follows.
  label.m_backColor = RGB(0, 0, 200);
  label.Invalidate();
  win32test::PumpPendingMessages();
  EXPECT_GT(count(white), 20);
  EXPECT_EQ(count([](DWORD p) { return p == 0xFFC80000u; }), 0);
  EXPECT_GT(count([](DWORD p) { return p == 0xFF0000C8u; }), 1000);
}

// Every skin the windows load lies beside the program, drawn: its size, and
// ink on a see-through ground (the icons and buttons fill their ground).
TEST(SkinFiles, ThePicturesTheWindowsLoadAreShippedBesideTheProgram) {
  const std::wstring exeDir = PathMgr::Instance()->GetExeDir();
  struct Skin {
    const wchar_t* name;
    UINT width, height;
    bool clearCorner;
  } skins[] = {
      {L"res\\closebtn.png", 32, 32, true},     {L"res\\closebtn_hot.png", 32, 32, false},
      {L"res\\closebtn20.png", 20, 20, true},   {L"res\\closebtn16.png", 16, 16, true},
      {L"res\\back_.png", 32, 32, true},        {L"res\\backhot.png", 32, 32, true},
      {L"res\\ok.png", 118, 40, true},          {L"res\\cancel.png", 148, 36, true},
      {L"res\\tavro.png", 32, 32, true},        {L"res\\loading.gif", 64, 64, false},
      {L"apk_icon.png", 64, 64, true},
  };
  for (const auto& skin : skins) {
    SCOPED_TRACE(testing::PrintToString(std::wstring(skin.name)));
    Gdiplus::Bitmap picture((exeDir + skin.name).c_str());
    ASSERT_EQ(picture.GetLastStatus(), Gdiplus::Ok);
    EXPECT_EQ(picture.GetWidth(), skin.width);
    EXPECT_EQ(picture.GetHeight(), skin.height);
    Gdiplus::Color corner, centre;
    picture.GetPixel(0, 0, &corner);
    EXPECT_EQ(corner.GetA() == 0, skin.clearCorner);
    int ink = 0;
    for (UINT y = 0; y < skin.height; ++y)
      for (UINT x = 0; x < skin.width; ++x) {
        picture.GetPixel(static_cast<INT>(x), static_cast<INT>(y), &centre);
        // Ink is a pixel that is not fully transparent and whose colour, alpha aside, differs from
        // the corner's. A blank or single-coloured picture therefore scores 0 and fails.
        ink += centre.GetA() > 0 && (centre.GetValue() & 0xFFFFFF) != (corner.GetValue() & 0xFFFFFF);
      }
    EXPECT_GT(ink, 20);
  }
  // The package icon: a green tile with white lettering.
  Gdiplus::Bitmap apk((exeDir + L"apk_icon.png").c_str());
  Gdiplus::Color tile;
  // A point near the left edge at half height, clear of the lettering, so it shows the plain tile.
  apk.GetPixel(6, 32, &tile);
  EXPECT_EQ(tile.GetValue(), 0xFF3DDC84u);
}

// Passes WM_CREATE to the function under test. Its result goes back to Windows, where -1 would
// cancel the window and make CreateEx fail.
class RoundWindow : public CWnd {
 public:
  afx_msg int OnCreate(LPCREATESTRUCTW cs) { return OnCreateRoundCorners(this, cs); }
  DECLARE_MESSAGE_MAP()
};
BEGIN_MESSAGE_MAP(RoundWindow, CWnd)
ON_WM_CREATE()
END_MESSAGE_MAP()

TEST(SkinControls, RoundedCornersFromWindows11On) {
  struct Case {
    int code;
    win32test::WindowsVersion version;
    DWORD corner;
  } cases[] = {{110, win32test::Windows11(), DWMWCP_ROUND}, {100, win32test::Windows11(), 0}};
  for (auto& c : cases) {
    win32test::SetWindowsVersion(c.version);
    // Must be set before the window is created, since the corners are chosen during WM_CREATE.
    // Both cases run on the same simulated Windows 11, so this value alone makes the difference:
    // 110 rounds, 100 does not.
    g_osVersionCode = c.code;
    RoundWindow w;
    ASSERT_TRUE(w.CreateEx(0, nullptr, L"round", WS_POPUP, 0, 0, 100, 80, nullptr, nullptr));
    // Starts at 0, the system's default preference, which is also what the unrounded case expects.
    DWORD corner = 0;
    DwmGetWindowAttribute(w.m_hWnd, DWMWA_WINDOW_CORNER_PREFERENCE, &corner, sizeof(corner));
    EXPECT_EQ(corner, c.corner) << c.code;
  }
  win32test::UseDefaultWindowsVersion();
}

// Both message and key must match. The WM_CHAR row has the same wParam as the swallowed space,
// since VK_SPACE equals the space character 0x20, so only the message type lets it through.
TEST(SkinControls, KeyFilterSwallowsEnterEscAndSpaceKeyDowns) {
  struct Case {
    UINT message;
    WPARAM key;
    BOOL swallowed;
  } cases[] = {{WM_KEYDOWN, VK_RETURN, TRUE}, {WM_KEYDOWN, VK_ESCAPE, TRUE}, {WM_KEYDOWN, VK_SPACE, TRUE},
               {WM_KEYUP, VK_RETURN, FALSE},  {WM_KEYDOWN, 'A', FALSE},      {WM_CHAR, VK_SPACE, FALSE}};
  for (auto& c : cases) {
    MSG msg{};
    msg.message = c.message;
    msg.wParam = c.key;
    EXPECT_EQ(IsFilteredDialogKey(&msg), c.swallowed) << c.message << " " << c.key;
  }
}

}  // namespace
