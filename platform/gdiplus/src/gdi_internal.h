// Internal: GDI objects, device contexts and window surfaces shared by the
// GDI, OLE picture and GDI+ parts.
#pragma once
#include <cairo.h>
#include <windows.h>

#include <string>

namespace gdi::detail {

struct GdiObject {
  enum Kind { kBitmap, kBrush, kPen, kFont, kRegion };
  explicit GdiObject(Kind k) : kind(k) {}
  virtual ~GdiObject() = default;
  Kind kind;
  bool stock = false;
};

struct GdiBitmap : GdiObject {
  GdiBitmap() : GdiObject(kBitmap) {}
  ~GdiBitmap() override;
  cairo_surface_t* surface = nullptr;  // 32-bit, top-down
  int bitsPerPixel = 32;
  HDC selectedIn = nullptr;
};

struct GdiBrush : GdiObject {
  GdiBrush() : GdiObject(kBrush) {}
  COLORREF color = 0;
  bool hollow = false;
};

struct GdiPen : GdiObject {
  GdiPen() : GdiObject(kPen) {}
  COLORREF color = 0;
  int width = 1;
  bool hollow = false;
};

struct GdiFont : GdiObject {
  GdiFont() : GdiObject(kFont) {}
  std::wstring face = L"微软雅黑";  // the system font of a Chinese Windows has CJK glyphs
  int height = 16;  // pixels
  bool cell = false;  // height is the character cell (ascent and descent), not the character
  bool bold = false;
};

struct GdiRegion : GdiObject {
  GdiRegion() : GdiObject(kRegion) {}
  RECT box{};
  int ellipseWidth = 0, ellipseHeight = 0;
};

// Registers a new object; the handle is its address.
HGDIOBJ Register(GdiObject* object);
// The live object behind a handle, or null.
GdiObject* Lookup(HGDIOBJ handle);
GdiBitmap* NewBitmap(int width, int height, int bitsPerPixel);

// The surface a DC draws into (no reference taken; valid while the DC is)
// and the DC's origin on it; null for no valid DC.
cairo_surface_t* DcSurface(HDC hdc, POINT* origin);
HWND DcWindow(HDC hdc);
int DcDpi(HDC hdc);

// The window's surface resized to its client area (new reference), or null
// for no window.
cairo_surface_t* WindowSurface(HWND hwnd);
// The surface as it is, without resizing (new reference), or null.
cairo_surface_t* ExistingWindowSurface(HWND hwnd);

// A fresh image surface of the size (at least 1 x 1), fully transparent;
// with `zeroed` false its pixels are undefined and the caller writes them all.
cairo_surface_t* NewSurface(int width, int height, bool zeroed = true);
void SetSourceColorRef(cairo_t* cr, COLORREF color);
void SetSourceArgb(cairo_t* cr, DWORD argb);
// ARGB (not premultiplied) of a premultiplied surface pixel; 0 outside.
DWORD ReadPixel(cairo_surface_t* surface, int x, int y);

std::string ToUtf8(const std::wstring& text);

// WM_PAINT of the predefined "STATIC" control (static_paint.cpp).
void PaintStaticControl(HWND hwnd);

// A DC goes: its pixel format goes with it (opengl.cpp).
void ForgetPixelFormat(HDC hdc);

// Whether the drawn texts, pictures and debug lines are kept for a test's
// look: off in the product, which nobody reads them in.
bool JournalKept();

}  // namespace gdi::detail
