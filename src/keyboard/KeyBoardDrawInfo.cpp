/*
 * Turns a widget kind, or a keyboard disc or drag description, into a drawable item with keys, and
 * computes the pixel rectangles for drawing it. The Init methods set kind and size and append keys
 * in unscaled widget units; they don't clear the list, so they expect a fresh item. The rectangle
 * methods work from that state on each call and cache nothing. Drawing width feeds the body
 * rectangle, from which the close, arrow, slider and skill parts are placed, while key labels are
 * placed from the item's own position.
 */
#include "keyboard/KeyBoardDrawInfo.h"

#include <algorithm>
#include <cmath>

#include "common/commonfun/FileUtil.h"
#include "common/commonfun/KeyNames.h"
#include "common/commonfun/StrConvert.h"
#include "common/xlog/XLog.h"

namespace {

// A key sits at fraction times widget size plus offset. The up key of the 148-wide drag widget
// lands at x = 0.5 * 148 = 74 and y = 0.25 * 148 - 10 = 27.
struct DefaultKey {
  int32_t code;
  float x, y;  // in widths and heights of the widget, plus a pixel offset
  float dx, dy;
};
struct DefaultLayout {
  int32_t kind;
  float width, height;
  std::vector<DefaultKey> keys;
};

// Built on the first call and shared afterwards, so the returned reference stays valid.
const std::vector<DefaultLayout>& DefaultLayouts() {
  static const std::vector<DefaultLayout> layouts = {
      {kWidgetKeyDisc,
       140,
       140,
       {{87, 0.5f, 0.25f, 0, 0}, {65, 0.25f, 0.5f, 0, 0}, {83, 0.5f, 0.75f, 0, 0}, {68, 0.75f, 0.5f, 0, 0}}},
      {kWidgetTapKey, 56, 40, {}},  // its one key is placed by hand: left of the close strip
      {kWidgetTrigger, 78, 78, {{1, 0.5f, 0.5f, 0, 0}}},
      {kWidgetLookAround, 78, 78, {{18, 0.5f, 0.5f, 0, 0}}},
      {kWidgetDragView, 148, 148, {{2, 0.5f, 0.5f, 0, 0}}},
      {kWidgetKeyDrag,
       148,
       148,
       {{38, 0.5f, 0.25f, 0, -10}, {37, 0.25f, 0.5f, -10, 0}, {40, 0.5f, 0.75f, 0, 10}, {39, 0.75f, 0.5f, 10, 0}}},
      {kWidgetSkillDisc, 78, 78, {{0, 0.5f, 0.5f, 0, 0}}},
      {kWidgetCrosshair, 78, 78, {{2, 0.5f, 0.5f, 0, 0}}},
      {kWidgetWalkDisc, 148, 148, {{2, 0.5f, 0.5f, 0, 0}}},
  };
  return layouts;
}

// Up, left, down and right keys of the two four-key widgets, at the
// positions of the default layout of that kind.
void AddFourKeys(KeyBoardDrawInfo& item, int32_t kind, const uint16_t codes[4]) {
  for (const DefaultLayout& layout : DefaultLayouts()) {
    if (layout.kind != kind) continue;
    // The codes are paired with the table rows by index, so the rows must stay in the order up,
    // left, down, right. A kind with fewer than four rows must not be passed.
    for (size_t i = 0; i < 4; ++i) {
      const DefaultKey& k = layout.keys[i];
      item.keys.push_back(MakeDrawKey(codes[i], k.x * layout.width + k.dx, k.y * layout.height + k.dy));
    }
  }
}

RECT Rect(long l, long t, long r, long b) {
  return RECT{static_cast<LONG>(l), static_cast<LONG>(t), static_cast<LONG>(r), static_cast<LONG>(b)};
}

}  // namespace

KeyBoardDrawKey MakeDrawKey(int32_t code, float x, float y) {
  KeyBoardDrawKey key;
  key.keyCode = code;
  key.x = x;
  key.y = y;
  key.comboAllowed = false;
  return key;
}

std::wstring KeyBoardKeyText(int32_t keyCode, int32_t secondKey) {
  if (keyCode <= 0) return std::wstring();
  std::wstring text = GetKeyName(keyCode);
  if (secondKey > 0) text += L"+" + GetKeyName(secondKey);
  return text;
}

// Measures with whatever font the fresh device context has, as none is selected here. Without a
// context the size stays zero and the result is 0.
int KeyBoardTextExtent(HWND window, const std::wstring& text) {
  if (text.empty()) return 0;
  HDC dc = ::GetDC(window);
  SIZE size{};
  if (dc) ::GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &size);
  ::ReleaseDC(window, dc);
  return size.cx;
}

// The generated name is the key's identity: the label lookups below match and index by it.
KeyBoardDrawKey::KeyBoardDrawKey() : name(AnsiToWide(CreateGuidString())) {}

KeyBoardDrawInfo::KeyBoardDrawInfo() : name(AnsiToWide(CreateGuidString())) {}

