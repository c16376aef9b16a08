// One widget of the key-mapping editor overlay and its keys: the default
// layouts per widget kind and the geometry of every area a click can hit.
// All geometry is in client pixels of the overlay window.
#pragma once
#include <windows.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "keyboard/PackageConfigsMp.h"

struct KeyBoardDrawKey {
  KeyBoardDrawKey();

  std::wstring name;  // a new GUID text
  int32_t keyCode = 0;
  int32_t secondKey = 0;
  float x = 0;  // label centre relative to the widget, unscaled
  float y = 0;
  bool comboAllowed = true;
};

// A key of that code, its label at (x, y), that takes no combination.
KeyBoardDrawKey MakeDrawKey(int32_t code, float x, float y);

// What a widget is; the plan entry it edits in brackets.
enum WidgetKind : int32_t {
  kWidgetNone = 0,
  kWidgetPlainArea = 1,  // plain areas: the given size, no keys
  kWidgetPlainArea2 = 2,
  kWidgetKeyDisc = 3,     // four-key walking disc (ClassKeyboardDisc)
  kWidgetTapKey = 4,      // one key at a point (ClassKeyboardPoint)
  kWidgetTrigger = 5,     // left-button fire (ClassMouseTrigger)
  kWidgetLookAround = 6,  // look-around key (ClassMouseODisc)
  kWidgetDragView = 7,    // right-button drag view (ClassMouseDrag)
  kWidgetKeyDrag = 8,     // four-key drag (ClassKeyboardDrag)
  kWidgetSkillDisc = 9,   // skill disc (ClassMouseDisc)
  kWidgetCrosshair = 10,  // crosshair key (ClassMouseDrag with a key)
  kWidgetWalkDisc = 11,   // right-button walking disc (ClassMouseMDisc)
};

struct KeyBoardDrawInfo {
  KeyBoardDrawInfo();

  std::wstring name;
  std::wstring label;
  bool hover = false;
  float scale = 1.0f;
  bool wheelScalable = false;
  bool moving = false;
  bool hoverUp = false;
  bool hoverDown = false;
  int32_t levelMax = 20;
  int32_t level = 3;
  int32_t sensX = 50;
  int32_t sensY = 50;
  bool draggingX = false;
  bool draggingY = false;
  bool hoverRange = false;
  bool hoverOption = false;
  int32_t dragMode = 0;
  float x = 0;
  float y = 0;
  int32_t startX = 0;
  int32_t startY = 0;
  int32_t pressX = 0;
  int32_t pressY = 0;
  HWND window = nullptr;  // measures key texts
  bool closeHover = false;
  bool conflictWarning = false;
  bool conflictMark = false;
  bool castMode = true;
  bool waitRelease = true;
  bool noDirection = false;
  int32_t kind = kWidgetNone;  // a WidgetKind
  float width = 0;
  float height = 0;
  std::vector<KeyBoardDrawKey> keys;

  struct ArrowRects {
    RECT increase;
    RECT decrease;
  };
  struct SliderRects {
    RECT horizontalTrack;
    RECT verticalTrack;
    RECT horizontalThumb;
    RECT verticalThumb;
    RECT horizontalText;
    RECT verticalText;
  };
  struct SkillRects {
    RECT precisionTrack;
    RECT precisionThumb;
    RECT optionButton;
  };

  // Kind 0 returns false; kinds 1 to 11 set their size and default keys.
  bool InitDefaultLayout(int32_t kind, int32_t width, int32_t height);
  void InitFromKeyboardDisc(const KeyboardDiscInfo& info);
  void InitFromKeyboardDrag(const KeyboardDragInfo& info);

  // Unscaled width; a tap key grows with its key text.
  float GetDrawWidth() const;
  // [L, T, R, B]: the widget as drawn, scaled.
  RECT GetBodyRect() const;
  RECT GetCloseRect() const;
  ArrowRects GetArrowRects() const;
  SliderRects GetSliderRects() const;
  SkillRects GetSkillRects() const;
  // Empty for a key name the widget does not hold and for kinds 5, 7, 11.
  RECT GetKeyLabelRect(const KeyBoardDrawKey& key) const;
  std::map<std::wstring, RECT> GetKeyLabelRects() const;
};

// GetKeyName(keyCode), plus "+" and the second key's name when there is one;
// empty when keyCode is not positive.
std::wstring KeyBoardKeyText(int32_t keyCode, int32_t secondKey);
// Width of the text in the window's device context with its current font.
int KeyBoardTextExtent(HWND window, const std::wstring& text);
