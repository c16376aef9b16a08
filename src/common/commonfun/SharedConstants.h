#pragma once
#include <map>
#include <string>

// Constants shared by several components. Each source file that includes this
// header keeps its own copy; all copies hold the same value.

// This client's version: stored under "client-version", sent in requests,
// looked up in the service's version list and written into crash reports.
inline constexpr char kClientVersion[] = "1.0.10";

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

// Request headers; a POST copies one of them and adds its own.
static const std::map<std::string, std::string> kHeadersJsonUtf8 = {
    {"Content-Type", "application/json; charset=UTF-8"}};
static const std::map<std::string, std::string> kHeadersForm = {{"Content-Type", "application/x-www-form-urlencoded"}};
static const std::map<std::string, std::string> kHeadersJson = {{"Content-Type", "application/json"}};
