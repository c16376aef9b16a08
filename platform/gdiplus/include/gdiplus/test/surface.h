// Test side of the drawing layer: look at what windows show, make text
// measuring exact, and see what was sent to the debugger output.
#pragma once
#include <windows.h>

#include <chrono>
#include <cstddef>
#include <exception>
#include <string>
#include <vector>

namespace Gdiplus {
class Image;
}

namespace gdiplustest {
// The window's surface with its visible children drawn over it at their
// places, written as a PNG file (a Linux path), and a copy of the same name
// into the folder TAVRO_TEST_PICTURES names, when set. False when there is
// no such window or a file cannot be written.
bool SaveWindowPng(HWND hwnd, const std::string& path);
// Visible windows stacked as the screen shows them, the first at the bottom:
// each at its place over the first one's client area (which sets the size),
// a layered window blended at its constant alpha. Saved as SaveWindowPng does.
bool SaveStackPng(const std::vector<HWND>& bottomToTop, const std::string& path);
// The window as it shows now, its visible children drawn over it.
class WindowPicture {
 public:
  explicit WindowPicture(HWND hwnd);
  // The stack of windows as SaveStackPng composes it.
  explicit WindowPicture(const std::vector<HWND>& bottomToTop);
  // ARGB (not premultiplied); 0 outside the window or for no window.
  DWORD Pixel(int x, int y) const;

 private:
  void Take(void* composedSurface);  // reads every pixel, then frees the surface
  int m_width = 0, m_height = 0;
  std::vector<DWORD> m_pixels;
};
// The image's active frame as a PNG file.
bool SaveImagePng(Gdiplus::Image* image, const std::string& path);
// One pixel of the window's own surface, as ARGB (not premultiplied); 0 for
// a point outside it or no window.
DWORD WindowPixel(HWND hwnd, int x, int y);
// Every character advances the given pixels and a line is lineHeight pixels
// high (ascent: 0.8 of it); ink bounds are the advances. 0 goes back to the
// font's own metrics.
void UseFixedTextMetrics(float advance, float lineHeight);
void UseFontTextMetrics();
// The journals below (drawn text, drawn pictures, debug output) are kept
// only while a test asks for them; the product keeps none.
void KeepJournal(bool keep);
// Every line GDI+ DrawString drew since the last call, with where it went
// (x after alignment, top of the line), oldest first.
struct DrawnText {
  std::wstring text;
  float x = 0;
  float y = 0;
};
std::vector<DrawnText> TakeDrawnText();
// Every picture GDI+ DrawImage drew since the last call: the file name of
// a picture loaded from a file (empty otherwise) and the target rectangle.
struct DrawnImage {
  std::wstring file;
  float x = 0;
  float y = 0;
  float width = 0;
  float height = 0;
};
std::vector<DrawnImage> TakeDrawnImages();
// The next DrawImage of a picture loaded from a file of that name throws the
// error (once), as a failing driver's call may; a null error clears it.
void ThrowInDrawImageOf(const std::wstring& file, std::exception_ptr error);
// A picture drawn scaled is kept for drawing again at the same size (on by
// default); off, every draw scales afresh and what was kept is dropped.
void CacheScaledPictures(bool on);
struct ScaledPictureCounts {
  size_t made = 0;       // scaled pictures made for keeping so far
  size_t bytesKept = 0;  // pixel bytes kept now
};
ScaledPictureCounts ScaledPictures();
// Pixel memory of surfaces that went, kept for the surfaces made next: the
// bytes kept now. What no surface took for a while (5 s by default) goes back
// to the system.
size_t KeptPixelBytes();
void KeepFreedPixelsFor(std::chrono::milliseconds keepFor);
// Startups minus shutdowns of GDI+.
int GdiplusStartups();
// Lines given to OutputDebugString since the last call.
std::vector<std::wstring> TakeDebugOutput();
// The rounded corners of the window's region (0 x 0 for a rectangle); false
// when the window has no region.
bool WindowRegionCorners(HWND hwnd, int* widthEllipse, int* heightEllipse);
}  // namespace gdiplustest
