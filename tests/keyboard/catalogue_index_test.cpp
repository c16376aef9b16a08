// Indexing of an unpacked catalogue folder and of customised plans, and the
// readers of notice and common-info details.
#include <gtest/gtest.h>

#include <filesystem>

#include "keyboard/PackageConfigs.h"
#include "keyboard/PackageConfigsTestPeer.h"
#include "support/Files.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"

namespace fs = std::filesystem;
using tavro_test::WriteFileBytes;

namespace {

using Peer = PackageConfigsTestPeer;

// Writes small catalogue files into a temporary folder, lets PackageConfigs index them, and
// compares the copies of its maps that the peer returns. A test using this fixture gets its own
// folder, catalogue and log capture, so entries and log counts build up only within one test.
// Members are destroyed in reverse order, so the catalogue goes before the folder it read. The
// CatalogueDetails and CatalogueVersion tests do without the fixture, as they call static readers
// on a parsed document or a single file.
class CatalogueIndexTest : public ::testing::Test {
 protected:
  std::wstring Folder() const { return tmp.winPath(); }
  tavro_test::TempDir tmp;
  PackageConfigs configs;
  tavro_test::LogCapture log;
};

TEST_F(CatalogueIndexTest, PlanEntriesBecomeHeaders) {
  WriteFileBytes(tmp.path() / "dir_kmps.dir", R"({"kmps":[
    {"fileName":"full.kmp","version":7,"versionMessage":"v7","packageNameType":2,"packageNamePattern":"com.a.b",
     "resolutionType":0,"resolutionPattern":{"width":1920,"height":1080},"priority":3,"search":"s",
     "keyboardConfig":{"advertising":true,"advertiseDuration":1500},
     "joystickConfig":{"advertising":false,"advertiseDuration":900}},
    {"fileName":"bare.kmp","version":2.9},
    {"version":1},
    {"fileName":""},
    {"fileName":"王者荣耀[LOL模式].kmp"},
    {"fileName":"com.tencent.tmgp.sgame[LOL模式].kmp"},
    {"fileName":"王者荣耀.kmp"},
    {"fileName":"shared.kmp","priority":1},
    {"fileName":"..\\up.kmp"},
    {"fileName":"sub/in.kmp"}]})");
  WriteFileBytes(tmp.path() / "dir_jmps.dir", R"({"jmps":[{"fileName":"shared.kmp","priority":2}]})");
  configs.readMappingConfigs(Folder());

  const auto m = Peer::MappingConfigs(configs);
  // Ten keyboard entries leave four: two have no usable name, the two marked [LOL模式] are left out,
  // and two names contain a path separator. The joystick list adds no fifth, since its one entry
  // reuses the id shared.kmp.
  ASSERT_EQ(m.size(), 4u);
  const zeph::ConfigInfo& full = m.at(L"full.kmp");
  EXPECT_EQ(full.version, 7);
  EXPECT_EQ(full.versionMessage, L"v7");
  EXPECT_EQ(full.packageNameType, 2);
  EXPECT_EQ(full.packageNamePattern, L"com.a.b");
  EXPECT_EQ(full.resolutionPattern.width, 1920);
  EXPECT_EQ(full.resolutionPattern.height, 1080);
  EXPECT_EQ(full.priority, 3);
  EXPECT_EQ(full.search, L"s");
  // The duration is stored times 10,000, so 1500 becomes 15000000. The joystick value below stays
  // 0 despite its 900, because its advertising flag is false.
  EXPECT_EQ(full.keyboardAdvertiseDuration, 15000000);
  EXPECT_EQ(full.joystickAdvertiseDuration, 0);
  // A fractional version is cut, not rounded: 2.9 gives 2.
  EXPECT_EQ(m.at(L"bare.kmp").version, 2);
  EXPECT_EQ(m.at(L"bare.kmp").resolutionPattern.width, 0);
  EXPECT_EQ(m.count(L"王者荣耀.kmp"), 1u);
  EXPECT_EQ(m.at(L"shared.kmp").priority, 2);  // the joystick entry replaces the keyboard one
  // The logged size is the length of the JSON array, before entries are dropped.
  EXPECT_EQ(log.Count("kmps size:10"), 1);
  EXPECT_EQ(log.Count("refused catalogue entry name"), 2);
  EXPECT_EQ(log.Count("jmps size:1"), 1);
}

