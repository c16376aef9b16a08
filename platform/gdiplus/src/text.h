// Internal: text metrics and drawing with cairo's font selection, or the
// fixed metrics of the test side.
#pragma once
#include <cairo.h>

#include <string>
#include <vector>

namespace Gdiplus::detail {

struct FontSpec {
  std::string family;  // fontconfig family
  double pixels = 12;
  bool bold = false;
  bool italic = false;
};

struct LineMetrics {
  double ascent = 0;
  double descent = 0;
  double height = 0;  // line spacing
};

LineMetrics Metrics(const FontSpec& font);
// Advance of every character of the text.
std::vector<double> Advances(const FontSpec& font, const std::wstring& text);
// Ink extents of the text laid out at (0, 0) as the top of its line:
// x, y, width, height; all 0 for no ink.
void InkBounds(const FontSpec& font, const std::wstring& text, double out[4]);
// Draws one line with its top at (x, y) in the current source.
void ShowLine(cairo_t* cr, const FontSpec& font, const std::wstring& text, double x, double y);
// fontconfig family for a GDI+ family name; "" when none is installed.
std::string SystemFamily(const std::wstring& name);
// Whether the family has a bold face of its own (else bold is synthesised).
bool HasBoldFace(const std::string& family);

}  // namespace Gdiplus::detail
