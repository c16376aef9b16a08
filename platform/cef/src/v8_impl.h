// Script contexts of frames on the render side, and calls of window functions.
#pragma once
#include <string>
#include <vector>

#include "include/cef_browser.h"
#include "include/cef_v8.h"
#include "include/test/page_driver.h"

namespace cefimpl {

class FrameImpl;

// Renderer thread. A new document: the frame's old context is released, a new
// one is created and the render handler's OnContextCreated runs inside it.
void NewContext(CefRefPtr<CefBrowser> browser, CefRefPtr<FrameImpl> frame);
// Renderer thread. The frame's document goes: OnContextReleased, then its
// values become unreachable (window functions release their handlers).
void ReleaseContext(CefRefPtr<CefBrowser> browser, CefRefPtr<FrameImpl> frame);
// Without telling anyone, when the render side no longer runs.
void DropContext(CefRefPtr<FrameImpl> frame);
// Renderer thread. The functions on the frame's window object, with the calls
// their handlers only pass on.
struct WindowFunction {
  std::string name;
  CefV8Handler::PassOnRule rule;
  bool passesOn;
};
std::vector<WindowFunction> WindowFunctions(CefRefPtr<FrameImpl> frame);
// Renderer thread. Whether the handler of that window function reads a call
// from the frame's context (CefV8Handler::ReadsCallsHere); true when there is
// no such function, whose call then finds nothing.
bool ReadsCalls(CefRefPtr<FrameImpl> frame, const std::string& name);
// Renderer thread. Calls a function of the frame's window object as the page's
// script would.
ceftest::CallResult CallWindowFunction(CefRefPtr<FrameImpl> frame, const std::string& name,
                                       const std::vector<ceftest::JsValue>& args);

CefRefPtr<CefV8Value> ToV8(const ceftest::JsValue& value);
ceftest::JsValue FromV8(CefRefPtr<CefV8Value> value);

}  // namespace cefimpl
