// lstrcmpW and lstrcmpiW: the word order of the default sort.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

int Sign(int v) { return (v > 0) - (v < 0); }

struct Case {
  const wchar_t* a;
  const wchar_t* b;
  int cmp;   // sign of lstrcmpW(a, b)
  int cmpi;  // sign of lstrcmpiW(a, b)
};

TEST(CollateTest, WordOrderOfPairs) {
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

TEST(CollateTest, SortsMixedIdsAsWords) {
  std::vector<std::wstring> ids = {L"\u738b\u8005", L"Beta", L"alpha", L"b10", L"B2", L"a-b", L"ab", L"2", L"Alpha",
                                   L"_x"};
  std::sort(ids.begin(), ids.end(),
            [](const std::wstring& a, const std::wstring& b) { return lstrcmpW(a.c_str(), b.c_str()) < 0; });
  const std::vector<std::wstring> expected = {L"_x",   L"2",  L"ab", L"a-b", L"alpha", L"Alpha",
                                              L"b10", L"B2", L"Beta", L"\u738b\u8005"};
  EXPECT_EQ(ids, expected);
}

}  // namespace
