// Key mapping on preview windows of simulated phones: the app in front gets
// its plan in the core library, the plan list of the chooser page, the editor
// toggle with its sizes and refusals, and leaving key mapping.
#include <gtest/gtest.h>
#include <win32/test/heap.h>

#include <algorithm>
#include <atomic>
#include <chrono>

#include "KeyBoardSelectPlanDlg.h"
#include "KeyBoardSetDlgTestPeer.h"
#include "NoticeNomalDlg.h"
#include "PreviewFixture.h"
#include "PreviewTestPeer.h"
#include "common/cef/BridgeHost.h"
#include "common/cef/CefWebClientTestPeer.h"
#include "common/cef/ClientAppRender.h"
#include "keyboard/PackageConfigs.h"
#include "keyboard/PackageConfigsMp.h"
#include "keyboard/PackageConfigsTestPeer.h"
#include "support/Eventually.h"
#include "support/Files.h"

namespace {

// A catalogue plan with one tap key whose ucid names the plan.
std::string PlanText(const std::string& ucid) {
  return R"({"keyboardConfig":{"mouseCenter":{"x":5000,"y":5000}},"keyboardMappings":[{"ucid":")" + ucid +
         R"(","class":"ClassKeyboardPoint","data":{"key":65,"secondKey":0,"point":{"x":2500,"y":5000},"type":0}}]})";
}

struct CatalogPlan {
  std::string file;
  std::string package;
  int width = 0, height = 0;  // 0: any size (type 1)
};

struct Mapping {
  std::string phone, text, length;
};

class KeymapTest : public PreviewTest {
 protected:
  // Pages get the bridge's window functions; their requests reach the
  // main window as start-up wires it.
  CefRefPtr<CefApp> MakeApp() override { return new ClientAppRender(); }
  void SetUp() override {
    // Nothing answers here: the update keeps the catalogue already unpacked.
    // Set before the fixture starts threads: their getenv races a setenv.
    setenv(kResourceHostVariable, "http://127.0.0.1:1", 1);
    PreviewTest::SetUp();
    SetBridgeHost(MainDlgBridgeHost());
    unpacked = root / "config" / "package_configs_1005_";
    custom = root / "config" / "customizeConfigs";
    fs::create_directories(unpacked);
    fs::create_directories(custom);
    // A catalogue of this test's own, set up as start-up does.
    Install(new PackageConfigs());
    PackageConfigs::instance->init();
    ASSERT_TRUE(Pump([] { return PackageConfigs::instance->isReady(); }));
    ASSERT_EQ(PackageConfigsTestPeer::UnpackedFolder(*PackageConfigs::instance), WinPath(unpacked, true));
  }
  void TearDown() override {
    PreviewTest::TearDown();
    SetBridgeHost(nullptr);
    unsetenv(kResourceHostVariable);
  }

  // Makes the catalogue the process's one; earlier ones stay reachable.
  static void Install(PackageConfigs* configs) {
    static std::vector<std::unique_ptr<PackageConfigs>> earlier;
    if (PackageConfigs::instance) earlier.emplace_back(PackageConfigs::instance);
    PackageConfigs::instance = configs;
  }
  // From here on the catalogue is one whose update is still to run (as at
  // start-up): requests wait until the test calls its updateConfigs.
  PackageConfigs& InstallUpdatingCatalogue() {
    Install(PackageConfigsTestPeer::NotUpdatedLike(*PackageConfigs::instance));
    return *PackageConfigs::instance;
  }

  // Writes the catalogue and lets the update read it; requests that waited
  // are answered now.
  void Catalogue(const std::vector<CatalogPlan>& plans) {
    neb::CJsonObject list("[]");
    for (const CatalogPlan& plan : plans) {
      neb::CJsonObject entry;
      entry.Add("fileName", plan.file);
      entry.Add("packageNamePattern", plan.package);
      if (plan.width) {
        neb::CJsonObject size;
        size.Add("width", plan.width);
        size.Add("height", plan.height);
        entry.Add("resolutionPattern", size);
      } else {
        entry.Add("resolutionType", 1);
      }
      list.Add(entry);
      tavro_test::WriteFileBytes(unpacked / plan.file, PlanText(plan.file.substr(0, plan.file.find('.'))));
    }
    neb::CJsonObject dir;
    dir.Add("kmps", list);
    tavro_test::WriteFileBytes(unpacked / "dir_kmps.dir", dir.ToString());
    PackageConfigs::getInstance()->updateConfigs();
  }

  // The stream area LoadKeyboard measures: the window without its right
  // strip and title row.
  static SIZE Stream(HWND hwnd) {
    const RECT r = WindowRect(hwnd);
    return {r.right - r.left - 40, r.bottom - r.top - 40};
  }

  static std::vector<Mapping> Mappings(int deviceId) {
    std::vector<Mapping> out;
    for (const auto& call : coretest::CallsOf("qv_core_set_keyboard_mappings"))
      if (call.args[0] == std::to_string(deviceId)) out.push_back({call.args[0], call.args[1], call.args[2]});
    return out;
  }
  // Waits for a mapping call of the phone after the first `after` ones that
  // passes the test; returns its index or -1.
  int WaitForMapping(int deviceId, size_t after, const std::function<bool(const Mapping&)>& test) {
    int found = -1;
    Pump([&] {
      const auto all = Mappings(deviceId);
      for (size_t i = after; i < all.size(); ++i)
        if (test(all[i])) return (found = static_cast<int>(i)) >= 0;
      return false;
    });
    return found;
  }
  static bool HasPlan(const Mapping& m, const std::string& ucid) {
    return m.text.find("\"ucid\":\"" + ucid + "\"") != std::string::npos;
  }
  static bool Removed(const Mapping& m) { return m.text == "null" && m.length == "0"; }
  // Whether every mapping the core library got from index `from` on passes
  // the test: a reload may repeat a mapping late, but sends nothing else.
  bool OnlySince(int deviceId, size_t from, const std::function<bool(const Mapping&)>& test) {
    const auto all = Mappings(deviceId);
    return std::all_of(all.begin() + static_cast<std::ptrdiff_t>(std::min(from, all.size())), all.end(), test);
  }

