// Idle rules of a preview: with "standby-mode" on, a one-second check on the
// UI thread drops an untouched stream to the lowest quality or closes it
// behind the reconnect overlay; with the setting off the phone is pinned to
// the lowest quality.
#include <qv_core.h>

#include <mutex>

#include "PreviewBaseDlg.h"
#include "common/commonfun/FileUtil.h"
#include "common/sql/Sql.h"
#include "common/ui/LiveWindow.h"
#include "common/xlog/XLog.h"

namespace {

constexpr int kIdlePeriodMs = 1800000;
constexpr UINT kIdleCheckMs = 1000;

}  // namespace

int CPreviewBaseDlg::StartIdleTimer() {
  if (!g_uiThreadDispatcher) return 0;
  // The window's thread and the UI thread both start it: one at a time.
  std::lock_guard<CheckedMutex> start(m_timerStartLock);
  if (g_uiThreadDispatcher->IsTimerSet(&m_idleTimer)) return 1;
  if (!Sql::Instance()->StandbyMode() || HasDebugFile()) return 0;
  m_idlePeriodMs = kIdlePeriodMs;
  // A weak reference: the window's destructor kills the timer, so the task
  // must not keep the window alive.
  std::weak_ptr<CPreviewBaseDlg> weak = weak_from_this();
  g_uiThreadDispatcher->SetTimer(&m_idleTimer, kIdleCheckMs, new FunctionRunable([weak] {
    if (std::shared_ptr<CPreviewBaseDlg> self = weak.lock()) self->IdleClose();
  }));
  return g_uiThreadDispatcher->IsTimerSet(&m_idleTimer) ? 1 : 0;
}

void CPreviewBaseDlg::IdleClose() {
  HWND hwnd = GetSafeWindow();
  if (!hwnd || !Sql::Instance()->StandbyMode()) return;
  const uint64_t last = m_lastInputTick;
  if (last == 0 || GetTickCount64() - last < static_cast<uint64_t>(m_idlePeriodMs)) return;
  const HWND render = m_renderWnd;
  if (!m_playing || !IsLiveWindow(render)) return;
  if (m_qualityDropped) return;
  if (!CloseKeyboardSet()) {
    DropIdleStream();
    return;
  }
  // The stream changes once the closed editor has settled.
  RunLater(100, [](const std::shared_ptr<CPreviewBaseDlg>& self) { self->DropIdleStream(); });
}

void CPreviewBaseDlg::DropIdleStream() {
  HWND hwnd = GetSafeWindow();
  const HWND render = m_renderWnd;
  if (!hwnd || !m_playing || !IsLiveWindow(render) || m_qualityDropped) return;
  if (Sql::Instance()->ReduceBitrateMode()) {
    m_qualityDropped = 1;
    ::PostMessageW(hwnd, WM_PREW_SET_QUALITY, 0, kQualityIdleDrop);
    return;
  }
  UpdateDevice([](DEVICEINFO& record) { record.displayStatus = PlayState::kIdleClosed; });
  StopMacroRecord(false);
  ClosePhoneConnection();
  m_statusCode = kStatusOfferReconnect;
  StopPlaying();
  InvalidatePictureArea(hwnd);  // the painter shows the reconnect overlay there
}

int CPreviewBaseDlg::ApplyStandbyMode() {
  if (g_uiThreadDispatcher) g_uiThreadDispatcher->KillTimer(&m_idleTimer);
  if (!Device()) return 0;
  if (Sql::Instance()->StandbyMode()) return StartIdleTimer();
  UpdateDevice([](DEVICEINFO& record) { record.videoQuality = kQuality360p; });
  HWND hwnd = GetSafeWindow();
  if (hwnd && ::GetWindowThreadProcessId(hwnd, nullptr) != GetCurrentThreadId())
    ::SendMessageW(hwnd, kStandbyQualityMessage, 0, 0);
  else
    ShowStandbyQuality();
  return 0;
}

LRESULT CPreviewBaseDlg::OnStandbyQuality(WPARAM, LPARAM) {
  ShowStandbyQuality();
  return 1;
}

// The 360p pictures, and the playing stream switched to them.
void CPreviewBaseDlg::ShowStandbyQuality() {
  std::shared_ptr<const DEVICEINFO> device = Device();
  if (!device) return;
  int code = device->videoQuality;
  if (m_qualityButton.m_hWnd) SetQualityPictures(&code, device->cardType);
  const HWND render = m_renderWnd;
  if (m_playing && IsLiveWindow(render)) {
    m_qualityButton.Invalidate(TRUE);
    SwitchStreamQuality(render, device->videoQuality, device->videoQuality);
    ::SetFocus(render);
  }
}
