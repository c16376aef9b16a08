// An application and a client that record what the framework calls, with the
// thread of each call, and a fixture that starts the framework for a test.
#pragma once
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "include/cef_app.h"
#include "include/cef_client.h"
#include "include/test/page_driver.h"

namespace ceftestfx {

struct Event {
  std::string text;
  DWORD thread;
};

// Callbacks append from the framework's threads while the test thread reads, so every access goes
// through the mutex. Readers work on a copy and hold the lock only while copying.
class EventLog {
 public:
  void Add(std::string text) {
    std::lock_guard<std::mutex> g(mu_);
    // The thread is taken from the caller, so Add must be called directly in the callback and not
    // handed on to another thread.
    events_.push_back({std::move(text), GetCurrentThreadId()});
  }
  std::vector<Event> All() const {
    std::lock_guard<std::mutex> g(mu_);
    return events_;
  }
  std::vector<std::string> Texts() const {
    std::vector<std::string> out;
    // All returns a temporary that lives until the loop ends, so the loop runs without the lock
    // and new events may be added meanwhile.
    for (auto& e : All()) out.push_back(e.text);
    return out;
  }
  // The first event that begins with prefix, or none.
  const Event* Find(const std::string& prefix, Event* out) const {
    for (auto& e : All()) {
      if (e.text.rfind(prefix, 0) == 0) {
        *out = e;
        // The result is the caller's own event and not the element found, because the copy being
        // searched is destroyed on return.
        return out;
      }
    }
    return nullptr;
  }
  bool Has(const std::string& prefix) const {
    Event e;
    return Find(prefix, &e) != nullptr;
  }
  // Removes only what has arrived so far. A caller that wants a clean start has to flush pending
  // callbacks first.
  void Clear() {
    std::lock_guard<std::mutex> g(mu_);
    events_.clear();
  }

 private:
  // Mutable so that the const readers can lock it.
  mutable std::mutex mu_;
  std::vector<Event> events_;
};

using NativeFunction = std::function<bool(const CefV8ValueList&, CefRefPtr<CefV8Value>&, CefString&)>;

// Counts the living TestHandler objects across all contexts. It is atomic because handlers come
// and go on framework threads while the test thread reads it.
inline std::atomic<int> g_handlersAlive{0};

// One object serves all functions of a context and picks the function by the name it was called
// under. It lives as long as some reference to it does, which is what the count of living handlers
// makes visible.
class TestHandler : public CefV8Handler {
 public:
  explicit TestHandler(std::map<std::string, NativeFunction> functions) : functions_(std::move(functions)) {
    ++g_handlersAlive;
  }
  ~TestHandler() override { --g_handlersAlive; }
  bool Execute(const CefString& name, CefRefPtr<CefV8Value>, const CefV8ValueList& arguments,
               CefRefPtr<CefV8Value>& retval, CefString& exception) override {
    auto it = functions_.find(name.ToString());
    // The end check comes first, so an unknown name is never looked up through the end iterator;
    // it yields false, meaning not handled.
    return it != functions_.end() && it->second(arguments, retval, exception);
  }

 private:
  // A copy of the application's map taken when the context was made. Changes to that map reach
  // only pages whose context is created later.
  std::map<std::string, NativeFunction> functions_;
  IMPLEMENT_REFCOUNTING(TestHandler);
};

// Sends its first argument to the browser side as "web2native" through the
// current context's frame, as the client's page bridge does; "throw" throws.
inline bool Web2Native(const CefV8ValueList& args, CefRefPtr<CefV8Value>& retval, CefString& exception) {
  // Returning false reports the call as not handled, unlike the "throw" case below, which is
  // handled and raises an exception in the page.
  if (args.empty()) return false;
  std::string text = args[0]->GetStringValue().ToString();
  if (text == "throw") {
    // A filled exception string together with a true result is what makes the framework throw in
    // the page.
    exception = "bad call";
    return true;
  }
  auto message = CefProcessMessage::Create("web2native");
  message->GetArgumentList()->SetString(0, text);
  // A current context exists only while the page's call is running, so the frame has to be fetched
  // here and not kept for later.
  CefV8Context::GetCurrentContext()->GetFrame()->SendProcessMessage(PID_BROWSER, message);
  // The page gets 1 when the message was emptied by sending, and -1 when it is still valid
  // afterwards.
  retval = CefV8Value::CreateInt(message->IsValid() ? -1 : 1);  // sent messages are emptied
  return true;
}

// One object is the application and the handler for both process roles, so browser-side and
// renderer-side callbacks end up in the same log. The recorded thread tells the two sides apart.
class TestApp : public CefApp, public CefBrowserProcessHandler, public CefRenderProcessHandler {
 public:
  explicit TestApp(EventLog* log) : log_(log) {
    functions["web2native"] = Web2Native;
    // Hands the first argument back unchanged, or undefined when the page passes none.
    functions["echo"] = [](const CefV8ValueList& args, CefRefPtr<CefV8Value>& retval, CefString&) {
      retval = args.empty() ? CefV8Value::CreateUndefined() : args[0];
      return true;
    };
  }
  std::map<std::string, NativeFunction> functions;  // bound on every new window object

