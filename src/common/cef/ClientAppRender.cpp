/*
 * Sets up the Chromium Embedded Framework for the process it runs in. InitCef offers the process
 * to the framework's dispatch first and goes on to initialise only when that reports the browser
 * process, with the settings from MakeCefSettings. OnBeforeCommandLineProcessing adds the engine
 * switches, and in a render process OnContextCreated hangs the native functions on the window of
 * each new script context. AllowOwnPagesCrossOrigin is a separate later step, as it needs the
 * stored service address.
 */
#include "common/cef/ClientAppRender.h"

#include <cctype>
#include <string>
#include <vector>

#include "common/cef/BridgeSender.h"
#include "common/cef/CCefV8HandlerEx.h"
#include "common/commonfun/FileUtil.h"
#include "common/commonfun/StrConvert.h"
#include "common/commonfun/SystemFacts.h"
#include "common/sql/Sql.h"
#include "common/xlog/XLog.h"
#include "include/cef_origin_whitelist.h"

namespace {

// One handler serves all of these; the framework passes it the name of the function that was
// called. Page script calls them by these exact names, so a changed spelling breaks the page.
const char* const kWindowFunctions[] = {"getMousedown", "Main_Cefweb_SendMouseInfo", "child_cefweb_cendMouseInfo",
                                        "web2native"};

}  // namespace

ClientAppRender::ClientAppRender() = default;
ClientAppRender::~ClientAppRender() = default;

void ClientAppRender::OnBeforeCommandLineProcessing(const CefString& /*processType*/,
                                                    CefRefPtr<CefCommandLine> commandLine) {
  if (!commandLine) return;
  commandLine->AppendSwitchWithValue("enable-system-flash", "1");
  // The engine's own protections stay on: no switch turns off the same-origin
  // rules, site isolation or the insecure-content checks (the own pages reach
  // the service through the cross-origin allow list), and certificate errors
  // are never ignored.
  commandLine->AppendSwitchWithValue("--js-flags", "--max_old_space_size=2048");
  commandLine->AppendSwitch("enable-decoder=aac,h264,mp3");
  // One check decides both pairs, so GPU use and GPU compositing are switched on or off together.
  const bool vm = IsRunningInVirtualMachine();
  commandLine->AppendSwitch(vm ? "disable-gpu" : "enable-gpu");
  commandLine->AppendSwitch(vm ? "disable-gpu-compositing" : "enable-gpu-compositing");
  commandLine->AppendSwitch("-enable-webgl --no-sandbox --disable-dev-shm-usage");
}

void ClientAppRender::OnContextCreated(CefRefPtr<CefBrowser> /*browser*/, CefRefPtr<CefFrame> /*frame*/,
                                       CefRefPtr<CefV8Context> context) {
  // Each context gets a new handler. The functions made below hold their own reference to it, so
  // replacing the member does not take the handler from contexts that are still alive.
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
  // False tells the framework that the message was not handled here.
  return false;
}

CefSettings MakeCefSettings(bool debugMarker) {
  CefSettings settings;
  settings.no_sandbox = false;
  // The framework runs its UI thread apart from the thread that initialises it, so browser
  // callbacks do not arrive on the caller's thread.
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
  // In a sub-process this call blocks until the sub-process ends and gives 0 or more; in the
  // browser process it returns a negative value at once.
  const int result = CefExecuteProcess(args, app.get(), nullptr);
  if (result < 0) CefInitialize(args, settings, app.get(), nullptr);
  return result;
}

namespace {

// The host of an https address; empty for any other address.
std::string HttpsHost(const std::string& url) {
  constexpr std::string_view kScheme = "https://";
  constexpr size_t kSchemeLength = kScheme.size();
  if (url.size() <= kSchemeLength || !StartsWithNoCase(url, kScheme)) return {};
  // The authority ends at the first slash, question mark or hash, or at the end of the text. For
  // "host:8443/v1" after the scheme it is "host:8443", and the port is cut off below.
  const std::string authority = url.substr(kSchemeLength, url.find_first_of("/?#", kSchemeLength) - kSchemeLength);
  // Text before an @ is user information and not the host, so such an address is refused whole.
  if (authority.find('@') != std::string::npos) return {};
  return authority.substr(0, authority.find(':'));
}

}  // namespace

void AllowOwnPagesCrossOrigin() {
  const std::string base = Sql::Instance()->GetServerUrlPrefix();
  const std::string host = HttpsHost(base);
  if (host.empty()) {
    XLOG(LV_ERR, L"service address is not https, no cross-origin access for the pages: {0}").Arg(base);
    return;
  }
  std::vector<std::string> sources = {"file://"};
  const BridgeAddresses own = CurrentBridgeAddresses();
  sources.insert(sources.end(), own.origins.begin(), own.origins.end());
  // Each source is allowed for this one host over https, without its subdomains. A refused entry
  // is logged and the rest are still tried.
  for (const std::string& source : sources)
    if (!CefAddCrossOriginWhitelistEntry(source, "https", host, false))
      XLOG(LV_ERR, L"cross-origin entry refused: {0} -> {1}").Arg(source).Arg(host);
}
