// The bridge dispatcher: page-to-native messages of the browser process,
// chosen by type from the catalogue below.
#include <windows.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string_view>
#include <unordered_map>

#include "common/cef/BridgeDispatch.h"
#include "common/cef/BridgeSender.h"
#include "common/cef/SettingsHandshake.h"
#include "common/commonfun/FileUtil.h"
#include "common/commonfun/StrConvert.h"
#include "common/sql/Sql.h"
#include "common/task/HeldLock.h"
#include "common/task/TaskThreadPool.h"
#include "common/xlog/XLog.h"

namespace {

using Call = const BridgeCall&;
using ClientRef = CefRefPtr<CefWebClient>;

// For types that are known but need no work here. Unlike an unknown type, which is dropped at the
// lookup, such a row still reaches the observer.
void None(Call) {}

// Rows whose handler takes the parsed message and its text on the client.
template <void (CefWebClient::*Handler)(const neb::CJsonObject&, const std::string&)>
void OnClient(Call call) {
  (call.client->*Handler)(call.message, call.text);
}
// The handler is a template argument, not a captured value, so each use becomes a plain function
// of the one shape the catalogue's handlers share.
template <void (*Handler)(const neb::CJsonObject&, const std::string&)>
void OnStatic(Call call) {
  Handler(call.message, call.text);
}

// Serves two rows: the flag is true for "request-start-macro-command" and false for
// "request-stop-macro-command". A further type pointed here would count as a stop.
void OnMacroCommand(Call call) {
  CefWebClient::ExecuteMacroCommand(call.type == "request-start-macro-command", call.text);
}

// The uid and token only decide whether the dialog opens: if one is empty nothing happens.
// OpenUploadDialog ignores their values and the upload uses the stored sign-in. An empty type does
// not stop it.
void OnOpenUpload(Call call) {
  neb::CJsonObject data = call.message.GetSubObject("data");
  const std::string uid = data.GetString("uid");
  const std::string token = data.GetString("token");
  if (!uid.empty() && !token.empty()) call.client->OpenUploadDialog(uid, token, data.GetString("type"));
}

// Returns quickly although the row is Inline, because CheckFileUrlExist posts the network check to
// the pool. A request without an address or id gets no answer.
void OnFileUrlExist(Call call) {
  neb::CJsonObject data = call.message.GetSubObject("data");
  const std::string url = data.GetString("url");
  const std::string requestId = data.GetString("requestId");
  if (!url.empty() && !requestId.empty()) call.client->CheckFileUrlExist(url, requestId);
}

// The relayed message becomes script in the other page: it goes as printed
// here, never as the text that came, which may carry more after its JSON.
void OnRelayToMain(Call call) { call.host->PostToWeb(true, true, call.message.ToString()); }

// Fits a body that takes only the text to the shape of a row's task, which also gets the client.
// The client is null for rows that do not ask to hold it.
void Task(ClientRef client, std::string text, void (*body)(std::string)) {
  (void)client;  // held for the task's run
  body(std::move(text));
}

// Each row gives its types, where its work runs, a handler, a task and whether the task holds the
// client. Exactly one of handler and task is set, and RunRow chooses by that, not by the run
// value: "set" is marked Pool but its handler is still called on the dispatching thread. Types are
// matched byte for byte, odd spellings such as "request-deivce-application" included, so
// correcting one here would cut off the page that sends it.
const std::vector<BridgeRow>& Rows() {
  using R = BridgeRun;
  // Built once at first use and never changed afterwards. FindRow's index points into these rows
  // and their strings, so adding to or reordering them at run time would leave it dangling.
  static const std::vector<BridgeRow> rows = {
      {{"get_sql_path"}, R::Inline, [](Call c) { AnswerSettingsHandshake(c.message, c.text); }, nullptr, false},
      {{"write-local-log"}, R::Inline, OnWriteLocalLog, nullptr, false},
      {{"window-min"}, R::Inline, [](Call c) { ShowWindow(c.mainWindow, SW_SHOWMINIMIZED); }, nullptr, false},
      {{"window-max"}, R::Inline, [](Call c) { ShowWindow(c.mainWindow, SW_SHOWMAXIMIZED); }, nullptr, false},
      {{"window-normal"}, R::Inline, [](Call c) { ShowWindow(c.mainWindow, SW_SHOWNORMAL); }, nullptr, false},
      {{"window-close"}, R::Inline, OnWindowClose, nullptr, false},
      {{"cloudphone-open"}, R::Inline, OnOpenCloudPhone, nullptr, false},
      {{"cloudphone-open-at-exist"}, R::Inline, OnOpenCloudPhone, nullptr, false},
      {{"request-start-macro-record"}, R::Inline, OnOpenCloudPhone, nullptr, false},
      {{"more-cloudphone-open"}, R::Pool, nullptr, RunMultiOpenTask, true},
      {{"debug-inspect"}, R::Inline, [](Call c) { c.client->ShowDevTools(c.browser); }, nullptr, false},
      // Checked inline; "download-update" then starts the client's installer thread.
      {{"debug-change-url", "open-browser", "download-update"}, R::Thread, OnUrlMessage, nullptr, false},
      {{"page-loaded"}, R::Inline, OnPageLoaded, nullptr, false},
      {{"get"}, R::Inline, None, nullptr, false},  // answered by the render process, never forwarded
      {{"set"}, R::Pool, OnSet, nullptr, false},
      {{"start-update"}, R::Inline, OnStartUpdate, nullptr, false},
      {{"batch-control"}, R::Pool, nullptr, [](ClientRef c, std::string t) { Task(c, std::move(t), RunBatchControlTask); },
       true},
      {{"batch-control-status"}, R::Inline, OnBatchControlStatus, nullptr, false},
      {{"batch-request-preview"}, R::Pool, nullptr,
       [](ClientRef c, std::string t) { Task(c, std::move(t), RunBatchPreviewTask); }, false},
      {{"batch-request-install"}, R::Pool, nullptr,
       [](ClientRef c, std::string t) { Task(c, std::move(t), RunBatchInstallTask); }, true},
      {{"close-all-cloudphone"}, R::Inline, [](Call c) { c.host->CloseAllPreviews(); }, nullptr, false},
      {{"close-select-cloudphone"}, R::Inline, OnClient<&CefWebClient::CloseSelectedPhones>, nullptr, false},
      {{"change-wnd-size"}, R::Inline, None, nullptr, false},
      {{"open-log"}, R::Inline, OnOpenFolder, nullptr, false},
      {{"open-shoot"}, R::Inline, OnOpenFolder, nullptr, false},
      {{"loginState"}, R::Inline, OnLoginState, nullptr, false},
      {{"showWindFrame"}, R::Inline, OnShowWindFrame, nullptr, false},
      {{"request-deivce-application"}, R::Inline, OnClient<&CefWebClient::RequestDeviceApps>, nullptr, false},
      {{"control-deivce-application"}, R::Pool, nullptr, RunControlAppTask, true},
      {{"open-upload"}, R::Inline, OnOpenUpload, nullptr, false},
      {{"start-upload"}, R::Pool, OnStartUpload, nullptr, false},
      {{"close-upload"}, R::Pool, OnCloseUpload, nullptr, false},
      {{"request-upload-del-item"}, R::Pool, OnDeleteUploadItem, nullptr, false},
      {{"request-upload-log"}, R::Inline, OnUploadLog, nullptr, false},
      {{"request-fileurl-isexist"}, R::Inline, OnFileUrlExist, nullptr, false},
      {{"request-adb"}, R::Inline, OnRequestAdb, nullptr, false},
      {{"request-deivce-reource-detal", "request-deivce-network-detal", "request-deivce-device-status"},
       R::Pool,
       OnDeviceDetail,
       nullptr,
       false},
      {{"arrange-cloundphone"}, R::Inline, OnArrange, nullptr, false},
      {{"local-preview-path"}, R::Inline, OnLocalPreviewPath, nullptr, false},
      {{"open-notice"}, R::Inline, [](Call c) { c.client->OpenNotice(c.text); }, nullptr, false},
      {{"current-page"}, R::Inline, OnCurrentPage, nullptr, false},
      {{"update-cloudphone-userstatus"}, R::Pool, nullptr,
       [](ClientRef c, std::string t) { Task(c, std::move(t), RunUserStatusTask); }, false},
      {{"domain-whitelist"}, R::Inline, OnDomainWhitelist, nullptr, false},
      {{"shield-title-dbclick"}, R::Inline, OnShieldTitleDbclick, nullptr, false},
      {{"keyboard-plan", "keyboard-plan-new"}, R::Inline, OnKeyboardPlan, nullptr, false},
      {{"c-tips"}, R::Inline, [](Call c) { c.client->ShowTips(c.message); }, nullptr, false},
      {{"request-cancel-dev-authorize"}, R::Inline, [](Call c) { c.client->CancelDevAuthorize(c.message); }, nullptr,
       false},
      {{"request-start-macro-command"}, R::Inline, OnMacroCommand, nullptr, false},
      {{"request-stop-macro-command"}, R::Inline, OnMacroCommand, nullptr, false},
      {{"request-delete-macro-command"}, R::Inline, [](Call c) { CefWebClient::DeleteMacroCommand(c.message); },
       nullptr, false},
      {{"request-open-macro-record-video"}, R::Inline, [](Call c) { CefWebClient::OpenMacroRecordVideo(c.message); },
       nullptr, false},
      {{"from-macro-to-main", "from-child-to-main"}, R::Inline, OnRelayToMain, nullptr, false},
      {{"request-open-dir"}, R::Inline, [](Call c) { CefWebClient::OpenDirDialog(c.message); }, nullptr, false},
      {{"request-open-new-window"}, R::Inline, [](Call c) { c.host->OpenChildWebWindow(c.message, c.text); }, nullptr,
       false},
      {{"from-main-to-child"}, R::Inline, OnFromMainToChild, nullptr, false},
      {{"request-paste-to-cloudphone"}, R::Inline, OnStatic<&CefWebClient::PasteToCloudPhone>, nullptr, false},
      {{"output-macro-record"}, R::Inline, OnStatic<&CefWebClient::OutputMacroRecord>, nullptr, false},
      {{"input-macro-record"}, R::Inline, OnStatic<&CefWebClient::InputMacroRecord>, nullptr, false},
      {{"download-macro-record"}, R::Inline, OnClient<&CefWebClient::DownloadMacroRecord>, nullptr, false},
      {{"upload-macro-record"}, R::Inline, OnClient<&CefWebClient::UploadMacroRecord>, nullptr, false},
      {{"request-system-diagnosis-info"}, R::Inline, OnStatic<&CefWebClient::RequestSystemDiagnosisInfo>, nullptr,
       false},
      {{"request-macro-record-is-exist"}, R::Inline, OnStatic<&CefWebClient::RequestMacroRecordIsExist>, nullptr,
       false},
  };
  return rows;
}

// Types are unique across the catalogue, so the first equal row in table
// order is the only one: an index finds it without walking the table.
const BridgeRow* FindRow(const std::string& type) {
  // The keys are views of the strings inside Rows(), not copies, which holds because that table is
  // static. Every type of a row leads to the same row: "keyboard-plan" and "keyboard-plan-new"
  // give one pointer. If a type were listed twice, emplace would keep the first.
  static const auto index = [] {
    std::unordered_map<std::string_view, const BridgeRow*> out;
    for (const BridgeRow& row : Rows())
      for (const std::string& t : row.types) out.emplace(t, &row);
    return out;
  }();
  // Exact and case-sensitive. An empty type finds nothing, as no row lists one.
  auto it = index.find(type);
  return it == index.end() ? nullptr : it->second;
}

// The bridge's observer. Observers once set stay alive until the process
// ends, so a pool task that read the current one just before it was replaced
// still calls a live one.
class BridgeObservers {
 public:
  // Keeps the observer and makes it the current one; an empty one clears it.
  void Set(BridgeObserver observer) {
    // Clearing only stops further calls. The old observer stays in m_kept, since another thread
    // may be inside it or about to call it.
    if (!observer) {
      m_current = nullptr;
      return;
    }
    std::lock_guard<CheckedMutex> g(m_lock);
    // Each observer has its own heap object, so its address stays the same when the vector grows
    // and moves its elements.
    m_kept.push_back(std::make_unique<const BridgeObserver>(std::move(observer)));
    // Published last, when the observer is complete and owned, so a reader never meets a half-made
    // one.
    m_current = m_kept.back().get();
  }
  // Takes no lock, as it runs for every message. The acquire pairs with the store in Set, so
  // whoever sees the pointer also sees the finished observer. Null means none is set.
  const BridgeObserver* Current() const { return m_current.load(std::memory_order_acquire); }