// The passed size lasts only for the plain areas; other known kinds replace it with their own. An
// unknown kind gives false, but kind and size are overwritten by then.
bool KeyBoardDrawInfo::InitDefaultLayout(int32_t newKind, int32_t newWidth, int32_t newHeight) {
  width = static_cast<float>(newWidth);
  height = static_cast<float>(newHeight);
  XLOG(LV_INFO, L"添加按钮类型:{0}").Arg(static_cast<long long>(newKind));
  kind = newKind;
  if (newKind == kWidgetPlainArea || newKind == kWidgetPlainArea2) return true;
  if (newKind == kWidgetTapKey) {
    width = 56;
    height = 40;
    KeyBoardDrawKey key;  // unassigned, combination allowed
    // Centres the key in what the 16-pixel close strip leaves free: (56 - 16) / 2 = 20.
    key.x = (width - 16) / 2;
    key.y = height / 2;
    keys.push_back(key);
    return true;
  }
  for (const DefaultLayout& layout : DefaultLayouts()) {
    if (layout.kind != newKind) continue;
    width = layout.width;
    height = layout.height;
    for (const DefaultKey& k : layout.keys)
      keys.push_back(MakeDrawKey(k.code, k.x * width + k.dx, k.y * height + k.dy));
    if (newKind == kWidgetSkillDisc) scale = 1.0f;
    return true;
  }
  return false;
}

void KeyBoardDrawInfo::InitFromKeyboardDisc(const KeyboardDiscInfo& info) {
  kind = kWidgetKeyDisc;
  width = 140;
  height = 140;
  // The keys keep the coordinates of the 140-wide layout and only the scale carries the real size:
  // a radius of 140 gives 2.
  scale = static_cast<float>(info.radius * 2 / 140);
  const uint16_t codes[4] = {info.upKey, info.leftKey, info.downKey, info.rightKey};
  AddFourKeys(*this, kWidgetKeyDisc, codes);
}

void KeyBoardDrawInfo::InitFromKeyboardDrag(const KeyboardDragInfo& info) {
  kind = kWidgetKeyDrag;
  width = 148;
  height = 148;
  scale = 1.0f;
  const uint16_t codes[4] = {info.upKey, info.leftKey, info.downKey, info.rightKey};
  AddFourKeys(*this, kWidgetKeyDrag, codes);
}

// Unscaled width. Only a tap key grows with its text: a 30-pixel "A+B" style label gives 86, while
// a single character keeps the stored width and an unassigned key gives 56.
float KeyBoardDrawInfo::GetDrawWidth() const {
  if (kind != kWidgetTapKey || keys.empty()) return width;
  const KeyBoardDrawKey& key = keys.front();
  if (key.keyCode <= 0) return 56;
  const std::wstring text = KeyBoardKeyText(key.keyCode, key.secondKey);
  if (text.size() == 1) return width;
  return static_cast<float>(KeyBoardTextExtent(window, text) + 56);
}

// Position and size are cut to whole pixels before the scaled size is added, so x = 10.7 with
// width 56 and scale 1.5 spans 10 to 94.
RECT KeyBoardDrawInfo::GetBodyRect() const {
  const long l = static_cast<long>(x), t = static_cast<long>(y);
  const long w = static_cast<long>(GetDrawWidth());
  const long ws = static_cast<long>(static_cast<float>(w) * scale);
  const long hs = static_cast<long>(static_cast<float>(static_cast<long>(height)) * scale);
  return Rect(l, t, l + ws, t + hs);
}

RECT KeyBoardDrawInfo::GetCloseRect() const {
  const RECT body = GetBodyRect();
  // The tap key's strip stays 16 pixels at every scale.
  if (kind == kWidgetTapKey) return Rect(body.right - 16, body.top, body.right, body.top + 16);
  if (kind == kWidgetKeyDisc || kind == kWidgetWalkDisc) {
    const double s = scale;
    // At scale 1 the cuts give an inset of 8, a side of 15 and a top of 9, so a 140-wide body at 0
    // gets 117 to 132 across and 9 to 24 down.
    const long right = body.right - static_cast<long>(s * 8.316831683168317);
    const long side = static_cast<long>(s * 15.594059405940593);
    const long top = body.top + static_cast<long>(s * 9.009900990099009);
    return Rect(right - side, top, right, top + side);
  }
  // For the remaining kinds the button overhangs the body's right edge by 10 scaled pixels.
  const long right = body.right + static_cast<long>(10 * scale);
  return Rect(right - static_cast<long>(16 * scale), body.top, right, body.top + static_cast<long>(16 * scale));
}

KeyBoardDrawInfo::ArrowRects KeyBoardDrawInfo::GetArrowRects() const {
  const RECT body = GetBodyRect();
  const long ax = kind == kWidgetLookAround ? body.right + 5 : body.right - 14;
  return {Rect(ax, body.bottom - 24, ax + 8, body.bottom - 19), Rect(ax, body.bottom - 11, ax + 8, body.bottom - 6)};
}

