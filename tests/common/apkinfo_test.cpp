/*
 * Runs getApkInfo and isApkValid against the real aapt and against shell scripts that take its
 * place. The suite builds one labelled package and shares it between the tests, while each test
 * has a temporary folder of its own for further packages and tools. Which tool gets run is steered
 * through the emulated module file name, because the tool is looked up beside the executable.
 * TearDown clears that name, so a test that pointed it elsewhere does not leave the next one with
 * its tool.
 */
#include "common/commonfun/ApkInfo.h"

#include <gtest/gtest.h>
#include <win32/test/clock.h>
#include <win32/test/module.h>
#include <windows.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "common/commonfun/StrConvert.h"
#include "support/Files.h"
#include "support/LogCapture.h"
#include "support/RunTool.h"
#include "support/TempDir.h"

namespace fs = std::filesystem;

namespace {

const char* kFrameworkRes = "/usr/share/android-framework-res/framework-res.apk";

// Builds the Windows form of an absolute Unix path: "/tmp/a.apk" becomes "Z:\tmp\a.apk". A
// relative path would come out relative to the drive's current folder instead of its root.
std::wstring WinPath(const fs::path& p) {
  std::wstring w = L"Z:";
  for (wchar_t c : Utf8ToWide(p.string())) w += c == L'/' ? L'\\' : c;
  return w;
}

// A package built by aapt from a manifest; label "" leaves the application
// without a label.
fs::path BuildApk(const fs::path& dir, const std::string& file, const std::string& label) {
  // The work folder carries the file's name, so packages built into the same folder do not mix
  // their resources.
  const fs::path work = dir / ("build-" + file);
  std::string application = "<application";
  if (!label.empty()) {
    application += " android:label=\"@string/app_name\"";
    tavro_test::WriteFileBytes(work / "res" / "values" / "strings.xml",
              "<resources><string name=\"app_name\">" + label + "</string></resources>");
  } else {
    // The tool is handed this folder with -S in both cases, so it has to exist even when it stays
    // empty.
    fs::create_directories(work / "res");
  }
  tavro_test::WriteFileBytes(work / "AndroidManifest.xml",
            "<manifest xmlns:android=\"http://schemas.android.com/apk/res/android\" package=\"com.example.demo\" "
            "android:versionCode=\"7\" android:versionName=\"1.2.3\">" +
                application + "><activity android:name=\".Main\"/></application></manifest>");
  const fs::path apk = dir / file;
  // An ASSERT macro cannot stand in a function that returns a value. A failed build is therefore
  // reported here, but the path is still returned and the caller goes on with a file that may not
  // exist.
  EXPECT_EQ(tavro_test::RunTool({"aapt", "package", "-f", "-M", (work / "AndroidManifest.xml").string(), "-S",
                                 (work / "res").string(), "-I", kFrameworkRes, "-F", apk.string()}),
            0);
  return apk;
}

class ApkInfoTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The folder has to exist before the package is built into it. Both stay until the whole suite
    // has run, so tests may read s_apk but must not change it.
    s_dir = new tavro_test::TempDir;
    s_apk = BuildApk(s_dir->path(), "demo.apk", "Demo App");
  }
  static void TearDownTestSuite() {
    delete s_dir;
    s_dir = nullptr;
  }
  void TearDown() override { win32test::SetModuleFileName(L""); }

  // A stand-in tool in a folder of its own, reached as the executable's
  // neighbour.
  void UseFakeTool(const std::string& script) {
    // The blank in the folder name makes each use of a fake tool also a check that the tool's own
    // path survives the command line.
    const fs::path exeDir = tmp.path() / "fake exe";
    tavro_test::WriteFileBytes(exeDir / "aapt.exe", "#!/bin/sh\n" + script + "\n");
    // The file is a shell script despite its name, so it needs the execute permission to be
    // started.
    fs::permissions(exeDir / "aapt.exe", fs::perms::owner_all);
    // No tavro.exe is created here; the name serves to give the folder in which aapt.exe is looked
    // for.
    win32test::SetModuleFileName(WinPath(exeDir / "tavro.exe"));
  }

  static tavro_test::TempDir* s_dir;
  static fs::path s_apk;
  tavro_test::TempDir tmp;
};
tavro_test::TempDir* ApkInfoTest::s_dir = nullptr;
fs::path ApkInfoTest::s_apk;

TEST_F(ApkInfoTest, PackageIsDescribedByteForByte) {
  std::string direct;
  // The direct run names the same file by its Unix path. Equal text then shows that the pipe
  // neither cuts, trims nor converts what the tool prints.
  ASSERT_EQ(tavro_test::RunTool({"aapt", "dump", "badging", s_apk.string()}, {}, &direct), 0);
  const std::string info = getApkInfo(WideToUtf8(WinPath(s_apk)));
  EXPECT_EQ(info, direct);
  EXPECT_EQ(info.rfind("package: name='com.example.demo'", 0), 0u);
  EXPECT_NE(info.find("application-label:'Demo App'"), std::string::npos);
  EXPECT_TRUE(isApkValid(WinPath(s_apk)));
}

TEST_F(ApkInfoTest, FilesThatAreNoUsablePackageAreInvalid) {
  const fs::path noLabel = BuildApk(tmp.path(), "nolabel.apk", "");
  tavro_test::WriteFileBytes(tmp.path() / "text.apk", "this is not a zip archive at all");
  // A package without a label is still described, and its "package: name=" line is there, yet it
  // counts as invalid. That line alone is not enough for isApkValid.
  EXPECT_FALSE(isApkValid(WinPath(noLabel)));
  EXPECT_NE(getApkInfo(WideToUtf8(WinPath(noLabel))).find("package: name="), std::string::npos);

  EXPECT_FALSE(isApkValid(WinPath(tmp.path() / "text.apk")));
  // The tool's own complaint is passed on unchanged.
  EXPECT_NE(getApkInfo(WideToUtf8(WinPath(tmp.path() / "text.apk"))).find("ERROR: dump failed"), std::string::npos);
  EXPECT_FALSE(isApkValid(WinPath(tmp.path() / "missing.apk")));
}

