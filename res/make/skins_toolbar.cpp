// The preview's title-row and toolbar buttons, its latency badges and the floating group's buttons.
#include <cmath>

#include "skins.h"

using namespace skins;

namespace {

// The card behind a hovered button. It is paired with a glyph in the accent colour, so both the
// ground and the glyph change under the pointer.
constexpr Rgb kHotFill{0xDD / 255.0, 0xE6 / 255.0, 0xF5 / 255.0};
constexpr Rgb kGreen{18 / 255.0, 198 / 255.0, 2 / 255.0};
constexpr Rgb kYellow{1.0, 120 / 255.0, 22 / 255.0};
constexpr Rgb kRed{1.0, 58 / 255.0, 15 / 255.0};

// A glyph drawn in a square of side s at (x, y) in colour c.
using Glyph = void (*)(cairo_t* cr, double x, double y, double s, Rgb c);

void Camera(cairo_t* cr, double x, double y, double s, Rgb c) {
  // Positions are fractions of s, but line widths are fixed pixels, so a glyph drawn in a smaller
  // square looks heavier.
  RoundRect(cr, x + s * 0.1, y + s * 0.28, s * 0.8, s * 0.56, s * 0.08);
  Stroke(cr, c, 1.6);
  // The lens sits at the body's centre: 0.28 + 0.56 / 2 = 0.56.
  cairo_arc(cr, x + s * 0.5, y + s * 0.56, s * 0.16, 0, 2 * M_PI);
  Stroke(cr, c, 1.6);
  // The viewfinder ends at 0.16 + 0.12 = 0.28, exactly on the body's top edge.
  cairo_rectangle(cr, x + s * 0.36, y + s * 0.16, s * 0.28, s * 0.12);
  Source(cr, c);
  cairo_fill(cr);
}

void Rotate(cairo_t* cr, double x, double y, double s, Rgb c) {
  const double cx = x + s / 2, cy = y + s / 2, r = s * 0.32;
  // Sweeps 1.7 pi, or 306 degrees, and leaves a 54 degree gap centred on the top.
  cairo_arc(cr, cx, cy, r, -M_PI * 0.35, M_PI * 1.35);
  Stroke(cr, c, 1.6);
  // The point where the arc starts, at the upper right end of the gap. The arrowhead's corner is
  // placed beside it, so changing the start angle above means changing it here as well.
  const double ax = cx + r * std::cos(-M_PI * 0.35), ay = cy + r * std::sin(-M_PI * 0.35);
  cairo_move_to(cr, ax - s * 0.16, ay - s * 0.02);
  cairo_line_to(cr, ax + s * 0.02, ay);
  cairo_line_to(cr, ax + s * 0.02, ay - s * 0.18);
  Stroke(cr, c, 1.6);
}

void Arrow(cairo_t* cr, double x, double y, double s, Rgb c, bool up) {
  // y grows downwards, so d = -1 lifts the tip and lowers the two ends. With s = 24 and y = 3, cy
  // is 15: an up arrow has its tip at 11.64 and its ends at 18.36.
  const double cx = x + s / 2, d = up ? -1 : 1, cy = y + s / 2;
  cairo_move_to(cr, cx - s * 0.28, cy - d * s * 0.14);
  cairo_line_to(cr, cx, cy + d * s * 0.14);
  cairo_line_to(cr, cx + s * 0.28, cy - d * s * 0.14);
  Stroke(cr, c, 2.0);
}
// Glyph has no direction parameter, so each direction gets a function of its own that can be
// passed as a pointer.
void Up(cairo_t* cr, double x, double y, double s, Rgb c) { Arrow(cr, x, y, s, c, true); }
void Down(cairo_t* cr, double x, double y, double s, Rgb c) { Arrow(cr, x, y, s, c, false); }

void Dots(cairo_t* cr, double x, double y, double s, Rgb c) {
  // Filling clears the path but keeps the colour, so setting it once serves all nine dots.
  Source(cr, c);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      cairo_arc(cr, x + s * (0.25 + 0.25 * i), y + s * (0.25 + 0.25 * j), s * 0.07, 0, 2 * M_PI);
      cairo_fill(cr);
    }
}

void Ball(cairo_t* cr, double x, double y, double s, Rgb c) {
  cairo_arc(cr, x + s / 2, y + s / 2, s * 0.34, 0, 2 * M_PI);
  Stroke(cr, c, 1.6);
  cairo_arc(cr, x + s / 2, y + s / 2, s * 0.16, 0, 2 * M_PI);
  Source(cr, c);
  cairo_fill(cr);
}

