/*
 * Tests the file helpers on real files in a temporary folder, and the shell, clipboard, code page
 * and module name through simulated Windows parts. Paths go into the helpers in Windows form,
 * while files are set up and checked through the file system's own form of the same path. The
 * fixture puts the simulated parts back after each test. Pure name and path rules are tested
 * without a folder, and the last test fills and swaps whole folders.
 */
#include "common/commonfun/FileUtil.h"

#include <gtest/gtest.h>
#include <unistd.h>
#include <win32/fspath.h>
#include <win32/test/clipboard.h>
#include <win32/test/codepage.h>
#include <win32/test/module.h>
#include <win32/test/shell.h>
#include <windows.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/commonfun/StrConvert.h"
#include "support/Files.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"

namespace fs = std::filesystem;

namespace {
using tavro_test::NarrowWinPath;
using tavro_test::ReadFileBytes;
using tavro_test::WriteFileBytes;

class FileUtilTest : public ::testing::Test {
 protected:
  // Runs after a failed ASSERT as well, so a code page, clipboard or drive mapping set by one test
  // does not reach the next.
  void TearDown() override {
    win32test::SetAnsiCodePage(CP_UTF8);
    win32test::ResetShell();
    win32test::ClearClipboard();
    win32test::SetOpenClipboardFails(false);
    win32test::SetModuleFileName(L"");
    unsetenv("TAVRO_DRIVE_C");
  }
  // The Windows form of a path under the temporary folder.
  std::wstring W(const std::wstring& rel) { return m_tmp.winPath() + rel; }
  fs::path P(const std::string& rel) { return m_tmp.path() / rel; }

  tavro_test::TempDir m_tmp;
};

std::vector<std::wstring> Sorted(std::vector<std::wstring> v) {
  std::sort(v.begin(), v.end());
  return v;
}
}  // namespace

TEST_F(FileUtilTest, CopyDirectoryCopiesTheTreeAndOverwrites) {
  WriteFileBytes(P("src/a.txt"), "new a");
  WriteFileBytes(P("src/sub/deeper/b.bin"), std::string("b\0b", 3));
  fs::create_directories(P("src/empty"));
  WriteFileBytes(P("dst/x/y/a.txt"), "old a");
  WriteFileBytes(P("dst/x/y/own.txt"), "own");

  // The contents of src land directly in y, without a src folder in between, and own.txt, which
  // has no counterpart, stays.
  CopyDirectory(W(L"src"), W(L"dst\\x\\y\\"));
  EXPECT_EQ(ReadFileBytes(P("dst/x/y/a.txt")), "new a");
  EXPECT_EQ(ReadFileBytes(P("dst/x/y/sub/deeper/b.bin")), std::string("b\0b", 3));
  EXPECT_TRUE(fs::is_directory(P("dst/x/y/empty")));
  EXPECT_EQ(ReadFileBytes(P("dst/x/y/own.txt")), "own");

  CopyDirectory(W(L"src"), W(L"fresh\\made\\here"));
  EXPECT_EQ(ReadFileBytes(P("fresh/made/here/a.txt")), "new a");
}

TEST_F(FileUtilTest, CopyDirectoryFromNoFolderLogsAndDoesNothing) {
  tavro_test::LogCapture log;
  WriteFileBytes(P("file"), "x");
  CopyDirectory(W(L"missing"), W(L"dst1"));
  // A plain file as the source is treated like a missing folder, and no destination is made for
  // either.
  CopyDirectory(W(L"file"), W(L"dst2"));
  EXPECT_FALSE(fs::exists(P("dst1")));
  EXPECT_FALSE(fs::exists(P("dst2")));
  EXPECT_EQ(log.Count("LV_ERR] Source directory does not exist or is not a directory."), 2);
  EXPECT_EQ(log.Count("Source directory does not exist or is not a directory." + NarrowWinPath(P("missing"))), 1);
}