  void PushPackage(Running& p, const std::string& package) {
    Push(p, {{40, R"({"package_name":")" + package + R"("})"}});
  }
  // The phone plays com.game.alpha, whose one plan (tall.kmp, of any size)
  // reaches the core library.
  bool PlayWithTallPlan(Running& p) {
    Push(p, {{3, Int(0)}});
    Catalogue({{"tall.kmp", "com.game.alpha"}});
    PushPackage(p, "com.game.alpha");
    return WaitForMapping(p.dlg->Device()->deviceId, 0, [](const Mapping& m) { return HasPlan(m, "tall"); }) >= 0;
  }

  // The toast the preview owns, with its text; empty when none shows.
  std::wstring WaitForToast(Running& p) {
    HWND toast = nullptr;
    Pump([&] {
      for (HWND w = ::GetWindow(p.hwnd, GW_HWNDFIRST); w; w = ::GetWindow(w, GW_HWNDNEXT))
        if (::GetWindow(w, GW_OWNER) == p.hwnd && ::IsWindowVisible(w) &&
            dynamic_cast<CNoticeNomalDlg*>(CWnd::FromHandlePermanent(w)))
          toast = w;
      return toast != nullptr;
    });
    if (!toast) return L"";
    auto* box = dynamic_cast<CNoticeNomalDlg*>(CWnd::FromHandlePermanent(toast));
    const std::wstring text = box ? box->m_text : L"";
    Pump([&] { return !::IsWindow(toast); });
    return text;
  }

  // The chooser's window for the preview, made as nothing in the client
  // makes it yet; returns its loaded page's browser.
  CefRefPtr<CefBrowser> OpenChooser(Running& p) {
    EXPECT_TRUE(PreviewTestPeer::OpenPlanChooser(*p.dlg));
    const CKeyBoardSelectPlanDlg& chooser = PreviewTestPeer::SelectPlanDlg(*p.dlg);
    CefRefPtr<CefBrowser> browser;
    EXPECT_TRUE(Pump([&] { return chooser.Client() && (browser = chooser.Client()->GetBrowser()); }));
    EXPECT_TRUE(browser && ceftest::WaitForLoad(browser) && ceftest::Flush());
    return browser;
  }
  // A plan request of the chooser page through the bridge.
  void AskPlan(CefRefPtr<CefBrowser> page, const char* type, int op, const std::string& ucid = "",
               const std::string& name = "") {
    neb::CJsonObject data;
    data.Add("deviceId", 7001);
    data.Add("type", op);
    data.Add(std::string(type) == "keyboard-plan-new" ? "plan-ucid" : "paln-ucid", ucid);
    data.Add("plan-name", name);
    neb::CJsonObject message;
    message.Add("type", type);
    message.Add("data", data);
    EXPECT_TRUE(ceftest::CallFunction(page, "web2native", {message.ToString()}).found);
  }
  // The chooser page's next "show-keyboard-select-plan" after `seen` ones.
  neb::CJsonObject NextList(CefRefPtr<CefBrowser> page, size_t* seen) {
    neb::CJsonObject out;
    Pump([&] { return ceftest::Native2Web(page).size() > *seen; });
    const auto sent = ceftest::Native2Web(page);
    if (sent.size() <= *seen) return out;
    *seen = sent.size();
    out.Parse(sent.back());
    return out;
  }
  // name, then "c" for a customised entry and "*" when selected.
  static std::vector<std::string> Shown(neb::CJsonObject& list) {
    std::vector<std::string> out;
    neb::CJsonObject& data = list["data"];
    for (int i = 0; i < data.GetArraySize(); ++i) {
      neb::CJsonObject& e = data[static_cast<unsigned>(i)];
      out.push_back(e.GetString("plan-name") + (e.GetBool("can-delete", false) ? "c" : "") +
                    (e.GetBool("is-select", false) ? "*" : ""));
    }
    return out;
  }
  // The window's plan list as Shown gives the page's.
  static std::vector<std::string> Listed(CPreviewBaseDlg& dlg) {
    std::vector<std::string> out;
    for (const KeyboardPlanEntry& e : PreviewTestPeer::KeyboardPlans(dlg))
      out.push_back(e.planName + (e.canDelete ? "c" : "") + (e.isSelect ? "*" : ""));
    return out;
  }
  static std::string UcidOf(neb::CJsonObject& list, int i) {
    return list["data"][static_cast<unsigned>(i)].GetString("plan-ucid");
  }
  static std::wstring ChosenPlan() {
    PackageSetting setting;
    PackageConfigs::readPackageSetting("com.game.alpha", setting);
    return setting.keyboardId;
  }

  fs::path unpacked, custom;
};

