// The key-mapping overlay's widget pictures (res/keyboardpng): per widget
// kind a normal, a hovered ("1" or "_hot") and a conflict ("2" or "_del")
// state, the close pictures, level arrows, slider parts, the skill key's
// parts and the tip bubble in three slices.
#include <cmath>
#include <filesystem>
#include <string>

#include "skins.h"

using namespace skins;

namespace {

constexpr Rgb kNormal{0xCF / 255.0, 0xD8 / 255.0, 0xE6 / 255.0};
constexpr Rgb kHot{0x3C / 255.0, 0x9B / 255.0, 0xFF / 255.0};
constexpr Rgb kConflict{0xF0 / 255.0, 0x3C / 255.0, 0x3C / 255.0};
constexpr Rgb kFill{0x20 / 255.0, 0x26 / 255.0, 0x30 / 255.0};
const Rgb kStates[3] = {kNormal, kHot, kConflict};

std::string Name(const std::string& file) { return "keyboardpng/" + file; }

// A round widget: a dark disc with a ring of the state's colour; the glyph
// is drawn over it in the same colour.
void Disc(const std::string& file, int size, Rgb ring, void (*glyph)(cairo_t*, double, Rgb)) {
  Png(Name(file), size, size, [&](cairo_t* cr) {
    const double c = size / 2.0, r = size / 2.0 - 2;
    cairo_arc(cr, c, c, r, 0, 2 * M_PI);
    Source(cr, kFill, 0.85);
    cairo_fill_preserve(cr);
    Stroke(cr, ring, 3);
    if (glyph) glyph(cr, size, ring);
  });
}

void FourArrows(cairo_t* cr, double size, Rgb c) {
  const double m = size / 2, d = size * 0.44, t = size * 0.05;
  for (int i = 0; i < 4; ++i) {
    const double a = i * M_PI / 2;
    const double tipX = m + d * std::cos(a), tipY = m + d * std::sin(a);
    cairo_move_to(cr, tipX, tipY);
    cairo_line_to(cr, tipX - t * 2 * std::cos(a) - t * std::sin(a), tipY - t * 2 * std::sin(a) + t * std::cos(a));
    cairo_line_to(cr, tipX - t * 2 * std::cos(a) + t * std::sin(a), tipY - t * 2 * std::sin(a) - t * std::cos(a));
    cairo_close_path(cr);
    Source(cr, c);
    cairo_fill(cr);
  }
}

void Crosshair(cairo_t* cr, double size, Rgb c) {
  const double m = size / 2;
  for (double d : {-1.0, 1.0}) {
    cairo_move_to(cr, m + d * size * 0.12, m);
    cairo_line_to(cr, m + d * size * 0.36, m);
    cairo_move_to(cr, m, m + d * size * 0.12);
    cairo_line_to(cr, m, m + d * size * 0.36);
  }
  Stroke(cr, c, 2);
}

void Eye(cairo_t* cr, double size, Rgb c) {
  const double m = size / 2;
  cairo_move_to(cr, m - size * 0.3, m - size * 0.12);
  cairo_curve_to(cr, m - size * 0.1, m - size * 0.34, m + size * 0.1, m - size * 0.34, m + size * 0.3, m - size * 0.12);
  Stroke(cr, c, 2);
}

void Mouse(cairo_t* cr, double size, Rgb c) {
  RoundRect(cr, size * 0.38, size * 0.16, size * 0.24, size * 0.24, size * 0.1);
  Stroke(cr, c, 2);
}

void Ring(cairo_t* cr, double size, Rgb c) {
  cairo_arc(cr, size / 2, size / 2, size * 0.3, 0, 2 * M_PI);
  Stroke(cr, c, 1.5);
}

void Cross16(cairo_t* cr, Rgb fill) {
  cairo_arc(cr, 8, 8, 7.5, 0, 2 * M_PI);
  Source(cr, fill);
  cairo_fill(cr);
  Cross(cr, 8, 8, 6, 1.6, {1, 1, 1});
}

// One slice of the tap key: a rounded cap (left or right) or the plain middle.
void KeySlice(const std::string& file, int w, int side, Rgb ring) {
  Png(Name(file), w, 40, [&](cairo_t* cr) {
    // A rounded shape 59 wide, cut: its left end, its middle or its right end.
    const double x = side < 0 ? 1.5 : side > 0 ? w - 1.5 - 59 : -20;
    RoundRect(cr, x, 1.5, 59, 37, 8);
    Source(cr, kFill, 0.85);
    cairo_fill_preserve(cr);
    Stroke(cr, ring, 3);
  });
}

// One slice of the tip bubble: caps rounded on their outer side.
void TipSlice(const std::string& file, int side, Rgb fill) {
  Png(Name(file), 8, 30, [&](cairo_t* cr) {
    const double x = side < 0 ? 0 : side > 0 ? -24 : -12;
    RoundRect(cr, x, 0, 32, 30, 6);
    Source(cr, fill, 0.9);
    cairo_fill(cr);
  });
}

void Triangle(const std::string& file, bool up, Rgb c) {
  Png(Name(file), 8, 5, [&](cairo_t* cr) {
    cairo_move_to(cr, 0, up ? 5 : 0);
    cairo_line_to(cr, 8, up ? 5 : 0);
    cairo_line_to(cr, 4, up ? 0 : 5);
    cairo_close_path(cr);
    Source(cr, c);
    cairo_fill(cr);
  });
}

void Block(const std::string& file, int w, int h, Rgb c, double alpha = 1.0) {
  Png(Name(file), w, h, [&](cairo_t* cr) {
    cairo_rectangle(cr, 0, 0, w, h);
    Source(cr, c, alpha);
    cairo_fill(cr);
  });
}

}  // namespace

