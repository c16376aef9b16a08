// Bridge handlers that are not built yet: each notes the request and does nothing.
#include "common/cef/CefWebClient.h"
#include "common/json/CJsonObject.h"
#include "common/xlog/XLog.h"

namespace {
void NotHandled(const wchar_t* what) { XLOG(LV_INFO, L"request not handled yet: {0}").Arg(std::wstring(what)); }
}  // namespace

void CefWebClient::StartInstallerDownload(const std::string&) { NotHandled(L"download-update"); }
void CefWebClient::OpenUploadDialog(const std::string&, const std::string&, const std::string&) {
  NotHandled(L"open-upload");
}
void CefWebClient::UploadDroppedFiles(std::vector<std::string>) { NotHandled(L"drop upload"); }
void CefWebClient::CheckFileUrlExist(const std::string&, const std::string&) { NotHandled(L"request-fileurl-isexist"); }
void CefWebClient::OpenNotice(const std::string&) { NotHandled(L"open-notice"); }
void CefWebClient::ShowTips(const neb::CJsonObject&) { NotHandled(L"c-tips"); }
void CefWebClient::PasteToCloudPhone(const neb::CJsonObject&, const std::string&) {
  NotHandled(L"request-paste-to-cloudphone");
}
void CefWebClient::OpenDirDialog(const neb::CJsonObject&) { NotHandled(L"request-open-dir"); }
void CefWebClient::DeleteMacroCommand(const neb::CJsonObject&) { NotHandled(L"request-delete-macro-command"); }
void CefWebClient::OpenMacroRecordVideo(const neb::CJsonObject&) { NotHandled(L"request-open-macro-record-video"); }
void RunStartUploadTask(CefRefPtr<CefWebClient>, std::string) { NotHandled(L"start-upload"); }
void RunCloseUploadTask(CefRefPtr<CefWebClient>) { NotHandled(L"close-upload"); }
void RunDeleteUploadItemTask(CefRefPtr<CefWebClient>, std::string) { NotHandled(L"request-upload-del-item"); }
void BeginProcessUpload() { NotHandled(L"start-upload"); }
