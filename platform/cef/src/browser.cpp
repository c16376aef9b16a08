/*
 * Creates browsers with their windows and frames, carries navigations through their client events
 * and closes browsers again. Unless the engine runs a navigation itself, it goes from the UI
 * thread to the renderer thread and back, and each step first checks that no newer navigation or
 * close has overtaken it. Every navigation also has a load-journal record, which must be ended on
 * each path out. One registry holds the open browsers, counters and held load ends under its own
 * mutex; browsers and frames guard their state with theirs. Client handlers are called with none
 * of these locks held, so they may call back in.
 */
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <functional>
#include <mutex>
#include <strings.h>

#include "backend.h"
#include "browser_impl.h"
#include "include/cef_request.h"
#include "journal.h"
#include "renderer_process.h"
#include "runtime.h"
#include "v8_impl.h"
#include "values_impl.h"

namespace cefimpl {
namespace {

const wchar_t kBrowserWindowClass[] = L"CefBrowserWindow";
const wchar_t kDevToolsWindowClass[] = L"CefDevToolsWindow";

// Process-wide state, read and written under mu. The id counters and the created and failed counts
// only grow, so an id is not given out twice; toFail is counted down by CreateBrowserNow.
struct Registry {
  std::mutex mu;
  std::vector<CefRefPtr<BrowserImpl>> open;
  int nextBrowserId = 1;
  int64_t nextFrameId = 1;
  size_t created = 0;
  int failed = 0;
  int toFail = 0;
  bool holdLoadEnds = false;
  std::vector<std::function<void()>> heldLoadEnds;
};

// Allocated once and not deleted, so a thread or static destructor still running at process exit
// finds a valid registry.
Registry& Reg() {
  static Registry* r = new Registry;
  return *r;
}

// AddFrame calls this with the browser's mutex held, so the order is browser first, registry
// second. Taking a browser's mutex under the registry's could deadlock.
int64_t NextFrameId() {
  std::lock_guard<std::mutex> g(Reg().mu);
  return Reg().nextFrameId++;
}

// Finds registered browsers only. Messages that arrive while CreateBrowserNow is still making the
// window, or after Unregister, get null and fall through to the default handling.
CefRefPtr<BrowserImpl> FindByWindow(HWND hwnd) {
  std::lock_guard<std::mutex> g(Reg().mu);
  for (auto& b : Reg().open)
    if (b->GetWindowHandle() == hwnd) return b;
  return nullptr;
}

// Drops the registry's reference, and does nothing for a browser that is not listed.
// WindowDestroyed holds a reference of its own, so the object outlives this call.
void Unregister(BrowserImpl* browser) {
  std::lock_guard<std::mutex> g(Reg().mu);
  auto& v = Reg().open;
  for (auto it = v.begin(); it != v.end(); ++it) {
    if (it->get() == browser) {
      v.erase(it);
      return;
    }
  }
}

LRESULT CALLBACK BrowserWindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == WM_DESTROY) {
    // Whoever destroys the window, be it CloseNow, the client or a destroyed parent, the browser's
    // end is handled here. The local reference keeps the browser alive during the call.
    if (auto b = FindByWindow(hwnd)) b->WindowDestroyed();
  }
  if (msg == WM_SIZE) {
    // WM_SIZE packs the client width in the low word and the height in the high word: 0x02580320
    // is 800 by 600.
    if (auto b = FindByWindow(hwnd)) Backend().Resized(b, LOWORD(lParam), HIWORD(lParam));
  }
  return DefWindowProcW(hwnd, msg, wParam, lParam);
}

void RegisterWindowClasses() {
  static std::once_flag once;
  // A class name can be registered only once per process, and browsers are created many times.
  // Developer-tools windows get the default procedure, as HasDevTools asks the system whether the
  // window still exists instead of tracking its end.
  std::call_once(once, [] {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof(wc);
    wc.lpfnWndProc = BrowserWindowProc;
    wc.lpszClassName = kBrowserWindowClass;
    RegisterClassExW(&wc);
    wc.lpfnWndProc = DefWindowProcW;
    wc.lpszClassName = kDevToolsWindowClass;
    RegisterClassExW(&wc);
  });
}

DWORD PopupStyle() { return WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN | WS_CLIPSIBLINGS | WS_VISIBLE; }

