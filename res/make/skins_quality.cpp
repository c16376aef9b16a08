// The quality button's pictures and the quality picker's items.
#include "skins.h"

using namespace skins;

namespace {

constexpr Rgb kWhite{1, 1, 1};

// The toolbar's quality button: the label in a rounded outline, filled with
// the accent colour under the pointer.
void QualityButton(const std::string& name, const char* label, bool hot) {
  Png(name, 40, 22, [&](cairo_t* cr) {
    RoundRect(cr, 1.5, 1.5, 37, 19, 4);
    if (hot) {
      cairo_set_source_rgb(cr, kAccent.r, kAccent.g, kAccent.b);
      cairo_fill_preserve(cr);
    }
    const Rgb line = hot ? kAccent : kGlyph;
    cairo_set_source_rgb(cr, line.r, line.g, line.b);
    cairo_set_line_width(cr, 1);
    cairo_stroke(cr);
    CentredText(cr, label, 40, 22, 10, hot ? kWhite : kGlyph, CAIRO_FONT_WEIGHT_BOLD);
  });
}

// One item of the picker: its label, in the accent colour when current or
// under the pointer.
void PickerItem(const std::string& name, const char* label, bool hot) {
  Png(name, 24, 12, [&](cairo_t* cr) { CentredText(cr, label, 24, 12, 9, hot ? kAccent : kGlyph); });
}

}  // namespace

void PreviewQualitySkins() {
  struct Quality {
    const char* file;
    const char* label;
  };
  for (const Quality& q : {Quality{"1080p", "1080P"}, {"720p", "720P"}, {"480p", "480P"}, {"360p", "360P"}}) {
    const std::string file = q.file;
    QualityButton(file + "1.png", q.label, false);
    QualityButton(file + "1_hot.png", q.label, true);
    PickerItem(file + ".png", q.file, false);
    PickerItem(file + "_hot.png", q.file, true);
  }
}
