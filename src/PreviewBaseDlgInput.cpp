// The preview window's front door: its message pre-filter, commands, window
// procedure, the small custom messages other parts send it, and files
// dropped on it, which are only logged.
#include <qv_core.h>
#include <shellapi.h>

#include "PreviewBaseDlg.h"
#include "PreviewControls.h"
#include "common/commonfun/StrConvert.h"
#include "common/ui/LiveWindow.h"
#include "common/xlog/XLog.h"

namespace {

// Counted in characters with the terminating zero, so at most 519 characters of a path reach the
// log.
constexpr UINT kDropPathMax = 520;

// The control's screen rectangle holds the point; false without the control.
bool ControlHit(HWND dialog, UINT id, POINT screenPoint) {
  // A control that does not exist yields a null handle and counts as not hit. PtInRect leaves out
  // the right and bottom edges, so neighbouring controls never both match.
  HWND control = ::GetDlgItem(dialog, static_cast<int>(id));
  if (!control) return false;
  RECT r{};
  ::GetWindowRect(control, &r);
  return ::PtInRect(&r, screenPoint) != FALSE;
}

}  // namespace

// Mouse messages only trigger side work here and still go on to the base class, so the control
// under the cursor gets its click as well.
BOOL CPreviewBaseDlg::PreTranslateMessage(MSG* msg) {
  if (msg->message == WM_KEYDOWN) {
    // Esc and Enter go past the dialog manager: they neither cancel nor
    // press a default button. Space is swallowed.
    if (msg->wParam == VK_ESCAPE || msg->wParam == VK_RETURN) return FALSE;
    if (msg->wParam == VK_SPACE) return TRUE;
  }
  // Computed for every message but meaningful only for mouse ones, which is why each use below
  // tests the message first. These are client coordinates, while ControlHit needs the screen point
  // in msg->pt.
  const POINT point{GET_X_LPARAM(msg->lParam), GET_Y_LPARAM(msg->lParam)};
  if (msg->message == WM_LBUTTONDOWN && ::PtInRect(&m_statusButtonRect, point)) {
    if (m_statusCode == kStatusOfferReconnect)
      Reconnect();
    else if (m_statusCode == kStatusOfferClose)
      ClosePrewWnd(kCloseSavingByTask);
  }
  if (msg->message == WM_MOUSEMOVE && (m_statusCode == kStatusOfferReconnect || m_statusCode == kStatusOfferClose) &&
      ::PtInRect(&m_statusButtonRect, point))
    ::SetCursor(::LoadCursorW(nullptr, IDC_HAND));
  for (CToolTipCtrl* tip : {&m_toolTip, &m_toolTip2})
    if (tip->m_hWnd) tip->RelayEvent(msg);

  if (msg->message == WM_LBUTTONDOWN || msg->message == WM_LBUTTONDBLCLK) {
    // Restarts the idle period that IdleClose measures: with 1800000 ms, a click at tick 5000000
    // holds the idle action off until tick 6800000.
    m_lastInputTick = GetTickCount64();
    // The exchange reads and clears the flag in one step, so one idle drop is answered by one
    // request to return. The second press of a double click finds 0 and posts nothing.
    if (m_qualityDropped.exchange(0) && !IsClosed()) PostMessage(WM_PREW_SET_QUALITY, 0, kQualityIdleReturn);
  }
  if (msg->message == WM_LBUTTONDBLCLK) {
    // The buttons' own click runs too: a double click repeats it once more.
    if (ControlHit(m_hWnd, kKeyboardSetId, msg->pt)) ToggleKeyboardSet(m_keyboardSetShown);
    for (auto [id, key] : {std::pair{kVolumeUpId, kKeyVolumeUp}, std::pair{kVolumeDownId, kKeyVolumeDown}}) {
      if (!ControlHit(m_hWnd, id, msg->pt)) continue;
      std::shared_ptr<const DEVICEINFO> device = Device();
      // One copy of the handle serves both the check and the call, as the member may change in
      // between.
      HWND render = m_renderWnd;
      if (!m_playing || !device || !IsLiveWindow(render)) continue;
      qv_core_send_function_key_by_hwnd(render, key);
      // The main window hears of the key only while the phone's sync group is running; membership
      // alone is not enough.
      if (device->inSyncGroup && device->syncRunning) {
        neb::CJsonObject data;
        data.Add("cmd", key);
        NotifyMainWnd(device->deviceId, "syn_ctl_key", data);
      }
    }
  }
  return CDialogEx::PreTranslateMessage(msg);
}

