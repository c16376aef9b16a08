// A preview while its phone records a macro: the window's recording layout
// and clock, and the record's end: the screen recorders are stopped, the
// core library ends its recording, the phone is told through its control
// channel to stop showing touches, and the page hears the outcome from a
// notice, which then closes the window when the close asked for it.
#include <qv_core.h>

#include <climits>
#include <cstdio>
#include <mutex>
#include <optional>
#include <string>

#include "MainDlgServices.h"
#include "PreviewBaseDlg.h"
#include "PreviewControls.h"
#include "common/cef/ControlChannel.h"
#include "common/commonfun/DisplayUtil.h"
#include "common/json/CJsonObject.h"
#include "common/ui/LiveWindow.h"
#include "common/xlog/XLog.h"

namespace {

constexpr wchar_t kClockArea[] = L"宏录制_时间";
constexpr int kMacroRecordMinWidth = 320;

}  // namespace

void CPreviewBaseDlg::ApplyMacroRecordLayout(const std::shared_ptr<const DEVICEINFO>& source) {
  if (!source) return;
  if (Device() != source) {
    UpdateDevice([&source](DEVICEINFO& record) {
      record.isMacroRecord = source->isMacroRecord;
      record.macroRecordUcid = source->macroRecordUcid;
      record.windowId = source->windowId;
    });
  }
  HWND hwnd = GetSafeWindow();
  if (!hwnd) return;
  RECT r{};
  ::GetWindowRect(hwnd, &r);
  int w = r.right - r.left, h = r.bottom - r.top;
  if (source->isMacroRecord) {
    if (m_keyboardSetShown) ToggleKeyboardSet(m_keyboardSetShown);
    if (w < kMacroRecordMinWidth) {
      h = w > h ? 180 : 569;  // the least width at 16:9
      w = kMacroRecordMinWidth;
    }
    m_topMost = 1;
    ::SetWindowPos(hwnd, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    h += kPreviewMacroStrip;
  } else {
    h -= kPreviewMacroStrip;
  }
  ::MoveWindow(hwnd, r.left, r.top, w, h, TRUE);
}

std::wstring CPreviewBaseDlg::MacroClockText(uint64_t elapsedSeconds) {
  const uint64_t hours = elapsedSeconds / 3600;
  wchar_t text[32] = {};
  std::swprintf(text, 32, L"%02d:%02d:%02d", hours > static_cast<uint64_t>(INT_MAX) ? 0 : static_cast<int>(hours),
                static_cast<int>(elapsedSeconds % 3600 / 60), static_cast<int>(elapsedSeconds % 60));
  return text;
}

void CPreviewBaseDlg::SetMacroRecordTime(uint64_t elapsed) {
  HWND hwnd = GetSafeWindow();
  if (!hwnd) return;
  m_macroRecordElapsed = elapsed;
  auto area = m_namedRects.find(kClockArea);
  if (area == m_namedRects.end()) return;  // the toolbar layout has not made it
  DrawTextToWindow(hwnd, area->second, MacroClockText(elapsed), 15, 0xFF000000, 0xFFEFEFEF, 0);
}

bool CPreviewBaseDlg::StopMacroRecord(bool closeAfter) {
  const HWND render = m_renderWnd;
  {
    std::lock_guard<CheckedMutex> guard(m_macroStopLock);
    // The record stays set until the notice: a stop before it joins that
    // stop, which then closes the window when either asked.
    if (m_macroStopPending) {
      m_macroStopCloses = m_macroStopCloses || closeAfter;
      return true;
    }
    std::shared_ptr<const DEVICEINFO> device = Device();
    const bool screenRecording = m_screenRecording && IsLiveWindow(render);
    if (!screenRecording && !(device && device->isMacroRecord)) return false;
    m_macroStopPending = true;
    m_macroStopCloses = false;
  }
  XLOG(LV_INFO, L"clsoe prev 1");
  int result = -1;
  if (m_screenRecording) {
    XLOG(LV_INFO, L"clsoe prev 2");
    if (m_useCaptureWriter) {
      m_captureWriter.StopAndJoin();
    } else {
      m_wmvWriter.EndWritingAndStop();
      XLOG(LV_INFO, L"writer wmv stopped! path:{0}").Arg(m_wmvWriter.Path());
    }
    XLOG(LV_INFO, L"clsoe prev 3");
    result = qv_core_record_macro(render, kCoreMacroRecordEnd, 0, 0);
    SendAdbCommand("settings put system show_touches 0");
  }
  m_screenRecording = 0;
  // The notice only queues page work and the close: timed, it runs on the UI
  // thread 50 ms on; untimed, at once on this one.
  const bool timed = RunLater(50, [result, closeAfter](const std::shared_ptr<CPreviewBaseDlg>& dlg) {
    dlg->NotifyMacroStopped(result, closeAfter);
  });
  if (!timed) {
    // Only the notice ends the stop: without it every later close would
    // join a stop that never ends, and the window could not be closed.
    std::shared_ptr<const DEVICEINFO> device = Device();
    XLOG(LV_ERR, L"macro record stop notice not timed, sent now, id:{0}").Arg(device ? device->deviceId : 0);
    NotifyMacroStopped(result, closeAfter);
  }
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
  {
    std::lock_guard<CheckedMutex> guard(m_macroStopLock);
    closeAfter = closeAfter || m_macroStopCloses;
    m_macroStopPending = false;
  }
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
