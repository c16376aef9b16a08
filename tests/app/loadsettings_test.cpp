/*
 * Tests the start-up load, which takes settings from a SQLite database into the shared Sql object
 * and a few globals, and the channel id detection that goes with it. Many tests write rows
 * straight into the database file, run LoadSettings, and then compare the cached getters, the
 * stored text and the captured log. The fixture points the application folders at a temporary
 * directory and fakes the network adapter, Windows version, locale and executable name, so the
 * expected values are fixed. Sql is one instance for the whole process, so it is closed and the
 * settings cache is reset both before and after a test.
 */
#include "LoadSettings.h"

#include <core/test/core_test.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <win32/test/module.h>
#include <win32/test/sysinfo.h>
#include <windows.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "common/commonfun/StrConvert.h"
#include "common/commonfun/SystemFacts.h"
#include "common/commonfun/ToolbarOrder.h"
#include "common/json/CJsonObject.h"
#include "common/path_mgr/PathMgr.h"
#include "common/preview/DecoderSupport.h"
#include "common/sql/SettingsHost.h"
#include "common/sql/Sql.h"
#include "support/Files.h"
#include "support/LogCapture.h"
#include "support/SavedToolbarOrder.h"
#include "support/SettingsStore.h"
#include "support/TempDir.h"

namespace fs = std::filesystem;
using tavro_test::ResetSettingsCache;
using tavro_test::UseProcessFolders;
using tavro_test::WriteFileBytes;

namespace {

Sql* sql() { return Sql::Instance(); }

// A main window that counts the side effects the load must not run.
class CountingHost : public ISettingsHost {
 public:
  // Answering true means that a count of zero cannot be explained by a missing window.
  bool HasWindow() override { return true; }
  void ResizeToScale() override { ++calls; }
  void ApplyStandbyModeToPrewWnds() override { ++calls; }
  void SetHotKey(int, bool, const std::string&) override { ++calls; }
  std::atomic<int> calls{0};
};

// Writes stored texts straight into the database file, as an earlier run left them.
void Store(const fs::path& db, const std::vector<std::pair<std::string, std::string>>& rows) {
  sqlite3* raw = nullptr;
  // A fatal assertion in a helper returns from the helper only; the calling test goes on.
  ASSERT_EQ(sqlite3_open(db.c_str(), &raw), SQLITE_OK);
  // On a fresh folder this runs before the application has opened the database, so the table has
  // to be created here.
  sqlite3_exec(raw, "create table IF NOT EXISTS Config(Key char primary key, Value char);", nullptr, nullptr, nullptr);
  for (const auto& [key, value] : rows) {
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(raw, "INSERT OR REPLACE INTO Config(Key, Value) values (?1, ?2)", -1, &stmt, nullptr);
    // SQLITE_TRANSIENT makes SQLite take its own copy of the text during the bind.
    sqlite3_bind_text(stmt, 1, key.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(stmt, 2, value.c_str(), -1, SQLITE_TRANSIENT);
    EXPECT_EQ(sqlite3_step(stmt), SQLITE_DONE);
    sqlite3_finalize(stmt);
  }
  sqlite3_close(raw);
}

// Returns the text in the store, not the cached setting. The "<absent>" marker keeps a key without
// a row apart from a key stored as an empty string.
std::string Got(const char* key) {
  std::string value;
  return sql()->Get(key, &value) == 0 ? value : "<absent>";
}

// Sends the JSON through the real setter and returns what the toolbar then holds, keyed by index
// with the id as value: [{"id":1,"index":0}] gives {0: 1}. If the setter refuses the input, the
// order already in place comes back.
std::map<int, int> Order(const char* json) {
  neb::CJsonObject order;
  order.Parse(json);
  SetPreviewToolbarOrder(order);
  return GetPreviewToolbarOrder();
}

// Gives a test an empty application folder, fixed system facts and a closed store. LoadSettings is
// left to the test, so that rows, files or facts can be changed before it runs.
class LoadSettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    UseProcessFolders();
    // Has to come before CreateAppDirs, because the application folders are made below this
    // directory.
    setenv("XDG_DATA_HOME", m_tmp.path().c_str(), 1);
    g_instanceSuffix.clear();
    g_osVersionCode = 0;
    // Drops a connection that may still point at another test's database file.
    sql()->Close();
    ResetSettingsCache();
    // Creates the log folder that holds config.db; without it the database could not be created.
    PathMgr::Instance()->CreateAppDirs();
    coretest::Reset();
    win32test::ResetSystemFacts();
    // Facts remembered from an earlier test would otherwise hide the fakes set below.
    ResetSystemFactCaches();
    win32test::FakeNetworkAdapter nic;
    nic.name = "{nic}";
    nic.description = L"Ethernet";
    nic.mac = {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E};
    win32test::SetNetworkAdapters({nic});
    win32test::SetWindowsVersion(win32test::Windows11());
    win32test::SetUserLocaleName(L"en-US");
    // The name carries no "toufang" marker, so with no channel file present the channel id falls
    // back to 18101.
    win32test::SetModuleFileName(m_tmp.winPath() + L"bin\\tavro.exe");
    SetSettingsHost(&m_host);
  }
  void TearDown() override {
    // The host is a member of this fixture and is about to be destroyed, so the registered pointer
    // must go first.
    SetSettingsHost(nullptr);
    // Closed here because the temporary folder with the database file is removed once the members
    // are destroyed.
    sql()->Close();
    ResetSettingsCache();
    win32test::SetModuleFileName(L"");
    win32test::ResetSystemFacts();
    unsetenv("XDG_DATA_HOME");
  }

