/*
 * Exercises PathMgr on real files while comparing the Windows-style paths it returns. The fixture
 * points the data folder at a temporary directory and keeps the same root in both notations, so a
 * test can set up files through one and check addresses through the other. PathMgr is a single
 * shared object whose results also depend on the instance suffix, the screenshot setting,
 * environment variables and the ANSI code page, so tests must put these back. Tests of the web
 * folder copy run in a fresh process because that copy depends on what was called earlier.
 */
#include "common/path_mgr/PathMgr.h"

#include <gtest/gtest.h>
#include <shlobj.h>
#include <unistd.h>
#include <win32/test/codepage.h>
#include <win32/test/module.h>
#include <windows.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>

#include "common/sql/Sql.h"
#include "support/Files.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"

namespace fs = std::filesystem;

namespace {
using tavro_test::NarrowWinPath;
using tavro_test::ReadFileBytes;
using tavro_test::WriteFileBytes;

// The screenshot setting lives in Sql, not in PathMgr; an empty string selects the default folder.
void SetShootDir(const std::wstring& dir) { Sql::Instance()->SetSaveShootDir(dir); }

// Runs checks that need the process's first-use state in a fresh child; the
// child reports the first failed check on stderr.
void InFreshProcess(const std::function<std::string()>& body) {
  // The threadsafe style starts the test program anew for the child instead of only forking, so
  // state left by earlier tests in this process does not reach body.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The child must exit with 0 and print nothing: the pattern matches empty stderr only. _Exit
  // ends it without running destructors or the fixture's TearDown, so no cleanup happens on the
  // child's side.
  EXPECT_EXIT(
      {
        const std::string failure = body();
        std::cerr << failure;
        std::_Exit(failure.empty() ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "^$");
}

// Gives each test an empty data folder and the state of a first instance. m_root and m_rootFs name
// the same folder, once as the Windows path PathMgr returns and once as the path the file system
// uses.
class PathMgrTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("XDG_DATA_HOME", m_tmp.path().c_str(), 1);
    // An empty suffix means the first instance; a value such as "2" turns log into log2.
    g_instanceSuffix.clear();
    SetShootDir(L"");
    m_root = m_tmp.winPath() + L"tavro\\";
    m_rootFs = m_tmp.path() / "tavro";
  }
  // Runs after a failed assertion too, so a suffix, screenshot folder or environment variable set
  // by one test does not leak into the next.
  void TearDown() override {
    g_instanceSuffix.clear();
    SetShootDir(L"");
    unsetenv("XDG_DATA_HOME");
    unsetenv("XDG_DOCUMENTS_DIR");
  }

  PathMgr* pm() { return PathMgr::Instance(); }

  tavro_test::TempDir m_tmp;
  std::wstring m_root;
  fs::path m_rootFs;
};
}  // namespace

TEST_F(PathMgrTest, FirstInstanceLayout) {
  EXPECT_EQ(pm()->GetRootPath(), m_root);
  // GetAppDataPath ends without a backslash, while the root and the folders below it end with one.
  EXPECT_EQ(pm()->GetAppDataPath() + L"\\tavro\\", m_root);
  EXPECT_EQ(pm()->GetLogPath(), m_root + L"log\\");
  EXPECT_EQ(pm()->GetUploadCachePath(), m_root + L"uploadcache\\");
  EXPECT_EQ(pm()->GetConfigPath(), m_root + L"config\\");
  EXPECT_EQ(pm()->GetMacroPath(), m_root + L"macro\\");
  EXPECT_EQ(pm()->GetImageCachePath(), m_root + L"cache_image\\");
  EXPECT_EQ(pm()->GetWebRoot(), m_root + L"web\\web\\");
  EXPECT_EQ(pm()->GetMacroFilePath("rec1"), m_root + L"macro\\rec1.macro");
  EXPECT_EQ(pm()->GetRecordFilePath("rec1"), m_root + L"macro\\rec1.wmv");
}