TEST_F(KeymapTest, TheGameInFrontGetsThePlanOfItsWindowShapeAndTheLauncherNone) {
  Running& tall = Start(Phone(7001));
  Running& wide = Start(Phone(7002));
  Push(wide, {{3, Int(1)}});  // plays, turned: the window becomes wide
  ASSERT_TRUE(Pump([&] { return Stream(wide.hwnd).cx > Stream(wide.hwnd).cy; }));
  Push(tall, {{3, Int(0)}});
  const SIZE t = Stream(tall.hwnd), w = Stream(wide.hwnd);
  ASSERT_LT(t.cx, t.cy);
  Catalogue({{"tall.kmp", "com.game.alpha", t.cx, t.cy}, {"wide.kmp", "com.game.alpha", w.cx, w.cy}});

  // Playing without a known app loads the launcher, which has no plan.
  for (int id : {7001, 7002}) EXPECT_GE(WaitForMapping(id, 0, Removed), 0) << id;
  EXPECT_EQ(PreviewTestPeer::PackageName(*tall.dlg), "com.android.launcher8");

  const size_t before = Mappings(7001).size();
  PushPackage(tall, "com.game.alpha");
  PushPackage(wide, "com.game.alpha");
  const int got = WaitForMapping(7001, before, [](const Mapping& m) { return HasPlan(m, "tall"); });
  ASSERT_GE(got, 0);
  EXPECT_GE(WaitForMapping(7002, 0, [](const Mapping& m) { return HasPlan(m, "wide"); }), 0);
  const Mapping m = Mappings(7001)[got];
  EXPECT_EQ(m.length, std::to_string(m.text.size()));
  neb::CJsonObject doc;
  ASSERT_TRUE(doc.Parse(m.text)) << m.text;
  EXPECT_EQ(doc["keyboardConfig"].GetInt("selectRightMouseMove", -1), 0);
  EXPECT_EQ(doc["keyboardMappings"].GetArraySize(), 1);
  EXPECT_FALSE(HasPlan(m, "wide"));

  const auto plans = PreviewTestPeer::KeyboardPlans(*tall.dlg);
  ASSERT_EQ(plans.size(), 1u);
  EXPECT_EQ(plans[0].planName, "tall");
  EXPECT_EQ(plans[0].planId, L"tall.kmp");
  EXPECT_TRUE(plans[0].isSelect);
  EXPECT_FALSE(plans[0].canModify || plans[0].canDelete);
  EXPECT_EQ(plans[0].planUcid.size(), 32u);

  // The launcher in front again: the window's mappings are removed.
  const size_t withPlan = Mappings(7001).size();
  PushPackage(tall, "com.android.launcher8");
  EXPECT_GE(WaitForMapping(7001, withPlan, Removed), 0);
  EXPECT_TRUE(PreviewTestPeer::KeyboardPlans(*tall.dlg).empty());

  // The stream stops: key mapping is left, the writer goes without a save
  // and the core keeps what it had.
  EXPECT_TRUE(PreviewTestPeer::HasMappingWriter(*wide.dlg));
  const size_t wideCalls = Mappings(7002).size();
  Push(wide, {{109, ""}});
  EXPECT_FALSE(PreviewTestPeer::HasMappingWriter(*wide.dlg));
  EXPECT_EQ(Mappings(7002).size(), wideCalls);
  EXPECT_TRUE(fs::is_empty(custom));
}

// Shown names as the chooser page lists them, from the catalogue's answer.
TEST_F(KeymapTest, PlanNamesAreMadeUniqueAndCopiesMarked) {
  Catalogue({});
  Running& p = Start(Phone(7001));
  PushPackage(p, "com.game.alpha");
  ASSERT_EQ(PreviewTestPeer::PackageName(*p.dlg), "com.game.alpha");
  // The catalogue's own answer (no plan) has come and gone.
  ASSERT_GE(WaitForMapping(7001, 0, Removed), 0);
  struct Case {
    const char* name;
    std::vector<std::wstring> recommends, customizes;
    std::wstring chosen;
    std::vector<std::string> shown;  // name, then "c" for a customised entry and "*" when selected
  } cases[] = {
      {"same name: a number is appended, a repeated id listed once",
       {L"a(Plan).kmp", L"b(Plan).kmp", L"a(Plan).kmp", L"c(Other).kmp"},
       {},
       L"b(Plan).kmp",
       {"Plan", "Plan1*", "Other"}},
      {"a copy of a catalogue plan shows its name, marked; a second such copy is not listed",
       {L"a(Plan).kmp"},
       {L"com.game.alpha_a(Plan).kmp", L"com.game.alpha_z(Plan).kmp"},
       L"com.game.alpha_a(Plan).kmp",
       {"Plan", "Plan[已修改]c*"}},
      {"the package's prefix is cut from a customised name",
       {},
       {L"com.game.alpha_Mine.kmp", L"com.game.alpha_.kmp"},
       L"",
       {"Minec", "com.game.alpha_c"}},
  };
  for (const Case& c : cases) {
    p.dlg->LoadKeyboard("com.game.alpha");  // a new list; the catalogue's own answer adds nothing
    zeph::EnvironmentCache env;
    static_cast<KeyboardEnv&>(env) = PreviewTestPeer::KeyboardEnvironment(*p.dlg);
    env.keyboardRecommends = c.recommends;
    env.keyboardCustomizes = c.customizes;
    env.keyboardId = c.chosen;
    PreviewTestPeer::OnKeyboardEnvironment(*p.dlg, env);
    EXPECT_EQ(Listed(*p.dlg), c.shown) << c.name;
  }
  // An answer for another app than the one in front, or for a stream shape
  // no longer asked for, changes nothing.
  zeph::EnvironmentCache stale;
  static_cast<KeyboardEnv&>(stale) = PreviewTestPeer::KeyboardEnvironment(*p.dlg);
  stale.packageName = "com.game.before";
  stale.keyboardRecommends = {L"x(Old).kmp"};
  PreviewTestPeer::OnKeyboardEnvironment(*p.dlg, stale);
  static_cast<KeyboardEnv&>(stale) = PreviewTestPeer::KeyboardEnvironment(*p.dlg);
  stale.width += 1;
  PreviewTestPeer::OnKeyboardEnvironment(*p.dlg, stale);
  EXPECT_EQ(PreviewTestPeer::KeyboardPlans(*p.dlg).size(), 2u);
}

// Each answer after LoadKeyboard adds its plans to the list (names made
// unique within the answer); the next LoadKeyboard starts the list again.
TEST_F(KeymapTest, EachAnswerAddsItsPlansUntilTheNextLoad) {
  Catalogue({});
  Running& p = Start(Phone(7001));
  PushPackage(p, "com.game.alpha");
  ASSERT_EQ(PreviewTestPeer::PackageName(*p.dlg), "com.game.alpha");
  ASSERT_GE(WaitForMapping(7001, 0, Removed), 0);  // the catalogue's own answer (no plan)
  auto answer = [&p](std::vector<std::wstring> recommends, std::wstring chosen) {
    zeph::EnvironmentCache env;
    static_cast<KeyboardEnv&>(env) = PreviewTestPeer::KeyboardEnvironment(*p.dlg);
    env.keyboardRecommends = std::move(recommends);
    env.keyboardId = std::move(chosen);
    return env;
  };
  PreviewTestPeer::OnKeyboardEnvironment(*p.dlg, answer({L"a(Plan).kmp", L"b(Plan).kmp"}, L"b(Plan).kmp"));
  const std::string first = PreviewTestPeer::KeyboardPlans(*p.dlg).at(0).planUcid;
  PreviewTestPeer::OnKeyboardEnvironment(*p.dlg, answer({L"c(Other).kmp"}, L""));
  EXPECT_EQ(Listed(*p.dlg), (std::vector<std::string>{"Plan", "Plan1*", "Other"}));
  EXPECT_EQ(PreviewTestPeer::KeyboardPlans(*p.dlg).at(0).planUcid, first);
  p.dlg->LoadKeyboard("com.game.alpha");
  EXPECT_TRUE(PreviewTestPeer::KeyboardPlans(*p.dlg).empty());
}

