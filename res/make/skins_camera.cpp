// The camera and microphone chooser's pictures.
#include <cmath>

#include "skins.h"

using namespace skins;

namespace {

// Marks the chosen entry: its icon and the outline of its background share this colour, so the two
// match.
constexpr Rgb kSelected{0x19 / 255.0, 0xA3 / 255.0, 0xFE / 255.0};

// A camera body with its lens, in a 24-pixel square.
void CameraIcon(const std::string& name, Rgb c) {
  Png(name, 24, 24, [&](cairo_t* cr) {
    cairo_set_source_rgb(cr, c.r, c.g, c.b);
    cairo_set_line_width(cr, 1.8);
    RoundRect(cr, 2.5, 6.5, 14, 11, 2);
    cairo_stroke(cr);
    // The body's right edge lies at x = 16.5 and its 1.8 stroke reaches 17.4, so this wedge
    // starting at 17 overlaps it and leaves no gap.
    cairo_move_to(cr, 17, 10);
    cairo_line_to(cr, 22, 7);
    cairo_line_to(cr, 22, 17);
    cairo_line_to(cr, 17, 14);
    cairo_close_path(cr);
    cairo_fill(cr);
    cairo_arc(cr, 9.5, 12, 2.5, 0, 2 * M_PI);
    cairo_fill(cr);
  });
}

// A microphone head on its stand, in a 24-pixel square.
void MicrophoneIcon(const std::string& name, Rgb c) {
  Png(name, 24, 24, [&](cairo_t* cr) {
    cairo_set_source_rgb(cr, c.r, c.g, c.b);
    RoundRect(cr, 8.5, 2.5, 7, 12, 3.5);
    cairo_fill(cr);
    cairo_set_line_width(cr, 1.8);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    // Angles grow from the x axis towards positive y, which is down, so going backwards from pi to
    // 0 passes below the head and makes a cup; cairo_arc would go over the top. The lowest point,
    // 10 + 6.5 = 16.5, is where the stand begins.
    cairo_arc_negative(cr, 12, 10, 6.5, M_PI, 0);
    cairo_stroke(cr);
    cairo_move_to(cr, 12, 16.5);
    cairo_line_to(cr, 12, 21);
    cairo_move_to(cr, 8, 21);
    cairo_line_to(cr, 16, 21);
    cairo_stroke(cr);
  });
}

// An item's background: a rounded fill of the item's rectangle.
void ItemBackground(const std::string& name, Rgb fill, Rgb outline) {
  Png(name, 312, 48, [&](cairo_t* cr) {
    // White goes on first so that the corners outside the rounded shape are opaque, not
    // transparent.
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
    RoundRect(cr, 0.5, 0.5, 311, 47, 4);
    cairo_set_source_rgb(cr, fill.r, fill.g, fill.b);
    cairo_fill_preserve(cr);
    cairo_set_source_rgb(cr, outline.r, outline.g, outline.b);
    cairo_set_line_width(cr, 1);
    cairo_stroke(cr);
  });
}

}  // namespace

void CameraSkins() {
  CameraIcon("camera_select.png", kSelected);
  CameraIcon("camera_nomal.png", kGlyph);
  MicrophoneIcon("microphone_select.png", kSelected);
  MicrophoneIcon("microphone_nomal.png", kGlyph);
  ItemBackground("camera_select_bk.png", {0xF1 / 255.0, 0xF9 / 255.0, 1}, kSelected);
  // Fill and outline are equal here, so the hovered item shows no border.
  ItemBackground("camera_hot_bk.png", {0xF7 / 255.0, 0xF7 / 255.0, 0xF8 / 255.0}, {0xF7 / 255.0, 0xF7 / 255.0, 0xF8 / 255.0});
}