void Keyboard(cairo_t* cr, double x, double y, double s, Rgb c) {
  RoundRect(cr, x + s * 0.08, y + s * 0.26, s * 0.84, s * 0.5, s * 0.06);
  Stroke(cr, c, 1.5);
  Source(cr, c);
  for (int i = 0; i < 5; ++i) {
    // Keys 0.08 wide stand 0.14 apart, so the row runs from 0.17 to 0.17 + 4 * 0.14 + 0.08 = 0.81,
    // inside the case that ends at 0.92.
    cairo_rectangle(cr, x + s * (0.17 + 0.14 * i), y + s * 0.36, s * 0.08, s * 0.08);
    cairo_fill(cr);
  }
  cairo_rectangle(cr, x + s * 0.3, y + s * 0.56, s * 0.4, s * 0.08);
  cairo_fill(cr);
}

void Speaker(cairo_t* cr, double x, double y, double s, Rgb c) {
  // The outline stops at 0.46, which leaves the right half free for the plus or minus that the
  // volume glyphs add from 0.58 on. The fill ends the path, so their strokes start with an empty
  // one.
  cairo_move_to(cr, x + s * 0.12, y + s * 0.4);
  cairo_line_to(cr, x + s * 0.28, y + s * 0.4);
  cairo_line_to(cr, x + s * 0.46, y + s * 0.24);
  cairo_line_to(cr, x + s * 0.46, y + s * 0.76);
  cairo_line_to(cr, x + s * 0.28, y + s * 0.6);
  cairo_line_to(cr, x + s * 0.12, y + s * 0.6);
  cairo_close_path(cr);
  Source(cr, c);
  cairo_fill(cr);
}
void VolumeUp(cairo_t* cr, double x, double y, double s, Rgb c) {
  Speaker(cr, x, y, s, c);
  cairo_move_to(cr, x + s * 0.58, y + s * 0.5);
  cairo_line_to(cr, x + s * 0.88, y + s * 0.5);
  // The upright crosses the bar at its middle, (0.58 + 0.88) / 2 = 0.73, and both are 0.3 long.
  cairo_move_to(cr, x + s * 0.73, y + s * 0.35);
  cairo_line_to(cr, x + s * 0.73, y + s * 0.65);
  Stroke(cr, c, 1.8);
}
void VolumeDown(cairo_t* cr, double x, double y, double s, Rgb c) {
  Speaker(cr, x, y, s, c);
  cairo_move_to(cr, x + s * 0.58, y + s * 0.5);
  cairo_line_to(cr, x + s * 0.88, y + s * 0.5);
  Stroke(cr, c, 1.8);
}

void Install(cairo_t* cr, double x, double y, double s, Rgb c) {
  cairo_move_to(cr, x + s / 2, y + s * 0.14);
  cairo_line_to(cr, x + s / 2, y + s * 0.6);
  cairo_move_to(cr, x + s * 0.32, y + s * 0.44);
  cairo_line_to(cr, x + s / 2, y + s * 0.62);
  cairo_line_to(cr, x + s * 0.68, y + s * 0.44);
  // The tray is left open at the top so that the arrow points into it. The shaft, the head and the
  // tray are separate subpaths drawn by the one stroke below.
  cairo_move_to(cr, x + s * 0.16, y + s * 0.66);
  cairo_line_to(cr, x + s * 0.16, y + s * 0.84);
  cairo_line_to(cr, x + s * 0.84, y + s * 0.84);
  cairo_line_to(cr, x + s * 0.84, y + s * 0.66);
  Stroke(cr, c, 1.7);
}

void Shake(cairo_t* cr, double x, double y, double s, Rgb c) {
  RoundRect(cr, x + s * 0.34, y + s * 0.16, s * 0.32, s * 0.68, s * 0.05);
  Stroke(cr, c, 1.5);
  for (double side : {-1.0, 1.0}) {
    // Each side is a 72 degree arc around the phone's centre: the left one runs through pi, the
    // right one through 0. Stroking inside the loop clears the path, so no line joins the two
    // arcs.
    cairo_arc(cr, x + s / 2, y + s / 2, s * 0.36, side < 0 ? M_PI * 0.8 : -M_PI * 0.2, side < 0 ? M_PI * 1.2 : M_PI * 0.2);
    Stroke(cr, c, 1.4);
  }
}

void Tiles(cairo_t* cr, double x, double y, double s, Rgb c) {
  for (int i = 0; i < 2; ++i)
    for (int j = 0; j < 2; ++j) RoundRect(cr, x + s * (0.16 + 0.36 * i), y + s * (0.16 + 0.36 * j), s * 0.3, s * 0.3, 2);
  // RoundRect opens a new subpath each time, so the four tiles gather in one path without
  // connecting lines and are stroked together.
  Stroke(cr, c, 1.5);
}

