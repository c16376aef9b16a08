// Synchronised control of a group as the main window drives it: the page
// names a main phone and its group, the main phone's preview opens or comes
// to the front, the others close or leave the group's button, and the page
// or the main preview suspends, continues and stops the group. The group's
// state and its replays are SyncControl's.
#include <windows.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "MainDlg.h"
#include "PreviewTavroDlg.h"
#include "common/json/CJsonObject.h"
#include "common/sql/Sql.h"
#include "common/ui/LiveWindow.h"
#include "common/xlog/XLog.h"

void CMainDlg::StartBatchControl(DEVICEINFO& mainDevice, const BatchControlGroup& group) {
  m_sync.SetMainId(mainDevice.deviceId);
  mainDevice.syncRunning = m_sync.Running();
  XLOG(LV_INFO, L"syn timer iter:{0}").Arg(static_cast<long long>(Sql::Instance()->BatchPreviewRefreshDelay()));

  std::map<int, std::shared_ptr<CPreviewTavroDlg>> previews =
      m_previewRegistry.WithPreviews([](const PreviewMap& open) { return open; });
  const int mainId = m_sync.MainId();
  std::shared_ptr<CPreviewTavroDlg> mainPreview;
  std::vector<int> groupPreviews;
  for (const auto& [id, preview] : previews) {
    if (!UsablePreview(preview)) continue;
    if (id == mainId)
      mainPreview = preview;
    else if (group.count(id))
      groupPreviews.push_back(id);
  }

  // The new main preview opens where the previous one is.
  const int prevMainId = m_sync.PrevMainId();
  if (prevMainId >= 1) {
    auto it = previews.find(prevMainId);
    HWND prev = it != previews.end() && UsablePreview(it->second) ? it->second->GetSafeWindow() : nullptr;
    if (IsLiveWindow(prev) && !::IsIconic(prev)) ::GetWindowRect(prev, &mainDevice.initialRect);
  }

  const bool running = m_sync.Running();
  for (int id : groupPreviews) {
    const auto& preview = previews[id];
    if (!UsablePreview(preview)) continue;
    if (Sql::Instance()->SyncCtlCloseOtherDevices())
      preview->ClosePrewWnd(CPreviewBaseDlg::kCloseSavingByTask);
    else
      preview->SetSyncState(running, false, false);
  }

  if (mainPreview && ::IsWindow(mainPreview->GetSafeWindow())) {
    mainPreview->SetSyncState(running, true, false);
    ::SetForegroundWindow(mainPreview->GetSafeWindow());
  } else {
    OpenPrewWnd(mainDevice);
  }

  std::string syncTime;
  Sql::Instance()->Get("sync-time", &syncTime);
  m_sync.SetDelaySeconds(ParseSyncTimeSeconds(syncTime));
  m_sync.ReadyGroup(mainId, group, mainDevice.uid, mainDevice.token);
  XLOG(LV_INFO, L"start send startup syn, main deviceid:{0},sync delay:{1}s")
      .Arg(m_sync.MainId())
      .Arg(m_sync.DelaySeconds());
}

std::string BatchControlStatusJson(int status) {
  neb::CJsonObject data;
  data.Add("status", status);
  neb::CJsonObject message;
  message.Add("type", "batch-control-status");
  message.Add("data", data);
  return message.ToString();
}

void CMainDlg::SetBatchControlStatus(int mainDeviceId, int status, bool updatePreview, bool notifyWeb) {
  if (notifyWeb) PostToWeb(true, false, BatchControlStatusJson(status));
  bool inGroup = true;
  if (status == kBatchControlStop) {
    m_sync.Stop();
    inGroup = false;
  } else if (status != kBatchControlSuspend) {
    m_sync.SetRunning(true);
  } else {
    m_sync.SetRunning(false);
    XLOG(LV_INFO, L"syn timer suspend get prew");
  }
  if (!updatePreview) return;
  std::shared_ptr<CPreviewTavroDlg> preview;
  if (VisitPrewWnd(&mainDeviceId, preview) && UsablePreview(preview)) preview->SetSyncState(m_sync.Running(), inGroup, false);
}