TEST_F(FileUtilTest, CopyDirectoryRaisesFileSystemErrors) {
  WriteFileBytes(P("src/a.txt"), "a");
  WriteFileBytes(P("blocker"), "x");
  // A file stands where a parent folder is needed. This error is left to the caller, unlike a
  // missing source, which is logged.
  EXPECT_THROW(CopyDirectory(W(L"src"), W(L"blocker\\dst")), fs::filesystem_error);
}

TEST_F(FileUtilTest, DeleteDirectoryRemovesTheTree) {
  WriteFileBytes(P("d/a.txt"), "a");
  WriteFileBytes(P("d/sub/deeper/b.txt"), "b");
  fs::create_directories(P("d/empty"));
  DeleteDirectory(W(L"d\\"));
  EXPECT_FALSE(fs::exists(P("d")));

  DeleteDirectory(L"");
  DeleteDirectory(W(L"missing"));  // nothing to do, nothing thrown
  EXPECT_TRUE(fs::is_directory(m_tmp.path()));
}

TEST_F(FileUtilTest, DeleteDirectoryRemovesLinksNotTheirTargets) {
  WriteFileBytes(P("outside/keep.txt"), "keep");
  WriteFileBytes(P("outside/inner/keep2.txt"), "keep2");
  WriteFileBytes(P("d/a.txt"), "a");
  fs::create_directory_symlink(P("outside"), P("d/to-folder"));
  fs::create_symlink(P("outside/keep.txt"), P("d/to-file"));
  // A link without a target looks absent to fs::exists, so a removal relying on that would leave
  // it behind.
  fs::create_directory_symlink(P("gone"), P("d/dangling"));

  DeleteDirectory(W(L"d"));
  EXPECT_FALSE(fs::exists(fs::symlink_status(P("d"))));
  EXPECT_EQ(ReadFileBytes(P("outside/keep.txt")), "keep");
  EXPECT_EQ(ReadFileBytes(P("outside/inner/keep2.txt")), "keep2");

  // A link given as the folder itself goes alone.
  fs::create_directory_symlink(P("outside"), P("link-root"));
  // A path with a trailing separator leads through the link to its target, so the separator has to
  // go before the link itself can be removed.
  DeleteDirectory(W(L"link-root\\"));
  EXPECT_FALSE(fs::exists(fs::symlink_status(P("link-root"))));
  EXPECT_EQ(ReadFileBytes(P("outside/inner/keep2.txt")), "keep2");
}

TEST_F(FileUtilTest, ListFilesBySuffixMatchesExactlyAndAppends) {
  for (const char* name : {"x.png", "x.PNG", "png", "noext", "a.jpg", "b.png.bak", "sub/y.png", "sub/deep/z.jpg"})
    WriteFileBytes(P(std::string("d/") + name), "x");
  tavro_test::LogCapture log;

  std::vector<std::wstring> out = {L"kept"};
  // Only x.png matches: x.PNG differs in case, png has no dot, b.png.bak ends in another suffix.
  // The entry "kept" shows that results are appended.
  ListFilesBySuffix(W(L"d"), {"png"}, out, false);
  EXPECT_EQ(out, (std::vector<std::wstring>{L"kept", L"x.png"}));

  out.clear();
  // Naming png twice does not list a file twice. Subfolders are now included, and their files
  // appear by name without the folder.
  ListFilesBySuffix(W(L"d"), {"png", "jpg", "png"}, out, true);
  EXPECT_EQ(Sorted(out), (std::vector<std::wstring>{L"a.jpg", L"x.png", L"y.png", L"z.jpg"}));

  out.clear();
  ListFilesBySuffix(L"", {"png"}, out, true);
  ListFilesBySuffix(W(L"missing"), {"png"}, out, true);
  EXPECT_TRUE(out.empty());
  // Names without a dot are never listed and log the suffix failure.
  EXPECT_EQ(log.Count("get file suffix fail, file path:noext,filename:noext"), 2);
  // Once for each of the two listings of d; the empty path and the missing folder add nothing.
  EXPECT_EQ(log.Count("get file suffix fail, file path:png,filename:png"), 2);
}

