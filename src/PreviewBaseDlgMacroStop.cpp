// The end of a macro record on a preview: the screen recorders are stopped,
// the core library ends its recording, and the page hears the outcome from a
// notice thread, which then closes the window when the close asked for it.
#include <qv_core.h>

#include <optional>
#include <string>

#include "MainDlgServices.h"
#include "PreviewBaseDlg.h"
#include "common/cef/ControlChannel.h"
#include "common/json/CJsonObject.h"
#include "common/ui/LiveWindow.h"
#include "common/xlog/XLog.h"

bool CPreviewBaseDlg::StopMacroRecord(bool closeAfter) {
  std::shared_ptr<const DEVICEINFO> device = Device();
  const HWND render = m_renderWnd;
  const bool screenRecording = m_screenRecording && IsLiveWindow(render);
  if (!screenRecording && !(device && device->isMacroRecord)) return false;
  XLOG(LV_INFO, L"clsoe prev 1");
  int result = -1;
  if (m_screenRecording) {
    XLOG(LV_INFO, L"clsoe prev 2");
    if (m_useCaptureWriter) {
      m_captureWriter.Stop();
    } else {
      m_wmvWriter.Finish();
      XLOG(LV_INFO, L"writer wmv stopped! path:{0}").Arg(m_wmvWriter.Path());
    }
    XLOG(LV_INFO, L"clsoe prev 3");
    result = qv_core_record_macro(render, kCoreMacroRecordEnd, 0, 0);
    SendAdbCommand("settings put system show_touches 0");
  }
  m_screenRecording = 0;
  if (weak_from_this().expired()) {
    XLOG(LV_ERR, L"macro record stop without an owner");
    return true;
  }
  // The notice only queues page work and the close: the UI thread runs it.
  RunLater(50, [result, closeAfter](const std::shared_ptr<CPreviewBaseDlg>& dlg) {
    dlg->NotifyMacroStopped(result, closeAfter);
  });
  return true;
}

void CPreviewBaseDlg::NotifyMacroStopped(int result, bool closeAfter) {
  std::shared_ptr<const DEVICEINFO> device = Device();
  if (!device) device = std::make_shared<const DEVICEINFO>();
  const uint64_t elapsed = m_macroRecordElapsed;
  const bool success = result == 0 && elapsed > 0 && !device->macroRecordUcid.empty();
  neb::CJsonObject data;
  data.Add("deviceId", device->deviceId);
  data.Add("isMacroRecordSucc", success);
  data.Add("macroRecordTimeLen", static_cast<unsigned long long>(elapsed));
  data.Add("macroRecordUcid", device->macroRecordUcid);
  neb::CJsonObject message;
  message.Add("type", "notify-stop-macro-record");
  message.Add("data", data);
  const std::string text = message.ToString();
  XLOG(LV_INFO, L"close macro record:{0}").Arg(text);
  {
    MainDlgRef dlg;
    if (dlg.PublishedWindow() && !device->windowId.empty()) ::PostToWebWindow(text, true, true, device->windowId);
  }
  UpdateDevice([](DEVICEINFO& record) { record.isMacroRecord = false; });
  if (closeAfter) ClosePrewWnd(kCloseWithoutSaving);
  m_macroRecordElapsed = 0;
}

void CPreviewBaseDlg::SendAdbCommand(std::string command) {
  std::shared_ptr<const DEVICEINFO> device = Device();
  if (!GetSafeWindow() || !IsLiveWindow(m_renderWnd) || !device) return;
  const std::optional<PhoneLogin> login = StoredPhoneLogin();
  CoreDeviceAddr addr = PhoneControlBlock(device->ip, device->port);
  ReadyForCommands(addr, login);
  qv_core_send_adb_command_msg(&addr, command.c_str(), 0, 0);
}
