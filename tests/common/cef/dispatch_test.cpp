// The dispatcher's whole catalogue through the page driver: every message
// type a page sends, where its row runs (the browser's UI thread or a pool
// worker), what it asks of the main window, the core library and the
// handlers, and what the pages receive.
#include <gtest/gtest.h>
#include <win32/fspath.h>

#include <cctype>
#include <filesystem>
#include <functional>
#include <latch>
#include <map>
#include <set>

#include "main_page_fixture.h"
#include "common/ProcessLifetime.h"
#include "common/cef/BridgeDispatch.h"
#include "common/cef/CefWebClientTestPeer.h"
#include "common/cef/LocalPreviewPath.h"
#include "common/commonfun/StrConvert.h"
#include "common/path_mgr/PathMgr.h"
#include "common/sql/Sql.h"
#include "common/task/TaskThreadPool.h"
#include "core/test/core_test.h"
#include "support/Files.h"
#include "support/LogCapture.h"
#include "support/SettingsStore.h"
#include "upload/uploadFiles.h"
#include "win32/test/shell.h"
#include "win32/test/shellexec.h"

namespace {

namespace fs = std::filesystem;
using Calls = std::vector<std::string>;
using Runs = std::vector<BridgeRun>;
constexpr BridgeRun kInline = BridgeRun::Inline;
constexpr BridgeRun kPool = BridgeRun::Pool;

// One report from the dispatcher: the message type, the way its work was run, and the thread that
// made the report.
struct Observed {
  std::string type;
  BridgeRun where;
  DWORD thread;
};

// Joins the page driver to the dispatcher's observer. A test sends a text as the page would, then
// reads two records of it: the runs the observer noted and the calls the fake host received. Pool
// jobs report from their own threads, so the list of runs is touched only under the mutex. Both
// records are emptied before each send, which ties what they hold to a single message.
class DispatchTest : public cefbridge::MainPageTest {
 protected:
  void SetUp() override {
    // Installed before the base set-up, so whatever that set-up dispatches is already observed.
    // The callback captures this fixture and therefore has to be removed before the fixture goes.
    SetBridgeObserver([this](const std::string& type, BridgeRun where) {
      std::lock_guard<std::mutex> g(mu);
      observed.push_back({type, where, GetCurrentThreadId()});
    });
    MainPageTest::SetUp();
  }
  void TearDown() override {
    // Queued jobs finish first, while the observer, the host and the client are still in place;
    // only then are the uploaders stopped and the observer taken away.
    DrainPool();
    StopAndJoinAllUploaders();  // "start-upload" without a uuid starts the process-wide uploader's thread
    SetBridgeObserver(nullptr);
    MainPageTest::TearDown();
  }
  const std::set<std::string>& Whitelist() { return CefWebClientTestPeer::DomainWhitelist(*client); }
  // The page sends the text to a cleared record of calls and runs.
  void PageSends(const std::string& text) {
    host->ClearCalls();
    {
      // The lock ends with this block, before the send: the observer takes the same mutex on the
      // dispatching thread.
      std::lock_guard<std::mutex> g(mu);
      observed.clear();
    }
    MainPageTest::PageSends(text);
  }
  std::vector<Observed> Observations() {
    // Returns a copy made under the lock, so callers can walk it while jobs may still be adding
    // entries.
    std::lock_guard<std::mutex> g(mu);
    return observed;
  }
  // Gives the runs in the order they were reported and checks each on the way. A report of another
  // type fails, so the record must hold this message alone. The list is empty for a message that
  // the dispatcher never ran.
  Runs RunsOf(const std::string& type) {
    Runs runs;
    for (const Observed& o : Observations()) {
      EXPECT_EQ(o.type, type);
      // Inline work runs on the browser's UI thread, pool work never does.
      EXPECT_EQ(o.thread == ceftest::UiThreadId(), o.where == kInline) << type;
      runs.push_back(o.where);
    }
    return runs;
  }
  static std::string Message(const std::string& type, const std::string& data = "") {
    // The data goes in as raw JSON, and an empty string leaves the member out: Message("set",
    // "{}") gives {"type":"set","data":{}}, while Message("page-loaded") gives only the type.
    return R"({"type":")" + type + '"' + (data.empty() ? "" : R"(,"data":)" + data) + "}";
  }

  std::mutex mu;
  std::vector<Observed> observed;
};

// One row of the catalogue table: what the page sends and everything it should lead to. Calls and
// runs are compared as whole lists, so an extra, absent or reordered entry fails the row.
struct CatalogueCase {
  std::string type;
  std::string data;   // the "data" member's JSON, or none
  Runs runs;          // where the row's work ran, in order
  Calls calls;        // the main window's calls; "<text>" stands for the message text, a
                      // closing "<any>" for whatever the machine's facts make of the rest
  std::string log;    // a line the handler writes, or none
  // Called last, after the runs, calls and log line have been compared, with the exact text that
  // was sent.
  std::function<void(const std::string& text)> check;  // what else the row left, or none
};

// Fills in the first "<text>" only; the 6 is the length of that marker. Relay rows need it because
// they expect the page's message passed on unchanged.
std::string Replaced(std::string call, const std::string& text) {
  const size_t at = call.find("<text>");
  if (at != std::string::npos) call.replace(at, 6, text);
  return call;
}