 private:
  CheckedMutex m_lock;  // guards m_kept
  std::vector<std::unique_ptr<const BridgeObserver>> m_kept;
  std::atomic<const BridgeObserver*> m_current{nullptr};
};

BridgeObservers& TheBridgeObservers() {
  static BridgeObservers observers;
  return observers;
}

// A text that may not parse, for log lines.
std::wstring TextForLog(const std::string& text) {
  // Checked before parsing, because Web2Native logs through here before its own length check when
  // there is no main window. An overlong text leaves only its length in the log.
  if (text.size() > kMaxBridgeText) return L"len:" + std::to_wstring(text.size());
  neb::CJsonObject message;
  // Text that parses is logged with its secrets blanked by field name. Text that does not has no
  // fields to blank, so DescribeBridgeText stands in for it.
  return message.Parse(text) ? BridgeTextForLog(message) : DescribeBridgeText(text);
}

// A row with a task goes to the pool and this returns at once; any other row's handler runs here,
// on the caller's thread, before this returns.
void RunRow(const BridgeRow& row, const BridgeCall& call) {
  if (row.task) {
    // A task that does not hold the client gets null, so queued work does not prolong the client's
    // life. "batch-control" holds it, "batch-request-preview" does not.
    ClientRef client = row.taskHoldsClient ? ClientRef(call.client) : nullptr;
    auto body = row.task;
    // The text is copied into the closure, since the call belongs to a dispatch that may be over
    // before the pool gets to it. The closure is mutable so that it can move its copy into the
    // body, which it can do once: it must not be run twice.
    PostBridgeTask(call.type, [body, client, text = call.text]() mutable { body(client, std::move(text)); });
    return;
  }
  // Told before the handler runs, on the same thread. A row with a task is reported by
  // PostBridgeTask instead, from the pool.
  NotifyBridgeObserver(call.type, BridgeRun::Inline);
  row.handler(call);
}

}  // namespace

