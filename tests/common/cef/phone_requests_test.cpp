// Paste to phones, the screenshot-folder dialog, the preview toolbar order
// and the macro-record files, against a recording host, the core library's
// journal, the shell's scripts and a real data root and settings store.
#include <core/test/core_test.h>
#include <gtest/gtest.h>
#include <win32/test/shell.h>
#include <win32/test/clock.h>
#include <win32/test/shellexec.h>
#include <win32/test/window.h>

#include <algorithm>
#include <filesystem>

#include "bridge_fixture.h"
#include "common/cef/MacroCommands.h"
#include "common/commonfun/ToolbarOrder.h"
#include "common/path_mgr/PathMgr.h"
#include "common/sql/Sql.h"
#include "common/task/TaskThreadPool.h"
#include "support/Files.h"
#include "support/LogCapture.h"
#include "support/SavedToolbarOrder.h"
#include "support/SettingsStore.h"
#include "support/TaskPool.h"

using cefbridge::FakeHost;
using cefbridge::Json;
namespace fs = std::filesystem;

namespace {

// Hands JSON request text to the client's handlers, as the page would, and then reads back what
// came out: core library calls, host calls, shell launches and dialogs, log lines, stored settings
// and files. The base fixture puts a host, a settings store and a data root in place for every
// test, and the two derived fixtures add helpers for macro files and macro commands. The recorders
// add up over calls, so tests clear them, or count on from a known number, before each step they
// judge. Tests of timed loops must see the loop begin a wait before they move the virtual clock.
class PhoneRequestsTest : public ::testing::Test {
 protected:
  // The recorders are reset first so that nothing left by an earlier test is counted. The folders
  // are made before the store is opened, and the host is installed last, once the window it
  // reports exists.
  void SetUp() override {
    coretest::Reset();
    win32test::ResetShell();
    win32test::ResetShellExecute();
    tavro_test::UseProcessFolders();
    PathMgr::Instance()->CreateAppDirs();
    ASSERT_TRUE(Sql::Instance()->Open(""));
    window = cefbridge::MakeTopWindow(L"main");
    host = std::make_unique<FakeHost>(window);
    SetBridgeHost(host.get());
  }
  // The host is unhooked before its window is destroyed, so no request can find a host whose
  // window is already gone.
  void TearDown() override {
    SetBridgeHost(nullptr);
    DestroyWindow(window);
    Sql::Instance()->Close();  // its folder goes with the test's data root
  }
  // The data root as the client names it, with a trailing backslash.
  std::wstring WinRoot() const { return AnsiToWide(tavro_test::NarrowWinPath(root.Root())) + L"\\"; }
  fs::path MacroDir() const { return root.Root() / "macro"; }