// Opening a 360 x 500 window with its 40-pixel strip: 446 x 620, then
// 726 x 620 with the editor over the stream; closing gives the width back.
// A sync group or a macro record refuses the opening with a toast.
TEST_F(KeymapTest, EditorToggleSizesTheWindowAndRefusesWhileBusy) {
  DEVICEINFO info = Phone(7001, {100, 100, 460, 600});  // placed as a group member is
  Running& p = Start(info);
  Push(p, {{3, Int(0)}});
  ASSERT_EQ(RectText(WindowRect(p.hwnd)), RectText(RECT{100, 100, 460, 600}));
  // A plan only for the stream the open editor leaves: 406 x 580.
  Catalogue({{"fits.kmp", "com.game.alpha", 406, 580}});
  PushPackage(p, "com.game.alpha");
  ASSERT_GE(WaitForMapping(7001, 0, [](const Mapping& m) { return Removed(m); }), 0);
  const size_t calls = Mappings(7001).size();

  DoubleClickKeyButton(p.hwnd);
  EXPECT_EQ(WaitForToast(p), L"同步操作中，无法设置按键");
  EXPECT_EQ(PreviewTestPeer::KeyboardSetShown(*p.dlg), 0);
  info.inSyncGroup = false;
  info.isMacroRecord = 1;
  p.dlg->SetDeviceInfo(info);
  DoubleClickKeyButton(p.hwnd);
  EXPECT_EQ(WaitForToast(p), L"宏录制中，无法设置按键");
  EXPECT_EQ(PreviewTestPeer::KeyboardSetShown(*p.dlg), 0);
  EXPECT_EQ(RectText(WindowRect(p.hwnd)), RectText(RECT{100, 100, 460, 600}));

  info.isMacroRecord = 0;
  p.dlg->SetDeviceInfo(info);
  const size_t reports = ceftest::Native2Web(MainBrowser()).size();
  DoubleClickKeyButton(p.hwnd);
  ASSERT_TRUE(Pump([&] { return EditorShown(*p.dlg, p.hwnd); }));
  EXPECT_EQ(RectText(WindowRect(p.hwnd)), RectText(RECT{100, 100, 100 + 726, 100 + 620}));
  EXPECT_EQ(RectText(WindowRect(PreviewTestPeer::KeyboardSetDlg(*p.dlg).m_hWnd)), RectText(RECT{100, 140, 100 + 406, 720}));
  EXPECT_EQ(::GetWindow(PreviewTestPeer::KeyboardSetDlg(*p.dlg).m_hWnd, GW_OWNER), p.render);
  EXPECT_EQ(KeyBoardSetDlgTestPeer::OwnerWindow(PreviewTestPeer::KeyboardSetDlg(*p.dlg)), p.hwnd);
  // The opening sets the key-mapping environment to the stream it leaves.
  const KeyboardEnv env = PreviewTestPeer::KeyboardEnvironment(*p.dlg);
  EXPECT_EQ(env.width, 406);
  EXPECT_EQ(env.height, 580);
  EXPECT_EQ(env.rotation, 0);
  // The new shape has no answer yet: it is asked for, and its plan fills the
  // editor, reaches the core library and is the one the list marks.
  ASSERT_TRUE(Pump([&] { return !PreviewTestPeer::KeyboardSetDlg(*p.dlg).GetDrawItems().empty(); }));
  const int fits = WaitForMapping(7001, calls, [](const Mapping& m) { return HasPlan(m, "fits"); });
  ASSERT_GE(fits, 0);
  EXPECT_TRUE(OnlySince(7001, calls, [](const Mapping& m) { return Removed(m) || HasPlan(m, "fits"); }));
  EXPECT_EQ(Listed(*p.dlg), std::vector<std::string>{"fits*"});
  ASSERT_TRUE(Pump([&] {
    const auto sent = ceftest::Native2Web(MainBrowser());
    return sent.size() > reports &&
           sent.back() ==
               R"({"type":"response-report-event","data":{"type":"click-toolbar-keyboard","deviceId":"7001"}})";
  }));

  // Closing: the width comes back, the height reached stays; the core
  // library keeps the editor's plan.
  DoubleClickKeyButton(p.hwnd);
  ASSERT_TRUE(Pump([&] { return EditorClosed(*p.dlg, p.hwnd); }));
  EXPECT_EQ(RectText(WindowRect(p.hwnd)), RectText(RECT{100, 100, 100 + 446, 100 + 620}));
  EXPECT_TRUE(OnlySince(7001, fits, [](const Mapping& m) { return HasPlan(m, "fits"); }));

  // A wide window opens in landscape (rotation 90); a later tall one at 0.
  ::SetWindowPos(p.hwnd, nullptr, 100, 100, 1000, 700, SWP_NOZORDER | SWP_NOACTIVATE);
  DoubleClickKeyButton(p.hwnd);
  // The rotation is set with the editor's size at every opening.
  ASSERT_TRUE(Pump([&] { return PreviewTestPeer::KeyboardSetShown(*p.dlg) == 1 && PreviewTestPeer::KeyboardEnvironment(*p.dlg).rotation == 90; }));
  DoubleClickKeyButton(p.hwnd);
  ASSERT_TRUE(Pump([&] { return EditorClosed(*p.dlg, p.hwnd); }));
  ::SetWindowPos(p.hwnd, nullptr, 100, 100, 400, 700, SWP_NOZORDER | SWP_NOACTIVATE);
  DoubleClickKeyButton(p.hwnd);
  ASSERT_TRUE(Pump([&] { return PreviewTestPeer::KeyboardSetShown(*p.dlg) == 1 && PreviewTestPeer::KeyboardEnvironment(*p.dlg).rotation == 0; }));

  // The close button (1003) leaves key mapping: it closes the open editor
  // and says so, and the window stays; with no editor open it closes the
  // window.
  const HWND close = GetDlgItem(p.hwnd, 1003);
  SendMessageW(close, BM_CLICK, 0, 0);
  EXPECT_EQ(PreviewTestPeer::KeyboardSetShown(*p.dlg), 0);
  EXPECT_TRUE(Pump([&] { return EditorClosed(*p.dlg, p.hwnd); }));
  EXPECT_FALSE(Pump([&] { return PreviewTestPeer::Closed(*p.dlg); }, 300));
  SendMessageW(close, BM_CLICK, 0, 0);
  EXPECT_TRUE(Pump([&] { return Ended(p); }));
}