// The suffix shows which folders belong to one instance: log2 and macro2 are made, while
// uploadcache, config and pictures are shared. The empty entry is the root itself. The image cache
// and web folders are not made at start-up.
TEST_F(PathMgrTest, CreateAppDirsMakesTheStartUpFoldersOnly) {
  g_instanceSuffix = L"2";
  pm()->CreateAppDirs();
  for (const char* dir : {"", "log2", "uploadcache", "config", "macro2", "pictures"})
    EXPECT_TRUE(fs::is_directory(m_rootFs / dir)) << dir;
  for (const char* dir : {"log", "macro", "cache_image2", "web"}) EXPECT_FALSE(fs::exists(m_rootFs / dir)) << dir;
}

TEST_F(PathMgrTest, FurtherInstanceFoldersCarryTheSuffix) {
  g_instanceSuffix = L"2";
  EXPECT_EQ(pm()->GetLogPath(), m_root + L"log2\\");
  EXPECT_EQ(pm()->GetMacroPath(), m_root + L"macro2\\");
  EXPECT_EQ(pm()->GetImageCachePath(), m_root + L"cache_image2\\");
  EXPECT_EQ(pm()->GetUploadCachePath(), m_root + L"uploadcache\\");
  EXPECT_EQ(pm()->GetConfigPath(), m_root + L"config\\");
  EXPECT_EQ(pm()->GetMacroFilePath("r"), m_root + L"macro2\\r.macro");
  EXPECT_EQ(pm()->GetRecordFilePath("r"), m_root + L"macro2\\r.wmv");
}

TEST_F(PathMgrTest, MacroFileNamesGoThroughTheAnsiCodePage) {
  ASSERT_TRUE(win32test::SetAnsiCodePage(936));
  const std::string gbkName = "\xba\xea";  // 宏 in GBK
  // The two GBK bytes BA EA become the single character U+5B8F in the wide path, whereas the
  // narrow variant keeps the bytes as given.
  EXPECT_EQ(pm()->GetMacroFilePath(gbkName), m_root + L"macro\\\u5b8f.macro");
  EXPECT_EQ(pm()->GetMacroFilePathA(gbkName), NarrowWinPath(m_rootFs / "macro") + "\\" + gbkName + ".macro");
  // The code page applies to the whole process and the fixture does not reset it, so the test has
  // to.
  win32test::SetAnsiCodePage(CP_UTF8);
}

TEST_F(PathMgrTest, FirstInstanceCopiesNoWebFolder) {
  WriteFileBytes(m_rootFs / "web" / "web" / "index.html", "base");
  EXPECT_EQ(pm()->GetMainPageUrl(), m_root + L"web\\web\\index.html");
  // The base folder must be the only entry under web.
  EXPECT_EQ(std::distance(fs::directory_iterator(m_rootFs / "web"), fs::directory_iterator()), 1);
}

TEST_F(PathMgrTest, WebFolderOfAFurtherInstanceIsRefreshedOnceTheBasePackageIsSettled) {
  // The expected order is: no copy before RenewWebCopy, one copy by the first page request after
  // it, then none until RenewWebCopy is called again.
  InFreshProcess([&]() -> std::string {
    g_instanceSuffix = L"2";
    WriteFileBytes(m_rootFs / "web" / "web" / "index.html", "v1");
    WriteFileBytes(m_rootFs / "web" / "web" / "js" / "app.js", "app");
    // index.html exists on both sides and must be overwritten; own.txt exists only in the
    // instance's folder and must survive, so the copy merges into the folder and does not replace
    // it.
    WriteFileBytes(m_rootFs / "web" / "web2" / "index.html", "stale");
    WriteFileBytes(m_rootFs / "web" / "web2" / "own.txt", "kept");

    // Start-up names the pages before the version check: nothing is copied yet.
    if (pm()->GetMainPageUrl() != m_root + L"web\\web2\\index.html") return "main page address";
    if (ReadFileBytes(m_rootFs / "web" / "web2" / "index.html") != "stale") return "copied before the check";

    pm()->RenewWebCopy();
    if (pm()->GetMainPageUrl() != m_root + L"web\\web2\\index.html") return "main page address after the check";
    if (ReadFileBytes(m_rootFs / "web" / "web2" / "index.html") != "v1") return "first request did not copy over";
    if (ReadFileBytes(m_rootFs / "web" / "web2" / "js" / "app.js") != "app") return "sub-folder not copied";
    if (ReadFileBytes(m_rootFs / "web" / "web2" / "own.txt") != "kept") return "instance file lost";

    // Changes the base without a RenewWebCopy, so the next two requests must still leave v1 in
    // place.
    WriteFileBytes(m_rootFs / "web" / "web" / "index.html", "v2");
    if (pm()->GetKeyPlanPageUrl() != m_root + L"web\\web2\\index.html#shortKeyView?otherView=1&deviceId=")
      return "key-plan page address";
    if (pm()->GetWebRoot() != m_root + L"web\\web2\\") return "web root";
    if (ReadFileBytes(m_rootFs / "web" / "web2" / "index.html") != "v1") return "copied a second time";

    // An install settles the base package again.
    pm()->RenewWebCopy();
    pm()->GetWebRoot();
    if (ReadFileBytes(m_rootFs / "web" / "web2" / "index.html") != "v2") return "not copied after the install";
    return "";
  });
}

