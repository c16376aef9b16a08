// The bridge's device, upload and status requests: inline handlers that shape
// arguments and the pool bodies that hand the work on.
#include <cstdlib>
#include <map>

#include "common/cef/BridgeDispatch.h"
#include "common/cef/BridgeSender.h"
#include "common/cef/ControlChannel.h"
#include "common/commonfun/FileUtil.h"
#include "common/commonfun/StrConvert.h"
#include "common/xlog/XLog.h"
#include "keyboard/PackageConfigsMp.h"
#include "keyboard/SafeNames.h"
#include "qv_core.h"
#include "upload/uploadlogs.h"

namespace {

// Parses a message again on a pool worker; logs a failure.
bool ParseAgain(const std::string& text, neb::CJsonObject& message) {
  // The dispatcher frees its parsed message when its call returns, so only the text reaches the
  // worker and the object is built anew here.
  if (message.Parse(text)) return true;
  XLOG(LV_ERR, L"web2native, json parse err: {0}").Arg(DescribeBridgeText(text));
  return false;
}

// Refuses a record id that would leave its folder once it is a path piece.
bool CheckRecordId(const neb::CJsonObject& data, const char* member, const std::string& type) {
  const std::string id = data.GetString(member);
  // A missing or empty id passes, since it names no file; only a non-empty id that is not a plain
  // name stops the request.
  if (id.empty() || IsPlainRecordId(id)) return true;
  // The log gets the member's name and the id's length, not the refused text itself.
  XLOG(LV_ERR, L"{0} refused, {1} is not a plain name, len:{2}")
      .Arg(type)
      .Arg(std::string(member))
      .Arg(static_cast<long long>(id.size()));
  return false;
}

// One piece of a dotted name: a letter first, then letters, digits, '_' or '$', so "Main$1" passes
// and "_Main" does not. An empty piece fails, which is how the caller turns away doubled and
// trailing dots. The unsigned char casts matter because isalpha and isalnum are undefined for
// negative values.
bool IsIdentifierPart(const std::string& part) {
  if (part.empty() || !std::isalpha(static_cast<unsigned char>(part[0]))) return false;
  for (unsigned char c : part)
    if (!std::isalnum(c) && c != '_' && c != '$') return false;
  return true;
}

}  // namespace

// Checks the name piece by piece between dots, after stepping over one leading dot. ".ui.Main"
// starts at index 1, checks "ui", then "Main", and is accepted. "a..b" fails at the empty middle
// piece, and "." alone fails because nothing follows it.
bool IsValidActivityName(const std::string& name) {
  if (name.empty() || name.size() > 255) return false;
  size_t start = name[0] == '.' ? 1 : 0;
  while (true) {
    const size_t dot = name.find('.', start);
    if (!IsIdentifierPart(name.substr(start, dot == std::string::npos ? std::string::npos : dot - start)))
      return false;
    if (dot == std::string::npos) return true;
    // start is at most name.size() here, where substr still gives an empty string instead of
    // throwing; a trailing dot thus reaches the piece check and fails.
    start = dot + 1;
  }
}

// "ucid" is read as a number and becomes no name; the macro record's id
// becomes a file name.
void OnOpenCloudPhone(const BridgeCall& call) {
  if (!CheckRecordId(call.message.GetSubObject("data"), "macroRecordUcid", call.type)) return;
  call.client->OpenCloudPhone(call.message);
}

// The client is called without a null test, so the row that queues this task must set
// taskHoldsClient. The counted reference then keeps the client alive until the task ends.
void RunMultiOpenTask(CefRefPtr<CefWebClient> client, std::string text) {
  neb::CJsonObject message;
  if (!ParseAgain(text, message)) return;
  client->OpenMoreCloudPhones(message);
}

void RunControlAppTask(CefRefPtr<CefWebClient> client, std::string text) {
  neb::CJsonObject message;
  if (!ParseAgain(text, message)) return;
  // The names it puts into shell commands are checked where they are built.
  client->ControlDeviceApps(message, text);
}

// Copies what the task needs into a DeviceDetailRequest before queueing it, because the call and
// the message behind it are valid only until the dispatcher returns.
void OnDeviceDetail(const BridgeCall& call) {
  neb::CJsonObject data = call.message.GetSubObject("data");
  DeviceDetailRequest request;
  request.deviceId = data.GetInt("deviceId", 0);
  request.requestId = data.GetString("requestId");
  // A missing deviceId reads as 0 and ends here, with no log line and no answer to the page. The
  // ip and port are passed on as they came.
  if (request.deviceId <= 0 || request.requestId.empty()) return;
  request.client = call.client;
  request.type = call.type;
  request.ip = data.GetString("ip");
  request.port = data.GetInt("port", 0);
  PostBridgeTask(call.type, [request] { RunDeviceDetailTask(request); });
}

void RunDeviceDetailTask(DeviceDetailRequest request) {
  RequestDeviceDetail(request.type, request.requestId, request.deviceId, request.ip, request.port);
}

// Gathers the listed states into one map and hands it to the host in a single call. Unusable items
// are skipped one by one, so the others still count; when two items name the same device, the
// later one wins.
void RunUserStatusTask(std::string text) {
  neb::CJsonObject message;
  // Text that does not parse is dropped without a log line here, unlike in the tasks that use
  // ParseAgain.
  if (!message.Parse(text) || !HasData(message)) return;
  neb::CJsonObject data = message.GetSubObject("data");
  if (data.ToString().empty() || data.ToString() == "{}") return;
  neb::CJsonObject list = data.GetSubArray("deviceUserStatus");
  std::map<int, int> statuses;
  for (int i = 0; i < list.GetArraySize(); ++i) {
    neb::CJsonObject& item = list[static_cast<unsigned>(i)];
    const std::string id = item.GetString("deviceId");
    const int status = item.GetInt("useStatus", 0);
    // A missing useStatus counts as 0 and is kept; only a negative one is skipped. The id "12"
    // with useStatus 1 becomes statuses[12] = 1.
    if (!id.empty() && status >= 0) statuses[std::atoi(id.c_str())] = status;
  }
  if (!statuses.empty()) GetBridgeHost()->UpdateDeviceUseStatus(statuses);
}

