#include "PushMessages.h"

#include <chrono>
#include <cstring>
#include <thread>
#include <utility>

#include "PreviewTavroDlg.h"
#include "PushHost.h"
#include "common/commonfun/KeyNames.h"
#include "common/ProcessLifetime.h"
#include "common/json/CJsonObject.h"
#include "common/sql/Sql.h"
#include "common/task/TaskThreadPool.h"
#include "common/task/ThreadStarter.h"
#include "common/xlog/XLog.h"

PushQueue g_pushQueue;

namespace {

constexpr std::chrono::milliseconds kRunningFlagLook{100};

// The one consumer thread: started by the main window's set-up, joined before
// the window goes. Its lock comes before the queue's.
class PushConsumer {
 public:
  void Start() {
    std::unique_lock<CheckedMutex> lock(m_lock);
    // A stop still joining the previous consumer ends first: the queue's
    // stop flag is that consumer's until then.
    m_joinEnded.wait(lock, [this] {
      m_lock.AssertHeld();
      return !m_joining;
    });
    if (m_thread.joinable()) return;
    g_pushQueue.SetStopped(false);
    m_thread = StartThread(L"push consumer", [] { ConsumePushMessages(); });
  }

  void StopAndJoin() {
    std::thread ending;
    {
      std::lock_guard<CheckedMutex> lock(m_lock);
      if (!m_thread.joinable()) return;
      g_pushQueue.SetStopped(true);
      if (m_thread.get_id() == std::this_thread::get_id()) {
        m_thread.detach();  // a dispatch that ends the window: the loop ends on its own
        return;
      }
      ending = std::move(m_thread);
      m_joining = true;
    }
    // Joined outside the lock: the consumer may itself be stopping.
    ending.join();
    {
      std::lock_guard<CheckedMutex> lock(m_lock);
      m_joining = false;
    }
    m_joinEnded.notify_all();
  }

