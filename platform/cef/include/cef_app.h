// The application object and the process start-up: one executable serves the
// browser process and every sub-process ("--type=" on its command line).
#pragma once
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
// False also when the page engine did not start (chromium ended or did not
// answer as it started); the framework then runs without it, no browser can
// be made, and CefShutdown still ends it.
bool CefInitialize(const CefMainArgs& args, const CefSettings& settings, CefRefPtr<CefApp> application,
                   void* windowsSandboxInfo);
// After CefInitialize returned false: why, a cef_resultcode_t; 0 after a
// start that succeeded. (A real CEF has this call.)
int CefGetExitCode();
// Closes every browser (OnBeforeClose), ends the render side and joins the
// UI thread. Call on the thread that called CefInitialize.
void CefShutdown();
