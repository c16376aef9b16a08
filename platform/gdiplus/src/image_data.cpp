// Picture decoding through stb_image into cairo surfaces.
#include "image_data.h"

#include <stb_image.h>
#include <windows.h>

#include "gdi_internal.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>

namespace Gdiplus::detail {

uint64_t NewStamp() {
  static std::atomic<uint64_t> next{1};
  return next.fetch_add(1, std::memory_order_relaxed);
}

ImageData::ImageData() : stamp(NewStamp()) {}

void ImageData::Changed() { stamp.store(NewStamp(), std::memory_order_relaxed); }

namespace {
cairo_surface_t* CopyOfFrame(cairo_surface_t* frame);
}

void ImageData::MakeOwn() {
  if (!viewOf) return;
  for (cairo_surface_t*& frame : frames) {
    cairo_surface_t* own = CopyOfFrame(frame);
    cairo_surface_destroy(frame);
    frame = own;
  }
  viewOf.reset();  // after the views that read its pixels went
}

ImageData::~ImageData() {
  for (auto* s : frames) cairo_surface_destroy(s);
}

namespace {

cairo_surface_t* SurfaceFromRgba(const unsigned char* rgba, int w, int h) {
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
  cairo_surface_flush(s);
  unsigned char* dst = cairo_image_surface_get_data(s);
  const int stride = cairo_image_surface_get_stride(s);
  for (int y = 0; y < h; ++y) {
    auto* row = reinterpret_cast<uint32_t*>(dst + static_cast<size_t>(y) * stride);
    for (int x = 0; x < w; ++x) {
      const unsigned char* p = rgba + (static_cast<size_t>(y) * w + x) * 4;
      const uint32_t a = p[3];
      auto pm = [a](uint32_t c) { return (c * a + 127) / 255; };
      row[x] = (a << 24) | (pm(p[0]) << 16) | (pm(p[1]) << 8) | pm(p[2]);
    }
  }
  cairo_surface_mark_dirty(s);
  return s;
}

}  // namespace

std::shared_ptr<ImageData> Decode(const unsigned char* data, size_t size, bool allFrames) {
  if (!data || size < 4 || size > INT32_MAX) return nullptr;
  auto img = std::make_shared<ImageData>();
  const int len = static_cast<int>(size);
  const bool gif = memcmp(data, "GIF", 3) == 0;
  if (gif && allFrames) {
    int* delays = nullptr;
    int w = 0, h = 0, n = 0, comp = 0;
    unsigned char* pixels = stbi_load_gif_from_memory(data, len, &delays, &w, &h, &n, &comp, 4);
    if (!pixels || n < 1) {
      stbi_image_free(pixels);
      return nullptr;
    }
    for (int i = 0; i < n; ++i) {
      img->frames.push_back(SurfaceFromRgba(pixels + static_cast<size_t>(i) * w * h * 4, w, h));
      img->delays.push_back(delays ? delays[i] : 0);
    }
    stbi_image_free(pixels);
    stbi_image_free(delays);
    img->width = w;
    img->height = h;
    img->format = kPixelFormat8bppIndexed;
    return img;
  }
  int w = 0, h = 0, comp = 0;
  unsigned char* pixels = stbi_load_from_memory(data, len, &w, &h, &comp, 4);
  if (!pixels) return nullptr;
  img->frames.push_back(SurfaceFromRgba(pixels, w, h));
  img->delays.push_back(0);
  stbi_image_free(pixels);
  img->width = w;
  img->height = h;
  img->format = gif ? kPixelFormat8bppIndexed : (comp == 4 || comp == 2) ? PixelFormat32bppARGB : PixelFormat24bppRGB;
  return img;
}

namespace {

// A file's bytes and what they decode to. The decoded picture is never
// drawn into nor used as a source: its pixels are only read, through the
// views of each load and their copies, so any number of threads may read it
// at once.
struct DecodedFile {
  std::vector<unsigned char> bytes;
  std::shared_ptr<const ImageData> picture;
  size_t pixelBytes = 0;
};

constexpr size_t kDecodedCapacity = 64u << 20;  // pixel bytes kept at most

std::mutex& DecodedLock() {
  static auto* m = new std::mutex;
  return *m;
}
std::map<std::wstring, std::shared_ptr<const DecodedFile>>& Decoded() {
  static auto* m = new std::map<std::wstring, std::shared_ptr<const DecodedFile>>;
  return *m;
}
size_t g_decodedBytes = 0;  // under DecodedLock()

// A frame's pixels copied into pooled pixels of its own (a large background
// is copied for every preview that draws into it); the copy writes every row,
// so they need not be zeroed. Only the pixels are read: any number of
// threads may copy one frame at once.
cairo_surface_t* CopyOfFrame(cairo_surface_t* frame) {
  const int w = cairo_image_surface_get_width(frame), h = cairo_image_surface_get_height(frame);
  cairo_surface_t* s = gdi::detail::NewSurface(w, h, false);
  cairo_surface_flush(s);
  const int stride = cairo_image_surface_get_stride(s), fromStride = cairo_image_surface_get_stride(frame);
  const size_t row = static_cast<size_t>(std::min(stride, fromStride));
  for (int y = 0; y < h; ++y)
    memcpy(cairo_image_surface_get_data(s) + static_cast<size_t>(y) * stride,
           cairo_image_surface_get_data(frame) + static_cast<size_t>(y) * fromStride, row);
  cairo_surface_mark_dirty(s);
  return s;
}

std::shared_ptr<ImageData> CopyOf(const ImageData& from) {
  auto img = std::make_shared<ImageData>();
  img->delays = from.delays;
  img->width = from.width;
  img->height = from.height;
  img->format = from.format;
  img->stamp.store(from.stamp.load(std::memory_order_relaxed), std::memory_order_relaxed);  // the same pixels
  for (cairo_surface_t* frame : from.frames) img->frames.push_back(CopyOfFrame(frame));
  return img;
}

// A picture whose frames are surfaces of its own over the pixels of `from`:
// a surface used as a source by two threads at once shares pixman's unlocked
// reference counts, its pixels do not.
std::shared_ptr<ImageData> ViewOf(const std::shared_ptr<const ImageData>& from) {
  auto img = std::make_shared<ImageData>();
  img->delays = from->delays;
  img->width = from->width;
  img->height = from->height;
  img->format = from->format;
  img->stamp.store(from->stamp.load(std::memory_order_relaxed), std::memory_order_relaxed);
  for (cairo_surface_t* frame : from->frames)
    img->frames.push_back(
        cairo_image_surface_create_for_data(cairo_image_surface_get_data(frame), cairo_image_surface_get_format(frame),
                                            cairo_image_surface_get_width(frame), cairo_image_surface_get_height(frame),
                                            cairo_image_surface_get_stride(frame)));
  img->viewOf = from;
  return img;
}

}  // namespace

std::shared_ptr<ImageData> DecodeFile(const std::wstring& path, std::vector<unsigned char> bytes) {
  {
    std::lock_guard<std::mutex> g(DecodedLock());
    auto it = Decoded().find(path);
    // The bytes decide, not the path: a skin replaced while running loads anew.
    if (it != Decoded().end() && it->second->bytes == bytes) {
      return ViewOf(it->second->picture);
    }
  }
  std::shared_ptr<ImageData> picture = Decode(bytes.data(), bytes.size(), true);
  if (!picture) return nullptr;
  auto entry = std::make_shared<DecodedFile>();
  for (cairo_surface_t* frame : picture->frames)
    entry->pixelBytes += static_cast<size_t>(cairo_image_surface_get_stride(frame)) *
                         static_cast<size_t>(cairo_image_surface_get_height(frame));
  if (entry->pixelBytes > kDecodedCapacity / 8) return picture;  // a large picture is not kept
  entry->bytes = std::move(bytes);
  entry->picture = CopyOf(*picture);  // with the picture's stamp: the same pixels
  std::lock_guard<std::mutex> g(DecodedLock());
  auto& slot = Decoded()[path];
  if (slot) g_decodedBytes -= slot->pixelBytes;
  if (g_decodedBytes + entry->pixelBytes > kDecodedCapacity) {
    Decoded().clear();  // a rare start afresh, instead of keeping use counts
    g_decodedBytes = 0;
  }
  g_decodedBytes += entry->pixelBytes;
  Decoded()[path] = std::move(entry);
  return picture;
}

bool ReadWholeFile(const std::wstring& path, std::vector<unsigned char>& out) {
  out.clear();
  if (path.empty()) return false;
  HANDLE f =
      CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (f == INVALID_HANDLE_VALUE) return false;
  DWORD high = 0;
  DWORD low = GetFileSize(f, &high);
  bool ok = high == 0 && low != INVALID_FILE_SIZE && low < (1u << 30);
  if (ok) {
    out.resize(low);
    DWORD got = 0;
    ok = low == 0 || (ReadFile(f, out.data(), low, &got, nullptr) && got == low);
  }
  CloseHandle(f);
  return ok;
}

}  // namespace Gdiplus::detail
