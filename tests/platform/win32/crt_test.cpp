/*
 * Checks the Microsoft C runtime file calls of the Win32 layer against files made with the host's
 * own calls. The Crt fixture gives each test a temporary folder: Put writes into it by native
 * path, and Ansi spells the same place as a Windows path for the call under test. Failures are
 * read from errno or from the returned code right after the call. The limit test stands apart, as
 * it changes the process's open-file limit and puts it back.
 */
#include <gtest/gtest.h>
#include <io.h>
#include <sys/resource.h>
#include <unistd.h>
#include <win32/test/codepage.h>
#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "support/TempDir.h"

namespace fs = std::filesystem;

namespace {
class Crt : public ::testing::Test {
 protected:
  // Appends rel unconverted, so it may carry bytes of whatever ANSI code page is set. No separator
  // is added: winPath() ends in one.
  std::string Ansi(const std::string& rel) const {
    std::string base;
    for (wchar_t c : dir.winPath()) base += static_cast<char>(c);  // temp paths are ASCII
    return base + rel;
  }
  void Put(const std::string& rel, const std::string& content) const {
    std::ofstream(dir.path() / rel, std::ios::binary) << content;
  }
  tavro_test::TempDir dir;
};
}  // namespace

TEST_F(Crt, FindFirstListsEntriesWithFolderAttribute) {
  Put("a.txt", "123");
  fs::create_directory(dir.path() / "sub");
  std::set<std::string> files, folders;
  _finddata_t fd;
  intptr_t h = _findfirst(Ansi("*").c_str(), &fd);
  ASSERT_NE(h, -1);
  // _findfirst has already filled fd with the first entry, so the body must run before _findnext
  // overwrites it.
  do {
    (fd.attrib & _A_SUBDIR ? folders : files).insert(fd.name);
    if (std::string(fd.name) == "a.txt") {
      EXPECT_EQ(fd.size, 3u);
    }
  } while (_findnext(h, &fd) == 0);
  // _findnext returns nonzero for any failure; ENOENT tells that the list ran out.
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(_findclose(h), 0);
  EXPECT_EQ(files, std::set<std::string>{"a.txt"});
  EXPECT_EQ(folders, (std::set<std::string>{".", "..", "sub"}));

  EXPECT_EQ(_findfirst(Ansi("*.none").c_str(), &fd), -1);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(_findfirst(Ansi("missing\\*").c_str(), &fd), -1);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(_findclose(-1), -1);
}

TEST_F(Crt, StatReportsSizeAndKind) {
  Put("f.bin", "12345");
  struct _stat st;
  ASSERT_EQ(_stat(Ansi("f.bin").c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 5);
  EXPECT_TRUE(st.st_mode & _S_IFREG);
  EXPECT_GT(st.st_mtime, 0);
  ASSERT_EQ(_wstat(dir.winPath().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & _S_IFMT, _S_IFDIR);
  EXPECT_EQ(_wstat((dir.winPath() + L"missing").c_str(), &st), -1);
  EXPECT_EQ(errno, ENOENT);
}

TEST_F(Crt, StatWithThe32BitSizeFailsFromTwoGigabytes) {
  Put("big", "");
  // 3 << 30 is 3221225472, above the 2147483647 that a signed 32-bit st_size can hold. _stat must
  // fail rather than report a wrapped size.
  ASSERT_EQ(truncate((dir.path() / "big").c_str(), 3LL << 30), 0);  // sparse
  struct _stat st;
  EXPECT_EQ(_stat(Ansi("big").c_str(), &st), -1);
  EXPECT_EQ(errno, EOVERFLOW);
  struct _stat64 st64;
  ASSERT_EQ(_wstat64((dir.winPath() + L"big").c_str(), &st64), 0);
  EXPECT_EQ(st64.st_size, 3LL << 30);
  ASSERT_EQ(_stat64(Ansi("big").c_str(), &st64), 0);
}

TEST_F(Crt, OpenFunctionsTakeWindowsPathsAndModes) {
  FILE* f = _wfopen((dir.winPath() + L"w.txt").c_str(), L"wt, ccs=UTF-8");
  ASSERT_NE(f, nullptr);
  fputs("line\n", f);
  fclose(f);
  ASSERT_EQ(_wfopen_s(&f, (dir.winPath() + L"w.txt").c_str(), L"rb"), 0);
  char buf[16] = {};
  // Five bytes mean that the ccs=UTF-8 text mode wrote neither a byte order mark nor a carriage
  // return.
  EXPECT_EQ(fread(buf, 1, sizeof buf, f), 5u);  // no line-end translation
  fclose(f);
  EXPECT_STREQ(buf, "line\n");

  EXPECT_EQ(fopen_s(&f, Ansi("missing\\x").c_str(), "r"), ENOENT);
  // f still held the closed stream, so null here shows that the failed call overwrote it.
  EXPECT_EQ(f, nullptr);
  EXPECT_EQ(fopen_s(nullptr, Ansi("x").c_str(), "r"), EINVAL);

  ASSERT_TRUE(win32test::SetAnsiCodePage(936));
  EXPECT_EQ(fopen_s(&f, Ansi("\xd6\xd0.txt").c_str(), "wb"), 0);  // 中.txt in code page 936
  fclose(f);
  win32test::SetAnsiCodePage(CP_UTF8);
  EXPECT_TRUE(fs::exists(dir.path() / "\xe4\xb8\xad.txt"));
}

TEST(CrtLimits, GetMaxStdioIsTheOpenFileLimitAsItStandsNow) {
  rlimit old{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &old), 0);
  const auto asRead = [](rlim_t limit) {
    return limit == RLIM_INFINITY || limit > static_cast<rlim_t>(INT_MAX) ? INT_MAX : static_cast<int>(limit);
  };
  EXPECT_EQ(_getmaxstdio(), asRead(old.rlim_cur));
  rlimit lowered = old;
  // Only the soft limit moves, and never above the hard one, so it can be raised again without
  // privileges.
  lowered.rlim_cur = std::min<rlim_t>(200, old.rlim_max);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lowered), 0);
  EXPECT_EQ(_getmaxstdio(), static_cast<int>(lowered.rlim_cur));
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &old), 0);
  EXPECT_EQ(_getmaxstdio(), asRead(old.rlim_cur));
}
