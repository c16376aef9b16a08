// Internal: decoded pictures shared by GDI+ images and OLE pictures.
#pragma once
#include <cairo.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "gdiplus.h"

namespace Gdiplus::detail {

struct ImageData {
  ImageData();
  ~ImageData();
  ImageData(const ImageData&) = delete;
  ImageData& operator=(const ImageData&) = delete;
  std::vector<cairo_surface_t*> frames;  // premultiplied ARGB, one per frame
  std::vector<int> delays;               // milliseconds (GIF frames)
  int width = 0;
  int height = 0;
  PixelFormat format = PixelFormat32bppARGB;
  unsigned active = 0;
  // Names the frames' pixels as they are: copies of one decoded file share
  // it, and every change takes a fresh one (Changed), so that a picture
  // scaled once can be drawn again from a copy of the result.
  std::atomic<uint64_t> stamp;
  // Graphics drawing into the picture now: its pixels may change at any
  // time, so it is drawn afresh each time.
  std::atomic<int> writers{0};
  void Changed();
  // Set when the frames are views of another picture's pixels (one decoded
  // file shown by every preview): they are never written, and MakeOwn gives
  // the picture pixels of its own before anything draws into it.
  std::shared_ptr<const ImageData> viewOf;
  void MakeOwn();
};

// A stamp no picture had before.
uint64_t NewStamp();

constexpr PixelFormat kPixelFormat8bppIndexed = PixelFormat8bppIndexed;

// PNG, JPEG, BMP and GIF (every frame when allFrames); null when the data is
// not a picture stb_image can read.
std::shared_ptr<ImageData> Decode(const unsigned char* data, size_t size, bool allFrames);
// The whole file (Linux or Windows path); false when it cannot be read.
bool ReadWholeFile(const std::wstring& path, std::vector<unsigned char>& out);
// Decode(bytes, size, true) of the file `path` whose bytes are `bytes`, as a
// picture of the caller's own: the decoding is done once per process for a
// file with the same bytes (every preview loads the same buttons) and each
// caller gets a view of the decoded pixels, copied once it draws into them
// (ImageData::MakeOwn).
std::shared_ptr<ImageData> DecodeFile(const std::wstring& path, std::vector<unsigned char> bytes);

}  // namespace Gdiplus::detail
