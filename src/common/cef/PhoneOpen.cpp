// The page's requests that open phones: one phone (also to record a macro on
// it) or several in a row. The record goes to the main window by value.
#include <windows.h>

#include <functional>
#include <memory>
#include <string>

#include "common/ProcessLifetime.h"
#include "common/cef/BridgeDispatch.h"
#include "common/cef/DeviceInfo.h"
#include "common/cef/PreviewBound.h"
#include "common/commonfun/NamedObjects.h"
#include "common/sql/Sql.h"
#include "common/task/TaskThreadPool.h"
#include "common/ui/UiThreadDispatcher.h"
#include "common/xlog/XLog.h"

namespace {

constexpr DWORD kMultiOpenStepMs = 400;
constexpr DWORD kArrangeDelayMs = 1000;

// uid, token and useStatus of the signed-in user; left empty without "userInfo".
void ReadUserInfo(const neb::CJsonObject& data, DEVICEINFO* info) {
  neb::CJsonObject user;
  if (!data.Get("userInfo", user) || !user.IsObject()) return;
  info->uid = user.GetString("uid");
  info->token = user.GetString("token");
  info->useStatus = user.GetInt("useStatus", 0);
}

// The members a phone of either request carries.
void ReadPhone(const neb::CJsonObject& phone, DEVICEINFO* info) {
  info->deviceId = phone.GetInt("deviceid", 0);
  info->authParams = phone.GetString("auth_params");
  info->deviceName = phone.GetString("devicename");
  info->ip = phone.GetString("ip");
  info->port = phone.GetInt("port", 0);
  info->cardType = phone.GetInt("cardType", 0);
  if (const uint64_t closeTime = phone.GetUInt64("closeTime", 0)) info->closeTime = closeTime;
}

// Open previews are bounded by the rule the page asks before it opens one;
// a phone that takes an open phone's window adds no preview.
bool WithinPreviewBound(const DEVICEINFO& info) {
  bool may = false;
  if (!MayOpenPreview(std::to_string(info.deviceId), &may)) {
    XLOG(LV_ERR, L"open prew wnd refused, the open phones cannot be read, id:{0}").Arg(info.deviceId);
    return false;
  }
  if (may) return true;
  if (info.oldDeviceId > 0 && ReadOpenDeviceIds().count(std::to_string(info.oldDeviceId))) return true;
  XLOG(LV_ERR, L"open prew wnd refused, {0} previews open at most, id:{1}")
      .Arg(MaxOpenPreviews())
      .Arg(info.deviceId);
  return false;
}

}  // namespace

void CefWebClient::OpenCloudPhone(const neb::CJsonObject& message) {
  neb::CJsonObject data;
  if (!message.Get("data", data) || !data.IsObject()) return;
  DEVICEINFO info;
  ReadPhone(data, &info);
  // A phone id of 0 or less opens no window.
  if (info.deviceId <= 0) return;
  info.ucid = std::to_string(data.GetUInt64("ucid", 0));
  info.oldDeviceId = data.GetInt("oldDeviceId", 0);
  ReadUserInfo(data, &info);
  info.videoQuality = static_cast<VideoQuality>(Sql::Instance()->CloudphonePix());
  info.isMacroRecord = message.GetString("type") == "request-start-macro-record";
  info.macroRecordUcid = data.GetString("macroRecordUcid");
  info.windowId = data.GetString("windowId");

  if (!WithinPreviewBound(info)) return;
  const int oldDeviceId = info.oldDeviceId;
  if (!GetBridgeHost()->OpenPrewWnd(std::move(info))) return;
  // The page's box about the old phone has had its say.
  if (oldDeviceId > 0 && m_messageBox) {
    if (HWND box = m_messageBox->Window()) ::PostMessageW(box, WM_CLOSE, 0, 0);
  }
}

namespace {

// Hands fn to the task pool after ms through a one-shot timer of the UI
// dispatcher: a pause between phones holds no thread. Without a dispatcher
// (no main window's thread) the caller waits. False when no timer could be
// set: fn is dropped and the caller goes on without the pause.
class DelayedPoolTask final : public Runable {
 public:
  explicit DelayedPoolTask(std::function<void()> fn) : m_fn(std::move(fn)) {}
  void Run() override {
    g_uiThreadDispatcher->KillTimer(&m_timer);  // released once Run returns
    if (m_fn) PostAsyncTask(std::move(m_fn));
    m_fn = nullptr;
  }
  UINT_PTR m_timer = 0;  // written and read under the dispatcher's lock

 private:
  std::function<void()> m_fn;
};

bool AfterPause(DWORD ms, std::function<void()> fn) {
  if (!g_uiThreadDispatcher) {
    Sleep(ms);
    fn();
    return true;
  }
  auto* task = new DelayedPoolTask(std::move(fn));
  if (g_uiThreadDispatcher->SetTimer(&task->m_timer, ms, task)) return true;
  XLOG(LV_ERR, L"pause of {0} ms not set, going on without it").Arg(static_cast<long long>(ms));
  return false;
}

// One multi-open on its way: the phone at `next` opens at the next step.
struct MultiOpenRun {
  DEVICEINFO info;
  neb::CJsonObject phones;
  int count = 0;
  int next = 0;
  bool sort = false;
};

void AskForArrangement(IBridgeHost* host) {
  if (!host->MainWindow()) return;
  neb::CJsonObject event;
  event.Add("type", "pc-arrange-cloundphone");
  event.Add("data", neb::CJsonObject("{}"));
  host->PostToWeb(true, false, event.ToString());
}

// A close, or the main window going, drops the phones still to open.
void MultiOpenStep(std::shared_ptr<MultiOpenRun> run) {
  IBridgeHost* host = GetBridgeHost();
  for (;;) {
    if (!host->MainWindow() || !g_bAppRunning) return;
    if (run->next < run->count) {
      ReadPhone(run->phones[static_cast<unsigned>(run->next++)], &run->info);
      if (run->info.deviceId > 0 && !WithinPreviewBound(run->info)) continue;
      host->OpenPrewWnd(run->info);  // the main window drops an id of 0 or less
      if (AfterPause(kMultiOpenStepMs, [run] { MultiOpenStep(run); })) return;
      continue;
    }
    if (!run->sort) return;
    if (run->count > 0) {
      run->count = 0;  // the pause before the arrangement is taken once
      if (AfterPause(kArrangeDelayMs, [run] { MultiOpenStep(run); })) return;
      continue;
    }
    AskForArrangement(host);
    return;
  }
}

}  // namespace

void CefWebClient::OpenMoreCloudPhones(const neb::CJsonObject& message) {
  neb::CJsonObject data = message.GetSubObject("data");
  if (!data.IsObject()) return;
  auto run = std::make_shared<MultiOpenRun>();
  run->info.ucid = std::to_string(data.GetUInt64("ucid", 0));
  ReadUserInfo(data, &run->info);
  run->info.videoQuality = static_cast<VideoQuality>(Sql::Instance()->CloudphonePix());
  run->phones = data.GetSubArray("deviceArr");
  run->count = run->phones.IsArray() ? run->phones.GetArraySize() : 0;
  run->sort = data.GetBool("isSort", false);
  MultiOpenStep(std::move(run));
}
