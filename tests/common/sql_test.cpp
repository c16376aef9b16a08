/*
 * Tests the settings store, which keeps key and value rows in a SQLite file, mirrors some of them
 * in cached fields and passes some on to the main window. The fixture gives a test an open store
 * in its own temporary folder. Results are then checked through the store itself, through a second
 * raw connection to the file, through the captured log and through a fake window host. The store
 * is a process-wide object, so its connection, cache and host have to be reset between tests. The
 * last tests start child processes that compete for the same file.
 */
#include "common/sql/Sql.h"

#include <core/test/core_test.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <win32/fspath.h>
#include <windows.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "common/commonfun/NamedObjects.h"
#include "common/path_mgr/PathMgr.h"
#include "common/preview/DecoderSupport.h"
#include "common/sql/SettingsHost.h"
#include "common/task/TaskThreadPool.h"
#include "support/ChildProcess.h"
#include "support/Eventually.h"
#include "support/LogCapture.h"
#include "support/SettingsStore.h"
#include "support/TempDir.h"
#include "support/TaskPool.h"

namespace fs = std::filesystem;
using tavro_test::ResetSettingsCache;
using tavro_test::StartChild;
using tavro_test::UseProcessFolders;
using tavro_test::WaitChild;

namespace {

constexpr int kWriters = 8;
// The child processes build their keys from this count and the parent looks the same keys up
// again, so both sides must use the one constant. Eight writers with 500 keys make 4000 rows.
constexpr int kKeysPerWriter = 500;

Sql* sql() { return Sql::Instance(); }

// Stands in for the main window and records what the store asks of it. The counters are atomic and
// the hot key list has a mutex because restored shortcuts arrive through the task pool while the
// test is polling.
class FakeHost : public ISettingsHost {
 public:
  struct HotKey {
    int id;
    bool confirm;
    std::string json;
  };
  explicit FakeHost(bool window) : m_window(window) {}
  bool HasWindow() override { return m_window; }
  void ResizeToScale() override { ++resizes; }
  void ApplyStandbyModeToPrewWnds() override { ++standbyApplies; }
  void SetHotKey(int id, bool confirm, const std::string& json) override {
    // The throw comes before the lock and the push, so a failing call leaves no record.
    if (throwOnHotKey) throw std::runtime_error("boom");
    std::lock_guard<std::mutex> g(m_mutex);
    m_hotKeys.push_back({id, confirm, json});
  }
  // Returns a copy made under the lock, so a test can index it while further calls come in.
  std::vector<HotKey> HotKeys() {
    std::lock_guard<std::mutex> g(m_mutex);
    return m_hotKeys;
  }

  std::atomic<int> resizes{0};
  std::atomic<int> standbyApplies{0};
  bool throwOnHotKey = false;

 private:
  bool m_window;
  std::mutex m_mutex;
  std::vector<HotKey> m_hotKeys;
};

std::string ReadAll(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A second connection to the same file, as another program would have.
class RawDb {
 public:
  explicit RawDb(const fs::path& file) { sqlite3_open(file.c_str(), &m_db); }
  ~RawDb() { sqlite3_close(m_db); }
  int Exec(const std::string& statement) { return sqlite3_exec(m_db, statement.c_str(), nullptr, nullptr, nullptr); }
  std::string Value(const std::string& key) {
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(m_db, "SELECT Value FROM Config WHERE Key = ?1", -1, &stmt, nullptr);
    sqlite3_bind_text(stmt, 1, key.c_str(), -1, SQLITE_TRANSIENT);
    std::string value = "<none>";
    if (sqlite3_step(stmt) == SQLITE_ROW) value = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
    sqlite3_finalize(stmt);
    return value;
  }

 private:
  sqlite3* m_db = nullptr;
};

// Turns every failed read into "<absent>", whether the row is missing or its value is refused. A
// stored empty value comes back as "".
std::string Got(const char* key) {
  std::string value;
  return sql()->Get(key, &value) == 0 ? value : "<absent>";
}

class SqlTest : public ::testing::Test {
 protected:
  // The order matters. The data folder must be set before the directories are made and the store
  // is opened, and the store must be closed first, because Open on an open store succeeds without
  // looking at the new folder. The cached fields are reset separately since they live in the same
  // long-lived object.
  void SetUp() override {
    UseProcessFolders();
    setenv("XDG_DATA_HOME", m_tmp.path().c_str(), 1);
    g_instanceSuffix.clear();
    PathMgr::Instance()->CreateAppDirs();
    sql()->Close();
    ResetSettingsCache();
    SetSettingsHost(nullptr);
    coretest::Reset();
    ASSERT_TRUE(sql()->Open(""));
  }
  // The host is a local of the test body and is gone by now, so the pointer to it is dropped
  // first. Both stores are closed here because m_tmp is destroyed only after TearDown.
  void TearDown() override {
    SetSettingsHost(nullptr);
    Sql::RenderInstance()->Close();
    sql()->Close();
    g_instanceSuffix.clear();
    unsetenv("XDG_DATA_HOME");
  }
  fs::path DbFile() const { return m_tmp.path() / "tavro" / "log" / "config.db"; }

  tavro_test::TempDir m_tmp;
  tavro_test::LogCapture m_log;
};

}  // namespace

// ---- reading and writing ----

TEST_F(SqlTest, AbsentKeyGivesMinusOneEmptyOutputAndTheErrorLine) {
  // The output starts non-empty to show that a failed Get clears it instead of leaving the old
  // text.
  std::string out = "left over";
  EXPECT_EQ(sql()->Get("never-set", &out), -1);
  EXPECT_EQ(out, "");
  EXPECT_EQ(m_log.Count("LV_ERR] sqlite3_exec failed, key:never-set, error msg is null, row:0,col:0"), 1);
}

TEST_F(SqlTest, AnyTextRoundTripsUnchanged) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"plain", "value"},
      {"it's", "O'Brien's ''quoted'' text"},
      {"inject", "x'); DROP TABLE Config; --"},
      {"empty", ""},
      {"wide", "截图 ✓"},
      {"plain", "replaced"},  // one row per key
  };
  for (const auto& [key, value] : cases) ASSERT_EQ(sql()->Set(key.c_str(), value.c_str()), 0) << key;
  EXPECT_EQ(Got("plain"), "replaced");
  // The first and last rows share the key "plain", so the loop covers only indexes 1 to 4. The
  // first row's own value has been replaced by then.
  for (size_t i = 1; i + 1 < cases.size(); ++i) EXPECT_EQ(Got(cases[i].first.c_str()), cases[i].second);
  EXPECT_EQ(m_log.Count("LV_INFO] set:it's:O'Brien's ''quoted'' text, ok"), 1);
  EXPECT_EQ(m_log.Count("LV_INFO] get:plain:replaced, ok"), 1);
  RawDb raw(DbFile());
  EXPECT_EQ(raw.Value("inject"), "x'); DROP TABLE Config; --");
}