  fs::path Root() const { return m_tmp.path() / "tavro"; }
  // Must name the same file that LoadSettings opens, or the rows written by Store would not be
  // seen by the load.
  fs::path Db() const { return Root() / "log" / "config.db"; }
  // The Windows spelling of Root() / "pictures", since the setting is stored and returned in that
  // form.
  std::wstring DefaultPictures() const { return m_tmp.winPath() + L"tavro\\pictures"; }

  // Stores the rows and runs the start-up load on a closed store.
  void LoadWith(const std::vector<std::pair<std::string, std::string>>& rows) {
    // Closing makes LoadSettings open the file again after the rows are in. The cache is
    // deliberately left alone; a test that needs a clean one calls ResetSettingsCache first.
    sql()->Close();
    Store(Db(), rows);
    // A failure ends only this helper, so the expectations after the call still run.
    ASSERT_EQ(LoadSettings(), 1);
  }

  // Keys of the successful writes, in the order they were made.
  std::vector<std::string> WrittenKeys() {
    std::vector<std::string> keys;
    const std::string mark = "LV_INFO] set:";
    for (std::string line : m_log.Lines()) {
      while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
      const size_t at = line.find(mark);
      if (at == std::string::npos || !line.ends_with(", ok")) continue;
      const size_t begin = at + mark.size();
      keys.push_back(line.substr(begin, line.find(':', begin) - begin));
    }
    return keys;
  }

  // Declared first and so destroyed last: the folder outlives the other members.
  tavro_test::TempDir m_tmp;
  tavro_test::LogCapture m_log;
  CountingHost m_host;
  tavro_test::SavedToolbarOrder m_toolbarOrder;  // the load takes the stored one
};

}  // namespace