  // Declared first and therefore destroyed last, after TearDown has closed the store that keeps
  // its file in this folder.
  cefbridge::DataRoot root;
  HWND window = nullptr;
  std::unique_ptr<FakeHost> host;
};

// ---- paste ----

using Sent = std::vector<std::string>;  // "ip:port text" in call order

// Clears the journal first, so the result holds the sends of this one request. The request goes in
// twice, parsed and as raw text; the raw text is what the handler's error lines quote after "js
// err:".
Sent Paste(const std::string& text) {
  coretest::ClearJournal();
  CefWebClient::PasteToCloudPhone(Json(text), text);
  Sent sent;
  for (const auto& call : coretest::CallsOf("qv_core_send_text_event")) {
    // Address block: no device id; the text's byte length; reserved 0.
    EXPECT_EQ(call.args[0], "null");
    // The length counts bytes, not characters: "中文" is 6 bytes in UTF-8, so the core must be told
    // 6.
    EXPECT_EQ(call.args[4], std::to_string(call.args[3].size()));
    EXPECT_EQ(call.args[5], "0");
    sent.push_back(call.args[1] + ":" + call.args[2] + " " + call.args[3]);
  }
  return sent;
}

// Only the type is put in quotes here. Devices and content are spliced in as raw JSON, so a case
// can pass an object or a string where an array belongs.
std::string PasteRequest(const std::string& type, const std::string& devices, const std::string& content) {
  return R"({"type":"request-paste-to-cloudphone","data":{"type":")" + type + R"(","deviceArr":)" + devices +
         R"(,"content":)" + content + "}}";
}

// The expected ports are one above those in the request: a phone listed with port 7000 gets its
// text on 7001, and one with 5555 on 5556.
TEST_F(PhoneRequestsTest, PasteSendsEachTextToThePhonesControlChannel) {
  const std::string two = R"([{"id":1,"ip":"10.0.0.1","port":7000},{"id":2,"ip":"10.0.0.2","port":8000}])";
  const std::string three =
      R"([{"id":1,"ip":"10.0.0.1","port":7000},{"id":2,"ip":"10.0.0.2","port":8000},{"id":3,"ip":"10.0.0.3","port":9000}])";
  // In a sequential paste phones are filtered before texts are paired with them. In the case with
  // five phones the first four lack a usable ip or port, so the fifth becomes the first kept phone
  // and gets "a", while "b" is left without a phone. Surplus on either side is dropped without an
  // error.
  struct Case {
    const char* what;
    std::string request;
    Sent sent;
  } cases[] = {
      {"every text on every phone, phone by phone",
       PasteRequest("paste-all", two, R"(["a","b","c"])"),
       {"10.0.0.1:7001 a", "10.0.0.1:7001 b", "10.0.0.1:7001 c", "10.0.0.2:8001 a", "10.0.0.2:8001 b",
        "10.0.0.2:8001 c"}},
      {"one text per phone; the third phone gets nothing",
       PasteRequest("sequential-paste", three, R"(["a","b"])"),
       {"10.0.0.1:7001 a", "10.0.0.2:8001 b"}},
      {"surplus texts get no phone",
       PasteRequest("sequential-paste", two, R"(["a","b","c"])"),
       {"10.0.0.1:7001 a", "10.0.0.2:8001 b"}},
      {"phones without port or ip are left out and the texts shift",
       PasteRequest("sequential-paste",
                    R"([{"id":1,"ip":"10.0.0.1","port":0},{"id":2,"ip":"","port":8000},{"id":3,"port":1},)"
                    R"({"id":4,"ip":"10.0.0.4","port":-5},{"id":5,"ip":"10.0.0.5","port":5555}])",
                    R"(["a","b"])"),
       {"10.0.0.5:5556 a"}},
      {"empty texts are dropped; other values give their JSON text; UTF-8 goes as it came",
       PasteRequest("paste-all", R"([{"ip":"10.0.0.9","port":7000}])", R"(["",5,{"k":1},"中文",true])"),
       {"10.0.0.9:7001 5", R"(10.0.0.9:7001 {"k":1})", "10.0.0.9:7001 中文", "10.0.0.9:7001 true"}},
      {"another type sends nothing", PasteRequest("paste", two, R"(["a"])"), {}},
      {"no phone kept: nothing to send", PasteRequest("paste-all", R"([{"ip":"","port":1}])", R"(["a"])"), {}},
  };
  for (const auto& c : cases) EXPECT_EQ(Paste(c.request), c.sent) << c.what;
}

TEST_F(PhoneRequestsTest, PasteWithoutPhonesOrTextsIsLogged) {
  const std::string phone = R"([{"ip":"10.0.0.1","port":7000}])";
  // An empty array, an object instead of an array and a missing member all count as having no
  // phones, and the same holds for texts. A request without any data is passed over silently. The
  // case without an outer type still logs, so the paste handler does not look at that member.
  struct Case {
    std::string request;
    const char* line;  // nullptr: no line
  } cases[] = {
      {R"({"type":"request-paste-to-cloudphone"})", nullptr},
      {PasteRequest("paste-all", "[]", R"(["a"])"), "LV_ERR] rq paste to phone err, has not id, js err:"},
      {PasteRequest("paste-all", R"({"ip":"10.0.0.1"})", R"(["a"])"), "LV_ERR] rq paste to phone err, has not id"},
      {R"({"data":{"type":"paste-all","content":["a"]}})", "LV_ERR] rq paste to phone err, has not id"},
      {PasteRequest("paste-all", phone, "[]"), "LV_ERR] rq paste to phone err, has not content, js err:"},
      {PasteRequest("paste-all", phone, R"("a")"), "LV_ERR] rq paste to phone err, has not content"},
  };
  for (const auto& c : cases) {
    // A fresh capture for each case, so the expected count of 1 cannot be met by a line from the
    // case before.
    tavro_test::LogCapture log;
    EXPECT_EQ(Paste(c.request), Sent{}) << c.request;
    // A line ending in "js err:" is extended by the whole request, which checks that the log
    // quotes it. The shorter lines are matched as part of the logged line.
    if (c.line)
      EXPECT_EQ(log.Count(std::string(c.line) + (std::string(c.line).ends_with("js err:") ? c.request : "")), 1)
          << c.request;
    else
      EXPECT_EQ(log.Count("LV_ERR]"), 0) << c.request;
  }
}

// ---- the screenshot folder ----

std::string FolderAnswer(const std::string& dir) {
  // Built with the same JSON library as the requests, so that the escaping of backslashes in the
  // folder need not be written out by hand.
  neb::CJsonObject answer, data;
  data.Add("type", "shoot-file-dir");
  data.Add("dir", dir);
  answer.Add("type", "response-file-dir");
  answer.Add("data", data);
  return "PostToWeb 11 " + answer.ToString();
}

std::string OpenDirRequest(const std::string& type, const std::string& dirJson) {
  return R"({"type":"request-open-dir","data":{"type":")" + type + R"(","dir":)" + dirJson + "}}";
}

// Turns text into a quoted and escaped JSON string by printing an object and cutting the value
// out. For ab the print is {"v":"ab"}, 10 characters: the first 5 are skipped, the closing brace
// is dropped, and the 4 characters "ab" with their quotes remain. This relies on ToString printing
// no spaces.
std::string JsonText(const std::string& text) {
  neb::CJsonObject o;
  o.Add("v", text);
  const std::string printed = o.ToString();
  return printed.substr(5, printed.size() - 6);
}

TEST_F(PhoneRequestsTest, FolderDialogStartsInTheAskedOrScreenshotFolderAndStoresTheChoice) {
  fs::create_directories(root.Root() / "shots");
  const std::string shots = tavro_test::NarrowWinPath(root.Root() / "shots");
  const std::wstring pictures = WinRoot() + L"pictures\\";
  // A folder name outside ASCII, so the choice must survive the way from the dialog's wide text
  // into the JSON answer and the settings.
  const std::string chosen = tavro_test::NarrowWinPath(root.Root() / "选择");
  fs::create_directories(root.Root() / "选择");
  struct Case {
    const char* what;
    std::string dir;  // JSON value
    std::wstring start;
  } cases[] = {
      {"an existing folder gets its backslash", JsonText(shots), Utf8ToWide(shots) + L"\\"},
      {"a trailing backslash is not doubled", JsonText(shots + "\\"), Utf8ToWide(shots) + L"\\"},
      {"a missing folder: the screenshot folder", JsonText(shots + "\\gone"), pictures},
      {"no folder: the screenshot folder", R"("")", pictures},
      {"not a string: the screenshot folder", "7", pictures},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Every case ends by storing its choice, and the stored folder is the fallback start. Without
    // this line the fallback cases would start in the folder chosen by the case before, not in
    // pictures.
    Sql::Instance()->SetSaveShootDir(L"");
    win32test::ResetShell();
    // The dialog's answer has to be scripted before the request, because OpenDirDialog has shown
    // the dialog and handled its result by the time it returns.
    win32test::ScriptDialogResult(Utf8ToWide(chosen));
    host->ClearCalls();
    CefWebClient::OpenDirDialog(Json(OpenDirRequest("shoot-file-dir", c.dir)));
    const auto shown = win32test::FolderBrowsesShown();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].owner, window);
    EXPECT_EQ(shown[0].title, L"请选择文件夹");
    EXPECT_EQ(shown[0].flags, static_cast<UINT>(BIF_RETURNONLYFSDIRS));
    // The start folder is expected with exactly one trailing backslash, whether or not the page
    // sent one.
    EXPECT_EQ(shown[0].selection, c.start);
    // The answer and the setting carry the chosen folder as the dialog gave it, with no backslash
    // added.
    EXPECT_EQ(host->Calls(), std::vector<std::string>{FolderAnswer(chosen)});
    EXPECT_EQ(Sql::Instance()->GetSaveShootDir(), Utf8ToWide(chosen));
  }
}

