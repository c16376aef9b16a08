// Handlers of phone, preview, application and macro-command requests that are
// not built yet: each notes the request and does nothing.
#include "common/cef/BridgeDispatch.h"
#include "common/xlog/XLog.h"

namespace {
void NotHandled(const char* what) { XLOG(LV_INFO, L"request not handled yet: {0}").Arg(std::string(what)); }
}  // namespace

// ---- macro commands ----

void CefWebClient::ExecuteMacroCommand(bool start, const std::string&) {
  NotHandled(start ? "request-start-macro-command" : "request-stop-macro-command");
}