// SQLite counts every transaction that changed the file in its header.
uint32_t FileChangeCounter(const fs::path& file) {
  // The counter is four bytes at offset 24, highest byte first, so 0, 0, 1, 2 reads as 258. The
  // casts to uint8_t keep a byte above 127 from being widened as a negative number.
  std::string head = ReadAll(file).substr(24, 4);
  return (uint32_t(uint8_t(head[0])) << 24) | (uint32_t(uint8_t(head[1])) << 16) | (uint32_t(uint8_t(head[2])) << 8) |
         uint32_t(uint8_t(head[3]));
}

// Start-up writes the same values on every start; each write would be a sync
// to disk.
TEST_F(SqlTest, WritingTheStoredValueAgainLeavesTheFileAlone) {
  ASSERT_EQ(sql()->Set("client-version", "1.0.0"), 0);
  const uint32_t before = FileChangeCounter(DbFile());
  ASSERT_EQ(sql()->Set("client-version", "1.0.0"), 0);
  EXPECT_EQ(FileChangeCounter(DbFile()), before);
  // Both calls log success, although the second one wrote nothing.
  EXPECT_EQ(m_log.Count("LV_INFO] set:client-version:1.0.0, ok"), 2);
  ASSERT_EQ(sql()->Set("client-version", "1.0.1"), 0);
  EXPECT_GT(FileChangeCounter(DbFile()), before);
  EXPECT_EQ(Got("client-version"), "1.0.1");
  ASSERT_EQ(sql()->Set("client-version", ""), 0);  // a change to empty is still a change
  EXPECT_EQ(RawDb(DbFile()).Value("client-version"), "");
}

TEST_F(SqlTest, NullArgumentsAndClosedStoreAreParamsErrors) {
  std::string out = "x";
  EXPECT_EQ(sql()->Set(nullptr, "v"), -1);
  EXPECT_EQ(sql()->Set("k", nullptr), -1);
  EXPECT_EQ(sql()->Get(nullptr, &out), -1);
  EXPECT_EQ(out, "");
  EXPECT_EQ(sql()->Get("k", nullptr), -1);
  sql()->Close();
  sql()->Close();
  EXPECT_EQ(sql()->Set("k", "v"), -1);
  EXPECT_EQ(sql()->Get("k", &out), -1);
  // The six are two Set calls and two Get calls with a null argument, then one of each on the
  // closed store. Closing twice does no harm.
  EXPECT_EQ(m_log.Count("LV_ERR] params error"), 6);
  EXPECT_EQ(m_log.Count("set:k"), 0);
}

// ---- cached settings ----

