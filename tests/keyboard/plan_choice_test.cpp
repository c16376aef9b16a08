// From an app coming to the front to the plan text for the core library: the
// environment request, the choice of plans and the reading of the chosen one.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <thread>
#include <vector>
#include <win32/test/sysinfo.h>

#include "RecordingMapping.h"
#include "keyboard/KeyboardMappingWriter.h"
#include "keyboard/PackageConfigs.h"
#include "keyboard/PackageConfigsTestPeer.h"
#include "support/Files.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"

namespace fs = std::filesystem;
using tavro_test::WriteFileBytes;

namespace {

using Peer = PackageConfigsTestPeer;

using Ids = std::vector<std::wstring>;

// Follows a KeyboardEnv from request to plan text. requestEnvironment picks the recommended,
// customised and chosen plans for a package and screen shape, caches the result and hands it to
// the callback; readMapping then plays the chosen plan into a visitor. The tests call
// updateConfigs directly, which has finished when it returns and indexes the small catalogue
// written by SetUp. Requests made earlier wait for it. Plan files carry a telling ucid, usually
// their own name, so the writer's text shows which file was really read.
std::string PlanText(const std::string& ucid) {
  return R"({"keyboardMappings":[{"ucid":")" + ucid +
         R"(","class":"ClassKeyboardPoint","data":{"key":65,"secondKey":0,"point":{"x":2500,"y":5000},"type":0}}]})";
}

class PlanChoiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("XDG_DATA_HOME", tmp.path().c_str(), 1);
    // Nothing answers here: the update keeps the catalogue already unpacked.
    setenv(kResourceHostVariable, "http://127.0.0.1:1", 1);
    const fs::path config = tmp.path() / "tavro" / "config";
    unpacked = config / "package_configs_1005_";
    custom = config / "customizeConfigs";
    fs::create_directories(unpacked);
    fs::create_directories(custom);
    const std::wstring winConfig = tmp.winPath() + L"tavro\\config\\";
    // These tests never call init, so the package and unpack paths are supplied through the peer,
    // in Windows form and with a trailing backslash on the folder.
    Peer::SetPaths(configs, winConfig + L"package_configs_1005.rcc", winConfig + L"package_configs_1005_\\");

    // b_exact stands before a_exact so that a sorted result cannot be mistaken for file order. The
    // pattern of every.kmp also matches com.game.alpha, yet the cases expect it only for packages
    // without plans of their own. any.kmp is expected only where no entry has the exact size.
    WriteFileBytes(unpacked / "dir_kmps.dir", R"({"kmps":[
      {"fileName":"b_exact.kmp","packageNamePattern":"com.game.alpha","resolutionPattern":{"width":1280,"height":720}},
      {"fileName":"a_exact.kmp","packageNamePattern":"com.game.alpha","resolutionPattern":{"width":1280,"height":720}},
      {"fileName":"tall.kmp","packageNamePattern":"com.game.alpha","resolutionPattern":{"width":720,"height":1280}},
      {"fileName":"any.kmp","packageNamePattern":"com.game.alpha","resolutionType":1},
      {"fileName":"every.kmp","packageNameType":1,"packageNamePattern":"com\\.game\\..*","resolutionType":2}]})");
    WriteFileBytes(unpacked / "dir_jmps.dir", R"({"jmps":[
      {"fileName":"stick.jmp","packageNamePattern":"com.game.alpha","resolutionType":2}]})");
    for (const char* plan : {"b_exact", "a_exact", "tall", "any", "every", "stick"}) {
      WriteFileBytes(unpacked / (std::string(plan) + (plan == std::string("stick") ? ".jmp" : ".kmp")),
                     PlanText(plan));
    }
    WriteFileBytes(custom / "com.game.gamma_mine.kmp", PlanText("mine"));
    WriteFileBytes(custom / "com.game.my_game_x.kmp", PlanText("underscored"));
  }
  void TearDown() override {
    // The locale set by the pinyin test is not part of the fixture, so it is put back here for the
    // tests that follow.
    win32test::UseRealUserLocale();
    unsetenv(kResourceHostVariable);
    unsetenv("XDG_DATA_HOME");
  }

  static KeyboardEnv Env(int device, const std::string& package, double width = 1280, double height = 720,
                         int rotation = 0) {
    KeyboardEnv env;
    env.deviceId = device;
    env.packageName = package;
    env.width = width;
    env.height = height;
    env.rotation = rotation;
    return env;
  }

  // The answer of one request, or nothing when none came.
  std::vector<zeph::EnvironmentCache> Ask(KeyboardEnv env) {
    std::vector<zeph::EnvironmentCache> answers;
    // The callback refers to a local vector, so this helper is for use once the catalogue is
    // ready. A request left waiting would be answered after the vector is gone.
    env.callback = [&answers](zeph::EnvironmentCache answer) { answers.push_back(std::move(answer)); };
    configs.requestEnvironment(env);
    return answers;
  }

  // The text the writer holds after reading the chosen plan.
  std::string WriterText(const zeph::EnvironmentCache& answer) {
    // The writer and the read below get the same width and height, those of the answer, so the
    // positions are read and written for one screen size.
    KeyboardMappingWriter writer(answer, L"", answer.width, answer.height);
    zeph::IKeyboardMapping* visitor = &writer;
    configs.readMapping(&visitor, answer.width, answer.height, answer.keyboardId, answer.packageName);
    // The text is copied out before clear empties the writer.
    std::string text = writer.getText();
    writer.clear();
    return text;
  }

  tavro_test::TempDir tmp;
  tavro_test::LogCapture log;
  fs::path unpacked, custom;
  // Declared last and therefore destroyed first, while the temporary folder and the log capture
  // still exist.
  PackageConfigs configs;
};