// The constructor decides the kind: a navigation's request is a read-only GET, while a resource
// request carries a method and headers that the handler may change.
class RequestImpl final : public CefRequest {
 public:
  RequestImpl(std::string url, cef_transition_type_t transition) : url_(std::move(url)), transition_(transition) {}
  RequestImpl(std::string url, std::string method, RequestHeaders headers)
      : url_(std::move(url)), method_(std::move(method)), headers_(std::move(headers)), readOnly_(false) {}
  bool IsReadOnly() override { return readOnly_; }
  CefString GetURL() override { return url_; }
  CefString GetMethod() override { return method_; }
  TransitionType GetTransitionType() override { return transition_; }
  CefString GetHeaderByName(const CefString& name) override {
    std::lock_guard<std::mutex> g(mu_);
    auto it = Find(name.ToString());
    return it == headers_.end() ? CefString() : CefString(it->second);
  }
  // Without overwrite an existing header stays and the request does not count as changed. An
  // overwrite replaces the value but keeps the name's earlier spelling: setting "accept" on
  // "Accept" leaves "Accept".
  void SetHeaderByName(const CefString& name, const CefString& value, bool overwrite) override {
    if (readOnly_) return;
    std::lock_guard<std::mutex> g(mu_);
    auto it = Find(name.ToString());
    if (it != headers_.end() && !overwrite) return;
    if (it != headers_.end()) {
      it->second = value.ToString();
    } else {
      headers_.emplace_back(name.ToString(), value.ToString());
    }
    changed_ = true;
  }
  // Leaves *headers untouched when no header was set, so the caller's own list stays in force. The
  // flag is not reset: a second call gives the same answer.
  bool TakeChanged(RequestHeaders* headers) {
    std::lock_guard<std::mutex> g(mu_);
    if (changed_) *headers = headers_;
    return changed_;
  }

 private:
  // The caller must hold mu_ for as long as it uses the iterator, since a header added meanwhile
  // can move the vector's storage. Names match without regard to case.
  RequestHeaders::iterator Find(const std::string& name) {
    return std::find_if(headers_.begin(), headers_.end(),
                        [&](const auto& h) { return strcasecmp(h.first.c_str(), name.c_str()) == 0; });
  }

  std::string url_;
  std::string method_ = "GET";
  cef_transition_type_t transition_ = TT_LINK;
  std::mutex mu_;
  RequestHeaders headers_;  // under mu_
  bool changed_ = false;    // under mu_
  const bool readOnly_ = true;
  IMPLEMENT_REFCOUNTING(RequestImpl);
};

class GlobalRequestContext final : public CefRequestContext {
 public:
  bool IsGlobal() override { return true; }

 private:
  IMPLEMENT_REFCOUNTING(GlobalRequestContext);
};

// The handlers of a browser's client, looked up at each event.
struct Handlers {
  // A null client gives three null handlers, and a client may lack any of them, so each use has to
  // check.
  explicit Handlers(CefRefPtr<CefClient> c)
      : load(c ? c->GetLoadHandler() : nullptr),
        request(c ? c->GetRequestHandler() : nullptr),
        display(c ? c->GetDisplayHandler() : nullptr) {}
  CefRefPtr<CefLoadHandler> load;
  CefRefPtr<CefRequestHandler> request;
  CefRefPtr<CefDisplayHandler> display;
};

using State = ceftest::LoadRecord::State;

// The chain of one navigation: UI (decide, start) -> renderer (new script
// context, the page's own script) -> UI (end). A newer navigation of the same
// frame, or the browser's close, ends an older one silently.
bool Current(BrowserImpl& b, FrameImpl& f, int seq) {
  // Each new navigation of a frame takes a new number. If number 5 starts while 4 is under way,
  // the queued steps of 4 find 5 here and stop without further events.
  return !b.IsClosed() && f.IsValid() && f.CurrentNavigation() == seq;
}

void EndNavigation(CefRefPtr<BrowserImpl> b, CefRefPtr<FrameImpl> f, uint64_t key, int status);

void FinishNavigation(CefRefPtr<BrowserImpl> b, CefRefPtr<FrameImpl> f, int seq, uint64_t key, int status) {
  if (!Current(*b, *f, seq)) {
    // The client hears nothing of an overtaken navigation, but its journal record still has to
    // end, or it would stay pending.
    journal::FinishLoad(key, b->IsClosed() ? State::Cancelled : State::Superseded);
    return;
  }
  {
    // Held: the end is under way and arrives later, whether or not the
    // browser closed meanwhile (the real close is asynchronous).
    std::lock_guard<std::mutex> g(Reg().mu);
    if (Reg().holdLoadEnds) {
      // The closure carries no seq: once held, the end is delivered without asking again whether
      // the navigation is current. The captured references keep browser and frame alive until
      // then.
      Reg().heldLoadEnds.push_back([b, f, key, status] { EndNavigation(b, f, key, status); });
      return;
    }
  }
  // Called after the registry lock is released, because the handlers it runs may create or look up
  // browsers, and the mutex is not recursive.
  EndNavigation(b, f, key, status);
}

