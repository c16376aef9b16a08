// Paste, the screenshot-folder dialog and the macro-record files the pages ask for.
#include <windows.h>

#include <qv_core.h>
#include <shellapi.h>
#include <shlobj.h>

#include <cwchar>
#include <vector>

#include "common/cef/BridgeHost.h"
#include "common/cef/BridgeDispatch.h"
#include "common/cef/CefWebClient.h"
#include "common/cef/ControlChannel.h"
#include "common/cef/NoticeWindows.h"
#include "common/cef/PhoneEndpoint.h"
#include "common/commonfun/FileUtil.h"
#include "common/commonfun/StrConvert.h"
#include "common/json/CJsonObject.h"
#include "common/path_mgr/PathMgr.h"
#include "common/sql/Sql.h"
#include "common/xlog/XLog.h"

namespace {

// Filled before the folder dialog opens and read by its callback, both on the
// browser's UI thread; always zero-terminated.
wchar_t g_browseStartFolder[MAX_PATH] = L"";

// In array order, the elements with an ip and a port above 0.
std::vector<PhoneEndpoint> PasteTargets(neb::CJsonObject devices) {
  std::vector<PhoneEndpoint> phones;
  for (int i = 0; i < devices.GetArraySize(); ++i) {
    const neb::CJsonObject& element = devices[static_cast<unsigned>(i)];
    PhoneEndpoint phone;
    phone.id = element.GetInt("id", 0);
    phone.ip = element.GetString("ip");
    phone.port = element.GetInt("port", 0);
    // A skipped element leaves no gap: when the second of three devices has no ip, the third moves
    // up and a sequential paste gives it the second text.
    if (!phone.ip.empty() && phone.port > 0) phones.push_back(std::move(phone));
  }
  return phones;
}

// The length passed on counts bytes, not characters, and leaves out the terminating zero.
void SendText(const PhoneEndpoint& phone, const std::string& text) {
  CoreDeviceAddr addr = PhoneControlBlock(phone.ip, phone.port);
  qv_core_send_text_event(&addr, text.c_str(), static_cast<int>(text.size()), 0);
}

// The record id of a macro request, or "" after the log line: missing, or
// not a plain name (it becomes a file name in the macro folder).
std::string MacroRecordId(const neb::CJsonObject& data, const wchar_t* nullLine, const wchar_t* refusedLine) {
  const std::string ucid = data.GetString("macroRecordUcid");
  if (ucid.empty()) {
    XLOG(LV_ERR, nullLine);
    return {};
  }
  // The id ends up in paths that are deleted or opened, so the check has to come before either
  // caller builds one.
  if (!IsPlainRecordId(ucid)) {
    XLOG(LV_ERR, refusedLine).Arg(ucid);
    return {};
  }
  return ucid;
}

}  // namespace

// Sends the page's texts to its phones, either all to each or paired by position; another type
// sends nothing.
void CefWebClient::PasteToCloudPhone(const neb::CJsonObject& message, const std::string& /*messageText*/) {
  if (!message.KeyExist("data")) return;
  const neb::CJsonObject data = message.GetSubObject("data");
  const neb::CJsonObject devices = data.GetSubArray("deviceArr");
  // Tests the list as the page sent it; when PasteTargets then drops every element, the loops
  // below send nothing and no line is logged.
  if (devices.GetArraySize() == 0) {
    XLOG(LV_ERR, L"rq paste to phone err, has not id, js err:{0}").Arg(BridgeTextForLog(message));
    return;
  }
  const std::vector<PhoneEndpoint> phones = PasteTargets(devices);
  neb::CJsonObject content = data.GetSubArray("content");
  if (content.GetArraySize() == 0) {
    XLOG(LV_ERR, L"rq paste to phone err, has not content, js err:{0}").Arg(BridgeTextForLog(message));
    return;
  }
  std::vector<std::string> texts;
  for (int i = 0; i < content.GetArraySize(); ++i) {
    std::string text = content[static_cast<unsigned>(i)].AsString();
    // Empty texts go before the pairing: from "a", "", "b" the second phone gets "b".
    if (!text.empty()) texts.push_back(std::move(text));
  }
  const std::string type = data.GetString("type");
  // Phone by phone, each gets the whole list in order: 2 phones and 3 texts make 6 sends.
  if (type == "paste-all") {
    for (const PhoneEndpoint& phone : phones)
      for (const std::string& text : texts) SendText(phone, text);
  } else if (type == "sequential-paste") {
    // The shorter list ends the pairing: with 3 phones and 2 texts the third phone gets nothing,
    // and surplus texts are not sent.
    for (size_t k = 0; k < phones.size() && k < texts.size(); ++k) SendText(phones[k], texts[k]);
  }
}