// A push that loads key mapping while the editor opens (here it reads the
// window's size just before the opening moves it) leaves the editor's shape:
// the size and the editor flag are read under the lock the opening sets the
// shape under, so whichever comes second sees the other whole.
TEST_F(KeymapTest, ALoadDuringTheEditorsOpeningKeepsTheEditorsShape) {
  DEVICEINFO info = Phone(7001, {100, 100, 460, 600});  // placed as a group member is
  Running& p = Start(info);
  Push(p, {{3, Int(0)}});
  info.inSyncGroup = false;  // then out of the group: the editor may open
  p.dlg->SetDeviceInfo(info);
  Catalogue({{"editor.kmp", "com.game.alpha", 406, 580}});
  PushPackage(p, "com.game.alpha");
  const size_t reports = ceftest::Native2Web(MainBrowser()).size();
  std::atomic<bool> armed{true};
  SetLoadKeyboardProbe([&](CPreviewBaseDlg* loading) {
    if (loading != p.dlg.get() || !armed.exchange(false)) return;
    DoubleClickKeyButton(p.hwnd);
    // The opening moves the window; its report to the page comes after it
    // set the shape, which it cannot while the load holds the lock.
    EXPECT_TRUE(tavro_test::Eventually([&] { return WindowRect(p.hwnd).right == 100 + 726; }));
    tavro_test::Eventually([&] { return ceftest::Native2Web(MainBrowser()).size() > reports; },
                           std::chrono::milliseconds(2000));
  });
  PushPackage(p, "com.game.alpha");
  SetLoadKeyboardProbe(nullptr);
  EXPECT_FALSE(armed);
  ASSERT_TRUE(Pump([&] { return EditorShown(*p.dlg, p.hwnd); }));
  ASSERT_TRUE(Pump([&] { return ceftest::Native2Web(MainBrowser()).size() > reports; }));
  const KeyboardEnv env = PreviewTestPeer::KeyboardEnvironment(*p.dlg);
  EXPECT_EQ(env.width, 406);
  EXPECT_EQ(env.height, 580);
  EXPECT_GE(WaitForMapping(7001, 0, [](const Mapping& m) { return HasPlan(m, "editor"); }), 0);
}

// One environment for the core library, the editor and the chooser's list:
// the editor's opening sets its size and, on a wide stream, its rotation.
// The answer to LoadKeyboard asked before the opening (here the catalogue
// was still updating) is for a shape no longer asked and is dropped; the
// answer for the editor's shape decides all three. Asked again for a new
// shape, the list keeps the handles the chooser page holds.
TEST_F(KeymapTest, TheCoreTheEditorAndTheListFollowOneEnvironment) {
  DEVICEINFO info = Phone(7001, {100, 100, 460, 600});  // placed as a group member is
  Running& p = Start(info);
  Push(p, {{3, Int(0)}});
  ASSERT_EQ(RectText(WindowRect(p.hwnd)), RectText(RECT{100, 100, 460, 600}));
  info.inSyncGroup = false;  // then out of the group: the editor may open
  p.dlg->SetDeviceInfo(info);
  // The stream is 320 x 460; with the editor open 406 x 580; on the wide
  // window below 960 x 660, which turned (rotation 90) compares as 660 x 960.
  Catalogue({{"stream.kmp", "com.game.alpha", 320, 460},
             {"editor.kmp", "com.game.alpha", 406, 580},
             {"flat.kmp", "com.game.alpha", 960, 660},
             {"turned.kmp", "com.game.alpha", 660, 960}});
  ASSERT_GE(WaitForMapping(7001, 0, Removed), 0);  // the launcher: no plan
  PackageConfigs& updating = InstallUpdatingCatalogue();
  const size_t before = Mappings(7001).size();
  PushPackage(p, "com.game.alpha");
  ASSERT_TRUE(Pump([&] { return PackageConfigsTestPeer::PendingAt(updating, 320, 460); }));
  DoubleClickKeyButton(p.hwnd);
  ASSERT_TRUE(Pump([&] { return EditorShown(*p.dlg, p.hwnd); }));
  // The editor's refill asks for the shape its opening set.
  ASSERT_TRUE(Pump([&] { return PackageConfigsTestPeer::PendingAt(updating, 406, 580); }));
  updating.updateConfigs();  // answers both, in order
  EXPECT_GE(WaitForMapping(7001, before, [](const Mapping& m) { return HasPlan(m, "editor"); }), 0);
  EXPECT_TRUE(Pump([&] { return !PreviewTestPeer::KeyboardSetDlg(*p.dlg).GetDrawItems().empty(); }));
  for (const Mapping& m : Mappings(7001)) EXPECT_FALSE(HasPlan(m, "stream")) << m.text;
  EXPECT_EQ(logs.Count(" PackageConfigs::readMapping stream.kmp"), 0);
  EXPECT_EQ(Listed(*p.dlg), std::vector<std::string>{"editor*"});

  CefRefPtr<CefBrowser> page = OpenChooser(p);
  ASSERT_TRUE(page);
  size_t seen = 0;
  AskPlan(page, "keyboard-plan", 0);
  neb::CJsonObject list = NextList(page, &seen);
  ASSERT_EQ(Shown(list), std::vector<std::string>{"editor*"});
  const std::string handle = UcidOf(list, 0);
  // Opened again on a wide window: the stream left (960 x 660) is turned,
  // and the plan looked up so reaches the core and the editor; the list
  // marks it and keeps the handle it gave.
  DoubleClickKeyButton(p.hwnd);
  ASSERT_TRUE(Pump([&] { return EditorClosed(*p.dlg, p.hwnd); }));
  ::SetWindowPos(p.hwnd, nullptr, 100, 100, 1000, 700, SWP_NOZORDER | SWP_NOACTIVATE);
  size_t calls = Mappings(7001).size();
  DoubleClickKeyButton(p.hwnd);
  ASSERT_GE(WaitForMapping(7001, calls, [](const Mapping& m) { return HasPlan(m, "turned"); }), 0);
  const KeyboardEnv env = PreviewTestPeer::KeyboardEnvironment(*p.dlg);
  EXPECT_EQ(env.width, 960);
  EXPECT_EQ(env.height, 660);
  EXPECT_EQ(env.rotation, 90);
  EXPECT_GT(logs.Count(" PackageConfigs::readMapping turned.kmp"), 0);
  EXPECT_EQ(logs.Count(" PackageConfigs::readMapping flat.kmp"), 0);
  AskPlan(page, "keyboard-plan", 0);
  list = NextList(page, &seen);
  EXPECT_EQ(Shown(list), (std::vector<std::string>{"editor", "turned*"}));
  EXPECT_EQ(UcidOf(list, 0), handle);
  // The handle still chooses its plan, for the core as for the list.
  calls = Mappings(7001).size();
  AskPlan(page, "keyboard-plan", 4, handle);
  EXPECT_GE(WaitForMapping(7001, calls, [](const Mapping& m) { return HasPlan(m, "editor"); }), 0);
  EXPECT_EQ(ChosenPlan(), L"editor.kmp");
  AskPlan(page, "keyboard-plan", 0);
  list = NextList(page, &seen);
  EXPECT_EQ(Shown(list), (std::vector<std::string>{"editor*", "turned"}));
  EXPECT_EQ(UcidOf(list, 0), handle);
  for (const Mapping& m : Mappings(7001)) EXPECT_FALSE(HasPlan(m, "flat")) << m.text;
  PreviewTestPeer::ClosePlanChooser(*p.dlg);
}

