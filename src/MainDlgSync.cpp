// Synchronised control of a group: the page names a main phone and its
// group; input on the main phone's preview is replayed on every other phone
// of the group, at once or after a per-phone delay chosen when the group
// starts. The replay thread sends the delayed ones when due.
#include <qv_core.h>
#include <windows.h>

#include <charconv>
#include <chrono>
#include <climits>
#include <cstring>
#include <exception>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "MainDlg.h"
#include "PreviewTavroDlg.h"
#include "common/commonfun/ScopedLock.h"
#include "common/json/CJsonObject.h"
#include "common/sql/Sql.h"
#include "common/xlog/XLog.h"

namespace {

constexpr int kDelayFactor = 1234;
constexpr int kReplayPollMs = 5;
constexpr char kAdbKeyboardCommand[] = "ime set com.android.adbkeyboard/.AdbIME";

// The block a replay goes out with: the phone's address and control port.
CoreDeviceAddr ReplayBlock(const std::string& ip, int port) {
  CoreDeviceAddr block;
  block.Clear();
  block.ip = ip.c_str();
  block.port = port;
  return block;
}

bool Usable(const std::shared_ptr<CPreviewTavroDlg>& preview) {
  return preview && !preview->m_closed && preview->GetSafeWindow();
}

// A number of the C library's rand() kind, 0..32767.
int NextReplayRandom() {
  thread_local std::minstd_rand generator{std::random_device{}()};
  return std::uniform_int_distribution<int>(0, 32767)(generator);
}

}  // namespace

int ParseSyncTimeSeconds(const std::string& text) {
  if (text.empty()) return 0;
  for (char c : text)
    if (c < '0' || c > '9') return 0;
  // Too large for an int counts as no delay rather than wrapping.
  long long value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value > INT_MAX) return 0;
  return static_cast<int>(value);
}

int64_t SyncReplayDelay(int random, int seconds) {
  // In 64 bits: seconds * 1000 neither overflows nor wraps to a zero divisor.
  if (seconds <= 0) return 0;
  return static_cast<int64_t>(random) * kDelayFactor % (static_cast<int64_t>(seconds) * 1000);
}

void SendSyncInput(const std::string& ip, int port, int code, const char* data, int length) {
  const CoreDeviceAddr block = ReplayBlock(ip, port);
  switch (code) {
    case 102:
      qv_core_send_text_event(&block, data, length, 0);
      break;
    case 103:
      qv_core_send_key_event(&block, data, length, 0);
      break;
    case 104:
      qv_core_send_touch_updown_msg(&block, data, length, 0);
      break;
    case 105:
      qv_core_send_touch_move_msg(&block, data, length, 0);
      break;
    default:
      break;
  }
}