TEST_F(SqlTest, CachedSettingsFollowTheirParseRules) {
  // The steps run in order on one store, and some expected values come from the step before. "-5"
  // is refused for sync-time, so 12 stays, and "1.5" is refused as a scale, so 0.5 stays. Sizes
  // are held within 150 to 999, with 480 for text that is no number. A scale is given in percent:
  // 300 would be 3.0 and is cut to 2.25, and 30 would be 0.3 and is raised to 0.5.
  Sql* s = sql();
  struct Step {
    const char* key;
    const char* value;
    std::function<double()> field;
    double expected;
  };
  auto size = [s] { return double(s->CloudphoneSize()); };
  auto pix = [s] { return double(s->CloudphonePix()); };
  auto sync = [s] { return double(s->SyncTime()); };
  auto scale = [s] { return double(s->MainWindowScale()); };
  // These two helpers wrap a global flag and a getter of the store as functions giving 1.0 or 0.0,
  // so that switches and numbers fit the same Step type.
  auto flag = [](std::atomic<bool>& f) { return [&f] { return f ? 1.0 : 0.0; }; };
  auto cached = [s](auto read) { return [s, read] { return (s->*read)() ? 1.0 : 0.0; }; };
  const std::vector<Step> steps = {
      {"cloudphone-size", "600", size, 600},
      {"cloudphone-size", "abc", size, 480},
      {"cloudphone-size", "100", size, 150},
      {"cloudphone-size", "5000", size, 999},
      {"cloudphone-size", "99999999999", size, 999},
      {"cloudphone-pix", "4", pix, 4},
      {"cloudphone-pix", "7", pix, 2},
      {"cloudphone-pix", "0", pix, 0},
      {"cloudphone-pix", "-1", pix, 2},
      {"sync-time", "12", sync, 12},
      {"sync-time", "-5", sync, 12},
      {"main-window-scale", "300", scale, 2.25},
      {"main-window-scale", "30", scale, 0.5},
      {"main-window-scale", "1.5", scale, 0.5},
      {"close-panel", "min", cached(&Sql::ClosePanelMin), 1},
      {"close-panel", "Min", cached(&Sql::ClosePanelMin), 0},
      {"cloudphone-muted", "on", cached(&Sql::CloudphoneMuted), 1},
      {"cloudphone-muted", "ON", cached(&Sql::CloudphoneMuted), 0},
      {"can-open-camera", "true", cached(&Sql::CanOpenCamera), 1},
      {"can-open-microphone", "on", cached(&Sql::CanOpenMicrophone), 0},
      {"sync-ctl-close-other-devices", "off", cached(&Sql::SyncCtlCloseOtherDevices), 0},
      {"use-httpserver-get-prev-pic", "true", cached(&Sql::UseHttpServerGetPrevPic), 1},
      {"reduce-bitrate-mode", "on", cached(&Sql::ReduceBitrateMode), 1},
      {"standby-mode", "off", cached(&Sql::StandbyMode), 0},
      {"enable_global_tcp_proxy", "on", cached(&Sql::EnableGlobalTcpProxy), 1},
      {"force-software", "on", flag(g_forceSoftwareDecode), 1},
  };
  for (const Step& step : steps) {
    ASSERT_EQ(s->Set(step.key, step.value), 0) << step.key;
    EXPECT_DOUBLE_EQ(step.field(), step.expected) << step.key << " = " << step.value;
    // The limits apply only to the cached field: "5000" is kept in the file while the field reads
    // 999.
    EXPECT_EQ(Got(step.key), step.value) << "stored as given";
  }
}

TEST_F(SqlTest, PositionCentreSetsBothFlagsOnlyForItsThreeWords) {
  Sql* s = sql();
  const struct {
    const char* value;
    bool centre, remember;
  } cases[] = {{"on", true, false},
               {"remember", true, true},
               {"center", true, true},
               {"off", false, false},
               {"On", false, false}};
  // The cases share one store, so "off" after "center" also shows that both flags are cleared
  // again, not just left unset.
  for (const auto& c : cases) {
    ASSERT_EQ(s->Set("cloundphone-position-centre", c.value), 0);
    EXPECT_EQ(s->PositionCentre(), c.centre) << c.value;
    EXPECT_EQ(s->PositionRemember(), c.remember) << c.value;
  }
}

TEST_F(SqlTest, StringSettingsAreCopied) {
  ASSERT_EQ(sql()->Set("server-url-prefix", "https://api.example.test"), 0);
  ASSERT_EQ(sql()->Set("sys_locale", "zh"), 0);
  EXPECT_EQ(sql()->GetSysLocale(), "zh");
  // Two keys feed the same cached locale, and the one written last wins.
  ASSERT_EQ(sql()->Set("frontend-sys-locale-cloud-phone", "en"), 0);
  ASSERT_EQ(sql()->Set("save-shoot-dir", "Z:\\pics\\截图"), 0);
  EXPECT_EQ(sql()->GetServerUrlPrefix(), "https://api.example.test");
  EXPECT_EQ(sql()->GetSysLocale(), "en");
  // The folder is set as narrow text and read back as a wide string, so the two Chinese characters
  // check the conversion.
  EXPECT_EQ(sql()->GetSaveShootDir(), L"Z:\\pics\\截图");
}

// ---- side effects ----

TEST_F(SqlTest, SideEffectsReachTheMainWindowOnlyWhenItExists) {
  for (bool window : {false, true}) {
    SCOPED_TRACE(window ? "window" : "no window");
    FakeHost host(window);
    SetSettingsHost(&host);
    coretest::Reset();
    ASSERT_EQ(sql()->Set("main-window-scale", "120"), 0);
    ASSERT_EQ(sql()->Set("main-window-scale", "1.5"), 0);  // no number: no resize
    // In the second round "off" is already stored from the first, yet the window is still told
    // once. Skipping an unchanged write must not skip its side effect.
    ASSERT_EQ(sql()->Set("standby-mode", "off"), 0);
    ASSERT_EQ(sql()->Set("enable_global_tcp_proxy", "on"), 0);
    // The cached values change in both rounds. Only the calls to the host and to the core depend
    // on a window being there.
    EXPECT_FLOAT_EQ(sql()->MainWindowScale(), 1.2f);
    EXPECT_FALSE(sql()->StandbyMode());
    EXPECT_TRUE(sql()->EnableGlobalTcpProxy());
    EXPECT_EQ(host.resizes, window ? 1 : 0);
    EXPECT_EQ(host.standbyApplies, window ? 1 : 0);
    EXPECT_EQ(coretest::CallsOf("qv_core_enable_global_tcp_proxy").size(), window ? 1u : 0u);
    EXPECT_EQ(coretest::GlobalProxyEnabled(), window);
    SetSettingsHost(nullptr);
  }
}

