// GCC 12 reports a false -Wmaybe-uninitialized inside std::wregex's compiler
// (std::function members of its states) once optimised; the pattern code is fine.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>

#include "common/commonfun/PlanNames.h"

namespace {

// The match must cover the whole name, so "game.kmp.bak" fails although ".kmp" is in it. At least
// one character must stand before the dot, which rules out ".kmp", and "gamekmp" shows that the
// dot is literal.
TEST(PlanNamesTest, PlanFilePatternsMatchWholeNamesWithCase) {
  const std::wregex kmp(kKmpPattern);
  const std::wregex jmp(kJmpPattern);
  const struct {
    const wchar_t* name;
    bool isKmp, isJmp;
  } cases[] = {
      {L"game.kmp", true, false}, {L"game.kmp.bak", false, false}, {L"game.KMP", false, false},
      {L"a.jmp", false, true},    {L".jmp", false, false},         {L".kmp", false, false},
      {L"a.b.kmp", true, false},  {L"gamekmp", false, false},      {L"game.jmp~", false, false},
      {L"游戏.kmp", true, false}, {L"x.JMP", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(std::regex_match(std::wstring(c.name), kmp), c.isKmp) << c.name;
    EXPECT_EQ(std::regex_match(std::wstring(c.name), jmp), c.isJmp) << c.name;
  }
}

TEST(PlanNamesTest, MappingClassNames) {
  // This is an ASSERT because index 13 is read below, which would run past the end of a shorter
  // array.
  ASSERT_EQ(std::size(kMappingClassNames), 14u);
  EXPECT_STREQ(kMappingClassNames[0], "ClassMouseMDisc");
  EXPECT_STREQ(kMappingClassNames[4], "ClassMouseTrigger");
  EXPECT_STREQ(kMappingClassNames[5], "ClassKeyboardCurve");
  EXPECT_STREQ(kMappingClassNames[11], "ClassKeyboardMacrosInner");
  EXPECT_STREQ(kMappingClassNames[13], "ClassKeyboardWidget");
  // The set drops equal names, so 14 entries in it mean that no name in the array is repeated.
  std::set<std::string> distinct(std::begin(kMappingClassNames), std::end(kMappingClassNames));
  EXPECT_EQ(distinct.size(), 14u);
}

}  // namespace