TEST_F(CatalogueIndexTest, ReadingAgainReplacesEntriesOfTheSameIdAndKeepsTheOthers) {
  WriteFileBytes(tmp.path() / "dir_kmps.dir", R"({"kmps":[{"fileName":"a.kmp","priority":1},{"fileName":"b.kmp"}]})");
  configs.readMappingConfigs(Folder());
  WriteFileBytes(tmp.path() / "dir_kmps.dir", R"({"kmps":[{"fileName":"b.kmp","priority":5},{"fileName":"c.kmp"}]})");
  configs.readMappingConfigs(Folder());

  const auto m = Peer::MappingConfigs(configs);
  // The second read merges into the map: a.kmp survives although the new list lacks it, b.kmp is
  // overwritten, and c.kmp is added.
  ASSERT_EQ(m.size(), 3u);
  EXPECT_EQ(m.at(L"a.kmp").priority, 1);
  EXPECT_EQ(m.at(L"b.kmp").priority, 5);
  EXPECT_EQ(m.count(L"c.kmp"), 1u);
}

TEST_F(CatalogueIndexTest, BrokenListFilesAreLoggedAndSkipped) {
  struct Case {
    const char* kmps;
    const char* line;
  } cases[] = {
      {"", "dir kmps is null!"},
      {"not json", "dir kmps parese fail, or has not kmps chars"},
      {R"({"other":[]})", "dir kmps parese fail, or has not kmps chars"},
      {R"({"kmps":[]})", "dir kmps, kmps size:0"},
      {R"({"kmps":{"fileName":"x.kmp"}})", "dir kmps, kmps size:0"},
  };
  WriteFileBytes(tmp.path() / "dir_jmps.dir", R"({"jmps":[{"fileName":"j.jmp"}]})");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kmps);
    WriteFileBytes(tmp.path() / "dir_kmps.dir", c.kmps);
    configs.readMappingConfigs(Folder());
    // The log is not emptied between cases and some cases expect the same line, so the count can
    // exceed one.
    EXPECT_GE(log.Count(c.line), 1);
    // The catalogue is reused too, but j.jmp is indexed under the same id each time, so the map
    // stays at one entry.
    EXPECT_EQ(Peer::MappingCount(configs), 1u);  // the joystick list is still read
  }
}

TEST_F(CatalogueIndexTest, CustomisedPlansTakeThePackageFromTheirName) {
  for (const char* name : {"com.game.a_my plan.kmp", "com.game.a_2.jmp", "noscore.kmp", "com.game.a.smp", "x.txt"}) {
    WriteFileBytes(tmp.path() / name, "{}");
  }
  WriteFileBytes(tmp.path() / "sub" / "deep_plan.kmp", "{}");
  configs.scanCustomConfigs(Folder());
  const auto m = Peer::CustomConfigs(configs);
  // Six files are written, one of them in a subfolder, and three are indexed.
  ASSERT_EQ(m.size(), 3u);
  EXPECT_EQ(m.at(L"com.game.a_my plan.kmp").packageNamePattern, L"com.game.a");
  EXPECT_EQ(m.at(L"com.game.a_my plan.kmp").packageNameType, 1);
  EXPECT_EQ(m.at(L"com.game.a_my plan.kmp").resolutionType, 2);
  // Without an underscore there is nothing to split at, so the whole file name, extension
  // included, becomes the pattern.
  EXPECT_EQ(m.at(L"noscore.kmp").packageNamePattern, L"noscore.kmp");
}

TEST_F(CatalogueIndexTest, NoticesAndCommonInfos) {
  WriteFileBytes(tmp.path() / "dir_noices.dir",
                 R"({"noices":[{"fileName":"n1","packageNameType":1,"packageNamePattern":"com.x.y"},{"fileName":""},)"
                 R"({"fileName":"../n2"}]})");
  WriteFileBytes(tmp.path() / "dir_commons.dir",
                 R"({"commons":[{"fileName":"c1","packageNameType":"3","packageNamePattern":"p"},
                                {"fileName":"c2","packageNameType":4}]})");
  configs.readCommonConfigs(Folder());
  const auto notices = Peer::NoticeConfigs(configs);
  const auto commons = Peer::CommonConfigs(configs);
  // Of three notices, the one with an empty name and the one whose name climbs out of the folder
  // are dropped, though the logged size still counts them.
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices.at(L"n1").packageNamePattern, L"com.x.y");
  // Indexing fills only the header, so the entry is not yet marked as loaded.
  EXPECT_FALSE(notices.at(L"n1").loaded);
  EXPECT_EQ(commons.at(L"c1").packageNameType, 0);  // only a JSON integer counts
  EXPECT_EQ(commons.at(L"c2").packageNameType, 4);
  EXPECT_EQ(log.Count("noices size:3"), 1);
  EXPECT_EQ(log.Count("commons size:2"), 1);
}

