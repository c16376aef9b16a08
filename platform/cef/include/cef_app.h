// The application object and the process start-up: one executable serves the
// browser process and every sub-process ("--type=" on its command line).
#pragma once
#include <functional>

#include "include/cef_base.h"
#include "include/cef_browser_process_handler.h"
#include "include/cef_command_line.h"
#include "include/cef_render_process_handler.h"

class CefSchemeRegistrar {};
class CefResourceBundleHandler : public virtual CefBaseRefCounted {};

class CefApp : public virtual CefBaseRefCounted {
 public:
  // In every process, before the command line is read; processType is empty
  // in the browser process.
  virtual void OnBeforeCommandLineProcessing(const CefString& /*processType*/,
                                             CefRefPtr<CefCommandLine> /*commandLine*/) {}
  virtual void OnRegisterCustomSchemes(CefRawPtr<CefSchemeRegistrar> /*registrar*/) {}
  virtual CefRefPtr<CefResourceBundleHandler> GetResourceBundleHandler() { return nullptr; }
  virtual CefRefPtr<CefBrowserProcessHandler> GetBrowserProcessHandler() { return nullptr; }
  virtual CefRefPtr<CefRenderProcessHandler> GetRenderProcessHandler() { return nullptr; }
};

// In a sub-process, runs its work to the end and returns its exit code (0 or
// more). In the browser process returns -1 at once.
int CefExecuteProcess(const CefMainArgs& args, CefRefPtr<CefApp> application, void* windowsSandboxInfo);
// Browser process: starts the browser UI thread (a message-loop thread of its
// own) and the render side. Only the multi-threaded message loop is offered.
// False also when the page engine did not start (chromium ended as it
// started, or could not be started); the framework then runs without it, no
// browser can be made, and CefShutdown still ends it. A chromium that is only
// slow to answer (a loaded machine) is waited for so long, then CefInitialize
// returns true and its start goes on (CefWhenStartEnds).
bool CefInitialize(const CefMainArgs& args, const CefSettings& settings, CefRefPtr<CefApp> application,
                   void* windowsSandboxInfo);
// After CefInitialize: why its start failed, a cef_resultcode_t; 0 after a
// start that succeeded, CEF_RESULT_CODE_HUNG while it is still under way,
// CEF_RESULT_CODE_KILLED also after one that CefShutdown gave up (its engine
// was ended before it answered). (A real CEF has this call.)
int CefGetExitCode();
// A start still under way when CefInitialize returned: browsers asked for
// meanwhile are made once the engine answered (after OnContextInitialized),
// and an engine that ends meanwhile fails the start as it would have failed
// CefInitialize. True while it is under way: done then runs once, on the UI
// thread, with CefGetExitCode's code as it ended, unless CefShutdown comes
// first. False once the start has ended (done is not kept). (Not in a real
// CEF, whose start ends within CefInitialize: chromium's may not.)
bool CefWhenStartEnds(std::function<void(int code)> done);
// Any thread: a CefInitialize waiting for the engine's first answer returns
// now as when its time ran out (true, CEF_RESULT_CODE_HUNG, the start goes
// on), and one that comes later does not wait; the next CefShutdown ends the
// request, after which a start waits again. For a program asked to close
// while it starts. (Not in a real CEF: see CefWhenStartEnds.)
void CefStopWaitingForStart();
// Closes every browser (OnBeforeClose), ends the render side and joins the
// UI thread. Call on the thread that called CefInitialize.
void CefShutdown();
