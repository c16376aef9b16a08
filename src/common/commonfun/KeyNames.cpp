/*
 * Turns a key code into a short caption for display. Letters and digits are answered from the code
 * itself, and the other codes are looked up in a constant table by a linear scan. The table is
 * only read, so calls share no changing state.
 */
#include "common/commonfun/KeyNames.h"

namespace {

struct KeyCaption {
  int code;
  const wchar_t* caption;
};

// Letters and digits are their own captions and are not listed here.
constexpr KeyCaption kKeyCaptions[] = {
    {1, L"鼠标左键"}, {2, L"鼠标右键"}, {3, L"鼠标滚轮"}, {8, L"Back"},     {9, L"Tab"},      {12, L"Clear"},
    {13, L"Enter"},   {16, L"Shift"},   {17, L"Ctrl"},    {18, L"Alt"},     {20, L"CapLk"},   {27, L"Esc"},
    {32, L"Space"},   {33, L"PU"},      {34, L"PD"},      {35, L"End"},     {36, L"Home"},    {37, L"←"},
    {38, L"↑"},       {39, L"→"},       {40, L"↓"},       {45, L"Ins"},     {46, L"Del"},     {96, L"Num0"},
    {97, L"Num1"},    {98, L"Num2"},    {99, L"Num3"},    {100, L"Num4"},   {101, L"Num5"},   {102, L"Num6"},
    {103, L"Num7"},   {104, L"Num8"},   {105, L"Num9"},   {106, L"*"},      {107, L"+"},      {108, L"Enter"},
    {109, L"-"},      {110, L"Num."},   {111, L"/"},      {112, L"F1"},     {113, L"F2"},     {114, L"F3"},
    {115, L"F4"},     {116, L"F5"},     {117, L"F6"},     {118, L"F7"},     {119, L"F8"},     {120, L"F9"},
    {121, L"F10"},    {122, L"F11"},    {123, L"F12"},    {154, L"滚轮下"}, {155, L"滚轮上"}, {186, L";"},
    {187, L"="},      {188, L","},      {189, L"-"},      {190, L"."},      {191, L"/"},      {192, L"`"},
    {219, L"["},      {220, L"\\"},     {221, L"]"},      {222, L"'"},
};

}  // namespace

std::wstring GetKeyName(int keyCode) {
  // The test sees capitals only: 65 gives "A", while 97, the character code of a lowercase a,
  // falls through to the table and gives "Num1".
  if ((keyCode >= 'A' && keyCode <= 'Z') || (keyCode >= '0' && keyCode <= '9')) {
    return std::wstring(1, static_cast<wchar_t>(keyCode));
  }
  for (const auto& entry : kKeyCaptions) {
    // Captions are not unique (13 and 108 both give "Enter"), so a caption cannot be turned back
    // into its code.
    if (entry.code == keyCode) return entry.caption;
  }
  return std::wstring();
}
