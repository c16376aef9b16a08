/*
 * Checks the translation between Windows paths and native ones in both directions, and that a file
 * call fails properly on a drive with no folder. Tables of literal paths go through
 * winfs::ToFsPath or winfs::FromFsPath, and the result must match exactly. Z: stands for the
 * native root, while C: takes its folder from TAVRO_DRIVE_C, so tests set or clear such variables
 * before converting. Narrow input also depends on the ANSI code page chosen beforehand.
 */
#include <gtest/gtest.h>
#include <win32/fspath.h>
#include <win32/test/codepage.h>
#include <windows.h>

#include <cstdlib>

#include "support/TempDir.h"

namespace {
// Maps C: for the length of one test; the destructor unsets the variable and does not bring back
// an earlier value.
struct DriveC {
  explicit DriveC(const char* folder) { setenv("TAVRO_DRIVE_C", folder, 1); }
  ~DriveC() { unsetenv("TAVRO_DRIVE_C"); }
};
}  // namespace

TEST(FsPath, WindowsPathsMapToNativeOnes) {
  DriveC c("/tmp/c/");
  struct Case {
    const wchar_t* win;
    const char* native;
  } cases[] = {
      {L"Z:\\home\\u\\x", "/home/u/x"},
      {L"z:/home/u/x", "/home/u/x"},
      {L"Z:\\home\\u\\dir\\", "/home/u/dir"},
      {L"Z:\\", "/"},
      {L"Z:", "/"},
      {L"C:\\Users\\a.txt", "/tmp/c/Users/a.txt"},
      {L"c:/Users\\\\a.txt", "/tmp/c/Users/a.txt"},
      {L"C:\\", "/tmp/c"},
      {L"C:\\..\\..\\etc\\passwd", "/tmp/c/etc/passwd"},  // ".." never leaves a drive
      {L"Z:\\a\\.\\b\\..\\c", "/a/c"},
      {L"\\\\?\\Z:\\long\\name", "/long/name"},
      {L"\\abs\\olute", "/abs/olute"},
      {L"rel\\a.txt", "rel/a.txt"},
      {L"..\\up", "../up"},
      {L"Z:\\\u4e2d\u6587\\\u00e9", "/\xe4\xb8\xad\xe6\x96\x87/\xc3\xa9"},
  };
  for (const auto& tc : cases) {
    EXPECT_EQ(winfs::ToFsPath(std::wstring(tc.win)).native(), tc.native) << std::wstring(tc.win).size();
  }
}

TEST(FsPath, UnmappedDriveAndNetworkPathsGiveNothing) {
  // A value inherited from the environment would map Q: and defeat the test.
  unsetenv("TAVRO_DRIVE_Q");
  EXPECT_TRUE(winfs::ToFsPath(std::wstring(L"Q:\\x")).empty());
  EXPECT_TRUE(winfs::ToFsPath(std::wstring(L"\\\\server\\share\\x")).empty());
  EXPECT_EQ(GetFileAttributesW(L"Q:\\x"), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
}

TEST(FsPath, NativePathsComeBackAsZPaths) {
  struct Case {
    const char* native;
    const wchar_t* win;
  } cases[] = {
      {"/home/u/x", L"Z:\\home\\u\\x"}, {"/", L"Z:\\"}, {"/tmp/dir/", L"Z:\\tmp\\dir\\"}, {"rel/a", L"rel\\a"},
      {"/\xe4\xb8\xad", L"Z:\\\u4e2d"},
  };
  for (const auto& tc : cases) EXPECT_EQ(winfs::FromFsPath(tc.native), tc.win) << tc.native;
}

TEST(FsPath, NamesThatAreNotUtf8SurviveTheRoundTrip) {
  const std::string native = "/tmp/\xd6\xd0\xff.txt";  // GBK bytes, not UTF-8
  const std::wstring win = winfs::FromFsPath(native);
  EXPECT_EQ(winfs::ToFsPath(win).native(), native);
}

TEST(FsPath, AnsiPathsFollowTheAnsiCodePage) {
  const std::string gbk = "Z:\\tmp\\\xd6\xd0\xce\xc4";  // 中文 in code page 936
  ASSERT_TRUE(win32test::SetAnsiCodePage(936));
  // D6 D0 in code page 936 and E4 B8 AD in UTF-8 are the same character, so both settings must
  // produce the same native bytes for it.
  EXPECT_EQ(winfs::ToFsPath(gbk).native(), "/tmp/\xe4\xb8\xad\xe6\x96\x87");
  ASSERT_TRUE(win32test::SetAnsiCodePage(CP_UTF8));
  EXPECT_EQ(winfs::ToFsPath(std::string("Z:\\tmp\\\xe4\xb8\xad")).native(), "/tmp/\xe4\xb8\xad");
}

TEST(FsPath, TempDirWinPathMapsBack) {
  tavro_test::TempDir dir;
  EXPECT_EQ(winfs::ToFsPath(dir.winPath()), dir.path());
  EXPECT_EQ(GetFileAttributesW(dir.winPath().c_str()), static_cast<DWORD>(FILE_ATTRIBUTE_DIRECTORY));
}