// One row describes the app in front and its stored choice, then the exact lists, the chosen ids
// and the plan text that must follow from them.
struct Case {
  const char* name;
  const char* package;
  double width, height;
  int rotation;
  const wchar_t* settingKeyboardId;  // written to the package's settings first
  Ids recommends, customizes;
  const wchar_t* keyboardId;
  const wchar_t* joystickId;
  const char* ucid;  // the plan read into the writer; "" for none
};

TEST_F(PlanChoiceTest, FromAnAppInFrontToTheWritersText) {
  // Turned by 90, 1280x720 is looked up as 720x1280 and finds tall.kmp; turned by 180 it stays
  // 1280x720. At 1024x768 no exact size fits, so any.kmp is offered. The default is the stored
  // choice if there is one, then the first customised plan, then the first recommended one. The
  // delta row shows that a stored id is used even when neither list contains it.
  const Case cases[] = {
      {"exact size, sorted by id", "com.game.alpha", 1280, 720, 0, L"", {L"a_exact.kmp", L"b_exact.kmp"}, {},
       L"a_exact.kmp", L"stick.jmp", "a_exact"},
      {"rotation swaps the size", "com.game.alpha", 1280, 720, 90, L"", {L"tall.kmp"}, {}, L"tall.kmp",
       L"stick.jmp", "tall"},
      {"rotation 180 keeps it", "com.game.alpha", 1280, 720, 180, L"", {L"a_exact.kmp", L"b_exact.kmp"}, {},
       L"a_exact.kmp", L"stick.jmp", "a_exact"},
      {"no exact size: any size", "com.game.alpha", 1024, 768, 0, L"", {L"any.kmp"}, {}, L"any.kmp", L"stick.jmp",
       "any"},
      {"every size by pattern", "com.game.beta", 1280, 720, 0, L"", {L"every.kmp"}, {}, L"every.kmp", L"", "every"},
      {"customised plan wins", "com.game.gamma", 1280, 720, 0, L"", {L"every.kmp"}, {L"com.game.gamma_mine.kmp"},
       L"com.game.gamma_mine.kmp", L"", "mine"},
      {"setting wins, listed or not", "com.game.delta", 1280, 720, 0, L"a_exact.kmp", {L"every.kmp"}, {},
       L"a_exact.kmp", L"", "a_exact"},
      {"underscore hides own customised plans", "com.game.my_game", 1280, 720, 0, L"", {L"every.kmp"}, {},
       L"every.kmp", L"", "every"},
      {"package without any plan", "org.other.app", 1280, 720, 0, L"", {}, {}, L"", L"", ""},
  };
  for (const Case& c : cases) {
    // The settings are written before the update and the requests, so the stored choice is in
    // place when an answer is built.
    if (*c.settingKeyboardId) {
      PackageSetting setting;
      setting.keyboardId = c.settingKeyboardId;
      PackageConfigs::writePackageSetting(c.package, setting);
    }
  }
  configs.updateConfigs();
  ASSERT_TRUE(configs.isReady());

  int device = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Every row asks with a new device id, so no answer can come from the cache entry of an
    // earlier row.
    const auto answers = Ask(Env(++device, c.package, c.width, c.height, c.rotation));
    ASSERT_EQ(answers.size(), 1u);
    const zeph::EnvironmentCache& a = answers[0];
    EXPECT_EQ(a.keyboardRecommends, c.recommends);
    EXPECT_EQ(a.keyboardCustomizes, c.customizes);
    EXPECT_EQ(a.keyboardId, c.keyboardId);
    EXPECT_EQ(a.joystickId, c.joystickId);
    EXPECT_EQ(a.deviceId, device);
    const std::string text = WriterText(a);
    if (*c.ucid) {
      EXPECT_NE(text.find(std::string("\"ucid\":\"") + c.ucid + "\""), std::string::npos) << text;
      // The point must come back with the coordinates in the file, whichever screen size the row
      // uses.
      EXPECT_NE(text.find("\"point\":{\"x\":2500,\"y\":5000}"), std::string::npos) << text;
    } else {
      EXPECT_EQ(text.find("ucid"), std::string::npos) << text;
    }
  }
  // There is one entry per row, including the package for which no plan was found: an empty answer
  // is cached too.
  EXPECT_EQ(Peer::CachedCount(configs), std::size(cases));
}

