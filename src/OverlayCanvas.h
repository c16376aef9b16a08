// Off-screen drawing for the see-through key-mapping windows: black (the
// colour their background shows as) under a GDI+ surface, copied to the
// window in one step when the canvas ends.
#pragma once
#include <gdiplus.h>
#include <windows.h>

#include <memory>

inline void FillBlack(HDC dc, const RECT& rect) {
  HBRUSH black = ::CreateSolidBrush(RGB(0, 0, 0));
  ::FillRect(dc, &rect, black);
  ::DeleteObject(black);
}

class OverlayCanvas {
 public:
  OverlayCanvas(HWND hwnd, const RECT& client)
      : m_hwnd(hwnd), m_width(client.right - client.left), m_height(client.bottom - client.top) {
    m_dc = ::GetDC(hwnd);
    m_mem = ::CreateCompatibleDC(m_dc);
    m_bitmap = ::CreateCompatibleBitmap(m_dc, m_width, m_height);
    m_old = ::SelectObject(m_mem, m_bitmap);
    FillBlack(m_mem, client);
    m_graphics = std::make_unique<Gdiplus::Graphics>(m_mem);
    m_graphics->SetInterpolationMode(Gdiplus::InterpolationModeHighQualityBilinear);
    m_graphics->Clear(Gdiplus::Color(0, 0, 0, 0));
  }
  ~OverlayCanvas() {
    m_graphics.reset();  // its drawing reaches the bitmap first
    ::BitBlt(m_dc, 0, 0, m_width, m_height, m_mem, 0, 0, SRCCOPY);
    ::SelectObject(m_mem, m_old);
    ::DeleteObject(m_bitmap);
    ::DeleteDC(m_mem);
    ::ReleaseDC(m_hwnd, m_dc);
  }
  OverlayCanvas(const OverlayCanvas&) = delete;
  OverlayCanvas& operator=(const OverlayCanvas&) = delete;

  Gdiplus::Graphics& Graphics() { return *m_graphics; }

 private:
  HWND m_hwnd;
  int m_width, m_height;
  HDC m_dc = nullptr, m_mem = nullptr;
  HBITMAP m_bitmap = nullptr;
  HGDIOBJ m_old = nullptr;
  std::unique_ptr<Gdiplus::Graphics> m_graphics;
};
