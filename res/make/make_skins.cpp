// Draws the client's skin pictures into the res folder:
//   make_skins <res folder>
// Run it again after changing a picture here; its output is committed.
#include <cairo.h>
#include <gdiplus/test/gifwriter.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <string>

#include "skins.h"

namespace skins {

const char* kFont = "WenQuanYi Zen Hei";
std::string g_dir;

void Png(const std::string& name, int w, int h, const std::function<void(cairo_t*)>& draw) {
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
  cairo_t* cr = cairo_create(s);
  draw(cr);
  cairo_destroy(cr);
  if (cairo_surface_write_to_png(s, (g_dir + "/" + name).c_str()) != CAIRO_STATUS_SUCCESS)
    std::fprintf(stderr, "cannot write %s\n", name.c_str());
  cairo_surface_destroy(s);
}

void Source(cairo_t* cr, Rgb c, double alpha) { cairo_set_source_rgba(cr, c.r, c.g, c.b, alpha); }

void Stroke(cairo_t* cr, Rgb c, double width) {
  Source(cr, c);
  cairo_set_line_width(cr, width);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
  cairo_stroke(cr);
}

void RoundRect(cairo_t* cr, double x, double y, double w, double h, double r) {
  cairo_new_sub_path(cr);
  cairo_arc(cr, x + w - r, y + r, r, -M_PI / 2, 0);
  cairo_arc(cr, x + w - r, y + h - r, r, 0, M_PI / 2);
  cairo_arc(cr, x + r, y + h - r, r, M_PI / 2, M_PI);
  cairo_arc(cr, x + r, y + r, r, M_PI, 3 * M_PI / 2);
  cairo_close_path(cr);
}

// A cross of two strokes inside a square of side size, centred at (cx, cy).
void Cross(cairo_t* cr, double cx, double cy, double size, double width, Rgb c) {
  cairo_set_source_rgb(cr, c.r, c.g, c.b);
  cairo_set_line_width(cr, width);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  const double d = size / 2;
  cairo_move_to(cr, cx - d, cy - d);
  cairo_line_to(cr, cx + d, cy + d);
  cairo_move_to(cr, cx + d, cy - d);
  cairo_line_to(cr, cx - d, cy + d);
  cairo_stroke(cr);
}

// A left-pointing chevron inside a square of side size, centred at (cx, cy).
void Chevron(cairo_t* cr, double cx, double cy, double size, double width, Rgb c) {
  cairo_set_source_rgb(cr, c.r, c.g, c.b);
  cairo_set_line_width(cr, width);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
  const double d = size / 2;
  cairo_move_to(cr, cx + d / 2, cy - d);
  cairo_line_to(cr, cx - d / 2, cy);
  cairo_line_to(cr, cx + d / 2, cy + d);
  cairo_stroke(cr);
}

void CentredText(cairo_t* cr, const char* text, double w, double h, double size, Rgb c,
                 cairo_font_weight_t weight) {
  cairo_select_font_face(cr, kFont, CAIRO_FONT_SLANT_NORMAL, weight);
  cairo_set_font_size(cr, size);
  cairo_text_extents_t te;
  cairo_text_extents(cr, text, &te);
  cairo_set_source_rgb(cr, c.r, c.g, c.b);
  cairo_move_to(cr, (w - te.width) / 2 - te.x_bearing, (h - te.height) / 2 - te.y_bearing);
  cairo_show_text(cr, text);
}

void Button(const std::string& name, int w, int h, const char* text, bool primary) {
  Png(name, w, h, [&](cairo_t* cr) {
    RoundRect(cr, 0.5, 0.5, w - 1, h - 1, 4);
    if (primary) {
      cairo_set_source_rgb(cr, kAccent.r, kAccent.g, kAccent.b);
      cairo_fill(cr);
      CentredText(cr, text, w, h, 16, {1, 1, 1});
    } else {
      cairo_set_source_rgb(cr, 1, 1, 1);
      cairo_fill_preserve(cr);
      cairo_set_source_rgb(cr, 0.78, 0.78, 0.78);
      cairo_set_line_width(cr, 1);
      cairo_stroke(cr);
      CentredText(cr, text, w, h, 16, {0.2, 0.2, 0.2});
    }
  });
}

}  // namespace skins

