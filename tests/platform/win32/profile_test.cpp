/*
 * Checks reading and writing of INI files through GetPrivateProfileStringW and
 * WritePrivateProfileStringW. The fixture keeps one a.ini in a temporary folder: Write and Content
 * handle its raw bytes, while Get and GetList go through the Windows call. That lets a test
 * prepare exact bytes and read them through the API, or write through the API and compare every
 * line end and encoding byte.
 */
#include <gtest/gtest.h>
#include <win32/test/codepage.h>
#include <windows.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "support/Files.h"
#include "support/TempDir.h"

namespace {

using tavro_test::ReadFileBytes;
using tavro_test::WriteFileBytes;

class Profile : public ::testing::Test {
 protected:
  // Adds the name without a separator, so dir.winPath() has to end with one. Characters are
  // widened one by one, which suits ASCII names only.
  std::wstring Win(const std::string& name) const {
    std::wstring w = dir.winPath();
    for (char c : name) w += static_cast<wchar_t>(c);
    return w;
  }
  std::filesystem::path Native(const std::string& name) const { return dir.path() / name; }

  // The value and the function's result, with a buffer of size characters.
  std::wstring Get(const wchar_t* section, const wchar_t* key, const wchar_t* def, DWORD size = 256,
                   DWORD* result = nullptr) {
    // The filler makes a wrong count visible: the string is built from the returned length, not up
    // to the null, so a count that is too large brings extra characters into it.
    std::vector<wchar_t> buffer(size + 1, L'#');
    const DWORD n = GetPrivateProfileStringW(section, key, def, buffer.data(), size, Win("a.ini").c_str());
    if (result) *result = n;
    return std::wstring(buffer.data(), n);
  }
  // A null-separated list as the function left it, the final nulls included.
  std::wstring GetList(const wchar_t* section, DWORD size, DWORD* result) {
    // Returns the whole buffer, so tests can check where the nulls stand. Unlike in Get, result
    // must not be null.
    std::vector<wchar_t> buffer(size, L'#');
    *result = GetPrivateProfileStringW(section, nullptr, L"", buffer.data(), size, Win("a.ini").c_str());
    return std::wstring(buffer.data(), size);
  }
  void Write(const std::string& content) { WriteFileBytes(Native("a.ini"), content); }
  std::string Content() { return ReadFileBytes(Native("a.ini")); }

  tavro_test::TempDir dir;
};

// The section webinfo appears twice and version also stands under other, so a lookup that merges
// sections or runs past the end of one gives a wrong value.
TEST_F(Profile, ReadsValuesAsWindowsDoes) {
  Write(
      "; comment=1\r\n"
      "top=outside\r\n"
      "[WebInfo]\r\n"
      "  Version =  1.2.3  \r\n"
      "quoted=\"a b \"\r\n"
      "single='x'\r\n"
      "half=\"open\r\n"
      "empty=\r\n"
      "bare\r\n"
      "[ other ] trailing\n"
      "version=9\n"
      "[webinfo]\n"
      "late=never read\n");
  struct Case {
    const wchar_t* section;
    const wchar_t* key;
    std::wstring want;
  } cases[] = {
      // Names compare without case, values are trimmed.
      {L"webinfo", L"version", L"1.2.3"},
      {L" WEBINFO ", L"VERSION ", L"1.2.3"},
      // Matching quotes are removed.
      {L"webinfo", L"quoted", L"a b "},
      {L"webinfo", L"single", L"x"},
      {L"webinfo", L"half", L"\"open"},
      {L"webinfo", L"empty", L""},
      // A key without "=" has no value.
      {L"webinfo", L"bare", L"dflt"},
      // Only the first section of a name counts.
      {L"webinfo", L"late", L"dflt"},
      {L"other", L"version", L"9"},
      {L"webinfo", L"missing", L"dflt"},
      {L"nosuch", L"version", L"dflt"},
      {L"webinfo", L"; comment", L"dflt"},
  };
  // The default differs from every stored value, which tells an empty value from a missing key.
  for (const Case& c : cases) EXPECT_EQ(Get(c.section, c.key, L"dflt"), c.want) << c.section << L"/" << c.key;
}

TEST_F(Profile, DefaultsForMissingFileAndBlankDefaults) {
  // Trailing blanks are cut from the default, while leading ones stay, as the next default shows.
  EXPECT_EQ(Get(L"webinfo", L"version", L"1.0  "), L"1.0");
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(Get(L"webinfo", L"version", L"  x"), L"  x");
  EXPECT_EQ(Get(L"webinfo", L"version", nullptr), L"");
  EXPECT_FALSE(std::filesystem::exists(Native("a.ini")));
  wchar_t untouched[2] = {L'#', L'#'};
  // With size 0 there is no room even for the null, so the buffer must stay untouched.
  EXPECT_EQ(GetPrivateProfileStringW(L"a", L"b", L"c", untouched, 0, Win("a.ini").c_str()), 0u);
  EXPECT_EQ(untouched[0], L'#');
}

TEST_F(Profile, CutsValuesThatDoNotFit) {
  Write("[s]\nk=abcdef\n");
  DWORD n = 0;
  // Size 7 just holds six characters and the null. Size 6 keeps five characters and sets
  // ERROR_MORE_DATA, and size 1 leaves room for the null alone.
  EXPECT_EQ(Get(L"s", L"k", L"", 7, &n), L"abcdef");
  EXPECT_EQ(n, 6u);
  EXPECT_EQ(Get(L"s", L"k", L"", 6, &n), L"abcde");
  EXPECT_EQ(n, 5u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MORE_DATA));
  EXPECT_EQ(Get(L"s", L"k", L"", 1, &n), L"");
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(Get(L"s", L"missing", L"longdefault", 5, &n), L"long");
  EXPECT_EQ(n, 4u);
}

