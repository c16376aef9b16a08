/*
 * These tests pin down how MultiByteToWideChar and WideCharToMultiByte convert text, report errors
 * and replace bad input, with a wchar_t wide enough for a whole code point. Most conversions go
 * through ToWide and ToNarrow, which measure first and then convert. The ANSI code page is shared
 * state: plain tests expect it to be UTF-8, while the fixture switches it to 936 for one test and
 * then puts UTF-8 back.
 */
#include <gtest/gtest.h>
#include <win32/test/codepage.h>
#include <windows.h>

#include <functional>
#include <string>

namespace {
std::wstring ToWide(UINT cp, const std::string& s) {
  // With no output buffer the call only returns the length needed. Passing the explicit size lets
  // embedded NULs through and adds no terminator to the result.
  int n = MultiByteToWideChar(cp, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(n), L'\0');
  // EXPECT rather than ASSERT, because a fatal assertion can't be used in a function that returns
  // a value.
  EXPECT_EQ(MultiByteToWideChar(cp, 0, s.data(), static_cast<int>(s.size()), out.data(), n), n);
  return out;
}

std::string ToNarrow(UINT cp, const std::wstring& w, BOOL* usedDefault = nullptr) {
  // Both calls receive usedDefault, so the caller sees what the converting call left there. It has
  // to stay null for UTF-8, which does not accept it.
  int n = WideCharToMultiByte(cp, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr, usedDefault);
  std::string out(static_cast<size_t>(n), '\0');
  EXPECT_EQ(WideCharToMultiByte(cp, 0, w.data(), static_cast<int>(w.size()), out.data(), n, nullptr, usedDefault), n);
  return out;
}

class CodePage936 : public ::testing::Test {
 protected:
  // A failed ASSERT here skips the test body, but TearDown still runs.
  void SetUp() override { ASSERT_TRUE(win32test::SetAnsiCodePage(936)); }
  void TearDown() override { win32test::SetAnsiCodePage(CP_UTF8); }
};
}  // namespace

TEST(Text, AnsiIsUtf8ByDefault) {
  EXPECT_EQ(GetACP(), static_cast<UINT>(CP_UTF8));
  EXPECT_EQ(ToWide(CP_ACP, "a\xe4\xb8\xad"), L"a\u4e2d");
}

TEST(Text, Utf8ConversionsKeepEveryCodePoint) {
  struct Case {
    std::string utf8;
    std::wstring wide;
  } cases[] = {
      {"", L""},
      {"plain", L"plain"},
      {std::string("a\0b", 3), std::wstring(L"a\0b", 3)},  // embedded NUL converts like any character
      {"\xc3\xa9\xe4\xb8\xad\xe6\x96\x87", L"\u00e9\u4e2d\u6587"},
      {"\xf0\x9f\x98\x80", L"\U0001F600"},  // one wchar_t: wide text holds code points here
  };
  for (const auto& tc : cases) {
    if (tc.utf8.empty()) continue;  // a length of 0 is refused (below)
    EXPECT_EQ(ToWide(CP_UTF8, tc.utf8), tc.wide);
    EXPECT_EQ(ToNarrow(CP_UTF8, tc.wide), tc.utf8);
  }
}

TEST(Text, InvalidUtf8IsReplacedOncePerMaximalSubpart) {
  // Some literals are split because a hex escape takes in every hex digit after it: "\xffb" would
  // be read as one escape.
  struct Case {
    std::string in;
    std::wstring out;
  } cases[] = {
      {"a\xff"
       "b",
       L"a\uFFFDb"},
      {"\xe4\xb8"
       "a",
       L"\uFFFDa"},                                       // truncated sequence: one replacement
      {"\xc0\xaf", L"\uFFFD\uFFFD"},                      // overlong form
      {"\xed\xa0\x80", L"\uFFFD\uFFFD\uFFFD"},            // encoded surrogate
      {"\xf4\x90\x80\x80", L"\uFFFD\uFFFD\uFFFD\uFFFD"},  // beyond U+10FFFF
      {"x\xe4", L"x\uFFFD"},
  };
  // E4 B8 is a valid start of a sequence, so it yields one U+FFFD. C0 can't start one, and A0
  // can't follow ED nor 90 follow F4, so there each byte gets its own.
  for (const auto& tc : cases) EXPECT_EQ(ToWide(CP_UTF8, tc.in), tc.out) << tc.in;
  // The flag turns replacement into failure, even when only the length is asked for.
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, "a\xff", 2, nullptr, 0), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_UNICODE_TRANSLATION));
}

TEST(Text, LoneSurrogatesBecomeReplacementCharacters) {
  const std::wstring lone = {L'a', static_cast<wchar_t>(0xD800), L'b'};
  EXPECT_EQ(ToNarrow(CP_UTF8, lone),
            "a\xef\xbf\xbd"
            "b");
  // A proper pair is still joined: 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, written as four
  // bytes.
  const std::wstring pair = {static_cast<wchar_t>(0xD83D), static_cast<wchar_t>(0xDE00)};
  EXPECT_EQ(ToNarrow(CP_UTF8, pair), "\xf0\x9f\x98\x80");
}