TEST_F(PhoneRequestsTest, FolderDialogCancelOtherTypesAndNoMainWindow) {
  fs::create_directories(root.Root() / "keep");
  const std::wstring keep = Utf8ToWide(tavro_test::NarrowWinPath(root.Root() / "keep"));
  Sql::Instance()->SetSaveShootDir(keep);
  // Cancelled: nothing stored, nothing sent.
  win32test::ScriptDialogCancel();
  CefWebClient::OpenDirDialog(Json(OpenDirRequest("shoot-file-dir", R"("")")));
  // The list of shown dialogs keeps growing through this test: it stays at 1 over the two requests
  // that must show nothing, and reaches 2 with the last one.
  EXPECT_EQ(win32test::FolderBrowsesShown().size(), 1u);
  // Another type, or no data: no dialog at all.
  CefWebClient::OpenDirDialog(Json(OpenDirRequest("log-file-dir", R"("")")));
  CefWebClient::OpenDirDialog(Json(R"({"type":"request-open-dir"})"));
  EXPECT_EQ(win32test::FolderBrowsesShown().size(), 1u);
  EXPECT_TRUE(host->Calls().empty());
  EXPECT_EQ(Sql::Instance()->GetSaveShootDir(), keep);

  // Without a main window the choice is stored but nobody is told.
  host->SetWindow(nullptr);
  // This folder is not created on disk, and the choice is still expected to be stored as given.
  const std::string chosen = tavro_test::NarrowWinPath(root.Root() / "other");
  win32test::ScriptDialogResult(Utf8ToWide(chosen));
  CefWebClient::OpenDirDialog(Json(OpenDirRequest("shoot-file-dir", R"("")")));
  // Fatal on failure, since the next lines read the second element.
  ASSERT_EQ(win32test::FolderBrowsesShown().size(), 2u);
  EXPECT_EQ(win32test::FolderBrowsesShown()[1].owner, nullptr);
  EXPECT_EQ(win32test::FolderBrowsesShown()[1].selection, keep + L"\\");  // the stored folder is the screenshot folder
  EXPECT_TRUE(host->Calls().empty());
  EXPECT_EQ(Sql::Instance()->GetSaveShootDir(), Utf8ToWide(chosen));
}

