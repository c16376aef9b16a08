// Focus moving into and out of a browser.
#pragma once
#include "include/cef_base.h"
#include "include/cef_browser.h"

class CefFocusHandler : public virtual CefBaseRefCounted {
 public:
  typedef cef_focus_source_t FocusSource;
  virtual void OnTakeFocus(CefRefPtr<CefBrowser> /*browser*/, bool /*next*/) {}
  virtual bool OnSetFocus(CefRefPtr<CefBrowser> /*browser*/, FocusSource /*source*/) { return false; }
  virtual void OnGotFocus(CefRefPtr<CefBrowser> /*browser*/) {}
};