// The order is visible to the client: HasDocument is already true inside OnLoadEnd, while
// IsLoading turns false only after it. The journal record ends last, so whoever waits for it finds
// the load events delivered.
void EndNavigation(CefRefPtr<BrowserImpl> b, CefRefPtr<FrameImpl> f, uint64_t key, int status) {
  Handlers h(b->GetClient());
  if (f->IsMain()) b->SetHasDocument();
  if (h.load) h.load->OnLoadEnd(b, f, status);
  if (f->IsMain()) {
    b->SetLoading(false);
    if (h.load) h.load->OnLoadingStateChange(b, false, false, false);
  }
  journal::FinishLoad(key, State::Loaded, 0, status);
}

void CommitOnRenderer(CefRefPtr<BrowserImpl> b, CefRefPtr<FrameImpl> f, int seq, uint64_t key, int status,
                      std::vector<CefRefPtr<FrameImpl>> dropped) {
  // Done even for an overtaken navigation: these sub-frames have already left the browser's list,
  // so WindowDestroyed would not release their contexts later.
  for (auto& d : dropped) ReleaseContext(b, d);
  if (Current(*b, *f, seq)) {
    NewContext(b, f);
    Backend().DocumentReady(f);
  }
  // Posted even when the navigation is no longer current, since FinishNavigation is what ends its
  // journal record.
  PostUi([b, f, seq, key, status] { FinishNavigation(b, f, seq, key, status); });
}

void NavigateOnUi(CefRefPtr<BrowserImpl> b, CefRefPtr<FrameImpl> f, std::string url, cef_transition_type_t transition,
                  bool userGesture, int seq, uint64_t key) {
  if (!Current(*b, *f, seq)) {
    // Here a frame removed while the navigation was queued counts as cancelled, just like a closed
    // browser; only a newer navigation in a live frame counts as superseded.
    journal::FinishLoad(key, b->IsClosed() || !f->IsValid() ? State::Cancelled : State::Superseded);
    return;
  }
  Handlers h(b->GetClient());
  // Asked before anything changes. A refusal leaves the loading flag, address and sub-frames
  // alone, and the client gets OnLoadError with ERR_ABORTED but no loading-state change.
  if (h.request && h.request->OnBeforeBrowse(b, f, new RequestImpl(url, transition), userGesture, false)) {
    if (h.load) h.load->OnLoadError(b, f, ERR_ABORTED, ErrorText(ERR_ABORTED), url);
    journal::FinishLoad(key, State::Cancelled, ERR_ABORTED);
    return;
  }
  if (f->IsMain()) {
    b->SetLoading(true);
    if (h.load) h.load->OnLoadingStateChange(b, true, false, false);
  }
  FetchOutcome outcome = Backend().Fetch(url);
  // A failed navigation keeps the previous document: the frame's address and the sub-frames are
  // replaced only below. For the main frame the loading state announced above is taken back.
  if (outcome.errorCode != 0) {
    if (h.load)
      h.load->OnLoadError(b, f, static_cast<cef_errorcode_t>(outcome.errorCode), ErrorText(outcome.errorCode), url);
    if (f->IsMain()) {
      b->SetLoading(false);
      if (h.load) h.load->OnLoadingStateChange(b, false, false, false);
    }
    journal::FinishLoad(key, State::Failed, outcome.errorCode);
    return;
  }
  std::vector<CefRefPtr<FrameImpl>> dropped;
  // Sub-frames belong to the old document. They go before the address changes and OnLoadStart
  // runs, so handlers see only the main frame; their contexts are released later on the renderer
  // thread.
  if (f->IsMain()) dropped = b->DropSubFrames();
  f->SetUrl(url);
  if (f->IsMain() && h.display) h.display->OnAddressChange(b, f, url);
  if (h.load) h.load->OnLoadStart(b, f, transition);
  int status = outcome.httpStatus;
  // When the renderer thread cannot take the task, the contexts are dropped and the navigation is
  // finished right here, so the client still gets its OnLoadEnd.
  if (!PostRenderer([b, f, seq, key, status, dropped] { CommitOnRenderer(b, f, seq, key, status, dropped); })) {
    for (auto& d : dropped) DropContext(d);
    FinishNavigation(b, f, seq, key, status);
  }
}

}  // namespace

