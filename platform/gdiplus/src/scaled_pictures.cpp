// Scaled pictures kept for drawing again.
#include "scaled_pictures.h"

#include <atomic>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "gdiplus/test/surface.h"

namespace Gdiplus::detail {

namespace {

constexpr size_t kScaledCapacity = 64u << 20;           // pixel bytes kept at most
constexpr size_t kLargestScaled = kScaledCapacity / 4;  // a larger picture is drawn afresh each time

// Plain pixels rather than a cairo surface: a surface used as a source by
// two threads at once shares pixman's unlocked reference counts, so each
// caller gets a surface of its own over these.
struct ScaledPixels {
  std::vector<unsigned char> pixels;  // premultiplied ARGB; never written once made
  int width = 0, height = 0, stride = 0;
};

class ScaledCache {
 public:
  std::shared_ptr<const ScaledPixels> Find(const ScaleKey& key) {
    std::lock_guard<std::mutex> g(m_lock);
    auto it = m_byKey.find(key);
    if (it == m_byKey.end()) return nullptr;
    m_order.splice(m_order.begin(), m_order, it->second);  // the latest use first
    return it->second->scaled;
  }
  // Keeps it, dropping the longest unused ones past the bound; the one
  // already kept when another thread made the same meanwhile.
  std::shared_ptr<const ScaledPixels> Keep(const ScaleKey& key, std::shared_ptr<const ScaledPixels> scaled) {
    const size_t bytes = scaled->pixels.size();
    std::lock_guard<std::mutex> g(m_lock);
    if (auto it = m_byKey.find(key); it != m_byKey.end()) return it->second->scaled;
    while (!m_order.empty() && m_bytes + bytes > kScaledCapacity) {
      m_bytes -= m_order.back().scaled->pixels.size();
      m_byKey.erase(m_order.back().key);
      m_order.pop_back();
    }
    m_order.push_front({key, scaled});
    m_byKey[key] = m_order.begin();
    m_bytes += bytes;
    ++m_made;
    return scaled;
  }
  void Clear() {
    std::lock_guard<std::mutex> g(m_lock);
    m_byKey.clear();
    m_order.clear();
    m_bytes = 0;
  }
  gdiplustest::ScaledPictureCounts Counts() {
    std::lock_guard<std::mutex> g(m_lock);
    return {m_made, m_bytes};
  }
  std::atomic<bool> on{true};

 private:
  struct Kept {
    ScaleKey key;
    std::shared_ptr<const ScaledPixels> scaled;
  };
  std::mutex m_lock;
  std::list<Kept> m_order;
  std::map<ScaleKey, std::list<Kept>::iterator> m_byKey;
  size_t m_bytes = 0;
  size_t m_made = 0;
};

ScaledCache& KeptScaled() {
  static auto* cache = new ScaledCache;  // surfaces may be drawn during static destruction
  return *cache;
}

const cairo_user_data_key_t g_scaledKey{};

std::shared_ptr<const ScaledPixels> MakeScaled(const ScaleKey& key, cairo_surface_t* source) {
  auto scaled = std::make_shared<ScaledPixels>();
  scaled->width = key.coverWidth;
  scaled->height = key.coverHeight;
  scaled->stride = cairo_format_stride_for_width(CAIRO_FORMAT_ARGB32, key.coverWidth);
  scaled->pixels.assign(static_cast<size_t>(scaled->stride) * static_cast<size_t>(key.coverHeight), 0);
  cairo_surface_t* target = cairo_image_surface_create_for_data(scaled->pixels.data(), CAIRO_FORMAT_ARGB32,
                                                                scaled->width, scaled->height, scaled->stride);
  cairo_t* cr = cairo_create(target);
  PaintScaled(cr, source, 0, 0, key.width, key.height, key.filter);
  const bool ok = cairo_status(cr) == CAIRO_STATUS_SUCCESS;
  cairo_destroy(cr);
  cairo_surface_finish(target);
  cairo_surface_destroy(target);
  return ok ? scaled : nullptr;
}

}  // namespace

void PaintScaled(cairo_t* cr, cairo_surface_t* s, double x, double y, double w, double h, cairo_filter_t filter) {
  const int sw = cairo_image_surface_get_width(s), sh = cairo_image_surface_get_height(s);
  cairo_save(cr);
  cairo_rectangle(cr, x, y, w, h);
  cairo_clip(cr);
  cairo_translate(cr, x, y);
  cairo_scale(cr, w / sw, h / sh);
  cairo_set_source_surface(cr, s, 0, 0);
  cairo_pattern_t* p = cairo_get_source(cr);
  cairo_pattern_set_extend(p, CAIRO_EXTEND_PAD);
  cairo_pattern_set_filter(p, filter);
  cairo_paint(cr);
  cairo_restore(cr);
}

cairo_surface_t* ScaledPicture(const ScaleKey& key, cairo_surface_t* source) {
  if (!KeptScaled().on.load(std::memory_order_relaxed) || key.coverWidth <= 0 || key.coverHeight <= 0 ||
      static_cast<size_t>(key.coverWidth) * static_cast<size_t>(key.coverHeight) * 4 > kLargestScaled)
    return nullptr;
  std::shared_ptr<const ScaledPixels> scaled = KeptScaled().Find(key);
  if (!scaled) {
    scaled = MakeScaled(key, source);
    if (!scaled) return nullptr;
    scaled = KeptScaled().Keep(key, std::move(scaled));
  }
  cairo_surface_t* s =
      cairo_image_surface_create_for_data(const_cast<unsigned char*>(scaled->pixels.data()), CAIRO_FORMAT_ARGB32,
                                          scaled->width, scaled->height, scaled->stride);
  // The surface holds the pixels for as long as it lives.
  auto* hold = new std::shared_ptr<const ScaledPixels>(scaled);
  if (cairo_surface_set_user_data(s, &g_scaledKey, hold, [](void* p) {
        delete static_cast<std::shared_ptr<const ScaledPixels>*>(p);
      }) != CAIRO_STATUS_SUCCESS) {
    delete hold;
    cairo_surface_destroy(s);
    return nullptr;
  }
  return s;
}

}  // namespace Gdiplus::detail

namespace gdiplustest {
void CacheScaledPictures(bool on) {
  Gdiplus::detail::KeptScaled().on = on;
  if (!on) Gdiplus::detail::KeptScaled().Clear();
}
ScaledPictureCounts ScaledPictures() { return Gdiplus::detail::KeptScaled().Counts(); }
}  // namespace gdiplustest