TEST_F(PhoneRequestsTest, FolderDialogStartFolderIsCutTo259Characters) {
  // Each round adds a separator and 40 characters, so the loop ends with a path of at least 300,
  // well past the limit, while each single folder name stays short enough for the file system.
  fs::path deep = root.Root();
  while (tavro_test::NarrowWinPath(deep).size() < 300) deep /= std::string(40, 'd');
  fs::create_directories(deep);
  const std::wstring start = Utf8ToWide(tavro_test::NarrowWinPath(deep)) + L"\\";
  CefWebClient::OpenDirDialog(Json(OpenDirRequest("shoot-file-dir", JsonText(tavro_test::NarrowWinPath(deep)))));
  ASSERT_EQ(win32test::FolderBrowsesShown().size(), 1u);
  // 259 characters are what fits a MAX_PATH buffer of 260 with its terminator. The cut comes after
  // the backslash is appended, so the start folder here ends in the middle of the path and has no
  // trailing backslash.
  EXPECT_EQ(win32test::FolderBrowsesShown()[0].selection, start.substr(0, 259));
}

// ---- the toolbar order ----

// The page's "set" of "toolbar-order" rebuilds the order and lays the previews
// out again; the order alone lays nothing out.
TEST_F(PhoneRequestsTest, ToolbarOrderChangeLaysThePreviewsOutAgain) {
  const tavro_test::SavedToolbarOrder saved;
  // The page's value is written to the settings by a pool task, so the test needs a running pool.
  tavro_test::UseTaskPool(2);
  CefRefPtr<CefWebClient> client = new CefWebClient();
  // Sends the order the way the page does, with the array as a string inside the message and not
  // as nested JSON. It then waits for the stored value, so that a late write from one step does
  // not run into the next.
  const auto pageSets = [&](const std::string& value) {
    neb::CJsonObject message(R"({"type":"set","data":{"key":"toolbar-order"}})");
    message["data"].Add("value", value);
    client->Web2Native(message.ToString(), nullptr);
    tavro_test::Eventually([&] {  // stored as well, on the pool
      std::string stored;
      Sql::Instance()->Get("toolbar-order", &stored);
      return stored == value;
    });
  };
  pageSets(R"([{"id":4,"index":0},{"id":0,"index":1}])");
  // The map goes from position to button id, the reverse of how the page lists them:
  // {"id":4,"index":0} becomes the entry 0 to 4.
  EXPECT_EQ(GetPreviewToolbarOrder(), (std::map<int, int>{{0, 4}, {1, 0}}));
  EXPECT_EQ(host->Calls(), std::vector<std::string>{"RelayoutPreviews"});
  host->ClearCalls();
  pageSets("[]");  // refused: the previous order stays, nothing to lay out
  EXPECT_TRUE(host->Calls().empty());
  host->SetWindow(nullptr);  // no main window
  // Called directly, past the page message and the settings, to show that the order itself changes
  // even when there is no window to lay out.
  SetPreviewToolbarOrder(Json(R"([{"id":1,"index":0}])"));
  EXPECT_TRUE(host->Calls().empty());
  EXPECT_EQ(GetPreviewToolbarOrder(), (std::map<int, int>{{0, 1}}));
  SetBridgeHost(nullptr);  // no host: the order changes alone
  SetPreviewToolbarOrder(Json(R"([{"id":2,"index":0}])"));
  EXPECT_EQ(GetPreviewToolbarOrder(), (std::map<int, int>{{0, 2}}));
}

// ---- macro-record files ----

class MacroFilesTest : public PhoneRequestsTest {
 protected:
  // The content does not matter; the handlers under test are judged by whether the file exists.
  void Make(const std::string& name) { tavro_test::WriteFileBytes(MacroDir() / name, "x"); }
  bool Has(const std::string& name) { return fs::exists(MacroDir() / name); }
  // The id goes through JsonText because some ids hold a backslash, which must be escaped in JSON.
  // Extra is raw JSON that brings its own leading comma, such as ,"windowId":"w2".
  static std::string Request(const std::string& type, const std::string& ucid, const std::string& extra = "") {
    return R"({"type":")" + type + R"(","data":{"macroRecordUcid":)" + JsonText(ucid) + extra + "}}";
  }
};

TEST_F(MacroFilesTest, DeleteRemovesTheMacroAndItsRecording) {
  Make("r1.macro");
  Make("r1.wmv");
  Make("r2.macro");  // no recording
  Make("r3.wmv");
  Make("keep.macro");
  // The ids cover both files present, only the macro, only the recording, and neither. One missing
  // file must not keep the other from being removed.
  for (const char* id : {"r1", "r2", "r3", "gone"})
    CefWebClient::DeleteMacroCommand(Json(Request("request-delete-macro-command", id)));
  EXPECT_FALSE(Has("r1.macro") || Has("r1.wmv") || Has("r2.macro") || Has("r3.wmv"));
  EXPECT_TRUE(Has("keep.macro"));
}

