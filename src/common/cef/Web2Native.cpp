// The bridge dispatcher: page-to-native messages of the browser process.
#include <windows.h>

#include <algorithm>
#include <cstdio>

#include "common/Globals.h"
#include "common/cef/BridgeHost.h"
#include "common/cef/BridgeSender.h"
#include "common/cef/CefWebClient.h"
#include "common/cef/SettingsHandshake.h"
#include "common/commonfun/FileUtil.h"
#include "common/commonfun/StrConvert.h"
#include "common/commonfun/ToolbarOrder.h"
#include "common/http_unity/HttpUnity.h"
#include "common/json/CJsonObject.h"
#include "common/sql/Sql.h"
#include "common/task/TaskThreadPool.h"
#include "common/xlog/XLog.h"

namespace {

// Message texts may carry tokens: log lines name the type and the length.
std::wstring Describe(const std::string& type, const std::string& text) {
  return Utf8ToWide(type) + L" len:" + std::to_wstring(text.size());
}

bool HasData(const neb::CJsonObject& message) { return message.KeyExist("data"); }

bool DataBool(const neb::CJsonObject& message, const char* key) {
  if (!HasData(message)) return false;
  return message.GetSubObject("data").GetBool(key, false);
}

int CloudphoneSize(const std::string& value) {
  if (!IsAllDigits(value)) return 480;
  if (value.size() > 4) return 999;
  return std::clamp(std::stoi(value), 150, 999);
}

// Settings a page may read but never write: the credentials, the key that
// checks the service's replies, and the service addresses (only the REST base
// is a setting; the other hosts are built in), which would send the token to
// another host.
bool IsPageWritable(const std::string& key) {
  static const char* const kRefused[] = {
      kStoragePublicKeySetting, "login-userpwd", "login-usertoken", "macro-record-password", "server-url-prefix",
  };
  for (const char* refused : kRefused)
    if (key == refused) return false;
  return true;
}

void RunSetTask(std::string key, std::string value) {
  try {
    if (key == "cloudphone-size") {
      IBridgeHost* host = GetBridgeHost();
      if (host->MainWindow()) host->ResizePreviews(CloudphoneSize(value));
    }
    Sql::Instance()->Set(key.c_str(), value.c_str());
  } catch (const std::exception& e) {
    XLOG(LV_ERR, L"set task failed, key:{0}, err:{1}").Arg(key).Arg(std::string(e.what()));
  }
}

void OnSet(const neb::CJsonObject& message, const std::string& type, const std::string& text) {
  if (!HasData(message)) {
    XLOG(LV_ERR, L"{0} has not data, {1}").Arg(type).Arg(Describe(type, text));
    return;
  }
  neb::CJsonObject data = message.GetSubObject("data");
  if (!data.KeyExist("key")) {
    XLOG(LV_ERR, L"{0} has not key, {1}").Arg(type).Arg(Describe(type, text));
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
    if (order.Parse(value) && order.IsArray()) SetPreviewToolbarOrder(order);
  }
  if (key == "test-syn-recv") {
    Sql::Instance()->m_testSynRecv = value == "on";
    return;
  }
  PostAsyncTask(RunSetTask, key, value);
}

void OnWindowClose(IBridgeHost* host, const neb::CJsonObject& message, const std::string& type,
                   const std::string& text) {
  XLOG(LV_INFO, L"web2native, window-close, {0}").Arg(Describe(type, text));
  if (HasData(message)) {
    neb::CJsonObject data = message.GetSubObject("data");
    const std::string windowId = data.GetString("windowId");
    if (!windowId.empty()) {
      host->CloseChildWebWindow(windowId, false);
      return;
    }
    if (data.KeyExist("closeMainWindow")) {
      host->RequestClose();
      return;
    }
  }
  if (Sql::Instance()->m_closePanelMin)
    host->ShowMainWindow(false);
  else
    host->RequestClose();
}

void OnLoginState(IBridgeHost* host, HWND mainWindow, const neb::CJsonObject& message) {
  const bool loggedIn = DataBool(message, "value");
  if (loggedIn == host->IsLoggedIn()) return;
  host->SetLoggedIn(loggedIn);
  host->ResizeToScale();
  PostMessageW(mainWindow, WM_SIZE, 0, 0);
}

// The shared checks of the messages that carry a "url".
bool HasUrl(const neb::CJsonObject& message, const std::string& type, const std::string& text) {
  if (!HasData(message)) {
    XLOG(LV_ERR, L"{0} has not data, {1}").Arg(type).Arg(Describe(type, text));
    return false;
  }
  neb::CJsonObject data = message.GetSubObject("data");
  if (!data.KeyExist("url")) {
    XLOG(LV_ERR, L"{0} has not url, {1}").Arg(type).Arg(Describe(type, text));
    return false;
  }
  if (data.GetString("url").empty()) {
    XLOG(LV_ERR, L"{0} url is null, {1}").Arg(type).Arg(Describe(type, text));
    return false;
  }
  return true;
}

}  // namespace

void CefWebClient::Web2Native(std::string text, CefRefPtr<CefBrowser> browser) {
  IBridgeHost* host = GetBridgeHost();
  const HWND mainWindow = host->MainWindow();
  if (!mainWindow) {
    XLOG(LV_ERR, L"main wnd is not exist: {0}").Arg(DescribeBridgeText(text));
    return;
  }
  neb::CJsonObject message;
  if (!message.Parse(text)) {
    if (HasDebugFile()) {
      char line[512];
      snprintf(line, sizeof(line), "web2native, json parse err:%ls", DescribeBridgeText(text).c_str());
      OutputDebugStringA(line);
    }
    XLOG(LV_ERR, L"web2native, json parse err: {0}").Arg(Describe("", text));
    return;
  }
  const std::string type = message.GetString("type");
  if (type.empty()) {
    XLOG(LV_ERR, L"web2native, json type is null, {0}").Arg(Describe(type, text));
    return;
  }

  if (type == "get_sql_path") {
    AnswerSettingsHandshake(message, text);
  } else if (type == "window-min") {
    ShowWindow(mainWindow, SW_SHOWMINIMIZED);
  } else if (type == "window-max") {
    ShowWindow(mainWindow, SW_SHOWMAXIMIZED);
  } else if (type == "window-normal") {
    ShowWindow(mainWindow, SW_SHOWNORMAL);
  } else if (type == "window-close") {
    OnWindowClose(host, message, type, text);
  } else if (type == "debug-inspect") {
    ShowDevTools(browser);
  } else if (type == "download-update") {
    // The installer download comes with the update handling; until then the
    // request is only checked and noted.
    if (HasUrl(message, type, text)) XLOG(LV_INFO, L"download-update not handled yet");
  } else if (type == "page-loaded") {
    host->SetPageLoaded();
    host->RestoreShowWindowHotKey();
    host->HideLoadingPicture();
  } else if (type == "set") {
    OnSet(message, type, text);
  } else if (type == "start-update") {
    g_updatePending = true;
    XLOG(LV_ERR, L"close mian wnd at start-update msg:{0}").Arg(Describe(type, text));
    host->RequestClose();
  } else if (type == "close-all-cloudphone") {
    host->CloseAllPreviews();
  } else if (type == "change-wnd-size") {
    // no effect
  } else if (type == "loginState") {
    OnLoginState(host, mainWindow, message);
  } else if (type == "showWindFrame") {
    host->ShowTitleBar(DataBool(message, "value"));
  } else if (type == "request-open-new-window") {
    host->OpenChildWebWindow(message, text);
  } else {
    XLOG(LV_INFO, L"web2native, unhandled type:{0}").Arg(Describe(type, text));
  }
}