TEST_F(PathMgrTest, FailedWebCopyIsLoggedAndTheInstanceAddressStillReturned) {
  InFreshProcess([&]() -> std::string {
    tavro_test::LogCapture log;
    g_instanceSuffix = L"3";
    WriteFileBytes(m_rootFs / "web" / "web" / "index.html", "v1");
    // A plain file with the folder's name makes the copy fail.
    WriteFileBytes(m_rootFs / "web" / "web3", "a file where the folder should be");
    pm()->RenewWebCopy();
    if (pm()->GetMainPageUrl() != m_root + L"web\\web3\\index.html") return "main page address";
    if (log.Count("LV_ERR] copy web folder failed") != 1) return "no error line";
    // The flag stays cleared: no second attempt, no second line.
    pm()->GetKeyPlanPageUrl();
    if (log.Count("copy web folder failed") != 1) return "copy tried again";
    return "";
  });
}

// Only the first line of debug1.txt counts. It must be JSON with a non-empty string under
// main_url; a number, another key, a blank line or an empty file leads to the normal page.
TEST_F(PathMgrTest, DebugFileNamesTheMainPage) {
  const std::wstring fallback = m_root + L"web\\web\\index.html";
  struct Case {
    const char* content;
    std::wstring expected;
  } cases[] = {
      {"{\"main_url\":\"http://127.0.0.1:8080/#/home\"}\n{\"main_url\":\"http://later\"}\n",
       L"http://127.0.0.1:8080/#/home"},
      {"{\"main_url\":\"http://crlf/\"}\r\nmore", L"http://crlf/"},
      {"{\"main_url\":\"\"}", fallback},
      {"{\"main_url\":5}", fallback},
      {"{\"plan_url\":\"http://plan/\"}", fallback},
      {"not json\n{\"main_url\":\"http://second-line\"}", fallback},
      {"\n{\"main_url\":\"http://second-line\"}", fallback},
      {"", fallback},
  };
  tavro_test::LogCapture log;
  // The file is rewritten for each case against the same PathMgr object, so an address remembered
  // from an earlier call would fail here.
  for (const Case& c : cases) {
    WriteFileBytes(m_rootFs / "debug1.txt", c.content);
    EXPECT_EQ(pm()->GetMainPageUrl(), c.expected) << c.content;
  }
  // One line per request, also when the content is unusable or empty.
  EXPECT_EQ(log.Count("LV_INFO] debug.txt msg:"), static_cast<int>(std::size(cases)));
  EXPECT_EQ(log.Count("debug.txt msg:{\"main_url\":\"http://crlf/\"}"), 1);
  // The main page's switch does not reach the key-plan page.
  EXPECT_EQ(pm()->GetKeyPlanPageUrl(), m_root + L"web\\web\\index.html#shortKeyView?otherView=1&deviceId=");
}