// An answer for a shape set before the one asked now (the editor's opening
// or a new load came between) is dropped, and the shape set now is asked
// for: its plan reaches the core library again.
TEST_F(KeymapTest, AnAnswerForAnEarlierShapeIsDroppedAndTheShapeNowAskedFor) {
  Running& p = Start(Phone(7001));
  Push(p, {{3, Int(0)}});
  const SIZE s = Stream(p.hwnd);
  Catalogue({{"stream.kmp", "com.game.alpha", s.cx, s.cy}});
  PushPackage(p, "com.game.alpha");
  const int got = WaitForMapping(7001, 0, [](const Mapping& m) { return HasPlan(m, "stream"); });
  ASSERT_GE(got, 0);
  zeph::EnvironmentCache earlier;
  static_cast<KeyboardEnv&>(earlier) = PreviewTestPeer::KeyboardEnvironment(*p.dlg);
  earlier.width += 1;
  earlier.keyboardRecommends = {L"x(Old).kmp"};
  earlier.keyboardId = L"x(Old).kmp";
  PreviewTestPeer::OnKeyboardEnvironment(*p.dlg, earlier);
  EXPECT_EQ(Listed(*p.dlg), std::vector<std::string>{"stream*"});
  EXPECT_GE(WaitForMapping(7001, got + 1, [](const Mapping& m) { return HasPlan(m, "stream"); }), 0);
  EXPECT_EQ(logs.Count(" PackageConfigs::readMapping x(Old).kmp"), 0);
  EXPECT_EQ(Listed(*p.dlg), std::vector<std::string>{"stream*"});
}

// A request made again for the shape in front (a reload that found no
// answer) may be answered before LoadKeyboard's own: the plan is listed once.
TEST_F(KeymapTest, APlanIsListedOnceWhenARequestMadeAgainIsAnsweredFirst) {
  Running& p = Start(Phone(7001));
  ASSERT_TRUE(PlayWithTallPlan(p));
  zeph::EnvironmentCache answer;
  ASSERT_TRUE(PackageConfigs::getInstance()->getCacheList(PreviewTestPeer::KeyboardEnvironment(*p.dlg), answer));
  // The catalogue updates again: the load below waits for it.
  PackageConfigs& updating = InstallUpdatingCatalogue();
  p.dlg->LoadKeyboard("com.game.alpha");
  ASSERT_TRUE(Pump([&] { return PackageConfigsTestPeer::PendingAt(updating, answer.width, answer.height); }));
  EXPECT_TRUE(PreviewTestPeer::KeyboardPlans(*p.dlg).empty());
  PreviewTestPeer::OnKeyboardEnvironment(*p.dlg, answer, false);  // the request made again
  PreviewTestPeer::OnKeyboardEnvironment(*p.dlg, answer);         // LoadKeyboard's
  EXPECT_EQ(Listed(*p.dlg), std::vector<std::string>{"tall*"});
  const size_t calls = Mappings(7001).size();
  updating.updateConfigs();  // the waiting requests are answered too
  EXPECT_GE(WaitForMapping(7001, calls, [](const Mapping& m) { return HasPlan(m, "tall"); }), 0);
  EXPECT_EQ(Listed(*p.dlg), std::vector<std::string>{"tall*"});
}

