// The bridge's settings and window messages: the settings store, page
// logging, closing, loading state, login state, folders, URLs and the
// client's page state. All run on the browser's UI thread except the store.
#include <windows.h>

#include <algorithm>
#include <cctype>

#include "common/ProcessLifetime.h"
#include "common/cef/BridgeDispatch.h"
#include "common/cef/BridgeSender.h"
#include "common/cef/LocalPreviewPath.h"
#include "common/commonfun/ArchiveEntryName.h"  // the extraction limit setting
#include "common/commonfun/FileUtil.h"
#include "common/commonfun/StrConvert.h"
#include "common/commonfun/ToolbarOrder.h"
#include "common/http_unity/HttpUnity.h"  // the storage key setting
#include "common/path_mgr/PathMgr.h"
#include "common/sql/Sql.h"
#include "common/task/TaskThreadPool.h"
#include "common/xlog/XLog.h"

namespace {

bool DataBool(const neb::CJsonObject& message, const char* key) {
  if (!HasData(message)) return false;
  return message.GetSubObject("data").GetBool(key, false);
}

int CloudphoneSize(const std::string& value) {
  return IsAllDigits(value) ? std::clamp(DigitsToInt(value), 150, 999) : 480;
}

// Settings a page may read but never write: the key that checks the
// service's replies, the secrets and limits of the client's own, and the
// service addresses (only the REST base is a setting; the other hosts are
// built in), which would send the token to another host. The credentials are
// the login page's to write.
bool IsPageWritable(const std::string& key) {
  static const char* const kRefused[] = {
      kStoragePublicKeySetting,
      "macro-record-password",
      kMaxExtractSizeSetting,
      "server-url-prefix",
  };
  for (const char* refused : kRefused)
    if (key == refused) return false;
  return true;
}

// A folder below the data root (or the root itself), with no step back up,
// compared as the file system compares names.
bool IsUnderDataRoot(const std::string& pathUtf8) {
  return IsComparablePathWithin(ComparablePath(PathMgr::Instance()->GetRootPath()),
                                ComparablePath(Utf8ToWide(pathUtf8)));
}

// The quit path: the first close request hides the main window, removes the
// tray icon and starts the close sequence; later ones do nothing.
void Quit(const BridgeCall& call) { call.host->RequestClose(); }

}  // namespace

bool HasData(const neb::CJsonObject& message) { return message.KeyExist("data"); }

void LogMissing(const wchar_t* format, const BridgeCall& call) {
  XLOG(LV_ERR, format).Arg(call.type).Arg(BridgeTextForLog(call.message));
}

bool HasUrl(const BridgeCall& call) {
  if (!HasData(call.message)) {
    LogMissing(L"{0} has not data, {1}", call);
    return false;
  }
  neb::CJsonObject data = call.message.GetSubObject("data");
  if (!data.KeyExist("url")) {
    LogMissing(L"{0} has not url, {1}", call);
    return false;
  }
  if (data.GetString("url").empty()) {
    LogMissing(L"{0} url is null, {1}", call);
    return false;
  }
  return true;
}

void OnWriteLocalLog(const BridgeCall& call) {
  if (!HasData(call.message)) {
    XLOG(LV_ERR, L"write-local-log has not data {0}").Arg(BridgeTextForLog(call.message));
    return;
  }
  const std::wstring msg = Utf8ToWide(call.message.GetSubObject("data").GetString("msg"));
  if (!msg.empty()) XLOG(LV_INFO, L"w-log:{0}").Arg(msg);
}

void OnWindowClose(const BridgeCall& call) {
  XLOG(LV_INFO, L"web2native, window-close, {0}").Arg(BridgeTextForLog(call.message));
  if (HasData(call.message)) {
    neb::CJsonObject data = call.message.GetSubObject("data");
    const std::string windowId = data.GetString("windowId");
    if (!windowId.empty()) {
      call.host->CloseChildWebWindow(windowId, false);
      return;
    }
    if (data.KeyExist("closeMainWindow")) {
      Quit(call);
      return;
    }
  }
  if (Sql::Instance()->ClosePanelMin())
    call.host->ShowMainWindow(false);
  else
    Quit(call);
}