// Plan ids sort as words: case comes last, digits one by one, ideographs
// after letters; the first customised plan is the default.
TEST_F(PlanChoiceTest, PlansSortByIdInWordOrder) {
  for (const char* name : {"Beta.kmp", "alpha.kmp", "\xe7\x8e\x8b.kmp", "b10.kmp", "B2.kmp", "Alpha.kmp"}) {
    WriteFileBytes(custom / (std::string("com.game.eps_") + name), PlanText("x"));
  }
  configs.updateConfigs();
  const auto answers = Ask(Env(1, "com.game.eps"));
  ASSERT_EQ(answers.size(), 1u);
  const std::wstring p = L"com.game.eps_";
  // Letters are compared without regard to case first, so b10 precedes B2 because 1 is below 2,
  // and B2 precedes Beta because digits come before letters. Case decides only between alpha and
  // Alpha, which are otherwise equal.
  EXPECT_EQ(answers[0].keyboardCustomizes, (Ids{p + L"alpha.kmp", p + L"Alpha.kmp", p + L"b10.kmp", p + L"B2.kmp",
                                                p + L"Beta.kmp", p + L"\u738b.kmp"}));
  EXPECT_EQ(answers[0].keyboardId, p + L"alpha.kmp");
}

// Under a Chinese locale plan names sort by pinyin, as the user's Windows
// sorts them, and the first of them is the default plan: 阿 (a) before 和 (he),
// 王 (wang) and 中 (zhong), which code-point order would put first.
TEST_F(PlanChoiceTest, TheDefaultPlanFollowsPinyinUnderAChineseLocale) {
  win32test::SetUserLocaleName(L"zh-CN");
  for (const char* name : {"\xe4\xb8\xad\xe5\x9b\xbd.kmp", "\xe7\x8e\x8b\xe8\x80\x85.kmp", "\xe9\x98\xbf.kmp",
                           "\xe5\x92\x8c\xe5\xb9\xb3.kmp"}) {
    WriteFileBytes(custom / (std::string("com.game.eps_") + name), PlanText("x"));
  }
  configs.updateConfigs();
  const auto answers = Ask(Env(1, "com.game.eps"));
  ASSERT_EQ(answers.size(), 1u);
  const std::wstring p = L"com.game.eps_";
  // By code point the order would be U+4E2D, U+548C, U+738B, U+963F, which would make the zhong
  // plan the default instead of the a plan.
  EXPECT_EQ(answers[0].keyboardCustomizes, (Ids{p + L"\u963f.kmp", p + L"\u548c\u5e73.kmp", p + L"\u738b\u8005.kmp",
                                                p + L"\u4e2d\u56fd.kmp"}));
  EXPECT_EQ(answers[0].keyboardId, p + L"\u963f.kmp");
}

