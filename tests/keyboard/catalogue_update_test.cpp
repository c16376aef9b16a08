// The catalogue's update against a loopback resource host: version file,
// 7z package, unpacking and the index built from what the disk holds.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>

#include "common/commonfun/ArchiveEntryName.h"
#include "common/path_mgr/PathMgr.h"
#include "common/sql/Sql.h"
#include "common/task/TaskThreadPool.h"
#include "keyboard/PackageConfigs.h"
#include "keyboard/PackageConfigsTestPeer.h"
#include "support/Eventually.h"
#include "support/Files.h"
#include "support/LogCapture.h"
#include "support/LoopbackServer.h"
#include "support/RunTool.h"
#include "support/SettingsStore.h"
#include "support/TempDir.h"
#include "support/TaskPool.h"

namespace fs = std::filesystem;
using tavro_test::ReadFileBytes;
using tavro_test::WriteFileBytes;

namespace {

using Peer = PackageConfigsTestPeer;

// Drives PackageConfigs through init and the task pool against a local HTTP server and a temporary
// data folder, then judges each start by the index maps, the files on disk and the log. A test
// packs a 7z archive with Catalogue, publishes it with Serve, and calls Start, which waits until
// the catalogue is ready. The server's handlers run on other threads, so they share the served
// version, package bytes and download count with the test under one mutex. A second Start in the
// same test acts as a later launch: it makes a new object, and what carries over is the state on
// disk.
class CatalogueUpdateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("XDG_DATA_HOME", tmp.path().c_str(), 1);
    config = tmp.path() / "tavro" / "config";
    fs::create_directories(config);
    srv.server().Get("/mnqfile/package_configs_1005", [this](const httplib::Request&, httplib::Response& res) {
      std::lock_guard<std::mutex> g(lock);
      res.set_content("{\"configsVersion\":" + std::to_string(version) + "}", "application/json");
    });
    srv.server().Get("/mnqfile/package_configs_1005.rcc", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard<std::mutex> g(lock);
      // httplib sends HEAD requests to Get handlers as well, so the method is checked to count
      // real downloads and not mere queries about the package.
      if (req.method == "GET") ++packageGets;
      res.set_content(package, "application/octet-stream");
    });
    ASSERT_TRUE(srv.Start());
    setenv(kResourceHostVariable, srv.Url("").c_str(), 1);
  }
  void TearDown() override {
    unsetenv(kResourceHostVariable);
    unsetenv("XDG_DATA_HOME");
  }

  // A catalogue with one keyboard plan "<tag>_plan.kmp"; "climbs" adds an
  // entry stored as "../escape.txt", zeros a file of that many zero bytes.
  std::string Catalogue(const std::string& tag, bool climbs = false, size_t zeros = 0) {
    const fs::path dir = tmp.path() / ("src_" + tag);
    const std::string plan = tag + "_plan.kmp";
    WriteFileBytes(dir / "dir_kmps.dir",
                   R"({"kmps":[{"fileName":")" + plan + R"(","packageNamePattern":"com.game.)" + tag + R"("}]})");
    WriteFileBytes(dir / plan, "{}");
    // The 7-Zip command a updates an archive that already exists. Calling this again with the same
    // tag, as the scenarios do for "b", therefore replaces the entries of the same name and still
    // yields a valid package.
    const std::string archive = (tmp.path() / (tag + ".7z")).string();
    std::vector<std::string> argv = {"7zz", "a", "-bd", archive, "dir_kmps.dir", plan};
    if (climbs) {
      WriteFileBytes(dir / "escape.txt", "out");
      argv.push_back("escape.txt");
    }
    if (zeros > 0) {
      WriteFileBytes(dir / "zeros.bin", std::string(zeros, '\0'));
      argv.push_back("zeros.bin");
    }
    // EXPECT is used because the ASSERT macros return without a value and so do not compile in a
    // function that returns a string.
    EXPECT_EQ(tavro_test::RunTool(argv, dir), 0);
    if (climbs) {
      // The climbing name is made by renaming the entry inside the finished archive, since the
      // source file itself lies in the folder under its plain name.
      EXPECT_EQ(tavro_test::RunTool({"7zz", "rn", "-bd", archive, "escape.txt", "../escape.txt"}), 0);
    }
    return ReadFileBytes(archive);
  }

  // Resetting packageGets makes the count cover only the starts after the latest Serve, so call
  // this right before the start to be measured.
  void Serve(int newVersion, const std::string& bytes) {
    std::lock_guard<std::mutex> g(lock);
    version = newVersion;
    package = bytes;
    packageGets = 0;
  }

  // One start of the catalogue, through init and the task pool.
  std::unique_ptr<PackageConfigs> Start() {
    auto configs = std::make_unique<PackageConfigs>();
    configs->init();
    tavro_test::Eventually([&] { return configs->isReady(); });
    // This check is what reports a catalogue that never became ready; the wait before it only
    // gives the pool's work time to finish.
    EXPECT_TRUE(configs->isReady());
    return configs;
  }

  static void SetUpTestSuite() { tavro_test::UseTaskPool(2); }

  tavro_test::TempDir tmp;
  tavro_test::LoopbackServer srv;
  fs::path config;
  // Guards version, package and packageGets, which the request handlers use from the server's
  // threads.
  std::mutex lock;
  int version = 0;
  std::string package;
  int packageGets = 0;
};

