// Requests that act on phones through the core library without a preview:
// closing selected previews, application lists and control, device details
// and the cancel of the user's authorisation. Answers come back through the
// completion callbacks on the core library's threads.
#include <qv_core.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "common/cef/BridgeDispatch.h"
#include "common/cef/ControlChannel.h"
#include "common/cef/DeviceApps.h"
#include "common/commonfun/FileUtil.h"
#include "common/commonfun/StrConvert.h"
#include "common/xlog/XLog.h"
#include "keyboard/SafeNames.h"

namespace {

constexpr size_t kScreenshotStemMax = 128;
// Room for any 32-bit id: ten digits, a sign and the terminator need 12.
constexpr size_t kDeviceIdTextSize = 15;

// Ties the page's request type to the answer type it gets back and to the core library call that
// fetches the data. The order of the rows matters, as the row number travels in the request
// context.
struct DetailKind {
  const char* request;
  const char* response;
  int (*call)(CoreDeviceAddr*, qv_core_data_cb);
};
// The detail context's kind is the row's place here, counted from 1: 1
// resource details, 2 network details, 3 device status.
const DetailKind kDetailKinds[] = {
    {"request-deivce-reource-detal", "response-deivce-reource-detal", qv_core_get_resource_detal},
    {"request-deivce-network-detal", "response-deivce-network-detal", qv_core_get_network_detal},
    {"request-deivce-device-status", "response-deivce-device-status", qv_core_get_device_status},
};

int DetailKindNumber(size_t row) { return static_cast<int>(row + 1); }

// The row of a kind as the context carries it, or null for a text that is
// not one.
const DetailKind* DetailKindOfText(const std::string& text) {
  // Only a single digit with a row behind it passes: "2" gives the network row, while "0", "4" and
  // "12" give null. The test against '1' comes first, so the subtraction cannot go negative before
  // the cast.
  if (text.size() != 1 || text[0] < '1' || static_cast<size_t>(text[0] - '1') >= std::size(kDetailKinds))
    return nullptr;
  return &kDetailKinds[text[0] - '1'];
}

std::string BytesOf(const char* data, int length) {
  // The length is tested before the cast, as a negative one would turn into a huge size.
  return data && length > 0 ? std::string(data, static_cast<size_t>(length)) : std::string();
}

// The member as an array, or false when it is missing or not one.
bool ArrayMember(const neb::CJsonObject& object, const char* key, neb::CJsonObject& out) {
  return object.Get(key, out) && out.IsArray();
}

// The shell command of an application control type, or "" for none. The
// names passed the Android rules before.
std::string AppCommand(int type, const std::string& packageName, const std::string& activity) {
  // For package "p.q" and activity "p.q.Main" a start gives "am start p.q/p.q.Main". The empty
  // result tells ControlDeviceApps that the type has no shell command, as with a screenshot.
  switch (type) {
    case kAppForceStop:
      return "am force-stop " + packageName;
    case kAppStart:
      return "am start " + packageName + "/" + activity;
    case kAppUninstall:
      return "pm uninstall " + packageName;
    default: return {};
  }
}

// Text from the page becomes a shell command on the phone: the names it
// puts there must be Android names.
bool AppNamesPass(int type, const std::string& packageName, const std::string& activity) {
  // The range test treats every type from kAppForceStop to kAppUninstall as one that needs a
  // package name, so the order of those enumerators matters. The log gives only the length of a
  // refused name.
  if (type >= kAppForceStop && type <= kAppUninstall && !IsValidPackageName(packageName)) {
    XLOG(LV_ERR, L"control-deivce-application refused, bad package name, len:{0}")
        .Arg(static_cast<long long>(packageName.size()));
    return false;
  }
  if (type == kAppStart && !IsValidActivityName(activity)) {
    XLOG(LV_ERR, L"control-deivce-application refused, bad activity, len:{0}")
        .Arg(static_cast<long long>(activity.size()));
    return false;
  }
  return true;
}

// The screenshot's file-name stem rides to the saver in a 129-byte buffer.
void RequestScreenshot(CoreDeviceAddr& addr, const std::string& deviceName, int deviceId) {
  qv_core_data_cb saver = GetBridgeHost()->ScreenshotSaver();
  if (!saver) return;
  const std::string name = Utf8ToAnsi(deviceName);
  // The name is checked after its conversion to ANSI, the form that goes into the stem. Name
  // "Phone" with id 7 gives "Phone_7"; a name that fails the check leaves just "7".
  const std::string stem = IsValidFileName(name) ? name + "_" + std::to_string(deviceId) : std::to_string(deviceId);
  char* buffer = new char[kScreenshotStemMax + 1]();
  // A longer stem is cut to 128 bytes. The buffer was zeroed when it was allocated, so the last
  // byte still ends the text.
  std::memcpy(buffer, stem.data(), std::min(stem.size(), kScreenshotStemMax));
  addr.context = buffer;
  // An accepted request hands the buffer over to the saver, so it must not be touched after this
  // call. A refused one leaves it here to be freed.
  if (qv_core_send_screencap_msg(&addr, saver) < 0) delete[] buffer;
  addr.context = nullptr;
}

}  // namespace

