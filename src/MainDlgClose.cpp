// The close sequence: the local HTTP server, child web windows and previews
// go, this instance's phones leave the shared list, a pending update starts,
// and the process ends on the UI thread.
#include <softpub.h>
#include <windows.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "MainDlg.h"
#include "PreviewTavroDlg.h"
#include "PushMessages.h"
#include "LoadSettings.h"
#include "common/ProcessLifetime.h"
#include "common/cef/NoticeToasts.h"
#include "common/commonfun/NamedObjects.h"
#include "common/commonfun/SystemFacts.h"
#include "common/path_mgr/PathMgr.h"
#include "common/ui/LiveWindow.h"
#include "common/xlog/XLog.h"
#include "include/cef_app.h"

namespace {

// The close sequence's wait for the previews is given as 299 steps of 10 ms
// (about three seconds); the process then ends with whatever is still open.
constexpr int kPreviewWaitSteps = 299;
constexpr DWORD kPreviewWaitStepMs = 10;

// A downloaded installer runs only with a signature the system trusts.
bool InstallerTrusted(const std::wstring& path) {
  WINTRUST_FILE_INFO file{};
  file.cbStruct = sizeof(file);
  file.pcwszFilePath = path.c_str();
  WINTRUST_DATA data{};
  data.cbStruct = sizeof(data);
  data.dwUIChoice = WTD_UI_NONE;
  data.fdwRevocationChecks = WTD_REVOKE_WHOLECHAIN;
  data.dwUnionChoice = WTD_CHOICE_FILE;
  data.pFile = &file;
  data.dwStateAction = WTD_STATEACTION_VERIFY;
  GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
  const LONG verdict = WinVerifyTrust(nullptr, &action, &data);
  data.dwStateAction = WTD_STATEACTION_CLOSE;
  WinVerifyTrust(nullptr, &action, &data);
  if (verdict == 0) return true;
  XLOG(LV_ERR, L"update not started, signature check of {0} failed:{1}")
      .Arg(path)
      .Arg(static_cast<long long>(static_cast<uint32_t>(verdict)));
  return false;
}

// The previews with a window and a render thread that this close has not
// taken yet; they join closing, so that each is asked to close once.
PreviewList TakeUnclosed(const PreviewRegistry& registry, const PreviewMap& previews,
                         std::set<const CPreviewTavroDlg*>* closing) {
  registry.AssertLocked();
  PreviewList out;
  for (auto& [id, preview] : previews) {
    if (!preview->Rendering() || !preview->GetSafeWindow()) continue;
    if (closing->insert(preview.get()).second) out.push_back(preview);
  }
  return out;
}

// Outside the map's lock: hiding waits for the preview's thread, which may
// be placing a window under that lock.
void HidePreviews(const PreviewList& previews) {
  for (auto& preview : previews) {
    if (HWND wnd = preview->PublishedWindow(); IsLiveWindow(wnd)) ::ShowWindow(wnd, SW_HIDE);
  }
}

void ClosePreviews(const PreviewList& previews) {
  for (auto& preview : previews) preview->ClosePrewWnd(CPreviewBaseDlg::kCloseSavingNow);
}

void StartPendingUpdate() {
  XLOG(LV_INFO, L"start updata");
  const std::wstring path = PathMgr::Instance()->GetRootPath() + L"tavro_new.exe";
  XLOG(LV_INFO, L" updata new version, path:{0}").Arg(path);
  if (!InstallerTrusted(path)) {
    // Nothing takes over from this process: end it as without an update.
    g_updatePending = false;
    return;
  }
  ShellExecuteW(nullptr, L"open", path.c_str(), L"from=update", nullptr, SW_SHOWNORMAL);
  Sleep(200);  // the new client gets 200 ms to start: nothing tells when it has
}

}  // namespace

void CMainDlg::CloseApp() {
  XLOG(LV_INFO, L"close app");
  // The process ends below without the window's destructor.
  StopAndJoinUploadWork();
  NoticeToasts::Instance().StopAndJoin();
  m_httpServer.Stop();
  XLOG(LV_INFO, L"stop h s end");

  CloseChildWebWindow("", true);

  // The registry keys no preview once g_bAppRunning is clear; those still
  // being placed now are ended by the wait below once their windows are up.
  OpenDeviceIds mine;
  std::set<const CPreviewTavroDlg*> closing;
  PreviewList toClose;
  m_previewRegistry.WithPreviews([&](const PreviewMap& previews) {
    for (auto& [id, preview] : previews) mine.insert(std::to_string(id));
    toClose = TakeUnclosed(m_previewRegistry, previews, &closing);
  });
  m_previewRegistry.AssertNotLocked();
  HidePreviews(toClose);

  // Other instances write the list too: one locked rewrite, ids compared whole.
  RemoveOpenDeviceIds(mine);

  XLOG(LV_INFO, L"start send close prev");
  ClosePreviews(toClose);
  XLOG(LV_INFO, L"end send close prev");

  // Posted: the window's thread may be waiting on this one.
  if (HWND self = PublishedWindow()) ::PostMessageW(self, kTitleBarRequestMessage, kCloseTitleBar, 0);

  XLOG(LV_INFO, L"start join delay th");
  m_sync.JoinReplayThread();
  StopAndJoinPushConsumer();

  XLOG(LV_INFO, L"start wait close prev");
  for (int step = 0; step < kPreviewWaitSteps; ++step) {
    size_t open = 0;
    PreviewList placed;
    m_previewRegistry.WithPreviews([&](const PreviewMap& previews) {
      open = previews.size();
      if (open != 0) {
        XLOG(LV_INFO, L"prev wnd has {0}").Arg(static_cast<long long>(open));
        placed = TakeUnclosed(m_previewRegistry, previews, &closing);
      }
    });
    // The last step's pause stays, but never under the lock the previews
    // take to leave the map.
    if (open == 0) {
      Sleep(kPreviewWaitStepMs);
      break;
    }
    HidePreviews(placed);
    ClosePreviews(placed);
    Sleep(kPreviewWaitStepMs);
  }
  XLOG(LV_INFO, L"end wait close prev");

  if (g_updatePending) StartPendingUpdate();

  XLOG(LV_INFO, L"close app end");
  g_appClosing.exchange(true);

  auto terminate = [this] { TerminateAndExit(); };
  g_uiThreadDispatcher->Post(m_uiTaskOwner.Key(), new FunctionRunable<decltype(terminate)>(terminate));
}

void CMainDlg::TerminateAndExit() {
  // The browser's own shut-down: its processes end and its profile goes.
  CefShutdown();
  if (!g_updatePending) {
    const DWORD self = GetCurrentProcessId();
    for (DWORD pid : GetChildProcessIds(self)) {
      HANDLE child = OpenProcess(PROCESS_TERMINATE, FALSE, pid);
      if (child) {
        TerminateProcess(child, 0);
        CloseHandle(child);
        XLOG(LV_INFO, L"TerminateProcess :{0} succ").Arg(static_cast<long long>(pid));
      } else {
        XLOG(LV_INFO, L"TerminateProcess :{0} fail").Arg(static_cast<long long>(pid));
      }
    }
    XLOG(LV_INFO, L"TerminateProcess main:{0} succ").Arg(static_cast<long long>(self));
    if (g_osVersionCode < kOsVersionWindows11 || !m_webUiLoad.PageLoaded()) {
      XLog::LogManager::Instance().Flush();
      TerminateProcess(GetCurrentProcess(), 0);
    }
  }
  XLog::LogManager::Instance().Flush();
  EndDialog(-1);
  ExitProcess(static_cast<UINT>(-1));
}
