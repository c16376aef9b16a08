// Per-package settings files: defaults by package, member types, the written
// form and package names that may not become file names.
#include <gtest/gtest.h>

#include <filesystem>

#include "keyboard/PackageConfigs.h"
#include "keyboard/SafeNames.h"
#include "support/Files.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"

namespace fs = std::filesystem;
using tavro_test::ReadFileBytes;
using tavro_test::WriteFileBytes;

namespace {

// Writes and reads the .smp files of single packages in a temporary folder through the static
// methods of PackageConfigs, so no catalogue object is needed. A read starts from defaults that
// depend on the package and then takes over the members whose type is usable. A write produces one
// compact JSON text with a fixed member order. Names that are not valid package names must leave
// the disk untouched, and the last test checks that naming rule by itself.
class PackageSettingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("XDG_DATA_HOME", tmp.path().c_str(), 1);
    folder = tmp.path() / "tavro" / "config" / "customizeConfigs";
    fs::create_directories(folder);
  }
  void TearDown() override { unsetenv("XDG_DATA_HOME"); }
  tavro_test::TempDir tmp;
  fs::path folder;
};

struct ReadCase {
  const char* package;
  const char* file;  // nullptr: no settings file
  bool reduceInertia;
  bool keyboardShowHints;
  bool joystickShowHints;
  bool keyboardShowGreet;
  int noticeTimes;
  const wchar_t* keyboardId;
};

TEST_F(PackageSettingTest, ReadsMembersOrPackageDefaults) {
  // Each bad member falls back alone. For a flag, 0 reads as false and 7 as true, while the string
  // "yes" is ignored and the default stays. For noticeTimes, 4.8 is cut to 4 and the string "3"
  // leaves 0. A joystickId of 5 is no string, so the id is empty although keyboardId beside it is
  // read. Missing, empty and unparsable files all give the package's defaults.
  const ReadCase cases[] = {
      {"com.tencent.tmgp.sgame", nullptr, false, true, true, true, 0, L""},
      {"com.tencent.tmgp.sgamece", "", false, true, true, true, 0, L""},
      {"com.tencent.tmgp.pubgm", "not json", true, false, false, true, 0, L""},
      {"com.tencent.tmgp.pubgm", "{}", true, false, false, true, 0, L""},
      {"com.other.game", nullptr, true, true, true, true, 0, L""},
      {"com.other.game", R"({"reduceInertia":0,"keyboardShowHints":false,"keyboardShowGreet":7,"noticeTimes":4.8})",
       false, false, true, true, 4, L""},
      {"com.tencent.tmgp.sgame", R"({"reduceInertia":"yes","keyboardShowGreet":0})", false, true, true, false, 0, L""},
      {"com.other.game", R"({"noticeTimes":"3","resolutionRelatives":{"keyboardId":"com.other.game_a.kmp","joystickId":5}})",
       true, true, true, true, 0, L"com.other.game_a.kmp"},
  };
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(std::string(c.package) + " " + (c.file ? c.file : "(no file)"));
    // Several rows use the same package, so an earlier row's file would otherwise be read by a row
    // that expects none.
    fs::remove(folder / (std::string(c.package) + ".smp"));
    if (c.file) WriteFileBytes(folder / (std::string(c.package) + ".smp"), c.file);
    PackageSetting s;
    // Both ids start with a wrong value to prove that a read replaces them even when there is no
    // file or no such member.
    s.keyboardId = L"stale";
    s.joystickId = L"stale";
    PackageConfigs::readPackageSetting(c.package, s);
    EXPECT_EQ(s.reduceInertia, c.reduceInertia);
    EXPECT_EQ(s.keyboardShowHints, c.keyboardShowHints);
    EXPECT_EQ(s.joystickShowHints, c.joystickShowHints);
    EXPECT_EQ(s.keyboardShowGreet, c.keyboardShowGreet);
    EXPECT_TRUE(s.joystickFirstGreet);
    EXPECT_EQ(s.noticeTimes, c.noticeTimes);
    EXPECT_EQ(s.keyboardId, c.keyboardId);
    EXPECT_EQ(s.joystickId, L"");
  }
}

