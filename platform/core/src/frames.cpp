// A phone's frames, drawn with GDI: into its render window from the phone's
// thread, and as PNG bytes for screenshots and preview pictures.
#include <atlimage.h>
#include <cairo.h>

#include <algorithm>

#include "core_internal.h"

using namespace core::detail;

namespace {

cairo_status_t AppendBytes(void* closure, const unsigned char* data, unsigned int length) {
  static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
  return CAIRO_STATUS_SUCCESS;
}

void FillColor(HDC dc, const RECT& r, COLORREF color) {
  HBRUSH b = CreateSolidBrush(color);
  FillRect(dc, &r, b);
  DeleteObject(b);
}

}  // namespace

namespace core::detail {

// The phone's colour fills the frame; a white band on top carries its id,
// the middle the frame number and orientation; a white square in the lower
// quarter moves with the frame number. The bottom rows are always the
// phone's colour.
void PaintFrame(HDC dc, int width, int height, const FrameInfo& info) {
  const RECT all{0, 0, width, height};
  FillColor(dc, all, coretest::PhoneColor(info.deviceId));
  const RECT band{0, 0, width, std::max(1, height / 8)};
  FillColor(dc, band, RGB(255, 255, 255));
  const int side = std::max(4, std::min(width, height) / 10);
  const int travel = std::max(1, width - side);
  const int x = static_cast<int>((info.frame * 8) % travel);
  const RECT marker{x, height * 3 / 4, x + side, height * 3 / 4 + side};
  FillColor(dc, marker, RGB(255, 255, 255));

  HFONT font = CreateFontW(-std::max(8, std::min(width, height) / 14), 0, 0, 0, FW_BOLD, 0, 0, 0, DEFAULT_CHARSET, 0, 0,
                           0, 0, L"Arial");
  HGDIOBJ oldFont = SelectObject(dc, font);
  SetBkMode(dc, TRANSPARENT);
  SetTextColor(dc, RGB(0, 0, 0));
  std::wstring id = L"phone " + std::to_wstring(info.deviceId);
  RECT idRect = band;
  DrawTextW(dc, id.c_str(), -1, &idRect, DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
  SetTextColor(dc, RGB(255, 255, 255));
  std::wstring body = L"frame " + std::to_wstring(info.frame) + L"\n" + (info.landscape ? L"landscape" : L"portrait");
  RECT bodyRect{0, height / 3, width, height * 3 / 4};
  DrawTextW(dc, body.c_str(), -1, &bodyRect, DT_CENTER | DT_NOPREFIX);
  SelectObject(dc, oldFont);
  DeleteObject(font);
}

std::string FramePng(const FrameInfo& info, int width, int height) {
  CImage picture;
  if (!picture.Create(width, height, 32)) return {};
  HDC dc = CreateCompatibleDC(nullptr);
  HGDIOBJ old = SelectObject(dc, static_cast<HBITMAP>(picture));
  PaintFrame(dc, width, height, info);
  SelectObject(dc, old);
  DeleteDC(dc);
  // The bitmap's pixels are the drawing layer's own (premultiplied ARGB):
  // its PNG writer takes them as they are.
  cairo_surface_t* s = cairo_image_surface_create_for_data(static_cast<unsigned char*>(picture.GetBits()),
                                                           CAIRO_FORMAT_ARGB32, width, height, picture.GetPitch());
  std::string png;
  if (cairo_surface_write_to_png_stream(s, AppendBytes, &png) != CAIRO_STATUS_SUCCESS) png.clear();
  cairo_surface_destroy(s);
  return png;
}

WindowPainter::~WindowPainter() { Drop(); }

void WindowPainter::Drop() {
  if (m_dc) {
    SelectObject(m_dc, m_old);
    DeleteDC(m_dc);
  }
  if (m_bitmap) DeleteObject(m_bitmap);
  m_dc = nullptr;
  m_bitmap = nullptr;
  m_width = m_height = 0;
}

bool WindowPainter::Paint(HWND render, const FrameInfo& info) {
  RECT client{};
  if (!GetClientRect(render, &client)) return false;
  const int w = std::max<int>(1, client.right), h = std::max<int>(1, client.bottom);
  if (w != m_width || h != m_height) {
    Drop();
    m_dc = CreateCompatibleDC(nullptr);
    m_bitmap = CreateCompatibleBitmap(m_dc, w, h);
    m_old = SelectObject(m_dc, m_bitmap);
    m_width = w;
    m_height = h;
  }
  PaintFrame(m_dc, w, h, info);
  HDC window = GetDC(render);
  if (!window) return false;
  BitBlt(window, 0, 0, w, h, m_dc, 0, 0, SRCCOPY);
  ReleaseDC(render, window);
  return true;
}

}  // namespace core::detail
