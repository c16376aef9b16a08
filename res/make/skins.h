// Drawing helpers shared by the skin makers.
#pragma once
#include <cairo.h>

#include <functional>
#include <string>

namespace skins {

struct Rgb {
  double r, g, b;
};
constexpr Rgb kFace{240 / 255.0, 240 / 255.0, 240 / 255.0};  // the window background
constexpr Rgb kAccent{0x1E / 255.0, 0x7C / 255.0, 0xF0 / 255.0};
constexpr Rgb kGlyph{0x66 / 255.0, 0x66 / 255.0, 0x66 / 255.0};
extern const char* kFont;
extern std::string g_dir;  // the res folder being written

// Draws a w x h ARGB picture and writes it as g_dir/name.
void Png(const std::string& name, int w, int h, const std::function<void(cairo_t*)>& draw);
void RoundRect(cairo_t* cr, double x, double y, double w, double h, double r);
void Source(cairo_t* cr, Rgb c, double alpha = 1.0);
// Strokes the current path in colour c with round caps and joins.
void Stroke(cairo_t* cr, Rgb c, double width);
// A cross of two strokes inside a square of side size, centred at (cx, cy).
void Cross(cairo_t* cr, double cx, double cy, double size, double width, Rgb c);
// A left-pointing chevron inside a square of side size, centred at (cx, cy).
void Chevron(cairo_t* cr, double cx, double cy, double size, double width, Rgb c);
void CentredText(cairo_t* cr, const char* text, double w, double h, double size, Rgb c,
                 cairo_font_weight_t weight = CAIRO_FONT_WEIGHT_NORMAL);
// A dialog button with its caption: filled with the accent colour when primary.
void Button(const std::string& name, int w, int h, const char* text, bool primary);

}  // namespace skins

// The preview window's pictures, one maker per group.
void PreviewFrameSkins();    // bk.jpg and the status overlays
void PreviewToolbarSkins();  // title-row and toolbar buttons, latency badges, the floating group
void PreviewQualitySkins();  // the quality button's pictures and the quality picker's items
void KeyboardSkins();        // the key-mapping overlay's widgets (res/keyboardpng)
void CameraSkins();          // the camera and microphone chooser
