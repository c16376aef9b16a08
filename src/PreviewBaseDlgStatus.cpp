// How the phone's stream is doing, as the push consumer reports it: the
// latency badge, the playing flag and the status overlay's code.
#include <mutex>

#include "PreviewBaseDlg.h"

namespace {

constexpr int kGreenBelowMs = 120;
constexpr int kYellowUpToMs = 300;

int LatencyBand(int ms) { return ms < kGreenBelowMs ? 0 : ms <= kYellowUpToMs ? 1 : 2; }

}  // namespace

void CPreviewBaseDlg::SetLatency(const int* latencyMs) {
  const int ms = *latencyMs;
  CString text;
  text.Format(L"%dms", ms);
  const int band = LatencyBand(ms);
  // The previous report starts at 0, so a first green report keeps the
  // picture the toolbar was given.
  const bool changed = band != LatencyBand(m_lastLatency.exchange(ms));
  // The badge and the text belong to the window's thread: they change there,
  // to the latest report when several came meanwhile. Posted, so that this
  // thread never waits for the window's.
  {
    std::lock_guard<CheckedMutex> guard(m_latencyLock);
    m_latencyShown.text = text;
    if (changed) m_latencyShown.band = band;
  }
  if (HWND hwnd = GetSafeWindow()) ::PostMessageW(hwnd, kLatencyMessage, 0, 0);
}

void CPreviewBaseDlg::ApplyLatency() {
  static const wchar_t* const kPictures[] = {L"latency.png", L"latency_yellow.png", L"latency_red.png"};
  LatencyShown shown;
  {
    std::lock_guard<CheckedMutex> guard(m_latencyLock);
    shown = m_latencyShown;
    m_latencyShown.band = -1;
  }
  if (shown.band >= 0 && shown.band <= 2 && m_latencyBadge.m_hWnd) {
    SetButtonPictures(&m_latencyBadge, kPictures[shown.band], kPictures[shown.band], L"");
    const RECT& r = m_latencyBadgeRect;
    // Loading a picture sizes the button to it: back onto its place.
    if (r.right - r.left > 0 && r.bottom - r.top > 0)
      m_latencyBadge.SetWindowPos(nullptr, r.left, r.top, r.right - r.left, r.bottom - r.top,
                                  SWP_NOZORDER | SWP_NOACTIVATE);
    m_latencyBadge.Invalidate(TRUE);
  }
  if (m_latencyText.m_hWnd) m_latencyText.SetWindowText(shown.text);
}

void CPreviewBaseDlg::SetPlaying(int playing) {
  if (m_playing && !playing) {
    StopPlaying(true);
    return;
  }
  {
    std::lock_guard<CheckedMutex> guard(m_playStartLock);
    m_playing = playing;
  }
  if (!playing) return;
  RunLater(100, [](const std::shared_ptr<CPreviewBaseDlg>& self) {
    if (HWND hwnd = self->GetSafeWindow()) ::PostMessageW(hwnd, WM_PREW_CONTROL, kPrewControlBringToFront, 0);
  });
}

bool CPreviewBaseDlg::StopPlaying(bool leaveKeyMapping) {
  if (leaveKeyMapping && m_playing) CloseKeyboardSet();
  return m_playing.exchange(0) != 0;
}

void CPreviewBaseDlg::RequestRelayoutRepaint() {
  m_relayoutRepaint = 1;
  m_relayoutRepaintCount = 0;
}

void CPreviewBaseDlg::SetStatusText(const CString& text, const int* statusCode) {
  HWND hwnd = GetSafeWindow();
  if (!hwnd) return;
  m_statusCode = *statusCode;
  if (text.IsEmpty()) return;
  StopPlaying();
  InvalidatePictureArea(hwnd);  // the painter draws the overlay of the new state there
}

void CPreviewBaseDlg::InvalidatePictureArea(HWND hwnd) {
  RECT area{};
  ::GetClientRect(hwnd, &area);
  area.top += m_titleHeight;
  area.right -= m_toolbarWidth;
  ::InvalidateRect(hwnd, &area, TRUE);
}

void CPreviewBaseDlg::SetButtonPictures(CPngButtonEx* button, const CString& normal, const CString& hot,
                                        const CString& pressed) {
  if (m_resDir.IsEmpty() || !button || !button->m_hWnd) return;
  const CString& down = pressed.IsEmpty() ? normal : pressed;
  button->SetImages(m_resDir + normal, m_resDir + hot, m_resDir + down, m_resDir + normal);
}