namespace {
using namespace skins;

// The loading animation: twelve dots on a ring, a bright head and a fading
// tail going round, over the window background. Palette entry i is the
// background blended i/255 of the way to the accent colour.
void LoadingGif(const std::string& name) {
  const int size = 64, frames = 12;
  std::vector<uint8_t> palette;
  for (int i = 0; i < 256; ++i) {
    const double t = i / 255.0;
    palette.push_back(static_cast<uint8_t>(std::lround(255 * (kFace.r + (kAccent.r - kFace.r) * t))));
    palette.push_back(static_cast<uint8_t>(std::lround(255 * (kFace.g + (kAccent.g - kFace.g) * t))));
    palette.push_back(static_cast<uint8_t>(std::lround(255 * (kFace.b + (kAccent.b - kFace.b) * t))));
  }
  std::vector<gdiplustest::GifFrameSpec> specs;
  for (int f = 0; f < frames; ++f) {
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_A8, size, size);
    cairo_t* cr = cairo_create(s);
    for (int dot = 0; dot < frames; ++dot) {
      const int age = (f - dot + frames) % frames;  // 0: the head
      const double strength = std::max(0.15, 1.0 - age * 0.12);
      const double angle = 2 * M_PI * dot / frames - M_PI / 2;
      cairo_set_source_rgba(cr, 0, 0, 0, strength);
      cairo_arc(cr, size / 2.0 + 22 * std::cos(angle), size / 2.0 + 22 * std::sin(angle), 4.5, 0, 2 * M_PI);
      cairo_fill(cr);
    }
    cairo_destroy(cr);
    cairo_surface_flush(s);
    gdiplustest::GifFrameSpec spec;
    spec.width = spec.height = size;
    spec.delay = 8;
    const unsigned char* data = cairo_image_surface_get_data(s);
    const int stride = cairo_image_surface_get_stride(s);
    for (int y = 0; y < size; ++y)
      for (int x = 0; x < size; ++x) spec.pixels.push_back(data[y * stride + x]);
    cairo_surface_destroy(s);
    specs.push_back(std::move(spec));
  }
  auto bytes = gdiplustest::EncodeGif(size, size, palette, specs, true, 0);
  std::ofstream(g_dir + "/" + name, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_skins <res folder>\n");
    return 2;
  }
  g_dir = argv[1];
  LoadingGif("loading.gif");
  // The main window's close button (title bar), normal and hovered.
  Png("closebtn.png", 32, 32, [](cairo_t* cr) { Cross(cr, 16, 16, 10, 1.6, kGlyph); });
  Png("closebtn_hot.png", 32, 32, [](cairo_t* cr) {
    cairo_set_source_rgb(cr, 0xE8 / 255.0, 0x11 / 255.0, 0x23 / 255.0);
    cairo_paint(cr);
    Cross(cr, 16, 16, 10, 1.6, {1, 1, 1});
  });
  // Close glyphs drawn scaled into 16- and 20-pixel squares of boxes.
  Png("closebtn20.png", 20, 20, [](cairo_t* cr) { Cross(cr, 10, 10, 9, 1.6, kGlyph); });
  Png("closebtn16.png", 16, 16, [](cairo_t* cr) { Cross(cr, 8, 8, 8, 1.5, {1, 1, 1}); });
  // The title bar's back button, normal and hovered, drawn like its close button.
  Png("back_.png", 32, 32, [](cairo_t* cr) { Chevron(cr, 16, 16, 12, 1.8, kGlyph); });
  Png("backhot.png", 32, 32, [](cairo_t* cr) {
    RoundRect(cr, 2, 2, 28, 28, 6);
    cairo_set_source_rgb(cr, 0xDD / 255.0, 0xDD / 255.0, 0xDD / 255.0);
    cairo_fill(cr);
    Chevron(cr, 16, 16, 12, 1.8, {0.2, 0.2, 0.2});
  });
  // The program's icon: a phone on the accent colour.
  Png("tavro.png", 32, 32, [](cairo_t* cr) {
    RoundRect(cr, 1, 1, 30, 30, 6);
    cairo_set_source_rgb(cr, kAccent.r, kAccent.g, kAccent.b);
    cairo_fill(cr);
    RoundRect(cr, 10.5, 6.5, 11, 19, 2);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_set_line_width(cr, 2);
    cairo_stroke(cr);
    cairo_arc(cr, 16, 22, 1.2, 0, 2 * M_PI);
    cairo_fill(cr);
  });
  // The icon an uploaded package shows when it brings none of its own.
  Png("apk_icon.png", 64, 64, [](cairo_t* cr) {
    RoundRect(cr, 2, 2, 60, 60, 12);
    cairo_set_source_rgb(cr, 0x3D / 255.0, 0xDC / 255.0, 0x84 / 255.0);
    cairo_fill(cr);
    CentredText(cr, "APK", 64, 64, 20, {1, 1, 1}, CAIRO_FONT_WEIGHT_BOLD);
  });
  Button("ok.png", 118, 40, "确定", true);
  Button("cancel.png", 148, 36, "取消", false);
  PreviewFrameSkins();
  PreviewToolbarSkins();
  PreviewQualitySkins();
  KeyboardSkins();
  CameraSkins();
  return 0;
}