// Posts one close request to the host for each element of data.deviceArr. A missing list is
// logged, while a list that is not an array is passed over silently.
void CefWebClient::CloseSelectedPhones(const neb::CJsonObject& message, const std::string& /*messageText*/) {
  if (!HasData(message)) {
    XLOG(LV_ERR, L"batch-control has not data, {0}").Arg(BridgeTextForLog(message));
    return;
  }
  neb::CJsonObject devices;
  if (!message.GetSubObject("data").Get("deviceArr", devices)) {
    XLOG(LV_ERR, L"batch-control has not list, {0}").Arg(BridgeTextForLog(message));
    return;
  }
  if (!devices.IsArray()) return;
  IBridgeHost* host = GetBridgeHost();
  for (int i = 0; i < devices.GetArraySize(); ++i) {
    const std::string text = devices[static_cast<unsigned>(i)].ToString();
    // A string element gives 0, as its text starts with a quote.
    if (!text.empty()) host->PostClosePrewWnd(std::atoi(text.c_str()));
  }
}

// Sends one request per phone, and each answer reaches the page as its own message through
// InstalledPackagesCallback. An incomplete element is logged and skipped without stopping the
// others.
void CefWebClient::RequestDeviceApps(const neb::CJsonObject& message, const std::string& /*messageText*/) {
  if (!HasData(message)) {
    XLOG(LV_ERR, L"Request app info, has not data, {0}").Arg(BridgeTextForLog(message));
    return;
  }
  neb::CJsonObject devices;
  if (!ArrayMember(message, "data", devices)) {
    XLOG(LV_ERR, L"Request app info, data is not array: {0}").Arg(BridgeTextForLog(message));
    return;
  }
  for (int i = 0; i < devices.GetArraySize(); ++i) {
    const neb::CJsonObject& element = devices[static_cast<unsigned>(i)];
    const int deviceId = element.GetInt("deviceId", 0);
    const std::string ip = element.GetString("ip");
    const int port = element.GetInt("port", 0);
    if (deviceId <= 0 || ip.empty() || port <= 0) {
      XLOG(LV_ERR, L"Request app info, device info is not full: {0}").Arg(BridgeTextForLog(message));
      continue;
    }
    // The page's stream port becomes the control port here: 5000 goes out as 5001, and the
    // callback turns it back into 5000 for the page.
    CoreDeviceAddr addr = PhoneControlBlock(ip, port);
    // The answer comes on another thread, possibly after this method has returned, so the id
    // travels on the heap. Once the request is accepted the callback owns it.
    int* context = new int(deviceId);
    addr.context = context;
    XLOG(LV_INFO, L"start get app from ce, id:{0}, ip:{1},port:{2}")
        .Arg(static_cast<long long>(deviceId))
        .Arg(ip)
        .Arg(static_cast<long long>(port));
    // A refused request never reaches the callback, which would free the context.
    if (qv_core_send_get_installed_package_msg(&addr, InstalledPackagesCallback, 2) < 0) delete context;
  }
}