  void OnBeforeCommandLineProcessing(const CefString& processType, CefRefPtr<CefCommandLine> commandLine) override {
    // The quotes keep an empty process type visible: it is logged as CommandLine ''.
    log_->Add("CommandLine '" + processType.ToString() + "'");
    // A switch that tests can look for, to see that a change made in this callback takes effect.
    commandLine->AppendSwitch("from-app");
  }
  CefRefPtr<CefBrowserProcessHandler> GetBrowserProcessHandler() override { return this; }
  CefRefPtr<CefRenderProcessHandler> GetRenderProcessHandler() override { return this; }
  void OnContextInitialized() override { log_->Add("ContextInitialized"); }
  void OnWebKitInitialized() override { log_->Add("WebKitInitialized"); }
  void OnBrowserCreated(CefRefPtr<CefBrowser> b, CefRefPtr<CefDictionaryValue>) override {
    log_->Add("BrowserCreated " + std::to_string(b->GetIdentifier()));
  }
  void OnBrowserDestroyed(CefRefPtr<CefBrowser> b) override {
    log_->Add("BrowserDestroyed " + std::to_string(b->GetIdentifier()));
  }
  void OnContextCreated(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame> frame, CefRefPtr<CefV8Context> context) override {
    log_->Add("ContextCreated " + frame->GetURL().ToString());
    // A new handler for each context. The local reference ends with this method, so afterwards
    // only the functions bound below keep it alive, and it dies when they are released with their
    // context.
    CefRefPtr<CefV8Handler> handler = new TestHandler(functions);
    for (auto& [name, fn] : functions)
      context->GetGlobal()->SetValue(name, CefV8Value::CreateFunction(name, handler), V8_PROPERTY_ATTRIBUTE_NONE);
  }
  void OnContextReleased(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame> frame, CefRefPtr<CefV8Context>) override {
    log_->Add("ContextReleased " + frame->GetURL().ToString());
  }
  bool OnProcessMessageReceived(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame> frame, CefProcessId source,
                                CefRefPtr<CefProcessMessage> message) override {
    // The source is logged as a number and the frame by its identifier, so a test can check both
    // where the message came from and where it arrived.
    log_->Add("RendererGot " + message->GetName().ToString() + " from " + std::to_string(source) + " frame " +
              std::to_string(frame->GetIdentifier()));
    return true;
  }