void CMainDlg::StartBatchControl(DEVICEINFO& mainDevice, const BatchControlGroup& group) {
  if (m_syncMainId != -1) m_syncPrevMainId = m_syncMainId.load();
  m_syncMainId = mainDevice.deviceId;
  mainDevice.syncRunning = m_syncRunning != 0;
  XLOG(LV_INFO, L"syn timer iter:{0}").Arg(static_cast<long long>(Sql::Instance()->m_batchPreviewRefreshDelay));

  std::map<int, std::shared_ptr<CPreviewTavroDlg>> previews;
  {
    ScopedLock lock(&m_previewLock);
    previews = m_previews;
  }
  const int mainId = m_syncMainId;
  std::shared_ptr<CPreviewTavroDlg> mainPreview;
  std::vector<int> groupPreviews;
  for (const auto& [id, preview] : previews) {
    if (!Usable(preview)) continue;
    if (id == mainId)
      mainPreview = preview;
    else if (group.count(id))
      groupPreviews.push_back(id);
  }

  // The new main preview opens where the previous one is.
  const int prevMainId = m_syncPrevMainId;
  if (prevMainId >= 1) {
    auto it = previews.find(prevMainId);
    HWND prev = it != previews.end() && Usable(it->second) ? it->second->GetSafeWindow() : nullptr;
    if (prev && ::IsWindow(prev) && !::IsIconic(prev)) ::GetWindowRect(prev, &mainDevice.initialRect);
  }

  const bool running = m_syncRunning != 0;
  for (int id : groupPreviews) {
    const auto& preview = previews[id];
    if (!Usable(preview)) continue;
    if (Sql::Instance()->m_syncCtlCloseOtherDevices)
      preview->ClosePrewWnd(1, 0, 1);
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
  m_syncDelay = ParseSyncTimeSeconds(syncTime);

  if (!group.empty()) {
    {
      ScopedLock lock(&m_syncGroupLock);
      m_syncGroup.clear();
    }
    const int seconds = m_syncDelay;
    for (const auto& [id, entry] : group) {
      if (id == mainId) continue;
      BatchControlDevice device = entry;
      if (seconds > 0) device.delay = SyncReplayDelay(NextReplayRandom(), seconds);
      device.port = device.port + 1;
      XLOG(LV_INFO, L"send startup syn cmd, deviceid:{0},sync delay:{1}ms")
          .Arg(id)
          .Arg(static_cast<long long>(device.delay));
      {
        ScopedLock lock(&m_syncGroupLock);
        m_syncGroup[id] = device;
      }
      CoreDeviceAddr block = ReplayBlock(device.ip, device.port);
      qv_core_send_user_login_data(&block, mainDevice.uid.c_str(), mainDevice.token.c_str(), 0);
      qv_core_send_adb_command_msg(&block, kAdbKeyboardCommand, 0, 0);
    }
  }
  XLOG(LV_INFO, L"start send startup syn, main deviceid:{0},sync delay:{1}s")
      .Arg(m_syncMainId.load())
      .Arg(m_syncDelay.load());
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
  if (status == 2) {
    m_syncRunning = 1;
    m_syncMainId = -1;
    m_syncPrevMainId = -1;
    {
      ScopedLock lock(&m_syncGroupLock);
      m_syncGroup.clear();
    }
    // Replays of a stopped group are not sent after the stop.
    size_t dropped = 0;
    {
      ScopedLock lock(&m_syncInputLock);
      dropped = m_syncInputs.size();
      m_syncInputs.clear();
    }
    if (dropped) XLOG(LV_INFO, L"sync stopped, queued replays dropped:{0}").Arg(static_cast<long long>(dropped));
    inGroup = false;
  } else if (status != 0) {
    m_syncRunning = 1;
  } else {
    m_syncRunning = 0;
    XLOG(LV_INFO, L"syn timer suspend get prew");
  }
  if (!updatePreview) return;
  std::shared_ptr<CPreviewTavroDlg> preview;
  if (VisitPrewWnd(&mainDeviceId, preview) && Usable(preview)) preview->SetSyncState(m_syncRunning != 0, inGroup, false);
}

void CMainDlg::QueueSyncReplay(const BatchControlDevice& device, int kind, int code, const char* data, int length) {
  SyncDelayItem item;
  item.kind = kind;
  item.code = code;
  item.length = length;
  item.deviceId = device.deviceId;
  item.ip = device.ip;
  item.port = device.port;
  item.deviceName = device.deviceName;
  item.dueTick = GetTickCount64() + static_cast<uint64_t>(device.delay);
  if (length > 0 && data) {
    item.data.reset(new char[static_cast<size_t>(length) + 1]());
    std::memcpy(item.data.get(), data, static_cast<size_t>(length));
  }
  ScopedLock lock(&m_syncInputLock);
  m_syncInputs.push_back(std::move(item));
}

void CMainDlg::SyncInputToGroup(int code, const char* data, int length) {
  // Phones without a delay need only their address, copied into room this
  // thread keeps: an input to a large group allocates nothing for them.
  // Phones with a delay are copied whole for their queued item.
  struct Immediate {
    std::string ip;
    int port = 0;
  };
  thread_local std::vector<Immediate> immediate;
  immediate.clear();
  std::vector<BatchControlDevice> delayed;
  {
    ScopedLock lock(&m_syncGroupLock);
    for (const auto& [id, device] : m_syncGroup) {
      if (device.delay == 0) {
        immediate.emplace_back();
        immediate.back().ip = device.ip;
        immediate.back().port = device.port;
      } else {
        delayed.push_back(device);
      }
    }
  }
  for (const Immediate& target : immediate) SendSyncInput(target.ip, target.port, code, data, length);
  for (const BatchControlDevice& device : delayed) QueueSyncReplay(device, 0, code, data, length);
}

void CMainDlg::SyncDelayListThread() {
  std::list<SyncDelayItem> due;
  while (g_bAppRunning) {
    try {
      due.clear();
      const uint64_t now = GetTickCount64();
      {
        ScopedLock lock(&m_syncInputLock);
        for (auto it = m_syncInputs.begin(); it != m_syncInputs.end() && g_bAppRunning;) {
          auto next = std::next(it);
          if (it->dueTick < now) due.splice(due.end(), m_syncInputs, it);
          it = next;
        }
      }
      for (SyncDelayItem& item : due) {
        if (!g_bAppRunning) break;
        if (item.kind == 0) {
          if (item.data) SendSyncInput(item.ip, item.port, item.code, item.data.get(), item.length);
        } else if (item.kind == 1) {
          CoreDeviceAddr block = ReplayBlock(item.ip, item.port);
          qv_core_send_function_key(&block, item.code, nullptr);
        }
      }
    } catch (const std::exception& e) {
      const char* what = e.what();
      XLOG(LV_INFO, L"sync Delay ListThread_ exception,e:{0}")
          .Arg(std::string(what && *what ? what : "Unknown exception"));
    } catch (...) {
      XLOG(LV_INFO, L"sync Delay ListThread_ exception");
    }
    // Real time, not Sleep: a test's virtual clock must not hold the thread.
    std::this_thread::sleep_for(std::chrono::milliseconds(kReplayPollMs));
  }
}