// With no rows stored, the load writes facts about the program and the machine but leaves ordinary
// settings at defaults that exist only in memory. The exact key list therefore also fails if a
// default starts being written back.
TEST_F(LoadSettingsTest, FreshDatabaseWritesTheFactsInOrderAndKeepsEveryDefault) {
  ASSERT_EQ(LoadSettings(), 1);

  const std::vector<std::string> order = {"client-version",  "pc-channelid",   "pc-pchannelid",
                                          "NVERSION",        "mac-address",    "pc-id",
                                          "windows-version", "save-shoot-dir", "default_system_language"};
  EXPECT_EQ(WrittenKeys(), order);
  EXPECT_EQ(Got("client-version"), "1.0.10");
  EXPECT_EQ(Got("pc-channelid"), "18100");
  EXPECT_EQ(Got("pc-pchannelid"), "18101");
  // Matches 1.0.10 with each part padded to two digits: 01, 00, 10.
  EXPECT_EQ(Got("NVERSION"), "010010");
  // The six bytes of the fake adapter in upper-case hex, without separators.
  EXPECT_EQ(Got("mac-address"), "001A2B3C4D5E");
  EXPECT_EQ(Got("pc-id"), GetPcId());
  EXPECT_FALSE(GetPcId().empty());
  EXPECT_EQ(Got("windows-version"), "Microsoft Windows 11");
  EXPECT_EQ(Got("save-shoot-dir"), WideToUtf8(DefaultPictures()));
  EXPECT_EQ(Got("default_system_language"), "en-US");
  EXPECT_EQ(Got("server-url-prefix"), "<absent>") << "the built-in prefix is not written back";
  EXPECT_EQ(g_osVersionCode, 110);
  EXPECT_TRUE(fs::is_directory(Root() / "pictures"));

  EXPECT_EQ(m_log.Count("LV_INFO] open sql succ"), 1);
  EXPECT_EQ(m_log.Count("LV_INFO] set mac:001A2B3C4D5E"), 1);
  EXPECT_EQ(m_log.Count("LV_INFO] set pcid:" + GetPcId()), 1);
  EXPECT_EQ(m_log.Count("LV_INFO] set windows-version:Microsoft Windows 11,v:110"), 1);

  Sql* s = sql();
  EXPECT_EQ(s->GetServerUrlPrefix(), kApiAddress);
  EXPECT_EQ(s->GetSaveShootDir(), DefaultPictures());
  // The detected en-US goes only into default_system_language; the UI language stays empty until
  // one is stored.
  EXPECT_EQ(s->GetSysLocale(), "");
  EXPECT_EQ(s->CloudphoneSize(), 480);
  EXPECT_EQ(s->CloudphonePix(), 2);
  EXPECT_EQ(s->BatchPreviewRefreshDelay(), 2);
  EXPECT_EQ(s->PreviewAutoRefresh(), 30);
  EXPECT_FLOAT_EQ(s->DirectCompassX(), 0.2f);
  EXPECT_FLOAT_EQ(s->DirectCompassY(), 0.8f);
  EXPECT_FLOAT_EQ(s->DirectCompassZoom(), 1.0f);
  EXPECT_FLOAT_EQ(s->MainWindowScale(), 1.0f);
  EXPECT_FALSE(s->ClosePanelMin());
  EXPECT_FALSE(s->PositionCentre());
  EXPECT_FALSE(s->PositionRemember());
  EXPECT_FALSE(s->CanOpenCamera());
  EXPECT_TRUE(s->UseShortkey());
  EXPECT_TRUE(s->SyncCtlCloseOtherDevices());
  EXPECT_TRUE(s->StandbyMode());
  EXPECT_FALSE(s->EnableGlobalTcpProxy());
  EXPECT_FALSE(g_forceSoftwareDecode);
}

// An empty locale name must leave the key without a row rather than store an empty text. The
// language is the last write of a fresh load, so the picture folder becomes the final key here.
TEST_F(LoadSettingsTest, NoLocaleWritesNoDefaultLanguage) {
  win32test::SetUserLocaleName(L"");
  ASSERT_EQ(LoadSettings(), 1);
  EXPECT_EQ(Got("default_system_language"), "<absent>");
  const std::vector<std::string> keys = WrittenKeys();
  ASSERT_FALSE(keys.empty());
  EXPECT_EQ(keys.back(), "save-shoot-dir");
}

// A failed open returns 0 before the channel, the MAC address or the Windows version is handled.
// Even the built-in server prefix is not applied, so the getter still returns an empty string.
TEST_F(LoadSettingsTest, StoreThatCannotOpenEndsTheLoad) {
  tavro_test::TempDir bare;  // no log folder: the database cannot be created
  // Works because SetUp left the store closed; LoadSettings then looks for its database under the
  // new directory.
  setenv("XDG_DATA_HOME", bare.path().c_str(), 1);
  EXPECT_EQ(LoadSettings(), 0);
  EXPECT_EQ(m_log.Count("LV_ERR] open sql fail"), 1);
  EXPECT_EQ(m_log.Count("open sql succ"), 0);
  EXPECT_EQ(m_log.Count("channel.backup"), 0);
  EXPECT_EQ(m_log.Count("set mac:"), 0);
  EXPECT_EQ(g_osVersionCode, 0);
  EXPECT_EQ(sql()->GetServerUrlPrefix(), "");
}

