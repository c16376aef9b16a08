// Bridge handlers that are not built yet: each notes the request and does nothing.
#include "common/cef/CefWebClient.h"
#include "common/json/CJsonObject.h"
#include "common/xlog/XLog.h"

namespace {
// The handlers pass a fixed label and leave their own parameters unnamed, so no path, address or
// id from a request reaches this log line.
void NotHandled(const wchar_t* what) { XLOG(LV_INFO, L"request not handled yet: {0}").Arg(std::wstring(what)); }
}  // namespace

void CefWebClient::StartInstallerDownload(const std::string&) { NotHandled(L"download-update"); }
void CefWebClient::OpenUploadDialog(const std::string&, const std::string&, const std::string&) {
  NotHandled(L"open-upload");
}
void CefWebClient::UploadDroppedFiles(std::vector<std::string>) { NotHandled(L"drop upload"); }
void CefWebClient::CheckFileUrlExist(const std::string&, const std::string&) { NotHandled(L"request-fileurl-isexist"); }
void CefWebClient::RequestSystemDiagnosisInfo(const neb::CJsonObject&, const std::string&) {
  NotHandled(L"request-system-diagnosis-info");
}
void CefWebClient::RequestMacroRecordIsExist(const neb::CJsonObject&, const std::string&) {
  NotHandled(L"request-macro-record-is-exist");
}
// This task and the two after it are run by the lambdas the upload handlers queue, so they execute
// on a pool worker, not on the UI thread.
void RunStartUploadTask(CefRefPtr<CefWebClient>, std::string) { NotHandled(L"start-upload"); }
void RunCloseUploadTask(CefRefPtr<CefWebClient>) { NotHandled(L"close-upload"); }
void RunDeleteUploadItemTask(CefRefPtr<CefWebClient>, std::string) { NotHandled(L"request-upload-del-item"); }
// Called directly by OnStartUpload when the message has no uuid. It logs the same label as
// RunStartUploadTask, so the log does not tell the two cases apart.
void BeginProcessUpload() { NotHandled(L"start-upload"); }
