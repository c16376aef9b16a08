/*
 * Answers the page's questions about the PC and about which recorded macros exist on disk, without
 * holding up the browser's UI thread. The CefWebClient methods check that the message has data,
 * copy what they need into a job and move that job into a pool task. The job's Run does the slow
 * reading, builds a JSON answer and sends it through the bridge host. A job keeps no reference to
 * the client or the message, so it may run after both are gone.
 */
#include "common/cef/BridgeDiagnosis.h"

#include <utility>

#include "common/cef/BridgeHost.h"
#include "common/cef/BridgeSender.h"
#include "common/cef/CefWebClient.h"
#include "common/commonfun/FileUtil.h"
#include "common/json/CJsonObject.h"
#include "common/path_mgr/PathMgr.h"
#include "common/system/SystemInfo.h"
#include "common/task/TaskThreadPool.h"
#include "common/xlog/XLog.h"

namespace {

// An id that is not a plain name names no recording: it is answered as
// missing and never becomes a path.
bool RecordingExists(const std::string& id) {
  if (!IsPlainRecordId(id)) {
    XLOG(LV_ERR, L"macro record id refused, not a plain name, len:{0}").Arg(static_cast<long long>(id.size()));
    return false;
  }
  return FileExists(PathMgr::Instance()->GetRecordFilePath(id));
}
}  // namespace

void DiagnosisInfoJob::Run() {
  // The board is read through WMI, which needs COM on the calling thread; a
  // pool thread has none of its own.
  struct ComScope {
    // S_FALSE, for a thread that already has COM in this mode, also counts as success and also
    // owes a CoUninitialize. A thread set up in another mode makes the call fail, and then nothing
    // may be undone here.
    const bool ready = SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED));
    ~ComScope() {
      if (ready) CoUninitialize();
    }
  } com;
  const std::string info = GetSystemInfoJson(GetBridgeHost()->MainWindow());
  neb::CJsonObject data;
  data.Add("requestId", requestId);
  data.Add("info", info);
  neb::CJsonObject answer;
  answer.Add("type", "response-system-diagnosis-info");
  answer.Add("data", data);
  const std::string text = answer.ToString();
  GetBridgeHost()->PostToWeb(true, true, text);
  XLOG(LV_INFO, L"GetSystemInfo:{0}").Arg(text);
}

// An answer goes out even when no ids were given, but then it has no "data" member. Otherwise the
// records follow the order of the request, and a repeated id is answered twice.
void MacroRecordExistJob::Run() {
  neb::CJsonObject answer;
  answer.Add("type", "response-macro-record-is-exist");
  if (!ucids.empty()) {
    // Started from "[]" so that it is an array, to which the Add without a key appends.
    neb::CJsonObject records("[]");
    for (const std::string& id : ucids) {
      neb::CJsonObject record;
      record.Add("ucid", id);
      record.Add("isExist", RecordingExists(id));
      records.Add(record);
    }
    answer.Add("data", records);
  }
  const std::string text = answer.ToString();
  if (!windowId.empty()) {
    GetBridgeHost()->PostToWebWindow(text, true, true, windowId);
    XLOG(LV_INFO, L"macro record is exist, send to windowId:{0},msg:{1}").Arg(windowId).Arg(text);
  } else {
    GetBridgeHost()->PostToWeb(true, true, text);
    XLOG(LV_INFO, L"macro record is exist, send to main window,msg:{0}").Arg(text);
  }
}

void CefWebClient::RequestSystemDiagnosisInfo(const neb::CJsonObject& message, const std::string& messageText) {
  if (!message.KeyExist("data")) {
    XLOG(LV_ERR, L"{0}").Arg(DescribeBridgeText(messageText));
    return;
  }
  DiagnosisInfoJob job{message.GetSubObject("data").GetString("requestId")};
  // The lambda is mutable because Run is not const, while captured members otherwise would be.
  PostAsyncTask([job = std::move(job)]() mutable { job.Run(); });
}

void CefWebClient::RequestMacroRecordIsExist(const neb::CJsonObject& message, const std::string& messageText) {
  if (!message.KeyExist("data")) {
    XLOG(LV_ERR, L"macro record err, has not data {0}").Arg(DescribeBridgeText(messageText));
    return;
  }
  const neb::CJsonObject data = message.GetSubObject("data");
  MacroRecordExistJob job;
  job.windowId = data.GetString("windowId");
  neb::CJsonObject ids = data.GetSubArray("ucid");
  // If "ucid" is not an array the loop does not run, and the job still sends its answer.
  for (int i = 0; ids.IsArray() && i < ids.GetArraySize(); ++i) {
    std::string id = ids[static_cast<unsigned>(i)].AsString();
    if (!id.empty()) job.ucids.push_back(std::move(id));
  }
  PostAsyncTask([job = std::move(job)]() mutable { job.Run(); });
}