TEST_F(MacroFilesTest, MissingOrUnsafeRecordIdsAreRefused) {
  // Files outside the macro folder that an id must not reach.
  tavro_test::WriteFileBytes(root.Root() / "victim.macro", "x");
  // Seen from the macro folder, "..\victim" names these files, so a handler that joined the id to
  // the folder unchecked would delete them or play the recording.
  tavro_test::WriteFileBytes(root.Root() / "victim.wmv", "x");
  // Stands in for the last part of "sub/x" and "Z:x". If the handler cut an id down to its final
  // name instead of refusing it, this file would be deleted.
  Make("x.macro");
  struct Case {
    std::string ucid;
    const char* deleteLine;
    const char* openLine;
  } cases[] = {
      {"", "LV_ERR] del mc fail, ud is null", "LV_ERR] open mc fail, ud is null"},
      {"..\\victim", "LV_ERR] del mc fail, ud is not a plain name: ..\\victim",
       "LV_ERR] open mc fail, ud is not a plain name: ..\\victim"},
      {"../victim", "LV_ERR] del mc fail, ud is not a plain name", "LV_ERR] open mc fail, ud is not a plain name"},
      {"sub/x", "LV_ERR] del mc fail, ud is not a plain name", "LV_ERR] open mc fail, ud is not a plain name"},
      {"Z:x", "LV_ERR] del mc fail, ud is not a plain name", "LV_ERR] open mc fail, ud is not a plain name"},
  };
  // Both handlers get the same id, and each must log its own line once. The files are checked
  // after the loop, which covers all the cases together.
  for (const auto& c : cases) {
    tavro_test::LogCapture log;
    CefWebClient::DeleteMacroCommand(Json(Request("request-delete-macro-command", c.ucid)));
    CefWebClient::OpenMacroRecordVideo(Json(Request("request-open-macro-record-video", c.ucid)));
    EXPECT_EQ(log.Count(c.deleteLine), 1) << c.ucid;
    EXPECT_EQ(log.Count(c.openLine), 1) << c.ucid;
  }
  // Without data nothing happens and nothing is logged.
  tavro_test::LogCapture log;
  CefWebClient::DeleteMacroCommand(Json(R"({"type":"request-delete-macro-command"})"));
  CefWebClient::OpenMacroRecordVideo(Json(R"({"type":"request-open-macro-record-video"})"));
  EXPECT_EQ(log.Count("LV_ERR]"), 0);
  EXPECT_TRUE(fs::exists(root.Root() / "victim.macro") && fs::exists(root.Root() / "victim.wmv"));
  EXPECT_TRUE(Has("x.macro"));
  EXPECT_TRUE(win32test::ShellExecutions().empty());
  // A refused id is only logged: no message box about a missing video is shown for it.
  EXPECT_TRUE(host->Calls().empty());
}

TEST_F(MacroFilesTest, OpenPlaysTheRecordingOrSaysItIsMissing) {
  tavro_test::UseTaskPool(2);
  HWND child = cefbridge::MakeTopWindow(L"child web");
  // Gives the host a window for the id "w2", so that a message box can be told apart by its owner:
  // a request naming this id uses the child window, one without an id uses the main window.
  host->webWindows["w2"] = child;
  Make("r1.wmv");
  fs::create_directories(MacroDir() / "dir.wmv");  // a folder is no recording
  CefWebClient::OpenMacroRecordVideo(Json(Request("request-open-macro-record-video", "r1", R"(,"windowId":"w2")")));
  // Read without pumping messages, so the player must have been launched before the handler
  // returned.
  const auto runs = win32test::ShellExecutions();
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].api, "ShellExecuteW");
  EXPECT_EQ(runs[0].hwnd, nullptr);
  EXPECT_EQ(runs[0].verb, L"open");
  EXPECT_EQ(runs[0].file, WinRoot() + L"macro\\r1.wmv");
  EXPECT_EQ(runs[0].parameters, L"");
  EXPECT_EQ(runs[0].directory, L"");
  EXPECT_EQ(runs[0].show, SW_SHOWNORMAL);

  CefWebClient::OpenMacroRecordVideo(Json(Request("request-open-macro-record-video", "r9", R"(,"windowId":"w2")")));
  CefWebClient::OpenMacroRecordVideo(Json(Request("request-open-macro-record-video", "dir")));
  // The message boxes are not there yet when the handlers return, so messages are pumped until
  // both have been recorded.
  win32test::PumpMessagesUntil([&] { return host->Calls().size() >= 2; }, 10000);
  auto calls = host->Calls();
  // The two boxes may come in either order; sorting makes the comparison independent of it.
  std::sort(calls.begin(), calls.end());
  EXPECT_EQ(calls, (std::vector<std::string>{"RunMessageBox main |视频不存在 toast",
                                             "RunMessageBox web:w2 |视频不存在 toast"}));
  // Still only the launch of r1: neither the missing file nor the folder named like a recording
  // was handed to the shell.
  EXPECT_EQ(win32test::ShellExecutions().size(), 1u);
  DestroyWindow(child);
}