TEST_F(FileUtilTest, ReadFileToStringAndWriteStringToFile) {
  // 5 + 2 + 3 + 1 + 3 = 14 bytes; the line break and the zero show that neither direction
  // translates or cuts the data.
  const std::string data("line1\r\nbin\0ary", 14);
  EXPECT_TRUE(WriteStringToFile(W(L"f.bin"), data));
  EXPECT_EQ(ReadFileToString(W(L"f.bin")), data);
  EXPECT_TRUE(WriteStringToFile(W(L"f.bin"), "short"));
  EXPECT_EQ(ReadFileToString(W(L"f.bin")), "short");
  EXPECT_EQ(ReadFileToString(W(L"missing")), "");
  EXPECT_FALSE(WriteStringToFile(W(L"no\\such\\folder\\f"), "x"));
}

TEST_F(FileUtilTest, ReadFileToBuffer) {
  WriteFileBytes(P("empty"), "");
  WriteFileBytes(P("three"), "abc");
  // A marker that is not dereferenced: it shows whether a failed call touched the pointer.
  char* const sentinel = reinterpret_cast<char*>(0x1);
  char* data = sentinel;
  int64_t size = -7;
  EXPECT_FALSE(ReadFileToBuffer(W(L"empty"), data, size));
  // The size tells the two failures apart: 0 for an empty file, untouched (-7) for a missing one.
  EXPECT_EQ(size, 0);
  EXPECT_EQ(data, sentinel);

  size = -7;
  EXPECT_FALSE(ReadFileToBuffer(W(L"missing"), data, size));
  EXPECT_EQ(data, sentinel);
  EXPECT_EQ(size, -7);

  ASSERT_TRUE(ReadFileToBuffer(W(L"three"), data, size));
  EXPECT_EQ(size, 3);
  EXPECT_STREQ(data, "abc");
  // The buffer holds one byte more than size says, a closing zero. The caller frees it with
  // delete[].
  EXPECT_EQ(data[3], '\0');
  delete[] data;
}

TEST_F(FileUtilTest, QueryFileSize) {
  WriteFileBytes(P("five"), "12345");
  EXPECT_EQ(QueryFileSize(W(L"five")), 5);

  // Beyond 32 bits: the runtime's stat cannot say, the fallback can.
  const int64_t big = 3LL << 30;
  { std::ofstream(P("big")); }
  ASSERT_EQ(truncate(P("big").c_str(), big), 0);
  EXPECT_EQ(QueryFileSize(W(L"big")), big);

  tavro_test::LogCapture log;
  // A failure also gives 0, so only the log tells a missing file from an empty one.
  EXPECT_EQ(QueryFileSize(W(L"missing")), 0);
  EXPECT_EQ(log.Count("LV_ERR] get file size error, file:"), 1);
  EXPECT_EQ(log.Count("missing, code:"), 1);
}

TEST_F(FileUtilTest, QueryFileSizeAReadsUtf8OrAnsi) {
  WriteFileBytes(P("\u5b8f.txt"), "1234");
  const std::string utf8 = NarrowWinPath(P("\u5b8f.txt"));
  ASSERT_TRUE(win32test::SetAnsiCodePage(936));
  EXPECT_EQ(QueryFileSizeA(utf8, true), 4);
  // The same bytes read as GBK name another file.
  EXPECT_EQ(QueryFileSizeA(utf8, false), 0);
  // Replaces the UTF-8 name at the end by its GBK bytes, BA EA for 宏 in code page 936; the folder
  // part before it stays.
  std::string gbk = utf8.substr(0, utf8.size() - std::string("\u5b8f.txt").size()) + "\xba\xea.txt";
  EXPECT_EQ(QueryFileSizeA(gbk, false), 4);
  // A name the code page cannot hold is sized through its wide form.
  WriteFileBytes(P("a.\u0645\u0644\u0641"), "12345");
  EXPECT_EQ(QueryFileSizeA(NarrowWinPath(P("a.\u0645\u0644\u0641")), true), 5);
}