struct NamedError {
  int code;
  const char* name;
};
// Read in both directions, by ErrorText and ErrorCode. A code without an entry does not survive
// the round trip: ERR_INVALID_ARGUMENT (-4) becomes "net::ERR_FAILED" and comes back as -2.
constexpr NamedError kErrors[] = {
    {ERR_ABORTED, "net::ERR_ABORTED"},
    {ERR_FILE_NOT_FOUND, "net::ERR_FILE_NOT_FOUND"},
    {ERR_TIMED_OUT, "net::ERR_TIMED_OUT"},
    {ERR_ACCESS_DENIED, "net::ERR_ACCESS_DENIED"},
    {ERR_CONNECTION_REFUSED, "net::ERR_CONNECTION_REFUSED"},
    {ERR_NAME_NOT_RESOLVED, "net::ERR_NAME_NOT_RESOLVED"},
    {ERR_INTERNET_DISCONNECTED, "net::ERR_INTERNET_DISCONNECTED"},
    {ERR_CERT_COMMON_NAME_INVALID, "net::ERR_CERT_COMMON_NAME_INVALID"},
    {ERR_CERT_AUTHORITY_INVALID, "net::ERR_CERT_AUTHORITY_INVALID"},
    {ERR_INVALID_URL, "net::ERR_INVALID_URL"},
    {ERR_UNKNOWN_URL_SCHEME, "net::ERR_UNKNOWN_URL_SCHEME"},
};

std::string ErrorText(int code) {
  for (const NamedError& e : kErrors)
    if (e.code == code) return e.name;
  return "net::ERR_FAILED";
}

int ErrorCode(const std::string& text) {
  for (const NamedError& e : kErrors)
    if (text == e.name) return e.code;
  return ERR_FAILED;
}

CefRefPtr<CefRequest> MakeRequest(const std::string& url, cef_transition_type_t transition) {
  return new RequestImpl(url, transition);
}

CefRefPtr<CefRequest> MakeResourceRequest(const std::string& url, const std::string& method, RequestHeaders headers) {
  return new RequestImpl(url, method, std::move(headers));
}

// False, with *headers untouched, for a null request, for one of another class and for one whose
// headers were not set.
bool ChangedHeaders(CefRefPtr<CefRequest> request, RequestHeaders* headers) {
  auto* impl = dynamic_cast<RequestImpl*>(request.get());
  return impl && impl->TakeChanged(headers);
}

// ---- FrameImpl ------------------------------------------------------------------

FrameImpl::FrameImpl(CefRefPtr<BrowserImpl> browser, int64_t id, bool main, std::string name,
                     CefRefPtr<CefFrame> parent)
    : browser_(std::move(browser)), id_(id), main_(main), name_(std::move(name)), parent_(std::move(parent)) {}

bool FrameImpl::IsValid() {
  std::lock_guard<std::mutex> g(mu_);
  return valid_;
}

CefString FrameImpl::GetURL() { return Url(); }

CefRefPtr<CefBrowser> FrameImpl::GetBrowser() { return Browser(); }

// Returns a counted reference taken under the lock, so the browser stays alive while the caller
// uses it.
CefRefPtr<BrowserImpl> FrameImpl::Browser() {
  std::lock_guard<std::mutex> g(mu_);
  return browser_;
}

std::string FrameImpl::Url() {
  std::lock_guard<std::mutex> g(mu_);
  return url_;
}

void FrameImpl::SetUrl(const std::string& url) {
  std::lock_guard<std::mutex> g(mu_);
  url_ = url;
}

// Clients may keep a frame after it left its browser. From here on LoadURL and ExecuteJavaScript
// do nothing on it, and Current fails for its pending navigations.
void FrameImpl::Invalidate() {
  std::lock_guard<std::mutex> g(mu_);
  valid_ = false;
}

CefRefPtr<CefV8Context> FrameImpl::Context() {
  std::lock_guard<std::mutex> g(mu_);
  return context_;
}

void FrameImpl::SetContext(CefRefPtr<CefV8Context> context) {
  std::lock_guard<std::mutex> g(mu_);
  context_ = std::move(context);
}

void FrameImpl::LoadURL(const CefString& url) {
  auto b = Browser();
  if (b && IsValid()) Navigate(b, this, url.ToString(), TT_EXPLICIT, false);
}

void FrameImpl::ExecuteJavaScript(const CefString& code, const CefString& scriptUrl, int startLine) {
  if (IsValid()) Backend().ExecuteScript(this, code.ToString(), scriptUrl.ToString(), startLine);
}