// One row gives the state on disk before the measured start, what the host then offers, and what
// that start must download, log and index.
struct Scenario {
  const char* name;
  bool earlierStart;  // a start served version 5 with catalogue "a" ran before
  bool deleteUnpacked;
  bool deletePackage;
  int serverVersion;  // -1: the host does not answer
  const char* served;
  bool climbs;
  int packageGets;
  const char* logLine;
  const wchar_t* indexed;
  const wchar_t* notIndexed;
};

// Most rows serve "b" after a start with "a", so the indexed plan tells which package was used. At
// version 5 against 5, a_plan.kmp stays and nothing is downloaded, unless the package file is
// gone. Versions 4 and 6 both cause a download: any difference counts, not only a higher number.
// The climbing package is fetched once, refused, and leaves "a" in the index.
const Scenario kScenarios[] = {
    {"first start", false, false, false, 5, "a", false, 1,
     "download package configs 1005 rcc, cfg src version:0,new version:0", L"a_plan.kmp", L"b_plan.kmp"},
    {"same version", true, false, false, 5, "b", false, 0,
     "dos not need download package configs 1005 rcc, cfg src version:5,new version:5", L"a_plan.kmp", L"b_plan.kmp"},
    {"same version, unpacked folder deleted", true, true, false, 5, "b", false, 0,
     "exteract file: package configs 1005 rcc succ", L"a_plan.kmp", L"b_plan.kmp"},
    {"same version, package deleted", true, false, true, 5, "b", false, 1,
     "download package configs 1005 rcc, cfg src version:5,new version:5", L"b_plan.kmp", L"a_plan.kmp"},
    {"lower version", true, false, false, 4, "b", false, 1,
     "download package configs 1005 rcc, cfg src version:5,new version:4", L"b_plan.kmp", L"a_plan.kmp"},
    {"higher version", true, false, false, 6, "b", false, 1,
     "download package configs 1005 rcc, cfg src version:5,new version:6", L"b_plan.kmp", L"a_plan.kmp"},
    {"host unreachable", true, false, false, -1, "b", false, 0, "download package configs 1005 rcc fail!",
     L"a_plan.kmp", L"b_plan.kmp"},
    {"package climbs out", true, false, false, 6, "x", true, 1, "Extract7z refused", L"a_plan.kmp", L"x_plan.kmp"},
};

TEST_F(CatalogueUpdateTest, Scenarios) {
  const std::string a = Catalogue("a");
  for (const Scenario& s : kScenarios) {
    SCOPED_TRACE(s.name);
    fs::remove_all(config);
    fs::create_directories(config);
    // The unreachable row points this variable at a dead port. Without the reset, the earlier
    // start of the row after it would find no host.
    setenv(kResourceHostVariable, srv.Url("").c_str(), 1);
    if (s.earlierStart) {
      Serve(5, a);
      // The returned object is destroyed at once, so the measured start can take over only what
      // this one left on disk.
      Start();
    }
    if (s.deleteUnpacked) fs::remove_all(config / "package_configs_1005_");
    if (s.deletePackage) fs::remove(config / "package_configs_1005.rcc");
    Serve(s.serverVersion, Catalogue(s.served, s.climbs));
    if (s.serverVersion < 0) setenv(kResourceHostVariable, "http://127.0.0.1:1", 1);

    // The capture begins after the earlier start, so that start's log lines cannot satisfy the
    // row's expectation.
    tavro_test::LogCapture log;
    auto configs = Start();
    EXPECT_EQ(packageGets, s.packageGets);
    EXPECT_GE(log.Count(s.logLine), 1);
    const auto mappings = Peer::MappingConfigs(*configs);
    EXPECT_EQ(mappings.count(s.indexed), 1u);
    EXPECT_EQ(mappings.count(s.notIndexed), 0u);
    // From a direct subfolder of config, "../escape.txt" would land here. The next check covers
    // one level higher.
    EXPECT_FALSE(fs::exists(config / "escape.txt"));
    EXPECT_FALSE(fs::exists(tmp.path() / "tavro" / "escape.txt"));
    // Nothing of a fresh or an old unpack folder stays beside the catalogue.
    for (const auto& entry : fs::directory_iterator(config)) {
      // The final dot in the pattern matters: package_configs_1005_ and package_configs_1005.rcc
      // belong in this folder, and neither name contains it.
      EXPECT_EQ(entry.path().filename().string().find("package_configs_1005_."), std::string::npos)
          << entry.path();
    }
  }
}