 private:
  CheckedMutex m_lock;
  std::condition_variable_any m_joinEnded;
  std::thread m_thread;    // under m_lock
  bool m_joining = false;  // under m_lock
};

// Never destroyed: a process that ends without StopAndJoinPushConsumer must not
// take a joinable thread through static destruction.
PushConsumer& Consumer() {
  static PushConsumer& consumer = *new PushConsumer;
  return consumer;
}

// Little-endian 32-bit integer at the start of a payload; false for a payload
// shorter than that, which is then ignored.
bool ReadInt(const void* data, int length, int* out) {
  if (!data || length < 4) return false;
  const auto* b = static_cast<const unsigned char*>(data);
  *out = static_cast<int>(static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 |
                          static_cast<uint32_t>(b[2]) << 16 | static_cast<uint32_t>(b[3]) << 24);
  return true;
}

void OnVideoPush(IPushHost& host, CPreviewTavroDlg& preview, int deviceId, HWND render, int value) {
  XLOG(LV_INFO, L"video push value {0},deviceid:{1}").Arg(value).Arg(deviceId);
  std::shared_ptr<const DEVICEINFO> record = preview.Device();
  switch (static_cast<VideoEvent>(value)) {
    case VideoEvent::kRestartDevice:
    case VideoEvent::kRestartDeviceShowOnly: {
      neb::CJsonObject message;
      message.Add("type", "restart-device");
      message.Add("deviceId", deviceId);
      message.Add("onlyShow", static_cast<VideoEvent>(value) == VideoEvent::kRestartDeviceShowOnly);
      message.Add("data", neb::CJsonObject("{}"));
      PostToWeb(true, false, message.ToString());
      break;
    }
    case VideoEvent::kStartAudio: {
      XLOG(LV_INFO, L"push msg: start audio,{0}").Arg(deviceId);
      int provider = kProvider1;
      if (!preview.GetDevProvider(&provider)) {
        XLOG(LV_ERR, L"get dev provider fail");
        break;
      }
      StartAudioTask task;
      task.previewWindow = preview.GetSafeWindow();
      task.target = TargetOf(deviceId, record.get());
      task.provider = provider;
      host.QueueStartAudio(task);
      break;
    }
    case VideoEvent::kStopAudio: {
      XLOG(LV_INFO, L"push msg: stop audio,{0}").Arg(deviceId);
      StopAudioTask task;
      task.target = TargetOf(deviceId, record.get());
      host.QueueStopAudio(task);
      break;
    }
    case VideoEvent::kAuthFailed:
      host.UpdatePlayState(preview, deviceId, render, PlayState::kAuthFailed);
      break;
    case VideoEvent::kKickedOffline:
      host.UpdatePlayState(preview, deviceId, render, PlayState::kKickedOffline);
      break;
    case VideoEvent::kAuthCancelled:
      XLOG(LV_INFO, L"push msg: cancel dev authorize,{0}").Arg(deviceId);
      host.UpdatePlayState(preview, deviceId, render, PlayState::kAuthCancelled);
      break;
    default:
      break;
  }
}

// The app in front and camera/microphone requests of the phone.
void OnJsonPush(IPushHost& host, CPreviewTavroDlg& preview, int deviceId, const void* data) {
  std::string text = data ? static_cast<const char*>(data) : "";
  neb::CJsonObject json;
  if (!json.Parse(text)) {
    XLOG(LV_ERR, L"push msgex:{0} ,json err").Arg(text);
    return;
  }
  if (json.KeyExist("package_name")) {
    std::string package = json.GetString("package_name");
    if (!package.empty()) {
      XLOG(LV_INFO, L"load keboard,id:{0} at avn push msg, package name:{1}").Arg(deviceId).Arg(package);
      preview.LoadKeyboard(package);
    }
  }
  std::shared_ptr<const DEVICEINFO> record = preview.Device();
  host.OnMediaPushJson(preview.GetSafeWindow(), TargetOf(deviceId, record.get()), text);
}

// Input made on this phone.
void OnInputPush(IPushHost& host, CPreviewTavroDlg& preview, int deviceId, unsigned code, const void* data,
                 int length) {
  preview.NoteInput();
  if (host.ReplaysInputOf(deviceId))
    host.SyncInputToGroup(static_cast<int>(code), static_cast<const char*>(data), length);
}

// The picture size, {"w": width, "h": height}.
void OnPictureSizePush(CPreviewTavroDlg& preview, const void* data, int length) {
  if (!data || length <= 0) return;
  neb::CJsonObject json;
  if (!json.Parse(std::string(static_cast<const char*>(data), static_cast<size_t>(length)))) return;
  auto w = static_cast<uint16_t>(json.GetInt("w", 0));
  auto h = static_cast<uint16_t>(json.GetInt("h", 0));
  // The preview divides by the size it receives, 16 bits each.
  if (w == 0 || h == 0) return;
  preview.PostPictureSize(w, h);
}

// The mouse-hidden hint, or its removal without data.
void OnMouseHintPush(CPreviewTavroDlg& preview, const void* data, int length) {
  std::wstring hint;
  if (length > 0) {
    int key = 0;
    if (!ReadInt(data, length, &key)) return;
    hint = L"鼠标已隐藏，再按\"" + GetKeyName(key) + L"\"可显示鼠标";
  }
  preview.ShowMouseHint(hint);
}

// The stream plays, turned as the phone reports.
void OnOrientationPush(CPreviewTavroDlg& preview, int value) {
  switch (static_cast<PushedOrientation>(value)) {
    case PushedOrientation::kPortrait:
    case PushedOrientation::kPortraitUpsideDown:
      preview.SetOrientation(kPortrait);
      break;
    case PushedOrientation::kLandscape:
    case PushedOrientation::kLandscapeReversed:
      preview.SetOrientation(kLandscape);
      break;
    default:  // the orientation stays
      break;
  }
}

}  // namespace

LRESULT CALLBACK PrewndProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_COPYDATA && lParam) {
    MainDlgRef held;
    if (held.PublishedWindow()) {
      const auto* cds = reinterpret_cast<const COPYDATASTRUCT*>(lParam);
      PushMessage entry;
      entry.renderWindow = hwnd;
      entry.code = static_cast<uint32_t>(cds->dwData);
      entry.length = cds->cbData;
      if (cds->cbData > 0 && cds->lpData) {
        entry.data.reset(new char[cds->cbData + 1]());
        std::memcpy(entry.data.get(), cds->lpData, cds->cbData);
      } else {
        entry.length = 0;
      }
      g_pushQueue.Push(std::move(entry));
    }
  }
  return DefWindowProcW(hwnd, message, wParam, lParam);
}

void PushQueue::Push(PushMessage&& entry) {
  {
    std::lock_guard<CheckedMutex> lock(m_lock);
    m_entries.push_back(std::move(entry));
  }
  m_queued.notify_one();
}

bool PushQueue::WaitPop(PushMessage& entry, std::chrono::milliseconds wait) {
  std::unique_lock<CheckedMutex> lock(m_lock);
  m_queued.wait_for(lock, wait, [this] {
    m_lock.AssertHeld();
    return !m_entries.empty() || m_stopped;
  });
  if (m_stopped) return false;
  if (!m_entries.empty()) {
    entry = std::move(m_entries.front());
    m_entries.pop_front();
  }
  return true;
}

