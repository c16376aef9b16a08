// The render side of the bridge against the page driver: which frames its
// window functions serve, and the settings it reads through a read-only store
// of its own after asking the browser side which instance it belongs to.
#include <gtest/gtest.h>
#include <win32/test/clipboard.h>

#include <cctype>
#include <functional>

#include "support/SqlTestPeer.h"
#include "bridge_fixture.h"
#include "common/aes/Base64Codec.h"
#include "common/cef/SettingsHandshake.h"
#include "common/commonfun/FileUtil.h"
#include "common/commonfun/StrConvert.h"
#include "common/path_mgr/PathMgr.h"
#include "common/sql/Sql.h"
#include "support/LogCapture.h"
#include "support/SettingsStore.h"

namespace {

using ceftest::JsValue;
using cefbridge::kGetLocale;

// Opens pages in a scripted browser, calls the bridge's window functions from chosen frames, and
// checks the returned value, the messages that reached the browser side and the log. Two stores
// over the same database are in play: the tests write through Sql::Instance(), while a page's
// "get" reads through Sql::RenderInstance(), which stays closed until a get_sql_path handshake has
// been answered. g_instanceSuffix decides which instance's folders and database are used, so it is
// set before the directories are created and the store is opened. Messages travel asynchronously,
// so the tests flush before they count them.
constexpr char kSecret[] = "pw-s3cr3t";

class RenderTest : public cefbridge::PageTest {
 protected:
  // The suffix is cleared before the directories are created and the store is opened, because both
  // depend on it. The stored values and the two configured page addresses are in place before the
  // base set-up runs.
  void SetUp() override {
    tavro_test::UseProcessFolders();
    g_instanceSuffix.clear();
    PathMgr::Instance()->CreateAppDirs();
    ASSERT_TRUE(Sql::Instance()->Open(""));
    ASSERT_EQ(Sql::Instance()->Set("login-userpwd", kSecret), 0);
    ASSERT_EQ(Sql::Instance()->Set("sys_locale", "zh-CN"), 0);
    root.Write("debug1.txt", R"({"main_url":"https://app.example/index.html"})");
    root.Write("debug.txt", R"({"plan_url":"https://plan.example/keys.html"})");
    PageTest::SetUp();
  }
  // The page side goes first, then both stores are closed. RenderInstance() is shared by all tests
  // in the process, and a store left open would let the next test's first get skip its handshake.
  void TearDown() override {
    PageTest::TearDown();
    Sql::RenderInstance()->Close();
    Sql::Instance()->Close();  // its folder goes with the test's data root
    g_instanceSuffix.clear();
  }
  JsValue Call(CefRefPtr<CefFrame> frame, const std::string& text) {
    return ceftest::CallFunction(frame, "web2native", {text}).value;
  }
  // The event names of the handshakes the render side started.
  std::vector<std::string> Handshakes() {
    std::vector<std::string> names;
    for (const auto& m : ceftest::ProcessMessages()) {
      auto v = m.args.empty() ? std::nullopt : JsValue::Parse(m.args[0]);
      const JsValue* type = v ? v->Find("type") : nullptr;
      if (m.name == "web2native" && type && type->AsString() == "get_sql_path")
        names.push_back(v->Find("eventName")->AsString());
    }
    return names;
  }
};

struct FrameCase {
  std::string name;
  // Run only when the case's turn comes, since most cases navigate the one shared browser and an
  // earlier frame would be gone by then.
  std::function<CefRefPtr<CefFrame>()> open;
  bool bridged;
};

struct CallCase {
  std::string function;
  std::string text;
  // Expected from a bridged frame only; the other frames get undefined whatever the call.
  JsValue answer;
  bool forwarded;
};

TEST_F(RenderTest, WindowFunctionsServeOnlyTheClientsOwnFrames) {
  tavro_test::LogCapture log;
  // Ten bytes for nine characters: the terminating NUL belongs to CF_TEXT data.
  win32test::SetClipboardBytes(CF_TEXT, std::string("clip text", 10));
  auto browser = Open(L"MainWebClient", IndexWindowsPath());
  auto mainFrameAt = [&](const std::string& url) {
    EXPECT_TRUE(ceftest::Load(browser, url)) << url;
    return browser->GetMainFrame();
  };
  const std::vector<FrameCase> frames = {
      {"local web package", [&] { return mainFrameAt(IndexWindowsPath()); }, true},
      {"main_url origin", [&] { return mainFrameAt("https://app.example/route?x=1"); }, true},
      {"key-plan page", [&] { return mainFrameAt("https://plan.example/keys.html#view"); }, true},
      {"local iframe in the local page",
       [&] {
         mainFrameAt(IndexWindowsPath());
         return ceftest::AddFrame(browser, "own", IndexWindowsPath());
       },
       true},
      {"foreign page opened by a new-tab link",
       [&] {
         // The pop-up is cancelled and its address loads in the same browser, so the main frame
         // itself has become a foreign page.
         EXPECT_TRUE(ceftest::OpenPopup(browser, "https://evil.test/", WOD_NEW_FOREGROUND_TAB).cancelled);
         EXPECT_TRUE(ceftest::WaitForLoad(browser));
         return browser->GetMainFrame();
       },
       false},
      {"foreign iframe in the local page",
       [&] {
         mainFrameAt(IndexWindowsPath());
         return ceftest::AddFrame(browser, "ad", "https://evil.test/ad");
       },
       false},
      {"pop-up on the local page",
       [&] {
         // The address is the client's own, yet the frame is refused: a local address alone does
         // not earn a pop-up the bridge.
         auto popup = ceftest::OpenPopup(browser, IndexWindowsPath(), WOD_CURRENT_TAB).popup;
         EXPECT_TRUE(popup && ceftest::WaitForLoad(popup));
         return popup ? popup->GetMainFrame() : nullptr;
       },
       false},
  };
  const std::string encrypted = Base64Codec::Instance().EncryptText(reinterpret_cast<const unsigned char*>("hello"), 5);
  // The first four calls are answered on the render side and send no message of their own. The
  // last two are passed on, and the page gets 1.
  const std::vector<CallCase> calls = {
      {"web2native", R"({"type":"get","data":{"key":"login-userpwd"}})", JsValue(kSecret), false},
      {"web2native", R"({"type":"decrypt","data":")" + encrypted + R"("})", JsValue("hello"), false},
      {"web2native", R"({"type":"client-clipboardData"})", JsValue("clip text"), false},
      {"web2native", R"({"type":"request-has-open-prev"})", JsValue(R"({"data":[]})"), false},
      {"web2native", R"({"type":"change-wnd-size"})", JsValue(1), true},
      {"Main_Cefweb_SendMouseInfo", R"({"type":"mousedown"})", JsValue(1), true},
  };
  int refusals = 0;
  for (const FrameCase& f : frames) {
    SCOPED_TRACE(f.name);
    CefRefPtr<CefFrame> frame = f.open();
    ASSERT_TRUE(frame);
    // Messages caused by opening the frame must arrive before the count is taken, or they would
    // look like traffic from the calls below.
    ASSERT_TRUE(ceftest::Flush());
    const size_t sentBefore = ceftest::ProcessMessages().size();
    // Counts only messages with this frame, function and exact text. The handshake that a first
    // "get" starts has another text, so it does not count as forwarding the "get".
    auto sentFrom = [&](const CallCase& c) {
      int n = 0;
      for (const auto& m : ceftest::ProcessMessages())
        n += m.frameId == frame->GetIdentifier() && m.name == c.function && m.args == std::vector<std::string>{c.text};
      return n;
    };
    for (const CallCase& c : calls) {
      const int before = sentFrom(c);
      auto r = ceftest::CallFunction(frame, c.function, {c.text});
      // The functions exist in foreign frames as well; the refusal happens inside the call.
      EXPECT_TRUE(r.found) << c.text;
      EXPECT_EQ(r.value, f.bridged ? c.answer : JsValue()) << c.text;
      ASSERT_TRUE(ceftest::Flush());
      EXPECT_EQ(sentFrom(c) - before, f.bridged && c.forwarded ? 1 : 0) << c.text;
      refusals += !f.bridged;
    }
    if (!f.bridged) {
      // Compares the total, because sentFrom would overlook a handshake.
      EXPECT_EQ(ceftest::ProcessMessages().size(), sentBefore);  // not even a handshake
    }
  }
  // One line per refused call: three unbridged frames times six calls make 18. Of the six, one is
  // the mouse function and five are web2native, hence the 3 and the 5 below.
  EXPECT_EQ(log.Count(" from a foreign page dropped, url:"), refusals);
  EXPECT_EQ(log.Count("LV_ERR] Main_Cefweb_SendMouseInfo from a foreign page dropped"), 3);
  EXPECT_EQ(log.Count("LV_ERR] web2native from a foreign page dropped, url:https://evil.test/ad"), 5);
  // The bridged frames did receive the password, so this shows that answering a "get" does not log
  // the value.
  EXPECT_EQ(log.Count(kSecret), 0);
}

TEST_F(RenderTest, FirstGetAsksTheBrowserSideThenReadsItsOwnReadOnlyStore) {
  tavro_test::LogCapture log;
  auto browser = Open(L"MainWebClient", IndexWindowsPath());
  auto frame = browser->GetMainFrame();
  EXPECT_FALSE(Sql::RenderInstance()->IsOpen());
  EXPECT_EQ(Call(frame, kGetLocale), JsValue("zh-CN"));
  EXPECT_EQ(Call(frame, kGetLocale), JsValue("zh-CN"));
  ASSERT_TRUE(ceftest::Flush());
  auto names = Handshakes();
  ASSERT_EQ(names.size(), 1u);  // the second get read at once
  EXPECT_TRUE(IsHandshakeName(names[0])) << names[0];
  EXPECT_EQ(log.Count("LV_INFO] get_sql_path js get_sql_path len:"), 1);

  // Its own connection, which cannot write.
  Sql* reader = Sql::RenderInstance();
  ASSERT_TRUE(reader->IsOpen());
  EXPECT_NE(SqlTestPeer::Connection(*reader), SqlTestPeer::Connection(*Sql::Instance()));
  EXPECT_EQ(reader->Set("sys_locale", "en-US"), -1);
  EXPECT_EQ(log.Count("LV_ERR] save key failed:sys_locale,err:attempt to write a readonly database"), 1);
  std::string stored;
  // Read through the browser side's store, to show that the refused write left the database
  // untouched.
  EXPECT_EQ(Sql::Instance()->Get("sys_locale", &stored), 0);
  EXPECT_EQ(stored, "zh-CN");
  // What the browser side writes, the page reads.
  ASSERT_EQ(Sql::Instance()->Set("sys_locale", "en-US"), 0);
  // The reader's open connection sees the new value without a second handshake.
  EXPECT_EQ(Call(frame, kGetLocale), JsValue("en-US"));
  // A key that was never set reads as an empty string, unlike a failed handshake, which gives
  // undefined.
  EXPECT_EQ(Call(frame, R"({"type":"get","data":{"key":"never-set"}})"), JsValue(""));

  // A new page's handler closed the store of the old one: the next get asks again.
  ASSERT_TRUE(ceftest::Load(browser, IndexWindowsPath()));
  EXPECT_FALSE(reader->IsOpen());
  EXPECT_EQ(Call(browser->GetMainFrame(), kGetLocale), JsValue("en-US"));
  ASSERT_TRUE(ceftest::Flush());
  names = Handshakes();
  ASSERT_EQ(names.size(), 2u);
  // Each handshake uses a fresh event name, so a late answer to an old one cannot be taken for the
  // new one.
  EXPECT_NE(names[0], names[1]);
}

TEST_F(RenderTest, TheRenderSideReadsTheDatabaseOfItsBrowserSidesInstance) {
  tavro_test::LogCapture log;
  // SetUp opened the first instance's database, which holds zh-CN. The store is closed and
  // reopened under suffix 2, so "second" can only come from the other database.
  Sql::Instance()->Close();
  g_instanceSuffix = L"2";
  PathMgr::Instance()->CreateAppDirs();
  root.Write("web/web2/index.html", "<html><body>second</body></html>");
  ASSERT_TRUE(Sql::Instance()->Open(""));
  ASSERT_EQ(Sql::Instance()->Set("sys_locale", "second"), 0);
  std::string page = "Z:" + (root.Root() / "web" / "web2" / "index.html").string();
  // Turns the path into the Windows form the page is opened with, for example
  // /tmp/x/web/web2/index.html into Z:\tmp\x\web\web2\index.html.
  for (auto& c : page)
    if (c == '/') c = '\\';
  auto browser = Open(L"MainWebClient", page);
  EXPECT_EQ(Call(browser->GetMainFrame(), kGetLocale), JsValue("second"));
  EXPECT_EQ(log.Count("\\tavro\\log2\\config.db"), 2);  // opened by both sides
}

TEST_F(RenderTest, AnAnswerThatIsNoInstanceNumberOpensNothing) {
  tavro_test::LogCapture log;
  auto browser = Open(L"MainWebClient", IndexWindowsPath());
  auto frame = browser->GetMainFrame();
  EXPECT_EQ(Call(frame, R"({"type":"change-wnd-size"})"), JsValue(1));  // both sides know the page now
  ASSERT_TRUE(ceftest::Flush());
  // The browser side answers with this suffix. Text that climbs out of the folder must be refused
  // before a database path is built from it.
  g_instanceSuffix = L"..\\..\\elsewhere";
  EXPECT_TRUE(Call(frame, kGetLocale).IsUndefined());
  EXPECT_EQ(log.Count("LV_ERR] get_sql_path answer refused, not an instance number"), 1);
  EXPECT_FALSE(Sql::RenderInstance()->IsOpen());
  g_instanceSuffix.clear();
  // A refused answer leaves nothing behind: once the suffix is valid again, the next get succeeds.
  EXPECT_EQ(Call(frame, kGetLocale), JsValue("zh-CN"));
}

TEST_F(RenderTest, AnUnansweredHandshakeGivesNoValueAndTheNextGetAsksAgain) {
  auto browser = Open(L"MainWebClient", IndexWindowsPath());
  auto frame = browser->GetMainFrame();
  host->SetWindow(nullptr);  // the browser side drops every message without a main window
  EXPECT_TRUE(Call(frame, kGetLocale).IsUndefined());
  EXPECT_FALSE(Sql::RenderInstance()->IsOpen());
  host->SetWindow(mainWindow);
  EXPECT_EQ(Call(frame, kGetLocale), JsValue("zh-CN"));
  ASSERT_TRUE(ceftest::Flush());
  // One handshake went unanswered and one was answered, so the failure was not remembered.
  EXPECT_EQ(Handshakes().size(), 2u);
}

// The test plays the renderer: it creates the event itself, sends get_sql_path from the page, and
// looks for the signal and the named block. Names of 31 or 33 characters, or with a "g" in place
// 32, are refused, while upper-case hex digits are accepted.
TEST_F(RenderTest, TheBrowserSideAnswersOnlyAGuidEventName) {
  tavro_test::LogCapture log;
  auto browser = Open(L"MainWebClient", IndexWindowsPath());
  const std::string guid = CreateGuidString();
  std::string upper = guid;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  struct NameCase {
    std::string name;
    bool answered;
  };
  const std::vector<NameCase> cases = {
      {guid, true},
      {upper, true},
      {"..\\..\\evil", false},
      {"abc", false},
      {guid.substr(0, 31), false},
      {guid + "0", false},
      {guid.substr(0, 31) + "g", false},
      {"", false},
  };
  for (const NameCase& c : cases) {
    const std::wstring wide = AnsiToWide(c.name);
    // Manual-reset and initially unset, so a signal stays visible until the check below. An empty
    // name creates an unnamed event, which nobody can reach by name.
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, c.name.empty() ? nullptr : wide.c_str());
    neb::CJsonObject message;
    message.Add("type", "get_sql_path");
    message.Add("eventName", c.name);
    // The page gets 1 even for a refused name, because the call only forwards the message; the
    // refusal shows on the browser side.
    EXPECT_EQ(Call(browser->GetMainFrame(), message.ToString()), JsValue(1)) << c.name;
    ASSERT_TRUE(ceftest::Flush());
    // A zero timeout only polls, which is enough because the flush came first.
    EXPECT_EQ(WaitForSingleObject(event, 0) == WAIT_OBJECT_0, c.answered) << c.name;
    // The block is named after the event with "map" appended, and must exist only when the event
    // was signalled.
    HANDLE block = OpenFileMappingW(FILE_MAP_READ, FALSE, (wide + L"map").c_str());
    EXPECT_EQ(block != nullptr, c.answered) << c.name;
    if (block) CloseHandle(block);
    if (event) CloseHandle(event);
  }
  // Five of the six bad names are refused by the GUID check; the empty one ends in the exception
  // branch counted on the next line.
  EXPECT_EQ(log.Count("LV_ERR] get_sql_path event name refused, not a GUID"), 5);
  EXPECT_EQ(log.Count("LV_ERR] get_sql_path js except"), 1);
}

}  // namespace