 private:
  // Not owned. The log must outlive the application and every callback that can still reach it.
  EventLog* log_;
  IMPLEMENT_REFCOUNTING(TestApp);
};

// A message taken apart into plain values during the callback, so a test can examine it after the
// message and its frame have gone. The thread is the one the callback ran on.
struct ReceivedMessage {
  std::string name;
  std::vector<std::string> args;
  int64_t frameId;
  std::string frameUrl;
  CefProcessId source;
  bool readOnly;
  DWORD thread;
};

// The client implements all its handlers itself. Callbacks log first and then answer according to
// the switches below, so a test steers the framework by setting a field and learns the outcome
// from the log or the getters.
class TestClient : public CefClient,
                   public CefLifeSpanHandler,
                   public CefLoadHandler,
                   public CefRequestHandler,
                   public CefResourceRequestHandler,
                   public CefContextMenuHandler,
                   public CefDownloadHandler,
                   public CefDragHandler {
 public:
  explicit TestClient(EventLog* log) : log_(log) {}

  // Behaviour a test may change before the events come.
  std::function<bool(const std::string& url)> cancelBrowse = [](const std::string&) { return false; };
  // The answer of OnBeforePopup, unless the redirect below is on, which takes precedence.
  bool cancelPopups = false;
  bool redirectPopupsToMainFrame = false;
  // Returned by DoClose. True means that the client takes over the close, and the browser then
  // stays until its window is destroyed.
  bool doClose = false;
  bool cancelDrags = false;
  // When false, the download callback is dropped without being run.
  bool continueDownloads = true;
  std::wstring downloadPath;  // where downloads go; the suggested name when empty
  // Requests to addresses that begin with one of these (set before the
  // browser is made) go to OnBeforeResourceLoad, which marks them "X-Looked"
  // unless it throws or cancels them.
  std::vector<std::string> resourceAddresses;
  // Atomic so that a test may switch it while requests are being handled.
  std::atomic<bool> throwOnResources{false};
  std::function<bool(const std::string& url)> cancelResource = [](const std::string&) { return false; };

  // Returns a counted reference, so the caller's browser object stays valid even if OnBeforeClose
  // clears the field right afterwards.
  CefRefPtr<CefBrowser> Browser() {
    std::lock_guard<std::mutex> g(mu_);
    return browser_;
  }
  std::vector<ReceivedMessage> Messages() {
    std::lock_guard<std::mutex> g(mu_);
    return messages_;
  }
  // The callbacks write this and the next two fields without the mutex, so a test has to wait
  // until the callback has finished before it reads them.
  std::vector<std::wstring> draggedFiles;
  int downloadUpdates = 0;
  // Stays -1 until a popup is asked for.
  int lastDisposition = -1;

  CefRefPtr<CefLifeSpanHandler> GetLifeSpanHandler() override { return this; }
  CefRefPtr<CefLoadHandler> GetLoadHandler() override { return this; }
  CefRefPtr<CefRequestHandler> GetRequestHandler() override { return this; }
  CefRefPtr<CefContextMenuHandler> GetContextMenuHandler() override { return this; }
  CefRefPtr<CefDownloadHandler> GetDownloadHandler() override { return this; }
  CefRefPtr<CefDragHandler> GetDragHandler() override { return this; }

  bool OnProcessMessageReceived(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame> frame, CefProcessId source,
                                CefRefPtr<CefProcessMessage> message) override {
    ReceivedMessage m{message->GetName().ToString(), {},     frame->GetIdentifier(),
                      frame->GetURL().ToString(),    source, message->IsReadOnly(),
                      GetCurrentThreadId()};
    auto args = message->GetArgumentList();
    // Each argument is read as a string, whatever type it was sent with.
    for (size_t i = 0; i < args->GetSize(); ++i) m.args.push_back(args->GetString(i).ToString());
    log_->Add("Message " + m.name);
    // Locked only for the append, after the message has been read and logged, so the log's own
    // lock is never taken inside this one.
    std::lock_guard<std::mutex> g(mu_);
    messages_.push_back(m);
    return true;
  }

  bool OnBeforePopup(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame>, const CefString& targetUrl, const CefString&,
                     WindowOpenDisposition disposition, bool, const CefPopupFeatures&, CefWindowInfo&,
                     CefRefPtr<CefClient>&, CefBrowserSettings&, CefRefPtr<CefDictionaryValue>&, bool*) override {
    log_->Add("BeforePopup " + targetUrl.ToString());
    // Recorded before any decision, so it is set for cancelled and redirected popups too.
    lastDisposition = disposition;
    if (redirectPopupsToMainFrame) {
      browser->GetMainFrame()->LoadURL(targetUrl);
      // True stops the popup. The target is already loading in the opener's main frame at this
      // point.
      return true;
    }
    return cancelPopups;
  }
  void OnAfterCreated(CefRefPtr<CefBrowser> browser) override {
    log_->Add("AfterCreated " + std::to_string(browser->GetIdentifier()));
    std::lock_guard<std::mutex> g(mu_);
    // Only the first browser is kept. Popups and further browsers made with the same client are
    // logged but do not replace it.
    if (!browser_) browser_ = browser;
  }
  bool DoClose(CefRefPtr<CefBrowser>) override {
    log_->Add("DoClose");
    return doClose;
  }
  void OnBeforeClose(CefRefPtr<CefBrowser> browser) override {
    log_->Add("BeforeClose " + std::to_string(browser->GetIdentifier()));
    std::lock_guard<std::mutex> g(mu_);
    // Closing a popup or second browser must not clear the reference to the first. Once it is
    // cleared, the next browser created takes its place.
    if (browser_ && browser_->IsSame(browser)) browser_ = nullptr;  // the client lets go of its browser
  }

  void OnLoadingStateChange(CefRefPtr<CefBrowser>, bool isLoading, bool, bool) override {
    log_->Add(std::string("Loading ") + (isLoading ? "on" : "off"));
  }
  void OnLoadStart(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame> frame, TransitionType) override {
    log_->Add("LoadStart " + frame->GetURL().ToString());
  }
  void OnLoadEnd(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame> frame, int status) override {
    log_->Add("LoadEnd " + std::to_string(status) + " " + frame->GetURL().ToString());
  }
  void OnLoadError(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>, ErrorCode code, const CefString&,
                   const CefString& url) override {
    log_->Add("LoadError " + std::to_string(code) + " " + url.ToString());
  }

  bool OnBeforeBrowse(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>, CefRefPtr<CefRequest> request, bool, bool) override {
    log_->Add("BeforeBrowse " + request->GetURL().ToString());
    // True cancels the navigation before it starts.
    return cancelBrowse(request->GetURL().ToString());
  }

  std::vector<CefString> GetResourceRequestAddresses() override {
    return std::vector<CefString>(resourceAddresses.begin(), resourceAddresses.end());
  }
  CefRefPtr<CefResourceRequestHandler> GetResourceRequestHandler(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>,
                                                                 CefRefPtr<CefRequest>, bool, bool, const CefString&,
                                                                 bool&) override {
    return this;
  }
  cef_return_value_t OnBeforeResourceLoad(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame> frame,
                                          CefRefPtr<CefRequest> request, CefRefPtr<CefCallback>) override {
    const std::string url = request->GetURL().ToString();
    // A request may come without a frame; the address after "from" is then empty.
    log_->Add("ResourceLoad " + url + " from " + (frame ? frame->GetURL().ToString() : "") + " accepting " +
              request->GetHeaderByName("accept").ToString());
    // Throwing comes before cancelling and marking. The request is logged in all three cases, but
    // only one that is let through carries the header.
    if (throwOnResources) throw std::runtime_error("resource handler failed");
    if (cancelResource(url)) return RV_CANCEL;
    request->SetHeaderByName("X-Looked", "by the client", true);
    return RV_CONTINUE;
  }

  void OnBeforeContextMenu(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>, CefRefPtr<CefContextMenuParams> params,
                           CefRefPtr<CefMenuModel> model) override {
    // An empty menu stays empty. Otherwise two commands follow the standard ones, with identifiers
    // 0 and 1, which OnContextMenuCommand gets back.
    if (model->GetCount() > 0) {
      model->AddSeparator();
      model->AddItem(0, "刷新");
      model->AddItem(1, "开发者选项");
    }
    // Clears the items just added as well, so nothing is left to show in an editable field.
    if (params->GetTypeFlags() & CM_TYPEFLAG_EDITABLE) model->Clear();
  }
  bool OnContextMenuCommand(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame>, CefRefPtr<CefContextMenuParams>,
                            int commandId, EventFlags) override {
    log_->Add("MenuCommand " + std::to_string(commandId));
    if (commandId == 0) browser->Reload();
    // Only the reload command is reported as handled. Any other identifier, 1 included, is logged
    // and left to the framework.
    return commandId == 0;
  }

  void OnBeforeDownload(CefRefPtr<CefBrowser>, CefRefPtr<CefDownloadItem> item, const CefString& suggestedName,
                        CefRefPtr<CefBeforeDownloadCallback> callback) override {
    log_->Add("BeforeDownload " + item->GetURL().ToString());
    // The second argument asks for a save dialog, with the given path as its proposal.
    if (continueDownloads) callback->Continue(downloadPath.empty() ? suggestedName : CefString(downloadPath), true);
  }
  void OnDownloadUpdated(CefRefPtr<CefBrowser>, CefRefPtr<CefDownloadItem> item,
                         CefRefPtr<CefDownloadItemCallback>) override {
    // Counts every progress report, including the final one that is also logged as complete or
    // cancelled.
    ++downloadUpdates;
    if (item->IsComplete()) log_->Add("DownloadComplete " + item->GetFullPath().ToString());
    if (item->IsCanceled()) log_->Add("DownloadCanceled");
  }

  bool OnDragEnter(CefRefPtr<CefBrowser>, CefRefPtr<CefDragData> data, DragOperationsMask) override {
    std::vector<CefString> names;
    if (data->IsFile()) data->GetFileNames(names);
    // Names are appended, so files of several drags add up. They are recorded even when the drag
    // is then refused.
    for (auto& n : names) draggedFiles.push_back(n.ToWString());
    return cancelDrags;
  }

 private:
  EventLog* log_;
  // Guards browser_ and messages_, which callbacks write and the test thread reads.
  std::mutex mu_;
  CefRefPtr<CefBrowser> browser_;
  std::vector<ReceivedMessage> messages_;
  IMPLEMENT_REFCOUNTING(TestClient);
};

// Starts the framework with a recording application; a top-level window of the
// test thread hosts the browsers.
class CefTest : public ::testing::Test {
 protected:
  // The journal, outcomes, pages and arguments are global, so they are reset here lest one test's
  // settings reach the next. The framework is not started yet: a test can still change the
  // application or client before it calls Start.
  void SetUp() override {
    ceftest::ClearJournal();
    ceftest::ClearLoadOutcomes();
    ceftest::ClearPages();
    ceftest::SetProcessArguments({L"tavro.exe"});
    app = new TestApp(&log);
    client = new TestClient(&log);
  }
  void TearDown() override {
    // Shutdown comes before the host window is destroyed, so browsers that are still open close as
    // children of a living window. It also runs after tests that have already shut down or never
    // started the framework.
    CefShutdown();
    if (parent) DestroyWindow(parent);
    ceftest::SetProcessArguments({});
  }