TEST_F(SqlTest, ShortcutKeysGoToTheWindowAndOnlyTheirOkFormsAreStored) {
  const std::string json = R"({"mod":2,"key":"Q"})";
  // Without a host the call still reports success, and the shortcut is neither stored nor kept for
  // later. That is why only two calls are counted below.
  EXPECT_EQ(sql()->Set("showWindow-shortcut-key", json.c_str()), 0);  // no main window
  FakeHost host(true);
  SetSettingsHost(&host);
  EXPECT_EQ(sql()->Set("showWindow-shortcut-key", json.c_str()), 0);
  EXPECT_EQ(sql()->Set("switch-next-dev-shortcut-key", "{}"), 0);
  EXPECT_EQ(Got("showWindow-shortcut-key"), "<absent>");
  const auto calls = host.HotKeys();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].id, 10150);
  EXPECT_TRUE(calls[0].confirm);
  EXPECT_EQ(calls[0].json, json);
  EXPECT_EQ(calls[1].id, 10152);

  // The "-ok" form is stored under the key without that ending, and it does not go to the window
  // again.
  ASSERT_EQ(sql()->Set("switch-prev-dev-shortcut-key-ok", json.c_str()), 0);
  EXPECT_EQ(Got("switch-prev-dev-shortcut-key"), json);
  EXPECT_EQ(Got("switch-prev-dev-shortcut-key-ok"), "<absent>");
  EXPECT_EQ(host.HotKeys().size(), 2u);
}

TEST_F(SqlTest, UseShortkeyQueuesTheRestoreEvenWhenSwitchedOff) {
  tavro_test::UseTaskPool(2);
  // These are stored before the host is set, so the calls it records come from the restore alone.
  // The third shortcut is left unset, and the restore makes no call for it.
  ASSERT_EQ(sql()->Set("showWindow-shortcut-key-ok", R"({"mod":1,"key":"A"})"), 0);
  ASSERT_EQ(sql()->Set("switch-next-dev-shortcut-key-ok", R"({"mod":3,"key":"N"})"), 0);
  FakeHost host(true);
  SetSettingsHost(&host);
  ASSERT_EQ(sql()->Set("use-shortkey", "off"), 0);
  EXPECT_FALSE(sql()->UseShortkey());
  // The restore runs as a queued task, so Set can return before the window has been called.
  ASSERT_TRUE(tavro_test::Eventually([&] { return host.HotKeys().size() >= 2; }));
  const auto calls = host.HotKeys();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].id, 10150);
  // A restored shortcut arrives with confirm false, while one set directly arrives with it true.
  EXPECT_FALSE(calls[0].confirm);
  EXPECT_EQ(calls[0].json, R"({"mod":1,"key":"A"})");
  EXPECT_EQ(calls[1].id, 10152);
  EXPECT_EQ(calls[1].json, R"({"mod":3,"key":"N"})");
}

// ---- failures ----

TEST_F(SqlTest, FailedWriteKeepsTheCacheAndRunsNoSideEffect) {
  FakeHost host(true);
  SetSettingsHost(&host);
  ASSERT_EQ(sql()->Set("cloudphone-size", "600"), 0);
  ASSERT_EQ(sql()->Set("main-window-scale", "120"), 0);
  ASSERT_EQ(host.resizes, 1);
  RawDb raw(DbFile());
  // The trigger makes inserts into the table fail but leaves it readable, so the old values can
  // still be checked through Get.
  ASSERT_EQ(raw.Exec("CREATE TRIGGER refuse BEFORE INSERT ON Config BEGIN SELECT RAISE(ABORT, 'write refused'); END;"),
            SQLITE_OK);

  // The row has to be written before the cache and the window are touched. Otherwise a refused
  // write would leave the program running with 700 while the file still holds 600.
  EXPECT_EQ(sql()->Set("cloudphone-size", "700"), -1);
  EXPECT_EQ(sql()->Set("main-window-scale", "200"), -1);
  EXPECT_EQ(sql()->Set("standby-mode", "off"), -1);
  EXPECT_EQ(sql()->CloudphoneSize(), 600);
  EXPECT_FLOAT_EQ(sql()->MainWindowScale(), 1.2f);
  // Standby mode was not set earlier in this test, so true is the value it has after the cache
  // reset.
  EXPECT_TRUE(sql()->StandbyMode());
  EXPECT_EQ(host.resizes, 1);
  EXPECT_EQ(host.standbyApplies, 0);
  EXPECT_EQ(Got("cloudphone-size"), "600");
  EXPECT_EQ(m_log.Count("LV_ERR] save key failed:cloudphone-size,err:write refused"), 1);
  EXPECT_EQ(m_log.Count("set:cloudphone-size:700, ok"), 0);
}

TEST_F(SqlTest, FailedQueryLogsTheResultCodeAndMessage) {
  RawDb raw(DbFile());
  // The table is dropped through the other connection while the store stays open, so the error
  // appears in the query and not in Open. Result code 1 is SQLite's general error.
  ASSERT_EQ(raw.Exec("DROP TABLE Config;"), SQLITE_OK);
  std::string out = "x";
  EXPECT_EQ(sql()->Get("any", &out), -1);
  EXPECT_EQ(out, "");
  EXPECT_EQ(m_log.Count("LV_ERR] sqlite3_exec failed, key:any, ret err:1,error msg:no such table: Config"), 1);
}

TEST_F(SqlTest, ExceptionInsideSetIsLoggedAndReportedAsFailure) {
  FakeHost host(true);
  // The exception starts in the host, in the middle of Set. It must end there as a log line and
  // -1, and not reach the caller.
  host.throwOnHotKey = true;
  SetSettingsHost(&host);
  EXPECT_EQ(sql()->Set("showWindow-shortcut-key", "{}"), -1);
  EXPECT_EQ(m_log.Count("LV_INFO] Set exception,showWindow-shortcut-key,e:boom"), 1);
}