// On a first run the customised plans' folder is not there: a choice still
// makes its id file, and the package's setting follows it.
TEST_F(PlanChoiceTest, AFirstChoiceMakesTheCustomisedPlansFolder) {
  fs::remove_all(custom);
  configs.updateConfigs();
  // No environment of this package is cached yet, so this call only registers the plan and makes
  // its file.
  EXPECT_TRUE(configs.selectKeyboardPlan(Env(1, "com.game.beta"), L"com.game.beta_mine.kmp"));
  EXPECT_TRUE(fs::is_regular_file(custom / "com.game.beta_mine.kmp"));
  // This puts an environment of the package into the cache; with one present, the next choice is
  // also stored in the package's settings.
  Ask(Env(2, "com.game.beta"));
  EXPECT_TRUE(configs.selectKeyboardPlan(Env(2, "com.game.beta"), L"every.kmp"));
  PackageSetting stored;
  PackageConfigs::readPackageSetting("com.game.beta", stored);
  EXPECT_EQ(stored.keyboardId, L"every.kmp");
}

TEST_F(PlanChoiceTest, EarlyRequestsAreAnsweredInArrivalOrderOnceReady) {
  std::vector<std::pair<int, zeph::EnvironmentCache>> answers;
  auto request = [&](int order, KeyboardEnv env) {
    // The order number travels with the callback, since requests 1 and 3 come from the same device
    // and could not be told apart by it.
    env.callback = [&answers, order](zeph::EnvironmentCache a) { answers.emplace_back(order, std::move(a)); };
    configs.requestEnvironment(env);
  };
  request(1, Env(1, "com.game.alpha"));
  request(2, Env(2, "com.game.beta"));
  request(3, Env(1, "com.game.alpha"));  // the same request again: from the cache
  request(4, Env(3, ""));                             // never answered
  request(5, Env(4, "../../etc"));                    // refused
  EXPECT_TRUE(answers.empty());

  configs.updateConfigs();
  // The update answers waiting requests before it returns, so no further wait is needed. The empty
  // and the refused package names are missing from the five requests.
  ASSERT_EQ(answers.size(), 3u);
  EXPECT_EQ(answers[0].first, 1);
  EXPECT_EQ(answers[1].first, 2);
  EXPECT_EQ(answers[2].first, 3);
  EXPECT_EQ(answers[1].second.keyboardRecommends, Ids{L"every.kmp"});
  EXPECT_EQ(answers[2].second.keyboardRecommends, (Ids{L"a_exact.kmp", L"b_exact.kmp"}));
  // This line appears for an answer taken from the cache. It is there once because request 1 built
  // the entry and request 3 found it.
  EXPECT_EQ(log.Count("find 1,com.game.alphafrom environmentCache package recommends size 2,customizes size 0"), 1);
  EXPECT_EQ(log.Count("refused package name:../../etc"), 1);

  // Once ready, a cached answer is a copy and leaves the cache alone.
  const auto again = Ask(Env(2, "com.game.beta"));
  ASSERT_EQ(again.size(), 1u);
  EXPECT_EQ(again[0].keyboardRecommends, Ids{L"every.kmp"});
  // A request without a callback has nobody to answer but must still be accepted. The two entries
  // are those of device 1 and device 2.
  configs.requestEnvironment(Env(2, "com.game.beta"));  // no callback
  EXPECT_EQ(Peer::CachedCount(configs), 2u);
}