TEST_F(PackageSettingTest, WritesCompactMembersInOrderAndReadsThemBack) {
  PackageSetting s;
  s.reduceInertia = true;
  s.joystickShowGreet = false;
  // The numbers probe the ranges: -2 must keep its sign, while 4294967280 and 3000000000 exceed
  // the signed 32-bit maximum of 2147483647 and must stay positive.
  s.noticeTimes = -2;
  s.noticeHash = 0xFFFFFFF0u;
  s.keyboardIgnoreVersion = 3000000000u;
  s.joystickIgnoreVersion = 1;
  s.keyboardId = L"com.game.a_我的.kmp";
  PackageConfigs::writePackageSetting("com.game.a", s);
  // The whole text is compared, so a changed member order, added white space or escaped non-ASCII
  // characters would fail here.
  EXPECT_EQ(ReadFileBytes(folder / "com.game.a.smp"),
            R"({"reduceInertia":true,"keyboardShowGreet":true,"joystickShowGreet":false,"keyboardFirstGreet":true,)"
            R"("joystickFirstGreet":true,"keyboardShowHints":true,"joystickShowHints":true,)"
            R"("keyboardIgnoreVersion":3000000000,"joystickIgnoreVersion":1,"noticeTimes":-2,"noticeHash":4294967280,)"
            R"("resolutionRelatives":{"keyboardId":"com.game.a_我的.kmp","joystickId":""}})");
  PackageSetting back;
  PackageConfigs::readPackageSetting("com.game.a", back);
  EXPECT_EQ(back.reduceInertia, true);
  EXPECT_EQ(back.joystickShowGreet, false);
  EXPECT_EQ(back.noticeTimes, -2);
  EXPECT_EQ(back.noticeHash, 0xFFFFFFF0u);
  EXPECT_EQ(back.keyboardIgnoreVersion, 3000000000u);
  EXPECT_EQ(back.keyboardId, s.keyboardId);
}

// On a first run the folder is not there yet: the write makes it.
TEST_F(PackageSettingTest, AFirstWriteMakesTheFolder) {
  fs::remove_all(folder);
  PackageSetting s;
  s.keyboardId = L"com.game.a_x.kmp";
  PackageConfigs::writePackageSetting("com.game.a", s);
  PackageSetting back;
  PackageConfigs::readPackageSetting("com.game.a", back);
  EXPECT_EQ(back.keyboardId, s.keyboardId);
  EXPECT_TRUE(fs::is_regular_file(folder / "com.game.a.smp"));
}

TEST_F(PackageSettingTest, PackageNamesThatAreNoPackageNamesTouchNoFile) {
  tavro_test::LogCapture log;
  // "../x" with the extension added would name this file. It holds false where the default is
  // true, so reading it by mistake would show in reduceInertia.
  WriteFileBytes(folder / ".." / "x.smp", R"({"reduceInertia":false})");
  for (const char* bad : {"", "../x", "..\\x", "com", "com..x", "1com.x", "com.x/y", "com.x\\..\\y"}) {
    SCOPED_TRACE(bad);
    PackageSetting s;
    PackageConfigs::writePackageSetting(bad, s);
    PackageConfigs::readPackageSetting(bad, s);
    EXPECT_TRUE(s.reduceInertia);  // the defaults, not the file beside the folder
  }
  EXPECT_EQ(ReadFileBytes(folder / ".." / "x.smp"), R"({"reduceInertia":false})");
  // An iterator distance of zero means the folder is still empty: no refused write left a file
  // behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 0);
  EXPECT_GE(log.Count("refused package name"), 1);
}

// A valid name has at least two parts joined by single dots. Each part begins with a letter and
// goes on with letters, digits or underscores.
TEST(SafeNames, PackageNames) {
  for (const char* good : {"com.a", "com.tencent.tmgp.sgame", "A_1.b2_"}) EXPECT_TRUE(IsValidPackageName(good)) << good;
  for (const char* bad : {"", "com", ".com.a", "com.a.", "com._a", "com.1a", "com.a-b", "com.a b", "com..a"}) {
    EXPECT_FALSE(IsValidPackageName(bad)) << bad;
  }
  // The longest accepted name has 255 characters: "a." gives 2 and the rest 253. One more makes
  // 256 and is refused.
  EXPECT_TRUE(IsValidPackageName("a." + std::string(253, 'b')));
  EXPECT_FALSE(IsValidPackageName("a." + std::string(254, 'b')));
}

}  // namespace
