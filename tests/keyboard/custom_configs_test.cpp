// Registering, deleting and renaming customised plans, with the cached
// environments and settings files that name them.
#include <gtest/gtest.h>

#include <filesystem>

#include "keyboard/PackageConfigs.h"
#include "keyboard/PackageConfigsTestPeer.h"
#include "support/Files.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"

namespace fs = std::filesystem;
using tavro_test::ReadFileBytes;
using tavro_test::WriteFileBytes;

namespace {

using Peer = PackageConfigsTestPeer;

// Checks that a change to a customised plan reaches the places that name it: the plan file, the
// map of custom plans, the cached environments and the package's settings file. No catalogue
// update runs; the tests seed the cache and maps through the test peer, call one PackageConfigs
// method and compare those places afterwards. Cache returns references to the live entries, so a
// test sees them change in place. Refused or failed operations are also recognised by their log
// lines.
constexpr char kGame[] = "com.game.a";

class CustomConfigsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("XDG_DATA_HOME", tmp.path().c_str(), 1);
    folder = tmp.path() / "tavro" / "config" / "customizeConfigs";
    fs::create_directories(folder);
  }
  void TearDown() override { unsetenv("XDG_DATA_HOME"); }

  // The chosen id goes into both the entry and its setting, because the methods under test update
  // the two together. Tests keep the returned reference while adding further entries, so AddCached
  // must hand out references that later additions leave valid. Entries with the same device and
  // package are not merged.
  zeph::EnvironmentCache& Cache(int device, const std::string& package, const std::wstring& chosen,
                                std::vector<std::wstring> customizes = {}) {
    zeph::EnvironmentCache entry;
    entry.deviceId = device;
    entry.packageName = package;
    entry.keyboardId = chosen;
    entry.setting.keyboardId = chosen;
    entry.keyboardCustomizes = std::move(customizes);
    return Peer::AddCached(configs, std::move(entry));
  }
  static KeyboardEnv Env(int device, const std::string& package) {
    KeyboardEnv env;
    env.deviceId = device;
    env.packageName = package;
    return env;
  }
  // A missing file gives an empty string, which the tests use as proof that no settings were
  // written.
  std::string SettingsText(const std::string& package = kGame) {
    return fs::exists(folder / (package + ".smp")) ? ReadFileBytes(folder / (package + ".smp")) : "";
  }
  std::wstring StoredKeyboardId(const std::string& package = kGame) {
    PackageSetting s;
    PackageConfigs::readPackageSetting(package, s);
    return s.keyboardId;
  }

  tavro_test::TempDir tmp;
  fs::path folder;
  PackageConfigs configs;
  tavro_test::LogCapture log;
};

TEST_F(CustomConfigsTest, RegisterChangesOnlyTheFirstMatchingEnvironment) {
  zeph::ConfigInfo header;
  header.packageNamePattern = L"com.game.a";
  // The cache is still empty, so no environment matches and the call must neither register the
  // plan nor write settings.
  configs.registerSavedPlan(Env(1, kGame), L"com.game.a_new.kmp", header);
  EXPECT_EQ(Peer::CustomCount(configs), 0u);
  EXPECT_EQ(SettingsText(), "");

  auto& other = Cache(2, kGame, L"");
  auto& first = Cache(1, kGame, L"", {L"com.game.a_old.kmp"});
  // This entry matches device and package just like the one before it; it is here to show that the
  // search stops at the first match.
  auto& second = Cache(1, kGame, L"");
  configs.registerSavedPlan(Env(1, kGame), L"com.game.a_new.kmp", header);
  EXPECT_EQ(first.keyboardId, L"com.game.a_new.kmp");
  EXPECT_EQ(first.setting.keyboardId, L"com.game.a_new.kmp");
  // Registering makes the new plan the chosen one but does not add it to the list of customised
  // plans.
  EXPECT_EQ(first.keyboardCustomizes, std::vector<std::wstring>{L"com.game.a_old.kmp"});
  EXPECT_EQ(second.keyboardId, L"");
  EXPECT_EQ(other.keyboardId, L"");
  EXPECT_EQ(Peer::CustomConfigs(configs).at(L"com.game.a_new.kmp").packageNamePattern, L"com.game.a");
  EXPECT_EQ(StoredKeyboardId(), L"com.game.a_new.kmp");
}

