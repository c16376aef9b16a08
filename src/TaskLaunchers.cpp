#include "TaskLaunchers.h"

#include <memory>
#include <string>
#include <utility>

#include "MainDlg.h"
#include "MainDlgHotKeys.h"
#include "MainDlgPassThrough.h"
#include "common/task/ScopedBusy.h"
#include "common/task/TaskThreadPool.h"
#include "common/xlog/XLog.h"
#include "common/task/ThreadStarter.h"

std::atomic<int> g_resizePrewWndsBusy{0};

// The pool's own guard logs what a task throws. The preview rows hold the
// main window for the task's length and do nothing once it has gone.

void AsyncLoadWebUi(CMainDlg* dlg) {
  std::shared_ptr<WebUiLoadGate> gate = dlg->WebUiGate();
  PostAsyncTask([dlg, gate] {
    if (!gate->Enter()) return;  // the window is going or gone
    struct Leave {
      WebUiLoadGate& gate;
      ~Leave() { gate.Leave(); }
    } leave{*gate};
    dlg->LoadWebUi();
  });
}

void AsyncProbeDecoders() {
  PostAsyncTask([] { CMainDlg::ProbeDecoders(); });
}

void AsyncOpenPreview(CMainDlg* dlg, const DEVICEINFO& info, uint64_t handOff) {
  // A hand-off whose task never runs (the pool stopped first) ends as the
  // task goes, whenever that is: the main window is looked for then.
  struct Unrun {
    Unrun(CMainDlg* owner, uint64_t ticket) : dlg(owner), handOff(ticket) {}
    Unrun(const Unrun&) = delete;
    Unrun& operator=(const Unrun&) = delete;
    ~Unrun() {
      if (handOff == 0) return;
      if (MainDlgRef held; held.get() == dlg) dlg->DropReopen(handOff);
    }
    CMainDlg* const dlg;
    uint64_t handOff;  // 0 once the task ran
  };
  auto unrun = std::make_shared<Unrun>(dlg, handOff);
  PostAsyncTask([dlg, info, unrun] {
    const uint64_t ticket = std::exchange(unrun->handOff, 0);
    MainDlgRef held;
    if (held.get() != dlg) return;
    if (ticket)
      dlg->ReopenPrewWnd(info, ticket);
    else
      dlg->OpenPrewWnd(info);
  });
}

void AsyncRestoreShowWindowHotKey(CMainDlg* dlg) {
  PostAsyncTask([dlg] {
    if (MainDlgRef held; held.get() == dlg) RestoreShowWindowHotKey(dlg);
  });
}

void AsyncSaveShortcutOk(const std::string& json, int hotKeyId) {
  PostAsyncTask([json, hotKeyId] { SaveShortcutOk(json, hotKeyId); });
}

void AsyncHandlePreviewJson(CMainDlg* dlg, const std::string& json) {
  PostAsyncTask([dlg, json] {
    if (MainDlgRef held; held.get() == dlg) dlg->HandlePreviewJson(json);
  });
}

void AsyncCloseApp(CMainDlg* dlg, bool /*flag*/) {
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
  PostAsyncTask(body);
}

void AsyncCloseAllPreviews(CMainDlg* dlg) {
  PostAsyncTask([dlg] {
    if (MainDlgRef held; held.get() == dlg) dlg->CloseAllPrewWnds();
  });
}

void AsyncClosePreview(CMainDlg* dlg, int deviceId) {
  PostAsyncTask([dlg, deviceId] {
    if (MainDlgRef held; held.get() == dlg) dlg->ClosePrewWndById(deviceId);
  });
}

void AsyncResizePreviews(CMainDlg* dlg, int size) {
  PostAsyncTask([dlg, size] {
    const ScopedBusy<int> busy(g_resizePrewWndsBusy);
    if (!busy.Taken()) return;
    if (MainDlgRef held; held.get() == dlg) dlg->ResizePrewWnds(size);
  });
}

// ---- camera and microphone pass-through ----

namespace {
// Runs body with the main window while dlg is still the published one.
template <class F>
void PostForMainDlg(CMainDlg* dlg, F body) {
  PostAsyncTask([dlg, body = std::move(body)]() mutable {
    if (MainDlgRef held; held && (!dlg || held.get() == dlg)) body(held.get());
  });
}

// A phone's request with its ticket, its place in its device's order, taken
// as it comes (on the push consumer).
constexpr bool kCamera = true, kMicrophone = false;
template <class Start>
Start InStartOrder(Start start, bool camera) {
  if (start.dlg) start.ticket = start.dlg->TakePassThroughTicket(camera);
  return start;
}
template <class Stop>
Stop InStopOrder(Stop stop, bool camera) {
  if (stop.dlg) stop.ticket = stop.dlg->TakePassThroughStopTicket(camera, stop.target);
  return stop;
}
}  // namespace

void AsyncStartAudio(const StartAudioTask& task) {
  PostForMainDlg(task.dlg, [task = InStartOrder(task, kMicrophone)](CMainDlg* dlg) { dlg->StartAudio(task); });
}

void AsyncStopAudio(const StopAudioTask& task) {
  PostForMainDlg(task.dlg, [task = InStopOrder(task, kMicrophone)](CMainDlg* dlg) { dlg->StopAudio(task); });
}

void AsyncStopCamera(const StopCameraArgs& args) {
  PostForMainDlg(args.dlg, [args = InStopOrder(args, kCamera)](CMainDlg* dlg) { dlg->StopCamera(args); });
}

void AsyncStartMicrophone(const StartMicrophoneArgs& args) {
  PostForMainDlg(args.dlg, [args = InStartOrder(args, kMicrophone)](CMainDlg* dlg) { dlg->StartMicrophone(args); });
}

void AsyncStopMicrophone(const StopMicrophoneArgs& args) {
  PostForMainDlg(args.dlg, [args = InStopOrder(args, kMicrophone)](CMainDlg* dlg) { dlg->StopMicrophone(args); });
}

void AsyncStopCameraStream(const StopCameraStreamTask& task) {
  PostForMainDlg(nullptr, [task](CMainDlg* dlg) { dlg->StopCameraStream(task); });
}

void AsyncStopMicrophoneStream(const StopMicrophoneStreamTask& task) {
  PostForMainDlg(nullptr, [task](CMainDlg* dlg) { dlg->StopMicrophoneStream(task); });
}

void AsyncMediaGraphFailure(CMainDlg* dlg, LocalMediaKind kind) {
  PostForMainDlg(dlg, [kind](CMainDlg* main) { main->OnMediaGraphFailure(kind); });
}
