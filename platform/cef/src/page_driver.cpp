// The in-process page driver: the first page backend, and the test side that
// plays the pages.
#include "include/test/page_driver.h"

#include <win32/fspath.h>

#include <chrono>
#include <fstream>
#include <future>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "backend.h"
#include "browser_impl.h"
#include "events.h"
#include "include/cef_task.h"
#include "journal.h"
#include "runtime.h"
#include "script_text.h"
#include "url_text.h"
#include "v8_impl.h"

namespace cefimpl {
namespace {

// What the test has set up for the pages, keyed by address prefix. mu guards both maps, as the
// test changes them while framework threads look them up.
struct DriverState {
  std::mutex mu;
  std::map<std::string, ceftest::LoadOutcome> outcomes;
  std::map<std::string, ceftest::Page> pages;
};

DriverState& D() {
  static DriverState* d = new DriverState;
  return *d;
}

template <class T>
const T* LongestPrefix(const std::map<std::string, T>& rules, const std::string& url) {
  const T* best = nullptr;
  size_t bestLength = 0;
  for (auto& [prefix, value] : rules) {
    // rfind with position 0 can match only at the start, which makes this a prefix test.
    if (url.rfind(prefix, 0) == 0 && (!best || prefix.size() >= bestLength)) {
      best = &value;
      bestLength = prefix.size();
    }
  }
  return best;
}

// Returns a copy, so that the page's callbacks run without the lock and may themselves call
// SetPage or ClearPages.
ceftest::Page PageFor(const std::string& url) {
  std::lock_guard<std::mutex> g(D().mu);
  auto* p = LongestPrefix(D().pages, url);
  return p ? *p : ceftest::Page{};
}

// Runs script as a list of calls, in order. Text that ParseCalls can't read as calls has no effect
// at all. A native2web call goes to the test's page callback, any other to the function of that
// name in the frame's window.
void RunScript(CefRefPtr<FrameImpl> frame, const std::string& code) {
  // The task was posted, so by now the frame may be gone or without a context.
  if (!frame->IsValid() || !frame->Context()) return;
  auto calls = ParseCalls(code);
  if (!calls) return;
  for (auto& c : *calls) {
    if (c.function == "native2web") {
      // Looked up for each call, so a page set by an earlier call's callback already counts for
      // the next one.
      auto page = PageFor(frame->Url());
      if (page.onNative2Web) page.onNative2Web(frame, c.argsText);
    } else {
      // A missing function or a thrown exception ends the script, as it would in a page.
      auto r = CallWindowFunction(frame, c.function, c.args);
      if (!r.found || !r.exception.empty()) return;
    }
  }
}

// A local page's script elements that consist only of calls of window
// functions with literal arguments run as the page loads; other script is
// beyond these pages.
void RunInlineScripts(CefRefPtr<FrameImpl> frame) {
  std::string url = frame->Url();
  if (url.rfind("file:", 0) != 0) return;
  // A file that can't be opened reads as empty text, and then no script runs.
  std::ifstream in(winfs::ToFsPath(FileUrlToPath(url)), std::ios::binary);
  std::string html((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  for (size_t at = html.find("<script"); at != std::string::npos; at = html.find("<script", at)) {
    size_t open = html.find('>', at);
    // When the tag has no '>', open is npos and is passed on to close, so the one test below
    // covers both an unfinished tag and a missing end tag.
    size_t close = open == std::string::npos ? open : html.find("</script>", open);
    if (close == std::string::npos) return;
    // Elements with a src attribute are skipped; the script they name is not loaded.
    if (html.substr(at, open - at).find("src=") == std::string::npos)
      RunScript(frame, html.substr(open + 1, close - open - 1));
    // Going on from the end tag is enough to advance, since "</script>" does not contain
    // "<script".
    at = close;
  }
}

// Plays pages without a browser engine: what a fetch gives comes from the test's rules or the file
// system, and script runs through RunScript against the frame's window functions.
class DriverPages final : public PageBackend {
 public:
  // A rule set by the test wins over the file check, so a test can make a missing file load or an
  // existing one fail. Without a rule, only a missing local file fails; other addresses get the
  // default outcome and nothing goes over the network.
  FetchOutcome Fetch(const std::string& url) override {
    {
      std::lock_guard<std::mutex> g(D().mu);
      if (auto* o = LongestPrefix(D().outcomes, url)) return {o->errorCode, o->httpStatus};
    }
    if (url.rfind("file:", 0) == 0 && GetFileAttributesW(FileUrlToPath(url).c_str()) == INVALID_FILE_ATTRIBUTES)
      return {ERR_FILE_NOT_FOUND, 0};
    return {};
  }

  void DocumentReady(CefRefPtr<FrameImpl> frame) override {
    // Inline scripts come before onReady, so the callback sees the functions and state they leave
    // behind.
    RunInlineScripts(frame);
    auto page = PageFor(frame->Url());
    if (page.onReady) page.onReady(frame);
  }

  void ExecuteScript(CefRefPtr<FrameImpl> frame, const std::string& code, const std::string& scriptUrl,
                     int startLine) override {
    auto b = frame->Browser();
    // Recorded at once on the calling thread, whose id goes into the record, while the script
    // itself runs later on the renderer thread. A script in the journal may therefore not have run
    // yet, and is listed even if RunScript can't read it.
    if (journal::Kept())
      journal::AddScript({b ? b->GetIdentifier() : 0, frame->GetIdentifier(), frame->Url(), code, scriptUrl, startLine,
                          GetCurrentThreadId()});
    PostRenderer([frame, code] { RunScript(frame, code); });
  }
};

// Null for a null browser and for one of another class alike, so callers need a single test.
CefRefPtr<BrowserImpl> Impl(CefRefPtr<CefBrowser> browser) { return dynamic_cast<BrowserImpl*>(browser.get()); }

// Runs fn on a framework thread and waits at most timeoutMs for its result.
template <class R>
bool RunOn(bool (*post)(std::function<void()>), std::function<R()> fn, DWORD timeoutMs, R* result) {
  // The promise is shared with the task because the wait may give up first; a late task then still
  // has a place for its result. A timeout does not cancel fn, so whatever fn captures must stay
  // valid until it has run.
  auto done = std::make_shared<std::promise<R>>();
  auto future = done->get_future();
  if (!post([fn, done] { done->set_value(fn()); })) return false;
  if (future.wait_for(std::chrono::milliseconds(timeoutMs)) != std::future_status::ready) return false;
  *result = future.get();
  return true;
}

// When the post is refused or the time runs out, the result is a value-initialised R, such as
// false or an empty list.
template <class R>
R OnUi(std::function<R()> fn, DWORD timeoutMs) {
  R result{};
  RunOn<R>(&PostUi, std::move(fn), timeoutMs, &result);
  return result;
}

}  // namespace

PageBackend& DriverBackend() {
  static DriverPages* backend = new DriverPages;
  return *backend;
}

}  // namespace cefimpl

namespace ceftest {

using cefimpl::BrowserImpl;
using cefimpl::FrameImpl;
using cefimpl::Impl;

void SetProcessArguments(std::vector<std::wstring> argv) { cefimpl::SetProcessArguments(std::move(argv)); }
std::vector<SubProcessRun> SubProcessRuns() { return cefimpl::SubProcessRuns(); }
bool IsInitialized() { return cefimpl::Initialized(); }
CefSettings InitializedSettings() { return cefimpl::LastSettings(); }
std::vector<std::wstring> ProcessArgv(const std::string& processType) { return cefimpl::ProcessArgv(processType); }
DWORD UiThreadId() { return cefimpl::UiThreadId(); }
HWND UiTaskWindow() { return cefimpl::UiTaskWindow(); }
DWORD RendererThreadId() { return cefimpl::RendererThreadId(); }
DWORD IoThreadId() { return cefimpl::IoThreadId(); }

// The lambda returns true after fn only to give RunOn a value to carry. The result is true when fn
// finished in time; after a timeout fn may still run, so it must not refer to the caller's locals
// unless they outlive it.
bool RunOnUiThread(const std::function<void()>& fn, DWORD timeoutMs) {
  bool ran = false;
  return cefimpl::RunOn<bool>(
             &cefimpl::PostUi, [fn] { return fn(), true; }, timeoutMs, &ran) &&
         ran;
}

bool RunOnRendererThread(const std::function<void()>& fn, DWORD timeoutMs) {
  bool ran = false;
  return cefimpl::RunOn<bool>(
             &cefimpl::PostRenderer, [fn] { return fn(), true; }, timeoutMs, &ran) &&
         ran;
}

// Quiet when one round trip through both threads saw no other task queued.
bool Flush(DWORD timeoutMs) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  // The backend goes first, as the work it completes may post tasks that the loop below then waits
  // out.
  if (!cefimpl::Backend().Flush(timeoutMs)) return false;
  while (std::chrono::steady_clock::now() < deadline) {
    uint64_t before = cefimpl::PostedTaskCount();
    auto noop = [] {};
    // The UI thread is passed twice, because a task on the renderer thread may post back to it.
    if (!RunOnUiThread(noop, timeoutMs) || !RunOnRendererThread(noop, timeoutMs) || !RunOnUiThread(noop, timeoutMs))
      return false;
    // The three empty tasks count themselves: from 40 before, 43 means that nobody else posted,
    // while 44 or more starts another round.
    if (cefimpl::PostedTaskCount() == before + 3) return true;
  }
  return false;
}

// Polls every 2 ms on the calling thread, so pred must be cheap and do its own locking. It is
// tested before the clock, so a zero timeout still succeeds when the condition already holds, and
// once more at the deadline to catch a last-moment change.
bool WaitFor(const std::function<bool()>& pred, DWORD timeoutMs) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!pred()) {
    if (std::chrono::steady_clock::now() >= deadline) return pred();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

std::vector<CefRefPtr<CefBrowser>> Browsers() {
  std::vector<CefRefPtr<CefBrowser>> out;
  for (auto& b : cefimpl::OpenBrowsers())
    if (b->Announced()) out.push_back(b.get());
  return out;
}

// count is 1-based: 2 gives the second browser in the order of Browsers().
CefRefPtr<CefBrowser> WaitForBrowser(size_t count, DWORD timeoutMs) {
  if (count == 0 || !WaitFor([count] { return Browsers().size() >= count; }, timeoutMs)) return nullptr;
  auto open = Browsers();
  // The list is read again after the wait and may have become shorter, as a browser can close in
  // between.
  return open.size() >= count ? open[count - 1] : nullptr;
}

int FailedBrowserCreations() { return cefimpl::FailedCreations(); }
void FailNextBrowserCreations(int count) { cefimpl::FailNextCreations(count); }
void HoldLoadEnds(bool hold) { cefimpl::HoldLoadEnds(hold); }
size_t HeldLoadEnds() { return cefimpl::HeldLoadEnds(); }
void EndHeldLoads() { cefimpl::EndHeldLoads(); }

void SetLoadOutcome(const std::string& urlPrefix, LoadOutcome outcome) {
  std::lock_guard<std::mutex> g(cefimpl::D().mu);
  cefimpl::D().outcomes[urlPrefix] = outcome;
}

void ClearLoadOutcomes() {
  std::lock_guard<std::mutex> g(cefimpl::D().mu);
  cefimpl::D().outcomes.clear();
}

std::vector<LoadRecord> Loads() { return cefimpl::journal::Loads(); }

// Only Loaded gives true; a failed load and a timeout both give false. It relies on the journal
// being kept: the state of a load that was not recorded, or was cleared away, reads as Pending, so
// the wait lasts the full time and gives false.
static bool WaitForKey(uint64_t key, DWORD timeoutMs) {
  WaitFor([key] { return cefimpl::journal::LoadState(key) != LoadRecord::State::Pending; }, timeoutMs);
  return cefimpl::journal::LoadState(key) == LoadRecord::State::Loaded;
}

bool Load(CefRefPtr<CefBrowser> browser, const std::string& url, DWORD timeoutMs) {
  auto b = Impl(browser);
  auto main = b ? b->MainFrame() : nullptr;
  if (!main) return false;
  // The key from Navigate ties the wait to this very load, even if another one starts in the
  // meantime.
  return WaitForKey(cefimpl::Navigate(b, main, url, TT_LINK, true), timeoutMs);
}

// Follows whichever main-frame load is newest at each poll, so one that is overtaken by another no
// longer counts. If the newest has already ended, this returns at once with its result, so it also
// serves for a load started earlier.
bool WaitForLoad(CefRefPtr<CefBrowser> browser, DWORD timeoutMs) {
  if (!browser) return false;
  int id = browser->GetIdentifier();
  bool ended = WaitFor(
      [id] {
        uint64_t key = cefimpl::journal::NewestMainLoad(id);
        return key != 0 && cefimpl::journal::LoadState(key) != LoadRecord::State::Pending;
      },
      timeoutMs);
  return ended && cefimpl::journal::LoadState(cefimpl::journal::NewestMainLoad(id)) == LoadRecord::State::Loaded;
}

// Returns the new frame whether its load succeeded, failed or timed out; null means that there was
// no browser or that the frame could not be added.
CefRefPtr<CefFrame> AddFrame(CefRefPtr<CefBrowser> browser, const std::string& name, const std::string& url,
                             DWORD timeoutMs) {
  auto b = Impl(browser);
  auto frame = b ? b->AddFrame(name) : nullptr;
  if (!frame) return nullptr;
  WaitForKey(cefimpl::Navigate(b, frame, url, TT_AUTO_SUBFRAME, false), timeoutMs);
  return frame.get();
}

void SetPage(const std::string& urlPrefix, Page page) {
  std::lock_guard<std::mutex> g(cefimpl::D().mu);
  cefimpl::D().pages[urlPrefix] = std::move(page);
}

void ClearPages() {
  std::lock_guard<std::mutex> g(cefimpl::D().mu);
  cefimpl::D().pages.clear();
}

std::vector<ScriptRecord> Scripts() { return cefimpl::journal::Scripts(); }

// Accepts only script that is exactly one native2web call with one argument, and gives that
// argument's text: native2web({"type":"x"}) yields {"type":"x"}.
std::optional<std::string> DecodeNative2Web(const std::string& code) {
  auto calls = cefimpl::ParseCalls(code);
  if (!calls || calls->size() != 1 || (*calls)[0].function != "native2web" || (*calls)[0].args.size() != 1)
    return std::nullopt;
  return (*calls)[0].argsText;
}

// A null browser selects the messages of all browsers.
std::vector<std::string> Native2Web(CefRefPtr<CefBrowser> browser) {
  std::vector<std::string> out;
  for (auto& s : Scripts()) {
    if (browser && s.browserId != browser->GetIdentifier()) continue;
    if (auto json = DecodeNative2Web(s.code)) out.push_back(*json);
  }
  return out;
}

// Scans the recorded scripts from the oldest at each poll, so a message sent before this call
// counts too and the earliest match wins. To wait for a fresh one, clear the journal first.
std::optional<std::string> WaitForNative2Web(const std::string& type, DWORD timeoutMs) {
  std::optional<std::string> found;
  WaitFor(
      [&] {
        for (auto& json : Native2Web()) {
          auto v = JsValue::Parse(json);
          const JsValue* t = v ? v->Find("type") : nullptr;
          if (t && t->type() == JsValue::Type::String && t->AsString() == type) {
            found = json;
            return true;
          }
        }
        return false;
      },
      timeoutMs);
  return found;
}

CallResult CallFunction(CefRefPtr<CefFrame> frame, const std::string& name, const std::vector<JsValue>& args,
                        DWORD timeoutMs) {
  CefRefPtr<FrameImpl> f = dynamic_cast<FrameImpl*>(frame.get());
  if (!f) return {};
  // The backend gets the first chance to call the function in its own page; when it gives no
  // answer, the functions in the frame's window are used.
  if (auto byPage = cefimpl::Backend().CallFunction(f, name, args, timeoutMs)) return *byPage;
  auto call = [f, name, args] {
    try {
      return cefimpl::CallWindowFunction(f, name, args);
    } catch (const std::exception& e) {
      // A C++ exception from native code is turned into a result here, as it would otherwise leave
      // the task on the renderer thread instead of reaching the test.
      CallResult r;
      r.found = true;
      r.exception = std::string("native exception: ") + e.what();
      return r;
    }
  };
  // On the renderer thread the call is made directly, since waiting there for a posted task would
  // block the thread that has to run it.
  if (CefCurrentlyOn(TID_RENDERER)) return call();
  CallResult result;
  // RunOn also returns false when the post is refused, so that case reads as a timeout too.
  if (!cefimpl::RunOn<CallResult>(&cefimpl::PostRenderer, call, timeoutMs, &result)) result.exception = "timed out";
  return result;
}

CallResult CallFunction(CefRefPtr<CefBrowser> browser, const std::string& name, const std::vector<JsValue>& args,
                        DWORD timeoutMs) {
  return CallFunction(browser ? browser->GetMainFrame() : nullptr, name, args, timeoutMs);
}

std::vector<ProcessMessageRecord> ProcessMessages() { return cefimpl::journal::ProcessMessages(); }

PopupResult OpenPopup(CefRefPtr<CefBrowser> browser, const std::string& url, cef_window_open_disposition_t disposition,
                      bool navigate, DWORD timeoutMs) {
  auto b = Impl(browser);
  if (!b) return {};
  // Captured by value, here and in the calls below, because after a timeout the task may run when
  // this function's arguments are gone.
  return cefimpl::OnUi<PopupResult>([=] { return cefimpl::OpenPopupNow(b, url, disposition, navigate); }, timeoutMs);
}

std::vector<MenuItem> DefaultPageMenu() {
  return {{MENU_ID_BACK, "&Back", false},
          {MENU_ID_FORWARD, "&Forward", false},
          {-1, "", true},
          {MENU_ID_PRINT, "&Print...", false},
          {MENU_ID_VIEW_SOURCE, "View s&ource", false}};
}

std::vector<MenuItem> ContextMenu(CefRefPtr<CefBrowser> browser, int typeFlags, std::vector<MenuItem> defaults,
                                  DWORD timeoutMs) {
  auto b = Impl(browser);
  if (!b) return {};
  return cefimpl::OnUi<std::vector<MenuItem>>([=] { return cefimpl::ContextMenuNow(b, typeFlags, defaults); },
                                              timeoutMs);
}

bool ContextMenuCommand(CefRefPtr<CefBrowser> browser, int typeFlags, int commandId, DWORD timeoutMs) {
  auto b = Impl(browser);
  if (!b) return false;
  return cefimpl::OnUi<bool>([=] { return cefimpl::ContextMenuCommandNow(b, typeFlags, commandId); }, timeoutMs);
}

DownloadResult Download(CefRefPtr<CefBrowser> browser, const std::string& url, const std::wstring& suggestedName,
                        int64_t totalBytes, DWORD timeoutMs) {
  auto b = Impl(browser);
  if (!b) return {};
  return cefimpl::OnUi<DownloadResult>([=] { return cefimpl::DownloadNow(b, url, suggestedName, totalBytes); },
                                       timeoutMs);
}

bool DragEnter(CefRefPtr<CefBrowser> browser, const std::vector<std::wstring>& files, int mask, DWORD timeoutMs) {
  auto b = Impl(browser);
  if (!b) return false;
  return cefimpl::OnUi<bool>([=] { return cefimpl::DragEnterNow(b, files, mask); }, timeoutMs);
}

// Sends a GET request through the client's handler on the IO thread and returns the headers as
// they would go out. nullopt covers a frame without a browser, a request the handler cancelled and
// a timeout. The lambda is mutable so that the handler can edit its own copy of the headers.
std::optional<RequestHeaders> ResourceRequest(CefRefPtr<CefFrame> frame, const std::string& url, RequestHeaders headers,
                                              DWORD timeoutMs) {
  CefRefPtr<FrameImpl> f = dynamic_cast<FrameImpl*>(frame.get());
  auto b = f ? f->Browser() : nullptr;
  if (!b) return std::nullopt;
  std::optional<RequestHeaders> result;
  cefimpl::RunOn<std::optional<RequestHeaders>>(
      &cefimpl::PostIo,
      [=]() mutable -> std::optional<RequestHeaders> {
        bool changed = false;
        if (!cefimpl::ResourceRequestNow(b, f, url, "GET", &headers, &changed)) return std::nullopt;
        return headers;
      },
      timeoutMs, &result);
  return result;
}

std::vector<DevToolsRecord> DevTools() { return cefimpl::journal::DevTools(); }

std::string ScreenshotPng(CefRefPtr<CefBrowser> browser, DWORD timeoutMs) {
  auto b = Impl(browser);
  return b ? cefimpl::Backend().ScreenshotPng(b, timeoutMs) : std::string();
}

void KeepJournal(bool keep) { cefimpl::journal::Keep(keep); }

// The sub-process runs are stored outside the journal and need a clear of their own.
void ClearJournal() {
  cefimpl::journal::Clear();
  cefimpl::ClearSubProcessRuns();
}

}  // namespace ceftest
