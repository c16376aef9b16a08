// The page's batch requests: synchronised control of a group (handed to the
// main window) and installs of one file on many phones, whose results come
// back from the core library one phone at a time.
#include <qv_core.h>

#include <cstring>
#include <string>

#include "common/cef/BatchControlDevice.h"
#include "common/cef/BridgeDispatch.h"
#include "common/cef/BridgeSender.h"
#include "common/cef/ControlChannel.h"
#include "common/cef/DeviceInfo.h"
#include "common/cef/InstallRequests.h"
#include "common/sql/Sql.h"
#include "common/xlog/XLog.h"

namespace {

// The messages carry tokens and signed addresses: lines name their type and length.
bool ParseBatchMessage(const std::string& text, neb::CJsonObject& message) {
  if (message.Parse(text)) return true;
  XLOG(LV_ERR, L"web2native, json parse err: {0}").Arg(DescribeBridgeText(text));
  return false;
}

// Tests only that the key is present, not the type of its value, so callers check for an array
// themselves. The refusal text needs a {0} for the description of the message.
bool HasMember(const neb::CJsonObject& object, const char* key, const wchar_t* refusal, const std::string& text) {
  if (object.KeyExist(key)) return true;
  XLOG(LV_ERR, refusal).Arg(DescribeBridgeText(text));
  return false;
}

}  // namespace

// Turns one page message into a group keyed by device id plus the main phone's DEVICEINFO, then
// hands both to the host. A message that can't be parsed or lacks a required member is dropped
// before anything is started.
void RunBatchControlTask(std::string text) {
  neb::CJsonObject message;
  if (!ParseBatchMessage(text, message)) return;
  if (!HasMember(message, "data", L"batch-control has not data, {0}", text)) return;
  neb::CJsonObject data = message.GetSubObject("data");
  if (!HasMember(data, "mainDevice", L"batch-control has not mainDevice, {0}", text) ||
      !HasMember(data, "deviceArr", L"batch-control has not deviceArr, {0}", text))
    return;
  neb::CJsonObject phones = data.GetSubArray("deviceArr");
  // An empty group ends the request here without a log line.
  if (!phones.IsArray() || phones.GetArraySize() == 0) return;

  BatchControlGroup group;
  for (int i = 0; i < phones.GetArraySize(); ++i) {
    const neb::CJsonObject& phone = phones[static_cast<unsigned>(i)];
    BatchControlDevice device;
    device.deviceId = phone.GetInt("deviceId", 0);
    device.ip = phone.GetString("ip");
    device.port = phone.GetInt("port", 0);
    device.deviceName = phone.GetString("deviceName");
    device.authParams = phone.GetString("auth_params");
    // Entries that repeat a device id overwrite each other, so the last one in the array is kept.
    group[device.deviceId] = device;
  }

  // The main phone's keys are spelled differently from those in deviceArr: "deviceid" and
  // "devicename" here, "deviceId" and "deviceName" there. A wrong case would give the default
  // value, not an error.
  neb::CJsonObject mainPhone = data.GetSubObject("mainDevice");
  DEVICEINFO info;
  info.ucid = std::to_string(mainPhone.GetUInt64("ucid", 0));
  info.deviceId = mainPhone.GetInt("deviceid", 0);
  info.authParams = mainPhone.GetString("auth_params");
  info.deviceName = mainPhone.GetString("devicename");
  info.closeTime = mainPhone.GetUInt64("closeTime", 0);
  info.cardType = mainPhone.GetInt("cardType", 0);
  info.ip = mainPhone.GetString("ip");
  info.port = mainPhone.GetInt("port", 0);
  neb::CJsonObject user;
  // The user block is optional; without it uid, token and useStatus keep what DEVICEINFO starts
  // with.
  if (mainPhone.Get("userInfo", user) && user.IsObject()) {
    info.uid = user.GetString("uid");
    info.token = user.GetString("token");
    info.useStatus = user.GetInt("useStatus", 0);
  }
  // The main phone must be in the group as well. An entry the page already listed for it is left
  // as it is.
  if (!group.count(info.deviceId)) {
    BatchControlDevice self;
    self.deviceId = info.deviceId;
    self.deviceName = info.deviceName;
    self.authParams = info.authParams;
    group[info.deviceId] = self;
  }
  info.inSyncGroup = true;
  // The quality comes from the local settings store, not from the page's message.
  info.videoQuality = static_cast<VideoQuality>(Sql::Instance()->CloudphonePix());

  IBridgeHost* host = GetBridgeHost();
  if (host->MainWindow()) host->StartBatchControl(info, group);
}