// A null or invalid message is dropped without a journal entry. What follows works on the result
// of TakeForDelivery, and the record is made before the route is chosen, so messages that leave
// over the channel are journalled too.
void FrameImpl::SendProcessMessage(CefProcessId targetProcess, CefRefPtr<CefProcessMessage> message) {
  CefRefPtr<CefProcessMessage> copy = message && message->IsValid() ? TakeForDelivery(message) : nullptr;
  auto b = Browser();
  if (!copy || !b) return;
  if (journal::Kept())
    journal::AddProcessMessage(
        {b->GetIdentifier(), id_, targetProcess, copy->GetName().ToString(), ArgumentsAsText(copy->GetArgumentList())});
  // In a renderer sub-process the browser process is at the channel's end.
  if (targetProcess == PID_BROWSER && SendToBrowserProcess(copy)) return;
  CefRefPtr<FrameImpl> self(this);
  if (targetProcess == PID_BROWSER) {
    PostUi([b, self, copy] {
      auto client = b->GetClient();
      // Asked when the task runs, not when it is posted, as the browser may close in between. The
      // handler is given the sending process, hence PID_RENDERER for a message aimed at the
      // browser.
      if (client && !b->IsClosed()) client->OnProcessMessageReceived(b, self, PID_RENDERER, copy);
    });
  } else {
    PostRenderer([b, self, copy] {
      if (auto handler = RenderHandler()) handler->OnProcessMessageReceived(b, self, PID_BROWSER, copy);
    });
  }
}

// ---- BrowserImpl -------------------------------------------------------------------

BrowserImpl::BrowserImpl(int id, CefRefPtr<CefClient> client, bool popup, HWND opener, HWND window)
    : id_(id), client_(std::move(client)), popup_(popup), opener_(opener), window_(window) {}

void BrowserImpl::Reload() {
  auto main = MainFrame();
  // A main frame that has not committed an address yet has nothing to reload.
  if (main && !main->Url().empty()) Navigate(this, main, main->Url(), TT_RELOAD, false);
}

bool BrowserImpl::IsSame(CefRefPtr<CefBrowser> that) { return that && that->GetIdentifier() == id_; }

bool BrowserImpl::HasDocument() {
  std::lock_guard<std::mutex> g(mu_);
  return hasDocument_;
}

bool BrowserImpl::IsLoading() {
  std::lock_guard<std::mutex> g(mu_);
  return loading_;
}

CefRefPtr<CefFrame> BrowserImpl::GetMainFrame() { return MainFrame(); }

// The main frame is the first entry: AddFrame makes the first frame the main one, and
// DropSubFrames and RemoveFrame leave it in place. The list is empty, and the result null, once
// the browser closed.
CefRefPtr<FrameImpl> BrowserImpl::MainFrame() {
  std::lock_guard<std::mutex> g(mu_);
  return frames_.empty() ? nullptr : frames_[0];
}

CefRefPtr<CefFrame> BrowserImpl::GetFrame(int64_t identifier) {
  std::lock_guard<std::mutex> g(mu_);
  for (auto& f : frames_)
    if (f->GetIdentifier() == identifier) return f;
  return nullptr;
}

CefRefPtr<CefFrame> BrowserImpl::GetFrame(const CefString& name) {
  std::lock_guard<std::mutex> g(mu_);
  for (auto& f : frames_)
    if (f->GetName() == name) return f;
  return nullptr;
}

size_t BrowserImpl::GetFrameCount() {
  std::lock_guard<std::mutex> g(mu_);
  return frames_.size();
}

// Appends to the caller's vector without clearing it, as GetFrameNames does.
void BrowserImpl::GetFrameIdentifiers(std::vector<int64_t>& identifiers) {
  std::lock_guard<std::mutex> g(mu_);
  for (auto& f : frames_) identifiers.push_back(f->GetIdentifier());
}

void BrowserImpl::GetFrameNames(std::vector<CefString>& names) {
  std::lock_guard<std::mutex> g(mu_);
  for (auto& f : frames_) names.push_back(f->GetName());
}

void BrowserImpl::CloseBrowser(bool) {
  CefRefPtr<BrowserImpl> self(this);
  // A window can be destroyed only by the thread that made it, so the close is handed to the UI
  // thread. The captured reference keeps the browser alive until the task has run.
  PostUi([self] { self->CloseNow(); });
}

double BrowserImpl::GetZoomLevel() {
  std::lock_guard<std::mutex> g(mu_);
  return zoom_;
}

void BrowserImpl::SetZoomLevel(double zoomLevel) {
  {
    std::lock_guard<std::mutex> g(mu_);
    zoom_ = zoomLevel;
  }
  // Called outside the lock, so that the engine may read the browser's state through the locking
  // accessors.
  Backend().Zoom(this, zoomLevel);
}