// The folder dialog's callback: on BFFM_INITIALIZED it selects the start folder.
int CALLBACK BrowseFolderCallback(HWND hwnd, UINT message, LPARAM /*lParam*/, LPARAM /*data*/) {
  // TRUE tells the dialog that the last argument is a path string, not an item id list.
  if (message == BFFM_INITIALIZED)
    ::SendMessageW(hwnd, BFFM_SETSELECTIONW, TRUE, reinterpret_cast<LPARAM>(g_browseStartFolder));
  return 0;
}

// Lets the user pick the screenshot folder, stores the choice and reports it to the page; the call
// does not return until the dialog is closed.
void CefWebClient::OpenDirDialog(const neb::CJsonObject& message) {
  if (!message.KeyExist("data")) return;
  const neb::CJsonObject data = message.GetSubObject("data");
  const std::string type = data.GetString("type");
  if (type != "shoot-file-dir") return;
  PathMgr* paths = PathMgr::Instance();
  std::wstring start = Utf8ToWide(data.GetString("dir"));
  if (start.empty() || !paths->IsPathExist(start, true)) start = paths->GetScreenshotPath();
  // The empty test comes first because back() on an empty string is undefined.
  if (start.empty() || start.back() != L'\\') start += L'\\';
  // wcsncpy writes no terminator when the path fills the count, so the last element is set by
  // hand; a longer path is cut to MAX_PATH - 1 characters.
  wcsncpy(g_browseStartFolder, start.c_str(), MAX_PATH - 1);
  g_browseStartFolder[MAX_PATH - 1] = L'\0';

  IBridgeHost* host = GetBridgeHost();
  wchar_t displayName[MAX_PATH] = L"";
  BROWSEINFOW browse{};
  browse.hwndOwner = host->MainWindow();
  // The dialog requires room for MAX_PATH characters here; the name itself is not used afterwards.
  browse.pszDisplayName = displayName;
  browse.lpszTitle = L"请选择文件夹";
  browse.ulFlags = BIF_RETURNONLYFSDIRS;
  browse.lpfn = BrowseFolderCallback;
  PIDLIST_ABSOLUTE chosen = SHBrowseForFolderW(&browse);
  // Null when the user cancels: the stored folder stays and the page gets no answer.
  if (!chosen) return;
  wchar_t path[MAX_PATH] = L"";
  const bool found = SHGetPathFromIDListW(chosen, path);
  // The caller owns the returned list; freeing it before the result is tested covers the early
  // return too.
  ILFree(chosen);
  const std::string folder = found ? WideToUtf8(path) : std::string();
  if (folder.empty()) return;
  // Stored before the window test, so the choice is kept even if the main window went away while
  // the dialog was open.
  Sql::Instance()->Set("save-shoot-dir", folder.c_str());
  if (!host->MainWindow()) return;
  neb::CJsonObject answer, answerData;
  answerData.Add("type", type);
  answerData.Add("dir", folder);
  answer.Add("type", "response-file-dir");
  answer.Add("data", answerData);
  host->PostToWeb(true, true, answer.ToString());
}

// The macro file and its recorded video share one id, so both go together; a refused id deletes
// neither.
void CefWebClient::DeleteMacroCommand(const neb::CJsonObject& message) {
  if (!message.KeyExist("data")) return;
  const std::string ucid =
      MacroRecordId(message.GetSubObject("data"), L"del mc fail, ud is null", L"del mc fail, ud is not a plain name: {0}");
  if (ucid.empty()) return;
  // Missing files and failed deletions are not reported.
  ::DeleteFileA(PathMgr::Instance()->GetMacroFilePathA(ucid).c_str());
  ::DeleteFileW(PathMgr::Instance()->GetRecordFilePath(ucid).c_str());
}

// Opens the recording with the program registered for its file type, or shows a notice when there
// is none.
void CefWebClient::OpenMacroRecordVideo(const neb::CJsonObject& message) {
  if (!message.KeyExist("data")) return;
  const neb::CJsonObject data = message.GetSubObject("data");
  const std::string ucid =
      MacroRecordId(data, L"open mc fail, ud is null", L"open mc fail, ud is not a plain name: {0}");
  if (ucid.empty()) return;
  const std::wstring video = PathMgr::Instance()->GetRecordFilePath(ucid);
  const DWORD attributes = ::GetFileAttributesW(video.c_str());
  // A folder of that name counts as missing too, since "open" would show it in Explorer instead of
  // playing a video.
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    ShowNoticeAsync(L"视频不存在", GetBridgeHost()->GetWebWindowHwnd(data.GetString("windowId")));
    return;
  }
  ::ShellExecuteW(nullptr, L"open", video.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
}