TEST_F(SqlTest, ALockHeldOutsideTheMutexIsWaitedFor) {
  RawDb raw(DbFile());
  // Only the file is locked here, not the store's named mutex, so the wait under test is the one
  // inside SQLite.
  ASSERT_EQ(raw.Exec("BEGIN EXCLUSIVE;"), SQLITE_OK);
  // Starts at 1, which is neither the 0 of success nor the -1 of failure, so a change from 1 means
  // that Set has returned.
  std::atomic<int> result{1};
  std::thread writer([&] { result = sql()->Set("waited", "yes"); });
  EXPECT_TRUE(tavro_test::ExpectNothingWithin(std::chrono::milliseconds(300), [&] { return result != 1; }));
  raw.Exec("COMMIT;");
  writer.join();
  EXPECT_EQ(result, 0);
  EXPECT_EQ(Got("waited"), "yes");
}

TEST_F(SqlTest, ThreadsShareTheStore) {
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t, &failures] {
      for (int i = 0; i < 40; ++i) {
        // The thread number in the key keeps the threads on separate rows, so a wrong value read
        // back cannot be another thread's later write.
        const std::string key = "t" + std::to_string(t) + "-" + std::to_string(i);
        std::string out;
        if (sql()->Set(key.c_str(), key.c_str()) != 0 || sql()->Get(key.c_str(), &out) != 0 || out != key) ++failures;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures, 0);
}

// ---- opening ----

TEST_F(SqlTest, OpeningAnOpenStoreTouchesNoFile) {
  tavro_test::TempDir other;
  setenv("XDG_DATA_HOME", other.path().c_str(), 1);
  EXPECT_TRUE(sql()->Open(""));
  EXPECT_TRUE(sql()->Open("7"));
  EXPECT_FALSE(fs::exists(other.path() / "tavro"));
  // The one line comes from the Open in SetUp. The two calls here return before a path is worked
  // out, even though the folder and the suffix differ.
  EXPECT_EQ(m_log.Count("sql db path:"), 1);
}

TEST_F(SqlTest, EachInstanceHasItsOwnDatabase) {
  const fs::path root = m_tmp.path() / "tavro";
  sql()->Close();
  g_instanceSuffix = L"2";
  // The folder is made by hand because Open creates the database file but not the folder around
  // it.
  fs::create_directories(root / "log2");
  ASSERT_TRUE(sql()->Open(""));
  ASSERT_EQ(sql()->Set("who", "second"), 0);
  sql()->Close();
  // A browser sub-process names the instance itself.
  g_instanceSuffix.clear();
  ASSERT_TRUE(sql()->Open("2"));
  EXPECT_EQ(Got("who"), "second");
  EXPECT_TRUE(fs::exists(root / "log2" / "config.db"));
  // Copying the wide path character by character into a narrow string works only while the path is
  // plain ASCII.
  const std::wstring expected = m_tmp.winPath() + L"tavro\\log2\\config.db";
  EXPECT_EQ(m_log.Count("LV_INFO] sql db path:" + std::string(expected.begin(), expected.end())), 2);
  EXPECT_EQ(RawDb(root / "log" / "config.db").Value("who"), "<none>");
}

TEST_F(SqlTest, FailedOpenIsNotReportedAsOpenLater) {
  sql()->Close();
  tavro_test::TempDir bare;  // no log folder: the file cannot be created
  setenv("XDG_DATA_HOME", bare.path().c_str(), 1);
  EXPECT_FALSE(sql()->Open(""));
  // The second try must fail by itself. A connection left over from the first would make it look
  // like an open store. The two error lines show that both calls went to SQLite, where 14 means
  // that the file cannot be opened.
  EXPECT_FALSE(sql()->Open(""));
  EXPECT_EQ(sql()->Set("k", "v"), -1);
  EXPECT_EQ(m_log.Count("LV_ERR] sqlite3_open failed, error code:14"), 2);
  EXPECT_EQ(m_log.Count("LV_ERR] params error"), 1);
}

TEST_F(SqlTest, TheRenderSideStoreOnlyReads) {
  ASSERT_EQ(sql()->Set("sys_locale", "zh-CN"), 0);
  Sql* reader = Sql::RenderInstance();
  ASSERT_NE(reader, sql());
  ASSERT_TRUE(reader->Open(""));
  std::string value;
  EXPECT_EQ(reader->Get("sys_locale", &value), 0);
  EXPECT_EQ(value, "zh-CN");
  EXPECT_EQ(reader->Set("sys_locale", "en-US"), -1);
  EXPECT_EQ(m_log.Count("LV_ERR] save key failed:sys_locale,err:attempt to write a readonly database"), 1);
  EXPECT_EQ(RawDb(DbFile()).Value("sys_locale"), "zh-CN");
  // The cache belongs to one store object. The writer's Set filled its own, and neither the
  // reader's Get nor its refused Set fills the reader's.
  EXPECT_EQ(reader->GetSysLocale(), "");
  reader->Close();

  // It never makes a database, even where the writer could.
  const fs::path other = m_tmp.path() / "tavro" / "log5";
  // The folder exists this time, so a missing folder cannot be the reason for the failure. The
  // reader opens without the right to create a file.
  fs::create_directories(other);
  EXPECT_FALSE(reader->Open("5"));
  EXPECT_FALSE(fs::exists(other / "config.db"));
  EXPECT_EQ(m_log.Count("LV_ERR] sqlite3_open failed, error code:14"), 1);
}

