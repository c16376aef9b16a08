// Navigation decisions of a browser.
#pragma once
#include <vector>

#include "include/cef_base.h"
#include "include/cef_browser.h"
#include "include/cef_frame.h"
#include "include/cef_request.h"
#include "include/cef_resource_request_handler.h"

class CefRequestHandler : public virtual CefBaseRefCounted {
 public:
  // Before each navigation of a frame; true cancels it (the load handler then
  // reports ERR_ABORTED).
  virtual bool OnBeforeBrowse(CefRefPtr<CefBrowser> /*browser*/, CefRefPtr<CefFrame> /*frame*/,
                              CefRefPtr<CefRequest> /*request*/, bool /*userGesture*/, bool /*isRedirect*/) {
    return false;
  }
  // On the IO thread, for a page's request (no document).
  virtual CefRefPtr<CefResourceRequestHandler> GetResourceRequestHandler(CefRefPtr<CefBrowser> /*browser*/,
                                                                         CefRefPtr<CefFrame> /*frame*/,
                                                                         CefRefPtr<CefRequest> /*request*/,
                                                                         bool /*isNavigation*/, bool /*isDownload*/,
                                                                         const CefString& /*requestInitiator*/,
                                                                         bool& /*disableDefaultHandling*/) {
    return nullptr;
  }
  // Not in the real framework, which offers every request of a page to
  // GetResourceRequestHandler: the chromium backend holds back a page's
  // requests only when their address begins with one of these, so that its
  // other loads never wait for the client. Asked on the UI thread as a
  // browser is created, for that browser's life.
  virtual std::vector<CefString> GetResourceRequestAddresses() { return {}; }
};
