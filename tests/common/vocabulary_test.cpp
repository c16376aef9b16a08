/*
 * Pins down the fixed tables and small rules behind four free functions: key code to name, status
 * code to text, card type to yes or no, and the common entries of a header map. The three lookups
 * are run over ranges wider than the codes they know, so a missing, wrong or extra entry makes a
 * test fail. The tests share no state and can run in any order.
 */
#include "common/commonfun/Vocabulary.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

namespace {

// Spells out the expected table independently of the code under test: 42 listed entries, 10
// digits, 26 letters, 10 "Num" keys and 12 "F" keys, 100 in all.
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
  // Fills 96 to 105 and stops just short of the listed 106. The next loop starts at 111 + 1 = 112,
  // so the "/" at 111 is not overwritten.
  for (int i = 0; i <= 9; ++i) names[96 + i] = L"Num" + std::to_wstring(i);
  for (int i = 1; i <= 12; ++i) names[111 + i] = L"F" + std::to_wstring(i);
  return names;
}

TEST(VocabularyTest, KeyNamesOverEveryCode) {
  const auto expected = ExpectedKeyNames();
  // Codes that collide would merge silently in the map, so the count is checked before the table
  // is used.
  ASSERT_EQ(expected.size(), 100u);
  for (int code = -2; code <= 300; ++code) {
    const auto it = expected.find(code);
    EXPECT_EQ(GetKeyName(code), it == expected.end() ? L"" : it->second) << "code " << code;
  }
  EXPECT_EQ(GetKeyName(4), L"");       // the Windows code of the middle button
  EXPECT_EQ(GetKeyName(97), L"Num1");  // not the letter a
  EXPECT_EQ(GetKeyName(192).size(), 1u);
  EXPECT_EQ(GetKeyName(220).size(), 1u);
}

TEST(VocabularyTest, ObsStatusTexts) {
  EXPECT_EQ(GetObsStatusText(0), "请求成功。");
  // The escapes fix the bytes themselves, whatever encoding the compiler gives to the plain
  // literal in the check above.
  EXPECT_EQ(GetObsStatusText(0), "\xE8\xAF\xB7\xE6\xB1\x82\xE6\x88\x90\xE5\x8A\x9F\xE3\x80\x82");  // UTF-8 bytes
  EXPECT_EQ(GetObsStatusText(23), "xml解析失败。");
  EXPECT_EQ(GetObsStatusText(40),
            "当前并发数已经超过最大并发数（默认值1000），通过set_online_request_max_count函数去调整最大并发数。");
  EXPECT_EQ(GetObsStatusText(112), "签名不匹配，检查ak、sk、token是否对应或有误。");
  EXPECT_EQ(GetObsStatusText(114), "请求频率过快。");
  int known = 0;
  // Counting the non-empty texts also catches a code that gained a text without being listed here.
  for (int code = -1; code <= 200; ++code) known += GetObsStatusText(code).empty() ? 0 : 1;
  EXPECT_EQ(known, 20);
  for (int code : {4, 5, 7, 35, 37, 42, 111, 115}) EXPECT_EQ(GetObsStatusText(code), "") << code;
}

TEST(VocabularyTest, HighDefinitionCardTypes) {
  const std::set<int> hd = {1, 14, 15, 18, 19, 32, 51, 52, 71, 72};
  for (int type = -1; type <= 200; ++type) EXPECT_EQ(SupportsHighDefinition(type), hd.count(type) == 1) << type;
}

TEST(VocabularyTest, CommonHeaders) {
  std::map<std::string, std::string> headers = {
      {"Content-Type", "application/json"}, {"X-Token", "old"}, {"X-Client-Version", "0.9"}};
  // The empty token leaves the caller's "old" in place, while the version already in the map is
  // replaced.
  AddCommonHeaders("42", "", headers);
  EXPECT_EQ(headers, (std::map<std::string, std::string>{{"Content-Type", "application/json"},
                                                         {"X-Client-Type", "PC"},
                                                         {"X-Client-Version", "1.0.10"},
                                                         {"X-Uid", "42"},
                                                         {"X-Token", "old"}}));

  std::map<std::string, std::string> fresh;
  AddCommonHeaders("", "", fresh);
  EXPECT_EQ(fresh, (std::map<std::string, std::string>{{"X-Client-Type", "PC"}, {"X-Client-Version", "1.0.10"}}));

  // Reuses the map from the step above: its two fixed headers are set again, not doubled, and the
  // two new ones make four.
  AddCommonHeaders("7", "tok", fresh);
  EXPECT_EQ(fresh.at("X-Uid"), "7");
  EXPECT_EQ(fresh.at("X-Token"), "tok");
  EXPECT_EQ(fresh.size(), 4u);
}

}  // namespace
