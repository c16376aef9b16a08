/*
 * Exercises GDI+ pictures, GDI surfaces, text, regions and icons, and OLE pictures through the
 * ordinary Windows calls, then checks the resulting pixels, sizes and status codes. The picture
 * tests generate their bytes in memory, put them in a temporary directory with Write and load them
 * by path, so a test can also replace a file between loads. Hooks in gdiplustest read window
 * pixels, count kept pictures and memory, and swap in fixed text widths. Tests that change such a
 * setting put it back before they end, because later tests share it. Threaded tests count good or
 * bad results in atomics and assert once the threads are joined.
 */
#include <afxwin.h>
#include <gdiplus.h>
#include <gdiplus/test/gifwriter.h>
#include <gdiplus/test/surface.h>
#include <gtest/gtest.h>
#include <stb/stb_image.h>
#include <stb/stb_image_write.h>
#include <win32/test/module.h>
#include <win32/test/window.h>
#include <windows.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <fstream>
#include <thread>
#include <vector>

#include "support/Eventually.h"
#include "support/TempDir.h"

namespace {

using namespace Gdiplus;

// The stream is a temporary, so the file is flushed and closed when the statement ends, before the
// path goes to a loader. Writing an existing name replaces its content. The name is widened
// character by character, which holds for plain ASCII names.
std::wstring Write(const tavro_test::TempDir& dir, const std::string& name, const std::vector<uint8_t>& bytes) {
  std::ofstream(dir.path() / name, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return dir.winPath() + std::wstring(name.begin(), name.end());
}

// A w x h RGBA picture: red left half, blue right half, alpha as given.
std::vector<uint8_t> Rgba(int w, int h, uint8_t alpha) {
  std::vector<uint8_t> px(static_cast<size_t>(w) * h * 4);
  for (int i = 0; i < w * h; ++i) {
    // i % w is the column: with w = 6, columns 0 to 2 are red and 3 to 5 blue. Green stays 0 from
    // the vector's initial fill.
    const bool left = (i % w) < w / 2;
    px[i * 4 + 0] = left ? 255 : 0;
    px[i * 4 + 2] = left ? 0 : 255;
    px[i * 4 + 3] = alpha;
  }
  return px;
}

// The writer may hand over its output in several pieces, so each is added at the end. ctx must
// point to the byte vector passed along with this function.
void Append(void* ctx, void* data, int size) {
  auto* o = static_cast<std::vector<uint8_t>*>(ctx);
  o->insert(o->end(), static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + size);
}

// PNG is lossless, so tests can compare loaded pixels with the exact colours Rgba made.
std::vector<uint8_t> Png(int w, int h, uint8_t alpha) {
  auto px = Rgba(w, h, alpha);
  std::vector<uint8_t> out;
  stbi_write_png_to_func(Append, &out, w, h, 4, px.data(), w * 4);
  return out;
}

// JPEG has no alpha and is lossy, so the test that uses this checks size and format but no pixel.
std::vector<uint8_t> Jpeg(int w, int h) {
  auto px = Rgba(w, h, 255);
  std::vector<uint8_t> out;
  stbi_write_jpg_to_func(Append, &out, w, h, 4, px.data(), 95);
  return out;
}

std::vector<uint8_t> ThreeFrameGif() {
  std::vector<gdiplustest::GifFrameSpec> frames;
  // Each frame fills 4 x 3 = 12 pixels with one palette entry: 1 is red, 2 green and 3 blue, so a
  // pixel tells which frame is active.
  for (uint8_t c = 1; c <= 3; ++c) frames.push_back({0, 0, 4, 3, std::vector<uint8_t>(12, c), 5, 0, -1});
  return gdiplustest::EncodeGif(4, 3, {0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255}, frames);
}

// A popup without a border, so the client area is the full w x h and test coordinates match it.
// The caller destroys the window.
HWND MakeWindow(int w, int h) {
  return CreateWindowExW(0, L"STATIC", L"", WS_POPUP | WS_VISIBLE, 0, 0, w, h, nullptr, nullptr, nullptr, nullptr);
}

TEST(GdiplusImage, DecodesPngJpegAndEveryGifFrame) {
  tavro_test::TempDir dir;
  struct Case {
    std::string name;
    std::vector<uint8_t> bytes;
    UINT width, height, frames;
    PixelFormat format;
  } cases[] = {
      {"a.png", Png(6, 4, 200), 6, 4, 1, PixelFormat32bppARGB},
      {"b.jpg", Jpeg(8, 8), 8, 8, 1, PixelFormat24bppRGB},
      {"c.gif", ThreeFrameGif(), 4, 3, 3, PixelFormat8bppIndexed},
  };
  for (auto& c : cases) {
    Image image(Write(dir, c.name, c.bytes).c_str());
    ASSERT_EQ(image.GetLastStatus(), Ok) << c.name;
    EXPECT_EQ(image.GetWidth(), c.width) << c.name;
    EXPECT_EQ(image.GetHeight(), c.height) << c.name;
    EXPECT_EQ(image.GetFrameCount(&FrameDimensionTime), c.frames) << c.name;
    EXPECT_EQ(image.GetPixelFormat(), c.format) << c.name;
  }
  Bitmap gif(Write(dir, "c.gif", ThreeFrameGif()).c_str());
  Color px;
  // Frame indexes start at 0, so 2 is the third frame, the blue one.
  ASSERT_EQ(gif.SelectActiveFrame(&FrameDimensionTime, 2), Ok);
  gif.GetPixel(1, 1, &px);
  EXPECT_EQ(px.GetValue(), 0xFF0000FFu);
  EXPECT_EQ(Image((dir.winPath() + L"missing.png").c_str()).GetLastStatus(), FileNotFound);
  // The extension doesn't decide: a file that exists but whose bytes fit no format gives a
  // different status from a missing file.
  EXPECT_EQ(Image(Write(dir, "bad.png", {'n', 'o', 'p', 'e', 0}).c_str()).GetLastStatus(), UnknownImageFormat);
}

// Pictures loaded again are decoded once; each load is still the caller's
// own, and a file replaced on disk loads as it now is.
TEST(GdiplusImage, EachLoadIsItsOwnAndFollowsTheFile) {
  tavro_test::TempDir dir;
  const std::wstring path = Write(dir, "button.png", Png(6, 4, 255));
  Color px;
  {
    Bitmap first(path.c_str());
    ASSERT_EQ(first.GetLastStatus(), Ok);
    // The first load is changed by SetPixel and the second by a Graphics. The loads that follow
    // each must still show the file's red, so neither way of writing may reach the shared decoded
    // pixels.
    ASSERT_EQ(first.SetPixel(0, 0, Color(255, 0, 255, 0)), Ok);
    first.GetPixel(0, 0, &px);
    EXPECT_EQ(px.GetValue(), 0xFF00FF00u);
    Bitmap second(path.c_str());
    second.GetPixel(0, 0, &px);
    EXPECT_EQ(px.GetValue(), 0xFFFF0000u);  // not what was drawn into the first
    Graphics g(&second);
    g.Clear(Color(255, 0, 0, 0));
  }
  Bitmap third(path.c_str());
  third.GetPixel(0, 0, &px);
  EXPECT_EQ(px.GetValue(), 0xFFFF0000u);

  // Another picture of the same size (only the alpha differs), then one of
  // another size.
  Write(dir, "button.png", Png(6, 4, 128));
  // Width and height are as before, so a loader that compared just the dimensions would still give
  // alpha 255.
  Bitmap fadedLoad(path.c_str());
  fadedLoad.GetPixel(0, 0, &px);
  EXPECT_EQ(px.GetAlpha(), 128);
  Write(dir, "button.png", Png(10, 2, 255));
  Bitmap wider(path.c_str());
  EXPECT_EQ(wider.GetWidth(), 10u);
  EXPECT_EQ(wider.GetHeight(), 2u);
}

// Loads of one file share its decoded pixels until one draws into its own;
// a load keeps what it showed when the file changes and its decoding goes.
TEST(GdiplusImage, ALoadKeepsItsPixelsWhenTheFileChanges) {
  tavro_test::TempDir dir;
  const std::wstring path = Write(dir, "button.png", Png(6, 4, 255));
  Color px;
  Bitmap before(path.c_str());
  Bitmap drawnInto(path.c_str());
  // This load stops sharing pixels here, before the file changes; the one named before still
  // shares them when its decoding is replaced.
  Graphics(&drawnInto).Clear(Color(255, 0, 255, 0));
  Write(dir, "button.png", Png(6, 4, 128));
  for (int i = 0; i < 3; ++i) Bitmap(path.c_str()).GetPixel(0, 0, &px);  // the new bytes decoded and kept
  EXPECT_EQ(px.GetAlpha(), 128);
  before.GetPixel(0, 0, &px);
  EXPECT_EQ(px.GetValue(), 0xFFFF0000u);
  before.GetPixel(5, 3, &px);
  EXPECT_EQ(px.GetValue(), 0xFF0000FFu);
  drawnInto.GetPixel(0, 0, &px);
  EXPECT_EQ(px.GetValue(), 0xFF00FF00u);
  // Reading pixels and drawing are checked separately, since the old pixels must survive for both.
  Bitmap target(6, 4);
  Graphics(&target).DrawImage(&before, 0, 0);
  target.GetPixel(5, 3, &px);
  EXPECT_EQ(px.GetValue(), 0xFF0000FFu);
}

// The product keeps no journal: while no test asks for it, texts, pictures
// and debug lines are drawn or given but leave nothing behind.
TEST(GdiplusImage, NothingIsJournalledWhileNoTestAsksForIt) {
  tavro_test::TempDir dir;
  const std::wstring path = Write(dir, "button.png", Png(6, 4, 255));
  Font font(L"微软雅黑", 20, FontStyleRegular, UnitPixel);
  SolidBrush black(Color(255, 0, 0, 0));
  // One run makes one text, one image and one debug line, which are the counts expected once the
  // journal is on.
  auto drawAll = [&](Bitmap& target) {
    Graphics g(&target);
    g.Clear(Color(255, 255, 255, 255));
    g.DrawString(L"中文", -1, &font, RectF(0, 0, 60, 30), nullptr, &black);
    Bitmap picture(path.c_str());
    g.DrawImage(&picture, 40, 20);
    OutputDebugStringW(L"a debug line");
  };
  // Drops entries left by earlier tests, so that what is found later comes from drawAll alone.
  gdiplustest::TakeDrawnText();
  gdiplustest::TakeDrawnImages();
  gdiplustest::TakeDebugOutput();
  // The destructor turns the journal on again however the test is left, as other tests expect it
  // on.
  struct JournalBack {
    ~JournalBack() { gdiplustest::KeepJournal(true); }
  } back;
  gdiplustest::KeepJournal(false);
  Bitmap quiet(60, 30);
  drawAll(quiet);
  EXPECT_TRUE(gdiplustest::TakeDrawnText().empty());
  EXPECT_TRUE(gdiplustest::TakeDrawnImages().empty());
  EXPECT_TRUE(gdiplustest::TakeDebugOutput().empty());
  Color px;
  // The picture's top left pixel lands at (40, 20), and its left half is red.
  quiet.GetPixel(40, 20, &px);  // drawn all the same
  EXPECT_EQ(px.GetValue(), 0xFFFF0000u);

  gdiplustest::KeepJournal(true);
  Bitmap kept(60, 30);
  drawAll(kept);
  EXPECT_EQ(gdiplustest::TakeDrawnText().size(), 1u);
  EXPECT_EQ(gdiplustest::TakeDrawnImages().size(), 1u);
  EXPECT_EQ(gdiplustest::TakeDebugOutput(), std::vector<std::wstring>{L"a debug line"});
}

TEST(GdiplusImage, ManyThreadsLoadOnePictureAndDrawIntoTheirOwn) {
  tavro_test::TempDir dir;
  const std::wstring path = Write(dir, "shared.png", Png(16, 16, 255));
  constexpr int kThreads = 16;
  std::atomic<int> good{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 20; ++i) {
        Bitmap mine(path.c_str());
        Color px;
        // A worker that meets a wrong pixel returns before it raises good, so good equals kThreads
        // just when no round failed in any thread. From the second round on, this also shows that
        // the change made in the round before stayed in that thread's own bitmap.
        if (mine.GetPixel(15, 15, &px) != Ok || px.GetValue() != 0xFF0000FFu) return;
        mine.SetPixel(15, 15, Color(255, 0, static_cast<BYTE>(t), 0));
        mine.GetPixel(15, 15, &px);
        // The thread's number is the green channel: thread 3 expects 0xFF000300, so a pixel from
        // another thread's bitmap is noticed.
        if (px.GetValue() != (0xFF000000u | static_cast<unsigned>(t) << 8)) return;
      }
      ++good;
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(good.load(), kThreads);
}

// A w x h picture of uneven pixels (every channel and alpha varies), so
// that a filter's every weight shows in what it draws.
std::vector<uint8_t> NoisePng(int w, int h, bool opaque, uint32_t seed) {
  std::vector<uint8_t> px(static_cast<size_t>(w) * h * 4);
  uint32_t x = seed;
  for (auto& c : px) {
    // Unsigned arithmetic wraps, so a seed gives the same picture on each run. The top byte is
    // taken because the low bits of such a generator repeat after short periods.
    x = x * 1664525u + 1013904223u;
    c = static_cast<uint8_t>(x >> 24);
  }
  if (opaque)
    for (size_t i = 3; i < px.size(); i += 4) px[i] = 255;
  std::vector<uint8_t> out;
  stbi_write_png_to_func(Append, &out, w, h, 4, px.data(), w * 4);
  return out;
}

// Goes row by row, so pixel (x, y) is at y * width + x and two results of equal size can be
// compared as vectors.
std::vector<DWORD> PixelsOf(Bitmap& b) {
  std::vector<DWORD> out;
  Color c;
  for (UINT y = 0; y < b.GetHeight(); ++y)
    for (UINT x = 0; x < b.GetWidth(); ++x) {
      b.GetPixel(static_cast<INT>(x), static_cast<INT>(y), &c);
      out.push_back(c.GetValue());
    }
  return out;
}

struct ScaledDraw {
  std::wstring picture;
  int width, height;              // drawn at the origin at this size
  int targetWidth, targetHeight;  // of the picture drawn into
  InterpolationMode mode;
  CompositingMode compositing;
};

// The target's pixels after the draw over the background picture (drawn
// unscaled first); the picture is loaded anew, as a preview loads its own.
std::vector<DWORD> Draw(const ScaledDraw& d, const std::wstring& background) {
  Bitmap target(d.targetWidth, d.targetHeight);
  Image picture(d.picture.c_str());
  Image under(background.c_str());
  {
    // The block ends the Graphics before the pixels are read. The background, 400 x 700, is larger
    // than each target used, so blending and replacing both work on known pixels throughout.
    Graphics g(&target);
    g.DrawImage(&under, 0, 0);
    g.SetInterpolationMode(d.mode);
    g.SetCompositingMode(d.compositing);
    g.DrawImage(&picture, 0, 0, d.width, d.height);
  }
  return PixelsOf(target);
}

// A picture drawn scaled is kept; drawing it again at the same size copies
// what was kept, and gives exactly the pixels that scaling it afresh gives:
// shrunk and enlarged, each filter, over and in place of what is there,
// and drawn into a target smaller than itself.
TEST(GdiplusImage, ScaledDrawsAgainAreExactlyWhatScalingAfreshDraws) {
  tavro_test::TempDir dir;
  const std::wstring photo = Write(dir, "bk.png", NoisePng(360, 640, true, 1));
  const std::wstring button = Write(dir, "button.png", NoisePng(6, 4, false, 2));
  const std::wstring icon = Write(dir, "icon.png", NoisePng(40, 30, false, 3));
  const std::wstring background = Write(dir, "under.png", NoisePng(400, 700, false, 4));
  const ScaledDraw cases[] = {
      {photo, 348, 611, 348, 611, InterpolationModeHighQualityBicubic, CompositingModeSourceOver},
      {photo, 300, 500, 348, 611, InterpolationModeHighQualityBilinear, CompositingModeSourceCopy},
      {button, 13, 9, 20, 20, InterpolationModeDefault, CompositingModeSourceOver},
      {icon, 25, 17, 25, 17, InterpolationModeNearestNeighbor, CompositingModeSourceCopy},
      {icon, 200, 300, 120, 100, InterpolationModeHighQualityBicubic, CompositingModeSourceOver},
  };
  for (const ScaledDraw& d : cases) {
    SCOPED_TRACE(testing::Message() << d.width << "x" << d.height << " into " << d.targetWidth << "x" << d.targetHeight
                                    << ", mode " << d.mode << ", compositing " << d.compositing);
    // With keeping off, the draw is scaled from scratch and becomes the reference for the two that
    // follow.
    gdiplustest::CacheScaledPictures(false);
    const std::vector<DWORD> afresh = Draw(d, background);
    gdiplustest::CacheScaledPictures(true);
    const size_t made = gdiplustest::ScaledPictures().made;
    const std::vector<DWORD> first = Draw(d, background);
    const std::vector<DWORD> again = Draw(d, background);
    // Two draws may add just one scaled picture. Each Draw loads the file anew, so the second must
    // find the kept one through a different Image object. The unscaled background must not count
    // either.
    EXPECT_EQ(gdiplustest::ScaledPictures().made, made + 1);  // the second draw was a copy
    EXPECT_TRUE(first == afresh);
    EXPECT_TRUE(again == afresh);
  }
}

// A picture that changes draws as it is now, never as it was kept; other
// loads of the same file keep drawing the file's pixels.
TEST(GdiplusImage, AChangedPictureDrawsScaledAsItIsNow) {
  tavro_test::TempDir dir;
  const std::wstring path = Write(dir, "bk.png", Png(6, 4, 255));  // red left, blue right
  // Enlarges 6 x 4 to 12 x 8 with nearest neighbour, so each source pixel covers 2 x 2 target
  // pixels: (1, 1) shows source (0, 0) and (11, 7) shows source (5, 3), with no blending to blur
  // the expected values.
  auto drawn = [](Image& picture, int x, int y) {
    Bitmap target(12, 8);
    {
      Graphics g(&target);
      g.SetInterpolationMode(InterpolationModeNearestNeighbor);
      g.DrawImage(&picture, 0, 0, 12, 8);
    }
    Color c;
    target.GetPixel(x, y, &c);
    return c.GetValue();
  };
  Bitmap picture(path.c_str());
  EXPECT_EQ(drawn(picture, 1, 1), 0xFFFF0000u);
  picture.SetPixel(0, 0, Color(255, 0, 255, 0));
  EXPECT_EQ(drawn(picture, 1, 1), 0xFF00FF00u);
  {
    Graphics into(&picture);
    into.Clear(Color(255, 255, 255, 0));
    EXPECT_EQ(drawn(picture, 1, 1), 0xFFFFFF00u);  // drawn while a Graphics draws into it
    // Cleared again after a draw was made from the yellow state: if that draw had been kept as
    // final, the next one would show yellow instead of cyan.
    into.Clear(Color(255, 0, 255, 255));
  }
  EXPECT_EQ(drawn(picture, 11, 7), 0xFF00FFFFu);
  Bitmap other(path.c_str());
  EXPECT_EQ(drawn(other, 1, 1), 0xFFFF0000u);
  EXPECT_EQ(drawn(other, 11, 7), 0xFF0000FFu);

  // Choosing another frame counts as a change too: frame 0 is red and frame 2 blue, both from one
  // Image object.
  Image gif(Write(dir, "c.gif", ThreeFrameGif()).c_str());
  gif.SelectActiveFrame(&FrameDimensionTime, 0);
  EXPECT_EQ(drawn(gif, 5, 5), 0xFFFF0000u);
  gif.SelectActiveFrame(&FrameDimensionTime, 2);
  EXPECT_EQ(drawn(gif, 5, 5), 0xFF0000FFu);
}

// What is kept stays within its bound however many sizes are drawn.
TEST(GdiplusImage, ScaledPicturesKeptStayBounded) {
  tavro_test::TempDir dir;
  Image picture(Write(dir, "small.png", Png(6, 4, 255)).c_str());
  for (int i = 0; i < 24; ++i) {
    // A new height each time means no draw can reuse another. The 24 results add up to about 95
    // MiB, well over the 64 MiB bound, so some must be dropped for the last check to hold.
    Bitmap target(1024, 1024 - i);
    Graphics(&target).DrawImage(&picture, 0, 0, 1024, 1024 - i);  // 4 MiB each
  }
  const gdiplustest::ScaledPictureCounts counts = gdiplustest::ScaledPictures();
  // At least, not exactly, because the count may include pictures made by earlier tests.
  EXPECT_GE(counts.made, 24u);
  EXPECT_GT(counts.bytesKept, 0u);
  EXPECT_LE(counts.bytesKept, 64u << 20);
}

// Previews paint on their own threads: many draw one picture scaled at once,
// each from its own load, and some change theirs first.
TEST(GdiplusImage, ManyThreadsDrawOnePictureScaledIntoTheirOwn) {
  tavro_test::TempDir dir;
  const std::wstring path = Write(dir, "bk.png", NoisePng(90, 160, true, 5));
  // Loads its own Bitmap on each call, so a change made here must not show in what other threads
  // draw from the same file.
  auto draw = [&](bool change, std::vector<DWORD>* pixels) {
    Bitmap picture(path.c_str());
    if (change) picture.SetPixel(0, 0, Color(255, 1, 2, 3));
    Bitmap target(87, 152);
    {
      Graphics g(&target);
      g.SetInterpolationMode(InterpolationModeHighQualityBicubic);
      g.DrawImage(&picture, 0, 0, 87, 152);
    }
    *pixels = PixelsOf(target);
  };
  std::vector<DWORD> plain, changed;
  gdiplustest::CacheScaledPictures(false);
  draw(false, &plain);
  draw(true, &changed);
  gdiplustest::CacheScaledPictures(true);
  // Proves that the one changed pixel shows in the scaled result. Without that, the threads could
  // be given the wrong version and still pass.
  ASSERT_NE(plain, changed);
  constexpr int kThreads = 16;
  std::atomic<int> good{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 10; ++i) {
        // Mixes changed and plain draws within a thread: thread 0 changes its picture in rounds 0,
        // 3, 6 and 9.
        const bool change = (t + i) % 3 == 0;
        std::vector<DWORD> pixels;
        draw(change, &pixels);
        if (pixels != (change ? changed : plain)) return;
      }
      ++good;
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(good.load(), kThreads);
}

TEST(GdiplusSurface, WindowPaintingShowsInPixelsAndPng) {
  tavro_test::TempDir dir;
  HWND w = MakeWindow(40, 30);
  ASSERT_TRUE(w);
  EXPECT_EQ(gdiplustest::WindowPixel(w, 5, 5), 0xFFF0F0F0u);  // unpainted: the dialog face colour
  HDC dc = GetDC(w);
  HBRUSH green = CreateSolidBrush(RGB(0, 200, 0));
  RECT r{0, 0, 10, 10};
  FillRect(dc, &r, green);
  DeleteObject(green);
  {
    Graphics g(dc);
    Bitmap png(Write(dir, "a.png", Png(6, 4, 255)).c_str());
    // Covers x from 20 to 31 and y from 10 to 17, with red up to x = 25, so (21, 11) is red and
    // (30, 16) blue.
    g.DrawImage(&png, 20, 10, 12, 8);  // scaled 2x
  }
  ReleaseDC(w, dc);
  EXPECT_EQ(gdiplustest::WindowPixel(w, 5, 5), 0xFF00C800u);
  EXPECT_EQ(gdiplustest::WindowPixel(w, 21, 11), 0xFFFF0000u);
  EXPECT_EQ(gdiplustest::WindowPixel(w, 30, 16), 0xFF0000FFu);

  const std::string png = (dir.path() / "window.png").string();
  ASSERT_TRUE(gdiplustest::SaveWindowPng(w, png));
  int pw = 0, ph = 0, n = 0;
  unsigned char* px = stbi_load(png.c_str(), &pw, &ph, &n, 4);
  ASSERT_TRUE(px);
  EXPECT_EQ(pw, 40);
  EXPECT_EQ(ph, 30);
  // The green byte of pixel (5, 5), at offset (5 * 40 + 5) * 4 + 1 = 821; it carries the 200 of
  // the brush.
  EXPECT_EQ(px[(5 * 40 + 5) * 4 + 1], 200);
  stbi_image_free(px);
  DestroyWindow(w);
  // The window is gone, so there is nothing to save and the call must report failure, even though
  // the file from the first save exists.
  EXPECT_FALSE(gdiplustest::SaveWindowPng(w, png));
}

TEST(GdiplusSurface, MemoryDcBlitsAndAlphaBlendsPremultipliedPixels) {
  HWND w = MakeWindow(8, 8);
  HDC dc = GetDC(w);
  HDC mem = CreateCompatibleDC(dc);
  uint32_t half[4] = {0x80800000, 0x80800000, 0x80800000, 0x80800000};  // red, alpha 128, premultiplied
  HBITMAP bmp = CreateBitmap(2, 2, 1, 32, half);
  HGDIOBJ old = SelectObject(mem, bmp);
  EXPECT_FALSE(DeleteObject(bmp));  // still selected
  BLENDFUNCTION blend{AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
  HBRUSH white = CreateSolidBrush(RGB(255, 255, 255));
  RECT all{0, 0, 8, 8};
  FillRect(dc, &all, white);
  EXPECT_TRUE(AlphaBlend(dc, 0, 0, 2, 2, mem, 0, 0, 2, 2, blend));
  EXPECT_TRUE(BitBlt(dc, 4, 4, 2, 2, mem, 0, 0, SRCCOPY));
  // Source over white: red is 128 + 255 * 127 / 255 = 255, while green and blue are 0 + 127. Were
  // the source colour multiplied by its alpha once more, red would come out near 191.
  EXPECT_EQ(GetPixel(dc, 1, 1), RGB(255, 127, 127));
  // Lies between the two 2 x 2 areas written, so it shows that neither spilled over.
  EXPECT_EQ(GetPixel(dc, 3, 3), RGB(255, 255, 255));
  // GetPixel returns no alpha, so the top byte is read from the window's own pixels.
  EXPECT_EQ(gdiplustest::WindowPixel(w, 4, 4) >> 24, 0x80u);  // a copy keeps the alpha
  // The bitmap has to leave the DC first; the same DeleteObject call that failed above then
  // succeeds.
  SelectObject(mem, old);
  EXPECT_TRUE(DeleteObject(bmp));
  DeleteObject(white);
  DeleteDC(mem);
  ReleaseDC(w, dc);
  DestroyWindow(w);
}

TEST(GdiplusSurface, BlitsFromAnotherThreadAreSeenWhole) {
  const int kSide = 800;  // big enough that a copy takes a while
  HWND w = MakeWindow(kSide, kSide);
  HBITMAP bitmaps[2] = {};
  // Returns a memory DC with the bitmap still selected and hands the bitmap out through bmp. The
  // caller owns both and must delete the DC first, since a selected bitmap can't be deleted.
  auto solid = [&](COLORREF c, HBITMAP& bmp) {
    HDC mem = CreateCompatibleDC(nullptr);
    bmp = CreateCompatibleBitmap(mem, kSide, kSide);
    SelectObject(mem, bmp);
    HBRUSH b = CreateSolidBrush(c);
    RECT all{0, 0, kSide, kSide};
    FillRect(mem, &all, b);
    DeleteObject(b);
    return mem;
  };
  HDC red = solid(RGB(255, 0, 0), bitmaps[0]), blue = solid(RGB(0, 0, 255), bitmaps[1]);
  HDC first = GetDC(w);
  BitBlt(first, 0, 0, kSide, kSide, red, 0, 0, SRCCOPY);
  ReleaseDC(w, first);
  std::atomic<bool> done{false};
  // A streaming library draws frames into a window it does not own.
  std::thread painter([&] {
    for (int i = 0; i < 60; ++i) {
      HDC dc = GetDC(w);
      BitBlt(dc, 0, 0, kSide, kSide, i % 2 ? red : blue, 0, 0, SRCCOPY);
      ReleaseDC(w, dc);
    }
    done = true;
  });
  int looks = 0;
  // Looks at least once even if the painter is done before the loop starts; otherwise the test
  // could pass without checking anything.
  while (!done || looks == 0) {
    // Both corners come from one snapshot. Two separate reads of the window could fall on either
    // side of a blit and differ although each frame was whole.
    gdiplustest::WindowPicture pic(w);
    EXPECT_EQ(pic.Pixel(0, 0), pic.Pixel(kSide - 1, kSide - 1));  // never half a frame
    ++looks;
  }
  painter.join();
  DeleteDC(red);
  DeleteDC(blue);
  for (HBITMAP b : bitmaps) DeleteObject(b);
  DestroyWindow(w);
}

// The pixels of surfaces that went serve the next ones of their size: a new
// bitmap still starts transparent and a new window in the dialog face
// colour, whatever the earlier surface held.
void ExpectNewSurfacesClear(int width, int height) {
  const int kW = width, kH = height;
  const RECT all{0, 0, kW, kH};
  HBRUSH red = CreateSolidBrush(RGB(255, 0, 0));
  HWND shown = MakeWindow(kW, kH);  // where a bitmap is copied to be read
  // The first round leaves red surfaces behind; the later ones get the chance to take over those
  // pixels and must not show them.
  for (int round = 0; round < 3; ++round) {
    HDC mem = CreateCompatibleDC(nullptr);
    HBITMAP bmp = CreateCompatibleBitmap(mem, kW, kH);
    HGDIOBJ old = SelectObject(mem, bmp);
    HDC dc = GetDC(shown);
    // The pixel hook reads windows, so the bitmap is copied into one. The copy keeps alpha, so a
    // transparent bitmap reads as 0 and not as opaque black.
    BitBlt(dc, 0, 0, kW, kH, mem, 0, 0, SRCCOPY);
    ReleaseDC(shown, dc);
    EXPECT_EQ(gdiplustest::WindowPixel(shown, kW / 2, kH / 2), 0u) << round;  // transparent
    // Painted just before it is dropped, so pixels passed on without clearing would show red in
    // the next surface of this size.
    FillRect(mem, &all, red);
    SelectObject(mem, old);
    EXPECT_TRUE(DeleteObject(bmp));
    DeleteDC(mem);

    HWND w = MakeWindow(kW, kH);
    EXPECT_EQ(gdiplustest::WindowPixel(w, kW / 2, kH / 2), 0xFFF0F0F0u) << round;
    dc = GetDC(w);
    // The window is painted red before it goes, for the same reason as the bitmap above; the check
    // after it confirms that the red really arrived.
    FillRect(dc, &all, red);
    ReleaseDC(w, dc);
    EXPECT_EQ(gdiplustest::WindowPixel(w, kW / 2, kH / 2), 0xFFFF0000u);
    DestroyWindow(w);
  }
  DeleteObject(red);
  DestroyWindow(shown);
}

// Two sizes take the two storage paths: 300 x 200 needs 240,000 bytes and 800 x 600 needs
// 1,920,000.
TEST(GdiplusSurface, NewSurfacesStartClearWhereEarlierOnesWerePainted) {
  // Large enough for their pixels to be kept: on the heap, and mapped.
  for (const SIZE size : {SIZE{300, 200}, SIZE{800, 600}}) {
    SCOPED_TRACE(size.cx);
    ExpectNewSurfacesClear(size.cx, size.cy);
  }
}

// Pixels kept for the next surfaces go back to the system once none took
// them for the keeping time: after previews went, their memory does not stay.
TEST(GdiplusSurface, KeptPixelsGoBackOnceNoSurfaceTookThem) {
  using namespace std::chrono_literals;
  gdiplustest::KeepFreedPixelsFor(1ms);  // what earlier cases left goes first
  ASSERT_TRUE(tavro_test::Eventually([] { return gdiplustest::KeptPixelBytes() == 0; }));
  // Long enough that nothing runs out between dropping the two bitmaps and counting their bytes.
  gdiplustest::KeepFreedPixelsFor(1h);
  HDC mem = CreateCompatibleDC(nullptr);
  // A preview's render child (mapped) and a toolbar's picture (on the heap).
  for (const SIZE size : {SIZE{720, 1280}, SIZE{200, 120}}) {
    HBITMAP bmp = CreateCompatibleBitmap(mem, size.cx, size.cy);
    ASSERT_NE(bmp, nullptr);
    EXPECT_TRUE(DeleteObject(bmp));
  }
  // 720 x 1280 takes 3,686,400 bytes and 200 x 120 takes 96,000, so at least 3,782,400 must be
  // kept.
  EXPECT_GE(gdiplustest::KeptPixelBytes(), size_t{720 * 1280 * 4 + 200 * 120 * 4});
  gdiplustest::KeepFreedPixelsFor(1ms);
  EXPECT_TRUE(tavro_test::Eventually([] { return gdiplustest::KeptPixelBytes() == 0; }))
      << gdiplustest::KeptPixelBytes() << " bytes kept";

  // Surfaces made and dropped on several threads while kept pixels go back:
  // each new one still starts clear.
  gdiplustest::KeepFreedPixelsFor(1ms);
  std::vector<std::thread> threads;
  std::atomic<int> dirty{0};
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&dirty, t] {
      HDC dc = CreateCompatibleDC(nullptr);
      HBRUSH brush = CreateSolidBrush(RGB(255, 0, 0));
      // Even threads use 512 and odd ones 576, so two threads share each size and can be handed
      // pixels the other has just painted.
      const int side = 512 + 64 * (t % 2);
      const RECT all{0, 0, side, side};
      for (int round = 0; round < 40; ++round) {
        HBITMAP bmp = CreateCompatibleBitmap(dc, side, side);
        HGDIOBJ old = SelectObject(dc, bmp);
        // A cleared bitmap reads 0, while red left from an earlier one reads 255.
        if (GetPixel(dc, side / 2, side / 2) != 0) ++dirty;
        FillRect(dc, &all, brush);
        SelectObject(dc, old);
        DeleteObject(bmp);
      }
      DeleteObject(brush);
      DeleteDC(dc);
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(dirty.load(), 0);
  EXPECT_TRUE(tavro_test::Eventually([] { return gdiplustest::KeptPixelBytes() == 0; }));
  DeleteDC(mem);
  // Sets a keeping time of five seconds for the tests that follow, in place of the 1 ms used here.
  gdiplustest::KeepFreedPixelsFor(5000ms);
}


TEST(GdiplusText, FixedMetricsMakeMeasuringExact) {
  gdiplustest::UseFixedTextMetrics(10, 16);
  Bitmap bmp(100, 50);
  Graphics g(&bmp);
  Font font(L"微软雅黑", 14, FontStyleRegular, UnitPixel);
  ASSERT_EQ(font.GetLastStatus(), Ok);
  EXPECT_EQ(font.GetHeight(&g), 16);
  // A box 55 wide takes five characters of 10. At height 16 one line shows and 5 of the 8 fit; at
  // 17 a second line begins, so all 8 do. Height 0 sets no limit, and the line break counts as a
  // fitted character: "ab\ncd" gives 5. A box 5 wide holds no character at all.
  struct Case {
    std::wstring text;
    RectF box;
    INT fitted, lines;
    REAL width;
  } cases[] = {
      {L"一二三四五六七八", RectF(0, 0, 55, 16), 5, 1, 50},
      {L"一二三四五六七八", RectF(0, 0, 55, 17), 8, 2, 50},  // a partly shown line counts
      {L"abc", RectF(0, 0, 100, 16), 3, 1, 30},
      {L"ab\ncd", RectF(0, 0, 100, 0), 5, 2, 20},
      {L"abc", RectF(0, 0, 5, 16), 0, 0, 0},
  };
  for (auto& c : cases) {
    RectF bounds;
    // Starts at -1 because 0 is a valid result in the last case; an output left unwritten would
    // otherwise pass there.
    INT fitted = -1, lines = -1;
    g.MeasureString(c.text.c_str(), -1, &font, c.box, nullptr, &bounds, &fitted, &lines);
    EXPECT_EQ(fitted, c.fitted);
    EXPECT_EQ(lines, c.lines);
    EXPECT_EQ(bounds.Width, c.width);
  }
  GraphicsPath path;
  FontFamily family(L"微软雅黑");
  path.AddString(L"abcd", -1, &family, FontStyleRegular, 14, PointF(3, 0), nullptr);
  RectF ink;
  path.GetBounds(&ink);
  // The outline starts at the x of the given origin and is 4 * 10 wide, so the fixed widths apply
  // to paths as well as to MeasureString.
  EXPECT_EQ(ink.X, 3);
  EXPECT_EQ(ink.Width, 40);
  gdiplustest::UseFontTextMetrics();
}

TEST(GdiplusText, FontsMapToInstalledFamilies) {
  EXPECT_TRUE(FontFamily(L"微软雅黑").IsAvailable());
  EXPECT_FALSE(FontFamily(L"No Such Family 42").IsAvailable());
  // An explicitly built font reports the missing family instead of quietly taking a substitute.
  EXPECT_EQ(Font(L"No Such Family 42", 12, FontStyleRegular, UnitPixel).GetLastStatus(), FontFamilyNotFound);
  EXPECT_TRUE(FontFamily::GenericSansSerif()->IsAvailable());
  Bitmap bmp(60, 30);
  Graphics g(&bmp);
  g.Clear(Color(255, 255, 255, 255));
  Font font(L"微软雅黑", 20, FontStyleRegular, UnitPixel);
  SolidBrush black(Color(255, 0, 0, 0));
  g.DrawString(L"中文", -1, &font, RectF(0, 0, 60, 30), nullptr, &black);
  int dark = 0;
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 60; ++x) {
      Color c;
      bmp.GetPixel(x, y, &c);
      // The comparison adds 0 or 1. Text is black on white, so a red channel below 128 marks a
      // pixel that is mainly ink and leaves out faint edges.
      dark += c.GetR() < 128;
    }
  EXPECT_GT(dark, 20);  // the CJK glyphs were drawn, not boxes of nothing
}

// Previews and simulated phones draw their text from hundreds of threads:
// each thread here draws into a picture of its own in many sizes and faces,
// so fonts are made, cached and dropped while others draw with them.
TEST(GdiplusText, ManyThreadsDrawTextIntoTheirOwnPictures) {
  constexpr int kThreads = 64;
  constexpr int kRounds = 100;
  const wchar_t* const families[] = {L"微软雅黑", L"Microsoft Sans Serif"};
  std::atomic<int> inked{0}, measured{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      Bitmap bmp(160, 40);
      Graphics g(&bmp);
      SolidBrush black(Color(255, 0, 0, 0));
      bool allInked = true, allMeasured = true;
      for (int i = 0; i < kRounds; ++i) {
        // Sizes run from 8 to 36: thread 5 in round 10 gets 8 + 45 % 29 = 24. Neighbouring threads
        // go through the same sizes in different rounds, so they share fonts as well as making new
        // ones.
        const REAL size = static_cast<REAL>(8 + (t * 7 + i) % 29);
        Font font(families[(t + i) % 2], size, (t + i) % 3 ? FontStyleRegular : FontStyleBold, UnitPixel);
        const std::wstring text = L"手机 " + std::to_wstring(t) + L" 帧 " + std::to_wstring(i);
        g.Clear(Color(255, 255, 255, 255));
        g.DrawString(text.c_str(), -1, &font, PointF(0, 0), &black);
        RectF box;
        g.MeasureString(text.c_str(), -1, &font, PointF(0, 0), &box);
        allMeasured = allMeasured && box.Width > 0 && box.Height > 0;
        Color c;
        bool dark = false;
        // Both loops stop at the first dark pixel, which keeps the check cheap over 6,400
        // drawings. The bitmap is cleared each round, so ink from the round before can't count.
        for (int y = 0; y < 40 && !dark; ++y)
          for (int x = 0; x < 160 && !dark; ++x) dark = bmp.GetPixel(x, y, &c) == Ok && c.GetR() < 128;
        allInked = allInked && dark;
        // The phones' way: GDI text in a memory DC, a font made for each frame.
        HDC dc = CreateCompatibleDC(nullptr);
        HBITMAP pixels = CreateCompatibleBitmap(dc, 160, 40);
        HGDIOBJ oldBitmap = SelectObject(dc, pixels);
        // A negative height asks for the height of the characters, not of the whole cell.
        HFONT gdiFont = CreateFontW(-static_cast<int>(size), 0, 0, 0, i % 2 ? FW_BOLD : FW_NORMAL, 0, 0, 0,
                                    DEFAULT_CHARSET, 0, 0, 0, 0, L"Arial");
        HGDIOBJ oldFont = SelectObject(dc, gdiFont);
        RECT r{0, 0, 160, 40};
        allMeasured = allMeasured && DrawTextW(dc, text.c_str(), -1, &r, DT_CENTER | DT_SINGLELINE) > 0;
        // Font and bitmap are each taken out of the DC before they are deleted, because a selected
        // object can't be.
        SelectObject(dc, oldFont);
        DeleteObject(gdiFont);
        SelectObject(dc, oldBitmap);
        DeleteObject(pixels);
        DeleteDC(dc);
      }
      inked += allInked;
      measured += allMeasured;
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(inked.load(), kThreads);
  EXPECT_EQ(measured.load(), kThreads);
  // Empties the journal of the 6,400 strings drawn here, so they don't stay in memory or turn up
  // in a later test.
  gdiplustest::TakeDrawnText();
}

TEST(OlePicture, LoadsFromAStreamAndRendersUpright) {
  // Top half red, bottom half blue: an upside-down render would show blue first.
  std::vector<gdiplustest::GifFrameSpec> frames{{0, 0, 2, 4, {1, 1, 1, 1, 2, 2, 2, 2}, -1, 0, -1}};
  // Palette entry 1 is red and 2 is blue, which gives two red rows above two blue ones.
  auto gif = gdiplustest::EncodeGif(2, 4, {0, 0, 0, 255, 0, 0, 0, 0, 255}, frames, false);
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, gif.size());
  memcpy(GlobalLock(block), gif.data(), gif.size());
  GlobalUnlock(block);
  IStream* stream = nullptr;
  // TRUE makes the stream own the block and free it with its last reference, so the test never
  // frees the block itself.
  ASSERT_EQ(CreateStreamOnHGlobal(block, TRUE, &stream), S_OK);
  IPicture* picture = nullptr;
  ASSERT_EQ(
      OleLoadPicture(stream, static_cast<LONG>(gif.size()), FALSE, IID_IPicture, reinterpret_cast<void**>(&picture)),
      S_OK);
  // Released before rendering, so the picture must not depend on this reference to the stream.
  stream->Release();
  OLE_XSIZE_HIMETRIC hw = 0;
  OLE_YSIZE_HIMETRIC hh = 0;
  picture->get_Width(&hw);
  picture->get_Height(&hh);
  // OLE sizes are in hundredths of a millimetre: 2 pixels at 96 dpi are 2 * 2540 / 96 = 52.9,
  // rounded to 53.
  EXPECT_EQ(hw, MulDiv(2, 2540, 96));
  HDC mem = CreateCompatibleDC(nullptr);
  HBITMAP bmp = CreateCompatibleBitmap(mem, 2, 4);
  HGDIOBJ old = SelectObject(mem, bmp);
  // The picture's own coordinates run upwards, so the source starts at hh and has the height -hh;
  // the result then stands upright.
  EXPECT_EQ(picture->Render(mem, 0, 0, 2, 4, 0, hh, hw, -hh, nullptr), S_OK);
  EXPECT_EQ(GetPixel(mem, 0, 0), RGB(255, 0, 0));
  EXPECT_EQ(GetPixel(mem, 0, 3), RGB(0, 0, 255));
  picture->Release();
  SelectObject(mem, old);
  DeleteObject(bmp);
  DeleteDC(mem);

  IStream* junk = nullptr;
  HGLOBAL empty = GlobalAlloc(GMEM_MOVEABLE, 8);
  CreateStreamOnHGlobal(empty, TRUE, &junk);
  EXPECT_TRUE(FAILED(OleLoadPicture(junk, 8, FALSE, IID_IPicture, reinterpret_cast<void**>(&picture))));
  junk->Release();
}

TEST(GdiRegion, RoundedWindowRegionIsKept) {
  HWND w = MakeWindow(50, 40);
  int ew = 0, eh = 0;
  EXPECT_FALSE(gdiplustest::WindowRegionCorners(w, &ew, &eh));
  // After a successful call the window owns the region, so the handle is neither kept nor deleted
  // here.
  SetWindowRgn(w, CreateRoundRectRgn(0, 0, 51, 41, 5, 5), TRUE);
  ASSERT_TRUE(gdiplustest::WindowRegionCorners(w, &ew, &eh));
  EXPECT_EQ(ew, 5);
  // GetWindowRgn copies into a region that already exists, so an empty one is made first; this
  // copy does belong to the test.
  HRGN copy = CreateRectRgn(0, 0, 0, 0);
  EXPECT_EQ(GetWindowRgn(w, copy), COMPLEXREGION);
  RECT box{};
  GetRgnBox(copy, &box);
  EXPECT_EQ(box.right, 51);
  DeleteObject(copy);
  // A null region takes the shape off again, and the corner query then fails as it did at the
  // start.
  SetWindowRgn(w, nullptr, FALSE);
  EXPECT_FALSE(gdiplustest::WindowRegionCorners(w, &ew, &eh));
  DestroyWindow(w);
}

// ---- static controls, text and icons ----

struct Ink {
  int count = 0;
  // Starts inside out, so the first pixel found sets all four edges. With count 0 it stays that
  // way and holds no usable size.
  RECT box{INT_MAX, INT_MAX, INT_MIN, INT_MIN};
};
// Pixels of the window as it shows, inside r, that differ from the background.
Ink InkIn(HWND hwnd, const RECT& r, DWORD background) {
  Ink ink;
  const gdiplustest::WindowPicture picture(hwnd);
  for (int y = r.top; y < r.bottom; ++y)
    for (int x = r.left; x < r.right; ++x) {
      if (picture.Pixel(x, y) == background) continue;
      ++ink.count;
      // Right and bottom lie one past the last pixel, as in other RECTs: a single dot at (3, 5)
      // gives 3, 5, 4, 6, so right - left is the width.
      ink.box = {std::min<LONG>(ink.box.left, x), std::min<LONG>(ink.box.top, y),
                 std::max<LONG>(ink.box.right, x + 1), std::max<LONG>(ink.box.bottom, y + 1)};
    }
  return ink;
}

// The same colour as kDarkArgb in the other byte order: 49, 48, 47 is 0x31, 0x30, 0x2F. Change
// both together.
constexpr COLORREF kDark = RGB(49, 48, 47);
constexpr DWORD kDarkArgb = 0xFF31302F;

// Answers WM_CTLCOLORSTATIC as labels' owners do: control 1 white on
// nothing (see-through), 2 red on blue, others left to the defaults.
LRESULT CALLBACK LabelOwnerProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg != WM_CTLCOLORSTATIC) return DefWindowProcW(hwnd, msg, wParam, lParam);
  HDC dc = reinterpret_cast<HDC>(wParam);
  // Made once and kept, because the control paints with the brush after this procedure has
  // returned it.
  static HBRUSH blue = CreateSolidBrush(RGB(0, 0, 255));
  switch (GetDlgCtrlID(reinterpret_cast<HWND>(lParam))) {
    case 1:
      SetTextColor(dc, RGB(255, 255, 255));
      SetBkMode(dc, TRANSPARENT);
      // The null brush fills nothing, so the owner's dark surface shows behind the text.
      return reinterpret_cast<LRESULT>(GetStockObject(NULL_BRUSH));
    case 2:
      SetTextColor(dc, RGB(255, 0, 0));
      SetBkColor(dc, RGB(0, 0, 255));
      return reinterpret_cast<LRESULT>(blue);
    default:
      return 0;
  }
}

class StaticControlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = LabelOwnerProc;
    wc.lpszClassName = L"LabelOwner";
    // Runs for each test, so the class name is already taken from the second one on. The result
    // isn't checked here; the assertion on the window below shows whether the class is usable.
    RegisterClassExW(&wc);
    owner = CreateWindowExW(0, L"LabelOwner", L"", WS_POPUP | WS_VISIBLE, 0, 0, 300, 200, nullptr, nullptr, nullptr,
                            nullptr);
    ASSERT_TRUE(owner);
    HDC dc = GetDC(owner);
    HBRUSH dark = CreateSolidBrush(kDark);
    RECT all{0, 0, 300, 200};
    FillRect(dc, &all, dark);
    DeleteObject(dark);
    ReleaseDC(owner, dc);
    // Marks the owner as painted, so pumping messages later finds no pending paint for the area
    // just filled.
    ValidateRect(owner, nullptr);
  }
  // Child labels go with their owner, so a test needn't destroy each one.
  void TearDown() override { DestroyWindow(owner); }
  // r is given as edges in the owner's client area and turned into a size here. For a child window
  // the menu argument carries the id, which LabelOwnerProc reads to choose the colours.
  HWND Label(int id, LPCWSTR text, DWORD style, const RECT& r) {
    return CreateWindowExW(0, L"STATIC", text, WS_CHILD | WS_VISIBLE | style, r.left, r.top, r.right - r.left,
                           r.bottom - r.top, owner, reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), nullptr,
                           nullptr);
  }
  HWND owner = nullptr;
};