// Each step stores one text and loads again without resetting the cache, so
// "unchanged" shows as the value the step before left.
TEST_F(LoadSettingsTest, StoredTextsBecomeCachedValuesWithoutSideEffects) {
  Sql* s = sql();
  // Both helpers turn a readable value into a function returning double, so that flags, integers
  // and fractions fit one table and are read after the load, not when the table is built.
  auto num = [](auto& field) { return [&field] { return double(field.load()); }; };
  auto cached = [s](auto read) { return [s, read] { return double((s->*read)()); }; };
  // Packs the two position flags into one number, centre as 2 and remember as 1. "remember" sets
  // both and gives 3, "on" gives 2 and "off" gives 0.
  auto position = [s] { return double(s->PositionCentre() * 2 + s->PositionRemember()); };
  struct Step {
    const char* key;
    const char* stored;
    std::function<double()> field;
    double expected;
  };
  const auto size = cached(&Sql::CloudphoneSize), pix = cached(&Sql::CloudphonePix);
  const auto delay = cached(&Sql::BatchPreviewRefreshDelay), refresh = cached(&Sql::PreviewAutoRefresh);
  const auto cx = cached(&Sql::DirectCompassX), cy = cached(&Sql::DirectCompassY), zoom = cached(&Sql::DirectCompassZoom);
  const auto scale = cached(&Sql::MainWindowScale);
  // Order matters: an empty size gives 600 only because the step before left it. Sizes are clamped
  // to 150 to 999. Compass values are divided by 10000, so 5000 gives 0.5, while 10001 is out of
  // range and keeps the old value. The window scale is a percentage clamped to 0.5 to 2.25. An
  // empty text usually keeps the value, but it turns force-software and close-panel off. Flag
  // texts are case-sensitive, and the camera, microphone and HTTP preview flags want "true", not
  // "on".
  const std::vector<Step> steps = {
      {"cloudphone-size", "600", size, 600},
      {"cloudphone-size", "", size, 600},
      {"cloudphone-size", "abc", size, 495},  // Sql::Set gives 480 here
      {"cloudphone-size", "100", size, 150},
      {"cloudphone-size", "5000", size, 999},
      {"cloudphone-size", "99999999999", size, 999},
      {"cloudphone-pix", "4", pix, 4},
      {"cloudphone-pix", "", pix, 4},
      {"cloudphone-pix", "7", pix, 2},
      {"cloudphone-pix", "0", pix, 0},
      {"cloudphone-pix", "x", pix, 2},
      {"force-software", "on", num(g_forceSoftwareDecode), 1},
      {"force-software", "", num(g_forceSoftwareDecode), 0},
      {"force-software", "on", num(g_forceSoftwareDecode), 1},
      {"force-software", "ON", num(g_forceSoftwareDecode), 0},
      {"cloudphone-muted", "on", cached(&Sql::CloudphoneMuted), 1},
      {"cloudphone-muted", "ON", cached(&Sql::CloudphoneMuted), 0},
      {"batch-preview-refreshDelay", "5", delay, 5},
      {"batch-preview-refreshDelay", "x", delay, 2},
      {"batch-preview-refreshDelay", "7", delay, 7},
      {"batch-preview-refreshDelay", "", delay, 7},
      {"batch-preview-refreshDelay", "0", delay, 2},
      {"preview-auto-refresh", "10", refresh, 10},
      {"preview-auto-refresh", "", refresh, 10},
      {"preview-auto-refresh", "0", refresh, 30},
      {"preview-auto-refresh", "12", refresh, 12},
      {"preview-auto-refresh", "-1", refresh, 30},
      {"close-panel", "min", cached(&Sql::ClosePanelMin), 1},
      {"close-panel", "", cached(&Sql::ClosePanelMin), 0},
      {"cloundphone-position-centre", "remember", position, 3},
      {"cloundphone-position-centre", "center", position, 3},
      {"cloundphone-position-centre", "", position, 3},
      {"cloundphone-position-centre", "on", position, 2},
      {"cloundphone-position-centre", "off", position, 0},
      {"DirectCompassX", "5000", cx, 0.5},
      {"DirectCompassX", "10001", cx, 0.5},
      {"DirectCompassX", "10000", cx, 1.0},
      {"DirectCompassX", "0", cx, 0.0},
      {"DirectCompassX", "abc", cx, 0.0},
      {"DirectCompassY", "2500", cy, 0.25},
      {"DirectCompassY", "-1", cy, 0.25},
      {"DirectCompassZoom", "15000", zoom, 1.5},
      {"DirectCompassZoom", "0", zoom, 1.5},
      {"DirectCompassZoom", "", zoom, 1.5},
      {"main-window-scale", "300", scale, 2.25},
      {"main-window-scale", "10", scale, 0.5},
      {"main-window-scale", "150", scale, 1.5},
      {"main-window-scale", "1.5", scale, 1.5},
      {"can-open-camera", "true", cached(&Sql::CanOpenCamera), 1},
      {"can-open-camera", "", cached(&Sql::CanOpenCamera), 1},
      {"can-open-camera", "on", cached(&Sql::CanOpenCamera), 0},
      {"can-open-microphone", "true", cached(&Sql::CanOpenMicrophone), 1},
      {"can-open-microphone", "", cached(&Sql::CanOpenMicrophone), 1},
      {"can-open-microphone", "false", cached(&Sql::CanOpenMicrophone), 0},
      {"use-shortkey", "off", cached(&Sql::UseShortkey), 0},
      {"use-shortkey", "", cached(&Sql::UseShortkey), 0},
      {"use-shortkey", "on", cached(&Sql::UseShortkey), 1},
      {"sync-ctl-close-other-devices", "off", cached(&Sql::SyncCtlCloseOtherDevices), 0},
      {"sync-ctl-close-other-devices", "", cached(&Sql::SyncCtlCloseOtherDevices), 0},
      {"sync-ctl-close-other-devices", "on", cached(&Sql::SyncCtlCloseOtherDevices), 1},
      {"use-httpserver-get-prev-pic", "true", cached(&Sql::UseHttpServerGetPrevPic), 1},
      {"use-httpserver-get-prev-pic", "", cached(&Sql::UseHttpServerGetPrevPic), 1},
      {"use-httpserver-get-prev-pic", "on", cached(&Sql::UseHttpServerGetPrevPic), 0},
      {"standby-mode", "off", cached(&Sql::StandbyMode), 0},
      {"standby-mode", "", cached(&Sql::StandbyMode), 0},
      {"standby-mode", "on", cached(&Sql::StandbyMode), 1},
      {"enable_global_tcp_proxy", "on", cached(&Sql::EnableGlobalTcpProxy), 1},
      {"enable_global_tcp_proxy", "", cached(&Sql::EnableGlobalTcpProxy), 1},
      {"enable_global_tcp_proxy", "off", cached(&Sql::EnableGlobalTcpProxy), 0},
      {"reduce-bitrate-mode", "on", cached(&Sql::ReduceBitrateMode), 1},
      {"reduce-bitrate-mode", "", cached(&Sql::ReduceBitrateMode), 1},
      {"reduce-bitrate-mode", "ON", cached(&Sql::ReduceBitrateMode), 0},
  };
  for (const Step& step : steps) {
    // Rows from earlier steps stay in the database and are loaded again with each later one; only
    // the row for this key is replaced.
    LoadWith({{step.key, step.stored}});
    // Exact comparison suits the fractions in the table, such as 0.25 and 2.25, which binary
    // floating point holds exactly. A value like 0.2 read from a float would not equal the double
    // 0.2.
    EXPECT_DOUBLE_EQ(step.field(), step.expected) << step.key << " stored as \"" << step.stored << "\"";
  }
  // The load fills the copies only: no resize, standby, hot key or proxy call.
  EXPECT_EQ(m_host.calls, 0);
  EXPECT_TRUE(coretest::CallsOf("qv_core_enable_global_tcp_proxy").empty());
}