void BrowserImpl::ShowDevTools(const CefWindowInfo& windowInfo, CefRefPtr<CefClient>, const CefBrowserSettings&,
                               const CefPoint& inspectElementAt) {
  CefRefPtr<BrowserImpl> self(this);
  PostUi([self, windowInfo, inspectElementAt] {
    // One developer-tools window per browser: a request while it is open is ignored. Both
    // conditions are checked in the task because they can change after the call.
    if (self->IsClosed() || self->HasDevTools()) return;
    DWORD style = windowInfo.style ? windowInfo.style : PopupStyle();
    const CefRect& r = windowInfo.bounds;
    HWND w = CreateWindowExW(windowInfo.ex_style, kDevToolsWindowClass, windowInfo.window_name.c_str(), style, r.x, r.y,
                             r.width, r.height, windowInfo.parent_window, nullptr, nullptr, nullptr);
    if (!w) return;
    {
      std::lock_guard<std::mutex> g(self->mu_);
      self->devTools_ = w;
    }
    journal::AddDevTools(
        {self->id_, w, windowInfo.window_name.ToWString(), style, windowInfo.parent_window, r, inspectElementAt});
  });
}

void BrowserImpl::CloseDevTools() {
  CefRefPtr<BrowserImpl> self(this);
  PostUi([self] {
    HWND w;
    {
      std::lock_guard<std::mutex> g(self->mu_);
      // The handle is taken and cleared in one step under the lock, so of two queued close
      // requests only the first destroys the window. DestroyWindow runs its window procedure at
      // once and is therefore kept outside the lock.
      w = std::exchange(self->devTools_, nullptr);
    }
    if (w) DestroyWindow(w);
  });
}

bool BrowserImpl::HasDevTools() {
  std::lock_guard<std::mutex> g(mu_);
  // The user can close the window directly, which leaves the old handle in devTools_; IsWindow
  // tells that case apart.
  return devTools_ && IsWindow(devTools_);
}

bool BrowserImpl::IsClosed() {
  std::lock_guard<std::mutex> g(mu_);
  return closed_;
}

bool BrowserImpl::Announced() {
  std::lock_guard<std::mutex> g(mu_);
  return announced_;
}

void BrowserImpl::SetAnnounced() {
  std::lock_guard<std::mutex> g(mu_);
  announced_ = true;
}

CefRefPtr<FrameImpl> BrowserImpl::AddFrame(const std::string& name) {
  std::lock_guard<std::mutex> g(mu_);
  // A closed browser takes no more frames: its list has been emptied, so a new frame would wrongly
  // become a main frame that no close ever invalidates.
  if (closed_) return nullptr;
  CefRefPtr<FrameImpl> parent = frames_.empty() ? nullptr : frames_[0];
  CefRefPtr<FrameImpl> f = new FrameImpl(this, NextFrameId(), frames_.empty(), name, parent.get());
  frames_.push_back(f);
  return f;
}

std::vector<CefRefPtr<FrameImpl>> BrowserImpl::DropSubFrames() {
  std::vector<CefRefPtr<FrameImpl>> dropped;
  {
    std::lock_guard<std::mutex> g(mu_);
    if (frames_.size() > 1) dropped.assign(frames_.begin() + 1, frames_.end());
    // With three frames two are dropped and one stays; for a closed browser with none, the minimum
    // keeps the size at 0 instead of adding a null main frame.
    frames_.resize(std::min<size_t>(frames_.size(), 1));
  }
  for (auto& f : dropped) f->Invalidate();
  return dropped;
}

bool BrowserImpl::RemoveFrame(CefRefPtr<FrameImpl> frame) {
  {
    std::lock_guard<std::mutex> g(mu_);
    // The search starts behind the main frame, so asking to remove that one returns false. On an
    // empty list the offset is 0 and the search ends at once.
    auto it = std::find_if(frames_.begin() + std::min<size_t>(frames_.size(), 1), frames_.end(),
                           [&](const CefRefPtr<FrameImpl>& f) { return f.get() == frame.get(); });
    if (it == frames_.end()) return false;
    frames_.erase(it);
  }
  frame->Invalidate();
  return true;
}

void BrowserImpl::SetLoading(bool loading) {
  std::lock_guard<std::mutex> g(mu_);
  loading_ = loading;
}

void BrowserImpl::SetHasDocument() {
  std::lock_guard<std::mutex> g(mu_);
  hasDocument_ = true;
}

// DoClose is asked once; when the client takes over, the browser goes with
// its window (or at the next close request).
void BrowserImpl::CloseNow() {
  bool ask;
  {
    std::lock_guard<std::mutex> g(mu_);
    if (closed_) return;
    ask = !closing_;
    closing_ = true;
  }
  auto lifeSpan = client_ ? client_->GetLifeSpanHandler() : nullptr;
  // Returning true leaves the window open with closing_ set. A second request then skips the
  // question and destroys the window.
  if (ask && lifeSpan && lifeSpan->DoClose(this)) return;
  // closed_ is not set here: WM_DESTROY leads to WindowDestroyed, which would return early and
  // skip the whole clean-up if it were.
  DestroyWindow(window_);
}