TEST_F(StaticControlTest, TextInTheColoursItsOwnerChooses) {
  const RECT see{10, 10, 90, 40}, solid{10, 50, 90, 80}, plain{10, 90, 90, 120};
  Label(1, L"公告", SS_LEFT, see);
  Label(2, L"公告", SS_LEFT, solid);
  Label(3, L"公告", SS_LEFT, plain);
  // Labels paint when their messages are handled, so their pixels can be read only after this.
  win32test::PumpPendingMessages();
  tavro_test::TempDir dir;
  EXPECT_TRUE(gdiplustest::SaveWindowPng(owner, (dir.path() / "static-labels.png").string()));

  struct Case {
    const char* what;
    RECT r;
    DWORD background;
    // Tells strong text pixels from the rest by channel limits, because smoothed edges mix the
    // text colour with the background.
    bool (*isInk)(DWORD);
  } cases[] = {
      {"white on the owner's own background", see, kDarkArgb, [](DWORD p) { return (p & 0xFF) > 0xC0; }},
      {"red on blue", solid, 0xFF0000FF, [](DWORD p) { return ((p >> 16) & 0xFF) > 0xC0 && (p & 0xFF) < 0x40; }},
      {"default: black on the dialog face", plain, 0xFFF0F0F0, [](DWORD p) { return (p & 0xFF) < 0x40; }},
  };
  const gdiplustest::WindowPicture picture(owner);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The text is at the top left, so this corner shows the bare background.
    EXPECT_EQ(picture.Pixel(c.r.right - 2, c.r.bottom - 2), c.background);
    int strong = 0;
    for (int y = c.r.top; y < c.r.bottom; ++y)
      for (int x = c.r.left; x < c.r.right; ++x) strong += c.isInk(picture.Pixel(x, y));
    EXPECT_GT(strong, 20);
  }
}

