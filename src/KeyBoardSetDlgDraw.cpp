// Drawing of the key-mapping overlay's widgets: skin pictures from the
// overlay's picture folder and white text, off screen, then one copy onto
// the window.
#include <gdiplus.h>

#include <cmath>
#include <memory>

#include "KeyBoardSetDlg.h"
#include "OverlayCanvas.h"
#include "common/commonfun/FileUtil.h"
#include "common/commonfun/KeyNames.h"
#include "common/xlog/XLog.h"

namespace {

// The key being entered while this thread draws with allLabels 0.
thread_local std::wstring t_skipKey;

// One row per widget kind, file names relative to the picture folder. Tap keys have no row, since
// DrawTapKey builds its names itself.
struct KindPictures {
  int32_t kind;
  const wchar_t* body;
  const wchar_t* conflict;
  const wchar_t* hover;
};
// The trigger repeats its normal body in the conflict column, so a conflict does not change its
// body picture. A new kind drawn through DrawBody needs a row here.
constexpr KindPictures kPictures[] = {
    {kWidgetKeyDisc, L"wasd.png", L"wasd_del.png", L"wasd_hot.png"},
    {kWidgetTrigger, L"left_mouse_tg.png", L"left_mouse_tg.png", L"left_mouse_tg_hot.png"},
    {kWidgetLookAround, L"观察视角_设置.png", L"观察视角_设置2.png", L"观察视角_设置1.png"},
    {kWidgetDragView, L"右键视角_设置.png", L"右键视角_设置2.png", L"右键视角_设置1.png"},
    {kWidgetKeyDrag, L"键盘视角_设置.png", L"键盘视角_设置2.png", L"键盘视角_设置1.png"},
    {kWidgetSkillDisc, L"技能键_设置.png", L"技能键_设置2.png", L"技能键_设置1.png"},
    {kWidgetCrosshair, L"准星_设置.png", L"准星_设置2.png", L"准星_设置1.png"},
    {kWidgetWalkDisc, L"右键行走_设置.png", L"右键行走_设置2.png", L"右键行走_设置1.png"},
};

// Body and close picture names for the widget's state.
struct Chosen {
  // Both names lack the folder; DrawBody puts it in front.
  std::wstring body;
  std::wstring close;
};
// The order of the tests is the priority: conflict, then pointer on the close sign, then plain
// hover. A widget that is both marked and close-hovered therefore gets the conflict body with the
// normal close picture.
Chosen ChoosePictures(const KeyBoardDrawInfo& item) {
  for (const KindPictures& p : kPictures) {
    if (p.kind != item.kind) continue;
    if (item.conflictMark) return {p.conflict, L"key_close.png"};
    // The key disc has a body picture of its own for this state, because DrawBody draws no
    // separate close picture for that kind. The other kinds keep their normal body and change the
    // close picture instead.
    if (item.closeHover) return {item.kind == kWidgetKeyDisc ? L"wasd_close.png" : p.body, L"key_hot_close.png"};
    if (item.hover) return {p.hover, L"key_close.png"};
    return {p.body, L"key_close.png"};
  }
  return {};
}

// Loads the picture from its file and stretches it over the rectangle; a
// missing picture draws nothing.
void Picture(Gdiplus::Graphics& g, const std::wstring& path, float x, float y, float w, float h) {
  // The file is read again at each call, nothing is cached. FromFile reports a missing or
  // unreadable file through the object's status, so the status test is what makes such a picture
  // draw nothing.
  std::unique_ptr<Gdiplus::Image> image(Gdiplus::Image::FromFile(path.c_str()));
  if (image && image->GetLastStatus() == Gdiplus::Ok) g.DrawImage(image.get(), x, y, w, h);
}
void Picture(Gdiplus::Graphics& g, const std::wstring& path, const RECT& r) {
  Picture(g, path, static_cast<float>(r.left), static_cast<float>(r.top), static_cast<float>(r.right - r.left),
          static_cast<float>(r.bottom - r.top));
}

std::unique_ptr<Gdiplus::Font> LabelFont() {
  // UnitPixel fixes the height at 14 pixels whatever the screen's DPI. If this face cannot be
  // created, the generic sans-serif of the same size takes its place.
  auto font = std::make_unique<Gdiplus::Font>(L"微软雅黑", 14.0f, Gdiplus::FontStyleRegular, Gdiplus::UnitPixel);
  if (font->GetLastStatus() != Gdiplus::Ok)
    font = std::make_unique<Gdiplus::Font>(Gdiplus::FontFamily::GenericSansSerif(), 14.0f, Gdiplus::FontStyleRegular,
                                           Gdiplus::UnitPixel);
  return font;
}

void Text(Gdiplus::Graphics& g, const std::wstring& text, float x, float y) {
  const auto font = LabelFont();
  Gdiplus::SolidBrush white{Gdiplus::Color(255, 255, 255, 255)};
  g.DrawString(text.c_str(), static_cast<INT>(text.size()), font.get(), Gdiplus::PointF(x, y), &white);
}

// Measures with the font selected in the window's DC, not with LabelFont, so the pixel limits in
// LabelAt and the bubble widths depend on that DC font. Without a DC the size stays zero.
SIZE TextExtent(HWND window, const std::wstring& text) {
  SIZE size{};
  HDC dc = ::GetDC(window);
  if (dc) ::GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &size);
  ::ReleaseDC(window, dc);
  return size;
}