// ---- macro commands ----

class MacroCommandsTest : public PhoneRequestsTest {
 protected:
  // The login values go into the settings, so the base must have opened the store first. Macro
  // commands are refused without them.
  void SetUp() override {
    PhoneRequestsTest::SetUp();
    ASSERT_EQ(Sql::Instance()->Set("login-useruid", "u1"), 0);
    ASSERT_EQ(Sql::Instance()->Set("login-usertoken", "t1"), 0);
  }
  // The order matters: a loop runs on its own thread and waits on the virtual clock, so it is
  // stopped and seen to end before the real clock returns and the base takes the host and the
  // store away. A stop without data also empties the list of collected phones, which would
  // otherwise carry over into the next test.
  void TearDown() override {
    CefWebClient::ExecuteMacroCommand(false, R"({"type":"request-stop-macro-command"})");  // leaves no loop list
    EXPECT_TRUE(win32test::PumpMessagesUntil([] { return MacroLoopsRunning() == 0; }, 10000));
    win32test::UseRealClock();
    PhoneRequestsTest::TearDown();
  }
  // Members are raw JSON pairs without the outer braces, so cases can join their own pairs with
  // the device list; an empty string gives an empty data object.
  static std::string Start(const std::string& members) {
    return R"({"type":"request-start-macro-command","data":{)" + members + "}}";
  }
  static std::string Stop(const std::string& members) {
    return R"({"type":"request-stop-macro-command","data":{)" + members + "}}";
  }
  // The core calls since the journal was cleared: "id ip:port op path"; the
  // login values and lengths are checked on the way.
  static std::vector<std::string> Sent() {
    std::vector<std::string> out;
    for (const auto& call : coretest::CallsOf("qv_core_execute_macro")) {
      EXPECT_EQ(call.args[3], "u1");
      EXPECT_EQ(call.args[4], "token");
      const bool play = call.args[5] == "1";
      EXPECT_EQ(call.args[7], play ? std::to_string(call.args[6].size()) : "0");
      EXPECT_EQ(call.args[8], "0");
      out.push_back(call.args[0] + " " + call.args[1] + ":" + call.args[2] + " " + call.args[5] +
                    (play ? " " + call.args[6] : ""));
    }
    return out;
  }
  static std::string MacroPath(const std::string& ucid) { return PathMgr::Instance()->GetMacroFilePathA(ucid); }

  // Phone 3 before phone 1 in the array; the ports are the page's.
  const std::string devices = R"("deviceArr":[{"deviceid":3,"ip":"10.0.0.3","port":9003},)"
                              R"({"deviceid":1,"ip":"10.0.0.1","port":9001}])";
};