TEST_F(StaticControlTest, AlignmentFontAndNewTextFollowTheControl) {
  const RECT box{0, 0, 200, 60};
  struct Case {
    const char* what;
    DWORD style;
    // Ranges, because the glyph width depends on the font. In the 200 wide box, a centred left
    // edge from 70 to 95 allows text 60 to 10 wide.
    int inkLeftMin, inkLeftMax, inkTopMin, inkTopMax;
  } cases[] = {
      {"left, top", SS_LEFT, 0, 3, 0, 8},
      {"centred", SS_CENTER, 70, 95, 0, 8},
      {"right", SS_RIGHT, 150, 190, 0, 8},
      {"centred vertically", SS_LEFT | SS_CENTERIMAGE, 0, 3, 15, 30},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    HWND label = Label(1, L"公告", c.style, {50, 20, 250, 80});
    win32test::PumpPendingMessages();
    // Label 1 is see-through, so its own surface stays 0 wherever there is no text, and anything
    // else is ink.
    const Ink ink = InkIn(label, box, 0);
    ASSERT_GT(ink.count, 20);
    EXPECT_GE(ink.box.left, c.inkLeftMin);
    EXPECT_LE(ink.box.left, c.inkLeftMax);
    EXPECT_GE(ink.box.top, c.inkTopMin);
    EXPECT_LE(ink.box.top, c.inkTopMax);
    DestroyWindow(label);
  }

  HWND label = Label(1, L"公告", SS_LEFT, {50, 20, 250, 80});
  win32test::PumpPendingMessages();
  const Ink small = InkIn(label, box, 0);
  HFONT big = CreateFontW(40, 0, 0, 0, FW_BOLD, FALSE, FALSE, FALSE, DEFAULT_CHARSET, 0, 0, 0, 0, L"微软雅黑");
  SendMessageW(label, WM_SETFONT, reinterpret_cast<WPARAM>(big), TRUE);
  EXPECT_EQ(reinterpret_cast<HFONT>(SendMessageW(label, WM_GETFONT, 0, 0)), big);
  win32test::PumpPendingMessages();
  const Ink large = InkIn(label, box, 0);
  // A margin of 10 rows rules out a mere rounding difference: the 40 high bold font must really
  // have been used.
  EXPECT_GT(large.box.bottom - large.box.top, small.box.bottom - small.box.top + 10);

  SetWindowTextW(label, L"");
  win32test::PumpPendingMessages();
  // The old text has to be erased from the see-through surface when the new one is empty, not just
  // left undrawn.
  EXPECT_EQ(InkIn(label, box, 0).count, 0);
  DestroyWindow(label);
  // The label never owned the font, so the test deletes it, after the label that used it is gone.
  DeleteObject(big);
}