// A resized or turned stream gets the choice for its new shape; the same
// shape again is answered from the cache.
TEST_F(PlanChoiceTest, TheCacheAnswersByShape) {
  configs.updateConfigs();
  struct Case {
    double width, height;
    int rotation;
    const wchar_t* chosen;
    // Rotation is part of the key, so 1280x720 upright and turned by 90 are two entries, and
    // 1024x768 is the third. The last two rows repeat known shapes and leave the count at 3.
    size_t cached;  // entries after the request
  } cases[] = {{1280, 720, 0, L"a_exact.kmp", 1},   {1280, 720, 90, L"tall.kmp", 2},
               {1024, 768, 0, L"any.kmp", 3},       {1280, 720, 0, L"a_exact.kmp", 3},
               {1280, 720, 90, L"tall.kmp", 3}};
  for (const Case& c : cases) {
    const auto answers = Ask(Env(1, "com.game.alpha", c.width, c.height, c.rotation));
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].keyboardId, c.chosen) << c.width << "x" << c.height << " " << c.rotation;
    // The answer keeps the size as it was asked for; the swap for a turned screen serves only the
    // search for plans.
    EXPECT_EQ(answers[0].width, c.width);
    EXPECT_EQ(answers[0].rotation, c.rotation);
    zeph::EnvironmentCache fetched;
    ASSERT_TRUE(configs.getCacheList(Env(1, "com.game.alpha", c.width, c.height, c.rotation), fetched));
    EXPECT_EQ(fetched.keyboardId, c.chosen);
    EXPECT_EQ(Peer::CachedCount(configs), c.cached);
  }
  zeph::EnvironmentCache none;
  // A look-up for a shape nobody requested reports false and does not build an answer.
  EXPECT_FALSE(configs.getCacheList(Env(1, "com.game.alpha", 800, 600), none));
}

// Phones come and go: a phone's answers, and its requests still waiting for
// the catalogue, stay while a hold on it is left and go with its last one.
TEST_F(PlanChoiceTest, APhonesEntriesGoWithItsLastHold) {
  std::shared_ptr<void> waitingHold = configs.holdDevice(3);
  auto answered = std::make_shared<int>(0);
  KeyboardEnv waiting = Env(3, "com.game.alpha");
  waiting.callback = [answered](zeph::EnvironmentCache) { ++*answered; };
  configs.requestEnvironment(waiting);  // waits for the update
  // This was the only hold on device 3, and it goes before the update runs, so the waiting request
  // is dropped: its callback is not called and nothing is cached for it.
  waitingHold.reset();
  configs.updateConfigs();
  EXPECT_EQ(*answered, 0);
  EXPECT_EQ(Peer::CachedCount(configs), 0u);

  // Holds are counted per device, so device 1 needs both of its holds released before its entries
  // go.
  std::shared_ptr<void> first = configs.holdDevice(1), second = configs.holdDevice(1);
  std::shared_ptr<void> other = configs.holdDevice(2);
  Ask(Env(1, "com.game.alpha"));
  Ask(Env(1, "com.game.alpha", 1280, 720, 90));
  Ask(Env(1, "com.game.beta"));
  Ask(Env(2, "com.game.alpha"));
  Ask(Env(4, "com.game.alpha"));  // never held: kept, as before holds
  zeph::EnvironmentCache entry;
  // Five entries exist at the start: three for device 1 and one each for devices 2 and 4.
  // Releasing the first hold changes nothing, the second removes three and leaves 2, and the hold
  // on device 2 leaves only the entry of device 4.
  struct Step {
    std::shared_ptr<void>* released;
    size_t cached;
    bool deviceOne, deviceTwo;
  } steps[] = {{&first, 5, true, true}, {&second, 2, false, true}, {&other, 1, false, false}};
  for (const Step& step : steps) {
    step.released->reset();
    EXPECT_EQ(Peer::CachedCount(configs), step.cached);
    EXPECT_EQ(configs.getCacheList(Env(1, "com.game.alpha"), entry), step.deviceOne);
    EXPECT_EQ(configs.getCacheList(Env(2, "com.game.alpha"), entry), step.deviceTwo);
  }
  EXPECT_TRUE(configs.getCacheList(Env(4, "com.game.alpha"), entry));
  // Held again, the phone's answer is built again.
  std::shared_ptr<void> again = configs.holdDevice(1);
  EXPECT_EQ(Ask(Env(1, "com.game.alpha")).size(), 1u);
  // The three lines are the upright shape, the turned shape and the entry built again after the
  // new hold. The request for com.game.beta logs another package name.
  EXPECT_EQ(log.Count("add CacheList:1,com.game.alpha"), 3);
}

