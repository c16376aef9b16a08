#include "common/cef/ClientAppRender.h"

#include "common/cef/CCefV8HandlerEx.h"
#include "common/commonfun/FileUtil.h"
#include "common/commonfun/SystemFacts.h"

namespace {

const char* const kWindowFunctions[] = {"getMousedown", "Main_Cefweb_SendMouseInfo", "child_cefweb_cendMouseInfo",
                                        "web2native"};

}  // namespace

ClientAppRender::ClientAppRender() = default;
ClientAppRender::~ClientAppRender() = default;

void ClientAppRender::OnBeforeCommandLineProcessing(const CefString& /*processType*/,
                                                    CefRefPtr<CefCommandLine> commandLine) {
  if (!commandLine) return;
  commandLine->AppendSwitchWithValue("enable-system-flash", "1");
  commandLine->AppendSwitch("--disable-web-security");
  commandLine->AppendSwitch("--unsafely-treat-insecure-origin-as-secure");
  commandLine->AppendSwitch("--allow-running-insecure-content");
  commandLine->AppendSwitchWithValue("--js-flags", "--max_old_space_size=2048");
  commandLine->AppendSwitch("enable-decoder=aac,h264,mp3");
  // Certificate errors are never ignored, so no certificate switches here.
  commandLine->AppendSwitchWithValue("--disable-web-security", "1");
  commandLine->AppendSwitchWithValue("--disable-site-isolation-trials", "1");
  const bool vm = IsRunningInVirtualMachine();
  commandLine->AppendSwitch(vm ? "disable-gpu" : "enable-gpu");
  commandLine->AppendSwitch(vm ? "disable-gpu-compositing" : "enable-gpu-compositing");
  commandLine->AppendSwitch("-enable-webgl --no-sandbox --disable-dev-shm-usage");
}

void ClientAppRender::OnContextCreated(CefRefPtr<CefBrowser> /*browser*/, CefRefPtr<CefFrame> /*frame*/,
                                       CefRefPtr<CefV8Context> context) {
  m_v8Handler = new CCefV8HandlerEx();
  if (!context) return;
  CefRefPtr<CefV8Value> window = context->GetGlobal();
  if (!window) return;
  for (const char* name : kWindowFunctions)
    window->SetValue(name, CefV8Value::CreateFunction(name, m_v8Handler.get()), V8_PROPERTY_ATTRIBUTE_NONE);
}

void ClientAppRender::OnContextReleased(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>, CefRefPtr<CefV8Context>) {}

bool ClientAppRender::OnProcessMessageReceived(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>, CefProcessId,
                                               CefRefPtr<CefProcessMessage>) {
  return false;
}

CefSettings MakeCefSettings(bool debugMarker) {
  CefSettings settings;
  settings.no_sandbox = false;
  settings.multi_threaded_message_loop = true;
  settings.windowless_rendering_enabled = false;
  settings.command_line_args_disabled = false;
  settings.log_severity = debugMarker ? LOGSEVERITY_WARNING : LOGSEVERITY_DISABLE;
  // Remote debugging gives full control of every page: developers only.
  settings.remote_debugging_port = debugMarker ? 8088 : 0;
  settings.ignore_certificate_errors = false;
  return settings;
}

int InitCef(CefRefPtr<ClientAppRender> app, HINSTANCE hInstance) {
  CefMainArgs args(hInstance);
  const CefSettings settings = MakeCefSettings(HasDebugFile());
  const int result = CefExecuteProcess(args, app.get(), nullptr);
  if (result < 0) CefInitialize(args, settings, app.get(), nullptr);
  return result;
}
