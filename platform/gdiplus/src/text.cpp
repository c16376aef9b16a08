// Text through cairo's fontconfig fonts. The client's font "微软雅黑" is not
// installed on Linux; the CJK family Debian ships takes its place.
#include "text.h"

#include <fontconfig/fontconfig.h>

#include <atomic>
#include <map>
#include <mutex>
#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include "gdi_internal.h"
#include "gdiplus/test/surface.h"

namespace {

// Fontconfig keeps a few blocks of its first font lookups for the rest of
// the process without a pointer the leak checker can see.
struct FontconfigAllocations {
#if defined(__SANITIZE_ADDRESS__)
  FontconfigAllocations() { __lsan_disable(); }
  ~FontconfigAllocations() { __lsan_enable(); }
#else
  FontconfigAllocations() {}  // user-provided, so a scope object is not an unused variable
#endif
};

// Cairo 1.16's font cache is not safe when threads make, use and drop the
// same scaled fonts at once (an assertion ends the process). Every call that
// makes, uses or releases a scaled font holds this lock, and a context gives
// its font up before the lock is left, so no later cairo call drops one
// outside it.
std::mutex g_fontLock;

std::atomic<float> g_fixedAdvance{0};
std::atomic<float> g_fixedLineHeight{0};

bool Fixed() { return g_fixedAdvance.load() > 0; }

cairo_t* Scratch(const Gdiplus::detail::FontSpec& font) {
  struct Surface {
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1);
    ~Surface() { cairo_surface_destroy(s); }
  };
  static thread_local Surface surface;
  cairo_t* cr = cairo_create(surface.s);
  cairo_select_font_face(cr, font.family.c_str(), font.italic ? CAIRO_FONT_SLANT_ITALIC : CAIRO_FONT_SLANT_NORMAL,
                         font.bold ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
  cairo_set_font_size(cr, font.pixels);
  return cr;
}

bool Installed(const std::string& family, bool bold = false) {
  FontconfigAllocations scope;
  FcPattern* pattern = FcPatternCreate();
  FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
  if (bold) FcPatternAddInteger(pattern, FC_WEIGHT, FC_WEIGHT_BOLD);
  FcObjectSet* os = FcObjectSetBuild(FC_FAMILY, nullptr);
  FcFontSet* set = FcFontList(nullptr, pattern, os);
  const bool found = set && set->nfont > 0;
  if (set) FcFontSetDestroy(set);
  FcObjectSetDestroy(os);
  FcPatternDestroy(pattern);
  return found;
}

}  // namespace

namespace Gdiplus::detail {

std::string SystemFamily(const std::wstring& name) {
  static std::mutex m;
  static auto* cache = new std::map<std::wstring, std::string>;
  std::lock_guard<std::mutex> g(m);
  auto it = cache->find(name);
  if (it != cache->end()) return it->second;
  std::string family = gdi::detail::ToUtf8(name);
  if (name == L"微软雅黑" || name == L"Microsoft YaHei") family = "WenQuanYi Zen Hei";
  if (name == L"Microsoft Sans Serif" || name == L"sans-serif") family = "DejaVu Sans";
  if (!Installed(family)) family.clear();
  (*cache)[name] = family;
  return family;
}

bool HasBoldFace(const std::string& family) {
  static std::mutex m;
  static auto* cache = new std::map<std::string, bool>;
  std::lock_guard<std::mutex> g(m);
  auto it = cache->find(family);
  if (it == cache->end()) it = cache->emplace(family, Installed(family, true)).first;
  return it->second;
}

LineMetrics Metrics(const FontSpec& font) {
  if (Fixed()) return {0.8 * g_fixedLineHeight.load(), 0.2 * g_fixedLineHeight.load(), g_fixedLineHeight.load()};
  FontconfigAllocations scope;
  std::lock_guard<std::mutex> fonts(g_fontLock);
  cairo_t* cr = Scratch(font);
  cairo_font_extents_t fe{};
  cairo_font_extents(cr, &fe);
  cairo_destroy(cr);
  return {fe.ascent, fe.descent, fe.height};
}

std::vector<double> Advances(const FontSpec& font, const std::wstring& text) {
  std::vector<double> out;
  out.reserve(text.size());
  if (Fixed()) {
    out.assign(text.size(), g_fixedAdvance.load());
    return out;
  }
  FontconfigAllocations scope;
  std::lock_guard<std::mutex> fonts(g_fontLock);
  cairo_t* cr = Scratch(font);
  for (wchar_t c : text) {
    cairo_text_extents_t te{};
    cairo_text_extents(cr, gdi::detail::ToUtf8(std::wstring(1, c)).c_str(), &te);
    out.push_back(te.x_advance);
  }
  cairo_destroy(cr);
  return out;
}

void InkBounds(const FontSpec& font, const std::wstring& text, double out[4]) {
  out[0] = out[1] = out[2] = out[3] = 0;
  if (text.empty()) return;
  if (Fixed()) {
    out[2] = g_fixedAdvance.load() * static_cast<double>(text.size());
    out[3] = g_fixedLineHeight.load();
    return;
  }
  FontconfigAllocations scope;
  std::unique_lock<std::mutex> fonts(g_fontLock);
  cairo_t* cr = Scratch(font);
  cairo_font_extents_t fe{};
  cairo_font_extents(cr, &fe);
  cairo_move_to(cr, 0, fe.ascent);
  cairo_text_path(cr, gdi::detail::ToUtf8(text).c_str());
  double x1, y1, x2, y2;
  cairo_path_extents(cr, &x1, &y1, &x2, &y2);
  cairo_destroy(cr);
  fonts.unlock();
  if (x2 > x1 && y2 > y1) {
    out[0] = x1;
    out[1] = y1;
    out[2] = x2 - x1;
    out[3] = y2 - y1;
  }
}

void ShowLine(cairo_t* cr, const FontSpec& font, const std::wstring& text, double x, double y) {
  FontconfigAllocations scope;
  std::lock_guard<std::mutex> fonts(g_fontLock);
  cairo_select_font_face(cr, font.family.c_str(), font.italic ? CAIRO_FONT_SLANT_ITALIC : CAIRO_FONT_SLANT_NORMAL,
                         font.bold ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
  cairo_set_font_size(cr, font.pixels);
  cairo_font_extents_t fe{};
  cairo_font_extents(cr, &fe);
  cairo_move_to(cr, x, y + fe.ascent);
  cairo_show_text(cr, gdi::detail::ToUtf8(text).c_str());
  cairo_set_font_face(cr, nullptr);  // the scaled font goes inside the lock
}

}  // namespace Gdiplus::detail

namespace gdiplustest {
void UseFixedTextMetrics(float advance, float lineHeight) {
  g_fixedLineHeight = lineHeight;
  g_fixedAdvance = advance;
}
void UseFontTextMetrics() { g_fixedAdvance = 0; }
}  // namespace gdiplustest
