// Names in key-mapping plans: the plan files' and their entries' classes.
#pragma once

// Whole-name patterns (std::wregex, ECMAScript, case significant) of
// key-mapping plan files.
constexpr wchar_t kKmpPattern[] = L"^.+\\.kmp$";  // keyboard plans
constexpr wchar_t kJmpPattern[] = L"^.+\\.jmp$";  // joystick plans

// Values of the "class" member of a key-mapping plan's entries.
constexpr char kClassMouseMDisc[] = "ClassMouseMDisc";
constexpr char kClassMouseODisc[] = "ClassMouseODisc";
constexpr char kClassMouseDisc[] = "ClassMouseDisc";
constexpr char kClassMouseDrag[] = "ClassMouseDrag";
constexpr char kClassMouseTrigger[] = "ClassMouseTrigger";
constexpr char kClassKeyboardCurve[] = "ClassKeyboardCurve";
constexpr char kClassKeyboardPoint[] = "ClassKeyboardPoint";
constexpr char kClassKeyboardDrag[] = "ClassKeyboardDrag";
constexpr char kClassKeyboardGravity[] = "ClassKeyboardGravity";
constexpr char kClassKeyboardDisc[] = "ClassKeyboardDisc";
constexpr char kClassKeyboardMacros[] = "ClassKeyboardMacros";
constexpr char kClassKeyboardMacrosInner[] = "ClassKeyboardMacrosInner";  // read only, never written
constexpr char kClassKeyboardRecord[] = "ClassKeyboardRecord";
constexpr char kClassKeyboardWidget[] = "ClassKeyboardWidget";

constexpr const char* kMappingClassNames[] = {
    kClassMouseMDisc,     kClassMouseODisc,          kClassMouseDisc,      kClassMouseDrag,       kClassMouseTrigger,
    kClassKeyboardCurve,  kClassKeyboardPoint,       kClassKeyboardDrag,   kClassKeyboardGravity, kClassKeyboardDisc,
    kClassKeyboardMacros, kClassKeyboardMacrosInner, kClassKeyboardRecord, kClassKeyboardWidget,
};
