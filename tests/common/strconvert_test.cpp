/*
 * Checks conversion between wide text, UTF-8 and the ANSI code page, and the splitting of text
 * into trimmed pieces. The tests share the ANSI code page setting, which the fixture puts back to
 * UTF-8 after each of them. The length-taking functions can stop at a NUL, while the string
 * wrappers carry it through.
 */
#include "common/commonfun/StrConvert.h"

#include <gtest/gtest.h>
#include <win32/test/codepage.h>
#include <windows.h>

#include <string>
#include <vector>

namespace {

class StrConvertTest : public ::testing::Test {
 protected:
  void TearDown() override { win32test::SetAnsiCodePage(CP_UTF8); }
};

TEST_F(StrConvertTest, EmptyInputGivesEmptyOutputEveryWay) {
  EXPECT_EQ(AnsiToWide(""), L"");
  EXPECT_EQ(Utf8ToWide(""), L"");
  EXPECT_EQ(WideToAnsi(L""), "");
  EXPECT_EQ(WideToUtf8(L""), "");
  EXPECT_EQ(AnsiToUtf8(""), "");
  EXPECT_EQ(Utf8ToAnsi(""), "");
  // A null source gives empty text whatever the length says, and so does a length below -1 with a
  // valid source.
  EXPECT_EQ(MultiByteToWide(nullptr, -1, CP_UTF8), L"");
  EXPECT_EQ(WideToMultiByte(nullptr, 5, CP_UTF8), "");
  EXPECT_EQ(MultiByteToWide("abc", -2, CP_UTF8), L"");
  EXPECT_EQ(WideToMultiByte(L"abc", -2, CP_UTF8), "");
  EXPECT_EQ(MultiByteToWide("", -1, CP_UTF8), L"");
  EXPECT_EQ(WideToMultiByte(L"", -1, CP_UTF8), "");
}

TEST_F(StrConvertTest, MinusOneStopsAtTheTerminatorAndDropsIt) {
  // The literal holds a NUL after "llo", so -1 reads six bytes, and the two-byte é makes that five
  // characters.
  const std::wstring w = MultiByteToWide("h\xC3\xA9llo\0tail", -1, CP_UTF8);
  EXPECT_EQ(w, L"h\u00E9llo");
  EXPECT_EQ(w.size(), 5u);
  const std::string n = WideToMultiByte(L"\u4E2D\u6587\0x", -1, CP_UTF8);
  EXPECT_EQ(n, "\xE4\xB8\xAD\xE6\x96\x87");
  EXPECT_EQ(MultiByteToWide("abcdef", 3, CP_UTF8), L"abc");
  EXPECT_EQ(WideToMultiByte(L"abcdef", 2, CP_UTF8), "ab");
}

TEST_F(StrConvertTest, WrappersKeepEmbeddedNul) {
  const std::string narrow("a\0b", 3);
  const std::wstring wide(L"a\0b", 3);
  EXPECT_EQ(Utf8ToWide(narrow), wide);
  EXPECT_EQ(AnsiToWide(narrow), wide);
  EXPECT_EQ(WideToUtf8(wide), narrow);
  EXPECT_EQ(WideToAnsi(wide), narrow);
  EXPECT_EQ(AnsiToUtf8(narrow), narrow);
  EXPECT_EQ(Utf8ToAnsi(narrow), narrow);
}

TEST_F(StrConvertTest, InvalidUtf8IsSubstitutedNotFailed) {
  // The literal is split because a hex escape would otherwise swallow the following b as another
  // digit.
  const std::wstring w = Utf8ToWide(
      "a\xFF"
      "b");
  ASSERT_EQ(w.size(), 3u);
  EXPECT_EQ(w[0], L'a');
  EXPECT_EQ(w[1], L'\uFFFD');
  EXPECT_EQ(w[2], L'b');
}

TEST_F(StrConvertTest, AnsiMeansTheConfiguredCodePage) {
  const std::string utf8 = "\xE4\xB8\xAD\xE6\x96\x87";  // 中文
  EXPECT_EQ(AnsiToUtf8(utf8), utf8);
  EXPECT_EQ(WideToAnsi(L"\u4E2D\u6587"), utf8);

  // Under code page 936 the same two characters take four bytes instead of the six of UTF-8.
  ASSERT_TRUE(win32test::SetAnsiCodePage(936));
  const std::string gbk = "\xD6\xD0\xCE\xC4";
  EXPECT_EQ(WideToAnsi(L"\u4E2D\u6587"), gbk);
  EXPECT_EQ(AnsiToWide(gbk), L"\u4E2D\u6587");
  EXPECT_EQ(Utf8ToAnsi(utf8), gbk);
  EXPECT_EQ(AnsiToUtf8(gbk), utf8);
  EXPECT_EQ(Utf8ToWide(utf8), L"\u4E2D\u6587");  // UTF-8 stays UTF-8
}

struct SplitCase {
  const char* text;
  const char* separator;
  std::vector<std::string> pieces;
};

TEST_F(StrConvertTest, SplitAndTrimPieces) {
  // Only blanks are trimmed, so tabs stay. Blank text yields one empty piece, but empty text or an
  // empty separator yields none.
  const SplitCase cases[] = {
      {"a , b,,c ", ",", {"a", "b", "", "c"}},
      {"a,", ",", {"a", ""}},
      {",", ",", {"", ""}},
      {"plain", ",", {"plain"}},
      {"   ", ",", {""}},
      {"a::b:c::", "::", {"a", "b:c", ""}},
      {" \ta\t , x", ",", {"\ta\t", "x"}},
      {"", ",", {}},
      {"a,b", "", {}},
  };
  for (const SplitCase& c : cases) {
    std::vector<std::string> out;
    SplitAndTrim(out, c.text, c.separator);
    EXPECT_EQ(out, c.pieces) << "text \"" << c.text << "\" separator \"" << c.separator << "\"";
  }
}

TEST_F(StrConvertTest, SplitAndTrimAppends) {
  std::vector<std::string> out{"kept"};
  SplitAndTrim(out, "x;y", ";");
  // The extra parentheses keep the macro from splitting its arguments at the commas inside the
  // braces.
  EXPECT_EQ(out, (std::vector<std::string>{"kept", "x", "y"}));
}

}  // namespace
