// The render process's window functions: "web2native" and the two mouse-info
// functions forward their text to the browser process as a process message.
// They answer and forward only for the client's own pages; settings are read
// through the render side's own read-only store.
#pragma once
#include <memory>

#include "include/cef_v8.h"

struct BridgeAddresses;

class CCefV8HandlerEx : public CefV8Handler {
 public:
  CCefV8HandlerEx();
  // Closes the render side's settings store; the next "get" asks again.
  ~CCefV8HandlerEx() override;

  bool Execute(const CefString& name, CefRefPtr<CefV8Value> object, const CefV8ValueList& arguments,
               CefRefPtr<CefV8Value>& retval, CefString& exception) override;
  bool GetPassOnRule(const CefString& name, PassOnRule& rule) override;
  bool ReadsCallsHere(const CefString& name) override;

 private:
  bool InBridgeFrame();
  // Whether the calling frame may use the bridge; logs a refusal.
  bool FromBridgeFrame(const std::string& function, const std::string& text);

  std::unique_ptr<BridgeAddresses> m_bridgeAddresses;  // read at the first call
  IMPLEMENT_REFCOUNTING(CCefV8HandlerEx);
};
