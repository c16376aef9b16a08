// The render process's window functions: "web2native" and the two mouse-info
// functions forward their text to the browser process as a process message.
#pragma once
#include "include/cef_v8.h"

class CCefV8HandlerEx : public CefV8Handler {
 public:
  CCefV8HandlerEx() = default;

  bool Execute(const CefString& name, CefRefPtr<CefV8Value> object, const CefV8ValueList& arguments,
               CefRefPtr<CefV8Value>& retval, CefString& exception) override;

 private:
  IMPLEMENT_REFCOUNTING(CCefV8HandlerEx);
};
