// The main window's actions on its open previews: closing, re-laying out,
// resizing, switching the phone in front, standby and use status.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>
#include <vector>

#include "MainDlg.h"
#include "MainDlgHotKeys.h"
#include "PreviewTavroDlg.h"
#include "TaskLaunchers.h"
#include "common/cef/NoticeWindows.h"
#include "common/sql/Sql.h"
#include "common/xlog/XLog.h"

bool CMainDlg::VisitPrewWnd(const int* deviceId, std::shared_ptr<CPreviewTavroDlg>& out) {
  return m_previewRegistry.VisitPrewWnd(deviceId, out);
}

std::shared_ptr<CPreviewTavroDlg> CMainDlg::FindPrewWndByRender(HWND render, int* deviceId) {
  return m_previewRegistry.FindPrewWndByRender(render, deviceId);
}

// The script is dropped without notice when the id has no preview, so a caller can't tell from
// here whether it ran.
void CMainDlg::SendJsToPrewWnd(std::string script, int deviceId, bool wrap, bool utf8) {
  std::shared_ptr<CPreviewTavroDlg> preview;
  if (!VisitPrewWnd(&deviceId, preview)) return;
  preview->ExecuteInPlanChooser(std::move(script), wrap, utf8);
}

void CMainDlg::CloseAllPrewWnds() {
  for (auto& preview : m_previewRegistry.Snapshot())
    if (UsablePreview(preview)) preview->ClosePrewWnd(CPreviewBaseDlg::kCloseSavingNow);
}

void CMainDlg::ClosePrewWndById(int deviceId) {
  std::shared_ptr<CPreviewTavroDlg> preview;
  if (VisitPrewWnd(&deviceId, preview) && UsablePreview(preview))
    preview->ClosePrewWnd(CPreviewBaseDlg::kCloseSavingNow);
}

void CMainDlg::PostClosePrewWnd(int deviceId) {
  m_previewRegistry.DropPendingOpen(deviceId);
  AsyncClosePreview(this, deviceId);
}

void CMainDlg::PostCloseAllPrewWnds() {
  m_previewRegistry.DropPendingOpens();
  AsyncCloseAllPreviews(this);
}

void CMainDlg::ListOpenDevice(int deviceId) { m_previewRegistry.ListOpenDevice(deviceId); }

// Posts rather than sends, so the caller doesn't wait for the windows to lay themselves out. The
// message carries a zero width and height, not the window's real size.
void CMainDlg::RelayoutPrewWnds() {
  for (auto& preview : m_previewRegistry.Snapshot())
    if (HWND hwnd = preview->GetSafeWindow()) ::PostMessageW(hwnd, WM_SIZE, SIZE_RESTORED, 0);
}