// Where a narrow label goes: the crosshair's rule moves texts of at most 15
// pixels on keys 1 and 3; the disc's rule moves texts of at most 9 pixels.
enum class LabelRule { Crosshair, Disc };

void LabelAt(Gdiplus::Graphics& g, const std::wstring& text, const RECT& r, int width, int keyNumber,
             LabelRule rule) {
  // Worked for the disc rule: a text 8 pixels wide moves 3 right, one of 9 moves 2, one of 10
  // stays; the moved ones also go up by 1. Under the crosshair rule a 12 pixel text moves 6 right
  // on key 1 but stays put on key 2.
  long left = r.left, top = r.top;
  if (rule == LabelRule::Crosshair && width <= 15 && (keyNumber == 1 || keyNumber == 3)) {
    left += 6;
    top -= 1;
  } else if (rule == LabelRule::Disc && width <= 9) {
    left += width < 9 ? 3 : 2;
    top -= 1;
  }
  // Clamped so that a label near the left or top edge starts inside the window.
  Text(g, text, static_cast<float>(std::max(0L, left)), static_cast<float>(std::max(0L, top)));
}

void KeyLabels(const KeyBoardDrawInfo& item, Gdiplus::Graphics& g, int allLabels, LabelRule rule) {
  int number = 0;
  for (const KeyBoardDrawKey& key : item.keys) {
    // Counted before the skips below, so the number is the key's place in item.keys even when
    // earlier keys are unbound or left out.
    ++number;
    // Codes below 1 mean the key is unbound. The skip compares key names alone, not the widget's
    // name.
    if ((allLabels == 0 && key.name == t_skipKey) || key.keyCode < 1) continue;
    const std::wstring text = GetKeyName(key.keyCode);
    if (text.empty()) continue;
    const RECT r = item.GetKeyLabelRect(key);
    if (r.right - r.left <= 0 || r.bottom - r.top <= 0) continue;
    LabelAt(g, text, r, TextExtent(item.window, text).cx, number, rule);
  }
}

// A tip bubble of three slices; nothing when one of them is missing.
void Bubble(Gdiplus::Graphics& g, const std::wstring& folder, bool red, int left, int top, int w, int h) {
  const std::wstring suffix = red ? L"_red.png" : L".png";
  const std::wstring l = folder + L"tips_left" + suffix, m = folder + L"tips_mid" + suffix,
                     r = folder + L"tips_right" + suffix;
  // Checked before the first slice is drawn, so a bubble is either complete or absent, and the
  // interpolation mode is left untouched on this way out.
  if (!FileExists(l) || !FileExists(m) || !FileExists(r)) return;
  const float fh = static_cast<float>(h);
  // Nearest neighbour keeps the edges of the stretched slices hard, so they do not blend into a
  // visible seam where they meet.
  g.SetInterpolationMode(Gdiplus::InterpolationModeNearestNeighbor);
  Picture(g, l, static_cast<float>(left), static_cast<float>(top), 8, fh);
  // With w = 60 the middle covers 8 to 58 and the right slice 52 to 60, both from left; the
  // overlap leaves no gap.
  if (w > 16) {
    Picture(g, m, static_cast<float>(left + 8), static_cast<float>(top), static_cast<float>(w - 10), fh);
    Picture(g, r, static_cast<float>(w < 101 ? left + w - 8 : left + w - 16), static_cast<float>(top), 8, fh);
  } else {
    // At 16 pixels or less there is no room for a middle, so the two 8 pixel end slices stand side
    // by side.
    Picture(g, r, static_cast<float>(left + 8), static_cast<float>(top), 8, fh);
  }
  // Sets a fixed mode instead of restoring the one found, so whatever is drawn next on this
  // Graphics is smoothed again.
  g.SetInterpolationMode(Gdiplus::InterpolationModeHighQualityBilinear);
}

}  // namespace