// The UI language comes from the frontend key first, then from sys_locale, and is empty if both
// are: "en" with "zh" gives "en", "" with "zh" gives "zh". An empty server prefix falls back to
// the built-in address in the cache only.
TEST_F(LoadSettingsTest, StringSettingsAndTheUiLanguage) {
  struct Case {
    const char* prefix;
    const char* frontend;
    const char* sysLocale;
    std::string expectedPrefix;
    std::string expectedLocale;
  };
  const std::vector<Case> cases = {
      {"http://127.0.0.1:9000", "en", "zh", "http://127.0.0.1:9000", "en"},
      {"", "", "zh", kApiAddress, "zh"},
      {"", "en", "", kApiAddress, "en"},
      {"", "", "", kApiAddress, ""},
  };
  for (const Case& c : cases) {
    // Without the reset, a prefix or language from the previous case could pass for the result of
    // this one.
    ResetSettingsCache();
    LoadWith({{"server-url-prefix", c.prefix},
              {"frontend-sys-locale-cloud-phone", c.frontend},
              {"sys_locale", c.sysLocale}});
    EXPECT_EQ(sql()->GetServerUrlPrefix(), c.expectedPrefix);
    EXPECT_EQ(sql()->GetSysLocale(), c.expectedLocale) << c.frontend << "/" << c.sysLocale;
    EXPECT_EQ(Got("server-url-prefix"), c.prefix) << "nothing written back";
  }
}