const std::vector<BridgeRow>& BridgeCatalogue() { return Rows(); }

void SetBridgeObserver(BridgeObserver observer) { TheBridgeObservers().Set(std::move(observer)); }

// Reads the current observer once and uses that pointer for both the test and the call, so
// clearing it from another thread in between cannot lead to a null call. The observer runs on the
// dispatching thread and on pool threads, possibly at the same time, and must cope with that.
void NotifyBridgeObserver(const std::string& type, BridgeRun where) {
  if (const BridgeObserver* observer = TheBridgeObservers().Current()) (*observer)(type, where);
}

// Returns without waiting. The observer is told when the work starts on the pool thread, not when
// it is queued, and just before f runs. The type is copied because the caller's string may be gone
// by then.
void PostBridgeTask(const std::string& type, std::function<void()> f) {
  PostAsyncTask([type, f = std::move(f)] {
    NotifyBridgeObserver(type, BridgeRun::Pool);
    f();
  });
}

// Blanks user info, tokens and auth parameters in every message, and the value field only in a
// "set" whose key Sql counts as quiet. A "set" of any other key therefore still shows its value in
// the log, and other message types keep fields named value readable. A new secret field must be
// added to both lists.
std::wstring BridgeTextForLog(const neb::CJsonObject& message) {
  static const std::vector<std::string> kSecrets = {"userInfo", "token", "auth_params"};
  static const std::vector<std::string> kSecretSet = {"userInfo", "token", "auth_params", "value"};
  // The login page's "set" carries its password or token as the value.
  const bool secretSet = message.GetString("type") == "set" && HasData(message) &&
                         Sql::IsQuietKey(message.GetSubObject("data").GetString("key").c_str());
  return Utf8ToWide(message.ToStringBlanking(secretSet ? kSecretSet : kSecrets));
}

