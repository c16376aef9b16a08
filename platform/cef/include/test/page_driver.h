// Test side of the browser framework: an in-process page driver. It plays the
// pages (loads with their events, window-function calls, pop-ups, menus,
// downloads, drags), keeps a journal of every loaded URL, executed script and
// process message, and decodes the scripts that call the page's native2web.
// The UI thread runs every browser-side handler; the render side runs on a
// thread of its own in this process.
#pragma once
#include <windows.h>

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "include/cef_app.h"
#include "include/cef_browser.h"
#include "include/cef_client.h"

namespace ceftest {

// A script value as a page holds it.
class JsValue {
 public:
  enum class Type { Undefined, Null, Bool, Number, String, Array, Object };
  using Members = std::vector<std::pair<std::string, JsValue>>;

  JsValue() = default;
  JsValue(const char* s) : type_(Type::String), string_(s) {}
  JsValue(std::string s) : type_(Type::String), string_(std::move(s)) {}
  JsValue(int n) : type_(Type::Number), number_(n) {}
  JsValue(double n) : type_(Type::Number), number_(n) {}
  JsValue(bool b) : type_(Type::Bool), bool_(b) {}
  static JsValue Null();
  static JsValue Array(std::vector<JsValue> items);
  static JsValue Object(Members members);
  // A JSON text or script literal (single-quoted strings, bare keys); none
  // when it is not one, or when its arrays and objects nest deeper than 1000
  // levels (the client's JSON object's bound), which is logged on stderr.
  static std::optional<JsValue> Parse(const std::string& text);

  Type type() const { return type_; }
  bool IsUndefined() const { return type_ == Type::Undefined; }
  bool AsBool() const { return bool_; }
  double AsNumber() const { return number_; }
  const std::string& AsString() const { return string_; }
  const std::vector<JsValue>& Items() const { return items_; }
  const Members& ObjectMembers() const { return members_; }
  // The member of an object, or null.
  const JsValue* Find(const std::string& key) const;
  // Compact JSON ("undefined" for undefined).
  std::string Json() const;
  bool operator==(const JsValue& o) const;