TEST(Text, MinusOneLengthCountsTheTerminatingNul) {
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "abc", -1, nullptr, 0), 4);
  wchar_t w[4];
  // Three characters plus the NUL fill the buffer exactly. ASSERT stops the test before the
  // uninitialised array could be read as a string.
  ASSERT_EQ(MultiByteToWideChar(CP_UTF8, 0, "abc", -1, w, 4), 4);
  EXPECT_STREQ(w, L"abc");
  EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, L"\u4e2d", -1, nullptr, 0, nullptr, nullptr), 4);
  char n[4];
  ASSERT_EQ(WideCharToMultiByte(CP_UTF8, 0, L"\u4e2d", -1, n, 4, nullptr, nullptr), 4);
  EXPECT_STREQ(n, "\xe4\xb8\xad");
}

TEST(Text, ArgumentAndBufferErrors) {
  wchar_t w[2];
  char n[2];
  struct Case {
    const char* what;
    // Wrapping the call delays it until the loop has reset the last error.
    std::function<int()> call;
    DWORD error;
  } cases[] = {
      {"wide buffer too small", [&] { return MultiByteToWideChar(CP_UTF8, 0, "abc", 3, w, 2); },
       ERROR_INSUFFICIENT_BUFFER},
      {"narrow buffer too small", [&] { return WideCharToMultiByte(CP_UTF8, 0, L"\u4e2d", 1, n, 2, nullptr, nullptr); },
       ERROR_INSUFFICIENT_BUFFER},
      {"zero length", [&] { return MultiByteToWideChar(CP_UTF8, 0, "abc", 0, w, 2); }, ERROR_INVALID_PARAMETER},
      {"length below -1", [&] { return MultiByteToWideChar(CP_UTF8, 0, "abc", -2, w, 2); }, ERROR_INVALID_PARAMETER},
      {"null text", [&] { return MultiByteToWideChar(CP_UTF8, 0, nullptr, 3, w, 2); }, ERROR_INVALID_PARAMETER},
      {"default char with UTF-8", [&] { return WideCharToMultiByte(CP_UTF8, 0, L"a", 1, n, 2, "?", nullptr); },
       ERROR_INVALID_PARAMETER},
      {"flags with UTF-8", [&] { return MultiByteToWideChar(CP_UTF8, MB_PRECOMPOSED, "a", 1, w, 2); },
       ERROR_INVALID_FLAGS},
      {"unknown code page", [&] { return MultiByteToWideChar(12345, 0, "a", 1, w, 2); }, ERROR_INVALID_PARAMETER},
  };
  for (const auto& tc : cases) {
    // Clearing the error keeps a code left by the previous case from satisfying this one.
    SetLastError(0);
    EXPECT_EQ(tc.call(), 0) << tc.what;
    EXPECT_EQ(GetLastError(), tc.error) << tc.what;
  }
}

TEST_F(CodePage936, ChineseTextRoundTripsThroughAnsi) {
  EXPECT_EQ(GetACP(), 936u);
  // Each Chinese character takes two bytes in 936, so these 7 bytes become 5 wide characters.
  const std::string gbk = "\xd6\xd0\xce\xc4 ok";  // 中文 ok
  EXPECT_EQ(ToWide(CP_ACP, gbk), L"\u4e2d\u6587 ok");
  EXPECT_EQ(ToNarrow(CP_ACP, L"\u4e2d\u6587 ok"), gbk);
  // UTF-8 stays UTF-8 whatever the ANSI code page is.
  EXPECT_EQ(ToNarrow(CP_UTF8, L"\u4e2d"), "\xe4\xb8\xad");
}

TEST_F(CodePage936, UnmappableCharactersBecomeTheDefaultCharacter) {
  BOOL usedDefault = FALSE;
  EXPECT_EQ(ToNarrow(CP_ACP, L"a\u0E01b\U0001F600", &usedDefault), "a?b?");  // Thai letter, emoji
  EXPECT_TRUE(usedDefault);
  EXPECT_EQ(ToNarrow(CP_ACP, std::wstring{L'x', static_cast<wchar_t>(0xDC00)}, &usedDefault), "x?");
  // Starting from TRUE proves that a lossless conversion writes FALSE.
  usedDefault = TRUE;
  EXPECT_EQ(ToNarrow(CP_ACP, L"\u4e2d", &usedDefault), "\xd6\xd0");
  EXPECT_FALSE(usedDefault);
  char out[8] = {};
  EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, L"\u0E01", 1, out, 8, "#", nullptr), 1);
  EXPECT_EQ(out[0], '#');
}

TEST_F(CodePage936, InvalidAnsiBytesAreSubstituted) {
  // The substitute here is U+30FB, not the U+FFFD used for UTF-8, and the bad byte does not
  // swallow the b after it.
  EXPECT_EQ(ToWide(CP_ACP,
                   "a\xff"
                   "b"),
            L"a\u30FBb");
  EXPECT_EQ(ToWide(CP_ACP, "a\xd6"), L"a\u30FB");  // lead byte cut off at the end
}

TEST(Text, UnknownAnsiCodePageIsRefused) {
  // A refused page must leave the current one in force.
  EXPECT_FALSE(win32test::SetAnsiCodePage(4242));
  EXPECT_EQ(GetACP(), static_cast<UINT>(CP_UTF8));
}
