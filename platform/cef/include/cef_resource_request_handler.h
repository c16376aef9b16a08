// Per-request resource handling: a look at each request of a page before it
// goes out, where its headers may be changed. The chromium backend asks it for
// every request but documents and the bridge's own; the page driver loads no
// resources over the network and never asks.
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
  // On a thread of the backend (the real framework's IO thread): decide at
  // once. callback is null here.
  virtual cef_return_value_t OnBeforeResourceLoad(CefRefPtr<CefBrowser> /*browser*/, CefRefPtr<CefFrame> /*frame*/,
                                                  CefRefPtr<CefRequest> /*request*/,
                                                  CefRefPtr<CefCallback> /*callback*/) {
    return RV_CONTINUE;
  }
};