// The stored path stays only if it names an existing directory, including one with a non-ASCII
// name. A plain file, a missing path or an empty text is replaced by the default, both in the
// cache and in the database.
TEST_F(LoadSettingsTest, PictureFolderIsReplacedOnlyWhenItIsNoFolder) {
  fs::create_directories(m_tmp.path() / "shots");
  fs::create_directories(m_tmp.path() / "截图");
  WriteFileBytes(m_tmp.path() / "a-file", "x");
  struct Case {
    std::wstring stored;
    bool kept;
  };
  const std::vector<Case> cases = {
      {m_tmp.winPath() + L"shots", true},
      {m_tmp.winPath() + L"截图", true},
      {m_tmp.winPath() + L"a-file", false},
      {m_tmp.winPath() + L"missing", false},
      {L"", false},
  };
  for (const Case& c : cases) {
    ResetSettingsCache();
    // The log keeps growing across the cases, so only the difference belongs to this load.
    const int writesBefore = m_log.Count("LV_INFO] set:save-shoot-dir:");
    LoadWith({{"save-shoot-dir", WideToUtf8(c.stored)}});
    const std::wstring expected = c.kept ? c.stored : DefaultPictures();
    EXPECT_EQ(sql()->GetSaveShootDir(), expected);
    EXPECT_EQ(Got("save-shoot-dir"), WideToUtf8(expected));
    EXPECT_EQ(m_log.Count("LV_INFO] set:save-shoot-dir:") - writesBefore, c.kept ? 0 : 2)  // "set" and "ok" lines
        << WideToUtf8(c.stored);
  }
  // A missing folder is replaced by the default, not created.
  EXPECT_FALSE(fs::exists(m_tmp.path() / "missing"));
}

// Separates two kinds of rejection. Text that does not parse to an array is skipped silently,
// while an array is handed to the toolbar, which may refuse it with an error in the log. The
// current order survives both.
TEST_F(LoadSettingsTest, ToolbarOrderIsTakenOnlyFromAStoredArray) {
  const std::map<int, int> before = Order(R"([{"id":1,"index":0}])");
  ASSERT_EQ(before, (std::map<int, int>{{0, 1}}));
  for (const char* ignored : {R"({"id":2,"index":0})", "[{", "", "17"}) {
    LoadWith({{"toolbar-order", ignored}});
    EXPECT_EQ(GetPreviewToolbarOrder(), before) << ignored;
  }
  // Checked before the next load, which does add this error to the same log.
  EXPECT_EQ(m_log.Count("set prev wnd rt bt st err"), 0);

  LoadWith({{"toolbar-order", "[]"}});  // an array, refused by the toolbar itself
  EXPECT_EQ(GetPreviewToolbarOrder(), before);
  EXPECT_EQ(m_log.Count("LV_ERR] set prev wnd rt bt st err, js err:[]"), 1);

  LoadWith({{"toolbar-order", R"([{"id":4,"index":0},{"id":0,"index":1}])"}});
  // The pairs are turned round into index to id: id 4 at index 0 and id 0 at index 1.
  EXPECT_EQ(GetPreviewToolbarOrder(), (std::map<int, int>{{0, 4}, {1, 0}}));
}