void PushQueue::SetStopped(bool stopped) {
  {
    // Under the lock: the waiting consumer cannot miss the stop.
    std::lock_guard<CheckedMutex> lock(m_lock);
    m_stopped = stopped;
  }
  m_queued.notify_all();
}

std::deque<PushMessage> PushQueue::TakeAll() {
  std::lock_guard<CheckedMutex> lock(m_lock);
  return std::exchange(m_entries, {});
}

void ConsumePushMessages() {
  while (g_bAppRunning) {
    PushMessage entry;
    // A close request clears g_bAppRunning without waking the queue: the
    // consumer looks at the flag at least every 100 ms.
    if (!g_pushQueue.WaitPop(entry, kRunningFlagLook)) return;
    if (!entry.renderWindow) continue;
    // A dispatch that throws is logged and the next message still goes.
    RunGuarded(L"push msg dispatch", [&entry] {
      DispatchPushMessage(entry.renderWindow, entry.code, entry.data.get(), static_cast<int>(entry.length));
    });
  }
}

void StartPushConsumer() { Consumer().Start(); }

void StopAndJoinPushConsumer() { Consumer().StopAndJoin(); }

// The one dispatcher: the preview is found once, by its render window, and
// held for the whole dispatch; the main window too.
void DispatchPushMessage(HWND renderWindow, unsigned code, const void* data, int length) {
  if (!renderWindow) {
    XLOG(LV_ERR, L"copy data hwnd is null");
    return;
  }
  MainDlgRef held;
  IPushHost* host = PushHostOf(held);
  int deviceId = 0;
  std::shared_ptr<CPreviewTavroDlg> preview = host ? host->FindPrewWndByRender(renderWindow, &deviceId) : nullptr;
  if (deviceId <= 0 || !UsablePreview(preview)) {
    XLOG(LV_ERR, L"copy data has not found device id");
    return;
  }
  int value = 0;
  switch (static_cast<PushCode>(code)) {
    case PushCode::kLatency:
      if (ReadInt(data, length, &value)) preview->SetLatency(&value);
      break;
    case PushCode::kConnectionLost:
      if (!ReadInt(data, length, &value)) break;
      host->UpdatePlayState(*preview, deviceId, renderWindow, PlayState::kConnectionLost);
      if (value >= kFirstSoftwareDecodeCode && value <= kLastSoftwareDecodeCode) preview->AskSoftwareDecode();
      break;
    case PushCode::kOrientation:
      if (!ReadInt(data, length, &value)) break;
      host->UpdatePlayState(*preview, deviceId, renderWindow, PlayState::kPlaying);
      OnOrientationPush(*preview, value);
      break;
    case PushCode::kVideoEvent:
      if (ReadInt(data, length, &value)) OnVideoPush(*host, *preview, deviceId, renderWindow, value);
      break;
    case PushCode::kPhoneJson:
      OnJsonPush(*host, *preview, deviceId, data);
      break;
    case PushCode::kInputText:
    case PushCode::kInputKey:
    case PushCode::kInputTouch:
    case PushCode::kInputTouchMove:
      OnInputPush(*host, *preview, deviceId, code, data, length);
      break;
    case PushCode::kStreamEnded:
      host->UpdatePlayState(*preview, deviceId, renderWindow, PlayState::kConnectionLost);
      break;
    case PushCode::kFetchResult:
      if (ReadInt(data, length, &value))
        host->UpdatePlayState(*preview, deviceId, renderWindow,
                              value == kStillFetching ? PlayState::kFetching : PlayState::kConnectionLost);
      break;
    case PushCode::kMacroRecordTime:
    case PushCode::kMacroRecordTimeAlt:
      if (ReadInt(data, length, &value))
        preview->SetMacroRecordTime(static_cast<uint64_t>(static_cast<int64_t>(value)));
      break;
    case PushCode::kPictureSize:
      OnPictureSizePush(*preview, data, length);
      break;
    case PushCode::kMouseHint:
      OnMouseHintPush(*preview, data, length);
      break;
    default:  // codes above kMouseHint among them
      break;
  }
}

void OnSyncCommandResult(CoreDeviceAddr* request, void*, int code) {
  // The request's GUID copy is taken back here, whatever the setting is now.
  char* uuid = request ? static_cast<char*>(request->context) : nullptr;
  if (Sql::Instance()->TestSynRecv())
    XLOG(LV_INFO, L"--syncmd,recv,uuid:{0},code:{1}").Arg(std::string(uuid ? uuid : "")).Arg(code);
  delete[] uuid;
}
