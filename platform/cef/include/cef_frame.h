// A frame of a browser's page: the main frame or a sub-frame. Callable from
// any thread; script and navigation requests go to the frame's threads.
#pragma once
#include "include/cef_base.h"
#include "include/cef_process_message.h"

class CefBrowser;
class CefV8Context;

class CefFrame : public virtual CefBaseRefCounted {
 public:
  // False once the frame's document or browser is gone.
  virtual bool IsValid() = 0;
  virtual bool IsMain() = 0;
  virtual bool IsFocused() = 0;
  virtual CefString GetName() = 0;
  virtual int64_t GetIdentifier() = 0;
  virtual CefRefPtr<CefFrame> GetParent() = 0;
  // The address of the document the frame shows; empty before the first one.
  virtual CefString GetURL() = 0;
  virtual CefRefPtr<CefBrowser> GetBrowser() = 0;
  virtual void LoadURL(const CefString& url) = 0;
  // Runs the script in the frame's document, asynchronously and in call order.
  virtual void ExecuteJavaScript(const CefString& code, const CefString& scriptUrl, int startLine) = 0;
  // Render side only: the frame's script context.
  virtual CefRefPtr<CefV8Context> GetV8Context() = 0;
  // Sends the message to the other side; it arrives on that side's thread.
  virtual void SendProcessMessage(CefProcessId targetProcess, CefRefPtr<CefProcessMessage> message) = 0;
};
