// The end of a macro record on a preview: the screen recorders are stopped,
// the core library ends its recording, and the page hears the outcome from a
// notice thread, which then closes the window when the close asked for it.
#include <qv_core.h>

#include <string>

#include "MainDlg.h"
#include "PreviewBaseDlg.h"
#include "common/json/CJsonObject.h"
#include "common/sql/Sql.h"
#include "common/ui/LiveWindow.h"
#include "common/xlog/XLog.h"

bool CPreviewBaseDlg::StopMacroRecord(bool closeAfter) {
  std::shared_ptr<DEVICEINFO> device = Device();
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
      WmvWrite& wmv = m_wmvWriter;
      wmv.running = 0;
      wmv.pending = 0;
      if (wmv.stopEvent) ::SetEvent(wmv.stopEvent);
      if (wmv.worker.joinable()) wmv.worker.join();
      if (wmv.stopEvent) ::CloseHandle(wmv.stopEvent);
      wmv.stopEvent = nullptr;
      // The writer finishes its file before it is released.
      if (wmv.writer) wmv.writer->EndWriting();
      wmv.Stop();
      XLOG(LV_INFO, L"writer wmv stopped! path:{0}").Arg(wmv.path);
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
  std::shared_ptr<DEVICEINFO> device = Device();
  if (!device) device = std::make_shared<DEVICEINFO>();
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
    if (dlg && dlg->PublishedWindow() && !device->windowId.empty()) dlg->PostToWebWindow(text, true, true, device->windowId);
  }
  device->isMacroRecord = false;
  if (closeAfter) ClosePrewWnd(1, 0, 0);
  m_macroRecordElapsed = 0;
}

void CPreviewBaseDlg::SendAdbCommand(std::string command) {
  std::shared_ptr<DEVICEINFO> device = Device();
  if (!GetSafeWindow() || !IsLiveWindow(m_renderWnd) || !device) return;
  std::string uid, token;
  Sql::Instance()->Get("login-useruid", &uid);
  Sql::Instance()->Get("login-usertoken", &token);
  CoreDeviceAddr addr;
  addr.Clear();
  addr.ip = device->ip.c_str();
  addr.port = device->port + 1;
  if (!uid.empty() && !token.empty()) qv_core_send_user_login_data(&addr, uid.c_str(), token.c_str(), 0);
  qv_core_send_adb_command_msg(&addr, "ime set com.android.adbkeyboard/.AdbIME", 0, 0);
  qv_core_send_adb_command_msg(&addr, command.c_str(), 0, 0);
}
