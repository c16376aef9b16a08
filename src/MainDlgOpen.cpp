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
#include "common/cef/NoticeWindows.h"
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

}  // namespace

void CMainDlg::OpenPrewWnd(DEVICEINFO info) { OpenOrReopen(std::move(info), 0); }

std::shared_ptr<CPreviewTavroDlg> CMainDlg::OpenOrReopen(DEVICEINFO info, uint64_t handOff) {
  // A phone id of 0 or less opens no window.
  if (info.deviceId <= 0) {
    XLOG(LV_ERR, L"open prew wnd refused, id:{0}").Arg(info.deviceId);
    return nullptr;
  }
  const int deviceId = info.deviceId, oldDeviceId = info.oldDeviceId;
  std::shared_ptr<CPreviewTavroDlg> existing, old, displaced;
  bool refused = false;
  m_previewRegistry.WithPreviews([&](const PreviewMap&) {
    // A page close drops tickets under this lock: one dropped by now leaves
    // the phone to the page, one still kept stays so for this look and the
    // old window's move below.
    if (handOff && !m_previewRegistry.HandOffKept(handOff)) {
      refused = true;
      return;
    }
    existing = m_previewRegistry.FindUsable(deviceId);
    if (oldDeviceId > 0) old = m_previewRegistry.FindUsable(oldDeviceId);
    // An old window is taken for the new phone in the same look: a second
    // request naming the same old phone finds it gone and opens a window of
    // its own, as if it had come later. One closing by now is not taken; a
    // new window opens instead.
    if (existing || !old) return;
    PreviewRegistry::KeyResult keyed = m_previewRegistry.RekeyPrewWnd(oldDeviceId, info);
    refused = keyed.outcome == PreviewRegistry::Keying::kRefused;
    if (keyed.outcome != PreviewRegistry::Keying::kKeyed) old.reset();
    displaced = std::move(keyed.displaced);
  });
  if (refused) return nullptr;

  if (existing) {
    FocusPrewWnd(existing, old, info, handOff);
    return nullptr;
  }
  if (displaced) displaced->CloseOnceUp();
  if (old) {
    ReusePrewWnd(old, deviceId, oldDeviceId);
    return old;
  }
  return MakePrewWnd(std::move(info), handOff);
}