// Corrects the widgets' positions and copies them under itemLock, then draws from the copy with
// the lock released, so slow picture loading does not hold up other threads.
void CKeyBoardSetDlg::DrawKeys(int allLabels) {
  const HWND hwnd = PublishedWindow();
  if (!::IsWindow(hwnd)) return;
  RECT client{};
  ::GetClientRect(hwnd, &client);
  // A client rectangle starts at 0,0, so right and bottom are its width and height.
  const int cw = client.right, ch = client.bottom;
  std::vector<KeyBoardDrawInfo> items;
  {
    std::lock_guard<CheckedSection> lock(itemLock);
    // The correction is written into the shared widgets, not just the copy, so hit tests on
    // drawItems see the positions that were drawn.
    for (KeyBoardDrawInfo& item : drawItems) {
      // Half the scaled size: a widget may hang over the right or bottom edge by up to half. In a
      // client 800 wide, a widget 100 wide at x 780 has its middle at 830 and is moved back to x
      // 750.
      const float hw = item.scale * item.GetDrawWidth() * 0.5f, hh = item.scale * item.height * 0.5f;
      if (static_cast<long>(item.x + hw) > cw) item.x = static_cast<float>(cw) - hw;
      if (static_cast<long>(item.y + hh) > ch) item.y = static_cast<float>(ch) - hh;
      // Tested after the right and bottom edges, so where a widget is too large for the window the
      // left and top edges win.
      if (static_cast<long>(item.x) < 0) item.x = 0;
      if (static_cast<long>(item.y) < 0) item.y = 0;
    }
    items = drawItems;
    // Taken under the same lock as the copy, so the key left out belongs to the widgets drawn.
    // Being thread_local, it is not disturbed by a draw running on another thread.
    t_skipKey = selectedKeyName;
  }
  {
    OverlayCanvas canvas(hwnd, client);
    Gdiplus::Graphics& g = canvas.Graphics();
    // Vector order is stacking order: later widgets cover earlier ones.
    for (const KeyBoardDrawInfo& item : items) {
      switch (item.kind) {
        case kWidgetKeyDisc: DrawWasd(item, g, allLabels); break;
        case kWidgetTapKey: DrawTapKey(item, g, allLabels); break;
        case kWidgetTrigger: DrawLeftFire(item, g, allLabels); break;
        case kWidgetLookAround: DrawObserveView(item, g, allLabels); break;
        case kWidgetDragView: DrawRightView(item, g, allLabels); break;
        case kWidgetKeyDrag: DrawKeyboardView(item, g, allLabels); break;
        case kWidgetSkillDisc: DrawSkillKey(item, g, allLabels); break;
        case kWidgetCrosshair: DrawCrosshair(item, g, allLabels); break;
        case kWidgetWalkDisc: DrawRightWalk(item, g, allLabels); break;
        default: break;
      }
    }
  }
}

namespace {

// Steps shared by every routine but the tap key's: the body for the state,
// the close picture at the top right while hovered. False when the body
// picture is missing (nothing else of the widget is drawn).
bool DrawBody(const KeyBoardDrawInfo& item, Gdiplus::Graphics& g, const std::wstring& folder) {
  const Chosen chosen = ChoosePictures(item);
  const std::wstring body = folder + chosen.body;
  // The false result makes the callers drop labels, controls and tip as well, so none of them
  // float without a body.
  if (!FileExists(body)) {
    XLOG(LV_INFO, L"not show a dosnt exist png path:{0}").Arg(body);
    return false;
  }
  const float dw = item.GetDrawWidth();
  Picture(g, body, item.x, item.y, dw * item.scale, item.height * item.scale);
  // The key disc shows its close sign inside its own body picture, so no separate one is drawn for
  // it.
  if (!(item.closeHover || item.hover) || item.kind == kWidgetKeyDisc) return true;
  // The walk disc takes its close rectangle from the item. For the others the sign is a fixed 16
  // by 16 whose left edge lies 6 scaled pixels inside the body's right edge: x 100, width 60,
  // scale 1 gives 154.
  if (item.kind == kWidgetWalkDisc)
    Picture(g, folder + chosen.close, item.GetCloseRect());
  else
    Picture(g, folder + chosen.close, item.x + dw * item.scale + 10 * item.scale - 16 * item.scale, item.y, 16, 16);
  return true;
}

// The scaled body width, cut to whole pixels; DrawTip centres its bubble on it.
int TipWidth(const KeyBoardDrawInfo& item) { return static_cast<int>(item.GetDrawWidth() * item.scale); }

}  // namespace