BOOL CPreviewBaseDlg::OnCommand(WPARAM wParam, LPARAM lParam) {
  switch (LOWORD(wParam)) {
    case IDCANCEL:
    case kStopStreamCommandId:
      // The render window goes only if StopPlaying reports success. It is tested again after
      // hiding because ShowWindow runs window procedures, which may have destroyed it.
      if (StopPlaying()) {
        HWND render = m_renderWnd;
        if (IsLiveWindow(render)) ::ShowWindow(render, SW_HIDE);
        if (IsLiveWindow(render)) DestroyRenderWnd();
      }
      break;
    case kShowKeyboardSetCommandId:
      // Shows an existing editor only; ToggleKeyboardSet is what creates it.
      if (IsLiveWindow(m_keyboardSetDlg.m_hWnd)) m_keyboardSetDlg.ShowWindow(SW_SHOW);
      break;
    default:
      break;
  }
  return CDialogEx::OnCommand(wParam, lParam);
}

LRESULT CPreviewBaseDlg::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  // Handled ahead of the check below, so it is answered even when the window is closed or has no
  // device.
  if (message == kLatencyMessage) {
    ApplyLatency();
    return 1;
  }
  if (IsClosed() || !IsLiveWindow(m_hWnd) || !Device()) return CDialogEx::WindowProc(message, wParam, lParam);
  switch (message) {
    case WM_MOVE:
    case WM_SIZE:
    case WM_PAINT:
      // A move only repositions the render child; size and paint also redraw the strips. All three
      // still reach the base class.
      if (!PlaceRenderChild()) break;
      if (message != WM_MOVE) PaintStrips(message);
      break;
    case WM_ERASEBKGND:
      // Claiming the background as erased stops the default fill, which would flicker before each
      // paint.
      return 1;
    case WM_SYSCOMMAND:
      // Windows uses the low four bits of wParam itself, so 0xF122 must be masked to 0xF120 to
      // match SC_RESTORE.
      if ((wParam & 0xFFF0) == SC_RESTORE && m_playing && IsLiveWindow(m_renderWnd)) {
        // The restore itself happens in the base call below, so focus is set later. By then the
        // stream may have ended, hence the fresh handle and checks.
        RunLater(100, [](const std::shared_ptr<CPreviewBaseDlg>& preview) {
          HWND render = preview->m_renderWnd;
          if (!preview->GetSafeWindow() || !IsLiveWindow(render) || ::GetFocus() == render) return;
          ::SetForegroundWindow(render);
          ::SetFocus(render);
        });
      }
      break;
    default:
      break;
  }
  return CDialogEx::WindowProc(message, wParam, lParam);
}

LRESULT CPreviewBaseDlg::DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  return CDialogEx::DefWindowProc(message, wParam, lParam);
}

LRESULT CPreviewBaseDlg::OnPrewShow(WPARAM wParam, LPARAM) {
  HWND render = m_renderWnd;
  if (!wParam) {
    if (IsLiveWindow(render)) ::ShowWindow(render, SW_HIDE);
    ShowWindow(SW_HIDE);
    return 1;
  }
  if (m_playing && IsLiveWindow(render)) ::ShowWindow(render, SW_SHOW);
  // SW_RESTORE also brings back a minimised window, while a maximised one keeps its size.
  ShowWindow(IsZoomed() ? SW_SHOWMAXIMIZED : SW_RESTORE);
  SetForegroundWindow();
  return 1;
}

LRESULT CPreviewBaseDlg::OnPrewFocus(WPARAM, LPARAM) {
  // Without a live render window the preview itself takes the focus.
  HWND render = m_renderWnd;
  ::SetFocus(IsLiveWindow(render) ? render : m_hWnd);
  return 1;
}

LRESULT CPreviewBaseDlg::OnPrewNoop(WPARAM, LPARAM) { return 1; }

void CPreviewBaseDlg::OnDropFiles(HDROP drop) {
  if (m_playing && IsLiveWindow(m_renderWnd)) {
    // Index 0xFFFFFFFF asks for the number of files instead of a path.
    const UINT count = ::DragQueryFileW(drop, 0xFFFFFFFFu, nullptr, 0);
    for (UINT i = 0; i < count; ++i) {
      wchar_t path[kDropPathMax] = {};
      ::DragQueryFileW(drop, i, path, kDropPathMax);
      // An unreadable entry is passed over, and the loop ends at the first path it can log.
      if (!path[0]) continue;
      XLOG(LV_INFO, L"WM_DROPFILES: index:{0},path:{1}").Arg(static_cast<long long>(i)).Arg(WideToUtf8(path));
      break;
    }
  }
  // Released also when nothing was read: the handle is the receiver's to free.
  ::DragFinish(drop);
  XLOG(LV_INFO, L"WM_DROPFILES: end");
  CDialogEx::OnDropFiles(drop);
}