// Sends one message for each catalogue type and compares runs, host calls, log line and other
// effects with the table. The rows share one page, host and log and run from top to bottom, so a
// row finds the state that earlier rows left behind.
TEST_F(DispatchTest, EveryCatalogueTypeRunsWhereItsRowSaysAndReachesItsHandler) {
  tavro_test::LogCapture log;
  // Comes back in the batch-control-status row, whose call and log line both name device 7.
  host->syncMainDeviceId = 7;
  // Detail answers without data post nothing, so no late answer reaches a later row.
  for (const char* detail : {"qv_core_get_resource_detal", "qv_core_get_network_detal", "qv_core_get_device_status"})
    coretest::SetRequestAnswer(detail, 0, "");
  const std::string root = WideToUtf8(PathMgr::Instance()->GetRootPath());
  // Built as a JSON object and not as text, so that the backslashes of the path are escaped.
  neb::CJsonObject previewPath;
  previewPath.Add("path", root + "previews");
  const std::string details = R"({"deviceId":4,"requestId":"q1","ip":"10.0.0.2","port":5555})";
  // Makes a check that exactly one program or address was opened through the shell. It copies its
  // arguments, because the check runs long after this helper has returned. "Exactly one" works
  // only because the loop resets the shell record before each row.
  auto lastShell = [](const std::string& api, const std::wstring& file, const std::wstring& parameters) {
    return [=](const std::string&) {
      auto runs = win32test::ShellExecutions();
      ASSERT_EQ(runs.size(), 1u);
      EXPECT_EQ(runs[0].api, api);
      EXPECT_EQ(runs[0].verb, L"open");
      EXPECT_EQ(runs[0].file, file);
      EXPECT_EQ(runs[0].parameters, parameters);
      EXPECT_EQ(runs[0].show, SW_SHOWNORMAL);
    };
  };
  // Both states are compared each time: after window-max the window must be zoomed and also no
  // longer minimized by the row before it.
  auto window = [this](bool iconic, bool zoomed) {
    return [=, this](const std::string&) {
      EXPECT_EQ(IsIconic(mainWindow) != FALSE, iconic);
      EXPECT_EQ(IsZoomed(mainWindow) != FALSE, zoomed);
    };
  };
  // Tips get a box of the host's making; none is made here.
  int tipBoxesMade = 0;
  // Holds a reference to the local counter, so the hook must be taken off the host before this
  // test returns.
  host->makeTipBox = [&]() -> std::unique_ptr<TipBox> {
    ++tipBoxesMade;
    return nullptr;
  };
  // Macro files of the records the page deletes and opens.
  PathMgr* paths = PathMgr::Instance();
  // "dm1" gets both a macro file and a video, so its row can show that deleting a record removes
  // the two together. "mv1" is only opened and keeps its file.
  const fs::path deletedMacro = winfs::ToFsPath(AnsiToWide(paths->GetMacroFilePathA("dm1")));
  const fs::path deletedVideo = winfs::ToFsPath(paths->GetRecordFilePath("dm1"));
  const std::wstring openedVideo = paths->GetRecordFilePath("mv1");
  for (const fs::path& file : {deletedMacro, deletedVideo, winfs::ToFsPath(openedVideo)}) {
    fs::create_directories(file.parent_path());
    tavro_test::WriteFileBytes(file, "record");
  }
  // Rows stand in the order they run. To add a message type, add its row here and raise the counts
  // checked after the table.
  const std::vector<CatalogueCase> cases = {
      {"get_sql_path", "", {kInline}, {}, "get_sql_path times:", {}},
      {"write-local-log", R"({"msg":"hello page"})", {kInline}, {}, "w-log:hello page", {}},
      {"window-min", "", {kInline}, {}, "", window(true, false)},
      {"window-max", "", {kInline}, {}, "", window(false, true)},
      {"window-normal", "", {kInline}, {}, "", window(false, false)},
      {"window-close", R"({"windowId":"w1"})", {kInline}, {"CloseChildWebWindow w1 0"}, "", {}},
      {"cloudphone-open", R"({"ucid":"u1","deviceid":5})", {kInline}, {"OpenPrewWnd 5"}, "", {}},
      {"cloudphone-open-at-exist", R"({"ucid":"u1","deviceid":6})", {kInline}, {"OpenPrewWnd 6"}, "", {}},
      {"request-start-macro-record", R"({"macroRecordUcid":"r1","deviceid":7})", {kInline}, {"OpenPrewWnd 7"}, "",
       {}},
      {"more-cloudphone-open", R"({"ucid":"u1","deviceArr":[],"isSort":true})", {kPool},
       {R"(PostToWeb 10 {"type":"pc-arrange-cloundphone","data":{}})"}, "", {}},
      {"debug-inspect", "", {kInline}, {}, "",
       [](const std::string&) { EXPECT_EQ(ceftest::DevTools().size(), 1u); }},
      {"debug-change-url", R"({"url":"https://example.test/x"})", {kInline}, {"OpenNewUrl https://example.test/x"},
       "", {}},
      {"open-browser", R"({"url":"https://example.test/"})", {kInline}, {}, "",
       lastShell("ShellExecuteA", L"https://example.test/", L"")},
      // Plain http is refused by the download itself, so nothing leaves the machine.
      {"download-update", R"({"url":"http://127.0.0.1:9/tavro_new.exe"})", {kInline}, {}, "", {}},
      {"page-loaded", "", {kInline}, {"SetPageLoaded", "RestoreShowWindowHotKey", "HideLoadingPicture"}, "", {}},
      {"set", R"({"key":"dispatch-key","value":"v1"})", {kInline, kPool}, {}, "",
       [](const std::string&) {
         // "set" runs inline first and on the pool afterwards; reading the key back from the store
         // shows that the value got there.
         std::string value;
         Sql::Instance()->Get("dispatch-key", &value);
         EXPECT_EQ(value, "v1");
       }},
      {"start-update", "", {kInline}, {"RequestClose"}, "close mian wnd at start-update msg:",
       [](const std::string&) { EXPECT_TRUE(g_updatePending); }},
      {"batch-control", R"({"devices":[]})", {kPool}, {}, "batch-control has not mainDevice, batch-control len:", {}},
      {"batch-control-status", R"({"status":1})", {kInline}, {"SetBatchControlStatus 7 1 1 0"},
       "syn ctl from web, main device id:7,status:1", {}},
      {"batch-request-preview", R"({"devices":[]})", {kPool}, {},
       "request preview: batch-request-preview has not deviceArr,or is not array", {}},
      {"batch-request-install", R"({"devices":[]})", {kPool}, {}, "batch-control has not list, batch-request-install len:",
       {}},
      {"close-all-cloudphone", "", {kInline}, {"CloseAllPreviews"}, "", {}},
      {"close-select-cloudphone", R"({"deviceArr":[5]})", {kInline}, {"PostClosePrewWnd 5"}, "", {}},
      {"change-wnd-size", R"({"width":1})", {kInline}, {}, "", {}},
      {"open-log", "", {kInline}, {}, "", lastShell("ShellExecuteW", L"explorer", PathMgr::Instance()->GetLogPath())},
      {"open-shoot", "", {kInline}, {}, "",
       lastShell("ShellExecuteW", L"explorer", PathMgr::Instance()->GetScreenshotPath())},
      {"loginState", R"({"value":true})", {kInline}, {"SetLoggedIn 1", "ResizeToScale"}, "", {}},
      {"showWindFrame", R"({"value":true})", {kInline}, {"ShowTitleBar 1"}, "", {}},
      {"request-deivce-application", R"({"deviceId":4})", {kInline}, {},
       "Request app info, data is not array: ", {}},
      {"control-deivce-application", R"({"type":0,"packageName":"com.example.app","deviceArr":[]})", {kPool}, {},
       "ctl devices app, info:", {}},
      // Without a user id the upload dialog stays shut.
      {"open-upload", R"({"uid":"","token":"t"})", {kInline}, {}, "", {}},
      {"start-upload", R"({"uuid":"u-unknown"})", {kInline, kPool}, {}, "", {}},
      {"close-upload", "", {kInline, kPool}, {}, "", {}},
      {"request-upload-del-item", R"({"uuid":"u-unknown"})", {kInline, kPool}, {}, "", {}},
      // The log uploader refuses this name before it zips or puts anything.
      {"request-upload-log", R"({"userName":"a/b"})", {kInline}, {}, "upload logs err: user name is no plain name",
       {}},
      {"request-fileurl-isexist", R"({"url":"","requestId":"r1"})", {kInline}, {}, "", {}},
      {"request-adb", R"({"deviceId":3,"adbLine":"input keyevent 3","ip":"10.0.0.2","port":5555})", {kInline}, {},
       "do adb id:3,ip:10.0.0.2,port:5555, line len:16",
       [](const std::string&) {
         // The page's port reaches the core library raised by one, 5555 as 5556. The log line
         // gives only the command's length, 16 for "input keyevent 3", and not its text.
         auto sent = coretest::CallsOf("qv_core_send_adb_command_msg");
         ASSERT_EQ(sent.size(), 1u);
         EXPECT_EQ(sent[0].args, (std::vector<std::string>{"null", "10.0.0.2", "5556", "input keyevent 3", "0", "0"}));
       }},
      {"request-deivce-reource-detal", details, {kInline, kPool}, {},
       "start diagnosis request-deivce-reource-detal id:4,ip:10.0.0.2, port:5555, rqid:q1", {}},
      {"request-deivce-network-detal", details, {kInline, kPool}, {},
       "start diagnosis request-deivce-network-detal id:4,ip:10.0.0.2, port:5555, rqid:q1", {}},
      {"request-deivce-device-status", details, {kInline, kPool}, {},
       "start diagnosis request-deivce-device-status id:4,ip:10.0.0.2, port:5555, rqid:q1", {}},
      {"arrange-cloundphone", R"({"eachRowSize":3,"autoSize":true})", {kInline}, {"ArrangePrewWnds 3 1 0 0"}, "", {}},
      {"local-preview-path", previewPath.ToString(), {kInline}, {}, "set pic cache path :",
       [&](const std::string&) { EXPECT_EQ(g_localPreviewPath.Get(), Utf8ToAnsi(root + "previews")); }},
      // No notice window can be made here: the line shows the announcement got that far.
      {"open-notice", R"({"title":"t","desc":"news"})", {kInline}, {}, "notice create fail!", {}},
      {"current-page", R"({"type":3})", {kInline}, {}, "current page:3",
       [this](const std::string&) { EXPECT_EQ(client->CurrentPage(), 3); }},
      {"update-cloudphone-userstatus", R"({"deviceUserStatus":[{"deviceId":"12","useStatus":1}]})", {kPool},
       {"UpdateDeviceUseStatus 12:1"}, "", {}},
      {"domain-whitelist", R"({"urls":["a.test"]})", {kInline}, {}, "",
       [this](const std::string&) { EXPECT_EQ(Whitelist(), std::set<std::string>{"a.test"}); }},
      {"shield-title-dbclick", R"({"rcArea":[{"left":1,"top":2,"right":3,"bottom":4}]})", {kInline}, {}, "",
       [this](const std::string&) {
         const std::vector<RECT> rects = client->ShieldRects();
         // Asserted, so that the index on the next line has an element to read.
         ASSERT_EQ(rects.size(), 1u);
         EXPECT_EQ(rects[0].bottom, 4);
       }},
      {"keyboard-plan", R"({"deviceId":9,"type":2,"paln-ucid":"p1","plan-name":"n","width":10,"height":20})",
       {kInline}, {"OnKeyboardPlan 9 2 [p1] n 10 20"}, "", {}},
      {"keyboard-plan-new", R"({"deviceId":9,"paln-ucid":"p1","plan-ucid":"p2","plan-name":"n"})", {kInline},
       {"OnKeyboardPlan 9 -1 [p2] n 0 0"}, "", {}},
      {"c-tips", R"({"tips":"hi"})", {kInline}, {}, "", [&](const std::string&) { EXPECT_EQ(tipBoxesMade, 1); }},
      {"request-cancel-dev-authorize", R"({"dataArr":[{"deviceId":4,"ip":"10.0.0.2","port":5555}]})", {kInline}, {},
       "cancel dev authorize,4, to cloud phone",
       [](const std::string&) {
         auto sent = coretest::CallsOf("qv_core_send_authorize_cancel_msg");
         ASSERT_EQ(sent.size(), 1u);
         // Here too the port is one higher than the page gave: 5555 becomes 5556. The device id
         // goes first, as text in the journal.
         EXPECT_EQ(sent[0].args, (std::vector<std::string>{"4", "10.0.0.2", "5556", "", "0"}));
       }},
      // Without the login values no phone is told.
      {"request-start-macro-command", R"({"devices":[]})", {kInline}, {}, "exe mc cmd fail, the d or t is null", {}},
      {"request-stop-macro-command", R"({"devices":[]})", {kInline}, {}, "exe mc cmd fail, the d or t is null", {}},
      {"request-delete-macro-command", R"({"macroRecordUcid":"dm1"})", {kInline}, {}, "",
       [&](const std::string&) {
         // Both files were written before the table ran, so their absence now is this row's doing.
         EXPECT_FALSE(fs::exists(deletedMacro));
         EXPECT_FALSE(fs::exists(deletedVideo));
       }},
      {"request-open-macro-record-video", R"({"macroRecordUcid":"mv1"})", {kInline}, {}, "",
       lastShell("ShellExecuteW", openedVideo, L"")},
      {"from-macro-to-main", R"({"x":1})", {kInline}, {"PostToWeb 11 <text>"}, "", {}},
      {"from-child-to-main", R"({"x":1})", {kInline}, {"PostToWeb 11 <text>"}, "", {}},
      // Nothing answers the folder dialog: it is cancelled once shown.
      {"request-open-dir", R"({"type":"shoot-file-dir","dir":""})", {kInline}, {}, "",
       [this](const std::string&) {
         const auto shown = win32test::FolderBrowsesShown();
         // One dialog must have been shown, owned by the main window; the shell record was reset
         // before the row, so it cannot come from an earlier one.
         ASSERT_EQ(shown.size(), 1u);
         EXPECT_EQ(shown[0].owner, mainWindow);
         EXPECT_EQ(shown[0].title, L"请选择文件夹");
       }},
      {"request-open-new-window", R"({"urlSuffix":"#/a","windowId":"w2"})", {kInline},
       {"OpenChildWebWindow w2 <text>"}, "", {}},
      {"from-main-to-child", R"({"windowId":"w3"})", {kInline}, {"PostToWebWindow w3 11 <text>"}, "", {}},
      {"request-paste-to-cloudphone",
       R"({"type":"paste-all","deviceArr":[{"id":1,"ip":"10.0.0.3","port":7000}],"content":["hi"]})", {kInline}, {},
       "",
       [](const std::string&) {
         auto sent = coretest::CallsOf("qv_core_send_text_event");
         ASSERT_EQ(sent.size(), 1u);
         // Compares only the second to fourth arguments, which are the address, the port raised by
         // one (7000 to 7001) and the text; the others are left open.
         EXPECT_EQ(std::vector<std::string>(sent[0].args.begin() + 1, sent[0].args.begin() + 4),
                   (std::vector<std::string>{"10.0.0.3", "7001", "hi"}));
       }},
      {"output-macro-record", R"({})", {kInline}, {}, "out put macro record err, ucid is null", {}},
      {"input-macro-record", R"({})", {kInline}, {}, "in put macro record err, do not selected in put dir", {}},
      {"download-macro-record", R"({})", {kInline}, {}, "download macro record err, record is null", {}},
      {"upload-macro-record", R"({})", {kInline}, {}, "upload macro record err, record is null", {}},
      {"request-system-diagnosis-info", R"({"requestId":"r9"})", {kInline}, {
        R"(PostToWeb 11 {"type":"response-system-diagnosis-info","data":{"requestId":"r9","info":"{\"systemVersion\":<any>)"},
        "", {}},
      {"request-macro-record-is-exist", R"({"ucid":["../x","no-such-record"]})", {kInline},
       {R"(PostToWeb 11 {"type":"response-macro-record-is-exist","data":[{"ucid":"../x","isExist":false},{"ucid":"no-such-record","isExist":false}]})"},
       "", {}},
      // Answered by the render process: the dispatcher never sees it.
      {"get", R"({"key":"cloudphone-size"})", {}, {}, "", {}},
  };

  // The table covers the whole catalogue, every type once.
  std::set<std::string> catalogued, tested;
  // Counted apart from the set, which swallows repeats: a type standing in two rows would make
  // this number larger than the set's size.
  size_t typeCount = 0;
  for (const BridgeRow& row : BridgeCatalogue())
    for (const std::string& type : row.types) catalogued.insert(type), ++typeCount;
  for (const CatalogueCase& c : cases) tested.insert(c.type);
  // The two totals fit together: four shared rows hold 3 + 3 + 2 + 2 = 10 types and 58 rows hold
  // one each, which makes 62 rows and 68 types.
  EXPECT_EQ(BridgeCatalogue().size(), 62u);
  EXPECT_EQ(typeCount, 68u);
  EXPECT_EQ(catalogued.size(), typeCount);
  // Fails in both directions: for a catalogue type without a row in the table, and for a row whose
  // type has left the catalogue.
  EXPECT_EQ(tested, catalogued);

  // Starts from false, so the start-update row proves that its own message raised the flag.
  g_updatePending = false;
  // The render side's first "get" makes its settings handshake, which the
  // dispatcher answers; later ones are answered in the render process alone.
  ceftest::CallFunction(browser, "web2native", {Message("get", R"({"key":"k"})")});
  for (const CatalogueCase& c : cases) {
    SCOPED_TRACE(c.type);
    // Forgets what earlier rows opened or showed; several checks expect exactly one entry.
    win32test::ResetShellExecute();
    win32test::ResetShell();
    const std::string text = Message(c.type, c.data);
    // The log runs on through the whole table, so a row is judged by how much its count grows and
    // not by the total.
    const int logged = c.log.empty() ? 0 : log.Count(c.log);
    PageSends(text);
    EXPECT_EQ(RunsOf(c.type), c.runs);
    Calls calls;
    const Calls made = host->Calls();
    for (const std::string& call : c.calls) calls.push_back(Replaced(call, text));
    for (size_t i = 0; i < calls.size() && i < made.size(); ++i) {
      const size_t any = calls[i].find("<any>");
      // Where the recorded call begins with the text in front of "<any>", the expectation becomes
      // that call and the comparison below passes. Otherwise the marker stays in place, and the
      // failure prints both versions.
      if (any != std::string::npos && made[i].compare(0, any, calls[i], 0, any) == 0) calls[i] = made[i];
    }
    EXPECT_EQ(made, calls);
    if (!c.log.empty()) {
      // The line must appear exactly once more, so a handler that logs it twice fails as well.
      EXPECT_EQ(log.Count(c.log), logged + 1) << c.log;
    }
    if (c.check) c.check(text);
  }
  g_updatePending = false;
  EXPECT_EQ(log.Count("input keyevent"), 0);  // the command's text stays out of the log
  // Only the opened video is left to remove; the files of "dm1" went with their own row.
  fs::remove(winfs::ToFsPath(openedVideo));
  // The hook refers to this test's counter, which ends here, while the host lives on into
  // TearDown.
  host->makeTipBox = nullptr;
}

// Each type stands in one row, so finding a row by type is finding the first
// equal one; only the four families that share a handler share a row, only
// the installer's row starts a thread, and a task stands only in a pool row
// without an inline handler.
TEST(DispatchCatalogue, EachTypeHasOneRowAndOnlyHandlerFamiliesShareOne) {
  // Counts rows per type, so a type standing in two rows shows up as 2 under its own name.
  std::map<std::string, int> rowsOf;
  std::set<std::vector<std::string>> shared;
  for (const BridgeRow& row : BridgeCatalogue()) {
    for (const std::string& type : row.types) ++rowsOf[type];
    if (row.types.size() > 1) shared.insert(row.types);
    // An equality of two conditions, so it binds both ways: a pool row without a handler must have
    // a task, and no other row may carry one.
    EXPECT_EQ(row.task != nullptr, row.run == BridgeRun::Pool && !row.handler) << row.types[0];
    // "download-update" is the last type of its shared row, hence back(). Exactly that row is
    // marked Thread; the table test still sees an inline run for its three types, because the
    // handler itself runs inline.
    EXPECT_EQ(row.run == BridgeRun::Thread, row.types.back() == "download-update") << row.types[0];
  }
  EXPECT_EQ(rowsOf.size(), 68u);
  for (const auto& [type, rows] : rowsOf) EXPECT_EQ(rows, 1) << type;
  // Compared as whole lists, so the order of the types within a shared row counts too.
  EXPECT_EQ(shared, (std::set<std::vector<std::string>>{
                        {"debug-change-url", "open-browser", "download-update"},
                        {"request-deivce-reource-detal", "request-deivce-network-detal", "request-deivce-device-status"},
                        {"keyboard-plan", "keyboard-plan-new"},
                        {"from-macro-to-main", "from-child-to-main"}}));
}

// One unusual message and what it may lead to. The members after the text have defaults, so a case
// that stops early expects no runs, no calls and no particular log line.
struct EdgeCase {
  std::string name;
  std::string text;
  Runs runs = {};
  Calls calls = {};
  std::vector<std::string> logs = {};  // lines each written once more
  // Runs after the records are cleared and before the log lines are counted, so lines it causes
  // itself are not credited to the message.
  std::function<void()> before = {};   // state the case starts from, or none
  // Some cases also use this to put back what "before" changed, such as the host's window handle
  // or its open preview; the following cases depend on that.
  std::function<void()> check = {};    // what else the case left, or none
};

// Sends messages with wrong kinds, absent members, or names and paths that must be refused, and
// checks that each goes only as far as its case says. All cases share one client and log, so state
// such as the whitelist carries over: "whitelist entry again" repeats the entry of the case before
// and still expects a single one.
TEST_F(DispatchTest, MalformedRefusedAndMissingMembersAreDroppedWithTheirLines) {
  tavro_test::LogCapture log;
  const std::string root = WideToUtf8(PathMgr::Instance()->GetRootPath());
  // Goes through a JSON object, so backslashes in the path are escaped before they reach the
  // message.
  auto path = [](const std::string& p) {
    neb::CJsonObject data;
    data.Add("path", p);
    return Message("local-preview-path", data.ToString());
  };
  // Makes the root's name in other letters. That path is refused, so the comparison with the root
  // is an exact one. The cast is needed because toupper is undefined for negative char values.
  auto Upper = [](std::string text) {
    for (auto& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
  };
  // Keeps its own copy of the text, because the returned check runs after the helper's argument is
  // gone.
  auto previewPathIs = [](const std::string& expected) {
    return [expected] { EXPECT_EQ(g_localPreviewPath.Get(), expected); };
  };
  // Used to place "kept" before a path is sent. A refused path must leave that value standing; an
  // accepted one replaces it, and an empty path clears it.
  auto setPreviewPath = [](const std::string& value) {
    return [value] { g_localPreviewPath.Set(value); };
  };
  auto shieldRects = [this](size_t n) {
    return [this, n] { EXPECT_EQ(client->ShieldRects().size(), n); };
  };
  // Starts a case with one area, so that the count afterwards tells two outcomes apart: 0 when the
  // message replaced the list with nothing usable, 1 when it left the list alone.
  auto oneShieldRect = [this] { client->SetShieldRects({RECT{1, 2, 3, 4}}); };
  auto noShell = [] { EXPECT_TRUE(win32test::ShellExecutions().empty()); };
  // Looks at the core library's journal, which the loop clears for each case, so it speaks for the
  // current message alone.
  auto noAdb = [] { EXPECT_TRUE(coretest::CallsOf("qv_core_send_adb_command_msg").empty()); };
  auto noTransfer = [] { EXPECT_TRUE(coretest::CallsOf("qv_core_send_transfer_file_msg").empty()); };
  // Holds the same secret under three names, one of them with a capital letter. The start-update
  // case expects all three values blanked in its log line, userInfo as a whole.
  const std::string secret = R"({"userInfo":{"uid":"1","token":"s3cr3t"},"auth_params":"s3cr3t","Token":"s3cr3t"})";
  // An empty run list means the message was dropped before any row ran. A run with no calls means
  // that the row ran and its handler turned the message down or had nothing to tell the window.
  const std::vector<EdgeCase> cases = {
      // The dispatcher.
      {"type in other letter case", Message("Window-Min"), {}, {}, {}, {}, [this] { EXPECT_FALSE(IsIconic(mainWindow)); }},
      {"numeric type", R"({"type":5,"data":{}})", {}, {}, {"LV_ERR] web2native, json type is null, {\"type\":5"}},
      {"no main window handle yet", Message("page-loaded"), {}, {}, {R"(main wnd is not exist: {"type":"page-loaded"})"},
       [this] { host->SetWindow(nullptr); }, [this] { host->SetWindow(mainWindow); }},
      {"text that does not parse", "{\"type\":\"set\",", {}, {}, {"LV_ERR] web2native, json parse err: "}},
      {"relay with more after its JSON", std::string(R"({"type":"from-child-to-main"})") + '\0' + ");alert(1);(",
       {kInline}, {R"(PostToWeb 11 {"type":"from-child-to-main"})"}},
      {"members of the wrong kinds", Message("keyboard-plan", R"({"deviceId":"9","type":"x","paln-ucid":5,"width":"w"})"),
       {kInline}, {"OnKeyboardPlan 0 -1 [] " " 0 0"}},
      {"data that is not an object", Message("set", R"("text")"), {kInline}, {}, {"LV_ERR] set has not key, "}},
      {"secrets blanked in log lines", Message("start-update", secret), {kInline}, {"RequestClose"},
       {R"(close mian wnd at start-update msg:{"type":"start-update","data":{"userInfo":"","auth_params":"","Token":""}})"}},
      // Settings and window messages.
      {"url message without data", Message("debug-change-url"), {kInline}, {}, {"LV_ERR] debug-change-url has not data, "}},
      {"url message without url", Message("open-browser", "{}"), {kInline}, {}, {"LV_ERR] open-browser has not url, "}},
      {"url message with empty url", Message("download-update", R"({"url":""})"), {kInline}, {},
       {"LV_ERR] download-update url is null, "}},
      {"open-browser of a file", Message("open-browser", R"({"url":"file:///etc/passwd"})"), {kInline}, {},
       {"LV_ERR] open-browser refused, not an http(s) address:file:///etc/passwd"}, {}, noShell},
      {"open-browser of a program", Message("open-browser", R"({"url":"C:\\Windows\\calc.exe"})"), {kInline}, {},
       {"LV_ERR] open-browser refused, not an http(s) address:"}, {}, noShell},
      {"write-local-log without data", Message("write-local-log"), {kInline}, {},
       {"LV_ERR] write-local-log has not data "}},
      {"relay to a child without data", Message("from-main-to-child"), {kInline}, {},
       {"LV_ERR] to child window, has not data "}},
      {"relay to a child without window", Message("from-main-to-child", R"({"windowId":""})"), {kInline}, {},
       {"LV_ERR] to child window, has not windowId, "}},
      {"shield area without bottom", Message("shield-title-dbclick", R"({"rcArea":[{"left":1,"top":2,"right":3}]})"),
       {kInline}, {}, {}, oneShieldRect, shieldRects(0)},
      {"shield areas without data", Message("shield-title-dbclick"), {kInline}, {}, {}, oneShieldRect, shieldRects(1)},
      {"whitelist with empty entries", Message("domain-whitelist", R"({"urls":["b.test","",""]})"), {kInline}, {}, {},
       {}, [this] { EXPECT_EQ(Whitelist(), std::set<std::string>{"b.test"}); }},
      {"whitelist entry again", Message("domain-whitelist", R"({"urls":["b.test"]})"), {kInline}, {}, {}, {},
       [this] { EXPECT_EQ(Whitelist(), std::set<std::string>{"b.test"}); }},
      {"whitelist that is not an array", Message("domain-whitelist", R"({"urls":"c.test"})"), {kInline}, {}, {}, {},
       [this] { EXPECT_EQ(Whitelist().count("c.test"), 0u); }},
      {"preview folder outside the data root", path("Z:\\etc"), {kInline}, {},
       {"LV_ERR] set pic cache path refused, not under the data root:Z:\\etc"}, setPreviewPath("kept"),
       previewPathIs("kept")},
      {"preview folder climbing out", path(root + "..\\..\\etc"), {kInline}, {},
       {"LV_ERR] set pic cache path refused, not under the data root:"}, setPreviewPath("kept"), previewPathIs("kept")},
      {"preview folder beside the root", path(root.substr(0, root.size() - 1) + "2\\x"), {kInline}, {},
       {"LV_ERR] set pic cache path refused, not under the data root:"}, setPreviewPath("kept"), previewPathIs("kept")},
      {"preview folder naming the root in other letters", path(Upper(root) + "pics"), {kInline}, {},
       {"LV_ERR] set pic cache path refused, not under the data root:"}, setPreviewPath("kept"), previewPathIs("kept")},
      {"preview folder below the root", path(root + "pics"), {kInline}, {}, {"set pic cache path :"},
       setPreviewPath("kept"), previewPathIs(root + "pics")},
      {"empty preview folder", path(""), {kInline}, {}, {"set pic cache path :"}, setPreviewPath("kept"),
       previewPathIs("")},
      // Device, upload and status requests.
      {"detail without device", Message("request-deivce-device-status", R"({"deviceId":0,"requestId":"q"})"), {kInline}},
      {"detail without request id", Message("request-deivce-network-detal", R"({"deviceId":3,"requestId":""})"),
       {kInline}},
      {"use status with a numeric id", Message("update-cloudphone-userstatus",
                                              R"({"deviceUserStatus":[{"deviceId":12,"useStatus":1}]})"),
       {kPool}},
      {"use status negative or missing",
       Message("update-cloudphone-userstatus",
               R"({"deviceUserStatus":[{"deviceId":"1","useStatus":-1},{"deviceId":"2x"},{"deviceId":"3","useStatus":2}]})"),
       {kPool}, {"UpdateDeviceUseStatus 2:0 3:2"}},
      {"use status without data", Message("update-cloudphone-userstatus"), {kPool}},
      {"control status without a main phone", Message("batch-control-status", R"({"status":0})"), {kInline}, {},
       {"syn ctl from web, main device id:0,status:0"}},
      {"control status without data", Message("batch-control-status"), {kInline}, {},
       {"LV_ERR] batch-control-status has not data, "}},
      {"install list that is a text", Message("batch-request-install", R"({"list":"x"})"), {kPool}, {},
       {"LV_ERR] recv web install list is not array, data:batch-request-install len:"}, {}, noTransfer},
      {"install list that is an object",
       Message("batch-request-install", R"({"list":{"url":"http://127.0.0.1:1/a.apk","ip":"10.0.0.2","port":1}})"),
       {kPool}, {}, {"LV_ERR] recv web install list is not array, data:batch-request-install len:"}, {}, noTransfer},
      {"new key plan with the old member only", Message("keyboard-plan-new", R"({"deviceId":9,"paln-ucid":"p1"})"),
       {kInline}, {"OnKeyboardPlan 9 -1 [] " " 0 0"}},
      {"key plan without an open preview", Message("keyboard-plan", R"({"deviceId":9,"paln-ucid":"p1"})"), {kInline},
       {}, {}, [this] { host->hasPreview = false; }, [this] { host->hasPreview = true; }},
      {"adb without a command", Message("request-adb", R"({"deviceId":3,"ip":"10.0.0.2","port":5555})"), {kInline}, {},
       {}, {}, noAdb},
      {"upload start without uuid", Message("start-upload", "{}"), {kInline}},
      {"upload delete without uuid", Message("request-upload-del-item", "{}"), {kInline}},
      {"arrangement with empty data", Message("arrange-cloundphone", "{}"), {kInline}},
      // Names the page hands on; a phone's "ucid" is read as a number and names nothing.
      {"phone ucid that is no plain name", Message("cloudphone-open", R"({"ucid":"..\\x","deviceid":5})"), {kInline},
       {"OpenPrewWnd 5"}},
      {"macro record id with a separator", Message("request-start-macro-record", R"({"macroRecordUcid":"a/b"})"),
       {kInline}, {}, {"LV_ERR] request-start-macro-record refused, macroRecordUcid is not a plain name"}},
      {"multi-open ucid that is no plain name",
       Message("more-cloudphone-open", R"({"ucid":"a/../b","deviceArr":[{"deviceid":6}]})"), {kPool},
       {"OpenPrewWnd 6"}},
      {"key plan id that climbs", Message("keyboard-plan", R"({"deviceId":9,"paln-ucid":"../p"})"), {kInline}, {},
       {"LV_ERR] keyboard-plan refused, the plan ucid is not a plain name"}},
      {"package name with a command", Message("control-deivce-application",
                                              R"({"type":0,"packageName":"com.a;reboot","deviceArr":[]})"),
       {kPool}, {}, {"LV_ERR] control-deivce-application refused, bad package name"}},
      {"activity with a command", Message("control-deivce-application",
                                          R"({"type":1,"packageName":"com.a.b","activity":".Main && reboot"})"),
       {kPool}, {}, {"LV_ERR] control-deivce-application refused, bad activity"}},
      {"package and activity that pass", Message("control-deivce-application",
                                                 R"({"type":1,"packageName":"com.a.b","activity":".ui.Main"})"),
       {kPool}, {}, {"ctl devices app, info:"}},
  };
  // Texts the render side does not forward reach the dispatcher directly.
  const std::set<std::string> kRenderDrops = {"numeric type", "text that does not parse",
                                              "relay with more after its JSON"};
  for (const EdgeCase& c : cases) {
    SCOPED_TRACE(c.name);
    host->ClearCalls();
    {
      std::lock_guard<std::mutex> g(mu);
      observed.clear();
    }
    win32test::ResetShellExecute();
    // Empties the core library's journal, which the "nothing was sent" checks rely on.
    coretest::ClearJournal();
    if (c.before) c.before();
    std::vector<int> before;
    // Taken just before the send, because several cases expect the same line and each must add one
    // of its own.
    for (const std::string& line : c.logs) before.push_back(log.Count(line));
    if (kRenderDrops.count(c.name)) {
      // Goes straight to the dispatcher, so the pool has to be drained here before the runs and
      // calls are read.
      client->Web2Native(c.text, browser);
      DrainPool();
    } else {
      PageSends(c.text);
    }
    Runs runs;
    // Collects only where the work ran. The type is not compared as RunsOf does, because a case
    // may hold a text from which no type can be read.
    for (const Observed& o : Observations()) runs.push_back(o.where);
    EXPECT_EQ(runs, c.runs);
    EXPECT_EQ(host->Calls(), c.calls);
    // Holds each expected line to exactly one more than before, so a line written twice fails too.
    for (size_t i = 0; i < c.logs.size(); ++i) EXPECT_EQ(log.Count(c.logs[i]), before[i] + 1) << c.logs[i];
    if (c.check) c.check();
  }
  // Looks over the log of all the cases together: the secret must not have come out through any
  // line.
  EXPECT_EQ(log.Count("s3cr3t"), 0);
  // The start-update case raised this process-wide flag.
  g_updatePending = false;
}

// The message is well-formed JSON of a known type, so its length is the only ground for dropping
// it.
TEST_F(DispatchTest, OversizedTextIsDroppedWithALine) {
  tavro_test::LogCapture log;
  // The filler alone is kMaxBridgeText bytes long; the JSON around it takes the text over the
  // limit.
  std::string text = R"({"type":"write-local-log","data":{"msg":")" + std::string(kMaxBridgeText, 'x') + "\"}}";
  client->Web2Native(text, nullptr);
  DrainPool();
  // No run at all was reported, so the text was dropped before a row was chosen.
  EXPECT_TRUE(Observations().empty());
  EXPECT_EQ(log.Count("LV_ERR] web2native, message too long, len:"), 1);
  // The handler writes this prefix whenever it logs a page's message, so a count of zero shows
  // that it was not reached.
  EXPECT_EQ(log.Count("w-log:"), 0);
}

}  // namespace
