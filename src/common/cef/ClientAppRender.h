// The browser framework's application object. One executable serves the
// browser process and every sub-process; this object is handed to the
// framework for the sub-process dispatch and for the initialisation.
#pragma once
#include <windows.h>

#include "include/cef_app.h"

class CCefV8HandlerEx;

class ClientAppRender : public CefApp, public CefBrowserProcessHandler, public CefRenderProcessHandler {
 public:
  ClientAppRender();
  ~ClientAppRender() override;

  // CefApp
  void OnBeforeCommandLineProcessing(const CefString& processType, CefRefPtr<CefCommandLine> commandLine) override;
  CefRefPtr<CefBrowserProcessHandler> GetBrowserProcessHandler() override { return this; }
  CefRefPtr<CefRenderProcessHandler> GetRenderProcessHandler() override { return this; }

  // CefRenderProcessHandler: binds the page's window functions.
  void OnContextCreated(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                        CefRefPtr<CefV8Context> context) override;
  void OnContextReleased(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                         CefRefPtr<CefV8Context> context) override;
  bool OnProcessMessageReceived(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, CefProcessId sourceProcess,
                                CefRefPtr<CefProcessMessage> message) override;

 private:
  // Render process only: the handler of the newest script context.
  CefRefPtr<CCefV8HandlerEx> m_v8Handler;

  IMPLEMENT_REFCOUNTING(ClientAppRender);
};

// Runs the framework's process dispatch with the application and, in the
// browser process, initialises the framework. Returns the dispatch result:
// 0 or more when a sub-process ran to its end, negative in the browser process.
int InitCef(CefRefPtr<ClientAppRender> app, HINSTANCE hInstance);

// Browser process, once the settings are loaded: the client's own pages (the
// local web package, the configured page origins) may read the service's REST
// base cross-origin; every other page keeps the same-origin rules.
void AllowOwnPagesCrossOrigin();

// The settings InitCef passes to the framework; the debug marker is read by
// the caller once per process.
CefSettings MakeCefSettings(bool debugMarker);