  void Start() {
    CefSettings settings;
    // Gives the framework a UI thread of its own. The test thread can then block in a wait while
    // callbacks continue to run.
    settings.multi_threaded_message_loop = true;
    ASSERT_TRUE(CefInitialize(CefMainArgs(nullptr), settings, app.get(), nullptr));
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof(wc);
    wc.lpfnWndProc = DefWindowProcW;
    wc.lpszClassName = L"CefTestParent";
    RegisterClassExW(&wc);
    // The creating thread owns the window, so the test thread has to destroy it. The browsers'
    // child windows belong to the framework's UI thread instead.
    parent = CreateWindowExW(0, L"CefTestParent", L"host", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 800, 600, nullptr,
                             nullptr, nullptr, nullptr);
    ASSERT_NE(parent, nullptr);
  }

  // Creates a browser for the client as a child of the host window and waits
  // for it; the n-th browser open.
  CefRefPtr<CefBrowser> OpenBrowser(const std::string& url, size_t n = 1) {
    CefWindowInfo info;
    info.SetAsChild(parent, CefRect(0, 0, 800, 600));
    // EXPECT and not ASSERT, because ASSERT can only be used in a function that returns void.
    EXPECT_TRUE(CefBrowserHost::CreateBrowser(info, client.get(), url, CefBrowserSettings(), nullptr, nullptr));
    // The count n is of browsers open at once: a second browser beside the first needs 2, or the
    // wait could be satisfied by the first.
    return ceftest::WaitForBrowser(n);
  }

  // Declared before the application and client that point to it. Members are destroyed in reverse
  // order, so the log goes after the fixture's references to both.
  EventLog log;
  CefRefPtr<TestApp> app;
  CefRefPtr<TestClient> client;
  // Null until Start has run. A test that destroys the window itself must set this back to null.
  HWND parent = nullptr;
};

}  // namespace ceftestfx