// In a window taller than wide, size becomes the picture's width, otherwise its height; the other
// side follows from the picture's proportions. With size 360, a 720 by 1280 picture and a frame of
// 40 by 30, scaled is 640: an upright window becomes 400 by 670, a wide or square one 680 by 390.
// The top left corner stays where it is.
void CMainDlg::ResizePrewWnds(int size) {
  for (auto& preview : m_previewRegistry.Snapshot()) {
    HWND hwnd = preview->GetSafeWindow();
    if (preview->IsClosed() || !hwnd) continue;
    RECT rc{};
    ::GetWindowRect(hwnd, &rc);
    int width = rc.right - rc.left, height = rc.bottom - rc.top;
    const CPreviewBaseDlg::Geometry geometry = preview->ArrangeGeometry();
    int frameW = geometry.toolbarWidth, frameH = geometry.titleHeight;
    if (geometry.videoWidth <= 0) continue;  // no picture size yet
    // The check above also keeps zero out of this divisor. The product is a double so that the
    // result is rounded, not cut: 361 * 1280 / 720 gives 642, where integers would give 641.
    int scaled =
        static_cast<int>(std::lround(static_cast<double>(size) * geometry.videoHeight / geometry.videoWidth));
    int newW, newH;
    if (width < height) {
      newW = frameW + size;
      newH = frameH + scaled;
      // The side that takes size decides alone: when it already fits, the window is neither moved
      // nor given a relayout timer.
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

namespace {
// Low 32 bits of the tick count at the last accepted switch; 0 before the
// first. The main window's UI thread alone reads and writes it.
uint32_t g_lastSwitchTick = 0;
constexpr uint32_t kSwitchIntervalMs = 500;
}  // namespace

void CMainDlg::SwitchPrewWnd(int hotKeyId) {
  // The preview in front, or its render child, picks the phone; only
  // playing previews count.
  std::multimap<int, HWND> windows;
  m_previewRegistry.WithPreviews([&](const PreviewMap& previews) {
    for (auto& [id, preview] : previews) {
      HWND hwnd = preview->GetSafeWindow();
      if (!hwnd || !preview->IsPlaying()) continue;
      // Two entries share one id, hence the multimap: the foreground handle may be either of them.
      windows.emplace(id, hwnd);
      windows.emplace(id, preview->RenderWnd());
    }
  });
  HWND front = ::GetForegroundWindow();
  if (!front) return;
  auto it = std::find_if(windows.begin(), windows.end(), [front](const auto& entry) { return entry.second == front; });
  if (it == windows.end() || it->first <= 0) return;
  int deviceId = it->first;
  const uint32_t now = static_cast<uint32_t>(::GetTickCount64());
  std::shared_ptr<CPreviewTavroDlg> preview;
  // Only ids and handles left the registry's visit above, so the preview is looked up again and
  // may be gone by now.
  if (!VisitPrewWnd(&deviceId, preview)) return;
  // Unsigned subtraction stays right when the 32-bit count wraps: from 0xFFFFFF00 to 0x00000064 it
  // gives 356 ms, still too soon.
  if (g_lastSwitchTick != 0 && now - g_lastSwitchTick < kSwitchIntervalMs) {
    ShowNoticeAsync(L"切换太频繁", preview->GetSafeWindow());
    return;
  }
  // A refused press doesn't move the mark, so repeated presses can't prolong the wait: after a
  // switch at 1000, a press at 1300 is refused and one at 1600 passes.
  g_lastSwitchTick = now;
  if (hotKeyId == kHotKeyPrevDevice)
    preview->OpenPrevDevice();
  else if (hotKeyId == kHotKeyNextDevice)
    preview->OpenNextDevice();
}

void CMainDlg::ApplyStandbyModeToPrewWnds() {
  const bool standby = Sql::Instance()->StandbyMode();
  for (auto& preview : m_previewRegistry.Snapshot()) {
    if (!UsablePreview(preview)) continue;
    if (standby)
      preview->StartIdleTimer();
    else
      preview->ApplyStandbyMode();
  }
}

void CMainDlg::UpdateDeviceUseStatus(std::map<int, int> deviceIdToUseStatus) {
  std::vector<std::shared_ptr<CPreviewTavroDlg>> changed;
  for (const auto& [deviceId, useStatus] : deviceIdToUseStatus) {
    m_previewRegistry.WithPreviews([&](const PreviewMap& previews) {
      auto it = previews.find(deviceId);
      if (it == previews.end()) return;
      std::shared_ptr<const DEVICEINFO> device = it->second->Device();
      // A preview listed under this id may hold no record or another phone's; neither is touched
      // or repainted.
      if (!device || device->deviceId != deviceId) return;
      // The id is compared again inside the update because the record read above may have been
      // replaced in between.
      it->second->UpdateDevice([deviceId, useStatus](DEVICEINFO& record) {
        if (record.deviceId == deviceId) record.useStatus = useStatus;  // not a window reused since
      });
      // The shared pointer keeps the preview alive for the repaint after the visit ends.
      changed.push_back(it->second);
    });
  }
  // The status overlay is painted again, outside the lock.
  for (auto& preview : changed)
    if (HWND hwnd = preview->GetSafeWindow()) ::InvalidateRect(hwnd, nullptr, TRUE);
}