TEST_F(SqlTest, AFailedOpenSaysWhichFileAndWhyAndLeavesTheFileAsItIs) {
  sql()->Close();
  const fs::path db = DbFile();
  const std::string garbage(3000, '\x5a');
  // A store whose table has another shape, with a row in it.
  auto table = [&db](const char* create) {
    // Returns a function and does not build the table yet, because the loop removes the file
    // before it runs a case. The inner function returns nothing, which ASSERT_EQ requires.
    return [&db, create] {
      sqlite3* raw = nullptr;
      ASSERT_EQ(sqlite3_open(db.c_str(), &raw), SQLITE_OK);
      EXPECT_EQ(sqlite3_exec(raw, create, nullptr, nullptr, nullptr), SQLITE_OK);
      EXPECT_EQ(sqlite3_exec(raw, "insert into Config values('a', 'b')", nullptr, nullptr, nullptr), SQLITE_OK);
      sqlite3_close(raw);
    };
  };
  struct Case {
    const char* name;
    std::function<void()> make;
    std::string cause;
  } cases[] = {
      {"garbage", [&] { std::ofstream(db, std::ios::binary) << garbage; }, "file is not a database"},
      {"folder", [&] { fs::create_directory(db); }, "unable to open database file (Is a directory)"},
      {"dangling link", [&] { fs::create_symlink(m_tmp.path() / "gone" / "config.db", db); },
       "unable to open database file (No such file or directory)"},
      {"other columns", table("create table Config(Name text, Data blob)"), "no such column: Value"},
      {"no unique key", table("create table Config(Key char, Value char)"),
       "ON CONFLICT clause does not match any PRIMARY KEY or UNIQUE constraint"},
  };
  for (const Case& c : cases) {
    fs::remove_all(db);
    c.make();
    // Only a regular file can be compared by its bytes. For the folder and the dangling link both
    // sides are the empty string.
    const std::string before = fs::is_regular_file(db) ? ReadAll(db) : "";
    // A failed Open leaves the store closed, so the next case gets a real attempt and not the
    // early success of an open store.
    EXPECT_FALSE(sql()->Open("")) << c.name;
    EXPECT_EQ(sql()->OpenError(), db.string() + ": " + c.cause) << c.name;
    EXPECT_EQ(fs::is_regular_file(db) ? ReadAll(db) : "", before) << c.name;
  }
  fs::remove(db);
  fs::create_symlink(m_tmp.path() / "gone" / "config.db", db);
  EXPECT_TRUE(fs::is_symlink(db));
  fs::remove(db);
  std::ofstream(db, std::ios::binary) << garbage;
  EXPECT_FALSE(sql()->Open(""));
  EXPECT_EQ(ReadAll(db), garbage);

  fs::remove(db);
  ASSERT_TRUE(sql()->Open(""));
  // A successful Open clears the message of the failed one before it.
  EXPECT_EQ(sql()->OpenError(), "");
}

TEST_F(SqlTest, LongValuesAreCutInTheLogButStoredWhole) {
  const std::string huge(8 * 1024 * 1024, 'v');
  ASSERT_EQ(sql()->Set("huge", huge.c_str()), 0);
  std::string back;
  ASSERT_EQ(sql()->Get("huge", &back), 0);
  EXPECT_EQ(back, huge);
  const std::string shown = std::string(kLoggedValueBytes, 'v') + "...(8388608 bytes)";
  // Set logs one line before the write and one after it. This text is the start of both, and the
  // check with ", ok" picks out the second.
  EXPECT_EQ(m_log.Count("] set:huge:" + shown), 2);
  EXPECT_EQ(m_log.Count("] set:huge:" + shown + ", ok"), 1);
  EXPECT_EQ(m_log.Count("] get:huge:" + shown + ", ok"), 1);
  for (const std::string& line : m_log.Lines()) EXPECT_LT(line.size(), 1024u);

  // A cut never splits a character; a value at the bound is logged whole.
  const std::string wide = std::string(kLoggedValueBytes - 1, 'a') + "\xe4\xbd\xa0" + "tail";
  EXPECT_EQ(LoggedValue(wide),
            std::string(kLoggedValueBytes - 1, 'a') + "...(" + std::to_string(wide.size()) + " bytes)");
  const std::string exact(kLoggedValueBytes, 'b');
  EXPECT_EQ(LoggedValue(exact), exact);
}

// ---- secrets ----

TEST_F(SqlTest, LoginSecretsAreProtectedAtRestAndNeverLogged) {
  const std::string pwd = "S3cret-pa'ss";
  const std::string token = "tok-9f8e7d6c5b4a";
  const std::string phone = "13800001111";
  ASSERT_EQ(sql()->Set("login-userpwd", pwd.c_str()), 0);
  ASSERT_EQ(sql()->Set("login-usertoken", token.c_str()), 0);
  ASSERT_EQ(sql()->Set("login-userphone", phone.c_str()), 0);
  EXPECT_EQ(Got("login-userpwd"), pwd);
  EXPECT_EQ(Got("login-usertoken"), token);
  EXPECT_EQ(Got("login-userphone"), phone);

  // The store is closed first, so the bytes searched are the ones left at rest.
  sql()->Close();
  const std::string file = ReadAll(DbFile());
  ASSERT_FALSE(file.empty());
  EXPECT_EQ(file.find(pwd), std::string::npos);
  EXPECT_EQ(file.find(token), std::string::npos);
  RawDb raw(DbFile());
  // Searching backwards from position 0 can only match at the start, so a result of 0 means that
  // the stored text begins with "dpapi:".
  EXPECT_EQ(raw.Value("login-userpwd").rfind("dpapi:", 0), 0u);
  // The phone number is stored as given, unlike the password and the token, but it is kept out of
  // the log just the same.
  EXPECT_EQ(raw.Value("login-userphone"), phone);

  for (const std::string& line : m_log.Lines()) {
    EXPECT_EQ(line.find(pwd), std::string::npos) << line;
    EXPECT_EQ(line.find(token), std::string::npos) << line;
    EXPECT_EQ(line.find(phone), std::string::npos) << line;
  }
  EXPECT_EQ(m_log.Count("LV_INFO] set:login-userpwd, ok"), 1);
  EXPECT_EQ(m_log.Count("LV_INFO] get:login-usertoken, ok"), 1);

  struct stat key;
  ASSERT_EQ(stat((std::string(getenv("TAVRO_DPAPI_DIR")) + "/user.key").c_str(), &key), 0);
  // Only the owner may read and write the key file, with no rights for group or others.
  EXPECT_EQ(key.st_mode & 0777, 0600u);
}