// The key-plan page has its own file and key: debug.txt with plan_url, against debug1.txt with
// main_url. The address is returned as written, and the main page ignores it.
TEST_F(PathMgrTest, DebugTxtNamesTheKeyPlanPage) {
  WriteFileBytes(m_rootFs / "debug.txt", "{\"plan_url\":\"http://127.0.0.1:9000/plan?deviceId=\"}");
  EXPECT_EQ(pm()->GetKeyPlanPageUrl(), L"http://127.0.0.1:9000/plan?deviceId=");
  EXPECT_EQ(pm()->GetMainPageUrl(), m_root + L"web\\web\\index.html");
}

TEST_F(PathMgrTest, DebugAddressIsReadInTheAnsiCodePage) {
  ASSERT_TRUE(win32test::SetAnsiCodePage(936));
  // In code page 936 the last two bytes form one character, so the address ends in U+5B8F and not
  // in two separate ones.
  WriteFileBytes(m_rootFs / "debug1.txt", "{\"main_url\":\"http://h/\xba\xea\"}");
  EXPECT_EQ(pm()->GetMainPageUrl(), L"http://h/\u5b8f");
  win32test::SetAnsiCodePage(CP_UTF8);
}

TEST_F(PathMgrTest, ScreenshotFolder) {
  // Default: the pictures folder, made on request, without trailing backslash.
  EXPECT_EQ(pm()->GetScreenshotPath(), m_root + L"pictures");
  EXPECT_TRUE(fs::is_directory(m_rootFs / "pictures"));

  // A chosen folder is made with its parents and returned unchanged.
  const std::wstring chosen = m_tmp.winPath() + L"shots\\deep";
  SetShootDir(chosen);
  EXPECT_EQ(pm()->GetScreenshotPath(), chosen);
  EXPECT_TRUE(fs::is_directory(m_tmp.path() / "shots" / "deep"));

  // One that cannot be made falls back to the pictures folder.
  fs::remove_all(m_rootFs / "pictures");
  // No folder can be made below a regular file, so the chosen path must fail. The pictures folder
  // was removed first, so finding it afterwards proves that the fallback created it.
  WriteFileBytes(m_tmp.path() / "blocker", "x");
  SetShootDir(m_tmp.winPath() + L"blocker\\sub");
  EXPECT_EQ(pm()->GetScreenshotPath(), m_root + L"pictures");
  EXPECT_TRUE(fs::is_directory(m_rootFs / "pictures"));
}

// Follows the chain of fallbacks for the root: application data, then Documents, then the bare
// drive.
TEST_F(PathMgrTest, RootFallsBackToDocumentsThenDrive) {
  tavro_test::LogCapture log;
  WriteFileBytes(m_tmp.path() / "blocker", "x");
  // The data folder would lie below a regular file and cannot be created, so GetAppDataPath
  // returns an empty string.
  setenv("XDG_DATA_HOME", (m_tmp.path() / "blocker" / "data").c_str(), 1);
  setenv("XDG_DOCUMENTS_DIR", (m_tmp.path() / "docs").c_str(), 1);
  EXPECT_EQ(pm()->GetAppDataPath(), L"");
  EXPECT_EQ(pm()->GetRootPath(), m_tmp.winPath() + L"docs\\tavro\\");

  // A Documents folder the shell cannot report gives the drive.
  setenv("XDG_DOCUMENTS_DIR", ("/" + std::string(300, 'd')).c_str(), 1);
  EXPECT_EQ(pm()->GetDocumentsPath(), L"C:");
  EXPECT_EQ(pm()->GetRootPath(), L"C:\\tavro\\");
  // One direct call to GetAppDataPath and two through GetRootPath make at least three lines.
  EXPECT_GE(log.Count("LV_ERR]  GetAppDataPath Error!"), 3);
}

// The result runs up to and including the last separator of either kind, so a path that already
// ends in one comes back whole. On failure the function returns false and leaves the output alone.
TEST_F(PathMgrTest, ParentDir) {
  struct Case {
    std::wstring path;
    bool ok;
    std::wstring out;
  } cases[] = {
      {L"C:\\dir\\", true, L"C:\\dir\\"},
      {L"C:\\dir\\a.exe", true, L"C:\\dir\\"},
      {L"C:/dir/sub/a.exe", true, L"C:/dir/sub/"},
      {L"C:\\dir/a.exe", true, L"C:\\dir/"},
      {L"a.exe", false, L"untouched"},
      {L"\\a.exe", false, L"untouched"},  // the first character is not examined
      {L"", false, L"untouched"},
  };
  for (const Case& c : cases) {
    // Set again for each case, so that a failed call can be seen to have written nothing.
    std::wstring out = L"untouched";
    EXPECT_EQ(pm()->GetParentDir(c.path, out), c.ok) << c.path;
    EXPECT_EQ(out, c.out) << c.path;
  }
}

