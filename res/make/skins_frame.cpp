// The preview's background and its status overlays.
#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>

#include <cstdio>
#include <vector>

#include "skins.h"

using namespace skins;

namespace {

// The background behind an idle picture area: a soft vertical gradient with
// a faint phone outline, written as JPEG (it is stretched to any size).
void Background(const std::string& name, int w, int h) {
  // JPEG stores no alpha, so the surface carries none either.
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, w, h);
  cairo_t* cr = cairo_create(s);
  cairo_pattern_t* fade = cairo_pattern_create_linear(0, 0, 0, h);
  cairo_pattern_add_color_stop_rgb(fade, 0, 0x2B / 255.0, 0x30 / 255.0, 0x3A / 255.0);
  cairo_pattern_add_color_stop_rgb(fade, 1, 0x16 / 255.0, 0x19 / 255.0, 0x20 / 255.0);
  cairo_set_source(cr, fade);
  cairo_paint(cr);
  cairo_pattern_destroy(fade);
  // Centred both ways: 0.38 + 0.24 / 2 and 0.36 + 0.28 / 2 both give 0.5.
  RoundRect(cr, w * 0.38, h * 0.36, w * 0.24, h * 0.28, 10);
  cairo_set_source_rgba(cr, 1, 1, 1, 0.08);
  cairo_set_line_width(cr, 3);
  cairo_stroke(cr);
  cairo_destroy(cr);
  // Pending drawing has to reach the surface's memory before the pixels are read directly.
  cairo_surface_flush(s);
  const unsigned char* data = cairo_image_surface_get_data(s);
  // Rows may be padded, so they are stepped by the stride and not by w * 4.
  const int stride = cairo_image_surface_get_stride(s);
  std::vector<unsigned char> rgb(static_cast<size_t>(w) * h * 3);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const unsigned char* px = data + y * stride + x * 4;  // B, G, R, unused
      unsigned char* out = &rgb[(static_cast<size_t>(y) * w + x) * 3];
      // The surface's pixels start with blue, while the JPEG writer expects red first, so the two
      // ends are swapped.
      out[0] = px[2];
      out[1] = px[1];
      out[2] = px[0];
    }
  }
  // Zero means failure. It is only reported, and the surface is still released below.
  if (!stbi_write_jpg((g_dir + "/" + name).c_str(), w, h, 3, rgb.data(), 90))
    std::fprintf(stderr, "cannot write %s\n", name.c_str());
  cairo_surface_destroy(s);
}

// A 368 x 134 status card: its message above a button at (94, 72), 180 x 38.
void Overlay(const std::string& name, const char* message, const char* button, Rgb buttonColour) {
  Png(name, 368, 134, [&](cairo_t* cr) {
    RoundRect(cr, 0.5, 0.5, 367, 133, 10);
    cairo_set_source_rgba(cr, 0, 0, 0, 0.72);
    cairo_fill(cr);
    cairo_save(cr);
    // The clip is set in picture coordinates, before the move, and keeps an oversized message
    // within y 14 to 58. CentredText centres in a box at the origin, hence the move; the restore
    // undoes both, so the button is placed in picture coordinates again.
    cairo_rectangle(cr, 0, 14, 368, 44);
    cairo_clip(cr);
    cairo_translate(cr, 0, 14);
    CentredText(cr, message, 368, 44, 17, {1, 1, 1});
    cairo_restore(cr);
    // The radius is half the height, which gives a pill, and 94 = (368 - 180) / 2 centres it.
    RoundRect(cr, 94, 72, 180, 38, 19);
    cairo_set_source_rgb(cr, buttonColour.r, buttonColour.g, buttonColour.b);
    cairo_fill(cr);
    // This move is not undone, so anything drawn after the caption would be shifted too.
    cairo_translate(cr, 94, 72);
    CentredText(cr, button, 180, 38, 16, {1, 1, 1}, CAIRO_FONT_WEIGHT_BOLD);
  });
}

}  // namespace

void PreviewFrameSkins() {
  Background("bk.jpg", 360, 640);
  // Sets the cards whose button closes the window apart from the reconnect cards, which use the
  // accent colour.
  constexpr Rgb kWarn{0xE0 / 255.0, 0x4B / 255.0, 0x3C / 255.0};
  Overlay("prew_reconnect2.png", "长时间未操作，已断开连接", "重新连接", kAccent);
  Overlay("prew_reconnect3.png", "连接已断开", "重新连接", kAccent);
  Overlay("prew_close2.png", "云手机授权已取消", "关闭窗口", kWarn);
  Overlay("prew_close3.png", "云手机已在其他地方登录", "关闭窗口", kWarn);
  Overlay("prew_close4.png", "登录验证失败", "关闭窗口", kWarn);
}