void OnUrlMessage(const BridgeCall& call) {
  if (!HasUrl(call)) return;
  const std::string url = call.message.GetSubObject("data").GetString("url");
  if (call.type == "download-update") {
    call.client->StartInstallerDownload(url);
  } else if (call.type == "debug-change-url") {
    call.host->OpenNewUrl(url);
  } else if (!StartsWithNoCase(url, "http://") && !StartsWithNoCase(url, "https://")) {
    // Only web addresses reach the system's opener: never a program or a file.
    XLOG(LV_ERR, L"open-browser refused, not an http(s) address:{0}").Arg(UrlForLog(url));
  } else {
    ShellExecuteA(nullptr, "open", url.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
  }
}

void OnPageLoaded(const BridgeCall& call) {
  call.host->SetPageLoaded();
  call.host->RestoreShowWindowHotKey();
  call.host->HideLoadingPicture();
}

void RunSetTask(std::string key, std::string value) {
  if (key == "cloudphone-size") {
    IBridgeHost* host = GetBridgeHost();
    if (host->MainWindow()) host->ResizePreviews(CloudphoneSize(value));
  }
  Sql::Instance()->Set(key.c_str(), value.c_str());
}

void OnSet(const BridgeCall& call) {
  if (!HasData(call.message)) {
    LogMissing(L"{0} has not data, {1}", call);
    return;
  }
  neb::CJsonObject data = call.message.GetSubObject("data");
  if (!data.KeyExist("key")) {
    LogMissing(L"{0} has not key, {1}", call);
    return;
  }
  const std::string key = data.GetString("key");
  const std::string value = data.GetString("value");
  if (key.empty()) return;
  if (!IsPageWritable(key)) {
    XLOG(LV_ERR, L"set of key refused, the page may not write it:{0}").Arg(key);
    return;
  }
  if (key == "toolbar-order" && !value.empty()) {
    neb::CJsonObject order;
    // A new order reaches the open previews while the main window has a handle.
    if (order.Parse(value) && order.IsArray() && SetPreviewToolbarOrder(order) && call.host->MainWindow())
      call.host->RelayoutPreviews();
  }
  if (key == "test-syn-recv") {
    Sql::Instance()->SetTestSynRecv(value == "on");
    return;
  }
  PostBridgeTask(call.type, [key, value] { RunSetTask(key, value); });
}

void OnStartUpdate(const BridgeCall& call) {
  g_updatePending = true;
  XLOG(LV_ERR, L"close mian wnd at start-update msg:{0}").Arg(BridgeTextForLog(call.message));
  Quit(call);
}

void OnOpenFolder(const BridgeCall& call) {
  PathMgr* paths = PathMgr::Instance();
  const std::wstring folder = call.type == "open-log" ? paths->GetLogPath() : paths->GetScreenshotPath();
  ShellExecuteW(nullptr, L"open", L"explorer", folder.c_str(), nullptr, SW_SHOWNORMAL);
}

void OnLoginState(const BridgeCall& call) {
  const bool loggedIn = DataBool(call.message, "value");
  if (loggedIn == call.host->IsLoggedIn()) return;
  call.host->SetLoggedIn(loggedIn);
  call.host->ResizeToScale();
  PostMessageW(call.mainWindow, WM_SIZE, 0, 0);
}

void OnShowWindFrame(const BridgeCall& call) { call.host->ShowTitleBar(DataBool(call.message, "value")); }

void OnLocalPreviewPath(const BridgeCall& call) {
  if (!HasData(call.message)) return;
  const std::string path = call.message.GetSubObject("data").GetString("path");
  if (!path.empty() && !IsUnderDataRoot(path)) {
    // The pictures of every phone would be written there.
    XLOG(LV_ERR, L"set pic cache path refused, not under the data root:{0}").Arg(path);
    return;
  }
  g_localPreviewPath.Set(path.empty() ? std::string() : Utf8ToAnsi(path));
  XLOG(LV_INFO, L"set pic cache path :{0}").Arg(path);
}

void OnCurrentPage(const BridgeCall& call) {
  if (!HasData(call.message)) return;
  call.client->SetCurrentPage(call.message.GetSubObject("data").GetInt("type", kStartPage));
  XLOG(LV_INFO, L"current page:{0}").Arg(static_cast<long long>(call.client->CurrentPage()));
}

void OnDomainWhitelist(const BridgeCall& call) {
  if (!HasData(call.message)) return;
  neb::CJsonObject urls = call.message.GetSubObject("data").GetSubArray("urls");
  for (int i = 0; i < urls.GetArraySize(); ++i) {
    const std::string entry = urls[static_cast<unsigned>(i)].AsString();
    if (!entry.empty()) call.client->AddToDomainWhitelist(entry);
  }
}

void OnShieldTitleDbclick(const BridgeCall& call) {
  if (!HasData(call.message)) return;
  neb::CJsonObject areas = call.message.GetSubObject("data").GetSubArray("rcArea");
  std::vector<RECT> rects;
  for (int i = 0; i < areas.GetArraySize(); ++i) {
    neb::CJsonObject& area = areas[static_cast<unsigned>(i)];
    bool complete = true;
    for (const char* side : {"left", "right", "top", "bottom"}) complete = complete && area.KeyExist(side);
    if (!complete) continue;
    rects.push_back(RECT{area.GetInt("left", 0), area.GetInt("top", 0), area.GetInt("right", 0),
                         area.GetInt("bottom", 0)});
  }
  call.client->SetShieldRects(std::move(rects));
}

void OnFromMainToChild(const BridgeCall& call) {
  if (!HasData(call.message)) {
    XLOG(LV_ERR, L"to child window, has not data {0}").Arg(BridgeTextForLog(call.message));
    return;
  }
  const std::string windowId = call.message.GetSubObject("data").GetString("windowId");
  if (windowId.empty()) {
    XLOG(LV_ERR, L"to child window, has not windowId, {0}").Arg(BridgeTextForLog(call.message));
    return;
  }
  // Printed here: it becomes script in the child page.
  call.host->PostToWebWindow(call.message.ToString(), true, true, windowId);
}