TEST_F(CustomConfigsTest, DeletingTheChosenPlanClearsItOnEveryDevice) {
  const std::wstring plan = L"com.game.a_mine.kmp";
  WriteFileBytes(folder / "com.game.a_mine.kmp", "{}");
  Peer::SetCustomConfig(configs, plan, {});
  // The plan is listed twice to show that every occurrence is removed, while the unrelated id
  // between them stays.
  auto& one = Cache(1, kGame, plan, {plan, L"com.game.a_x.kmp", plan});
  auto& two = Cache(2, kGame, plan, {plan});
  // Same device and same plan id but another package: deletion matches by package, so this entry
  // must keep its choice.
  auto& foreign = Cache(1, "com.game.b", plan, {plan});
  configs.deleteCustomConfig(kGame, plan);
  EXPECT_EQ(one.keyboardId, L"");
  EXPECT_EQ(two.setting.keyboardId, L"");
  EXPECT_EQ(one.keyboardCustomizes, std::vector<std::wstring>{L"com.game.a_x.kmp"});
  EXPECT_TRUE(two.keyboardCustomizes.empty());
  EXPECT_EQ(foreign.keyboardId, plan);
  EXPECT_EQ(Peer::CustomConfigs(configs).count(plan), 0u);
  EXPECT_FALSE(fs::exists(folder / "com.game.a_mine.kmp"));
  // The settings file is kept and rewritten with an empty id, so a later read finds no choice
  // instead of a deleted plan.
  EXPECT_NE(SettingsText().find(R"("keyboardId":"")"), std::string::npos);
}

TEST_F(CustomConfigsTest, DeletingAPlanThatIsNotChosenWritesNoSettings) {
  WriteFileBytes(folder / "com.game.a_mine.kmp", "{}");
  auto& one = Cache(1, kGame, L"com.game.a_other.kmp", {L"com.game.a_mine.kmp"});
  configs.deleteCustomConfig(kGame, L"com.game.a_mine.kmp");
  EXPECT_EQ(one.keyboardId, L"com.game.a_other.kmp");
  EXPECT_TRUE(one.keyboardCustomizes.empty());
  // The package's choice did not change, so no settings file may appear, although the plan's file
  // and list entry are gone.
  EXPECT_EQ(SettingsText(), "");
  EXPECT_FALSE(fs::exists(folder / "com.game.a_mine.kmp"));
}

TEST_F(CustomConfigsTest, DeletingACatalogueIdKeepsTheCatalogueFile) {
  const fs::path unpacked = tmp.path() / "tavro" / "config" / "package_configs_1005_";
  WriteFileBytes(unpacked / "cat.kmp", "{}");
  Peer::SetMappingConfig(configs, L"cat.kmp", {});
  auto& one = Cache(1, kGame, L"cat.kmp");
  configs.deleteCustomConfig(kGame, L"cat.kmp");
  // The choice is cleared as for a customised plan, but the catalogue's index entry and file must
  // survive, since other environments can still be offered the plan.
  EXPECT_EQ(one.keyboardId, L"");
  EXPECT_EQ(Peer::MappingConfigs(configs).count(L"cat.kmp"), 1u);
  EXPECT_TRUE(fs::exists(unpacked / "cat.kmp"));
}