// The cache keeps no request's callback, so nothing its target holds (a
// window's memory) lives on with the entry.
TEST_F(PlanChoiceTest, TheCacheKeepsNoCallback) {
  configs.updateConfigs();
  auto held = std::make_shared<int>(0);
  // A weak pointer watches the callback's target without keeping it alive, so it expires once the
  // last real owner is gone.
  const std::weak_ptr<int> target = held;
  KeyboardEnv env = Env(1, "com.game.alpha");
  env.callback = [held](zeph::EnvironmentCache) { ++*held; };
  // The request is moved in so that the test keeps no copy of the callback, which would itself
  // hold the target.
  configs.requestEnvironment(std::move(env));
  EXPECT_EQ(*held, 1);
  held.reset();
  EXPECT_TRUE(target.expired());
  // The entry is still cached, so the target did not expire merely because nothing had been
  // stored.
  EXPECT_EQ(Peer::CachedCount(configs), 1u);
}

// A look-up logs one line, whatever the cache holds: a line per entry made
// the log grow with every phone opened.
TEST_F(PlanChoiceTest, ALookUpLogsOneLineWhateverTheCacheHolds) {
  configs.updateConfigs();
  // Forty entries fill the cache, for devices 100 to 139, so a log line per entry would show
  // clearly in the counts below.
  for (int device = 100; device < 140; ++device) Ask(Env(device, "com.game.alpha"));
  Ask(Env(1, "com.game.alpha"));
  zeph::EnvironmentCache entry;
  struct Case {
    int device;
    bool found;
    const char* line;
  } cases[] = {{1, true, "get CacheList:1,com.game.alpha"},
               {120, true, "get CacheList:120,com.game.alpha"},
               {7, false, "get CacheList:7,com.game.alpha"}};
  for (const Case& c : cases) {
    // Counts are taken before the call because the capture spans all rows. The comma after the
    // device id keeps the line for device 1 from matching the one for device 120.
    const int before = log.Count("get CacheList:"), named = log.Count(c.line);
    EXPECT_EQ(configs.getCacheList(Env(c.device, "com.game.alpha"), entry), c.found);
    EXPECT_EQ(log.Count("get CacheList:") - before, 1) << c.device;
    EXPECT_EQ(log.Count(c.line) - named, 1) << c.device;
  }
}

TEST_F(PlanChoiceTest, ChoosingAPlanFollowsThePackageOnEveryDevice) {
  configs.updateConfigs();
  Ask(Env(1, "com.game.alpha"));
  Ask(Env(2, "com.game.alpha", 1024, 768));

  // Already recommended on device 1: not added to its customised list.
  EXPECT_TRUE(configs.selectKeyboardPlan(Env(9, "com.game.alpha"), L"b_exact.kmp"));
  zeph::EnvironmentCache one, two;
  ASSERT_TRUE(configs.getCacheList(Env(1, "com.game.alpha"), one));
  ASSERT_TRUE(configs.getCacheList(Env(2, "com.game.alpha", 1024, 768), two));
  EXPECT_EQ(one.keyboardId, L"b_exact.kmp");
  EXPECT_EQ(one.keyboardCustomizes, Ids{});
  EXPECT_EQ(two.keyboardId, L"b_exact.kmp");
  // At 1024x768 device 2 was recommended any.kmp only, so the chosen plan is in neither of its
  // lists and is added to the customised ones.
  EXPECT_EQ(two.keyboardCustomizes, Ids{L"b_exact.kmp"});
  PackageSetting stored;
  PackageConfigs::readPackageSetting("com.game.alpha", stored);
  EXPECT_EQ(stored.keyboardId, L"b_exact.kmp");
  EXPECT_EQ(WriterText(one).find("\"ucid\":\"b_exact\"") != std::string::npos, true);

  // A new id is registered as a customised plan with an empty file; an
  // existing file is left as it is.
  EXPECT_TRUE(configs.selectKeyboardPlan(Env(1, "com.game.zeta"), L"new.kmp"));
  EXPECT_TRUE(fs::exists(custom / "new.kmp"));
  // No environment of com.game.zeta is cached, so the plan is registered but no choice is stored
  // for the package.
  EXPECT_FALSE(fs::exists(custom / "com.game.zeta.smp"));
  WriteFileBytes(custom / "kept.kmp", PlanText("kept"));
  EXPECT_TRUE(configs.selectKeyboardPlan(Env(1, "com.game.zeta"), L"kept.kmp"));
  EXPECT_EQ(tavro_test::ReadFileBytes(custom / "kept.kmp"), PlanText("kept"));
  {
    const auto customs = Peer::CustomConfigs(configs);
    ASSERT_EQ(customs.count(L"new.kmp"), 1u);
    EXPECT_EQ(customs.at(L"new.kmp").packageNamePattern, L"com.game.zeta");
    // This is the resolution type that every.kmp has in the catalogue, so the new plan is not tied
    // to one screen size.
    EXPECT_EQ(customs.at(L"new.kmp").resolutionType, 2);
  }

  // Names that would leave the folder are refused.
  EXPECT_FALSE(configs.selectKeyboardPlan(Env(1, "com.game.zeta"), L"..\\up.kmp"));
  // The plan id is fine here and the package name is not: either one alone is enough for a
  // refusal.
  EXPECT_FALSE(configs.selectKeyboardPlan(Env(1, "../x"), L"x.kmp"));
  EXPECT_FALSE(fs::exists(custom.parent_path() / "up.kmp"));
  EXPECT_FALSE(configs.getCacheList(Env(3, "com.game.alpha"), one));
}