// Takes over the id allocated in RequestDeviceApps and turns the phone's answer into a
// "response-deivce-application" message. Without a context there is no id to report, so the page
// hears nothing.
void InstalledPackagesCallback(CoreDeviceAddr* addr, void* /*unused*/, int code, const char* data, int length) {
  int* context = addr ? static_cast<int*>(addr->context) : nullptr;
  if (!context) {
    XLOG(LV_INFO, L"syn get app error, code:{0}, id is null ip:{1},port")
        .Arg(static_cast<long long>(code))
        .Arg(std::string(addr && addr->ip ? addr->ip : ""));
    return;
  }
  const int id = *context;
  // Freed before the main window is checked, so an answer that arrives without a window does not
  // leak it. Clearing the pointer keeps the block from leading to freed memory.
  delete context;
  addr->context = nullptr;
  const std::string appinfo = BytesOf(data, length);
  XLOG(LV_INFO, L"syn get app list ret: code:{0},id:{1},{2}")
      .Arg(static_cast<long long>(code))
      .Arg(static_cast<long long>(id))
      .Arg(appinfo);
  IBridgeHost* host = GetBridgeHost();
  if (!host->MainWindow()) return;
  neb::CJsonObject answer, answerData;
  answerData.Add("deviceId", id);
  answerData.Add("ip", std::string(addr->ip ? addr->ip : ""));
  answerData.Add("port", StreamPortOf(addr->port));
  answerData.Add("code", code);
  answerData.Add("appinfo", appinfo);
  answer.Add("type", "response-deivce-application");
  answer.Add("data", answerData);
  host->PostToWeb(true, true, answer.ToString());
}

void CefWebClient::ControlDeviceApps(const neb::CJsonObject& message, const std::string& /*messageText*/) {
  if (!GetBridgeHost()->MainWindow()) return;
  XLOG(LV_ERR, L"ctl devices app, info:{0}").Arg(BridgeTextForLog(message));
  if (!HasData(message)) {
    XLOG(LV_ERR, L"ctl devices app, has no data");
    return;
  }
  const neb::CJsonObject data = message.GetSubObject("data");
  const int type = data.GetInt("type", -1);
  const std::string packageName = data.GetString("packageName");
  const std::string activity = data.GetString("activity");
  // The names are checked before any phone is contacted, so a refused message has no effect on any
  // of them.
  if (!AppNamesPass(type, packageName, activity)) return;
  // Read once per message, so all phones in the list are logged in with the same user and token.
  const std::optional<PhoneLogin> login = StoredPhoneLogin();
  neb::CJsonObject devices;
  if (!ArrayMember(data, "deviceArr", devices)) return;
  const std::string command = AppCommand(type, packageName, activity);
  for (int i = 0; i < devices.GetArraySize(); ++i) {
    const neb::CJsonObject& element = devices[static_cast<unsigned>(i)];
    const int deviceId = element.GetInt("deviceId", 0);
    const std::string deviceName = element.GetString("deviceName");
    const std::string ip = element.GetString("ip");
    const int port = element.GetInt("port", 0);
    CoreDeviceAddr addr = PhoneControlBlock(ip, port);
    // Goes ahead of the command on the same block, since the phone takes commands only after the
    // login and the input method switch.
    ReadyForCommands(addr, login);
    XLOG(LV_INFO, L"start ctl dvs app, id:{0}, ip:{1},port:{2}, type:{3}")
        .Arg(static_cast<long long>(deviceId))
        .Arg(ip)
        .Arg(static_cast<long long>(port))
        .Arg(static_cast<long long>(type));
    // A type with neither a shell command nor a screenshot sends nothing more to the phone.
    if (!command.empty())
      qv_core_send_adb_command_msg(&addr, command.c_str(), 0, 0);
    else if (type == kAppScreenshot)
      RequestScreenshot(addr, deviceName, deviceId);
  }
}