void CMainDlg::FocusPrewWnd(const std::shared_ptr<CPreviewTavroDlg>& existing,
                            const std::shared_ptr<CPreviewTavroDlg>& old, const DEVICEINFO& info, uint64_t handOff) {
  if (info.isMacroRecord || old) {
    auto record = existing->Device();
    if (record && record->isMacroRecord) {
      ShowNoticeAsync(kMacroRecordingToast, old ? old->RenderWnd() : existing->RenderWnd());
      return;
    }
    // A re-open the page dropped meanwhile keeps no request and closes nothing.
    if (!m_previewRegistry.KeepPendingOpen(info, handOff)) return;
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
}

void CMainDlg::ReusePrewWnd(const std::shared_ptr<CPreviewTavroDlg>& old, int deviceId, int oldDeviceId) {
  g_openProbe.Run(deviceId);
  UpdateOpenDeviceList(0, oldDeviceId);
  old->ShowCaption();
  UpdateOpenDeviceList(deviceId, 0);
  m_previewRegistry.MoveToOpenOrderEnd(deviceId, oldDeviceId);
  // The window may have closed and ended since it was taken, its end's
  // removals before the additions above: an id no window holds leaves the
  // lists again.
  std::shared_ptr<CPreviewTavroDlg> holder;
  if (!VisitPrewWnd(&deviceId, holder)) {
    m_previewRegistry.RemoveFromOpenOrder(deviceId);
    UpdateOpenDeviceList(0, deviceId);
    return;
  }
  if (holder == old && old->GetSafeWindow()) old->Reconnect();
}

std::shared_ptr<CPreviewTavroDlg> CMainDlg::MakePrewWnd(DEVICEINFO info, uint64_t handOff) {
  const int deviceId = info.deviceId;
  auto window = std::make_shared<CPreviewTavroDlg>();
  // Its start overlaps the modal thread's: each waits for a first slice
  // on a busy machine, and the render thread's work comes only at the end
  // of the dialog's initialisation.
  window->PrepareRenderThread();
  g_openProbe.Run(deviceId);
  window->SetDeviceInfo(std::move(info));
  // Refused once the close sequence began: nothing would close the window;
  // and for a re-open the page dropped: the phone is the page's.
  PreviewRegistry::KeyResult keyed = m_previewRegistry.KeyPrewWnd(deviceId, window, handOff);
  if (keyed.outcome != PreviewRegistry::Keying::kKeyed) return nullptr;
  if (keyed.displaced) keyed.displaced->CloseOnceUp();
  UpdateOpenDeviceList(deviceId, 0);
  // The thread runs the window it was started for: a later window of the
  // same phone may already hold the map entry. The main window outlives it:
  // the close waits for the previews, and the thread holds the main window
  // through MainDlgRef once the preview has ended.
  if (StartDetachedThread(L"preview modal", [this, deviceId, window] { RunPrewWndModal(deviceId, window); }))
    return window;
  // Its window never comes up: nothing may wait for it or list its phone.
  XLOG(LV_ERR, L"open prew wnd fail, no modal thread, id:{0}").Arg(deviceId);
  ForgetPrewWnd(deviceId, window);
  UpdateOpenDeviceList(0, deviceId);
  return nullptr;
}

void CMainDlg::ReopenPrewWnd(DEVICEINFO info, uint64_t handOff) {
  const int deviceId = info.deviceId;
  if (!m_previewRegistry.HandOffKept(handOff)) return;  // the page closed the phone first
  // Its window is keyed only while the ticket is kept, and a request it
  // keeps goes with a later drop: what is left to close is that window.
  std::shared_ptr<CPreviewTavroDlg> opened = OpenOrReopen(std::move(info), handOff);
  if (m_previewRegistry.EndHandOff(handOff)) return;
  // The page closed the phone once the window was keyed: its close may have
  // looked before. Another window of the phone by now is the page's own.
  if (!opened) return;
  XLOG(LV_INFO, L"re-open closed, the page closed its phone, id:{0}").Arg(deviceId);
  opened->CloseOnceUp();
}

void CMainDlg::DropReopen(uint64_t handOff) { m_previewRegistry.EndHandOff(handOff); }

bool CMainDlg::ForgetPrewWnd(int deviceId, const std::shared_ptr<CPreviewTavroDlg>& window) {
  return m_previewRegistry.ForgetPrewWnd(deviceId, window, [this] { return PublishedWindow() != nullptr; });
}

void CMainDlg::RunPrewWndModal(int deviceId) {
  std::shared_ptr<CPreviewTavroDlg> window;
  if (VisitPrewWnd(&deviceId, window)) RunPrewWndModal(deviceId, std::move(window));
}

void CMainDlg::RunPrewWndModal(int deviceId, std::shared_ptr<CPreviewTavroDlg> window) {
  if (!window) return;
  m_previewRegistry.MoveToOpenOrderEnd(deviceId, deviceId);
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
    if (ForgetPrewWnd(leaving, window)) m_previewRegistry.RemoveFromOpenOrder(leaving);
    UpdateOpenDeviceList(0, leaving);
    if (g_bAppRunning && PublishedWindow()) {
      DEVICEINFO pending;
      const uint64_t handOff = m_previewRegistry.HandOverPendingOpen(leaving, &pending);
      if (handOff && pending.deviceId > 0) {
        XLOG(LV_INFO, L"will open id:{0}, old id:{1}").Arg(pending.deviceId).Arg(pending.oldDeviceId);
        AsyncOpenPreview(this, pending, handOff);
      } else if (handOff) {
        m_previewRegistry.EndHandOff(handOff);
      }
    }
    window.reset();  // a last release destroys the window while the main window is held
  } catch (...) {
    LogCaught({LV_ERR, L"DoModal exit e:{0}, id:{1}", L"DoModal exit id:{0}", nullptr, 0}, deviceId);
  }
}

void SetPreviewOpenProbe(std::function<void(int)> probe) { g_openProbe.Set(std::move(probe)); }

void SetPreviewModalProbe(std::function<void(int)> probe) { g_modalProbe.Set(std::move(probe)); }

std::vector<int> CMainDlg::OpenOrder() { return m_previewRegistry.OpenOrder(); }

void CMainDlg::UpdateOpenDeviceList(int addId, int removeId) {
  m_previewRegistry.UpdateOpenDeviceList(addId, removeId);
}

void CMainDlg::NotifyCancelDevAuthorize(int deviceId) {
  neb::CJsonObject data;
  data.Add("deviceId", deviceId);
  neb::CJsonObject message;
  message.Add("type", "notify-cancel-dev-authorize");
  message.Add("data", data);
  PostToWeb(true, true, message.ToString());
}