TEST_F(SqlTest, OldPlainSecretsStillReadAndForeignBlobsDoNot) {
  ASSERT_EQ(sql()->Set("login-userpwd", "pwd-one"), 0);
  RawDb raw(DbFile());
  const std::string pwdBlob = raw.Value("login-userpwd");
  // The value lacks the "dpapi:" prefix, so Get hands it back as it is.
  ASSERT_EQ(raw.Exec("INSERT OR REPLACE INTO Config VALUES ('login-usertoken', 'plain-before-upgrade');"), SQLITE_OK);
  EXPECT_EQ(Got("login-usertoken"), "plain-before-upgrade");

  // A blob is bound to its key, and an altered one is refused.
  std::string altered = pwdBlob;
  // Picks 'B' if the character is already 'A', so the blob is changed in either case.
  altered[altered.size() - 3] = altered[altered.size() - 3] == 'A' ? 'B' : 'A';
  // The first pair puts the password's intact blob under the token's key, and the second puts a
  // changed blob under its own key. So the binding to the key and the check for changes are tested
  // apart.
  const std::pair<std::string, std::string> foreign[] = {{"login-usertoken", pwdBlob}, {"login-userpwd", altered}};
  for (const auto& [key, stored] : foreign) {
    ASSERT_EQ(raw.Exec("INSERT OR REPLACE INTO Config VALUES ('" + key + "', '" + stored + "');"), SQLITE_OK);
    std::string out = "x";
    EXPECT_EQ(sql()->Get(key.c_str(), &out), -1) << key;
    EXPECT_EQ(out, "");
    EXPECT_EQ(m_log.Count("LV_ERR] unprotect value failed:" + key), 1);
  }
}

// Secrets an older build stored plain are stored protected when the store
// opens; protected, empty and other values stay as they are.
TEST_F(SqlTest, PlainSecretsAreProtectedWhenTheStoreOpens) {
  ASSERT_EQ(sql()->Set("login-usertoken", "tok-protected"), 0);
  // The rows are changed while the store is closed, because protection of plain secrets is done by
  // Open.
  sql()->Close();
  RawDb raw(DbFile());
  const std::string tokenBlob = raw.Value("login-usertoken");
  ASSERT_EQ(raw.Exec("INSERT OR REPLACE INTO Config VALUES ('login-userpwd', 'plain-pwd');"), SQLITE_OK);
  ASSERT_EQ(raw.Exec("INSERT OR REPLACE INTO Config VALUES ('login-userphone', 'plain-phone');"), SQLITE_OK);
  ASSERT_TRUE(sql()->Open(""));
  EXPECT_EQ(raw.Value("login-userpwd").rfind("dpapi:", 0), 0u);
  // Equal text means that the token was not protected a second time, which would have made Get
  // return a blob instead of the token.
  EXPECT_EQ(raw.Value("login-usertoken"), tokenBlob);
  EXPECT_EQ(raw.Value("login-userphone"), "plain-phone");
  EXPECT_EQ(Got("login-userpwd"), "plain-pwd");
  EXPECT_EQ(Got("login-usertoken"), "tok-protected");
  EXPECT_EQ(m_log.Count("LV_INFO] stored value protected:login-userpwd"), 1);
  EXPECT_EQ(m_log.Count("stored value protected:login-usertoken"), 0);

  sql()->Close();
  ASSERT_EQ(raw.Exec("INSERT OR REPLACE INTO Config VALUES ('login-userpwd', '');"), SQLITE_OK);
  ASSERT_TRUE(sql()->Open(""));
  // An empty secret gets no prefix, so a cleared password still reads as empty in the file.
  EXPECT_EQ(raw.Value("login-userpwd"), "");
  for (const std::string& line : m_log.Lines()) EXPECT_EQ(line.find("plain-pwd"), std::string::npos) << line;
}

TEST_F(SqlTest, ASecretIsNotStoredWhenItCannotBeProtected) {
  const std::string keptDir = getenv("TAVRO_DPAPI_DIR");
  const fs::path open = m_tmp.path() / "open-to-all";
  fs::create_directories(open);
  // Sets the rights outright, since those of a new folder depend on the umask. Others can enter
  // this folder, so it is refused as a place for the key.
  chmod(open.c_str(), 0755);
  setenv("TAVRO_DPAPI_DIR", open.c_str(), 1);
  EXPECT_EQ(sql()->Set("login-userpwd", "clear-text-pwd"), -1);
  // Put back at once, before the checks, so that later tests in this process find their key again.
  setenv("TAVRO_DPAPI_DIR", keptDir.c_str(), 1);
  EXPECT_EQ(Got("login-userpwd"), "<absent>");
  EXPECT_EQ(m_log.Count("LV_ERR] protect value failed:login-userpwd"), 1);
  sql()->Close();
  // The search covers the whole file, so the text must not be left outside the table's rows
  // either.
  EXPECT_EQ(ReadAll(DbFile()).find("clear-text-pwd"), std::string::npos);
}