TEST_F(FileUtilTest, GetFileMd5) {
  WriteFileBytes(P("abc"), "abc");
  WriteFileBytes(P("empty"), "");
  EXPECT_EQ(GetFileMd5(W(L"abc")), "900150983cd24fb0d6963f7d28e17f72");
  EXPECT_EQ(GetFileMd5(W(L"empty")), "d41d8cd98f00b204e9800998ecf8427e");
  // Empty text means that there was no file to read; an empty file has a digest of its own.
  EXPECT_EQ(GetFileMd5(W(L"missing")), "");
}

TEST_F(FileUtilTest, GetParentFolder) {
  struct Case {
    std::wstring path, parent;
  } cases[] = {
      {L"C:\\a\\b.exe", L"C:\\a\\"},
      {L"C:\\a\\b\\", L"C:\\a\\"},
      {L"C:/a/b", L"C:/a/"},
      {L"C:\\a/b", L"C:\\"},  // a backslash wins over a later slash
      {L"C:", L""},
      {L"a", L""},
      {L"", L""},
      {L"ab/", L""},
      {L"\\x", L"\\"},
  };
  for (const Case& c : cases) EXPECT_EQ(GetParentFolder(c.path), c.parent) << c.path;
}

TEST_F(FileUtilTest, GetExeFolder) {
  win32test::SetModuleFileName(L"Z:\\opt\\tavro\\tavro.exe");
  EXPECT_EQ(GetExeFolder(), L"Z:\\opt\\tavro\\");
}

// debug.txt does not count, only debug1.txt does, and an empty file is enough. Entries come and go
// between the calls, so a remembered answer would fail.
TEST_F(FileUtilTest, HasDebugFileLooksAtTheDataRootEachTime) {
  setenv("XDG_DATA_HOME", m_tmp.path().c_str(), 1);
  EXPECT_FALSE(HasDebugFile());
  WriteFileBytes(P("tavro/debug.txt"), "{}");
  EXPECT_FALSE(HasDebugFile());
  WriteFileBytes(P("tavro/debug1.txt"), "");
  EXPECT_TRUE(HasDebugFile());
  fs::remove(P("tavro/debug1.txt"));
  fs::create_directories(P("tavro/debug1.txt"));  // a folder of that name counts too
  EXPECT_TRUE(HasDebugFile());
  unsetenv("XDG_DATA_HOME");
}

