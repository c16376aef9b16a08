// Opening previews: the main window makes, focuses, reuses and reopens
// preview windows, each on a modal thread of its own, and ends the dialog of
// one that closed (PreviewBaseDlgClose.cpp). The phones open in all instances
// are kept in the shared list.
#include <windows.h>

#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "MainDlg.h"
#include "PreviewControls.h"
#include "PreviewTavroDlg.h"
#include "TaskLaunchers.h"
#include "WebNoticeWindows.h"
#include "common/ProcessLifetime.h"
#include "common/commonfun/NamedObjects.h"
#include "common/commonfun/TestProbe.h"
#include "common/json/CJsonObject.h"
#include "common/task/TaskThreadPool.h"
#include "common/task/ThreadStarter.h"
#include "common/ui/LiveWindow.h"
#include "common/xlog/XLog.h"

namespace {

TestProbe<int> g_openProbe;
TestProbe<int> g_modalProbe;

// The toast shown instead of reopening a window that records a macro.
void ShowMacroRecordingToast(HWND owner) {
  StartDetachedThread(L"show macro record toast",
                      [owner] { RunAppMessageBox(owner, L"", kMacroRecordingToast, true); });
}

}  // namespace

void CMainDlg::OpenPrewWnd(DEVICEINFO info) {
  // A phone id of 0 or less opens no window.
  if (info.deviceId <= 0) {
    XLOG(LV_ERR, L"open prew wnd refused, id:{0}").Arg(info.deviceId);
    return;
  }
  const int deviceId = info.deviceId, oldDeviceId = info.oldDeviceId;
  std::shared_ptr<CPreviewTavroDlg> existing, old, displaced;
  {
    std::lock_guard<CheckedSection> lock(m_previewLock);
    if (auto it = m_previews.find(deviceId); it != m_previews.end() && UsablePreview(it->second)) existing = it->second;
    if (oldDeviceId > 0) {
      if (auto it = m_previews.find(oldDeviceId); it != m_previews.end() && UsablePreview(it->second)) old = it->second;
    }
    // An old window is taken for the new phone in the same look: a second
    // request naming the same old phone finds it gone and opens a window of
    // its own, as if it had come later.
    if (!existing && old) {
      // The close sequence reads the map once g_bAppRunning is clear.
      if (!g_bAppRunning) {
        XLOG(LV_INFO, L"open prew wnd refused, app closing, id:{0}").Arg(deviceId);
        return;
      }
      // The window has its new record before it is keyed under the new id,
      // both under the map's lock: a close of it tells the id it is keyed
      // under. One closing by now is not taken; a new window opens instead.
      if (old->AdoptDeviceInfo(info)) {
        m_previews.erase(oldDeviceId);
        displaced = KeyPrewWndLocked(deviceId, old);
      } else {
        old.reset();
      }
    }
  }

  if (existing) {
    if (info.isMacroRecord || old) {
      auto record = existing->Device();
      if (record && record->isMacroRecord) {
        ShowMacroRecordingToast(old ? old->RenderWnd() : existing->RenderWnd());
        return;
      }
      KeepPendingOpen(info);
      existing->ClosePrewWnd(CPreviewBaseDlg::kCloseSavingByTask);
      return;
    }
    HWND hwnd = existing->GetSafeWindow();
    if (IsLiveWindow(hwnd)) {
      ::ShowWindow(hwnd, ::IsZoomed(hwnd) ? SW_SHOWMAXIMIZED : SW_RESTORE);
      ::SetForegroundWindow(hwnd);
      HWND render = existing->RenderWnd();
      if (IsLiveWindow(render)) {
        ::SetFocus(render);
        ::SetForegroundWindow(render);
      }
      XLOG(LV_INFO, L"open prew wnd succ,id:{0}").Arg(info.deviceId);
    } else {
      XLOG(LV_ERR, L"open prew wnd fail wnd is not,id:{0}").Arg(info.deviceId);
    }
    return;
  }

  if (displaced) displaced->CloseOnceUp();
  if (old) {
    g_openProbe.Run(deviceId);
    UpdateOpenDeviceList(0, oldDeviceId);
    old->ShowCaption();
    UpdateOpenDeviceList(deviceId, 0);
    MoveToOpenOrderEnd(deviceId, oldDeviceId);
    // The window may have closed and ended since it was taken, its end's
    // removals before the additions above: an id no window holds leaves the
    // lists again.
    std::shared_ptr<CPreviewTavroDlg> holder;
    if (!VisitPrewWnd(&deviceId, holder)) {
      RemoveFromOpenOrder(deviceId);
      UpdateOpenDeviceList(0, deviceId);
      return;
    }
    if (holder == old && old->GetSafeWindow()) old->Reconnect();
    return;
  }
  auto window = std::make_shared<CPreviewTavroDlg>();
  // Its start overlaps the modal thread's: each waits for a first slice
  // on a busy machine, and the render thread's work comes only at the end
  // of the dialog's initialisation.
  window->PrepareRenderThread();
  g_openProbe.Run(deviceId);
  window->SetDeviceInfo(std::move(info));
  {
    // The close sequence reads the map once g_bAppRunning is clear: a window
    // added after that would never be closed.
    std::lock_guard<CheckedSection> lock(m_previewLock);
    if (!g_bAppRunning) {
      XLOG(LV_INFO, L"open prew wnd refused, app closing, id:{0}").Arg(deviceId);
      return;
    }
    displaced = KeyPrewWndLocked(deviceId, window);
  }
  if (displaced) displaced->CloseOnceUp();
  UpdateOpenDeviceList(deviceId, 0);
  // The thread runs the window it was started for: a later window of the
  // same phone may already hold the map entry. The main window outlives it:
  // the close waits for the previews, and the thread holds the main window
  // through MainDlgRef once the preview has ended.
  if (StartDetachedThread(L"preview modal", [this, deviceId, window] { RunPrewWndModal(deviceId, window); })) return;
  // Its window never comes up: nothing may wait for it or list its phone.
  XLOG(LV_ERR, L"open prew wnd fail, no modal thread, id:{0}").Arg(deviceId);
  ForgetPrewWnd(deviceId, window);
  UpdateOpenDeviceList(0, deviceId);
}