// For a browser whose engine side failed, before it was registered or announced: it ends without
// OnBeforeClose. Emptying the list also lets go of the frames, which refer back to this browser.
void BrowserImpl::Forget() {
  std::vector<CefRefPtr<FrameImpl>> frames;
  {
    std::lock_guard<std::mutex> g(mu_);
    closed_ = true;
    frames.swap(frames_);
  }
  for (auto& f : frames) f->Invalidate();
}

void BrowserImpl::WindowDestroyed() {
  // Unregister may drop the last other reference, so this one keeps the object alive to the end of
  // the function.
  CefRefPtr<BrowserImpl> self(this);
  std::vector<CefRefPtr<FrameImpl>> frames;
  {
    std::lock_guard<std::mutex> g(mu_);
    if (closed_) return;
    closed_ = true;
    loading_ = false;
    devTools_ = nullptr;
    frames.swap(frames_);
  }
  // Done before OnBeforeClose, so a handler that checks whether this was the last browser no
  // longer finds it in the list.
  Unregister(this);
  for (auto& f : frames) f->Invalidate();
  Backend().BrowserClosed(self);
  if (auto lifeSpan = client_ ? client_->GetLifeSpanHandler() : nullptr) lifeSpan->OnBeforeClose(self);
  // Contexts are released on the renderer thread, ahead of OnBrowserDestroyed, so that handler
  // comes after the end of the page contexts. If the task cannot be posted, the contexts are just
  // dropped and the handler is not called.
  bool posted = PostRenderer([self, frames] {
    for (auto& f : frames) ReleaseContext(self, f);
    if (auto handler = RenderHandler()) handler->OnBrowserDestroyed(self);
  });
  if (!posted)
    for (auto& f : frames) DropContext(f);
}

// ---- creation, navigation, registry -------------------------------------------------

CefRefPtr<BrowserImpl> CreateBrowserNow(const CefWindowInfo& windowInfo, CefRefPtr<CefClient> client,
                                        const std::string& url, bool popup, HWND opener,
                                        CefRefPtr<CefDictionaryValue> extraInfo) {
  RegisterWindowClasses();
  bool fail;
  {
    std::lock_guard<std::mutex> g(Reg().mu);
    fail = Reg().toFail > 0;
    // The bool counts as 1: after FailNextCreations(2) two creations bring toFail to 0, and the
    // third succeeds.
    Reg().toFail -= fail;
  }
  DWORD style = windowInfo.style ? windowInfo.style : PopupStyle();
  const CefRect& r = windowInfo.bounds;
  HWND window =
      fail ? nullptr
           : CreateWindowExW(windowInfo.ex_style, kBrowserWindowClass, windowInfo.window_name.c_str(), style, r.x, r.y,
                             r.width, r.height, windowInfo.parent_window, windowInfo.menu, nullptr, nullptr);
  int id;
  {
    std::lock_guard<std::mutex> g(Reg().mu);
    if (!window) {
      ++Reg().failed;
      return nullptr;
    }
    id = Reg().nextBrowserId++;
  }
  CefRefPtr<BrowserImpl> b = new BrowserImpl(id, client, popup, opener, window);
  // The main frame must exist before the engine, the handlers or the first navigation ask for it.
  b->AddFrame("");
  // The browser is not in the registry yet, so a failure needs no Unregister, and the WM_DESTROY
  // of its window finds no browser. No OnAfterCreated follows.
  if (!Backend().BrowserCreated(b, windowInfo)) {
    b->Forget();
    DestroyWindow(window);
    std::lock_guard<std::mutex> g(Reg().mu);
    ++Reg().failed;
    return nullptr;
  }
  {
    std::lock_guard<std::mutex> g(Reg().mu);
    // Registered before OnAfterCreated, so that the handler finds the browser among the open ones
    // and its window's messages reach it.
    Reg().open.push_back(b);
    ++Reg().created;
  }
  // Posted before the first navigation starts, so the render side is told of the browser ahead of
  // that page's script context.
  PostRenderer([b, extraInfo] {
    if (auto handler = RenderHandler()) handler->OnBrowserCreated(b, extraInfo);
  });
  if (auto lifeSpan = client ? client->GetLifeSpanHandler() : nullptr) lifeSpan->OnAfterCreated(b);
  b->SetAnnounced();
  if (!url.empty()) Navigate(b, b->MainFrame(), url, TT_EXPLICIT, false);
  return b;
}

