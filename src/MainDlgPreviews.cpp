// The main window's set of open previews, as far as the main window itself
// needs it; the preview subsystem fills in the rest.
#include "MainDlgPreviews.h"

#include <chrono>
#include <cmath>
#include <thread>
#include <vector>

#include "MainDlg.h"
#include "TaskLaunchers.h"
#include "common/commonfun/ScopedLock.h"
#include "common/xlog/XLog.h"

// ---- the main window's side ----

bool CMainDlg::VisitPrewWnd(const int* deviceId, std::shared_ptr<CPreviewTavroDlg>& out) {
  out.reset();
  {
    ScopedLock lock(&m_previewLock);
    auto it = m_previews.find(*deviceId);
    if (it != m_previews.end()) out = it->second;
  }
  return out != nullptr;
}

void CMainDlg::SetPrewWnd(int deviceId, std::shared_ptr<CPreviewTavroDlg> preview) {
  ScopedLock lock(&m_previewLock);
  m_previews[deviceId] = std::move(preview);
}

void CMainDlg::ClearPrewWnds() {
  ScopedLock lock(&m_previewLock);
  m_previews.clear();
}

namespace {
std::vector<std::shared_ptr<CPreviewTavroDlg>> Snapshot(CRITICAL_SECTION* lock,
                                                        const std::map<int, std::shared_ptr<CPreviewTavroDlg>>& map) {
  std::vector<std::shared_ptr<CPreviewTavroDlg>> out;
  ScopedLock guard(lock);
  for (auto& [id, preview] : map)
    if (preview) out.push_back(preview);
  return out;
}
}  // namespace

void CMainDlg::CloseAllPrewWnds() {
  for (auto& preview : Snapshot(&m_previewLock, m_previews))
    if (!preview->m_closed && preview->GetSafeWindow()) preview->ClosePrewWnd(0, 0, 1);
}

void CMainDlg::ClosePrewWndById(int deviceId) {
  std::shared_ptr<CPreviewTavroDlg> preview;
  if (VisitPrewWnd(&deviceId, preview)) preview->ClosePrewWnd(0, 0, 1);
}

void CMainDlg::PostClosePrewWnd(int deviceId) { AsyncClosePreview(this, deviceId); }

void CMainDlg::RelayoutPrewWnds() {
  for (auto& preview : Snapshot(&m_previewLock, m_previews))
    if (HWND hwnd = preview->GetSafeWindow()) ::PostMessageW(hwnd, WM_SIZE, SIZE_RESTORED, 0);
}

void CMainDlg::ResizePrewWnds(int size) {
  for (auto& preview : Snapshot(&m_previewLock, m_previews)) {
    HWND hwnd = preview->GetSafeWindow();
    if (preview->m_closed || !hwnd) continue;
    RECT rc{};
    ::GetWindowRect(hwnd, &rc);
    int width = rc.right - rc.left, height = rc.bottom - rc.top;
    int frameW = preview->m_toolbarWidth, frameH = preview->m_titleHeight;
    if (preview->m_videoWidth <= 0) continue;  // no picture size yet
    int scaled =
        static_cast<int>(std::lround(static_cast<double>(size) * preview->m_videoHeight / preview->m_videoWidth));
    int newW, newH;
    if (width < height) {
      newW = frameW + size;
      newH = frameH + scaled;
      if (newW == width) continue;
    } else {
      newH = frameH + size;
      newW = frameW + scaled;
      if (newH == height) continue;
    }
    ::MoveWindow(hwnd, rc.left, rc.top, newW, newH, TRUE);
    preview->StartRelayoutTimer(1, 10);
  }
}

void CMainDlg::SyncInputToGroup(int, const void*, int) {}

void CMainDlg::SyncDelayListThread() {
  // Real time, not Sleep: a test's virtual clock must not hold the thread.
  while (g_bAppRunning) std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

void CMainDlg::SwitchPrewWnd(int) {}

void CMainDlg::ApplyStandbyModeToPrewWnds() {}