// The page's plan requests (list, create twice, rename, select, delete)
// change the list, the files and the settings; the answers reach the
// chooser's page.
TEST_F(KeymapTest, PlanRequestsOfTheChooserPage) {
  Running& p = Start(Phone(7001));
  ASSERT_TRUE(PlayWithTallPlan(p));
  CefRefPtr<CefBrowser> page = OpenChooser(p);
  ASSERT_TRUE(page);
  EXPECT_EQ(page->GetMainFrame()->GetURL().ToString().find("deviceId=7001"),
            page->GetMainFrame()->GetURL().ToString().size() - 13);
  size_t seen = 0;

  // With the editor closed the page gets no answer.
  AskPlan(page, "keyboard-plan", 0);
  ceftest::Flush();
  DoubleClickKeyButton(p.hwnd);
  ASSERT_TRUE(Pump([&] { return PreviewTestPeer::KeyboardSetShown(*p.dlg) == 1; }));
  AskPlan(page, "keyboard-plan", 0);
  neb::CJsonObject list = NextList(page, &seen);
  EXPECT_EQ(seen, 1u);
  EXPECT_EQ(list.GetString("type"), "show-keyboard-select-plan");
  EXPECT_EQ(list.GetString("deviceId"), "7001");
  EXPECT_EQ(Shown(list), std::vector<std::string>{"tall*"});
  const std::string tallUcid = UcidOf(list, 0);

  // Create N twice: N and N_1, a fresh handle for the second, only it chosen;
  // its empty plan reaches the core as "{}".
  size_t calls = Mappings(7001).size();
  AskPlan(page, "keyboard-plan-new", 1, "u1", "N");
  list = NextList(page, &seen);
  EXPECT_EQ(Shown(list), (std::vector<std::string>{"tall", "Nc*"}));
  EXPECT_EQ(UcidOf(list, 1), "u1");
  AskPlan(page, "keyboard-plan-new", 1, "u1", "N");
  list = NextList(page, &seen);
  EXPECT_EQ(Shown(list), (std::vector<std::string>{"tall", "Nc", "N_1c*"}));
  const std::string n1 = UcidOf(list, 2);
  EXPECT_EQ(n1.size(), 32u);
  EXPECT_NE(n1, "u1");
  EXPECT_TRUE(fs::exists(custom / "com.game.alpha_(N).kmp"));
  EXPECT_TRUE(fs::exists(custom / "com.game.alpha_(N_1).kmp"));
  EXPECT_EQ(ChosenPlan(), L"com.game.alpha_(N_1).kmp");
  EXPECT_GE(WaitForMapping(7001, calls, [](const Mapping& m) { return m.text == "{}" && m.length == "2"; }), 0);

  // Rename N_1 to M: the file and the setting follow; no list is sent.
  AskPlan(page, "keyboard-plan", 2, n1, "M");
  AskPlan(page, "keyboard-plan", 0);
  list = NextList(page, &seen);
  EXPECT_EQ(Shown(list), (std::vector<std::string>{"tall", "Nc", "Mc*"}));
  EXPECT_TRUE(fs::exists(custom / "com.game.alpha_(M).kmp"));
  EXPECT_FALSE(fs::exists(custom / "com.game.alpha_(N_1).kmp"));
  EXPECT_EQ(ChosenPlan(), L"com.game.alpha_(M).kmp");

  // Select the catalogue plan: the core gets it again.
  calls = Mappings(7001).size();
  AskPlan(page, "keyboard-plan", 4, tallUcid);
  EXPECT_GE(WaitForMapping(7001, calls, [](const Mapping& m) { return HasPlan(m, "tall"); }), 0);
  EXPECT_EQ(ChosenPlan(), L"tall.kmp");

  // Delete N (not chosen), then choose M and delete it: the core's mappings
  // are removed as no plan is chosen any more.
  AskPlan(page, "keyboard-plan", 3, UcidOf(list, 1));
  AskPlan(page, "keyboard-plan", 4, n1);
  calls = Mappings(7001).size();
  AskPlan(page, "keyboard-plan", 3, n1);
  EXPECT_GE(WaitForMapping(7001, calls, Removed), 0);
  EXPECT_FALSE(fs::exists(custom / "com.game.alpha_(N).kmp"));
  EXPECT_FALSE(fs::exists(custom / "com.game.alpha_(M).kmp"));
  EXPECT_EQ(ChosenPlan(), L"");

  // A name that would leave the plan folder is refused.
  AskPlan(page, "keyboard-plan-new", 1, "u2", "..\\x");
  AskPlan(page, "keyboard-plan", 0);
  list = NextList(page, &seen);
  EXPECT_EQ(Shown(list), std::vector<std::string>{"tall"});
  EXPECT_EQ(logs.Count("refused plan name:..\\x"), 1);
  PreviewTestPeer::ClosePlanChooser(*p.dlg);
}

// The chooser window by itself: its page, the loading text until the page
// has loaded, and the script lines when there is nothing to run it in.
TEST_F(KeymapTest, ChooserWindowHostsThePlanPage) {
  CKeyBoardSelectPlanDlg idle;
  idle.ExecuteJs("{}", true, true);
  ASSERT_TRUE(Pump([&] { return logs.Count("exe js fun fail, client is null js:len:2") == 1; }));

  CKeyBoardSelectPlanDlg chooser;
  chooser.deviceId = 5;
  ceftest::HoldLoadEnds(true);
  ASSERT_TRUE(chooser.Create(CKeyBoardSelectPlanDlg::IDD, nullptr));
  chooser.SetWindowPos(nullptr, 0, 0, 300, 200, SWP_NOZORDER | SWP_NOMOVE);
  CefRefPtr<CefBrowser> browser;
  ASSERT_TRUE(Pump([&] { return chooser.Client() && (browser = chooser.Client()->GetBrowser()); }));
  EXPECT_EQ(CefWebClientTestPeer::Name(*chooser.Client()), L"KeyBoardPlanClient");
  EXPECT_EQ(chooser.pageLoaded, 0);
  ceftest::HoldLoadEnds(false);
  ceftest::EndHeldLoads();
  ASSERT_TRUE(Pump([&] { return chooser.pageLoaded == 1; }));
  const std::string url = browser->GetMainFrame()->GetURL().ToString();
  EXPECT_NE(url.find("shortKeyView"), std::string::npos) << url;
  EXPECT_EQ(url.substr(url.size() - 10), "deviceId=5");

  chooser.ExecuteJs("", true, true);
  ASSERT_TRUE(Pump([&] { return logs.Count("exe js fun fail, js fun is null") == 1; }));
  chooser.ExecuteJs(R"({"type":"x"})", true, true);
  chooser.ExecuteJs("plain()", false, true);
  ASSERT_TRUE(Pump([&] {
    std::vector<std::string> codes;
    for (auto& r : ceftest::Scripts())
      if (r.browserId == browser->GetIdentifier()) codes.push_back(r.code);
    return codes.size() >= 2 && codes[codes.size() - 2] == R"(native2web({"type":"x"}))" && codes.back() == "plain()";
  }));
  chooser.DestroyWindow();
}