// Body, labels, then tip: each step draws over the one before, so the tip must come last to stay
// readable.
void CKeyBoardSetDlg::DrawWasd(const KeyBoardDrawInfo& item, Gdiplus::Graphics& g, int allLabels) {
  if (!DrawBody(item, g, imageFolder)) return;
  KeyLabels(item, g, allLabels, LabelRule::Disc);
  DrawTip(item, g, TipWidth(item));
}

// No key label is drawn for this kind, so the label flag goes unused.
void CKeyBoardSetDlg::DrawLeftFire(const KeyBoardDrawInfo& item, Gdiplus::Graphics& g, int) {
  if (!DrawBody(item, g, imageFolder)) return;
  DrawTip(item, g, TipWidth(item));
}

// Like the trigger, this kind shows just a body and a tip.
void CKeyBoardSetDlg::DrawRightWalk(const KeyBoardDrawInfo& item, Gdiplus::Graphics& g, int) {
  if (!DrawBody(item, g, imageFolder)) return;
  DrawTip(item, g, TipWidth(item));
}

namespace {

// The arrows are drawn at a fixed 8 by 5 pixels from the corner of their rectangles, so their
// pictures do not grow with the widget's scale.
void LevelArrows(const KeyBoardDrawInfo& item, Gdiplus::Graphics& g, const std::wstring& folder) {
  const auto arrows = item.GetArrowRects();
  Picture(g, folder + (item.hoverUp ? L"灵敏度上1.png" : L"灵敏度上.png"), static_cast<float>(arrows.increase.left),
          static_cast<float>(arrows.increase.top), 8, 5);
  Picture(g, folder + (item.hoverDown ? L"灵敏度下1.png" : L"灵敏度下.png"),
          static_cast<float>(arrows.decrease.left), static_cast<float>(arrows.decrease.top), 8, 5);
}

}  // namespace

void CKeyBoardSetDlg::DrawObserveView(const KeyBoardDrawInfo& item, Gdiplus::Graphics& g, int allLabels) {
  if (!DrawBody(item, g, imageFolder)) return;
  LevelArrows(item, g, imageFolder);
  const auto arrows = item.GetArrowRects();
  const long b = item.GetBodyRect().bottom, right = arrows.increase.right;
  // The bubble starts 3 pixels right of the arrows, is 25 high, and widens with the digits: level
  // 9 gives 66 pixels, level 50 gives 69, level 100 gives 72.
  DrawLevelTip(item, g, right + 3, b - 27, right + (item.level <= 9 ? 69 : item.level <= 99 ? 72 : 75), b - 2);
  KeyLabels(item, g, allLabels, LabelRule::Disc);
  DrawTip(item, g, TipWidth(item));
}

// The same layout as the look-around widget, but without key labels.
void CKeyBoardSetDlg::DrawRightView(const KeyBoardDrawInfo& item, Gdiplus::Graphics& g, int) {
  if (!DrawBody(item, g, imageFolder)) return;
  LevelArrows(item, g, imageFolder);
  const auto arrows = item.GetArrowRects();
  const long b = item.GetBodyRect().bottom, right = arrows.increase.right;
  DrawLevelTip(item, g, right + 3, b - 27, right + (item.level <= 9 ? 69 : item.level <= 99 ? 72 : 75), b - 2);
  DrawTip(item, g, TipWidth(item));
}

