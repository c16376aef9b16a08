// The main window's set of open previews, as far as the main window itself
// needs it; the preview subsystem fills in the rest.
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

// ---- the main window's side ----

bool CMainDlg::VisitPrewWnd(const int* deviceId, std::shared_ptr<CPreviewTavroDlg>& out) {
  out.reset();
  {
    std::lock_guard<CheckedSection> lock(m_previewLock);
    auto it = m_previews.find(*deviceId);
    if (it != m_previews.end()) out = it->second;
  }
  return out != nullptr;
}

void CMainDlg::SetPrewWnd(int deviceId, std::shared_ptr<CPreviewTavroDlg> preview) {
  std::lock_guard<CheckedSection> lock(m_previewLock);
  m_previews[deviceId] = std::move(preview);
}

void CMainDlg::SendJsToPrewWnd(std::string script, int deviceId, bool wrap, bool utf8) {
  std::shared_ptr<CPreviewTavroDlg> preview;
  if (!VisitPrewWnd(&deviceId, preview) || !preview) return;
  preview->ExecuteInPlanChooser(std::move(script), wrap, utf8);
}

void CMainDlg::ClearPrewWnds() {
  std::lock_guard<CheckedSection> lock(m_previewLock);
  m_previews.clear();
}

namespace {
std::vector<std::shared_ptr<CPreviewTavroDlg>> Snapshot(CheckedSection& lock,
                                                        const std::map<int, std::shared_ptr<CPreviewTavroDlg>>& map) {
  std::vector<std::shared_ptr<CPreviewTavroDlg>> out;
  std::lock_guard<CheckedSection> guard(lock);
  for (auto& [id, preview] : map)
    if (preview) out.push_back(preview);
  return out;
}
}  // namespace

void CMainDlg::CloseAllPrewWnds() {
  for (auto& preview : Snapshot(m_previewLock, m_previews))
    if (!preview->IsClosed() && preview->GetSafeWindow()) preview->ClosePrewWnd(CPreviewBaseDlg::kCloseSavingNow);
}

void CMainDlg::ClosePrewWndById(int deviceId) {
  std::shared_ptr<CPreviewTavroDlg> preview;
  if (VisitPrewWnd(&deviceId, preview) && !preview->IsClosed() && preview->GetSafeWindow())
    preview->ClosePrewWnd(CPreviewBaseDlg::kCloseSavingNow);
}

void CMainDlg::PostClosePrewWnd(int deviceId) { AsyncClosePreview(this, deviceId); }

void CMainDlg::RelayoutPrewWnds() {
  for (auto& preview : Snapshot(m_previewLock, m_previews))
    if (HWND hwnd = preview->GetSafeWindow()) ::PostMessageW(hwnd, WM_SIZE, SIZE_RESTORED, 0);
}

void CMainDlg::ResizePrewWnds(int size) {
  for (auto& preview : Snapshot(m_previewLock, m_previews)) {
    HWND hwnd = preview->GetSafeWindow();
    if (preview->IsClosed() || !hwnd) continue;
    RECT rc{};
    ::GetWindowRect(hwnd, &rc);
    int width = rc.right - rc.left, height = rc.bottom - rc.top;
    const CPreviewBaseDlg::Geometry geometry = preview->ArrangeGeometry();
    int frameW = geometry.toolbarWidth, frameH = geometry.titleHeight;
    if (geometry.videoWidth <= 0) continue;  // no picture size yet
    int scaled =
        static_cast<int>(std::lround(static_cast<double>(size) * geometry.videoHeight / geometry.videoWidth));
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
  {
    std::lock_guard<CheckedSection> lock(m_previewLock);
    for (auto& [id, preview] : m_previews) {
      HWND hwnd = preview ? preview->GetSafeWindow() : nullptr;
      if (!hwnd || !preview->IsPlaying()) continue;
      windows.emplace(id, hwnd);
      windows.emplace(id, preview->RenderWnd());
    }
  }
  HWND front = ::GetForegroundWindow();
  if (!front) return;
  auto it = std::find_if(windows.begin(), windows.end(), [front](const auto& entry) { return entry.second == front; });
  if (it == windows.end() || it->first <= 0) return;
  int deviceId = it->first;
  const uint32_t now = static_cast<uint32_t>(::GetTickCount64());
  std::shared_ptr<CPreviewTavroDlg> preview;
  if (!VisitPrewWnd(&deviceId, preview)) return;
  if (g_lastSwitchTick != 0 && now - g_lastSwitchTick < kSwitchIntervalMs) {
    ShowNoticeAsync(L"切换太频繁", preview->GetSafeWindow());
    return;
  }
  g_lastSwitchTick = now;
  if (hotKeyId == kHotKeyPrevDevice)
    preview->OpenPrevDevice();
  else if (hotKeyId == kHotKeyNextDevice)
    preview->OpenNextDevice();
}

void CMainDlg::ApplyStandbyModeToPrewWnds() {
  const bool standby = Sql::Instance()->StandbyMode();
  for (auto& preview : Snapshot(m_previewLock, m_previews)) {
    if (preview->IsClosed() || !preview->GetSafeWindow()) continue;
    if (standby)
      preview->StartIdleTimer();
    else
      preview->ApplyStandbyMode();
  }
}

void CMainDlg::UpdateDeviceUseStatus(std::map<int, int> deviceIdToUseStatus) {
  std::vector<std::shared_ptr<CPreviewTavroDlg>> changed;
  for (const auto& [deviceId, useStatus] : deviceIdToUseStatus) {
    std::lock_guard<CheckedSection> lock(m_previewLock);
    auto it = m_previews.find(deviceId);
    if (it == m_previews.end() || !it->second) continue;
    std::shared_ptr<const DEVICEINFO> device = it->second->Device();
    if (!device || device->deviceId != deviceId) continue;
    it->second->UpdateDevice([deviceId, useStatus](DEVICEINFO& record) {
      if (record.deviceId == deviceId) record.useStatus = useStatus;  // not a window reused since
    });
    changed.push_back(it->second);
  }
  // The status overlay is painted again, outside the lock.
  for (auto& preview : changed)
    if (HWND hwnd = preview->GetSafeWindow()) ::InvalidateRect(hwnd, nullptr, TRUE);
}