// Entry of each message. The checks run in a fixed order: main window, length, parse, type, then
// row; a message that fails one goes no further, except that an empty type is only logged and then
// dropped by the lookup.
void CefWebClient::Web2Native(const std::string& text, CefRefPtr<CefBrowser> browser) {
  IBridgeHost* host = GetBridgeHost();
  const HWND mainWindow = host->MainWindow();
  // Comes before everything else, so without a main window no type is served, not even
  // "get_sql_path". Handlers may rely on call.mainWindow having been non-null when the dispatch
  // began.
  if (!mainWindow) {
    XLOG(LV_ERR, L"main wnd is not exist: {0}").Arg(TextForLog(text));
    return;
  }
  // Tested before parsing, so an oversized text costs no parse. A text of exactly kMaxBridgeText
  // bytes still passes.
  if (text.size() > kMaxBridgeText) {
    XLOG(LV_ERR, L"web2native, message too long, len:{0}").Arg(static_cast<long long>(text.size()));
    return;
  }
  neb::CJsonObject message;
  if (!message.Parse(text)) {
    LogBridgeParseError(text);
    return;
  }
  const std::string type = message.GetString("type");
  if (type.empty()) XLOG(LV_ERR, L"web2native, json type is null, {0}").Arg(BridgeTextForLog(message));
  const BridgeRow* row = FindRow(type);
  // A type missing from the catalogue is ignored without a log line or an answer to the page.
  if (!row) return;
  // The message and type are locals of this function, so a handler that leaves work for later must
  // copy what it needs, as RunRow does with the text.
  RunRow(*row, BridgeCall{this, browser, host, mainWindow, message, type, text});
}
