// Handlers of phone, preview, application and macro-command requests that are
// not built yet: each notes the request and does nothing.
#include "common/cef/BridgeDispatch.h"
#include "common/xlog/XLog.h"

namespace {
void NotHandled(const char* what) { XLOG(LV_INFO, L"request not handled yet: {0}").Arg(std::string(what)); }
}  // namespace

// ---- phones' applications, details, authorisation and preview pictures ----

void CefWebClient::CloseSelectedPhones(const neb::CJsonObject&, const std::string&) {
  NotHandled("close-select-cloudphone");
}
void CefWebClient::RequestDeviceApps(const neb::CJsonObject&, const std::string&) {
  NotHandled("request-deivce-application");
}
void CefWebClient::ControlDeviceApps(const neb::CJsonObject&, const std::string&) {
  NotHandled("control-deivce-application");
}
void CefWebClient::CancelDevAuthorize(const neb::CJsonObject&) { NotHandled("request-cancel-dev-authorize"); }
void RequestDeviceDetail(const std::string& type, const std::string&, int, const std::string&, int) {
  NotHandled(type.c_str());
}
void RunBatchPreviewTask(std::string) { NotHandled("batch-request-preview"); }

// ---- batch control and batch install ----

void RunBatchControlTask(std::string) { NotHandled("batch-control"); }
void RunBatchInstallTask(std::string) { NotHandled("batch-request-install"); }