// The same layout again, with labels placed by the crosshair rule, which moves narrow texts on
// keys 1 and 3 only.
void CKeyBoardSetDlg::DrawKeyboardView(const KeyBoardDrawInfo& item, Gdiplus::Graphics& g, int allLabels) {
  if (!DrawBody(item, g, imageFolder)) return;
  LevelArrows(item, g, imageFolder);
  const auto arrows = item.GetArrowRects();
  const long b = item.GetBodyRect().bottom, right = arrows.increase.right;
  DrawLevelTip(item, g, right + 3, b - 27, right + (item.level <= 9 ? 69 : item.level <= 99 ? 72 : 75), b - 2);
  KeyLabels(item, g, allLabels, LabelRule::Crosshair);
  DrawTip(item, g, TipWidth(item));
}

void CKeyBoardSetDlg::DrawSkillKey(const KeyBoardDrawInfo& item, Gdiplus::Graphics& g, int allLabels) {
  if (!DrawBody(item, g, imageFolder)) return;
  const auto skill = item.GetSkillRects();
  Picture(g, imageFolder + L"技能键_精度.png", skill.precisionTrack);
  Picture(g, imageFolder + (item.draggingY ? L"技能键_精度2.png" : L"技能键_精度1.png"), skill.precisionThumb);
  Picture(g, imageFolder + (item.hoverOption ? L"技能键_选项1.png" : L"技能键_选项.png"), skill.optionButton);
  // The range picture is placed by the client area, not by the widget: centred across, with its
  // bottom edge at mid-height. It shows while the widget or its range control is hovered.
  if (item.hoverRange || item.hover) {
    RECT client{};
    ::GetClientRect(PublishedWindow(), &client);
    // Level 0 gives a width of 150, level 50 gives 450 and level 100 gives 750. The height follows
    // in a fixed proportion: 450 wide is 139 high.
    const int rw = static_cast<int>(std::round(item.level / 100.0 * 600) + 150);
    const int rh = static_cast<int>(std::round(rw * 0.30833333333333335));
    Picture(g, imageFolder + L"技能键_范围.png", static_cast<float>(client.right / 2 - rw / 2),
            static_cast<float>(client.bottom / 2 - rh), static_cast<float>(rw), static_cast<float>(rh));
  }
  // Drawn after the range picture, so that picture cannot cover this widget's labels.
  KeyLabels(item, g, allLabels, LabelRule::Crosshair);
  DrawTip(item, g, TipWidth(item));
}

void CKeyBoardSetDlg::DrawCrosshair(const KeyBoardDrawInfo& item, Gdiplus::Graphics& g, int allLabels) {
  if (!DrawBody(item, g, imageFolder)) return;
  // Tracks come before their thumbs so that the thumbs lie on top; a thumb changes its picture
  // while it is being dragged.
  const auto s = item.GetSliderRects();
  Picture(g, imageFolder + L"灵敏度x.png", s.horizontalTrack);
  Picture(g, imageFolder + (item.draggingX ? L"灵敏度x2.png" : L"灵敏度x1.png"), s.horizontalThumb);
  Picture(g, imageFolder + L"灵敏度y.png", s.verticalTrack);
  Picture(g, imageFolder + (item.draggingY ? L"灵敏度y2.png" : L"灵敏度y1.png"), s.verticalThumb);
  Text(g, L"X:" + std::to_wstring(item.sensX) + L"%", static_cast<float>(s.horizontalText.left),
       static_cast<float>(s.horizontalText.top));
  Text(g, L"Y:" + std::to_wstring(item.sensY) + L"%", static_cast<float>(s.verticalText.left),
       static_cast<float>(s.verticalText.top));
  // For this kind hoverUp goes with the vertical slider and hoverDown with the horizontal one. The
  // vertical test comes first, so at most one caption shows.
  if (item.hoverUp || item.draggingY)
    Text(g, L"垂直灵敏度", static_cast<float>(s.verticalText.left - 10), static_cast<float>(s.verticalText.top - 20));
  else if (item.hoverDown || item.draggingX)
    Text(g, L"水平灵敏度", static_cast<float>(s.horizontalTrack.left), static_cast<float>(s.horizontalTrack.bottom + 6));
  KeyLabels(item, g, allLabels, LabelRule::Crosshair);
  DrawTip(item, g, TipWidth(item));
}