void House(cairo_t* cr, double x, double y, double s, Rgb c) {
  cairo_move_to(cr, x + s * 0.1, y + s * 0.48);
  cairo_line_to(cr, x + s * 0.5, y + s * 0.12);
  cairo_line_to(cr, x + s * 0.9, y + s * 0.48);
  // The roof is at about 0.37 where x is 0.22, so walls starting at 0.4 meet its stroke without
  // poking through.
  cairo_move_to(cr, x + s * 0.22, y + s * 0.4);
  cairo_line_to(cr, x + s * 0.22, y + s * 0.86);
  cairo_line_to(cr, x + s * 0.78, y + s * 0.86);
  cairo_line_to(cr, x + s * 0.78, y + s * 0.4);
  Stroke(cr, c, 1.6);
}

void Stack(cairo_t* cr, double x, double y, double s, Rgb c) {
  RoundRect(cr, x + s * 0.18, y + s * 0.18, s * 0.64, s * 0.64, 2);
  Stroke(cr, c, 1.6);
  cairo_move_to(cr, x + s * 0.34, y + s * 0.5);
  cairo_line_to(cr, x + s * 0.66, y + s * 0.5);
  Stroke(cr, c, 1.6);
}

// A 40 x 46 column button: the glyph over its caption; hovered on a tinted card.
void ColumnButton(const std::string& name, Glyph glyph, const char* caption, bool hot, Rgb glyphColour = kGlyph) {
  // The cell is split by height: the glyph takes y 3 to 27, and the caption a 15-pixel box from 29
  // to 44. The glyph's left edge is (40 - 24) / 2 = 8.
  Png(name, 40, 46, [&](cairo_t* cr) {
    if (hot) {
      RoundRect(cr, 1, 1, 38, 44, 5);
      Source(cr, kHotFill);
      cairo_fill(cr);
    }
    // Hovering overrides glyphColour, which therefore shows only in the normal state and never
    // affects the caption.
    glyph(cr, 8, 3, 24, hot ? kAccent : glyphColour);
    cairo_save(cr);
    // CentredText centres in a box whose corner is the origin, so the origin is moved to the
    // caption's box.
    cairo_translate(cr, 0, 29);
    CentredText(cr, caption, 40, 15, 10, hot ? kAccent : kGlyph);
    cairo_restore(cr);
  });
}

void ColumnPair(const std::string& stem, Glyph glyph, const char* caption) {
  // The hovered name is the stem plus "_hot", so a picture named in another way has to call
  // ColumnButton directly.
  ColumnButton(stem + ".png", glyph, caption, false);
  ColumnButton(stem + "_hot.png", glyph, caption, true);
}

// A small square glyph button (16 title-row pixels, 20 column pixels).
void Small(const std::string& name, int size, Glyph glyph, bool hot) {
  Png(name, size, size, [&](cairo_t* cr) {
    if (hot) {
      // This card is filled without an outline, so it can cover the full square and needs no
      // half-pixel inset.
      RoundRect(cr, 0, 0, size, size, 3);
      Source(cr, kHotFill);
      cairo_fill(cr);
    }
    glyph(cr, 0, 0, size, hot ? kAccent : kGlyph);
  });
}

void Square(cairo_t* cr, double x, double y, double s, Rgb c) {
  cairo_rectangle(cr, x + s * 0.2, y + s * 0.2, s * 0.6, s * 0.6);
  Stroke(cr, c, 1.4);
}
void TwoSquares(cairo_t* cr, double x, double y, double s, Rgb c) {
  cairo_rectangle(cr, x + s * 0.18, y + s * 0.34, s * 0.48, s * 0.48);
  // Only the visible part of the rear square is traced, from the front square's top edge round to
  // its right edge. Leaving out the hidden corner makes it look as if it lies behind.
  cairo_move_to(cr, x + s * 0.34, y + s * 0.34);
  cairo_line_to(cr, x + s * 0.34, y + s * 0.18);
  cairo_line_to(cr, x + s * 0.82, y + s * 0.18);
  cairo_line_to(cr, x + s * 0.82, y + s * 0.66);
  cairo_line_to(cr, x + s * 0.66, y + s * 0.66);
  Stroke(cr, c, 1.4);
}
void Dash(cairo_t* cr, double x, double y, double s, Rgb c) {
  cairo_move_to(cr, x + s * 0.2, y + s * 0.55);
  cairo_line_to(cr, x + s * 0.8, y + s * 0.55);
  Stroke(cr, c, 1.6);
}
void Pin(cairo_t* cr, double x, double y, double s, Rgb c) {
  cairo_move_to(cr, x + s * 0.35, y + s * 0.15);
  cairo_line_to(cr, x + s * 0.65, y + s * 0.15);
  cairo_line_to(cr, x + s * 0.6, y + s * 0.45);
  cairo_line_to(cr, x + s * 0.78, y + s * 0.6);
  cairo_line_to(cr, x + s * 0.22, y + s * 0.6);
  cairo_line_to(cr, x + s * 0.4, y + s * 0.45);
  cairo_close_path(cr);
  Source(cr, c);
  cairo_fill(cr);
  // The needle starts at 0.6, on the head's lower edge, so the filled and the stroked part join.
  cairo_move_to(cr, x + s * 0.5, y + s * 0.6);
  cairo_line_to(cr, x + s * 0.5, y + s * 0.88);
  Stroke(cr, c, 1.4);
}

