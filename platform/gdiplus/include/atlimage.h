// <atlimage.h>: CImage, a GDI bitmap with direct access to its pixels.
// Pictures load through stb_image into top-down DIBs: 32 bits with the
// alpha channel as stored (not premultiplied) for pictures with alpha, else
// 24 bits (whose pixels are kept 32 bits wide here).
#pragma once
#include <windows.h>

class CImage {
 public:
  CImage() = default;
  ~CImage() { Destroy(); }
  CImage(const CImage&) = delete;
  CImage& operator=(const CImage&) = delete;

  // E_FAIL for a file that cannot be read or decoded.
  HRESULT Load(LPCWSTR fileName);
  // createAlphaChannel: bit 0 of flags.
  BOOL Create(int width, int height, int bitsPerPixel, DWORD flags = 0);
  void Destroy();
  bool IsNull() const { return m_bitmap == nullptr; }
  operator HBITMAP() const { return m_bitmap; }
  int GetWidth() const { return m_width; }
  int GetHeight() const { return m_height; }
  int GetBPP() const { return m_bpp; }
  int GetPitch() const;
  void* GetBits();
  void* GetPixelAddress(int x, int y);
  bool HasAlphaChannel() const { return m_hasAlpha; }
  // Stretched into the rectangle; per-pixel alpha blending (premultiplied
  // source) for 32-bit images with alpha, a plain copy otherwise.
  BOOL Draw(HDC dest, const RECT& rect) const;
  BOOL Draw(HDC dest, int x, int y) const { return Draw(dest, RECT{x, y, x + m_width, y + m_height}); }

  static const DWORD createAlphaChannel = 0x01;

 private:
  HBITMAP m_bitmap = nullptr;
  int m_width = 0;
  int m_height = 0;
  int m_bpp = 0;
  bool m_hasAlpha = false;
};
