// Per-request resource handling: a look at a request of a page before it goes
// out, where its headers may be changed. The chromium backend offers requests
// other than documents and the bridge's own, and only those to the addresses
// the request handler names (CefRequestHandler::GetResourceRequestAddresses);
// the page driver loads no resources over the network, and its pages' requests
// are played by the test side (ceftest::ResourceRequest).
#pragma once
#include "include/cef_base.h"
#include "include/cef_browser.h"
#include "include/cef_frame.h"
#include "include/cef_request.h"

typedef enum {
  RV_CANCEL = 0,
  RV_CONTINUE,
  RV_CONTINUE_ASYNC,  // not offered here: taken as RV_CONTINUE
} cef_return_value_t;

// Would let an asynchronous decision go on later; the backend decides at once.
class CefCallback : public virtual CefBaseRefCounted {
 public:
  virtual void Continue() = 0;
  virtual void Cancel() = 0;
};

class CefResourceRequestHandler : public virtual CefBaseRefCounted {
 public:
  // On the framework's IO thread, as in the real framework, never behind
  // the UI thread's work: decide at once. callback is null here. A handler
  // that throws lets the request go on unchanged.
  virtual cef_return_value_t OnBeforeResourceLoad(CefRefPtr<CefBrowser> /*browser*/, CefRefPtr<CefFrame> /*frame*/,
                                                  CefRefPtr<CefRequest> /*request*/,
                                                  CefRefPtr<CefCallback> /*callback*/) {
    return RV_CONTINUE;
  }
};