std::shared_ptr<CPreviewTavroDlg> CMainDlg::KeyPrewWndLocked(int deviceId, std::shared_ptr<CPreviewTavroDlg> window) {
  m_previewLock.AssertHeld();
  std::shared_ptr<CPreviewTavroDlg>& entry = m_previews[deviceId];
  std::shared_ptr<CPreviewTavroDlg> displaced = std::exchange(entry, std::move(window));
  if (!displaced || displaced == entry) return nullptr;
  m_displacedPreviews.push_back(displaced);
  return displaced;
}

bool CMainDlg::ForgetPrewWnd(int deviceId, const std::shared_ptr<CPreviewTavroDlg>& window) {
  std::lock_guard<CheckedSection> lock(m_previewLock);
  std::erase(m_displacedPreviews, window);
  auto it = m_previews.find(deviceId);
  if (it == m_previews.end()) return true;
  if (it->second != window) return false;
  if (PublishedWindow()) m_previews.erase(it);
  return true;
}

void CMainDlg::RunPrewWndModal(int deviceId) {
  std::shared_ptr<CPreviewTavroDlg> window;
  if (VisitPrewWnd(&deviceId, window)) RunPrewWndModal(deviceId, std::move(window));
}

void CMainDlg::RunPrewWndModal(int deviceId, std::shared_ptr<CPreviewTavroDlg> window) {
  if (!window) return;
  MoveToOpenOrderEnd(deviceId, deviceId);
  g_modalProbe.Run(deviceId);
  try {
    window->DoModal();
    // The main window is held from here on; once it is gone nothing is left to tidy.
    MainDlgRef held;
    if (held.get() != this) return;
    auto record = window->Device();
    const int current = record ? record->deviceId : 0;
    if (record && record->authCancelled && current > 0) NotifyCancelDevAuthorize(current);
    XLOG(LV_INFO, L"DoModal exit,old id:{0},src id:{1}").Arg(deviceId).Arg(current);
    const int leaving = current > 0 ? current : deviceId;
    // A window opened for the phone while this one was closing keeps its
    // entry, its place in the order list and in the shared list.
    if (ForgetPrewWnd(leaving, window)) RemoveFromOpenOrder(leaving);
    UpdateOpenDeviceList(0, leaving);
    if (g_bAppRunning && PublishedWindow()) {
      DEVICEINFO pending;
      if (TakePendingOpen(leaving, &pending) && pending.deviceId > 0) {
        XLOG(LV_INFO, L"will open id:{0}, old id:{1}").Arg(pending.deviceId).Arg(pending.oldDeviceId);
        AsyncOpenPreview(this, pending);
      }
    }
    window.reset();  // a last release destroys the window while the main window is held
  } catch (const std::exception& e) {
    const std::string what = DescribeException(e);
    XLOG(LV_ERR, L"DoModal exit e:{0}, id:{1}").Arg(what).Arg(deviceId);
  } catch (...) {
    XLOG(LV_ERR, L"DoModal exit id:{0}").Arg(deviceId);
  }
}