TEST(GdiText, DrawTextBreaksLinesAndMeasures) {
  gdiplustest::UseFixedTextMetrics(10, 20);
  HDC dc = CreateCompatibleDC(nullptr);
  // With 10 per character and 20 per line: "abc def ghi" is 11 characters, so 110 in one line. As
  // a single line, "ab\ncdef" counts its break as a character: 70. "&Save &&" shows as "Save &",
  // so 60, but 80 when the prefix isn't interpreted. Of five characters without spaces, four fit
  // into 45, which gives 40 wide and two lines.
  struct Case {
    const wchar_t* text;
    UINT format;
    LONG width, height;
  } cases[] = {
      {L"abc def ghi", DT_WORDBREAK, 30, 60},  // 45 wide: one word a line
      {L"abc def ghi", 0, 110, 20},
      {L"ab\ncdef", 0, 40, 40},
      {L"ab\ncdef", DT_SINGLELINE, 70, 20},
      {L"一二三四五", DT_WORDBREAK, 40, 40},  // no spaces: broken where it overflows
      {L"&Save &&", 0, 60, 20},
      {L"&Save &&", DT_NOPREFIX, 80, 20},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::wstring(c.text)));
    // Starts at 5, 5 so that the width is 45 and not 50, and so that an origin wrongly counted
    // into the result shows.
    RECT r{5, 5, 50, 100};
    // DT_CALCRECT draws nothing; it shrinks or grows r to the text and returns the height.
    EXPECT_EQ(DrawTextW(dc, c.text, -1, &r, c.format | DT_CALCRECT), c.height);
    EXPECT_EQ(r.right - r.left, c.width);
    EXPECT_EQ(r.bottom - r.top, c.height);
  }
  DeleteDC(dc);
  gdiplustest::UseFontTextMetrics();
}