void OnBatchControlStatus(const BridgeCall& call) {
  if (!HasData(call.message)) {
    LogMissing(L"{0} has not data, {1}", call);
    return;
  }
  const int status = call.message.GetSubObject("data").GetInt("status", -1);
  // The main phone comes from the host, not from the message. The status is set only if both are
  // usable: a missing status reads as -1, and the host gives 0 or less when no main phone is set.
  // The log line is written in either case.
  const int mainDeviceId = call.host->SyncMainDeviceId();
  if (status >= 0 && mainDeviceId > 0) call.host->SetBatchControlStatus(mainDeviceId, status, true, false);
  XLOG(LV_INFO, L"syn ctl from web, main device id:{0},status:{1}")
      .Arg(static_cast<long long>(mainDeviceId))
      .Arg(static_cast<long long>(status));
}

// With no uuid, BeginProcessUpload is called directly on the handler's own thread. With one, the
// work is queued on the pool.
void OnStartUpload(const BridgeCall& call) {
  const std::string uuid = call.message.GetSubObject("data").GetString("uuid");
  if (uuid.empty()) {
    BeginProcessUpload();
    return;
  }
  // call.client is a bare pointer; the counted one copied into the lambda keeps the client alive
  // while the task waits.
  CefRefPtr<CefWebClient> client(call.client);
  PostBridgeTask(call.type, [client, uuid] { RunStartUploadTask(client, uuid); });
}

void OnCloseUpload(const BridgeCall& call) {
  CefRefPtr<CefWebClient> client(call.client);
  PostBridgeTask(call.type, [client] { RunCloseUploadTask(client); });
}

void OnDeleteUploadItem(const BridgeCall& call) {
  const std::string uuid = call.message.GetSubObject("data").GetString("uuid");
  // An empty uuid names no item, so nothing is queued and nothing is deleted.
  if (uuid.empty()) return;
  CefRefPtr<CefWebClient> client(call.client);
  PostBridgeTask(call.type, [client, uuid] { RunDeleteUploadItemTask(client, uuid); });
}

void OnUploadLog(const BridgeCall& call) {
  const std::string userName = call.message.GetSubObject("data").GetString("userName");
  if (userName.empty()) return;
  // GetInstance may give null, and then the request is dropped.
  if (uploadLogs* logs = uploadLogs::GetInstance()) logs->StartUploadLogs(userName);
}

// The command goes to the phone found by ip and port; deviceId only labels the log line.
void OnRequestAdb(const BridgeCall& call) {
  neb::CJsonObject data = call.message.GetSubObject("data");
  const int deviceId = data.GetInt("deviceId", 0);
  const std::string adbLine = data.GetString("adbLine");
  const std::string ip = data.GetString("ip");
  const int port = data.GetInt("port", 0);
  if (adbLine.empty()) return;
  CoreDeviceAddr addr = PhoneControlBlock(ip, port);
  qv_core_send_adb_command_msg(&addr, adbLine.c_str(), 0, 0);
  // The command may carry what the user typed: its length only.
  XLOG(LV_INFO, L"do adb id:{0},ip:{1},port:{2}, line len:{3}")
      .Arg(static_cast<long long>(deviceId))
      .Arg(ip)
      .Arg(static_cast<long long>(port))
      .Arg(static_cast<long long>(adbLine.size()));
}

void OnArrange(const BridgeCall& call) {
  if (!HasData(call.message)) return;
  neb::CJsonObject data = call.message.GetSubObject("data");
  // Without this test an empty object would be applied as a real arrangement, with a row size of 0
  // and every flag false.
  if (data.ToString().empty() || data.ToString() == "{}") return;
  ArrangeOptions options;
  options.eachRowSize = data.GetInt("eachRowSize", 0);
  options.autoSize = data.GetBool("autoSize", false);
  options.notAllowExceScreen = data.GetBool("notAllowExceScreen", false);
  options.showAtMainWindow = data.GetBool("showAtMainWindow", false);
  call.host->ArrangePrewWnds(options);
}

void OnKeyboardPlan(const BridgeCall& call) {
  if (!HasData(call.message)) return;
  neb::CJsonObject data = call.message.GetSubObject("data");
  const int deviceId = data.GetInt("deviceId", 0);
  // The key depends on the message type: "keyboard-plan-new" carries "plan-ucid", the other types
  // sharing this handler "paln-ucid". Both must match the page's spelling letter for letter.
  std::string planUcid = data.GetString("paln-ucid");
  if (call.type == "keyboard-plan-new") planUcid = data.GetString("plan-ucid");
  // An empty plan id goes through to the host; a non-empty one must be a plain name, or the whole
  // request is dropped.
  if (!planUcid.empty() && !IsPlainPlanName(Utf8ToWide(planUcid))) {
    XLOG(LV_ERR, L"{0} refused, the plan ucid is not a plain name, len:{1}")
        .Arg(call.type)
        .Arg(static_cast<long long>(planUcid.size()));
    return;
  }
  // The host's result, false when the device has no open preview, is not passed back to the page.
  call.host->OnKeyboardPlan(deviceId, data.GetInt("type", -1), planUcid, data.GetString("plan-name"),
                            data.GetInt("width", 0), data.GetInt("height", 0));
}