TEST_F(ApkInfoTest, PackagePathReachesTheToolAsOneArgument) {
  // The shell's printf repeats its format for each argument, so the output shows where one ends
  // and the next begins. A path "a b" that was split would print as [a][b] instead of [a b].
  UseFakeTool("printf '[%s]' \"$@\"");
  // Each path strains one quoting rule: a backslash at the end would escape a closing quote,
  // backslashes before a quote must be doubled, "--help" looks like an option, and an empty path
  // must still arrive as [].
  const std::string paths[] = {"C:\\dir\\", "C:\\a b\\c\"d\\\" e", "x\\\\\"y", "--help", "a\tb \"\" c", ""};
  for (const std::string& path : paths) {
    SCOPED_TRACE(path);
    EXPECT_EQ(getApkInfo(path), "[dump][badging][" + path + "]");
  }
}

TEST_F(ApkInfoTest, PackageNamesWithBlanksQuotesAndDashesWork) {
  // In the second name an unescaped quote would end the argument early and turn -v into an option.
  // The slashes make subfolders, which is why the parent folder is created first.
  const char* names[] = {"with blank/my app.apk", "q/a\" -v \"b.apk", "o/--values.apk"};
  for (const char* name : names) {
    SCOPED_TRACE(name);
    const fs::path target = tmp.path() / name;
    fs::create_directories(target.parent_path());
    fs::copy_file(s_apk, target, fs::copy_options::overwrite_existing);
    EXPECT_TRUE(isApkValid(WinPath(target)));
  }
}

TEST_F(ApkInfoTest, ExecutableFolderWithBlanksWorks) {
  const fs::path exeDir = tmp.path() / "Program Files" / "Tavro";
  fs::create_directories(exeDir);
  fs::copy_file(fs::read_symlink("/proc/self/exe").parent_path() / "aapt.exe", exeDir / "aapt.exe");
  win32test::SetModuleFileName(WinPath(exeDir / "tavro.exe"));
  EXPECT_TRUE(isApkValid(WinPath(s_apk)));
}

TEST_F(ApkInfoTest, MissingToolFailsWithItsLogLine) {
  tavro_test::LogCapture log;
  // The folder "empty" is never created, so the start fails with code 3, path not found, and not
  // with code 2, file not found.
  win32test::SetModuleFileName(WinPath(tmp.path() / "empty" / "tavro.exe"));
  EXPECT_FALSE(isApkValid(WinPath(s_apk)));
  EXPECT_EQ(getApkInfo(WideToUtf8(WinPath(s_apk))), "");
  // One line comes from the direct call and one from isApkValid, which therefore gets its text
  // through getApkInfo.
  EXPECT_EQ(log.Count("getApkInfo CreateProcess error, "), 2);
  EXPECT_EQ(log.Count("error Code:3"), 2);  // the folder does not exist
}

TEST_F(ApkInfoTest, EmptyOutputIsInvalid) {
  UseFakeTool("exit 0");
  EXPECT_FALSE(isApkValid(WinPath(s_apk)));
  EXPECT_EQ(getApkInfo(WideToUtf8(WinPath(s_apk))), "");
}

TEST_F(ApkInfoTest, HangingToolIsEndedAfterItsTimeOut) {
  tavro_test::LogCapture log;
  // Prints a valid-looking start, then never ends.
  UseFakeTool("echo \"package: name='x' application-label:'y'\"\nexec sleep 600");
  win32test::UseVirtualClock(1700000000);
  // The call needs a thread of its own because this one has to move the clock. A push that lands
  // before the call has started timing does not count towards its limit, so the loop keeps
  // pushing; a single step of 31000 ms after that start passes the limit of 30000 ms.
  auto result = std::async(std::launch::async, [&] { return getApkInfo(WideToUtf8(WinPath(s_apk))); });
  // Time moves only when pushed; push it past the limit until the call gives up.
  while (result.wait_for(std::chrono::milliseconds(20)) != std::future_status::ready) win32test::AdvanceClock(31000);
  win32test::UseRealClock();
  // The text printed before the hang would look like a labelled package, so it has to be dropped
  // and not returned as a partial result.
  EXPECT_EQ(result.get(), "");
  EXPECT_EQ(log.Count("getApkInfo aapt.exe ran over 30000 ms and was ended"), 1);
}

TEST_F(ApkInfoTest, ParallelRunsKeepTheirOwnOutput) {
  const fs::path other = BuildApk(tmp.path(), "other.apk", "Other App");
  std::vector<std::future<std::string>> runs;
  // Even runs read the demo package and odd runs the other one. Output that leaked between two
  // runs would show up as the wrong label.
  for (int i = 0; i < 8; ++i) {
    const fs::path apk = i % 2 ? other : s_apk;
    runs.push_back(std::async(std::launch::async, [apk] { return getApkInfo(WideToUtf8(WinPath(apk))); }));
  }
  for (int i = 0; i < 8; ++i) {
    const std::string info = runs[i].get();
    EXPECT_NE(info.find(i % 2 ? "application-label:'Other App'" : "application-label:'Demo App'"), std::string::npos);
  }
}

}  // namespace