TEST(GdiIcon, DrawsTheRegisteredPictureAtTheSystemIconSize) {
  tavro_test::TempDir dir;
  Write(dir, "icon.png", Png(16, 16, 255));  // red left half, blue right half
  win32::SetIconResource(901, dir.winPath() + L"icon.png");
  // Gives icon 902, registered by bare file name, the directory where its picture is looked for;
  // 901 has a full path and doesn't need it.
  win32test::SetModuleFileName(dir.winPath() + L"prog.exe");
  win32::SetIconResource(902, L"icon.png");  // beside the executable
  HWND w = MakeWindow(60, 60);
  HDC dc = GetDC(w);
  for (UINT id : {901u, 902u}) {
    SCOPED_TRACE(id);
    HBRUSH white = CreateSolidBrush(RGB(255, 255, 255));
    RECT all{0, 0, 60, 60};
    FillRect(dc, &all, white);
    DeleteObject(white);
    ASSERT_TRUE(DrawIcon(dc, 10, 12, LoadIconW(nullptr, MAKEINTRESOURCEW(id))));
    EXPECT_EQ(gdiplustest::WindowPixel(w, 12, 14), 0xFFFF0000u);
    EXPECT_EQ(gdiplustest::WindowPixel(w, 40, 42), 0xFF0000FFu);  // 32 x 32 from 16 x 16
    // From (10, 12), 32 pixels reach to (41, 43), so this point and (9, 11) lie just outside and
    // keep the white.
    EXPECT_EQ(gdiplustest::WindowPixel(w, 43, 45), 0xFFFFFFFFu);
    EXPECT_EQ(gdiplustest::WindowPixel(w, 9, 11), 0xFFFFFFFFu);
  }
  EXPECT_FALSE(DrawIcon(dc, 0, 0, LoadIconW(nullptr, MAKEINTRESOURCEW(903))));  // no picture registered
  win32::SetIconResource(904, L"missing.png");
  // Here a picture is registered but its file doesn't exist; drawing must fail just as it does for
  // an id with no registration.
  EXPECT_FALSE(DrawIcon(dc, 0, 0, LoadIconW(nullptr, MAKEINTRESOURCEW(904))));
  EXPECT_FALSE(DrawIcon(dc, 0, 0, nullptr));
  ReleaseDC(w, dc);
  DestroyWindow(w);
  win32test::SetModuleFileName(L"");
}

