// lstrcmpW and lstrcmpiW: the word order of the default sort.
#include <gtest/gtest.h>
#include <windows.h>

#include <win32/test/sysinfo.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

namespace {

int Sign(int v) { return (v > 0) - (v < 0); }

// Sorts a copy of the names with lstrcmpW, from their reverse order.
std::vector<std::wstring> WordSorted(std::vector<std::wstring> names) {
  std::reverse(names.begin(), names.end());
  std::stable_sort(names.begin(), names.end(),
                   [](const std::wstring& a, const std::wstring& b) { return lstrcmpW(a.c_str(), b.c_str()) < 0; });
  return names;
}

// The user's locale for one test; the real one again at its end.
class CollateLocale : public ::testing::Test {
 protected:
  void TearDown() override { win32test::UseRealUserLocale(); }
};

struct Case {
  const wchar_t* a;
  const wchar_t* b;
  int cmp;   // sign of lstrcmpW(a, b)
  int cmpi;  // sign of lstrcmpiW(a, b)
};

TEST_F(CollateLocale, WordOrderOfPairs) {
  win32test::SetUserLocaleName(L"en-US");
  const Case cases[] = {
      {L"alpha", L"Beta", -1, -1},         // case-free letters first
      {L"Beta", L"alpha", 1, 1},
      {L"a", L"A", -1, 0},                 // same letters: lower case first
      {L"ab", L"Ab", -1, 0},
      {L"aB", L"Ab", -1, 0},               // the first case difference decides
      {L"ab", L"aB", -1, 0},
      {L"abc", L"abc", 0, 0},
      {L"", L"", 0, 0},
      {L"", L"a", -1, -1},
      {L"ab", L"abc", -1, -1},             // a prefix first
      {L"Z", L"ab", 1, 1},
      {L"10", L"9", -1, -1},               // digits one by one, not as numbers
      {L"9", L"a", -1, -1},                // digits before letters
      {L"_x", L"1", -1, -1},               // symbols before digits
      {L"a_b", L"ab", -1, -1},
      {L"coop", L"co-op", -1, -1},         // a hyphen weighs last
      {L"co-op", L"cop", -1, -1},
      {L"cant", L"can't", -1, -1},
      {L"z", L"\u4e2d", -1, -1},           // letters before ideographs
      {L"\u4e00", L"\u4e8c", -1, -1},      // ideographs in code-point order
      {L"\u4e2d1", L"\u4e2dA", -1, -1},
      {L"\u00e9", L"\u00c9", -1, 0},       // case beyond ASCII
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "case " << (&c - cases));
    EXPECT_EQ(Sign(lstrcmpW(c.a, c.b)), c.cmp);
    EXPECT_EQ(Sign(lstrcmpW(c.b, c.a)), -c.cmp);
    EXPECT_EQ(Sign(lstrcmpiW(c.a, c.b)), c.cmpi);
    EXPECT_EQ(Sign(lstrcmpiW(c.b, c.a)), -c.cmpi);
  }
}

TEST(CollateTest, NullSortsFirst) {
  EXPECT_EQ(lstrcmpW(nullptr, nullptr), 0);
  EXPECT_LT(lstrcmpW(nullptr, L""), 0);
  EXPECT_GT(lstrcmpiW(L"a", nullptr), 0);
}

TEST_F(CollateLocale, SortsMixedIdsAsWords) {
  win32test::SetUserLocaleName(L"en-US");
  std::vector<std::wstring> ids = {L"\u738b\u8005", L"Beta", L"alpha", L"b10", L"B2", L"a-b", L"ab", L"2", L"Alpha",
                                   L"_x"};
  std::sort(ids.begin(), ids.end(),
            [](const std::wstring& a, const std::wstring& b) { return lstrcmpW(a.c_str(), b.c_str()) < 0; });
  const std::vector<std::wstring> expected = {L"_x",   L"2",  L"ab", L"a-b", L"alpha", L"Alpha",
                                              L"b10", L"B2", L"Beta", L"\u738b\u8005"};
  EXPECT_EQ(ids, expected);
}

