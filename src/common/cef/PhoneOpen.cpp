// The page's requests that open phones: one phone (also to record a macro on
// it) or several in a row. The record goes to the main window by value.
#include <windows.h>

#include <string>

#include "DeviceInfo.h"
#include "common/Globals.h"
#include "common/cef/BridgeDispatch.h"
#include "common/sql/Sql.h"

namespace {

constexpr DWORD kMultiOpenStepMs = 400;
constexpr DWORD kArrangeDelayMs = 1000;

// uid, token and useStatus of the signed-in user; left empty without "userInfo".
void ReadUserInfo(const neb::CJsonObject& data, DEVICEINFO* info) {
  neb::CJsonObject user;
  if (!data.Get("userInfo", user) || !user.IsObject()) return;
  info->uid = user.GetString("uid");
  info->token = user.GetString("token");
  info->useStatus = user.GetInt("useStatus", 0);
}

// The members a phone of either request carries.
void ReadPhone(const neb::CJsonObject& phone, DEVICEINFO* info) {
  info->deviceId = phone.GetInt("deviceid", 0);
  info->authParams = phone.GetString("auth_params");
  info->deviceName = phone.GetString("devicename");
  info->ip = phone.GetString("ip");
  info->port = phone.GetInt("port", 0);
  info->cardType = phone.GetInt("cardType", 0);
  if (const uint64_t closeTime = phone.GetUInt64("closeTime", 0)) info->closeTime = closeTime;
}

}  // namespace

void CefWebClient::OpenCloudPhone(const neb::CJsonObject& message) {
  neb::CJsonObject data;
  if (!message.Get("data", data) || !data.IsObject()) return;
  DEVICEINFO info;
  ReadPhone(data, &info);
  // A phone id of 0 or less opens no window.
  if (info.deviceId <= 0) return;
  info.ucid = std::to_string(data.GetUInt64("ucid", 0));
  info.oldDeviceId = data.GetInt("oldDeviceId", 0);
  ReadUserInfo(data, &info);
  info.videoQuality = Sql::Instance()->m_cloudphonePix;
  info.isMacroRecord = message.GetString("type") == "request-start-macro-record";
  info.macroRecordUcid = data.GetString("macroRecordUcid");
  info.windowId = data.GetString("windowId");

  const int oldDeviceId = info.oldDeviceId;
  if (!GetBridgeHost()->OpenPrewWnd(std::move(info))) return;
  // The page's box about the old phone has had its say.
  if (oldDeviceId > 0 && m_messageBox) {
    if (HWND box = m_messageBox->Window()) ::PostMessageW(box, WM_CLOSE, 0, 0);
  }
}

void CefWebClient::OpenMoreCloudPhones(const neb::CJsonObject& message) {
  neb::CJsonObject data = message.GetSubObject("data");
  if (!data.IsObject()) return;
  DEVICEINFO info;
  info.ucid = std::to_string(data.GetUInt64("ucid", 0));
  ReadUserInfo(data, &info);
  info.videoQuality = Sql::Instance()->m_cloudphonePix;

  IBridgeHost* host = GetBridgeHost();
  neb::CJsonObject phones = data.GetSubArray("deviceArr");
  const int count = phones.IsArray() ? phones.GetArraySize() : 0;
  // A close drops the phones still to open.
  for (int i = 0; i < count && host->MainWindow() && g_bAppRunning; ++i) {
    ReadPhone(phones[static_cast<unsigned>(i)], &info);
    host->OpenPrewWnd(info);  // the main window drops an id of 0 or less
    Sleep(kMultiOpenStepMs);
  }

  if (!data.GetBool("isSort", false) || !host->MainWindow()) return;
  if (count > 0) Sleep(kArrangeDelayMs);
  neb::CJsonObject event;
  event.Add("type", "pc-arrange-cloundphone");
  event.Add("data", neb::CJsonObject("{}"));
  host->PostToWeb(true, false, event.ToString());
}