// Looks the type up in kDetailKinds and starts the matching core call; DeviceDetailCallback sends
// the answer. A type without a row is logged like the others but starts no request.
void RequestDeviceDetail(const std::string& type, const std::string& requestId, int deviceId, const std::string& ip,
                         int port) {
  XLOG(LV_INFO, L"start diagnosis {0} id:{1},ip:{2}, port:{3}, rqid:{4}")
      .Arg(type)
      .Arg(static_cast<long long>(deviceId))
      .Arg(ip)
      .Arg(static_cast<long long>(port))
      .Arg(requestId);
  for (size_t i = 0; i < std::size(kDetailKinds); ++i) {
    if (type != kDetailKinds[i].request) continue;
    const int kind = DetailKindNumber(i);
    // The first call only measures the text. Request "r7" for device 42 with network details gives
    // "r7:42:2", 7 characters, so 8 bytes are allocated with the terminator. The request id must
    // not contain a colon, because the callback splits the text at colons.
    const int size = std::snprintf(nullptr, 0, "%s:%d:%d", requestId.c_str(), deviceId, kind);
    char* context = new char[static_cast<size_t>(size) + 1];
    std::snprintf(context, static_cast<size_t>(size) + 1, "%s:%d:%d", requestId.c_str(), deviceId, kind);
    CoreDeviceAddr addr = PhoneControlBlock(ip, port);
    addr.context = context;
    // A refused request gets no callback, so the context is freed here, with the array form that
    // matches its allocation.
    if (kDetailKinds[i].call(&addr, DeviceDetailCallback) < 0) delete[] context;
    return;
  }
}

// Recovers the request from the context text and answers with the response type of its row. The
// page gets an answer only when there is data and the context splits cleanly; the other cases end
// in a log line.
void DeviceDetailCallback(CoreDeviceAddr* addr, void* /*unused*/, int code, const char* data, int length) {
  char* context = addr ? static_cast<char*>(addr->context) : nullptr;
  if (!context) {
    XLOG(LV_ERR, L"callback device ds info err!");
    return;
  }
  // Copied and freed first, so none of the later returns has to release the context.
  const std::string opaque = context;
  delete[] context;
  addr->context = nullptr;
  if (!data || length <= 0) {
    XLOG(LV_ERR, L"callback device ds info err, response is null, rqid:{0}").Arg(opaque);
    return;
  }
  XLOG(LV_INFO, L"callback device ds info rqid:{0}").Arg(opaque);
  std::vector<std::string> pieces;
  SplitString(pieces, opaque, ":");
  // Exactly three pieces are expected: request id, device id and kind. "a:b:42:2" would make four
  // and be dropped.
  const DetailKind* kind = pieces.size() == 3 ? DetailKindOfText(pieces[2]) : nullptr;
  if (!kind || pieces[0].empty()) {
    XLOG(LV_ERR, L"callback device ds info err, split opaque err:{0}").Arg(opaque);
    return;
  }
  IBridgeHost* host = GetBridgeHost();
  if (!host->MainWindow()) return;
  neb::CJsonObject answer, answerData;
  // The device id goes out as the text taken from the context, whereas InstalledPackagesCallback
  // sends it as a number.
  answerData.Add("deviceId", pieces[1]);
  answerData.Add("requestId", pieces[0]);
  answerData.Add("code", code);
  answerData.Add("info", std::string(data, static_cast<size_t>(length)));
  answer.Add("type", kind->response);
  answer.Add("data", answerData);
  host->PostToWeb(true, false, answer.ToString());
}

// Sends one cancel per element of data.dataArr, each with the uid and token the element brings;
// the stored login is not used. No callback is passed, so the page gets no answer from here.
void CefWebClient::CancelDevAuthorize(const neb::CJsonObject& message) {
  if (!HasData(message)) return;
  neb::CJsonObject devices;
  if (!ArrayMember(message.GetSubObject("data"), "dataArr", devices)) return;
  for (int i = 0; i < devices.GetArraySize(); ++i) {
    const neb::CJsonObject& element = devices[static_cast<unsigned>(i)];
    const int deviceId = element.GetInt("deviceId", 0);
    // An element without a positive id is skipped silently and the rest still go out.
    if (deviceId <= 0) continue;
    const std::string ip = element.GetString("ip");
    const std::string uid = element.GetString("uid");
    const std::string token = element.GetString("token");
    char idText[kDeviceIdTextSize] = {};
    std::snprintf(idText, sizeof idText, "%d", deviceId);
    CoreDeviceAddr addr = PhoneControlBlock(ip, element.GetInt("port", 0));
    // The block only borrows these texts, so idText, uid and token must stay alive until the
    // request below has been made. Passing temporaries would leave it with dangling pointers.
    addr.deviceId = idText;
    addr.userId = uid.c_str();
    addr.token = token.c_str();
    qv_core_send_authorize_cancel_msg(&addr, 0);
    XLOG(LV_INFO, L"cancel dev authorize,{0}, to cloud phone").Arg(static_cast<long long>(deviceId));
  }
}
