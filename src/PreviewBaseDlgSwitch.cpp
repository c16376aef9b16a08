// Switching from the preview in front to the previous or next phone (the
// page opens it).
#include <windows.h>

#include "MainDlgServices.h"
#include "PreviewBaseDlg.h"
#include "PreviewControls.h"
#include "common/cef/NoticeWindows.h"
#include "common/json/CJsonObject.h"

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