 private:
  Type type_ = Type::Undefined;
  bool bool_ = false;
  double number_ = 0;
  std::string string_;
  std::vector<JsValue> items_;
  Members members_;
};

// ---- backends ------------------------------------------------------------------
// Pages run either in the in-process page driver or in Debian's headless
// chromium, driven over its DevTools pipe. The choice is made at
// CefInitialize: UseBackend when called, else the environment variable
// TAVRO_BROWSER ("chromium" or "driver"), else chromium when its executable is
// found. On chromium, Load, WaitForLoad, CallFunction, Scripts, Native2Web,
// WaitForNative2Web, Loads, ProcessMessages, ClearJournal, WaitForBrowser,
// Browsers and FailNextBrowserCreations work as on the driver, and OpenPopup,
// ContextMenu, ContextMenuCommand, Download, DragEnter and ResourceRequest
// still play their event to the client's handlers. What only a simulated page
// can do stays driver-only: SetPage, SetLoadOutcome, HoldLoadEnds, AddFrame,
// renderer channels, and CallFunction from the renderer thread (there the page's call
// needs that thread to answer it). Flush first waits for one script round
// trip through each page, so chromium's events before it reached the
// framework's threads.
enum class Backend { PageDriver, Chromium };
bool ChromiumAvailable();
// Before CefInitialize; overrides the environment variable.
void UseBackend(Backend backend);
// The backend of the running framework (the one chosen next when stopped).
Backend ActiveBackend();
// How long CefInitialize waits for chromium's first answer before its start
// goes on without it (CefWhenStartEnds); 0 restores the product's 30 s.
void SetStartAnswerTime(DWORD ms);
// What the browser's page shows, as a PNG file's bytes; empty on the page
// driver or on failure.
std::string ScreenshotPng(CefRefPtr<CefBrowser> browser, DWORD timeoutMs = 10000);

// ---- process roles and threads ---------------------------------------------
// The argument vector CefExecuteProcess and CefInitialize take as this
// process's command line; empty restores the real one.
void SetProcessArguments(std::vector<std::wstring> argv);
struct SubProcessRun {
  std::string type;                // the "--type=" value
  std::vector<std::wstring> argv;  // after OnBeforeCommandLineProcessing
};
// Sub-process roles that CefExecuteProcess ran in this process.
std::vector<SubProcessRun> SubProcessRuns();
// A render process of its own for the browser: the returned descriptor (-1
// on failure) is inherited by a child that runs CefExecuteProcess with
// "--type=renderer --renderer-channel=<descriptor>"; the parent closes its
// copy once the child started. The child loads the browser's main-frame page
// and its process messages reach the browser's client as messages of that
// frame. Ends at CefShutdown or when the child exits.
int OpenRendererChannel(CefRefPtr<CefBrowser> browser);
// In such a child: the page's frame once its context exists; null after the
// time-out.
CefRefPtr<CefFrame> RendererProcessFrame(DWORD timeoutMs = 10000);
bool IsInitialized();
// The settings of the last CefInitialize.
CefSettings InitializedSettings();
// Argument vector of the browser process ("") or the render side ("renderer")
// after OnBeforeCommandLineProcessing.
std::vector<std::wstring> ProcessArgv(const std::string& processType);
DWORD UiThreadId();
// The UI thread's message-only window, which runs the framework's tasks;
// null while the thread does not run.
HWND UiTaskWindow();
DWORD RendererThreadId();
// The thread where resource request handlers run.
DWORD IoThreadId();
// Run fn on that thread and wait for it; false when the thread is missing or
// the time ran out.
bool RunOnUiThread(const std::function<void()>& fn, DWORD timeoutMs = 10000);
bool RunOnRendererThread(const std::function<void()>& fn, DWORD timeoutMs = 10000);
// Waits until the UI and render threads have nothing queued (on chromium,
// after what each page's engine sent so far reached them).
bool Flush(DWORD timeoutMs = 10000);
bool WaitFor(const std::function<bool()>& pred, DWORD timeoutMs = 10000);

// ---- browsers ----------------------------------------------------------------
// Open browsers, oldest first.
std::vector<CefRefPtr<CefBrowser>> Browsers();
// Waits until at least count browsers were created; returns the count-th.
CefRefPtr<CefBrowser> WaitForBrowser(size_t count = 1, DWORD timeoutMs = 10000);
// Creations whose window could not be made (no OnAfterCreated followed).
int FailedBrowserCreations();
// The next count browser creations fail as if their window could not be made.
void FailNextBrowserCreations(int count);

// ---- loading -------------------------------------------------------------------
// How navigations to addresses that begin with a prefix end (the longest
// prefix wins). Without a rule: a file address loads when its file exists and
// fails with ERR_FILE_NOT_FOUND otherwise; other addresses load with 200.
struct LoadOutcome {
  int errorCode = 0;  // non-zero: the load fails with it
  int httpStatus = 200;
};
void SetLoadOutcome(const std::string& urlPrefix, LoadOutcome outcome);
void ClearLoadOutcomes();

struct LoadRecord {
  enum class State { Pending, Loaded, Failed, Cancelled, Superseded };
  int browserId = 0;
  int64_t frameId = 0;
  bool mainFrame = false;
  std::string url;  // as the frame reports it (Windows paths become file:/// addresses)
  State state = State::Pending;
  int errorCode = 0;
  int httpStatus = 0;
};
std::vector<LoadRecord> Loads();
// While held, a navigation that reached its end stops before OnLoadEnd; its
// browser may close meanwhile, as the real one closes asynchronously.
// EndHeldLoads delivers the held ends on the UI thread.
void HoldLoadEnds(bool hold);
size_t HeldLoadEnds();
void EndHeldLoads();
// Navigates the main frame as the page's user would and waits for the end
// of that navigation; true when it loaded.
bool Load(CefRefPtr<CefBrowser> browser, const std::string& url, DWORD timeoutMs = 10000);
// Waits until the browser's newest navigation of the main frame ended.
bool WaitForLoad(CefRefPtr<CefBrowser> browser, DWORD timeoutMs = 10000);
// Adds a named sub-frame to the main frame's document and loads url in it.
CefRefPtr<CefFrame> AddFrame(CefRefPtr<CefBrowser> browser, const std::string& name, const std::string& url,
                             DWORD timeoutMs = 10000);

// What a page does by itself (addresses beginning with the prefix). Both run
// on the render thread: onReady after the native side saw the new script
// context, onNative2Web when native code runs "native2web(<json>)".
// A local (file:) page also runs those of its inline script elements that
// consist only of window-function calls with literal arguments, such as
// <script>web2native('{"type":"page-loaded"}')</script>, before onReady.
struct Page {
  std::function<void(CefRefPtr<CefFrame>)> onReady;
  std::function<void(CefRefPtr<CefFrame>, const std::string& json)> onNative2Web;
};
void SetPage(const std::string& urlPrefix, Page page);
void ClearPages();

// ---- script ----------------------------------------------------------------------
struct ScriptRecord {
  int browserId = 0;
  int64_t frameId = 0;
  std::string frameUrl;
  std::string code;
  std::string scriptUrl;
  int startLine = 0;
  DWORD threadId = 0;  // the thread that asked for it
};
std::vector<ScriptRecord> Scripts();
// The JSON text passed by a script "native2web(<json>)", or none.
std::optional<std::string> DecodeNative2Web(const std::string& code);
// The native2web messages sent to a browser's frames (all browsers when
// null), in order.
std::vector<std::string> Native2Web(CefRefPtr<CefBrowser> browser = nullptr);
// Waits for a native2web message whose "type" is type; returns its JSON text.
std::optional<std::string> WaitForNative2Web(const std::string& type, DWORD timeoutMs = 10000);

struct CallResult {
  bool found = false;    // the window function exists in the frame's context
  bool handled = false;  // its handler returned true
  JsValue value;         // what the page's call returns (undefined: nothing)
  std::string exception;
};
// Calls a window function of the frame's current document, as its script
// would, and waits for the result. Inside onReady or onNative2Web it runs at once.
CallResult CallFunction(CefRefPtr<CefFrame> frame, const std::string& name, const std::vector<JsValue>& args,
                        DWORD timeoutMs = 10000);
CallResult CallFunction(CefRefPtr<CefBrowser> browser, const std::string& name, const std::vector<JsValue>& args,
                        DWORD timeoutMs = 10000);

// ---- process messages --------------------------------------------------------------
struct ProcessMessageRecord {
  int browserId = 0;
  int64_t frameId = 0;
  CefProcessId target = PID_BROWSER;
  std::string name;
  std::vector<std::string> args;  // strings as they are, other values as text
};
std::vector<ProcessMessageRecord> ProcessMessages();

// ---- events a page starts ------------------------------------------------------------
struct PopupResult {
  bool cancelled = false;       // OnBeforePopup returned true
  CefRefPtr<CefBrowser> popup;  // the pop-up browser otherwise
};
// The page asks for a new window (a link with a target, window.open). With
// navigate false the pop-up stays without a document.
PopupResult OpenPopup(CefRefPtr<CefBrowser> browser, const std::string& url, cef_window_open_disposition_t disposition,
                      bool navigate = true, DWORD timeoutMs = 10000);

struct MenuItem {
  int commandId = 0;
  std::string label;
  bool separator = false;
  bool operator==(const MenuItem& o) const = default;
};
// The page's own items for a right click on it.
std::vector<MenuItem> DefaultPageMenu();
// Right click: the handler shapes the default items; returns what the menu
// shows (empty: no menu).
std::vector<MenuItem> ContextMenu(CefRefPtr<CefBrowser> browser, int typeFlags, std::vector<MenuItem> defaults,
                                  DWORD timeoutMs = 10000);
// The user chooses a command; returns the handler's result.
bool ContextMenuCommand(CefRefPtr<CefBrowser> browser, int typeFlags, int commandId, DWORD timeoutMs = 10000);

struct DownloadResult {
  bool continued = false;
  std::wstring path;  // as continued
  bool showDialog = false;
  std::wstring savedPath;  // where the file went: the save dialog's answer when shown
  bool completed = false;
};
// A download the page starts. Continued with the dialog, the platform's save
// dialog (scripted by win32test) gives the path, and nothing is written when
// it is cancelled; the download then completes at once, the file holding the
// address.
DownloadResult Download(CefRefPtr<CefBrowser> browser, const std::string& url, const std::wstring& suggestedName,
                        int64_t totalBytes = 1024, DWORD timeoutMs = 10000);

// A request of the frame's page for url (a picture, a fetch; no document) as
// the browser's resource request handler lets it go: the headers it goes out
// with, or none when the handler cancelled it. On chromium the pages' own
// requests reach that handler only for the addresses it names
// (CefRequestHandler::GetResourceRequestAddresses).
using RequestHeaders = std::vector<std::pair<std::string, std::string>>;
std::optional<RequestHeaders> ResourceRequest(CefRefPtr<CefFrame> frame, const std::string& url,
                                              RequestHeaders headers = {}, DWORD timeoutMs = 10000);

// The cross-origin allow list as CefAddCrossOriginWhitelistEntry filled it
// (origin and names in lower case); the chromium backend applies it.
struct CrossOriginEntry {
  std::string sourceOrigin;
  std::string targetProtocol;
  std::string targetDomain;
  bool allowTargetSubdomains = false;
  bool operator==(const CrossOriginEntry&) const = default;
};
std::vector<CrossOriginEntry> CrossOriginWhitelist();

// Files dragged onto the page; returns the drag handler's result (true: cancelled).
bool DragEnter(CefRefPtr<CefBrowser> browser, const std::vector<std::wstring>& files, int mask = DRAG_OPERATION_EVERY,
               DWORD timeoutMs = 10000);

struct DevToolsRecord {
  int browserId = 0;
  HWND window = nullptr;
  std::wstring title;
  DWORD style = 0;
  HWND owner = nullptr;
  CefRect bounds;
  CefPoint inspectAt;
};
std::vector<DevToolsRecord> DevTools();

// Empties every journal (loads, scripts, process messages, developer tools,
// sub-process runs).
void ClearJournal();
// The journal of loads, scripts, process messages and developer-tools
// windows is kept only while a test asks for it: the product keeps none.
// Load, WaitForLoad and the readers above need it kept.
void KeepJournal(bool keep);

}  // namespace ceftest