TEST_F(Profile, ListsSectionAndKeyNames) {
  Write("[one]\na=1\n;hidden=2\nB=3\n[two]\n[three]\nc=4\n");
  DWORD n = 0;
  // The result counts each name with its null but not the final one: 4 + 4 + 6 = 14. The expected
  // strings need explicit lengths because they contain nulls.
  EXPECT_EQ(GetList(nullptr, 32, &n).substr(0, 15), std::wstring(L"one\0two\0three\0\0", 15));
  EXPECT_EQ(n, 14u);
  EXPECT_EQ(GetList(L"ONE", 32, &n).substr(0, 5), std::wstring(L"a\0B\0\0", 5));
  EXPECT_EQ(n, 4u);
  // Cut lists still end with two nulls; the result is size - 2.
  EXPECT_EQ(GetList(nullptr, 6, &n), std::wstring(L"one\0\0\0", 6));
  EXPECT_EQ(n, 4u);
  EXPECT_EQ(GetList(nullptr, 7, &n), std::wstring(L"one\0t\0\0", 7));
  EXPECT_EQ(n, 5u);
  // A section without keys gives the default.
  EXPECT_EQ(Get(L"two", nullptr, L"none"), L"none");
}

TEST_F(Profile, WriteCreatesTheFileAndEditsInPlace) {
  ASSERT_TRUE(WritePrivateProfileStringW(L"webinfo", L"version", L"1.0.1", Win("a.ini").c_str()));
  EXPECT_EQ(Content(), "[webinfo]\r\nversion=1.0.1\r\n");
  EXPECT_EQ(Get(L"webinfo", L"version", L""), L"1.0.1");

  Write("; keep me\n[WebInfo]\nVersion = old ; note\nother=1\n\n[next]\nx=y");
  ASSERT_TRUE(WritePrivateProfileStringW(L"webinfo", L"version", L"2.0", Win("a.ini").c_str()));
  // The whole line is rewritten: the blanks around "=" and the trailing note go, but the key's
  // spelling in the file and the line's own ending stay.
  EXPECT_EQ(Content(), "; keep me\n[WebInfo]\nVersion=2.0\nother=1\n\n[next]\nx=y");
  ASSERT_TRUE(WritePrivateProfileStringW(L"WEBINFO", L"added", L"3", Win("a.ini").c_str()));
  // A new key goes after the section's last key, before the blank line, and ends in CRLF even in a
  // file that uses LF.
  EXPECT_EQ(Content(), "; keep me\n[WebInfo]\nVersion=2.0\nother=1\nadded=3\r\n\n[next]\nx=y");
  ASSERT_TRUE(WritePrivateProfileStringW(L"next", L"z", L"w", Win("a.ini").c_str()));
  // The last line had no ending, so it gets one before the new key follows.
  EXPECT_EQ(Content(), "; keep me\n[WebInfo]\nVersion=2.0\nother=1\nadded=3\r\n\n[next]\nx=y\r\nz=w\r\n");
  ASSERT_TRUE(WritePrivateProfileStringW(L"new", L"k", L"v", Win("a.ini").c_str()));
  EXPECT_EQ(Content(),
            "; keep me\n[WebInfo]\nVersion=2.0\nother=1\nadded=3\r\n\n[next]\nx=y\r\nz=w\r\n[new]\r\nk=v\r\n");

  // A null value deletes the key; a null key, as in the next call, deletes the whole section.
  ASSERT_TRUE(WritePrivateProfileStringW(L"webinfo", L"other", nullptr, Win("a.ini").c_str()));
  ASSERT_TRUE(WritePrivateProfileStringW(L"next", nullptr, nullptr, Win("a.ini").c_str()));
  EXPECT_EQ(Content(), "; keep me\n[WebInfo]\nVersion=2.0\nadded=3\r\n\n[new]\r\nk=v\r\n");
  // Deleting what is not there changes nothing and succeeds.
  EXPECT_TRUE(WritePrivateProfileStringW(L"nosuch", nullptr, nullptr, Win("a.ini").c_str()));
  EXPECT_TRUE(WritePrivateProfileStringW(L"new", L"nosuch", nullptr, Win("a.ini").c_str()));
  EXPECT_EQ(Content(), "; keep me\n[WebInfo]\nVersion=2.0\nadded=3\r\n\n[new]\r\nk=v\r\n");
  EXPECT_FALSE(WritePrivateProfileStringW(nullptr, L"k", L"v", Win("a.ini").c_str()));
  // Nothing but the file itself is left in the folder.
  int entries = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir.path())) ++entries;
  EXPECT_EQ(entries, 1);
}

