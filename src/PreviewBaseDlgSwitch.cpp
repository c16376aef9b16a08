// Switching from the preview in front to the previous or next phone (the
// page opens it), the macro-record layout of a recording preview and its
// clock.
#include <windows.h>

#include <climits>
#include <cstdio>

#include "MainDlgServices.h"
#include "PreviewBaseDlg.h"
#include "PreviewControls.h"
#include "common/cef/NoticeWindows.h"
#include "common/commonfun/DisplayUtil.h"
#include "common/json/CJsonObject.h"

namespace {

constexpr wchar_t kClockArea[] = L"宏录制_时间";
constexpr int kMacroRecordMinWidth = 320;

}  // namespace

void CPreviewBaseDlg::OpenPrevDevice() { OpenNeighbourDevice("open-prev-cloudphone"); }
void CPreviewBaseDlg::OpenNextDevice() { OpenNeighbourDevice("open-next-cloudphone"); }

void CPreviewBaseDlg::OpenNeighbourDevice(const char* type) {
  std::shared_ptr<const DEVICEINFO> device = Device();
  HWND hwnd = GetSafeWindow();
  if (device && device->isMacroRecord) {
    ShowNoticeAsync(kMacroRecordingToast, hwnd);
    return;
  }
  bool mainWindow = false;
  if (MainDlgRef dlg; dlg) mainWindow = dlg.PublishedWindow() != nullptr;
  if (mainWindow && device) {
    neb::CJsonObject data;
    data.Add("deviceId", device->deviceId);
    data.Add("type", type);
    neb::CJsonObject message;
    message.Add("type", "notify-open-new-cloudphone");
    message.Add("data", data);
    ::PostToWeb(true, false, message.ToString());
  }
  if (!m_playing || !hwnd || !::IsWindow(hwnd)) return;
  // The page opens the phone and takes the focus; this preview takes it back.
  RunLater(100, [](const std::shared_ptr<CPreviewBaseDlg>& preview) {
    HWND window = preview->GetSafeWindow();
    if (!window || !::IsWindow(window) || ::GetFocus() == window) return;
    ::SetForegroundWindow(window);
    ::SetFocus(window);
  });
}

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
      h = w > h ? 180 : 569;  // 320 at 16:9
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