TEST(Gdiplus, StartupIsCounted) {
  // The count may not be 0 if something else has started GDI+, so the test compares with where it
  // began.
  const int before = gdiplustest::GdiplusStartups();
  ULONG_PTR token = 0;
  GdiplusStartupInput input;
  ASSERT_EQ(GdiplusStartup(&token, &input, nullptr), Ok);
  EXPECT_EQ(gdiplustest::GdiplusStartups(), before + 1);
  GdiplusShutdown(token);
  EXPECT_EQ(gdiplustest::GdiplusStartups(), before);
}

}  // namespace

// A font made from a LOGFONT, set on a static and selected into a DC to
// measure text: the static keeps it, and the measure follows its height.
TEST(GdiplusText, FontFromLogFontMeasuresAndSetsOnAWindow) {
  gdiplustest::UseFixedTextMetrics(10, 16);
  CWnd parent;
  ASSERT_TRUE(parent.CreateEx(0, nullptr, L"parent", WS_POPUP, 0, 0, 200, 100, nullptr, nullptr));
  CStatic label;
  ASSERT_TRUE(label.Create(L"abc", WS_CHILD | WS_VISIBLE, CRect(0, 0, 100, 20), &parent));
  LOGFONTW lf{};
  lf.lfHeight = 19;
  lf.lfWeight = FW_BOLD;
  // lf was zeroed, so copying at most LF_FACESIZE - 1 characters leaves the terminator in place.
  wcsncpy(lf.lfFaceName, L"微软雅黑", LF_FACESIZE - 1);
  CFont font;
  ASSERT_TRUE(font.CreateFontIndirect(&lf));
  EXPECT_FALSE(font.CreateFontIndirect(&lf));  // one font per object
  label.SetFont(&font, TRUE);
  ASSERT_NE(label.GetFont(), nullptr);
  // Handles are compared, not CFont addresses, because GetFont may return a different wrapper
  // object for the same font.
  EXPECT_EQ(label.GetFont()->m_hObject, font.m_hObject);
  CClientDC dc(&label);
  CFont* old = dc.SelectObject(&font);  // null: no font was selected before
  const CSize size = dc.GetTextExtent(CString(L"abcd"));
  // Four characters at the fixed width of 10.
  EXPECT_EQ(size.cx, 40);
  EXPECT_GT(size.cy, 0);
  if (old) dc.SelectObject(old);
  // The label goes with its parent, so the font is no longer in use by a window when it is
  // deleted.
  parent.DestroyWindow();
  EXPECT_TRUE(font.DeleteObject());
  gdiplustest::UseFontTextMetrics();
}
