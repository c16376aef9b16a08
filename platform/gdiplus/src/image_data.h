// Internal: decoded pictures shared by GDI+ images and OLE pictures.
#pragma once
#include <cairo.h>

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "gdiplus.h"

namespace Gdiplus::detail {

struct ImageData {
  ~ImageData();
  std::vector<cairo_surface_t*> frames;  // premultiplied ARGB, one per frame
  std::vector<int> delays;               // milliseconds (GIF frames)
  int width = 0;
  int height = 0;
  PixelFormat format = PixelFormat32bppARGB;
  unsigned active = 0;
};

constexpr PixelFormat kPixelFormat8bppIndexed = PixelFormat8bppIndexed;

// PNG, JPEG, BMP and GIF (every frame when allFrames); null when the data is
// not a picture stb_image can read.
std::shared_ptr<ImageData> Decode(const unsigned char* data, size_t size, bool allFrames);
// The whole file (Linux or Windows path); false when it cannot be read.
bool ReadWholeFile(const std::wstring& path, std::vector<unsigned char>& out);
// Decode(bytes, size, true) of the file `path` whose bytes are `bytes`, as a
// picture of the caller's own: the decoding is done once per process for a
// file with the same bytes (every preview loads the same buttons) and each
// caller gets a copy of its pixels, which it may draw into.
std::shared_ptr<ImageData> DecodeFile(const std::wstring& path, std::vector<unsigned char> bytes);

}  // namespace Gdiplus::detail