TEST_F(FileUtilTest, OpenFolderAndSelectFileCollapsesDoubledBackslashes) {
  // Drive C: now stands for the temporary folder, so C:\a\b.txt is the file made on the next line.
  setenv("TAVRO_DRIVE_C", m_tmp.path().c_str(), 1);
  WriteFileBytes(P("a/b.txt"), "x");
  // A network path is not reachable here: the shell parses it and selects nothing.
  struct Case {
    // handed is what the shell receives: runs of backslashes shrink to one, except in paths that
    // begin with two, which pass unchanged.
    std::wstring path, handed;
    bool shown;
  } cases[] = {
      {L"C:\\a\\\\b.txt", L"C:\\a\\b.txt", true},
      {L"C:\\a\\\\\\b.txt", L"C:\\a\\b.txt", true},
      {L"C:\\a\\b.txt", L"C:\\a\\b.txt", true},
      {L"\\\\server\\share\\\\b.txt", L"\\\\server\\share\\\\b.txt", false},
      {L"\\\\?\\C:\\a\\\\b.txt", L"\\\\?\\C:\\a\\\\b.txt", true},
      {L"C:\\a\\missing.txt", L"C:\\a\\missing.txt", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(WideToUtf8(c.path));
    win32test::ResetShell();
    EXPECT_EQ(OpenFolderAndSelectFile(c.path), c.shown);
    EXPECT_EQ(win32test::ParsedDisplayNames(), std::vector<std::wstring>{c.handed});
    EXPECT_EQ(win32test::FolderSelections(),
              c.shown ? std::vector<std::wstring>{c.handed} : std::vector<std::wstring>{});
  }
  // Checked after rows that failed too, so the error paths must release their COM objects as well.
  EXPECT_EQ(win32test::LiveComObjects(), 0);
}

TEST_F(FileUtilTest, Dialogs) {
  HWND owner = reinterpret_cast<HWND>(0x1234);
  win32test::ScriptDialogResult(L"C:\\picked\\folder");
  EXPECT_EQ(SelectFolderDialog(owner), L"C:\\picked\\folder");
  win32test::ScriptDialogResult(L"C:\\picked\\file.rcd");
  EXPECT_EQ(SelectFileDialog(owner), L"C:\\picked\\file.rcd");
  // A cancelled dialog gives an empty string, and so does one without a scripted result.
  win32test::ScriptDialogCancel();
  EXPECT_EQ(SelectFolderDialog(owner), L"");
  EXPECT_EQ(SelectFileDialog(owner), L"");  // no script: cancelled

  const auto shown = win32test::DialogsShown();
  ASSERT_EQ(shown.size(), 4u);
  EXPECT_EQ(shown[0].owner, owner);
  EXPECT_TRUE(shown[0].options & FOS_PICKFOLDERS);
  EXPECT_FALSE(shown[1].options & FOS_PICKFOLDERS);
  EXPECT_TRUE(shown[2].options & FOS_PICKFOLDERS);
  EXPECT_EQ(win32test::LiveComObjects(), 0);
}

TEST_F(FileUtilTest, ClipboardText) {
  EXPECT_EQ(GetClipboardText(), "");
  win32test::SetClipboardBytes(CF_TEXT, std::string("hello\0", 6));
  EXPECT_EQ(GetClipboardText(), "hello");
  // The clipboard was closed again: another open succeeds.
  ASSERT_TRUE(OpenClipboard(nullptr));
  CloseClipboard();

  // Without a closing zero the text ends with the clipboard block, so the length has to be bounded
  // by the block's size.
  win32test::SetClipboardBytes(CF_TEXT, "unterminated");
  EXPECT_EQ(GetClipboardText(), "unterminated");

  ASSERT_TRUE(win32test::SetAnsiCodePage(936));
  // Windows derives CF_TEXT from Unicode text through the ANSI code page, here 936, which gives
  // the GBK bytes BA EA.
  win32test::SetClipboardUnicodeText(L"\u5b8f");
  EXPECT_EQ(GetClipboardText(), "\xba\xea");

  win32test::SetOpenClipboardFails(true);
  EXPECT_EQ(GetClipboardText(), "");
}

TEST_F(FileUtilTest, CreateGuidString) {
  std::set<std::string> seen;
  for (int i = 0; i < 20; ++i) {
    const std::string g = CreateGuidString();
    ASSERT_EQ(g.size(), 32u) << g;
    EXPECT_EQ(g.find_first_not_of("0123456789abcdef"), std::string::npos) << g;
    seen.insert(g);
  }
  EXPECT_EQ(seen.size(), 20u);
}

// Empty pieces are dropped before leading spaces are removed, so "a,,b" gives two pieces while "a,
// ,b" gives three with an empty one in the middle. An empty separator gives no pieces at all.
TEST_F(FileUtilTest, SplitString) {
  struct Case {
    std::string text, sep;
    std::vector<std::string> pieces;
  } cases[] = {
      {"a,,b,", ",", {"a", "b"}},
      {"a, ,b", ",", {"a", "", "b"}},  // a blank-only piece is kept, emptied
      {"  x  ,y", ",", {"x  ", "y"}},  // trailing blanks stay
      {",a", ",", {"a"}},
      {"a::b::::c", "::", {"a", "b", "c"}},
      {"abc", ",", {"abc"}},
      {"", ",", {}},
      {"abc", "", {}},
      {"\tx", ",", {"\tx"}},  // only spaces are blanks
  };
  for (const Case& c : cases) {
    std::vector<std::string> out = {"pre"};
    SplitString(out, c.text, c.sep);
    std::vector<std::string> expected = {"pre"};
    expected.insert(expected.end(), c.pieces.begin(), c.pieces.end());
    EXPECT_EQ(out, expected) << c.text;
  }
}

TEST_F(FileUtilTest, DigitsAndFileNames) {
  EXPECT_FALSE(IsAllDigits(""));
  EXPECT_TRUE(IsAllDigits("0123456789"));
  // The last one is an Arabic digit one in UTF-8: only ASCII digits count.
  for (const char* bad : {"12a", "-1", " 1", "1.0", "\xd9\xa1"}) EXPECT_FALSE(IsAllDigits(bad)) << bad;

  EXPECT_FALSE(IsValidFileName(""));
  EXPECT_FALSE(IsValidFileName("a:b"));
  for (char c : std::string("\\/:*?\"<>|")) EXPECT_FALSE(IsValidFileName(std::string("x") + c + "y")) << c;
  EXPECT_TRUE(IsValidFileName("phone 1_\xba\xea.png"));
}

// Outside names that become file names stay inside their folder.
TEST(FileUtilNames, PlainNamesHaveNoWayOutOfTheirFolder) {
  // Dots and spaces inside a name are accepted, as are bytes above 127; a name of 255 bytes
  // passes, while 256 fails below.
  for (const std::string& good : {std::string("2f1c9a0e"), std::string("rec 1.v2"), std::string("\xe5\xae\x8f"),
                                  std::string(255, 'a')})
    EXPECT_TRUE(IsPlainName(good)) << good;
  // The last name is built with length 3, so the zero and the letter after it are part of the
  // name.
  for (const std::string& bad :
       {std::string(""), std::string(".."), std::string("..\\x"), std::string("a/../b"), std::string("a\\b"),
        std::string("a/b"), std::string("C:x"), std::string("a\nb"), std::string("a\x7f"), std::string(256, 'a'),
        std::string("x\0y", 3)})
    EXPECT_FALSE(IsPlainName(bad)) << bad;
}

// Paths are compared as the file system names them: case-sensitive once
// mapped, drive letters as the mapping takes them, no step back up.
TEST(FileUtilPaths, PathsAreComparedAsTheFileSystemNamesThem) {
  // Makes D:\x mean /srv/d/x, the same folder as Z:\srv\d\x; Q: has no mapping, so its path is
  // within nothing.
  setenv("TAVRO_DRIVE_D", "/srv/d", 1);
  struct Case {
    const wchar_t* folder;
    const wchar_t* path;
    bool within;
  } cases[] = {
      {L"Z:\\home\\u\\tavro\\", L"Z:\\home\\u\\tavro", true},
      {L"Z:\\home\\u\\tavro", L"Z:\\home\\u\\tavro\\pics", true},
      {L"Z:\\home\\u\\tavro", L"z:/home/u/tavro/pics/", true},
      {L"Z:\\home\\u\\tavro", L"Z:\\home\\u\\TAVRO\\pics", false},
      {L"Z:\\home\\u\\tavro", L"Z:\\HOME\\u\\tavro", false},
      {L"Z:\\home\\u\\tavro", L"Z:\\home\\u\\tavro2\\pics", false},
      {L"Z:\\home\\u\\tavro", L"Z:\\home\\u\\tavro\\..\\..\\etc", false},
      {L"Z:\\home\\u\\tavro", L"Z:\\home\\u\\tavro\\.\\pics", false},
      {L"Z:\\home\\u\\tavro", L"home\\u\\tavro\\pics", false},
      {L"Z:\\home\\u\\tavro", L"\\\\host\\share\\tavro", false},
      {L"Z:\\srv\\d\\x", L"D:\\x\\pics", true},
      {L"Z:\\srv\\d\\x", L"Q:\\x\\pics", false},
      {L"", L"Z:\\home", false},
  };
  // tavro2 begins with the same text but is another folder, so a match must end at a separator.
  // Steps with . or .. are refused rather than resolved, even .\pics, which would stay inside.
  for (const Case& c : cases)
    EXPECT_EQ(IsComparablePathWithin(ComparablePath(c.folder), ComparablePath(c.path)), c.within)
        << WideToUtf8(c.folder) << " " << WideToUtf8(c.path);
  EXPECT_EQ(ComparablePath(L"Z:\\home\\U\\a.html"), "/home/U/a.html");
  unsetenv("TAVRO_DRIVE_D");
}

// A folder is replaced only by a completely filled one; a failed fill leaves
// the old folder as it was, and no fresh or old folder stays beside it.
TEST_F(FileUtilTest, SwapInFreshFolderReplacesTheFolderOnlyAfterAFullFill) {
  struct Case {
    const char* name;
    bool hadOld;
    const wchar_t* folder;  // as the caller passes it
    // Folder inside the filled one that takes the target's place; when empty, the filled folder
    // itself does.
    const wchar_t* inner;
    int fill;  // 0 fills, 1 fails, 2 throws
    bool swapped;
    const char* logged;
  } cases[] = {
      {"replaces the old folder", true, L"target", L"", 0, true, nullptr},
      {"trailing separator", true, L"target\\", L"", 0, true, nullptr},
      {"makes a missing folder", false, L"target", L"", 0, true, nullptr},
      {"inner folder takes the place", true, L"target", L"pkg", 0, true, nullptr},
      {"failed fill", true, L"target", L"", 1, false, nullptr},
      {"throwing fill", true, L"target", L"", 2, false, "fill folder"},
      {"inner folder missing", true, L"target", L"none", 0, false, "swap folder fail"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tavro_test::LogCapture log;
    fs::remove_all(P("area"));
    fs::create_directories(P("area"));
    if (c.hadOld) WriteFileBytes(P("area/target/old.txt"), "old");
    std::wstring seen;
    const bool swapped = SwapInFreshFolder(
        W(L"area\\") + c.folder,
        [&](const std::wstring& fresh) {
          // Kept to check the name: even with a trailing separator the fresh folder must lie
          // beside the target as target.new.*, not inside it.
          seen = fresh;
          EXPECT_TRUE(fs::is_empty(winfs::ToFsPath(fresh)));
          WriteFileBytes(winfs::ToFsPath(fresh) / "pkg" / "new.txt", "new");
          WriteFileBytes(winfs::ToFsPath(fresh) / "new.txt", "new");
          // Thrown after files were written, so the filled folder has to be cleared away too.
          if (c.fill == 2) throw std::runtime_error("disk gone");
          return c.fill == 0;
        },
        c.inner);
    EXPECT_EQ(swapped, c.swapped);
    EXPECT_EQ(seen.rfind(W(L"area\\target.new."), 0), 0u) << std::string(seen.begin(), seen.end());
    std::vector<std::string> beside;
    for (const auto& e : fs::directory_iterator(P("area"))) beside.push_back(e.path().filename().string());
    // Neither the fresh folder nor the old one under another name may remain, whether the swap
    // worked or not.
    EXPECT_EQ(beside, std::vector<std::string>{"target"});
    if (c.swapped) {
      EXPECT_EQ(ReadFileBytes(P("area/target/new.txt")), "new");
      EXPECT_FALSE(fs::exists(P("area/target/old.txt")));
      // With pkg as the inner folder the target is pkg itself and holds no pkg; otherwise pkg came
      // along with the whole folder.
      EXPECT_EQ(fs::exists(P("area/target/pkg")), std::wcslen(c.inner) == 0);
    } else {
      EXPECT_EQ(ReadFileBytes(P("area/target/old.txt")), "old");
      EXPECT_FALSE(fs::exists(P("area/target/new.txt")));
    }
    if (c.logged) {
      EXPECT_EQ(log.Count(c.logged), 1);
    }
  }
}