// Sends one install request per list entry and returns without waiting; each outcome reaches the
// page later through InstallResultCallback, matched by requestId.
void RunBatchInstallTask(std::string text) {
  neb::CJsonObject message;
  if (!ParseBatchMessage(text, message)) return;
  if (!HasMember(message, "data", L"batch-control has not data, {0}", text)) return;
  neb::CJsonObject data = message.GetSubObject("data");
  if (!HasMember(data, "list", L"batch-control has not list, {0}", text)) return;
  neb::CJsonObject list;
  if (!data.Get("list", list) || !list.IsArray()) {
    XLOG(LV_ERR, L"recv web install list is not array, data:{0}").Arg(DescribeBridgeText(text));
    return;
  }
  for (int i = 0; i < list.GetArraySize(); ++i) {
    const neb::CJsonObject& item = list[static_cast<unsigned>(i)];
    const int deviceId = item.GetInt("deviceId", -1);
    const int type = item.GetInt("type", 0);
    const std::string requestId = item.GetString("requestId");
    const std::string url = item.GetString("url");
    const std::string ip = item.GetString("ip");
    const int port = item.GetInt("port", 0);
    if (url.empty()) {
      XLOG(LV_ERR, L"recv web install list,url is null, data:{0}").Arg(DescribeBridgeText(text));
      // Ends the whole batch, not just this entry: with an empty url in the third item, the first
      // two are already sent and the rest are not.
      return;
    }
    // Registered before the send, so that the callback can find the phone even if it runs before
    // the send call returns.
    g_installRequests.Add(requestId, std::to_string(deviceId));
    // The callback needs the id after this iteration's string is gone, so it gets a heap copy. The
    // extra byte holds the terminator, which the callback relies on to read it back: "abc" takes 4
    // bytes.
    char* context = new char[requestId.size() + 1];
    std::memcpy(context, requestId.c_str(), requestId.size() + 1);
    CoreDeviceAddr block = PhoneControlBlock(ip, port);
    block.context = context;  // freed by InstallResultCallback
    // Any nonzero type is passed on as 1. A negative return leaves ownership of the copy here;
    // otherwise it belongs to the callback.
    if (qv_core_send_transfer_file_msg(&block, type != 0 ? 1 : 0, url.c_str(), InstallResultCallback) < 0)
      delete[] context;  // refused at once: no callback will come
  }
}

// Takes back the id copied for the request, looks up the phone it was sent to and reports the
// outcome to the page.
void InstallResultCallback(CoreDeviceAddr* block, void*, int code, const char* data, int length) {
  if (!block || !block->context) {
    XLOG(LV_ERR, L"syn install code:{0},recv param error, has no deviceid").Arg(code);
    return;
  }
  char* context = static_cast<char*>(block->context);
  // Copied into a string first, because the buffer is freed on the next line.
  const std::string requestId = context;
  delete[] context;
  // Clearing the pointer makes another call with this same block stop at the check above instead
  // of freeing the buffer twice.
  block->context = nullptr;

  std::string deviceId;
  const bool found = g_installRequests.Take(requestId, deviceId);
  // An unknown request is logged but not dropped: the page still gets the event with its requestId
  // and code.
  if (!found)
    XLOG(LV_ERR, L"syn install code:{0}, id:{1},qid:{2}, can not find requestId")
        .Arg(code)
        .Arg(deviceId)
        .Arg(requestId);
  // The length bounds the copy, so the text needs no terminator. Null data or a length of 0 or
  // less gives an empty message.
  const std::string msg = data && length > 0 ? std::string(data, static_cast<size_t>(length)) : std::string();
  if (msg.empty())
    XLOG(LV_INFO, L"syn install ret: code:{0},id:{1},requestId:{2}").Arg(code).Arg(deviceId).Arg(requestId);
  else
    XLOG(LV_INFO, L"syn install ret: code:{0},id:{1},requestId:{2}, msg:{3}")
        .Arg(code)
        .Arg(deviceId)
        .Arg(requestId)
        .Arg(msg);

  IBridgeHost* host = GetBridgeHost();
  // Checked only after the buffer is freed and the request taken from the table, so both are
  // cleaned up even when no window is left to tell.
  if (!host->MainWindow()) return;
  neb::CJsonObject result;
  result.Add("deviceId", deviceId);
  result.Add("requestId", requestId);
  result.Add("code", code);
  result.Add("msg", msg);
  neb::CJsonObject event;
  event.Add("type", "batch-response-install");
  event.Add("data", result);
  host->PostToWeb(true, false, event.ToString());
}