void KeyboardSkins() {
  std::filesystem::create_directories(g_dir + "/keyboardpng");
  // Round widgets: normal, hovered and conflict states.
  struct RoundKind {
    const char* base;  // the file names follow the kind's pattern below
    bool numbered;     // "<base>.png", "<base>1.png", "<base>2.png"; else "_hot"/"_del"
    int size;
    void (*glyph)(cairo_t*, double, Rgb);
  };
  const RoundKind kinds[] = {
      {"观察视角_设置", true, 78, Eye},       {"右键视角_设置", true, 148, Mouse},
      {"键盘视角_设置", true, 148, FourArrows}, {"技能键_设置", true, 78, Ring},
      {"准星_设置", true, 78, Crosshair},     {"右键行走_设置", true, 148, FourArrows},
      {"wasd", false, 140, FourArrows},
  };
  for (const RoundKind& k : kinds) {
    const std::string b = k.base;
    const std::string names[3] = {b + ".png", b + (k.numbered ? "1.png" : "_hot.png"),
                                  b + (k.numbered ? "2.png" : "_del.png")};
    for (int s = 0; s < 3; ++s) Disc(names[s], k.size, kStates[s], k.glyph);
  }
  // The left-button fire has no conflict picture of its own.
  Disc("left_mouse_tg.png", 78, kNormal, Mouse);
  Disc("left_mouse_tg_hot.png", 78, kHot, Mouse);
  // The WASD disc with its close mark at the top right, where its close area lies.
  Png(Name("wasd_close.png"), 140, 140, [](cairo_t* cr) {
    cairo_arc(cr, 70, 70, 68, 0, 2 * M_PI);
    Source(cr, kFill, 0.85);
    cairo_fill_preserve(cr);
    Stroke(cr, kHot, 3);
    FourArrows(cr, 140, kHot);
    cairo_translate(cr, 116.6, 9);
    Cross16(cr, kConflict);
  });
  // The tap key in three slices per state.
  const char* keySets[3] = {"key_", "key_hot_", "key_del_"};
  for (int s = 0; s < 3; ++s) {
    KeySlice(std::string(keySets[s]) + "left.png", 20, -1, kStates[s]);
    KeySlice(std::string(keySets[s]) + "mid.png", 8, 0, kStates[s]);
    KeySlice(std::string(keySets[s]) + "right.png", 20, 1, kStates[s]);
  }
  Png(Name("key_close.png"), 16, 16, [](cairo_t* cr) { Cross16(cr, {0.55, 0.55, 0.55}); });
  Png(Name("key_hot_close.png"), 16, 16, [](cairo_t* cr) { Cross16(cr, kConflict); });
  // Level arrows.
  Triangle("灵敏度上.png", true, kNormal);
  Triangle("灵敏度上1.png", true, kHot);
  Triangle("灵敏度下.png", false, kNormal);
  Triangle("灵敏度下1.png", false, kHot);
  // Crosshair sliders: tracks and thumbs, dragged thumbs in the accent colour.
  Block("灵敏度x.png", 78, 2, kNormal, 0.6);
  Block("灵敏度x1.png", 4, 14, {1, 1, 1});
  Block("灵敏度x2.png", 4, 14, kHot);
  Block("灵敏度y.png", 2, 78, kNormal, 0.6);
  Block("灵敏度y1.png", 14, 4, {1, 1, 1});
  Block("灵敏度y2.png", 14, 4, kHot);
  // Skill key: precision slider, option button, cast-range preview, option check.
  Block("技能键_精度.png", 8, 40, kNormal, 0.6);
  Block("技能键_精度1.png", 14, 4, {1, 1, 1});
  Block("技能键_精度2.png", 14, 4, kHot);
  for (int hot = 0; hot < 2; ++hot) {
    Png(Name(hot ? "技能键_选项1.png" : "技能键_选项.png"), 12, 12, [hot](cairo_t* cr) {
      cairo_arc(cr, 6, 6, 5.5, 0, 2 * M_PI);
      Source(cr, hot ? kHot : kNormal);
      cairo_fill(cr);
      for (double x : {3.5, 6.0, 8.5}) {
        cairo_arc(cr, x, 6, 0.9, 0, 2 * M_PI);
        Source(cr, kFill);
        cairo_fill(cr);
      }
    });
  }
  Png(Name("技能键_范围.png"), 600, 185, [](cairo_t* cr) {
    cairo_save(cr);
    cairo_translate(cr, 300, 185);
    cairo_scale(cr, 298, 183);
    cairo_arc(cr, 0, 0, 1, M_PI, 2 * M_PI);
    cairo_close_path(cr);
    cairo_restore(cr);
    Source(cr, kHot, 0.25);
    cairo_fill_preserve(cr);
    Stroke(cr, kHot, 2);
  });
  Png(Name("技能键_勾选.png"), 12, 12, [](cairo_t* cr) {
    RoundRect(cr, 0, 0, 12, 12, 2);
    Source(cr, kHot);
    cairo_fill(cr);
    cairo_move_to(cr, 2, 6.5);
    cairo_line_to(cr, 5, 9.5);
    cairo_line_to(cr, 10, 2.5);
    Stroke(cr, {1, 1, 1}, 2);
  });
  // Tip bubbles, dark and red.
  const Rgb tipDark{0.1, 0.1, 0.1};
  TipSlice("tips_left.png", -1, tipDark);
  TipSlice("tips_mid.png", 0, tipDark);
  TipSlice("tips_right.png", 1, tipDark);
  TipSlice("tips_left_red.png", -1, kConflict);
  TipSlice("tips_mid_red.png", 0, kConflict);
  TipSlice("tips_right_red.png", 1, kConflict);
}
