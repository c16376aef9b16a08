#include "keyboard/KeyBoardDrawInfo.h"

#include "common/commonfun/FileUtil.h"
#include "common/commonfun/StrConvert.h"

KeyBoardDrawKey::KeyBoardDrawKey() : name(AnsiToWide(CreateGuidString())) {}

KeyBoardDrawInfo::KeyBoardDrawInfo() : name(AnsiToWide(CreateGuidString())) {}

bool KeyBoardDrawInfo::InitDefaultLayout(int32_t, int32_t, int32_t) { return false; }
void KeyBoardDrawInfo::InitFromKeyboardDisc(const KeyboardDiscInfo&) {}
void KeyBoardDrawInfo::InitFromKeyboardDrag(const KeyboardDragInfo&) {}
float KeyBoardDrawInfo::GetDrawWidth() const { return width; }
RECT KeyBoardDrawInfo::GetBodyRect() const { return RECT{}; }
RECT KeyBoardDrawInfo::GetCloseRect() const { return RECT{}; }
KeyBoardDrawInfo::ArrowRects KeyBoardDrawInfo::GetArrowRects() const { return {}; }
KeyBoardDrawInfo::SliderRects KeyBoardDrawInfo::GetSliderRects() const { return {}; }
KeyBoardDrawInfo::SkillRects KeyBoardDrawInfo::GetSkillRects() const { return {}; }
RECT KeyBoardDrawInfo::GetKeyLabelRect(const KeyBoardDrawKey&) const { return RECT{}; }
std::map<std::wstring, RECT> KeyBoardDrawInfo::GetKeyLabelRects() const { return {}; }
std::wstring KeyBoardKeyText(int32_t, int32_t) { return {}; }
int KeyBoardTextExtent(HWND, const std::wstring&) { return 0; }