TEST_F(Profile, WriteNeedsTheFolder) {
  const std::wstring path = Win("missing\\a.ini");
  // A missing file is created on write, but a missing folder is not.
  EXPECT_FALSE(WritePrivateProfileStringW(L"s", L"k", L"v", path.c_str()));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
  EXPECT_FALSE(std::filesystem::exists(Native("missing")));
}

TEST_F(Profile, KeepsTheEncodingOfTheFile) {
  // UTF-16LE with its mark: read, and written back as UTF-16LE.
  Write(std::string("\xFF\xFE[\0s\0]\0\r\0\n\0k\0=\0\x2D\x4E\r\0\n\0", 22));
  // The 22 bytes are the two-byte mark and ten characters of two bytes each. U+4E2D is stored low
  // byte first, as 2D 4E.
  EXPECT_EQ(Get(L"s", L"k", L""), L"\x4E2D");
  ASSERT_TRUE(WritePrivateProfileStringW(L"s", L"k", L"\x6587", Win("a.ini").c_str()));
  EXPECT_EQ(Content(), std::string("\xFF\xFE[\0s\0]\0\r\0\n\0k\0=\0\x87\x65\r\0\n\0", 22));

  // Without a mark the file is in the ANSI code page.
  std::filesystem::remove(Native("a.ini"));
  ASSERT_TRUE(win32test::SetAnsiCodePage(936));
  const BOOL written = WritePrivateProfileStringW(L"s", L"k", L"\x4E2D", Win("a.ini").c_str());
  // Read back while code page 936 is still set, since the file's two bytes D6 D0 mean U+4E2D only
  // there.
  const std::wstring back = Get(L"s", L"k", L"");
  // Restored before the assertions, because a failed ASSERT leaves the test and later tests would
  // run with 936.
  win32test::SetAnsiCodePage(CP_UTF8);
  ASSERT_TRUE(written);
  EXPECT_EQ(Content(), "[s]\r\nk=\xD6\xD0\r\n");
  EXPECT_EQ(back, L"\x4E2D");
}

TEST_F(Profile, ConcurrentWritersLoseNothing) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([this, t] {
      for (int i = 0; i < 25; ++i) {
        const std::wstring key = L"k" + std::to_wstring(t) + L"_" + std::to_wstring(i);
        // Each call changes one key in a file shared by all four threads, so overlapping edits
        // could drop each other's keys. The results are not checked here; the count of 4 * 25 =
        // 100 distinct keys shows any loss.
        WritePrivateProfileStringW(L"s", key.c_str(), L"v", Win("a.ini").c_str());
      }
    });
  for (auto& t : threads) t.join();
  std::vector<wchar_t> buffer(8192);
  GetPrivateProfileStringW(L"s", nullptr, L"", buffer.data(), 8192, Win("a.ini").c_str());
  int keys = 0;
  // Steps over each name and its null, and stops at the empty string made by the list's second
  // final null.
  for (const wchar_t* p = buffer.data(); *p; p += std::wcslen(p) + 1) ++keys;
  EXPECT_EQ(keys, 100);
}

}  // namespace