// Signal bars in the band's colour.
void Latency(const std::string& name, Rgb c) {
  Png(name, 20, 20, [&](cairo_t* cr) {
    Source(cr, c);
    for (int i = 0; i < 4; ++i) {
      // The bars are 5, 9, 13 and 17 high. Subtracting h from 18 puts their feet on one baseline,
      // and the tallest reaches y = 1. All four are drawn whatever the band, so colour alone tells
      // the pictures apart.
      const double h = 5 + i * 4;
      cairo_rectangle(cr, 2 + i * 4.5, 18 - h, 3, h);
    }
    cairo_fill(cr);
  });
}

// The 91 x 26 sync pill: accent outline while running (press to suspend),
// accent fill while suspended (press to continue).
void SyncPill(const std::string& name, const char* text, bool filled) {
  Png(name, 91, 26, [&](cairo_t* cr) {
    // A radius of 12.5 is half the height of 25, which turns the ends into half circles. The
    // half-pixel inset lets the 1-pixel outline fall on whole pixels along the straight edges.
    RoundRect(cr, 0.5, 0.5, 90, 25, 12.5);
    if (filled) {
      Source(cr, kAccent);
      cairo_fill(cr);
      CentredText(cr, text, 91, 26, 13, {1, 1, 1});
    } else {
      cairo_set_source_rgb(cr, 1, 1, 1);
      // The path is kept for the outline that follows; a plain fill would clear it and leave
      // nothing to stroke.
      cairo_fill_preserve(cr);
      Stroke(cr, kAccent, 1);
      CentredText(cr, text, 91, 26, 13, kAccent);
    }
  });
}

}  // namespace

// The pictures go to g_dir, which must be set before this is called. They don't depend on each
// other, so their order is free, and one that can't be written is reported without stopping the
// rest.
void PreviewToolbarSkins() {
  // The title row, drawn 16 x 16 (the close button keeps the main window's pictures).
  Small("maxbtn.png", 16, Square, false);
  Small("maxbtn_hot.png", 16, Square, true);
  Small("resizebtn.png", 16, TwoSquares, false);
  Small("resizebtn_hot.png", 16, TwoSquares, true);
  Small("minbtn.png", 16, Dash, false);
  Small("minbtn_hot.png", 16, Dash, true);
  Small("top.png", 16, Pin, false);
  Small("top_hot.png", 16, Pin, true);
  SyncPill("suspend_syn.png", "暂停同步", false);
  SyncPill("continue_syn.png", "继续同步", true);
  // The column's ends and the latency bands, drawn 20 x 20.
  Small("home.png", 20, House, false);
  Small("home_hot.png", 20, House, true);
  Small("appselect.png", 20, Stack, false);
  Small("appselect_hot.png", 20, Stack, true);
  // The green picture has the plain name; the other two add their colour to it.
  Latency("latency.png", kGreen);
  Latency("latency_yellow.png", kYellow);
  Latency("latency_red.png", kRed);
  // The column's optional buttons and the group button, 40 x 46 cells.
  ColumnPair("capture", Camera, "截图");
  ColumnPair("rotate", Rotate, "旋转");
  ColumnPair("prev_dev", Up, "上一台");
  ColumnPair("next_dev", Down, "下一台");
  ColumnPair("group", Dots, "更多");
  ColumnPair("floatingball", Ball, "悬浮球");
  // The floating group's own buttons, in the same cells.
  ColumnPair("keyboard", Keyboard, "键位");
  // The hovered volume names carry "_hot" before the sign, as in "vol_hot+.png", which ColumnPair
  // can't build, so these are written one by one.
  ColumnButton("vol+.png", VolumeUp, "音量+", false);
  ColumnButton("vol_hot+.png", VolumeUp, "音量+", true);
  ColumnButton("vol-.png", VolumeDown, "音量-", false);
  ColumnButton("vol_hot-.png", VolumeDown, "音量-", true);
  // The glyph takes the accent colour without the hovered card, and the caption stays grey, so
  // this picture differs from both the normal and the hovered one.
  ColumnButton("volt-.png", VolumeDown, "音量-", false, kAccent);
  ColumnPair("install", Install, "安装");
  ColumnPair("shake", Shake, "摇一摇");
  ColumnPair("sort_preview", Tiles, "排列");
}