// The id is 18100 plus the number after the first "toufang" in the first line, so
// "setup_toufang12.exe" gives 18112 and "a_toufang-3" gives 18097. A marker with no number behind
// it counts as 0 and gives 18100. Without the marker, which is case-sensitive, the id is 18101; an
// empty file gives the same.
TEST_F(LoadSettingsTest, ChannelIdFromTheChannelFileFirstLine) {
  // LoadChannelId is called on its own here, without LoadSettings to open the store for it.
  ASSERT_TRUE(sql()->Open(""));
  const fs::path file = Root() / "channel.backup";
  struct Case {
    std::string content;
    std::string id;
    std::string logged;
  };
  const std::vector<Case> cases = {
      {"setup_toufang12.exe", "18112", "setup_toufang12.exe"},
      {"setup_toufang12.exe\nsetup_toufang99.exe\n", "18112", "setup_toufang12.exe"},
      {"x_toufang4\r\nrest", "18104", "x_toufang4"},
      {"toufang", "18100", "toufang"},
      {"toufangx9", "18100", "toufangx9"},
      {"a_toufang-3", "18097", "a_toufang-3"},
      {"a_toufang 7", "18107", "a_toufang 7"},
      {"a_toufang+8_toufang1", "18108", "a_toufang+8_toufang1"},
      {"TOUFANG5", "18101", "TOUFANG5"},
      {"plain", "18101", "plain"},
      {"", "18101", ""},
  };
  for (const Case& c : cases) {
    WriteFileBytes(file, c.content);
    // Two cases log the same first line, so the count is compared with the one taken just before
    // the call.
    const int infoBefore = m_log.Count("LV_INFO] channel info:" + c.logged);
    LoadChannelId();
    EXPECT_EQ(Got("pc-pchannelid"), c.id) << c.content;
    EXPECT_EQ(Got("pc-channelid"), "18100");
    EXPECT_EQ(m_log.Count("LV_INFO] channel info:" + c.logged) - infoBefore, 1) << c.content;
  }
  const std::wstring path = m_tmp.winPath() + L"tavro\\channel.backup";
  // The path is logged once for each call, whatever the file contains.
  EXPECT_EQ(m_log.Count("LV_INFO] " + WideToUtf8(path)), static_cast<int>(cases.size()));
  EXPECT_EQ(m_log.Count("open channel file failed."), 0);
}

// With no channel.backup in the folder, the same marker rule is applied to the executable's file
// name: "tavro_toufang5.exe" gives 18105.
TEST_F(LoadSettingsTest, ChannelIdFromTheExecutableNameWithoutTheFile) {
  ASSERT_TRUE(sql()->Open(""));
  const std::vector<std::pair<std::wstring, std::string>> cases = {
      {L"tavro_toufang5.exe", "18105"},
      {L"tavro.exe", "18101"},
  };
  for (const auto& [exe, id] : cases) {
    // If the whole path were searched, "toufang9" in the folder would turn both results into
    // 18109.
    win32test::SetModuleFileName(m_tmp.winPath() + L"toufang9\\" + exe);  // the folder does not count
    LoadChannelId();
    EXPECT_EQ(Got("pc-pchannelid"), id) << WideToUtf8(exe);
    EXPECT_EQ(m_log.Count("LV_INFO] channel info exe name:" + WideToUtf8(exe)), 1);
  }
  // One error for each of the two cases: the missing file is reported even though the executable
  // name then supplies the id.
  EXPECT_EQ(m_log.Count("LV_ERR] open channel file failed."), 2);
}
