// Bridge handlers that are not built yet: each notes the request and does nothing.
#include "common/cef/CefWebClient.h"
#include "common/json/CJsonObject.h"
#include "common/xlog/XLog.h"

namespace {
void NotHandled(const wchar_t* what) { XLOG(LV_INFO, L"request not handled yet: {0}").Arg(std::wstring(what)); }
}  // namespace

void CefWebClient::OpenNotice(const std::string&) { NotHandled(L"open-notice"); }
void CefWebClient::ShowTips(const neb::CJsonObject&) { NotHandled(L"c-tips"); }
void CefWebClient::PasteToCloudPhone(const neb::CJsonObject&, const std::string&) {
  NotHandled(L"request-paste-to-cloudphone");
}
void CefWebClient::OpenDirDialog(const neb::CJsonObject&) { NotHandled(L"request-open-dir"); }
void CefWebClient::DeleteMacroCommand(const neb::CJsonObject&) { NotHandled(L"request-delete-macro-command"); }
void CefWebClient::OpenMacroRecordVideo(const neb::CJsonObject&) { NotHandled(L"request-open-macro-record-video"); }