uint64_t Navigate(CefRefPtr<BrowserImpl> browser, CefRefPtr<FrameImpl> frame, const std::string& url,
                  cef_transition_type_t transition, bool userGesture) {
  std::string u = NormalizeUrl(url);
  // The number is taken at the call, not on the UI thread, so an older navigation of the frame is
  // outdated from this moment, even if its next step is already queued.
  int seq = frame->NextNavigation();
  ceftest::LoadRecord record;
  record.browserId = browser->GetIdentifier();
  record.frameId = frame->GetIdentifier();
  record.mainFrame = frame->IsMain();
  record.url = u;
  uint64_t key = journal::AddLoad(record);
  // True hands the rest to the engine, which then also ends the record under this key; none of the
  // steps above run.
  if (Backend().Navigate(browser, frame, u, key)) return key;
  // A task that cannot be posted will not run, so the record is ended here instead of staying
  // pending.
  if (!PostUi([=] { NavigateOnUi(browser, frame, u, transition, userGesture, seq, key); }))
    journal::FinishLoad(key, State::Cancelled);
  return key;
}

std::string NormalizeUrl(const std::string& url) {
  bool windowsPath = url.size() >= 3 && std::isalpha(static_cast<unsigned char>(url[0])) && url[1] == ':' &&
                     (url[2] == '\\' || url[2] == '/');
  if (!windowsPath) return url;
  std::string out = "file:///";
  for (unsigned char c : url) {
    if (c == '\\') {
      out += '/';
    } else if (c == ' ' || c == '%' || c >= 0x80) {
      char hex[4];
      snprintf(hex, sizeof(hex), "%%%02X", c);
      out += hex;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// Returns a copy with counted references, so callers can walk it without the lock while browsers
// close and unregister.
std::vector<CefRefPtr<BrowserImpl>> OpenBrowsers() {
  std::lock_guard<std::mutex> g(Reg().mu);
  return Reg().open;
}

// Counts every creation that succeeded, and does not fall when a browser closes.
size_t CreatedBrowsers() {
  std::lock_guard<std::mutex> g(Reg().mu);
  return Reg().created;
}

int FailedCreations() {
  std::lock_guard<std::mutex> g(Reg().mu);
  return Reg().failed;
}

void FailNextCreations(int count) {
  std::lock_guard<std::mutex> g(Reg().mu);
  // Replaces what is left of an earlier request rather than adding to it; 0 calls the failures
  // off.
  Reg().toFail = count;
}

void HoldLoadEnds(bool hold) {
  std::lock_guard<std::mutex> g(Reg().mu);
  // Switching it off affects later navigations only; the ends already held wait for EndHeldLoads.
  Reg().holdLoadEnds = hold;
}

size_t HeldLoadEnds() {
  std::lock_guard<std::mutex> g(Reg().mu);
  return Reg().heldLoadEnds.size();
}

void EndHeldLoads() {
  std::vector<std::function<void()>> held;
  {
    std::lock_guard<std::mutex> g(Reg().mu);
    // Swapped out under the lock and posted outside it. An end that is held after the swap waits
    // for the next call.
    held.swap(Reg().heldLoadEnds);
  }
  for (auto& end : held) PostUi(std::move(end));
}

void CloseAllBrowsersNow() {
  // Walks a copy, because each close removes the browser from the registry's list.
  for (auto& b : OpenBrowsers()) {
    b->CloseNow();
    // A client whose DoClose took over leaves the window standing. It is destroyed here
    // regardless, and WindowDestroyed then runs within the call.
    if (!b->IsClosed()) DestroyWindow(b->GetWindowHandle());
  }
}

}  // namespace cefimpl

// The result tells only whether the request was accepted. A creation that fails later shows in the
// missing OnAfterCreated and in the count of failed creations.
bool CefBrowserHost::CreateBrowser(const CefWindowInfo& windowInfo, CefRefPtr<CefClient> client, const CefString& url,
                                   const CefBrowserSettings&, CefRefPtr<CefDictionaryValue> extraInfo,
                                   CefRefPtr<CefRequestContext>) {
  std::string u = url.ToString();
  // Asked for while the engine still starts: made once it answered.
  return cefimpl::PostUiOnceStarted([windowInfo, client, u, extraInfo] {
    cefimpl::CreateBrowserNow(windowInfo, client, u, false, nullptr, extraInfo);
  });
}

CefRefPtr<CefRequestContext> CefRequestContext::GetGlobalContext() {
  // Made at the first call and kept for the life of the process, so every caller gets the same
  // object.
  static CefRefPtr<CefRequestContext>* global = new CefRefPtr<CefRequestContext>(new cefimpl::GlobalRequestContext);
  return *global;
}