void SetPreviewOpenProbe(std::function<void(int)> probe) { g_openProbe.Set(std::move(probe)); }

void SetPreviewModalProbe(std::function<void(int)> probe) { g_modalProbe.Set(std::move(probe)); }

void CMainDlg::MoveToOpenOrderEnd(int deviceId, int replacedId) {
  std::lock_guard<CheckedSection> lock(m_openOrderLock);
  std::erase(m_openOrder, replacedId);
  m_openOrder.push_back(deviceId);
}

void CMainDlg::RemoveFromOpenOrder(int deviceId) {
  std::lock_guard<CheckedSection> lock(m_openOrderLock);
  std::erase(m_openOrder, deviceId);
}

std::vector<int> CMainDlg::OpenOrder() {
  std::lock_guard<CheckedSection> lock(m_openOrderLock);
  return m_openOrder;
}

void CMainDlg::KeepPendingOpen(const DEVICEINFO& info) {
  std::lock_guard<CheckedSection> lock(m_pendingOpenLock);
  m_pendingOpens.insert_or_assign(info.deviceId, info);
}

bool CMainDlg::TakePendingOpen(int deviceId, DEVICEINFO* info) {
  std::lock_guard<CheckedSection> lock(m_pendingOpenLock);
  auto it = m_pendingOpens.find(deviceId);
  if (it == m_pendingOpens.end()) return false;
  *info = std::move(it->second);
  m_pendingOpens.erase(it);
  return true;
}

size_t CMainDlg::PendingOpenCount() {
  std::lock_guard<CheckedSection> lock(m_pendingOpenLock);
  return m_pendingOpens.size();
}

void CMainDlg::UpdateOpenDeviceList(int addId, int removeId) {
  if (!g_bAppRunning) return;
  OpenDeviceIds add, remove;
  // This instance's open phones are always listed, and an id stays while one
  // of its windows is in the map. The rewrites take turns, each with the map
  // as it was at its turn: an older view of it written after a newer one
  // would list again a phone that has left.
  std::lock_guard<CheckedMutex> turn(m_openListLock);
  {
    std::lock_guard<CheckedSection> lock(m_previewLock);
    for (const auto& [id, preview] : m_previews) add.insert(std::to_string(id));
    if (removeId != 0 && !m_previews.count(removeId)) remove.insert(std::to_string(removeId));
  }
  if (addId != 0) add.insert(std::to_string(addId));
  remove.erase(std::to_string(addId));
  // A sibling may hold the named mutex for its whole bound: the map is free
  // for look-ups meanwhile. One rewrite under it; ids compared whole.
  m_previewLock.AssertNotHeld();
  UpdateOpenDeviceIds(add, remove);
}

void CMainDlg::NotifyCancelDevAuthorize(int deviceId) {
  neb::CJsonObject data;
  data.Add("deviceId", deviceId);
  neb::CJsonObject message;
  message.Add("type", "notify-cancel-dev-authorize");
  message.Add("data", data);
  PostToWeb(true, true, message.ToString());
}
