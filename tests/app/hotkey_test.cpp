// The main window's hot keys: what a shortcut setting registers and stores,
// the page's answer to a refused key, the show/hide switch and WM_HOTKEY.
#include <gtest/gtest.h>
#include <win32/test/hotkey.h>

#include <optional>

#include "MainDlgFixture.h"
#include "MainDlgHotKeys.h"
#include "TaskLaunchers.h"
#include "common/sql/Sql.h"

using namespace maindlg_test;

namespace {

// The defaulted comparison lets the tests compare a whole std::optional<Key> with one EXPECT_EQ,
// including the "not registered" case.
struct Key {
  UINT modifiers;
  UINT vk;
  bool operator==(const Key&) const = default;
};

class HotKeyTest : public MainDlgTest {
 protected:
  // The store is opened and the settings cache and hot key table are reset before Open() creates
  // the window, so what a test finds registered was not left by an earlier one.
  void SetUp() override {
    MainDlgTest::SetUp();
    PathMgr::Instance()->CreateAppDirs();
    ASSERT_TRUE(Sql::Instance()->Open(""));
    tavro_test::ResetSettingsCache();
    win32test::ResetHotKeys();
    Open();
  }
  void TearDown() override {
    MainDlgTest::TearDown();
    Sql::Instance()->Close();
    win32test::ResetHotKeys();
  }

  // Matches on window and id, so a key held by another window does not count. No match gives
  // nullopt.
  std::optional<Key> Registered(int id) {
    for (auto& k : win32test::RegisteredHotKeys())
      if (k.hwnd == dlg->m_hWnd && k.id == id) return Key{k.modifiers, k.vk};
    return std::nullopt;
  }
  std::string Stored(const char* key) {
    std::string v;
    Sql::Instance()->Get(key, &v);
    return v;
  }
  // Runs the UI tasks queued so far.
  void Settle() {
    // A marker task posted behind the queued ones: once it has run, the earlier tasks are expected
    // to have run as well.
    std::atomic<bool> ran{false};
    g_uiThreadDispatcher->Post(owner.Key(), new FunctionRunable([&] { ran = true; }));
    ASSERT_TRUE(Pump([&] { return ran.load(); }));
  }
  // Writes a shortcut setting and waits until its UI task ran and the store
  // holds what it should.
  void Write(const char* key, const std::string& json, const std::string& expectStored) {
    Sql::Instance()->Set(key, json.c_str());
    // For a refused setting the expected value is the one already stored, so waiting on the store
    // alone could succeed before the task ran.
    Settle();
    ASSERT_TRUE(Pump([&] { return Stored(key) == expectStored; })) << Stored(key);
  }

  UiTaskOwner owner;
};

const char kPrev[] = "switch-prev-dev-shortcut-key";

// The rows build on one another: row 2 is refused, so it expects the Shift+Q of row 1. A missing
// "mod" counts as Ctrl, while a lowercase or empty key unregisters the hot key and is still
// stored.
TEST_F(HotKeyTest, ShortcutSettingRegistersItsKeyAndIsStoredOnlyWhenItTook) {
  struct Case {
    std::string json;
    std::optional<Key> registered;
    bool stored;
  };
  const Case cases[] = {
      {R"({"mod":3,"key":"Q"})", Key{MOD_SHIFT, 'Q'}, true},
      {R"({"mod":4,"key":"A"})", Key{MOD_SHIFT, 'Q'}, false},  // unknown modifier: old key stays
      {R"({"key":"Q"})", Key{MOD_CONTROL, 'Q'}, true},
      {R"({"mod":1,"key":"W"})", Key{MOD_ALT, 'W'}, true},
      {R"({"mod":1,"key":"q"})", std::nullopt, true},
      {R"({"mod":2,"key":"E"})", Key{MOD_CONTROL, 'E'}, true},
      {R"({"mod":1,"key":""})", std::nullopt, true},
  };
  // Carries the last accepted JSON forward; for row 2 it is still that of row 1.
  std::string stored;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    if (c.stored) stored = c.json;
    Write(kPrev, c.json, stored);
    EXPECT_EQ(Registered(10151), c.registered);
  }
  EXPECT_EQ(Registered(10150), std::nullopt);
  EXPECT_EQ(Registered(10152), std::nullopt);
}