TEST_F(PathMgrTest, ExeDirAndModulePath) {
  win32test::SetModuleFileName(L"Z:\\opt\\tavro\\bin\\tavro.exe");
  EXPECT_EQ(pm()->GetModulePath(), L"Z:\\opt\\tavro\\bin\\tavro.exe");
  EXPECT_EQ(pm()->GetExeDir(), L"Z:\\opt\\tavro\\bin\\");
  win32test::SetModuleFileName(L"Z:/opt/tavro.exe");
  // The folder ends in a backslash even where the module path was cut at a forward slash.
  EXPECT_EQ(pm()->GetExeDir(), L"Z:/opt\\");
  // An empty name drops the substitute, and the path of the running test program is reported
  // again.
  win32test::SetModuleFileName(L"");
  const std::wstring real = pm()->GetModulePath();
  EXPECT_EQ(real.rfind(L"Z:\\", 0), 0u) << real;
  EXPECT_EQ(pm()->GetExeDir(), real.substr(0, real.rfind(L'\\') + 1));
}

// The suffix is what follows the last dot of the file name, not of the whole path: "a.b/c" has
// none, "x.tar.gz" gives "gz", and the leading dot of ".hidden" counts as well.
TEST_F(PathMgrTest, FileNameAndSuffix) {
  struct Case {
    std::string path;
    std::string name;
    std::string suffix;
  } cases[] = {
      {"dir/file.txt", "file.txt", "txt"},
      {"C:\\a\\x.tar.gz", "x.tar.gz", "gz"},
      {"a.b/c", "c", ""},
      {"C:\\d.x\\name", "name", ""},
      {"plain", "plain", ""},
      {"C:\\a\\", "", ""},
      {"C:\\a\\.hidden", ".hidden", "hidden"},
  };
  tavro_test::LogCapture log;
  for (const Case& c : cases) {
    EXPECT_EQ(pm()->GetFileNameA(c.path), c.name) << c.path;
    // Widening character by character is enough here because the cases hold only ASCII.
    EXPECT_EQ(pm()->GetFileName(std::wstring(c.path.begin(), c.path.end())), std::wstring(c.name.begin(), c.name.end()))
        << c.path;
    EXPECT_EQ(pm()->GetFileSuffix(c.path), c.suffix) << c.path;
  }
  EXPECT_EQ(log.Count("LV_ERR] get file suffix fail, file path:a.b/c,filename:c"), 1);
  EXPECT_EQ(log.Count("LV_INFO] get file suffix file path:C:\\a\\x.tar.gz,filename:x.tar.gz,suffix:gz"), 1);
  // Every call logs exactly one of the two lines.
  EXPECT_EQ(log.Count("get file suffix"), static_cast<int>(std::size(cases)));
}

TEST_F(PathMgrTest, CreateDirTree) {
  const std::wstring base = m_tmp.winPath();
  EXPECT_FALSE(pm()->CreateDirTree(L""));
  // Both kinds of separator, doubled ones and a trailing one are accepted, and the missing parents
  // are made on the way.
  EXPECT_TRUE(pm()->CreateDirTree(base + L"a//b\\\\c/"));
  EXPECT_TRUE(fs::is_directory(m_tmp.path() / "a" / "b" / "c"));
  EXPECT_TRUE(pm()->CreateDirTree(base + L"a\\b"));  // exists already

  WriteFileBytes(m_tmp.path() / "a" / "file", "x");
  // A file in the middle of the path and a file at its end both count as failure, and the file
  // must stay as it is.
  EXPECT_FALSE(pm()->CreateDirTree(base + L"a\\file\\sub"));
  EXPECT_FALSE(pm()->CreateDirTree(base + L"a\\file"));
  EXPECT_TRUE(fs::is_regular_file(m_tmp.path() / "a" / "file"));

  pm()->EnsureDir(base + L"e\\f");
  EXPECT_TRUE(fs::is_directory(m_tmp.path() / "e" / "f"));
}

