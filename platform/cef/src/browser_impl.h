// Browsers and frames behind the public interfaces. Every handler call is
// made on the UI thread, but the resource request handler's (IO thread); the
// render side of a frame (its script context) is touched only on the
// renderer thread.
#pragma once
#include <atomic>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "include/cef_browser.h"
#include "include/cef_client.h"
#include "include/cef_frame.h"
#include "include/cef_request.h"
#include "include/cef_v8.h"

namespace cefimpl {

class BrowserImpl;

class FrameImpl final : public CefFrame {
 public:
  FrameImpl(CefRefPtr<BrowserImpl> browser, int64_t id, bool main, std::string name, CefRefPtr<CefFrame> parent);

  bool IsValid() override;
  bool IsMain() override { return main_; }
  bool IsFocused() override { return main_; }
  CefString GetName() override { return name_; }
  int64_t GetIdentifier() override { return id_; }
  CefRefPtr<CefFrame> GetParent() override { return parent_; }
  CefString GetURL() override;
  CefRefPtr<CefBrowser> GetBrowser() override;
  void LoadURL(const CefString& url) override;
  void ExecuteJavaScript(const CefString& code, const CefString& scriptUrl, int startLine) override;
  CefRefPtr<CefV8Context> GetV8Context() override { return Context(); }
  void SendProcessMessage(CefProcessId targetProcess, CefRefPtr<CefProcessMessage> message) override;

  CefRefPtr<BrowserImpl> Browser();
  std::string Url();
  void SetUrl(const std::string& url);
  void Invalidate();
  // Navigations of this frame are numbered; only the newest may finish.
  int NextNavigation() { return ++navigation_; }
  int CurrentNavigation() const { return navigation_.load(); }
  CefRefPtr<CefV8Context> Context();
  void SetContext(CefRefPtr<CefV8Context> context);

 private:
  std::mutex mu_;
  CefRefPtr<BrowserImpl> browser_;
  const int64_t id_;
  const bool main_;
  const std::string name_;
  CefRefPtr<CefFrame> parent_;
  std::string url_;
  bool valid_ = true;
  std::atomic<int> navigation_{0};
  CefRefPtr<CefV8Context> context_;
  IMPLEMENT_REFCOUNTING(FrameImpl);
};

class BrowserImpl final : public CefBrowser, public CefBrowserHost {
 public:
  BrowserImpl(int id, CefRefPtr<CefClient> client, bool popup, HWND opener, HWND window);

  // CefBrowser
  CefRefPtr<CefBrowserHost> GetHost() override { return this; }
  void Reload() override;
  void ReloadIgnoreCache() override { Reload(); }
  int GetIdentifier() override { return id_; }
  bool IsSame(CefRefPtr<CefBrowser> that) override;
  bool IsPopup() override { return popup_; }
  bool HasDocument() override;
  bool IsLoading() override;
  CefRefPtr<CefFrame> GetMainFrame() override;
  CefRefPtr<CefFrame> GetFocusedFrame() override { return GetMainFrame(); }
  CefRefPtr<CefFrame> GetFrame(int64_t identifier) override;
  CefRefPtr<CefFrame> GetFrame(const CefString& name) override;
  size_t GetFrameCount() override;
  void GetFrameIdentifiers(std::vector<int64_t>& identifiers) override;
  void GetFrameNames(std::vector<CefString>& names) override;

  // CefBrowserHost
  CefRefPtr<CefBrowser> GetBrowser() override { return this; }
  void CloseBrowser(bool forceClose) override;
  CefWindowHandle GetWindowHandle() override { return window_; }
  CefWindowHandle GetOpenerWindowHandle() override { return opener_; }
  CefRefPtr<CefClient> GetClient() override { return client_; }
  CefRefPtr<CefRequestContext> GetRequestContext() override { return CefRequestContext::GetGlobalContext(); }
  double GetZoomLevel() override;
  void SetZoomLevel(double zoomLevel) override;
  void SetFocus(bool) override {}
  void ShowDevTools(const CefWindowInfo& windowInfo, CefRefPtr<CefClient> client, const CefBrowserSettings& settings,
                    const CefPoint& inspectElementAt) override;
  void CloseDevTools() override;
  bool HasDevTools() override;

  bool IsClosed();
  // Set once OnAfterCreated returned; the test side shows only such browsers.
  bool Announced();
  void SetAnnounced();
  CefRefPtr<FrameImpl> MainFrame();
  CefRefPtr<FrameImpl> AddFrame(const std::string& name);
  std::vector<CefRefPtr<FrameImpl>> DropSubFrames();
  // One sub-frame leaves (its element went); false when it was not there.
  bool RemoveFrame(CefRefPtr<FrameImpl> frame);
  void SetLoading(bool loading);
  void SetHasDocument();
  // UI thread.
  void CloseNow();
  void WindowDestroyed();
  // A creation that failed before OnAfterCreated: closed without events.
  void Forget();

 private:
  std::mutex mu_;
  const int id_;
  const CefRefPtr<CefClient> client_;
  const bool popup_;
  const HWND opener_;
  const HWND window_;
  std::vector<CefRefPtr<FrameImpl>> frames_;  // the main frame first
  bool closing_ = false;
  bool closed_ = false;
  bool announced_ = false;
  bool hasDocument_ = false;
  bool loading_ = false;
  double zoom_ = 0;
  HWND devTools_ = nullptr;
  IMPLEMENT_REFCOUNTING(BrowserImpl);
};

// UI thread. Creates a browser window per windowInfo, the browser and its main
// frame, calls OnAfterCreated and starts loading url (none when empty). Null
// when the window cannot be made.
CefRefPtr<BrowserImpl> CreateBrowserNow(const CefWindowInfo& windowInfo, CefRefPtr<CefClient> client,
                                        const std::string& url, bool popup, HWND opener,
                                        CefRefPtr<CefDictionaryValue> extraInfo);
// Any thread. Starts a navigation of the frame; returns its load-journal key.
uint64_t Navigate(CefRefPtr<BrowserImpl> browser, CefRefPtr<FrameImpl> frame, const std::string& url,
                  cef_transition_type_t transition, bool userGesture);
// Addresses as a frame reports them: a Windows path becomes a file:/// address.
std::string NormalizeUrl(const std::string& url);
std::vector<CefRefPtr<BrowserImpl>> OpenBrowsers();
// Network error names as the engine reports them ("net::ERR_FILE_NOT_FOUND");
// unknown ones are ERR_FAILED.
std::string ErrorText(int code);
int ErrorCode(const std::string& text);
CefRefPtr<CefRequest> MakeRequest(const std::string& url, cef_transition_type_t transition);
// A page's resource request whose headers a resource handler may change.
using RequestHeaders = std::vector<std::pair<std::string, std::string>>;
CefRefPtr<CefRequest> MakeResourceRequest(const std::string& url, const std::string& method, RequestHeaders headers);
// The request's headers, when a handler changed them.
bool ChangedHeaders(CefRefPtr<CefRequest> request, RequestHeaders* headers);
size_t CreatedBrowsers();
int FailedCreations();
void FailNextCreations(int count);
void HoldLoadEnds(bool hold);
size_t HeldLoadEnds();
void EndHeldLoads();
// UI thread: force-closes every open browser.
void CloseAllBrowsersNow();

}  // namespace cefimpl
