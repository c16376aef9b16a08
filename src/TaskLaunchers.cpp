#include "TaskLaunchers.h"

#include <exception>
#include <thread>

#include "MainDlg.h"
#include "MainDlgHotKeys.h"
#include "MainDlgPassThrough.h"
#include "common/task/TaskThreadPool.h"
#include "common/xlog/XLog.h"
#include "common/task/ThreadStarter.h"

std::atomic<int> g_resizePrewWndsBusy{0};

namespace {
// Exceptions never reach the pool worker. The preview rows hold the main
// window for the task's length and do nothing once it has gone.
template <class F>
void Post(const wchar_t* name, F body) {
  PostAsyncTask([name, body = std::move(body)]() mutable { RunGuarded(name, body); });
}
}  // namespace

void AsyncLoadWebUi(CMainDlg* dlg) {
  std::shared_ptr<WebUiLoadGate> gate = dlg->m_webUiGate;
  Post(L"load web ui", [dlg, gate] {
    if (!gate->Enter()) return;  // the window is going or gone
    struct Leave {
      WebUiLoadGate& gate;
      ~Leave() { gate.Leave(); }
    } leave{*gate};
    dlg->LoadWebUi();
  });
}

void AsyncProbeDecoders() {
  Post(L"probe decoders", [] { CMainDlg::ProbeDecoders(); });
}

void AsyncOpenPreview(CMainDlg* dlg, const DEVICEINFO& info) {
  Post(L"open preview", [dlg, info] {
    if (MainDlgRef held; held.get() == dlg) dlg->OpenPrewWnd(info);
  });
}

void AsyncRestoreShowWindowHotKey(CMainDlg* dlg) {
  Post(L"restore hot key", [dlg] {
    if (MainDlgRef held; held.get() == dlg) RestoreShowWindowHotKey(dlg);
  });
}

void AsyncSaveShortcutOk(const std::string& json, int hotKeyId) {
  Post(L"save shortcut", [json, hotKeyId] { SaveShortcutOk(json, hotKeyId); });
}

void AsyncHandlePreviewJson(CMainDlg* dlg, const std::string& json) {
  Post(L"preview json", [dlg, json] {
    if (MainDlgRef held; held.get() == dlg) dlg->HandlePreviewJson(json);
  });
}

void AsyncCloseApp(CMainDlg* dlg, bool flag) {
  (void)flag;
  // A thread of its own: the close never queues behind page work on the pool.
  auto body = [dlg] {
    MainDlgRef held;
    if (held.get() != dlg) {
      XLOG(LV_ERR, L"close app: the main window is gone");
      return;
    }
    dlg->CloseApp();
  };
  if (StartDetachedThread(L"close app", body)) return;
  XLOG(LV_ERR, L"close app: no thread of its own, on the pool");
  Post(L"close app", body);
}

void AsyncCloseAllPreviews(CMainDlg* dlg) {
  Post(L"close all previews", [dlg] {
    if (MainDlgRef held; held.get() == dlg) dlg->CloseAllPrewWnds();
  });
}

void AsyncClosePreview(CMainDlg* dlg, int deviceId) {
  Post(L"close preview", [dlg, deviceId] {
    if (MainDlgRef held; held.get() == dlg) dlg->ClosePrewWndById(deviceId);
  });
}

void AsyncResizePreviews(CMainDlg* dlg, int size) {
  Post(L"resize previews", [dlg, size] {
    int idle = 0;
    if (!g_resizePrewWndsBusy.compare_exchange_strong(idle, 1)) return;
    struct Clear {
      ~Clear() { g_resizePrewWndsBusy = 0; }
    } clear;
    if (MainDlgRef held; held.get() == dlg) dlg->ResizePrewWnds(size);
  });
}

// ---- camera and microphone pass-through ----

namespace {
// Runs body with the main window while dlg is still the published one.
template <class F>
void PostForMainDlg(const wchar_t* name, CMainDlg* dlg, F body) {
  Post(name, [dlg, body = std::move(body)]() mutable {
    if (MainDlgRef held; held && (!dlg || held.get() == dlg)) body(held.get());
  });
}
}  // namespace

void AsyncStartAudio(const StartAudioTask& task) {
  PostForMainDlg(L"start audio", task.dlg, [task](CMainDlg* dlg) { dlg->StartAudio(task); });
}

void AsyncStopAudio(const StopAudioTask& task) {
  PostForMainDlg(L"stop audio", task.dlg, [task](CMainDlg* dlg) { dlg->StopAudio(task); });
}

void AsyncStopCamera(const StopCameraArgs& args) {
  PostForMainDlg(L"stop camera", args.dlg, [args](CMainDlg* dlg) { dlg->StopCamera(args); });
}

void AsyncStartMicrophone(const StartMicrophoneArgs& args) {
  PostForMainDlg(L"start microphone", args.dlg, [args](CMainDlg* dlg) { dlg->StartMicrophone(args); });
}

void AsyncStopMicrophone(const StopMicrophoneArgs& args) {
  PostForMainDlg(L"stop microphone", args.dlg, [args](CMainDlg* dlg) { dlg->StopMicrophone(args); });
}

void AsyncStopCameraStream(const StopCameraStreamTask& task) {
  PostForMainDlg(L"stop camera stream", nullptr, [task](CMainDlg* dlg) { dlg->StopCameraStream(task); });
}

void AsyncStopMicrophoneStream(const StopMicrophoneStreamTask& task) {
  PostForMainDlg(L"stop microphone stream", nullptr, [task](CMainDlg* dlg) { dlg->StopMicrophoneStream(task); });
}

void AsyncMediaGraphFailure(CMainDlg* dlg, LocalMediaKind kind) {
  PostForMainDlg(L"media graph failure", dlg, [kind](CMainDlg* main) { main->OnMediaGraphFailure(kind); });
}