// Each list is in the order the user's locale gives it, as on Windows:
// pinyin for simplified Chinese, the language's own letters elsewhere, accents
// after the letters, the hyphen and apostrophe rule in every locale.
TEST_F(CollateLocale, WordOrderFollowsTheUsersLocale) {
  struct Case {
    const wchar_t* locale;
    std::vector<std::wstring> sorted;
  } cases[] = {
      // a, he, wang, zhong; by code point 中 (4E2D) would come first
      {L"zh-CN", {L"\u963f\u72f8", L"\u548c\u5e73\u7cbe\u82f1", L"\u738b\u8005\u8363\u8000", L"\u4e2d\u56fd"}},
      // the alphabet's letters, digits and symbols before the ideographs
      {L"zh-CN", {L"_x", L"2", L"alpha", L"Beta", L"\u963f", L"\u738b"}},
      {L"zh-CN", {L"\u738b\u8005", L"\u738b-\u8005", L"\u738b\u8005\u8363\u8000"}},
      {L"zh-CN", {L"cant", L"can't", L"coop", L"co-op", L"cop"}},
      // other locales keep the ideographs in their code points' order
      {L"en-US", {L"\u4e2d\u56fd", L"\u548c\u5e73", L"\u738b\u8005", L"\u963f\u72f8"}},
      // accents weigh after the letters and before case
      {L"en-US", {L"cote", L"Cote", L"cot\u00e9", L"c\u00f4te", L"c\u00f4t\u00e9", L"cotes"}},
      {L"en-US", {L"resume", L"Resume", L"r\u00e9sum\u00e9", L"R\u00e9sum\u00e9", L"rot"}},
      {L"de-DE", {L"a", L"\u00e4", L"b", L"z"}},
      {L"sv-SE", {L"a", L"b", L"z", L"\u00e4"}},
      // a locale without rules of its own sorts as the root order does
      {L"xx-YY", {L"_x", L"2", L"a", L"\u00e9", L"z", L"\u4e2d", L"\u963f"}},
  };
  for (const Case& c : cases) {
    win32test::SetUserLocaleName(c.locale);
    SCOPED_TRACE(testing::Message() << "case " << (&c - cases));
    EXPECT_EQ(WordSorted(c.sorted), c.sorted);
  }
}

// Which of a plain and an accented letter comes first is the locale's (pinyin
// puts the toned vowels first); that they differ holds everywhere.
TEST_F(CollateLocale, CaseIsIgnoredButNotAccentsUnderEveryLocale) {
  for (const wchar_t* locale : {L"zh-CN", L"en-US", L"fr-FR"}) {
    win32test::SetUserLocaleName(locale);
    SCOPED_TRACE(testing::Message() << "locale " << locale);
    EXPECT_EQ(lstrcmpiW(L"R\u00e9sum\u00e9", L"r\u00e9sum\u00c9"), 0);
    EXPECT_NE(lstrcmpiW(L"resume", L"R\u00e9sum\u00e9"), 0);
    EXPECT_EQ(lstrcmpiW(L"CO-OP", L"co-op"), 0);
    EXPECT_LT(lstrcmpiW(L"coop", L"CO-OP"), 0);
    EXPECT_EQ(lstrcmpiW(L"\u738b\u8005", L"\u738b\u8005"), 0);
  }
}

// Without a locale name the root order holds.
TEST_F(CollateLocale, NoLocaleNameSortsAsTheRootOrder) {
  win32test::SetUserLocaleName(L"");
  EXPECT_EQ(WordSorted({L"a", L"\u00e4", L"b", L"\u4e2d", L"\u963f"}),
            (std::vector<std::wstring>{L"a", L"\u00e4", L"b", L"\u4e2d", L"\u963f"}));
  SetLastError(ERROR_SUCCESS);
  EXPECT_LT(lstrcmpW(L"a", L"b"), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
}

// Sorting threads share the locale's collator; each still gets the order.
TEST_F(CollateLocale, ThreadsSortAtOnce) {
  win32test::SetUserLocaleName(L"zh-CN");
  const std::vector<std::wstring> pinyin = {L"\u963f", L"\u548c", L"\u738b", L"\u4e2d"};
  std::vector<std::thread> threads;
  std::vector<int> wrong(6, 0);
  for (size_t t = 0; t < wrong.size(); ++t) {
    threads.emplace_back([&pinyin, &wrong, t] {
      for (int i = 0; i < 200; ++i)
        if (WordSorted(pinyin) != pinyin) ++wrong[t];
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(wrong, std::vector<int>(wrong.size(), 0));
}

}  // namespace