TEST_F(HotKeyTest, HotKeysOffUnregisterAndStillStoreAndOnRestoresThem) {
  Write(kPrev, R"({"mod":2,"key":"P"})", R"({"mod":2,"key":"P"})");
  ASSERT_EQ(Registered(10151), (Key{MOD_CONTROL, 'P'}));

  Sql::Instance()->Set("use-shortkey", "off");
  ASSERT_TRUE(Pump([&] { return !Registered(10151); }));
  // Written while hot keys are off, this key is stored but not registered; switching them on must
  // then register both stored keys.
  Write("showWindow-shortcut-key", R"({"mod":2,"key":"S"})", R"({"mod":2,"key":"S"})");
  EXPECT_EQ(Registered(10150), std::nullopt);

  Sql::Instance()->Set("use-shortkey", "on");
  ASSERT_TRUE(Pump([&] { return Registered(10151) && Registered(10150); }));
  EXPECT_EQ(Registered(10151), (Key{MOD_CONTROL, 'P'}));
  EXPECT_EQ(Registered(10150), (Key{MOD_CONTROL, 'S'}));
}

TEST_F(HotKeyTest, RefusedKeyIsAnsweredToThePageAndThePreviousKeyStays) {
  auto browser = MainBrowser();
  ASSERT_TRUE(browser && ceftest::WaitForLoad(browser));
  const char key[] = "switch-next-dev-shortcut-key";
  Write(key, R"({"mod":2,"key":"M"})", R"({"mod":2,"key":"M"})");
  // Ctrl+N now belongs to someone else, so registering it for id 10152 fails.
  win32test::HoldHotKeyElsewhere(MOD_CONTROL, 'N');

  // Set is called directly because the end of this change is seen in the script sent to the page.
  Sql::Instance()->Set(key, R"({"mod":2,"key":"N"})");
  const std::string reply = R"({"type":"response-switch-next-dev-shortcut-key","data":{"key":"N","flag":false}})";
  ASSERT_TRUE(Pump([&] {
    for (auto& s : ceftest::Scripts())
      if (ceftest::DecodeNative2Web(s.code) == reply) return true;
    return false;
  }));
  EXPECT_EQ(Registered(10152), (Key{MOD_CONTROL, 'M'}));
  EXPECT_EQ(Stored(key), R"({"mod":2,"key":"M"})");
  EXPECT_EQ(logs.Count("register hot key fail, id:10152"), 1);
}

TEST_F(HotKeyTest, BadRequestsAreLoggedAndDropped) {
  dlg->SetHotKey(10150, true, "");
  dlg->SetHotKey(10150, true, "{not json");
  Settle();
  // The empty text and the malformed JSON end in different log lines, one for each call above.
  EXPECT_EQ(logs.Count("set hot key error shortcutType:10150,result is null"), 1);
  EXPECT_EQ(logs.Count("set shortcut fail, parse json error"), 1);
  EXPECT_EQ(Registered(10150), std::nullopt);
}

TEST_F(HotKeyTest, ShowWindowKeyIsRestoredAfterLoadAndTogglesTheWindow) {
  Sql::Instance()->Set("showWindow-shortcut-key-ok", R"({"mod":3,"key":"B"})");
  RestoreShowWindowHotKey(dlg.get());
  Settle();
  ASSERT_EQ(Registered(10150), (Key{MOD_SHIFT, 'B'}));
  ASSERT_TRUE(IsWindowVisible(dlg->m_hWnd));

  ASSERT_TRUE(win32test::PressHotKey(MOD_SHIFT, 'B'));
  ASSERT_TRUE(Pump([&] { return !IsWindowVisible(dlg->m_hWnd); }));
  EXPECT_EQ(logs.Count("执行了老板键"), 1);
  ASSERT_TRUE(win32test::PressHotKey(MOD_SHIFT, 'B'));
  // The second press of the same key brings the window back.
  ASSERT_TRUE(Pump([&] { return IsWindowVisible(dlg->m_hWnd) == TRUE; }));
}

TEST_F(HotKeyTest, HotKeyWhileAnotherIsHandledIsLoggedAndDropped) {
  g_hotKeyBusy = 1;
  // SendMessage returns after the handler, so the results can be checked at once. The answer is 1
  // for a dropped key too.
  EXPECT_EQ(dlg->SendMessage(WM_HOTKEY, 10150, 0), 1);
  EXPECT_TRUE(IsWindowVisible(dlg->m_hWnd));
  EXPECT_EQ(logs.Count("上一次快捷键还未执行完成"), 1);
  // The dropped key must leave the flag alone, since it belongs to the key still being handled.
  EXPECT_EQ(g_hotKeyBusy, 1);

  g_hotKeyBusy = 0;
  EXPECT_EQ(dlg->SendMessage(WM_HOTKEY, 10152, 0), 1);
  EXPECT_EQ(logs.Count("执行了下一台切换"), 1);
  EXPECT_EQ(g_hotKeyBusy, 0);
}

}  // namespace