// A package that unpacks to more than "max-extract-size" allows is refused
// with the code for a full output; the previous catalogue stays whole.
TEST_F(CatalogueUpdateTest, PackageOverTheSizeBoundKeepsThePreviousCatalogue) {
  tavro_test::UseProcessFolders();
  PathMgr::Instance()->CreateAppDirs();
  ASSERT_TRUE(Sql::Instance()->Open(""));
  // The bound comes from the settings store, so the store has to be open and the value set before
  // the catalogue starts. The small package "a" fits within 65536 bytes and installs normally.
  ASSERT_EQ(Sql::Instance()->Set(kMaxExtractSizeSetting, "65536"), 0);
  Serve(5, Catalogue("a"));
  Start();
  // 1 << 20 is 1,048,576 zero bytes, sixteen times the bound, yet they pack into less than 4096
  // bytes. Only the unpacked size can trigger the refusal.
  const std::string bomb = Catalogue("b", false, 1 << 20);
  ASSERT_LT(bomb.size(), 4096u);
  Serve(6, bomb);
  tavro_test::LogCapture log;
  auto configs = Start();
  EXPECT_EQ(packageGets, 1);
  EXPECT_EQ(log.Count("Extract7z refused"), 1);
  EXPECT_EQ(log.Count("exteract file: package configs 1005 rcc fail, code:1007, the previous catalogue is kept"), 1);
  {
    const auto mappings = Peer::MappingConfigs(*configs);
    EXPECT_EQ(mappings.count(L"a_plan.kmp"), 1u);
    EXPECT_EQ(mappings.count(L"b_plan.kmp"), 0u);
  }
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(config / "package_configs_1005_"))
    names.push_back(entry.path().filename().string());
  // A directory iterator gives no fixed order, so the names are sorted before the exact
  // comparison.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"a_plan.kmp", "dir_kmps.dir"}));
  for (const auto& entry : fs::directory_iterator(config))
    EXPECT_EQ(entry.path().filename().string().find("package_configs_1005_."), std::string::npos) << entry.path();
  // The store is a singleton that outlives this test, so it is closed here and not left open for
  // the next one.
  Sql::Instance()->Close();
}

TEST_F(CatalogueUpdateTest, UnreachableHostLeavesNoVersionOrPackageFile) {
  Serve(5, Catalogue("a"));
  Start();
  setenv(kResourceHostVariable, "http://127.0.0.1:1", 1);
  tavro_test::LogCapture log;
  auto configs = Start();
  EXPECT_EQ(log.Count("download package configs 1005 fail!"), 1);
  // The failed version request removes both files of the earlier start, while the unpacked folder
  // stays and can still be indexed.
  EXPECT_FALSE(fs::exists(config / "package_configs_1005"));
  EXPECT_FALSE(fs::exists(config / "package_configs_1005.rcc"));
  EXPECT_TRUE(fs::exists(config / "package_configs_1005_" / "a_plan.kmp"));
}

TEST_F(CatalogueUpdateTest, RequestsMadeBeforeReadyAreAnsweredInArrivalOrder) {
  Serve(5, Catalogue("a"));
  PackageConfigs configs;
  std::mutex m;
  std::vector<int> answered;
  // The device ids are out of numeric order, so answers sorted by device would not pass for
  // answers in arrival order.
  for (int device : {3, 1, 2}) {
    KeyboardEnv env;
    env.packageName = "com.game.a";
    env.deviceId = device;
    env.callback = [&m, &answered](zeph::EnvironmentCache cache) {
      std::lock_guard<std::mutex> g(m);
      answered.push_back(cache.deviceId);
    };
    ASSERT_TRUE(configs.queueWhileNotReady(env));
  }
  configs.init();
  tavro_test::Eventually([&] { return configs.isReady(); });
  ASSERT_TRUE(configs.isReady());
  // The answers get their own wait, so the test does not depend on whether ready is reported
  // before or after the callbacks run.
  tavro_test::Eventually([&] {
    std::lock_guard<std::mutex> g(m);
    return answered.size() == 3;
  });
  std::lock_guard<std::mutex> g(m);
  EXPECT_EQ(answered, (std::vector<int>{3, 1, 2}));
  KeyboardEnv late;
  // Once the catalogue is ready nothing is queued, and false tells the caller to handle the
  // request itself.
  EXPECT_FALSE(configs.queueWhileNotReady(late));
}

TEST_F(CatalogueUpdateTest, ClearEmptiesTheMapsAndCacheButKeepsReady) {
  Serve(5, Catalogue("a"));
  auto configs = Start();
  // An entry is added first because a start alone caches no environment, and a count of zero after
  // clear would then prove nothing.
  Peer::AddCached(*configs, {});
  ASSERT_NE(Peer::MappingCount(*configs), 0u);
  configs->clear();
  EXPECT_EQ(Peer::MappingCount(*configs), 0u);
  EXPECT_EQ(Peer::CachedCount(*configs), 0u);
  EXPECT_TRUE(configs->isReady());
}

}  // namespace