TEST_F(CustomConfigsTest, RenameMovesTheFileAndThenTheSettingsOfThatDevice) {
  WriteFileBytes(folder / "com.game.a_old.kmp", "old plan");
  Peer::SetCustomConfig(configs, L"com.game.a_old.kmp", {});
  auto& mine = Cache(1, kGame, L"com.game.a_old.kmp", {L"com.game.a_old.kmp"});
  auto& otherDevice = Cache(2, kGame, L"com.game.a_old.kmp");
  configs.renameCustomConfig(Env(1, kGame), L"com.game.a_old.kmp", L"com.game.a_new.kmp");
  EXPECT_EQ(ReadFileBytes(folder / "com.game.a_new.kmp"), "old plan");
  EXPECT_FALSE(fs::exists(folder / "com.game.a_old.kmp"));
  EXPECT_EQ(mine.keyboardId, L"com.game.a_new.kmp");
  EXPECT_EQ(mine.keyboardCustomizes, std::vector<std::wstring>{L"com.game.a_new.kmp"});
  // A rename touches the entries of the given device only, unlike a deletion, which clears the
  // choice on every device of the package.
  EXPECT_EQ(otherDevice.keyboardId, L"com.game.a_old.kmp");
  const auto customs = Peer::CustomConfigs(configs);
  EXPECT_EQ(customs.count(L"com.game.a_new.kmp"), 1u);
  EXPECT_EQ(customs.count(L"com.game.a_old.kmp"), 0u);
  EXPECT_EQ(StoredKeyboardId(), L"com.game.a_new.kmp");
}

// A rename that does not happen leaves the environments and settings as
// they were, so they never name a file that is not there.
TEST_F(CustomConfigsTest, FailedRenamesLeaveSettingsAlone) {
  struct Case {
    const char* name;
    const wchar_t* oldId;
    const wchar_t* newId;
    const char* line;
  } cases[] = {
      {"target exists", L"com.game.a_old.kmp", L"com.game.a_taken.kmp", "rename code:-1"},
      {"no such file (a catalogue id)", L"cat.kmp", L"com.game.a_new.kmp", "rename code:-1"},
      {"new id climbs out", L"com.game.a_old.kmp", L"..\\evil.kmp", "refused plan id"},
      {"new id has a separator", L"com.game.a_old.kmp", L"sub/evil.kmp", "refused plan id"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Wiping the folder also removes a settings file an earlier row might have left, and puts both
    // plan files back to known contents.
    fs::remove_all(folder);
    WriteFileBytes(folder / "com.game.a_old.kmp", "old plan");
    WriteFileBytes(folder / "com.game.a_taken.kmp", "taken plan");
    // Old entries would still match device 1 and this package, so the cache is emptied before the
    // row's own entry is added.
    Peer::ClearCache(configs);
    auto& mine = Cache(1, kGame, c.oldId);
    // The capture lasts for the whole test and rows share log lines, so each row compares against
    // the count before its call.
    const int before = log.Count(c.line);
    configs.renameCustomConfig(Env(1, kGame), c.oldId, c.newId);
    EXPECT_EQ(log.Count(c.line), before + 1);
    EXPECT_EQ(mine.keyboardId, c.oldId);
    EXPECT_EQ(SettingsText(), "");
    EXPECT_EQ(ReadFileBytes(folder / "com.game.a_old.kmp"), "old plan");
    EXPECT_EQ(ReadFileBytes(folder / "com.game.a_taken.kmp"), "taken plan");
    // If the backslash were turned into a separator, "..\\evil.kmp" would end up in the parent
    // folder.
    EXPECT_FALSE(fs::exists(folder.parent_path() / "evil.kmp"));
  }
}

TEST_F(CustomConfigsTest, DeleteRefusesIdsThatLeaveTheFolder) {
  WriteFileBytes(folder.parent_path() / "keep.kmp", "{}");
  auto& one = Cache(1, kGame, L"..\\keep.kmp");
  configs.deleteCustomConfig(kGame, L"..\\keep.kmp");
  // The same target is tried with a forward slash, because both kinds of separator have to be
  // refused.
  configs.deleteCustomConfig(kGame, L"../keep.kmp");
  EXPECT_TRUE(fs::exists(folder.parent_path() / "keep.kmp"));
  // This entry names exactly the id being deleted, so its unchanged value shows that a refused id
  // does not reach the cache either.
  EXPECT_EQ(one.keyboardId, L"..\\keep.kmp");
  EXPECT_EQ(log.Count("refused plan id"), 2);
}

}  // namespace