KeyBoardDrawInfo::SliderRects KeyBoardDrawInfo::GetSliderRects() const {
  const RECT b = GetBodyRect();
  // A sensitivity of 0 to 100 maps to 78 pixels whatever the scale; 50 gives 39. The thumbs
  // therefore reach the track's end exactly only on a 78-pixel body. The vertical one is measured
  // upwards from the bottom.
  const long sx = static_cast<long>(std::round(sensX / 100.0 * 78));
  const long sy = static_cast<long>(std::round(sensY / 100.0 * 78));
  return {Rect(b.left, b.bottom + 8, b.right, b.bottom + 10),
          Rect(b.left - 10, b.top, b.left - 8, b.bottom),
          Rect(b.left + sx - 2, b.bottom + 2, b.left + sx + 2, b.bottom + 16),
          Rect(b.left - 16, b.bottom - sy - 2, b.left - 2, b.bottom - sy + 2),
          Rect(b.right + 1, b.bottom - 2, b.right + 61, b.bottom + 18),
          Rect(b.left - 30, b.top - 21, b.left + 30, b.top - 1)};
}

KeyBoardDrawInfo::SkillRects KeyBoardDrawInfo::GetSkillRects() const {
  const RECT b = GetBodyRect();
  const long ws = b.right - b.left;
  // levelMax must not be zero. With the bottom at 100, level 5 of 10 gives 100 - 20 + 2 = 82, so
  // the 4-pixel thumb covers 78 to 82, centred on 80.
  const long thumbBottom = static_cast<long>(b.bottom - static_cast<double>(level) / levelMax * 40 + 2);
  return {Rect(b.left - 15, b.bottom - ws / 2, b.left - 7, b.bottom),
          Rect(b.left - 18, thumbBottom - 4, b.left - 4, thumbBottom),
          Rect(b.left - 17, b.top + 18, b.left - 5, b.top + 30)};
}

namespace {

int LabelWidth(const KeyBoardDrawInfo& item, const KeyBoardDrawKey& key) {
  if (key.keyCode > 0)
    return std::max(KeyBoardTextExtent(item.window, KeyBoardKeyText(key.keyCode, key.secondKey)) + 7, 20);
  return key.secondKey > 0 ? 40 : 20;
}

// The label of a key of label width lw; tapKeyShift is what a tap key adds
// when its width is its drawing width.
RECT LabelRect(const KeyBoardDrawInfo& item, const KeyBoardDrawKey& key, int lw, int tapKeyShift) {
  const long hl = lw / 2;
  long left = 0, top = 0;
  switch (item.kind) {
    case kWidgetKeyDisc:
    case kWidgetKeyDrag:
      left = static_cast<long>(key.x * item.scale + item.x) - hl;
      top = static_cast<long>(key.y * item.scale + item.y) - 10;
      break;
    case kWidgetTapKey: {
      const long dw = static_cast<long>(item.GetDrawWidth());
      // Uses the current drawing width instead of key.x, so the label stays centred left of the
      // close strip when the text widens the key.
      left = static_cast<long>(static_cast<float>((dw - 16) / 2) * item.scale + item.x) - hl;
      // Equal widths mean the text has not widened the key.
      if (item.width == static_cast<float>(dw)) left += tapKeyShift;
      top = static_cast<long>(item.scale * key.y + item.y) - 10;
      break;
    }
    case kWidgetLookAround:
      left = static_cast<long>(item.width * 0.5f + item.x - static_cast<float>(hl) + 1);
      top = static_cast<long>(item.y + 43);
      break;
    case kWidgetSkillDisc:
    case kWidgetCrosshair:
      // A label of the minimum width sits 4 pixels further left than the wider ones: on a 78-wide
      // widget at x = 0, width 20 starts at 26 and width 40 at 20.
      left = static_cast<long>(item.width * 0.5f + item.x - static_cast<float>(hl) + (lw == 20 ? -3 : 1));
      top = static_cast<long>(item.height * 0.5f + item.y - 10);
      break;
    default:
      return RECT{0, 0, 0, 0};
  }
  return Rect(left, top, left + lw, top + 20);
}

}  // namespace

// The argument serves only for its name; codes and position come from the stored key. An unknown
// name gives an empty rectangle.
RECT KeyBoardDrawInfo::GetKeyLabelRect(const KeyBoardDrawKey& key) const {
  for (const KeyBoardDrawKey& k : keys)
    if (k.name == key.name) return LabelRect(*this, k, LabelWidth(*this, k), 2);
  return RECT{0, 0, 0, 0};
}

std::map<std::wstring, RECT> KeyBoardDrawInfo::GetKeyLabelRects() const {
  std::map<std::wstring, RECT> rects;
  // A key with only a second key takes the width of the label before it, or 40 when it comes
  // first. After a 55-pixel label it is 55 wide here, whereas GetKeyLabelRect gives it 40.
  int previous = 40;
  for (const KeyBoardDrawKey& k : keys) {
    int lw = LabelWidth(*this, k);
    if (k.keyCode <= 0 && k.secondKey > 0) lw = std::max(previous, 20);
    rects[k.name] = LabelRect(*this, k, lw, 3);
    previous = lw;
  }
  return rects;
}
