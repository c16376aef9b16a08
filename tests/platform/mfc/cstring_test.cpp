// CString: the framework's members, formatting with the Microsoft forms and
// narrow text through the ANSI code page.
#include <afx.h>
#include <gtest/gtest.h>
#include <win32/test/codepage.h>

#include <cstdint>

namespace {

// Checks CString through a table of formats and through chains of calls on one object, where later
// expectations depend on earlier edits. Formatting comes first, then conversion between narrow and
// wide text, then searching, editing, tokenising, buffers and string resources. The conversion
// test changes the ANSI code page and sets UTF-8 at its end.
TEST(CStringFormat, FollowsTheMicrosoftForms) {
  const char* narrow = "abc";
  struct Case {
    CString got;
    const wchar_t* expected;
  };
  // Taking args by value turns string literals into pointers, which a variadic Format can read.
  // Each argument must fit its specifier; %hd keeps the low 16 bits, so 70000 gives 70000 - 65536
  // = 4464.
  auto f = [](const wchar_t* format, auto... args) {
    CString s;
    s.Format(format, args...);
    return s;
  };
  const Case cases[] = {
      {f(L"%s|%S", L"wide", narrow), L"wide|abc"},  // %s wide, %S narrow in a wide format
      {f(L"%hs|%ls|%ws", narrow, L"w", L"x"), L"abc|w|x"},
      {f(L"%c%C%lc", L'你', 'b', L'c'), L"你bc"},
      {f(L"[%5s][%-5s][%.2s]", L"ab", L"ab", L"abcd"), L"[   ab][ab   ][ab]"},
      {f(L"%d %i %u %x %X %o", -5, 7, 4000000000u, 255, 255, 8), L"-5 7 4000000000 ff FF 10"},
      {f(L"%ld %lu", static_cast<LONG>(-2), static_cast<DWORD>(3000000000u)), L"-2 3000000000"},  // long: 32 bits
      {f(L"%I64d %lld %I64u", INT64_C(-9000000000), INT64_C(9000000000), UINT64_C(18000000000000000000)),
       L"-9000000000 9000000000 18000000000000000000"},
      {f(L"%05d|%-4d|%+d|%*d|%.*f", 42, 7, 3, 4, 9, 2, 3.14159), L"00042|7   |+3|   9|3.14"},
      {f(L"%.1f %e %g", 2.26, 1500.0, 0.5), L"2.3 1.500000e+03 0.5"},
      {f(L"%hd %hu", 70000, 70000), L"4464 4464"},
      {f(L"100%% %s", static_cast<const wchar_t*>(nullptr)), L"100% (null)"},
      {f(L"%08X", 0xBEEFu), L"0000BEEF"},
  };
  for (const auto& c : cases) EXPECT_STREQ(c.got, c.expected);

  CStringA a;
  a.Format("%s=%S %c", "k", L"值", 'z');  // in a narrow format %S is wide
  EXPECT_STREQ(a, "k=值 z");
  CString appended(L"x");
  appended.AppendFormat(L"-%d", 5);
  EXPECT_STREQ(appended, L"x-5");
}

TEST(CStringText, NarrowTextGoesThroughTheAnsiCodePage) {
  ASSERT_TRUE(win32test::SetAnsiCodePage(936));
  const char gbk[] = "\xc4\xe3\xba\xc3";  // "你好" in code page 936
  CString wide(gbk);
  EXPECT_STREQ(wide, L"你好");
  CStringA back(wide);
  EXPECT_STREQ(back, gbk);
  EXPECT_STREQ(CW2A(L"你好", CP_UTF8), "你好");
  EXPECT_STREQ(CA2W("\xe4\xbd\xa0", CP_UTF8), L"你");
  // Without a code page argument the current ANSI page applies, here 936; the two conversions
  // above name UTF-8 and ignore it.
  EXPECT_STREQ(CA2W(gbk), L"你好");
  ASSERT_TRUE(win32test::SetAnsiCodePage(CP_UTF8));
}

TEST(CStringText, MembersBehaveAsTheFrameworksDo) {
  CString s(L"  Hello, World  ");
  s.Trim();
  EXPECT_STREQ(s, L"Hello, World");
  EXPECT_EQ(s.GetLength(), 12);
  EXPECT_EQ(s.Find(L','), 5);
  EXPECT_EQ(s.Find(L"World"), 7);
  // The search starts at index 5, past the first "o" at 4, but the result still counts from the
  // start of the string.
  EXPECT_EQ(s.Find(L"o", 5), 8);
  EXPECT_EQ(s.Find(L'z'), -1);
  EXPECT_EQ(s.ReverseFind(L'o'), 8);
  EXPECT_STREQ(s.Left(5), L"Hello");
  EXPECT_STREQ(s.Right(5), L"World");
  EXPECT_STREQ(s.Mid(7), L"World");
  EXPECT_STREQ(s.Mid(7, 2), L"Wo");
  EXPECT_STREQ(s.Right(99), L"Hello, World");
  EXPECT_EQ(s.CompareNoCase(L"hello, world"), 0);
  EXPECT_LT(s.Compare(L"Iello"), 0);
  EXPECT_EQ(CString(L"a.b.c").Replace(L".", L"::"), 2);
  CString r(L"a.b.c");
  r.Replace(L".", L"..");
  EXPECT_STREQ(r, L"a..b..c");  // replaced text is not searched again
  // Four dots go, leaving "abc"; the insert makes "a-bc" and the delete drops the "a".
  EXPECT_EQ(r.Remove(L'.'), 4);
  r.Insert(1, L"-");
  r.Delete(0);
  EXPECT_STREQ(r, L"-bc");
  EXPECT_STREQ(CString(L"MiXeD").MakeUpper(), L"MIXED");
  EXPECT_STREQ(CString(L"xxabcxx").Trim(L'x'), L"abc");

  int pos = 0;
  CString tokens(L",a,,bc,");
  std::vector<CString> parts;
  // The end shows as a negative pos, not as an empty token. Runs of separators are skipped, so
  // only "a" and "bc" come out.
  for (CString t = tokens.Tokenize(L",", pos); pos >= 0; t = tokens.Tokenize(L",", pos)) parts.push_back(t);
  ASSERT_EQ(parts.size(), 2u);
  EXPECT_STREQ(parts[1], L"bc");

  CString buf;
  wchar_t* p = buf.GetBuffer(10);
  wcscpy(p, L"written");
  // With no argument the length is found from the terminator; the later call gives 2 and cuts
  // "abc" to "ab".
  buf.ReleaseBuffer();
  EXPECT_EQ(buf.GetLength(), 7);
  wcscpy(buf.GetBuffer(3), L"abc");
  buf.ReleaseBuffer(2);
  EXPECT_STREQ(buf, L"ab");

  CString joined = CString(L"res\\") + L"closebtn20.png";
  joined += L'!';
  EXPECT_TRUE(joined == L"res\\closebtn20.png!");
  EXPECT_TRUE(L"x" != joined);
  EXPECT_FALSE(CString().LoadString(4711));
  // Set only after the failed load above, so the success below must come from this entry.
  win32::SetStringResource(4711, L"关于");
  CString loaded;
  EXPECT_TRUE(loaded.LoadString(4711));
  EXPECT_STREQ(loaded, L"关于");
}

}  // namespace
