// What a page engine does for the browser framework: decide how a navigation
// ends and run the pages' script. Two backends: the in-process page driver,
// and headless chromium over its DevTools pipe. The public classes reach pages
// only through this interface; the backend is chosen at CefInitialize.
#pragma once
#include <optional>
#include <string>
#include <vector>

#include "browser_impl.h"
#include "include/cef_app.h"
#include "include/test/page_driver.h"

namespace cefimpl {

struct FetchOutcome {
  int errorCode = 0;  // non-zero: the navigation fails with it
  int httpStatus = 200;
};

// What Start returns for an engine still starting when its time for an
// answer ran out: the backend ends the start later (EndStart).
constexpr int kStartGoesOn = -1;

class PageBackend {
 public:
  virtual ~PageBackend() = default;
  // Caller's thread of CefInitialize, after the framework's threads run;
  // commandLine holds the browser process's switches. A cef_resultcode_t:
  // CEF_RESULT_CODE_NORMAL_EXIT once the engine runs; or kStartGoesOn.
  virtual int Start(const CefSettings&, CefRefPtr<CefCommandLine>) { return CEF_RESULT_CODE_NORMAL_EXIT; }
  // At CefShutdown, before the browsers close: a start still under way is
  // given up (its engine stopped); returns once nothing of it runs, so that
  // its end makes no browser afterwards.
  virtual void CancelStart() {}
  // At CefShutdown, after every browser closed.
  virtual void Stop() {}
  // UI thread: how a navigation to url ends (the stand-in runs the navigation).
  virtual FetchOutcome Fetch(const std::string& url) = 0;
  // Renderer thread: the frame's new document runs its own script, after the
  // native side saw the new context.
  virtual void DocumentReady(CefRefPtr<FrameImpl> frame) = 0;
  // Caller's thread: native code asks the frame's document to run script.
  virtual void ExecuteScript(CefRefPtr<FrameImpl> frame, const std::string& code, const std::string& scriptUrl,
                             int startLine) = 0;
  // UI thread, before OnAfterCreated: the engine's side of a new browser;
  // false fails the creation.
  virtual bool BrowserCreated(CefRefPtr<BrowserImpl>, const CefWindowInfo&) { return true; }
  // UI thread: the browser's window went.
  virtual void BrowserClosed(CefRefPtr<BrowserImpl>) {}
  // Any thread: true when the engine runs the navigation itself and ends the
  // load-journal record key; false lets the stand-in run it.
  virtual bool Navigate(CefRefPtr<BrowserImpl>, CefRefPtr<FrameImpl>, const std::string& /*url*/, uint64_t /*key*/) {
    return false;
  }
  // Test side: a window-function call made by the page's own script; none
  // when the stand-in makes it.
  virtual std::optional<ceftest::CallResult> CallFunction(CefRefPtr<FrameImpl>, const std::string&,
                                                          const std::vector<ceftest::JsValue>&, DWORD) {
    return std::nullopt;
  }
  virtual std::string ScreenshotPng(CefRefPtr<BrowserImpl>, DWORD) { return {}; }
  // Any thread: the browser's zoom level changed (0 is 100 %, each step 20 %).
  virtual void Zoom(CefRefPtr<BrowserImpl>, double /*level*/) {}
  // The browser's window thread: its window has a new client size.
  virtual void Resized(CefRefPtr<BrowserImpl>, int /*width*/, int /*height*/) {}
  // Any thread: CefAddCrossOriginWhitelistEntry added an entry.
  virtual void CrossOriginListChanged() {}
  // Test side: waits until what the engine did so far reached the
  // framework's threads as tasks; false after the time-out.
  virtual bool Flush(DWORD) { return true; }
};

// The backend chosen at the last CefInitialize.
PageBackend& Backend();
// At CefInitialize: chooses and returns the backend.
PageBackend& ChooseBackend();
PageBackend& DriverBackend();
PageBackend& ChromiumBackend();
// CefStopWaitingForStart: chromium's start, the one backend that waits. The
// request holds until CefShutdown forgets it, whichever backend ran.
void StopWaitingForStart();
void ForgetStopWaitingForStart();

}  // namespace cefimpl