TEST(CatalogueDetails, CommonInfoLists) {
  neb::CJsonObject doc;
  ASSERT_TRUE(doc.Parse(R"({"packageNameType":2.5,"greetMessages2":[],"greetMessages":["hi \"you\""],
      "greetBkImages2":["a.png",7],"greetBkImages":["b.png"],"usageImages":"not a list",
      "legalMacros":[33,16,65,"16",-1,99999999999],"StrategyUrl":"http://s"})"));
  CommonInfo info;
  // A stale value is planted so the test can tell a cleared list from an untouched one:
  // "usageImages" is present but is no array, and the list must end up empty.
  info.usageImages = {L"old"};
  PackageConfigs::parseCommonInfo(doc, info);
  // 2.5 is no JSON integer, so the type falls to 0 instead of being cut to 2 as a plan's version
  // would be.
  EXPECT_EQ(info.packageNameType, 0);
  // The empty "greetMessages2" gives way to "greetMessages". Elements are kept as JSON text, so
  // the outer quotes and the backslashes remain.
  EXPECT_EQ(info.greetMessages, std::vector<std::wstring>{L"\"hi \\\"you\\\"\""});
  // Here the list with the 2 suffix has elements and wins over "greetBkImages". The number 7 is
  // kept as its text.
  EXPECT_EQ(info.greetBkImages, (std::vector<std::wstring>{L"\"a.png\"", L"7"}));
  EXPECT_TRUE(info.usageImages.empty());
  // The result is sorted and keeps an entry for odd input: the string "16" becomes 0, -1 wraps to
  // 0xFFFFFFFF, and 99999999999 is capped at 2147483647.
  EXPECT_EQ(info.legalMacros, (std::vector<uint32_t>{0, 16, 33, 65, 2147483647u, 0xFFFFFFFFu}));
  EXPECT_EQ(info.StrategyUrl, L"http://s");
  EXPECT_FALSE(info.loaded);
}

TEST(CatalogueDetails, NoticeInfo) {
  neb::CJsonObject doc;
  ASSERT_TRUE(doc.Parse(R"({"versions":"1,2","maxTimes":3,"startTime":"2024-01-01","noticeDuration":2000,
      "noticeText":"文字","packageNameType":1,"androidUri":"a://b"})"));
  NoticeInfo info;
  PackageConfigs::parseNoticeInfo(doc, info);
  EXPECT_EQ(info.versions, L"1,2");
  EXPECT_EQ(info.maxTimes, 3);
  EXPECT_EQ(info.startTime, L"2024-01-01");
  // Notice durations use the same factor of 10,000 as the advertising ones: 2000 becomes 20000000.
  EXPECT_EQ(info.noticeDuration, 20000000);
  EXPECT_EQ(info.noticeText, L"文字");
  EXPECT_EQ(info.androidUri, L"a://b");
}

TEST(CatalogueVersion, ReadsOnlyAVersionMember) {
  tavro_test::TempDir tmp;
  struct Case {
    const char* text;  // nullptr: no file
    bool ok;
    int version;
  } cases[] = {
      {nullptr, false, -7}, {"", false, -7}, {"nope", false, -7}, {R"({"other":1})", false, -7},
      {R"({"configsVersion":12})", true, 12}, {R"({"configsVersion":"12"})", true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text ? c.text : "(none)");
    // Clears the previous case's file so that a null text really means no file. Removing a path
    // that does not exist just returns false, which the first case relies on.
    fs::remove(tmp.path() / "v");
    if (c.text) WriteFileBytes(tmp.path() / "v", c.text);
    int version = -7;
    EXPECT_EQ(PackageConfigs::readConfigsVersion(tmp.winPath() + L"v", version), c.ok);
    EXPECT_EQ(version, c.version);
  }
}

}  // namespace
