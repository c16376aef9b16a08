// Internal: pictures drawn scaled, kept so that drawing the same pixels at
// the same size again is a copy (every preview paints its background so).
#pragma once
#include <cairo.h>

#include <cstdint>

namespace Gdiplus::detail {

// What decides the pixels of a scaled draw at a surface's origin: the
// picture's pixels (stamp and frame), the size drawn, the part of the target
// surface it covers (cairo places its fixed-point sampling by that part) and
// the filter.
struct ScaleKey {
  uint64_t stamp = 0;
  unsigned frame = 0;
  int width = 0, height = 0;            // drawn size
  int coverWidth = 0, coverHeight = 0;  // its part of the target: at most the drawn size
  cairo_filter_t filter = CAIRO_FILTER_GOOD;
  auto operator<=>(const ScaleKey&) const = default;
};

// Paints `source` scaled to w x h at (x, y) through the rectangle's clip,
// as every scaled draw does.
void PaintScaled(cairo_t* cr, cairo_surface_t* source, double x, double y, double w, double h, cairo_filter_t filter);

// A new surface (the caller destroys it) of coverWidth x coverHeight holding
// what PaintScaled gives for `source` at the origin over transparent pixels;
// its pixels are shared with other callers and never written. Made on the
// first call for a key and kept, within a bound of memory, for the next
// ones. Null when it is too large to keep.
cairo_surface_t* ScaledPicture(const ScaleKey& key, cairo_surface_t* source);

}  // namespace Gdiplus::detail
