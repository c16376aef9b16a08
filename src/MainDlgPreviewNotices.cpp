// Notices of the previews to the main window, handled on a pool worker: a
// closed preview's dialog is ended, the group's status changes, and a key or a
// screenshot of the group's main phone is replayed on the other phones.
#include <qv_core.h>
#include <windows.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "MainDlg.h"
#include "PreviewTavroDlg.h"
#include "PushMessages.h"
#include "common/cef/ControlChannel.h"
#include "common/commonfun/FileUtil.h"
#include "common/commonfun/StrConvert.h"
#include "common/json/CJsonObject.h"
#include "common/sql/Sql.h"
#include "common/xlog/XLog.h"

namespace {

constexpr size_t kCaptureTagMax = 128;

}  // namespace

std::string SyncCaptureTag(int deviceId, const std::string& deviceNameUtf8) {
  const std::string idText = std::to_string(deviceId);
  const std::string name = Utf8ToAnsi(deviceNameUtf8);
  std::string tag = IsValidFileName(name) ? name + "_" + idText : idText;
  if (tag.size() > kCaptureTagMax) tag.resize(kCaptureTagMax);
  return tag;
}

void CMainDlg::HandlePreviewJson(std::string text) {
  neb::CJsonObject message;
  if (!message.Parse(text)) return;
  if (!message.KeyExist("type")) {
    XLOG(LV_ERR, L"recv prewMsg has not type, {0}").Arg(text);
    return;
  }
  const std::string type = message.GetString("type");
  const int id = message.GetInt("id", 0);
  const bool fromMainDevice = m_sync.IsMainDevice(id);

  if (type == "close_device") {
    std::vector<std::shared_ptr<CPreviewTavroDlg>> closed = m_previewRegistry.ClosingPrewWnds(id);
    if (fromMainDevice) SetBatchControlStatus(id, kBatchControlStop, false, true);
    // The closing window no longer hands out its handle through GetSafeWindow;
    // the handle it published (never m_hWnd, its own thread's) ends its dialog.
    for (auto& preview : closed)
      if (HWND hwnd = preview->PublishedWindow())
        ::PostMessageW(hwnd, WM_PREW_CONTROL, CPreviewBaseDlg::kPrewControlEndDialog, 0);
  } else if (type == "suspend_syn") {
    if (fromMainDevice) SetBatchControlStatus(id, kBatchControlSuspend, false, true);
  } else if (type == "continue_syn") {
    if (fromMainDevice) {
      PostToWeb(true, false, BatchControlStatusJson(kBatchControlRun));
      m_sync.SetRunning(true);
    }
  } else if (type == "syn_ctl_key") {
    const int key = message.GetSubObject("data").GetInt("cmd", -1);
    for (const auto& [memberId, device] : m_sync.Group()) {
      if (device.delay != 0) {
        m_sync.QueueSyncReplay(device, SyncDelayItem::kFunctionKey, key, nullptr, -1);  // sent when due
        continue;
      }
      CoreDeviceAddr addr = ControlBlock(device.ip, device.controlPort);
      if (Sql::Instance()->TestSynRecv()) {
        const std::string uuid = CreateGuidString();
        char* copy = new char[uuid.size() + 1];
        std::memcpy(copy, uuid.c_str(), uuid.size() + 1);
        addr.context = copy;  // taken back by the result callback
        XLOG(LV_INFO, L"--syncmd,uuid:{0},id:{1},cmd:{2}").Arg(uuid).Arg(device.deviceId).Arg(key);
      }
      if (qv_core_send_function_key(&addr, key, OnSyncCommandResult) < 0) delete[] static_cast<char*>(addr.context);
    }
  } else if (type == "syn_ctl_capture") {
    for (const auto& [memberId, device] : m_sync.Group()) {
      const std::string tag = SyncCaptureTag(device.deviceId, device.deviceName);
      char* buffer = new char[kCaptureTagMax + 1]();
      std::memcpy(buffer, tag.data(), tag.size());
      CoreDeviceAddr addr = ControlBlock(device.ip, device.controlPort);
      addr.context = buffer;  // taken back by the screenshot callback
      if (qv_core_send_screencap_msg(&addr, CPreviewBaseDlg::CaptureCallback) < 0) delete[] buffer;
    }
  }
}
