/*
 * Compares GetKeyName with a complete table of key codes and labels built by ExpectedKeyNames. The
 * test walks a range wider than the table, so it catches wrong labels as well as codes that should
 * have none.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "common/commonfun/KeyNames.h"

namespace {

std::map<int, std::wstring> ExpectedKeyNames() {
  std::map<int, std::wstring> names = {
      {1, L"鼠标左键"}, {2, L"鼠标右键"}, {3, L"鼠标滚轮"}, {8, L"Back"},     {9, L"Tab"},    {12, L"Clear"},
      {13, L"Enter"},   {16, L"Shift"},   {17, L"Ctrl"},    {18, L"Alt"},     {20, L"CapLk"}, {27, L"Esc"},
      {32, L"Space"},   {33, L"PU"},      {34, L"PD"},      {35, L"End"},     {36, L"Home"},  {37, L"←"},
      {38, L"↑"},       {39, L"→"},       {40, L"↓"},       {45, L"Ins"},     {46, L"Del"},   {106, L"*"},
      {107, L"+"},      {108, L"Enter"},  {109, L"-"},      {110, L"Num."},   {111, L"/"},    {154, L"滚轮下"},
      {155, L"滚轮上"}, {186, L";"},      {187, L"="},      {188, L","},      {189, L"-"},    {190, L"."},
      {191, L"/"},      {192, L"\u0060"}, {219, L"["},      {220, L"\u005C"}, {221, L"]"},    {222, L"'"},
  };
  for (int c = '0'; c <= '9'; ++c) names[c] = std::wstring(1, static_cast<wchar_t>(c));
  for (int c = 'A'; c <= 'Z'; ++c) names[c] = std::wstring(1, static_cast<wchar_t>(c));
  // Codes 96 to 105 become Num0 to Num9; the operator keys listed above begin at 106.
  for (int i = 0; i <= 9; ++i) names[96 + i] = L"Num" + std::to_wstring(i);
  for (int i = 1; i <= 12; ++i) names[111 + i] = L"F" + std::to_wstring(i);
  return names;
}

TEST(KeyNamesTest, KeyNamesOverEveryCode) {
  const auto expected = ExpectedKeyNames();
  // 42 listed entries, 10 digits, 26 letters, 10 Num keys and 12 F keys; two groups sharing a code
  // would give fewer.
  ASSERT_EQ(expected.size(), 100u);
  for (int code = -2; code <= 300; ++code) {
    const auto it = expected.find(code);
    EXPECT_EQ(GetKeyName(code), it == expected.end() ? L"" : it->second) << "code " << code;
  }
  EXPECT_EQ(GetKeyName(4), L"");       // the Windows code of the middle button
  EXPECT_EQ(GetKeyName(97), L"Num1");  // not the letter a
  // One character each, so an escape spelled out as text would fail.
  EXPECT_EQ(GetKeyName(192).size(), 1u);
  EXPECT_EQ(GetKeyName(220).size(), 1u);
}

}  // namespace