// ---- several processes ----

// How long a write waits for another process's hold of the store (its named
// mutex, then the file). On a starved machine a write can wait that out and
// fail: it says so, and nothing else is lost.
constexpr auto kStoreBusyTimeOut = std::chrono::seconds(10);
// An exit status holds 0 to 255. 200 fits, and it stays clear of the counts up to 100 and of the
// 101 for a failed open.
constexpr int kWriterFailedEarly = 200;

// args: writer index. Exit: the number of writes that failed after waiting
// out the store's time-out (at most 100), kWriterFailedEarly when a write
// failed sooner, 101 when the store did not open.
TAVRO_CHILD_ROLE(sql_writer) {
  if (!Sql::Instance()->Open("")) return 101;
  int timedOut = 0;
  for (int i = 0; i < kKeysPerWriter; ++i) {
    const std::string key = "w" + args[0] + "-" + std::to_string(i);
    const auto start = std::chrono::steady_clock::now();
    if (Sql::Instance()->Set(key.c_str(), ("value " + key).c_str()) == 0) continue;
    // A failure after less than ten seconds was no time-out, so the child stops at once and does
    // not count it as an excusable loss.
    if (std::chrono::steady_clock::now() - start < kStoreBusyTimeOut) return kWriterFailedEarly;
    ++timedOut;
  }
  return std::min(timedOut, 100);
}

TEST_F(SqlTest, EightProcessesWritingAtOnceLoseNothing) {
  std::vector<pid_t> children;
  for (int w = 0; w < kWriters; ++w) children.push_back(StartChild("sql_writer", {std::to_string(w)}));
  int timedOut = 0;
  for (pid_t pid : children) {
    const int status = WaitChild(pid);
    EXPECT_LE(status, 100) << "a writer failed before the store's time-out, or could not open it";
    // A status of 101 or 200 has already failed the check above and is no count of writes, so it
    // is limited before it enters the sum.
    timedOut += std::min(status, 100);
  }
  int found = 0;
  for (int w = 0; w < kWriters; ++w) {
    for (int i = 0; i < kKeysPerWriter; ++i) {
      const std::string key = "w" + std::to_string(w) + "-" + std::to_string(i);
      // Adds 1 for a key that holds its own value. With writers reporting 1 and 3 time-outs, 3996
      // of the 4000 must be found.
      found += Got(key.c_str()) == "value " + key;
    }
  }
  // Every write that said it succeeded is there.
  EXPECT_EQ(found, kWriters * kKeysPerWriter - timedOut);
}

// args: ready event name. Takes the store's named mutex, leaves a write
// transaction open in the database and waits to be killed.
TAVRO_CHILD_ROLE(sql_holder) {
  // The mutex is taken before the file, in the order a normal write uses. The exit codes 2 and 3
  // tell a failed mutex from a failed transaction.
  HANDLE mutex = LockNamedMutex(L"sql_lock_name_tv");
  if (!mutex) return 2;
  const fs::path file = winfs::ToFsPath(PathMgr::Instance()->GetLogPath() + L"config.db");
  sqlite3* db = nullptr;
  if (sqlite3_open(file.c_str(), &db) != SQLITE_OK ||
      sqlite3_exec(db, "BEGIN IMMEDIATE; INSERT INTO Config VALUES ('ghost', 'never committed');", nullptr, nullptr,
                   nullptr) != SQLITE_OK) {
    return 3;
  }
  HANDLE ready = OpenEventW(EVENT_MODIFY_STATE, FALSE, std::wstring(args[0].begin(), args[0].end()).c_str());
  // Signalled only once both locks are held, so the parent cannot start its write too early.
  SetEvent(ready);
  for (;;) pause();
}

TEST_F(SqlTest, AProcessKilledWhileHoldingTheLockBlocksNobody) {
  // The process id keeps test runs at the same time from sharing one event. The name goes to the
  // child as its argument.
  const std::string eventName = "sql_holder_ready_" + std::to_string(getpid());
  HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, std::wstring(eventName.begin(), eventName.end()).c_str());
  const pid_t holder = StartChild("sql_holder", {eventName});
  ASSERT_GT(holder, 0);
  ASSERT_EQ(WaitForSingleObject(ready, 30000), WAIT_OBJECT_0);

  std::atomic<int> result{1};
  std::thread writer([&] { result = sql()->Set("after-kill", "written"); });
  EXPECT_TRUE(tavro_test::ExpectNothingWithin(std::chrono::milliseconds(200), [&] { return result != 1; }))
      << "the write went past a held lock";
  // SIGKILL lets the child clean up nothing. The waiting writer has to get the mutex of a dead
  // owner, and SQLite has to discard the unfinished transaction, which is why "ghost" is absent
  // below.
  tavro_test::SignalChild(holder, SIGKILL);
  // Death by a signal is reported as 128 plus its number, so SIGKILL, which is 9, gives 137.
  EXPECT_EQ(WaitChild(holder), 128 + SIGKILL);
  writer.join();
  EXPECT_EQ(result, 0);
  EXPECT_EQ(Got("after-kill"), "written");
  EXPECT_EQ(Got("ghost"), "<absent>");
  CloseHandle(ready);
}