TEST_F(PlanChoiceTest, ReadingPrefersTheCatalogueCopy) {
  WriteFileBytes(custom / "a_exact.kmp", PlanText("custom_copy"));
  // An empty catalogue file counts as no content, so the read goes on to the customised copy of
  // the same name.
  WriteFileBytes(unpacked / "empty.kmp", "");
  WriteFileBytes(custom / "empty.kmp", PlanText("fallback"));
  WriteFileBytes(unpacked / "broken.kmp", "{not json");
  zeph::EnvironmentCache env;
  // EnvironmentCache derives from KeyboardEnv, and this assignment fills only that base part,
  // leaving the plan ids to be set by hand.
  static_cast<KeyboardEnv&>(env) = Env(1, "com.game.alpha");
  env.keyboardId = L"a_exact.kmp";
  EXPECT_NE(WriterText(env).find("\"ucid\":\"a_exact\""), std::string::npos);
  env.keyboardId = L"empty.kmp";
  EXPECT_NE(WriterText(env).find("\"ucid\":\"fallback\""), std::string::npos);
  env.keyboardId = L"missing.kmp";
  EXPECT_EQ(WriterText(env).find("ucid"), std::string::npos);
  // A plan found in neither folder is reported as having no content, while the broken plan below
  // is read but fails to parse. In both cases the writer receives no mapping.
  EXPECT_EQ(log.Count(" PackageConfigs::readMapping missing.kmp fail, read content is null"), 1);
  env.keyboardId = L"broken.kmp";
  EXPECT_EQ(WriterText(env).find("ucid"), std::string::npos);
  EXPECT_EQ(log.Count(" PackageConfigs::readMapping broken.kmp fail"), 1);
}

TEST_F(PlanChoiceTest, CommonInfoAndNoticeChoice) {
  // com.game.beta matches both c2 and c3, so the table shows which of several patterns wins. c4 is
  // not a valid regular expression: it must be logged and skipped without stopping the search.
  WriteFileBytes(unpacked / "dir_commons.dir", R"({"commons":[
    {"fileName":"c1","packageNameType":0,"packageNamePattern":"com.game.alpha"},
    {"fileName":"c2","packageNameType":1,"packageNamePattern":"com\\.game\\..*"},
    {"fileName":"c3","packageNameType":1,"packageNamePattern":"com\\.game\\.b.*"},
    {"fileName":"c4","packageNameType":1,"packageNamePattern":"(unbalanced"}]})");
  WriteFileBytes(unpacked / "c3", R"({"commonInfo":{"legalMacros":[7,3]}})");
  WriteFileBytes(unpacked / "dir_noices.dir", R"({"noices":[
    {"fileName":"n1","packageNameType":1,"packageNamePattern":"com\\.game\\.beta"}]})");
  // A notice file can bring a commonInfo of its own, which ends up in the map of common infos
  // under the notice's id.
  WriteFileBytes(unpacked / "n1", R"({"noticeInfo":{"noticeText":"hello"},"commonInfo":{"legalMacros":[5]}})");
  configs.updateConfigs();

  EXPECT_EQ(Ask(Env(1, "com.game.alpha"))[0].commonId, L"c1");  // exact first; later patterns never reached
  const auto beta = Ask(Env(2, "com.game.beta"));
  EXPECT_EQ(beta[0].commonId, L"c3");  // the last of two pattern matches
  EXPECT_EQ(beta[0].noticeId, L"n1");
  EXPECT_EQ(Ask(Env(3, "org.other.app"))[0].commonId, L"");
  EXPECT_GE(log.Count("loadConfig config:packageNamePattern:(unbalanced,regex_error:"), 1);

  const auto commons = Peer::CommonConfigs(configs);
  EXPECT_TRUE(commons.at(L"c3").loaded);
  // The file lists 7 before 3; the macros are held in ascending order.
  EXPECT_EQ(commons.at(L"c3").legalMacros, (std::vector<uint32_t>{3, 7}));
  EXPECT_EQ(Peer::NoticeConfigs(configs).at(L"n1").noticeText, L"hello");
  EXPECT_EQ(commons.at(L"n1").legalMacros, std::vector<uint32_t>{5});
}