// A start with at most one cycle plays at once on every usable phone, in array
// order; refusals reach no phone.
TEST_F(MacroCommandsTest, StartPlaysAtOnceOrIsRefused) {
  const std::string path = MacroPath("rec-1");
  // The port is passed on unchanged, 9003 for 9003, unlike the paste requests, which use the next
  // port up.
  const std::string p3 = "3 10.0.0.3:9003 1 " + path, p1 = "1 10.0.0.1:9001 1 " + path;
  // A missing count, 1 and -4 are all treated as a single play. Phones listed twice are not merged
  // here, whereas a loop goes through its phones by id. A phone without a positive id, an ip or a
  // port is skipped without holding up the rest.
  struct Case {
    const char* what;
    std::string request;
    std::vector<std::string> sent;
    const char* line;
  } cases[] = {
      {"no cycle count", Start(R"("macroRecordUcid":"rec-1",)" + devices), {p3, p1}, nullptr},
      {"one cycle", Start(R"("macroRecordUcid":"rec-1","cycleNumbe":1,"macroRecordTimeLen":20,)" + devices),
       {p3, p1}, nullptr},
      {"negative cycles", Start(R"("macroRecordUcid":"rec-1","cycleNumbe":-4,)" + devices), {p3, p1}, nullptr},
      {"listed twice, played twice",
       Start(R"("macroRecordUcid":"rec-1","deviceArr":[{"deviceid":3,"ip":"10.0.0.3","port":9003},)"
             R"({"deviceid":3,"ip":"10.0.0.3","port":9003}])"),
       {p3, p3}, nullptr},
      {"unusable elements skipped",
       Start(R"("macroRecordUcid":"rec-1","deviceArr":[{"deviceid":0,"ip":"10.0.0.3","port":9003},)"
             R"({"deviceid":3,"ip":"","port":9003},{"deviceid":3,"ip":"10.0.0.3","port":0},)"
             R"({"ip":"10.0.0.3","port":9003},{"deviceid":1,"ip":"10.0.0.1","port":9001}])"),
       {p1}, nullptr},
      {"no record id", Start(devices), {}, "LV_ERR] exe mc cmd fail, the ucid null"},
      {"record id with a separator", Start(R"("macroRecordUcid":"..\\x",)" + devices), {},
       "LV_ERR] exe mc cmd fail, the ucid is not a plain name: ..\\x"},
      {"record id climbing up", Start(R"("macroRecordUcid":"../x",)" + devices), {},
       "LV_ERR] exe mc cmd fail, the ucid is not a plain name"},
      {"no data", R"({"type":"request-start-macro-command"})", {}, nullptr},
      {"not JSON", "start", {}, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    coretest::ClearJournal();
    tavro_test::LogCapture log;
    CefWebClient::ExecuteMacroCommand(true, c.request);
    EXPECT_EQ(Sent(), c.sent);
    if (c.line) {
      EXPECT_EQ(log.Count(c.line), 1);
    }
    // A single play starts no loop, even when a play time is given.
    EXPECT_EQ(MacroLoopsRunning(), 0);
    // No phone was kept for a loop: a stop without devices stops nobody.
    coretest::ClearJournal();
    CefWebClient::ExecuteMacroCommand(false, Stop(""));
    EXPECT_EQ(Sent(), std::vector<std::string>{});
  }
  // Without the login values nothing reaches a phone.
  ASSERT_EQ(Sql::Instance()->Set("login-usertoken", ""), 0);
  tavro_test::LogCapture log;
  coretest::ClearJournal();
  // The start and the stop each check the login values and each log the refusal, which makes the
  // two lines counted below.
  CefWebClient::ExecuteMacroCommand(true, Start(R"("macroRecordUcid":"rec-1",)" + devices));
  CefWebClient::ExecuteMacroCommand(false, Stop(devices));
  EXPECT_EQ(Sent(), std::vector<std::string>{});
  EXPECT_EQ(log.Count("LV_ERR] exe mc cmd fail, the d or t is null"), 2);
}

// Phones collected for a loop (here one that never starts: no play time) are
// stopped by a stop without devices; a stop naming phones stops those and
// forgets the list.
TEST_F(MacroCommandsTest, StopsReachTheNamedOrTheCollectedPhones) {
  // Three cycles make this a loop request, so its phones are collected, but with a play time of 0
  // no loop starts. That gives the stops a list to work on without any clock or thread.
  const std::string collect = Start(R"("macroRecordUcid":"rec-1","cycleNumbe":3,"macroRecordTimeLen":0,)" + devices);
  const std::string s1 = "1 10.0.0.1:9001 2", s3 = "3 10.0.0.3:9003 2";
  // The collected phones come back as 1 then 3 although the request lists 3 first. A device list
  // that is not empty counts as naming phones even if none is usable, so that case stops nobody.
  // Named phones are addressed from the stop request itself, which is why phone 8 is told to stop
  // without ever having been collected.
  struct Case {
    const char* what;
    std::string stop;
    std::vector<std::string> sent;
  } cases[] = {
      {"no devices: the collected ones, by id", Stop(R"("macroRecordUcid":"rec-1")"), {s1, s3}},
      {"empty device list", Stop(R"("deviceArr":[])"), {s1, s3}},
      {"no data", R"({"type":"request-stop-macro-command"})", {s1, s3}},
      {"not JSON", "stop", {s1, s3}},
      {"named phones only", Stop(R"("deviceArr":[{"deviceid":1,"ip":"10.0.0.1","port":9001}])"), {s1}},
      {"only unusable elements", Stop(R"("deviceArr":[{"deviceid":1,"ip":"10.0.0.1","port":0}])"), {}},
      {"a phone in no loop", Stop(R"("deviceArr":[{"deviceid":8,"ip":"10.0.0.8","port":9008}])"),
       {"8 10.0.0.8:9008 2"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    coretest::ClearJournal();
    // Collected anew for each case, because every stop empties the list.
    CefWebClient::ExecuteMacroCommand(true, collect);
    EXPECT_EQ(Sent(), std::vector<std::string>{});  // collected, nothing played
    CefWebClient::ExecuteMacroCommand(false, c.stop);
    EXPECT_EQ(Sent(), c.sent);
    // The list is gone either way.
    coretest::ClearJournal();
    CefWebClient::ExecuteMacroCommand(false, Stop(""));
    EXPECT_EQ(Sent(), std::vector<std::string>{});
  }
}

// Three cycles of 20 s with 5 s pauses play at 0, 25 and 50 s on every phone
// in ascending id order and end at 75 s; a later loop stopped at 10 s ends at
// once without a second cycle, and only the named phone is told to stop. The
// loop waits on its own thread, no pool worker.
TEST_F(MacroCommandsTest, LoopPlaysCyclesOnTheVirtualClockAndAStopEndsIt) {
  win32test::UseVirtualClock(1700000000);
  const uint64_t t0 = GetTickCount64();
  const std::string path = MacroPath("rec-1");
  const std::vector<std::string> cycle = {"1 10.0.0.1:9001 1 " + path, "3 10.0.0.3:9003 1 " + path};
  auto played = [] { return coretest::CallsOf("qv_core_execute_macro").size(); };
  uint64_t waits = win32test::TimedWaitsBegun();
  // Waits until the loop has begun its next wait, then moves the clock on.
  auto next = [&](uint64_t ms) {
    ASSERT_TRUE(win32test::PumpMessagesUntil([&] { return win32test::TimedWaitsBegun() > waits; }, 10000));
    // Taken before the clock moves: the loop can wake and begin its next wait at once, and a count
    // read afterwards would swallow that wait and leave the next call hanging until its timeout.
    waits = win32test::TimedWaitsBegun();
    win32test::AdvanceClock(ms);
  };
  coretest::ClearJournal();
  CefWebClient::ExecuteMacroCommand(
      true, Start(R"("macroRecordUcid":"rec-1","cycleNumbe":3,"macroRecordTimeLen":20,"cycleInterval":5,)" + devices));
  std::vector<uint64_t> cycleStarts;
  for (int c = 0; c < 3; ++c) {
    // Two phones play in each cycle, so the total must reach 2, 4 and then 6 before the start time
    // of the cycle is noted.
    ASSERT_TRUE(win32test::PumpMessagesUntil([&] { return played() == 2u * (c + 1); }, 10000)) << c;
    cycleStarts.push_back(GetTickCount64() - t0);
    next(20000);  // play time
    next(5000);   // pause
  }
  EXPECT_TRUE(win32test::PumpMessagesUntil([] { return MacroLoopsRunning() == 0; }, 10000));
  // Three times 20 s of play and 5 s of pause: the pause also follows the last cycle, otherwise
  // the loop would end at 70 s.
  EXPECT_EQ(GetTickCount64() - t0, 75000u);
  EXPECT_EQ(cycleStarts, (std::vector<uint64_t>{0, 25000, 50000}));
  std::vector<std::string> all;
  for (int c = 0; c < 3; ++c) all.insert(all.end(), cycle.begin(), cycle.end());
  EXPECT_EQ(Sent(), all);

  coretest::ClearJournal();
  CefWebClient::ExecuteMacroCommand(
      true, Start(R"("macroRecordUcid":"rec-1","cycleNumbe":3,"macroRecordTimeLen":20,"cycleInterval":5,)" + devices));
  ASSERT_TRUE(win32test::PumpMessagesUntil([&] { return played() == 2u; }, 10000));
  // Halfway through the 20 s of play, so the loop is still in its first wait when the stop
  // arrives.
  next(10000);
  EXPECT_EQ(MacroLoopsRunning(), 1);
  CefWebClient::ExecuteMacroCommand(false, Stop(R"("deviceArr":[{"deviceid":1,"ip":"10.0.0.1","port":9001}])"));
  // The clock is not moved again, so the loop can end only because the stop itself wakes it from
  // its wait.
  EXPECT_TRUE(win32test::PumpMessagesUntil([] { return MacroLoopsRunning() == 0; }, 10000));
  // Naming phone 1 ends the loop for phone 3 as well, yet phone 3 gets no stop call of its own.
  EXPECT_EQ(Sent(), (std::vector<std::string>{cycle[0], cycle[1], "1 10.0.0.1:9001 2"}));
}

// A play time whose milliseconds pass 32 bits is a long wait, not a short one
// wrapped around.
TEST_F(MacroCommandsTest, LongPlayTimeDoesNotWrapIntoAShortWait) {
  win32test::UseVirtualClock(1700000000);
  // Read before the start, so the loop's first wait is sure to be counted as a new one.
  const uint64_t waits = win32test::TimedWaitsBegun();
  coretest::ClearJournal();
  // 4294968 s is 4294968000 ms: wrapped at 32 bits, 704 ms.
  CefWebClient::ExecuteMacroCommand(
      true, Start(R"("macroRecordUcid":"rec-1","cycleNumbe":2,"macroRecordTimeLen":4294968,)" + devices));
  ASSERT_TRUE(win32test::PumpMessagesUntil([&] { return win32test::TimedWaitsBegun() > waits; }, 10000));
  // One hour is far beyond a wrapped wait of 704 ms and far short of the real one of almost 50
  // days, so a second cycle could begin only if the time had wrapped.
  win32test::AdvanceClock(3600 * 1000);
  CefWebClient::ExecuteMacroCommand(false, Stop(""));
  EXPECT_TRUE(win32test::PumpMessagesUntil([] { return MacroLoopsRunning() == 0; }, 10000));
  // Two plays and two stops. A second cycle would have added two more plays and made it 6.
  EXPECT_EQ(coretest::CallsOf("qv_core_execute_macro").size(), 4u);  // one cycle played, then two stops
}

}  // namespace