TEST_F(PathMgrTest, IsPathExist) {
  WriteFileBytes(m_tmp.path() / "f.txt", "x");
  // With true as second argument only a folder counts, so the same file is found with false and
  // not with true.
  EXPECT_TRUE(pm()->IsPathExist(m_tmp.winPath() + L"f.txt", false));
  EXPECT_FALSE(pm()->IsPathExist(m_tmp.winPath() + L"f.txt", true));
  EXPECT_TRUE(pm()->IsPathExist(m_tmp.winPath(), true));
  EXPECT_FALSE(pm()->IsPathExist(m_tmp.winPath() + L"missing", false));
}

TEST_F(PathMgrTest, FileSize) {
  WriteFileBytes(m_tmp.path() / "five", "12345");
  WriteFileBytes(m_tmp.path() / "empty", "");
  EXPECT_EQ(pm()->GetFileSize(m_tmp.winPath() + L"five"), 5);
  EXPECT_EQ(pm()->GetFileSize(m_tmp.winPath() + L"empty"), 0);
  // -1 keeps a missing file apart from an empty one, which gives 0.
  EXPECT_EQ(pm()->GetFileSize(m_tmp.winPath() + L"missing"), -1);

  // A sparse file beyond 32 bits costs no disk space.
  const int64_t big = 5LL << 30;
  { std::ofstream(m_tmp.path() / "big"); }
  // The size is 5368709120 bytes. Its low 32 bits alone would read 1073741824, so a result cut to
  // 32 bits is noticed.
  ASSERT_EQ(truncate((m_tmp.path() / "big").c_str(), big), 0);
  EXPECT_EQ(pm()->GetFileSize(m_tmp.winPath() + L"big"), big);
}

TEST_F(PathMgrTest, ShortcutTarget) {
  // Reading a shortcut goes through COM, which must be initialised on the calling thread;
  // CoUninitialize below balances this call.
  ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
  WriteFileBytes(m_tmp.path() / "target.exe", "x");
  // Symbolic links play the part of shortcuts here. A link to a missing target, a file that is no
  // link and a missing link each give an empty string.
  fs::create_symlink(m_tmp.path() / "target.exe", m_tmp.path() / "app.lnk");
  fs::create_symlink(m_tmp.path() / "gone.exe", m_tmp.path() / "dangling.lnk");
  EXPECT_EQ(pm()->GetShortcutTarget(m_tmp.winPath() + L"app.lnk"), m_tmp.winPath() + L"target.exe");
  EXPECT_EQ(pm()->GetShortcutTarget(m_tmp.winPath() + L"dangling.lnk"), L"");
  EXPECT_EQ(pm()->GetShortcutTarget(m_tmp.winPath() + L"target.exe"), L"");
  EXPECT_EQ(pm()->GetShortcutTarget(m_tmp.winPath() + L"missing.lnk"), L"");
  CoUninitialize();
}

TEST_F(PathMgrTest, ListFilesSkipsFolders) {
  WriteFileBytes(m_tmp.path() / "d" / "a.txt", "x");
  WriteFileBytes(m_tmp.path() / "d" / "b", "x");
  WriteFileBytes(m_tmp.path() / "d" / "sub" / "c.txt", "x");
  const std::string folder = NarrowWinPath(m_tmp.path() / "d");
  // The old entry must disappear, since ListFiles replaces the content of the vector and does not
  // append to it.
  std::vector<std::string> out = {"old"};
  pm()->ListFiles(folder, out);
  // Directory order is not fixed, so the names are sorted before comparing. They come without the
  // folder, and c.txt in the sub-folder is not listed.
  std::sort(out.begin(), out.end());
  EXPECT_EQ(out, (std::vector<std::string>{"a.txt", "b"}));
  // A missing folder also empties the vector, so the names of the previous call do not remain.
  pm()->ListFiles(folder + "\\missing", out);
  EXPECT_TRUE(out.empty());
}