TEST_F(PlanChoiceTest, RequestsRacingTheUpdateAreAllAnsweredAndCachedOnce) {
  // Callbacks run on the four request threads and on the thread of the update, so the counter has
  // to be atomic.
  std::atomic<int> answered{0};
  // The threads spin until this is set, so that their requests overlap with the update instead of
  // ending before it.
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      while (!go) std::this_thread::yield();
      for (int i = 0; i < 50; ++i) {
        // (t + i) % 3 yields only the devices 0, 1 and 2, so many threads ask for the same entry
        // at once.
        KeyboardEnv env = Env((t + i) % 3, "com.game.alpha");
        env.callback = [&answered](zeph::EnvironmentCache a) {
          // Only answers with the right plan are counted, so an early answer from an unfinished
          // index would be missed in the total.
          if (a.keyboardId == L"a_exact.kmp") ++answered;
        };
        configs.requestEnvironment(env);
      }
    });
  }
  go = true;
  configs.updateConfigs();
  for (std::thread& t : threads) t.join();
  // Four threads with 50 requests each make 200 answers, some given at once and some by the
  // update. After the joins no request is still under way, and three devices leave three entries,
  // without duplicates.
  EXPECT_EQ(answered.load(), 200);
  EXPECT_EQ(Peer::CachedCount(configs), 3u);
}

TEST_F(PlanChoiceTest, AllowedMacrosOfThePlanAndTheRestrictedPackages) {
  WriteFileBytes(unpacked / "macro.kmp", R"({"keyboardMappings":[
      {"ucid":"m","class":"ClassKeyboardMacrosInner","data":{"key":70,"macros":"tap A"}},
      {"ucid":"p","class":"ClassKeyboardPoint","data":{"key":71,"type":1}}]})");
  struct Case {
    const char* package;
    bool listed;  // the plan's common info allows the macro
    size_t macros;
    int pointType;
  } cases[] = {
      {"com.game.alpha", false, 1, 1},           // no restriction
      {"com.tencent.tmgp.sgame", false, 0, 0},   // restricted to {0}
      {"com.tencent.tmgp.sgamece", false, 0, 0},
      {"com.tencent.tmgp.sgame", true, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.package);
    std::map<std::wstring, CommonInfo> commons;
    // The allowed macros are kept as hashes of their text, under the id of the plan that may use
    // them.
    if (c.listed) commons[L"macro.kmp"].legalMacros = {macroTextHash(L"tap A")};
    Peer::SetCommonConfigs(configs, std::move(commons));
    RecordingMapping rec;
    zeph::IKeyboardMapping* visitor = &rec;
    configs.readMapping(&visitor, 1280, 720, L"macro.kmp", c.package);
    EXPECT_EQ(rec.macros.size(), c.macros);
    // The point itself survives the restriction; only its type 1 is turned into 0, and allowing
    // the macro does not change that.
    ASSERT_EQ(rec.points.size(), 1u);
    EXPECT_EQ(rec.points[0].second.type, c.pointType);
  }
  // A null visitor and a null pointer to one both end the read early. The count of 4 below is one
  // line per row above, with none from these two calls.
  zeph::IKeyboardMapping* none = nullptr;
  configs.readMapping(&none, 1280, 720, L"macro.kmp", "com.game.alpha");
  configs.readMapping(nullptr, 1280, 720, L"macro.kmp", "com.game.alpha");
  EXPECT_EQ(log.Count("PackageConfigs::readMapping macro.kmp"), 4);
}

}  // namespace