// Tap keys bypass DrawBody: their body is put together from slices to fit the text, at a fixed
// height of 40 that ignores the scale.
void CKeyBoardSetDlg::DrawTapKey(const KeyBoardDrawInfo& item, Gdiplus::Graphics& g, int allLabels) {
  const KeyBoardDrawKey* first = item.keys.empty() ? nullptr : &item.keys.front();
  const std::wstring text = first ? KeyBoardKeyText(first->keyCode, first->secondKey) : std::wstring();
  // One character fits on the two end caps, so it needs no middle slice. Other texts get their
  // width plus 7, which gives an unbound key a middle of 7.
  const int tw = text.size() == 1 ? 0 : TextExtent(PublishedWindow(), text).cx + 7;
  // A conflict outranks hovering, and while the pointer is on the close sign the body goes back to
  // its normal look.
  const wchar_t* set = item.conflictMark ? L"key_del_" : (!item.closeHover && item.hover) ? L"key_hot_" : L"key_";
  const std::wstring prefix = imageFolder + set;
  Picture(g, prefix + L"left.png", item.x, item.y, 20, 40);
  float rightX = item.x + 20;
  int drawn = 40;
  // With tw = 30 the middle spans 18 to 48 and the right cap 44 to 64, so the slices overlap and
  // the drawn width is 64, which is tw + 34.
  if (tw >= 1) {
    Picture(g, prefix + L"mid.png", item.x + 18, item.y, static_cast<float>(tw), 40);
    rightX = item.x + static_cast<float>(tw) + 14;
    drawn = tw + 34;
  }
  Picture(g, prefix + L"right.png", rightX, item.y, 20, 40);
  // The sign starts where the right cap ends, so it moves along with the text width.
  if (item.closeHover || item.hover)
    Picture(g, imageFolder + (item.closeHover && !item.conflictMark ? L"key_hot_close.png" : L"key_close.png"),
            rightX + 20, item.y, 16, 16);
  // The label is left out while its key is being entered, because the edit control shows the text
  // there; the body is still drawn.
  if (first && !text.empty() && !(allLabels == 0 && first->name == t_skipKey)) {
    const RECT r = item.GetKeyLabelRect(*first);
    LabelAt(g, text, r, TextExtent(item.window, text).cx, 1, LabelRule::Disc);
  }
  DrawTip(item, g, drawn);
}

void CKeyBoardSetDlg::DrawTip(const KeyBoardDrawInfo& item, Gdiplus::Graphics& g, int drawnWidth) {
  if (!(item.hover || item.closeHover || item.conflictWarning || item.hoverRange)) return;
  std::wstring text;
  // The first state that applies picks the text. The warning comes first because it announces that
  // a second press removes the other widget, which ScanConflicts does.
  if (item.conflictWarning)
    text = L"键位冲突，再按一次清空原键位";
  else if (item.closeHover)
    text = L"点击可删除";
  else if (item.hover)
    text = item.label;
  else if (item.kind == kWidgetSkillDisc)
    text = L"调整施法范围，精度施法";
  if (text.empty()) return;
  const SIZE extent = TextExtent(item.window, text);
  // Leaves 5 pixels on each side; 16 is the width of the two end slices, the narrowest bubble
  // possible.
  const int w = std::max(static_cast<int>(extent.cx) + 10, 16), h = extent.cy + 10;
  RECT client{};
  ::GetClientRect(PublishedWindow(), &client);
  // Goes 5 pixels below the widget, or above it when it would pass the client's bottom. With y
  // 300, height 40, scale 1 and h 26 it needs 345 to 371; in a client 360 high it moves to 269.
  int top = static_cast<int>(item.height * item.scale + item.y) + 5;
  if (client.bottom < top + h) top = static_cast<int>(item.y) - h - 5;
  // Applied after the choice between below and above, so it shifts either position.
  if (item.kind == kWidgetCrosshair) top += 17;
  // Centres the bubble under the drawn body: x 100, drawn width 64 and w 50 give 107, so both have
  // their middle at 132.
  const int left = drawnWidth / 2 + static_cast<int>(item.x) - w / 2;
  Bubble(g, imageFolder, item.conflictWarning, left, top, w, h);
  Text(g, text, static_cast<float>(left + 5), static_cast<float>(top + 3));
}

void CKeyBoardSetDlg::DrawLevelTip(const KeyBoardDrawInfo& item, Gdiplus::Graphics& g, int left, int top, int right,
                                   int bottom) {
  // Turns red together with the widget's own tip while a conflict warning is on.
  Bubble(g, imageFolder, item.conflictWarning, left, top, right - left, bottom - top);
  Text(g, L"灵敏度" + std::to_wstring(item.level), static_cast<float>(left + 5), static_cast<float>(top + 3));
}