// The main window relays a script only to a phone's chooser that has a window.
TEST_F(KeymapTest, TheMainWindowRelaysScriptsToAChooserWithAWindow) {
  Running& p = Start(Phone(7001));
  dlg->SendJsToPrewWnd(R"({"type":"relay-early"})", 7001, true, true);  // no chooser window yet
  CefRefPtr<CefBrowser> page = OpenChooser(p);
  ASSERT_TRUE(page);
  dlg->SendJsToPrewWnd(R"({"type":"relay-other"})", 7002, true, true);  // no such preview
  dlg->SendJsToPrewWnd(R"({"type":"relayed"})", 7001, true, true);
  dlg->SendJsToPrewWnd("plain()", 7001, false, true);
  auto codes = [&] {
    std::vector<std::string> out;
    for (auto& r : ceftest::Scripts())
      if (r.browserId == page->GetIdentifier()) out.push_back(r.code);
    return out;
  };
  ASSERT_TRUE(Pump([&] {
    const auto c = codes();
    return c.size() >= 2 && c[c.size() - 2] == R"(native2web({"type":"relayed"}))" && c.back() == "plain()";
  }));
  PreviewTestPeer::ClosePlanChooser(*p.dlg);
  dlg->SendJsToPrewWnd(R"({"type":"relay-late"})", 7001, true, true);
  ceftest::Flush();
  for (auto& r : ceftest::Scripts()) {
    EXPECT_EQ(r.code.find("relay-early"), std::string::npos) << r.code;
    EXPECT_EQ(r.code.find("relay-other"), std::string::npos) << r.code;
    EXPECT_EQ(r.code.find("relay-late"), std::string::npos) << r.code;
  }
}

// The catalogue's cache keeps copies of the window's request with its
// callback; the window is freed all the same once it closes, and its writer
// then saves the plan as a customised one.
// The catalogue keeps a phone's answers while a window shows it, a second
// window of the phone included, and lets them go with its last window.
TEST_F(KeymapTest, APhonesCatalogueEntriesGoWithItsLastWindow) {
  Running& first = Start(Phone(7001));
  ASSERT_TRUE(PlayWithTallPlan(first));
  ASSERT_TRUE(CloseWithoutSaving(*first.dlg));
  Running& second = Start(Phone(7001));  // a window opened while the first closes
  Push(second, {{3, Int(0)}});
  PushPackage(second, "com.game.alpha");
  Running& other = Start(Phone(7002));
  Push(other, {{3, Int(0)}});
  PushPackage(other, "com.game.alpha");
  PackageConfigs& configs = *PackageConfigs::getInstance();
  const KeyboardEnv earlier = PreviewTestPeer::KeyboardEnvironment(*first.dlg),
                    shown = PreviewTestPeer::KeyboardEnvironment(*second.dlg);
  const KeyboardEnv elsewhere = PreviewTestPeer::KeyboardEnvironment(*other.dlg);
  zeph::EnvironmentCache entry;
  ASSERT_TRUE(Pump([&] {
    return configs.getCacheList(earlier, entry) && configs.getCacheList(shown, entry) &&
           configs.getCacheList(elsewhere, entry);
  }));

  auto close = [&](Running& p) {
    std::weak_ptr<CPreviewTavroDlg> weak = p.dlg;
    for (auto& r : running)
      if (r.get() == &p) End(r);
    p.dlg.reset();
    EXPECT_TRUE(Pump([&] { return weak.expired(); }));
  };
  close(first);
  EXPECT_TRUE(configs.getCacheList(earlier, entry));
  EXPECT_TRUE(configs.getCacheList(shown, entry));
  close(second);
  // The last holder may be a pool or render thread: the entries go with it.
  EXPECT_TRUE(Pump([&] { return !configs.getCacheList(earlier, entry) && !configs.getCacheList(shown, entry); }));
  EXPECT_TRUE(configs.getCacheList(elsewhere, entry));
}

// A second after the last window of a burst ended (others may still be
// open), the allocator's free pages go back to the system.
TEST_F(KeymapTest, TheLastWindowGoneGivesFreedMemoryBack) {
  Running& p = Start(Phone(7001));
  const int compactions = win32test::HeapCompactions();
  std::weak_ptr<CPreviewTavroDlg> weak = p.dlg;
  End(running.back());
  p.dlg.reset();
  ASSERT_TRUE(Pump([&] { return weak.expired(); }));
  EXPECT_TRUE(Pump([&] { return win32test::HeapCompactions() > compactions; }));
}

TEST_F(KeymapTest, AClosedWindowIsFreedAndItsWriterSavesThePlan) {
  Running& p = Start(Phone(7001));
  ASSERT_TRUE(PlayWithTallPlan(p));
  std::weak_ptr<CPreviewTavroDlg> weak = p.dlg;
  End(running.back());
  p.dlg.reset();
  ASSERT_TRUE(Pump([&] { return weak.expired(); }));
  // The last holder may be a pool or render thread: its destructor saves.
  EXPECT_TRUE(Pump([&] { return ChosenPlan() == L"tall.kmp"; }));
  EXPECT_NE(tavro_test::ReadFileBytes(custom / "tall.kmp").find(R"("ucid":"tall")"), std::string::npos);
}

}  // namespace
