// Synchronised control's state and replays: the group's other phones are
// readied when it starts, input of the main phone goes to each of them at
// once or after its delay, and the replay thread sends the delayed ones when
// due.
#include "SyncControl.h"

#include <qv_core.h>

#include <charconv>
#include <climits>
#include <cstring>
#include <exception>
#include <iterator>
#include <random>
#include <vector>

#include "PushMessages.h"
#include "common/cef/ControlChannel.h"
#include "common/ProcessLifetime.h"
#include "common/task/ThreadStarter.h"
#include "common/xlog/XLog.h"

namespace {

constexpr int kDelayFactor = 1234;
// After a pass that threw, the next one comes this much later.
constexpr DWORD kRetryAfterFaultMs = 5;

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
  const CoreDeviceAddr block = ControlBlock(ip, port);
  switch (static_cast<PushCode>(code)) {
    case PushCode::kInputText:
      qv_core_send_text_event(&block, data, length, 0);
      break;
    case PushCode::kInputKey:
      qv_core_send_key_event(&block, data, length, 0);
      break;
    case PushCode::kInputTouch:
      qv_core_send_touch_updown_msg(&block, data, length, 0);
      break;
    case PushCode::kInputTouchMove:
      qv_core_send_touch_move_msg(&block, data, length, 0);
      break;
    default:
      break;
  }
}

// Auto-reset: one wake covers every replay queued before the thread looks.
SyncControl::SyncControl() : m_syncInputQueued(CreateEventW(nullptr, FALSE, FALSE, nullptr)) {}

SyncControl::~SyncControl() {
  JoinReplayThread();
  if (m_syncInputQueued) CloseHandle(m_syncInputQueued);
}

void SyncControl::SetMainId(int deviceId) {
  if (m_syncMainId != -1) m_syncPrevMainId = m_syncMainId.load();
  m_syncMainId = deviceId;
}

void SyncControl::Stop() {
  m_syncRunning = 1;
  m_syncMainId = -1;
  m_syncPrevMainId = -1;
  ClearGroup();
  // Replays of a stopped group are not sent after the stop.
  size_t dropped = 0;
  {
    std::lock_guard<CheckedSection> lock(m_syncInputLock);
    dropped = m_syncInputs.size();
    m_syncInputs.clear();
  }
  if (dropped) XLOG(LV_INFO, L"sync stopped, queued replays dropped:{0}").Arg(static_cast<long long>(dropped));
}

void SyncControl::ReadyGroup(int mainId, const BatchControlGroup& group, const std::string& uid,
                             const std::string& token) {
  if (group.empty()) return;
  ClearGroup();
  const int seconds = m_syncDelay;
  for (const auto& [id, entry] : group) {
    if (id == mainId) continue;
    BatchControlDevice device = entry;
    if (seconds > 0) device.delay = SyncReplayDelay(NextReplayRandom(), seconds);
    device.controlPort = ControlPortOf(device.port);
    XLOG(LV_INFO, L"send startup syn cmd, deviceid:{0},sync delay:{1}ms")
        .Arg(id)
        .Arg(static_cast<long long>(device.delay));
    SetMember(id, device);
    CoreDeviceAddr block = ControlBlock(device.ip, device.controlPort);
    ReadyForCommands(block, PhoneLogin{uid, token});
  }
}

void SyncControl::ClearGroup() {
  std::lock_guard<CheckedSection> lock(m_syncGroupLock);
  m_syncGroup.clear();
}

void SyncControl::SetMember(int deviceId, const BatchControlDevice& device) {
  std::lock_guard<CheckedSection> lock(m_syncGroupLock);
  m_syncGroup[deviceId] = device;
}

BatchControlGroup SyncControl::Group() const {
  std::lock_guard<CheckedSection> lock(m_syncGroupLock);
  return m_syncGroup;
}

void SyncControl::QueueSyncReplay(const BatchControlDevice& device, int kind, int code, const char* data,
                                  int length) {
  SyncDelayItem item;
  item.kind = kind;
  item.code = code;
  item.length = length;
  item.deviceId = device.deviceId;
  item.ip = device.ip;
  item.port = device.controlPort;
  item.deviceName = device.deviceName;
  item.dueTick = GetTickCount64() + static_cast<uint64_t>(device.delay);
  if (length > 0 && data) {
    item.data.reset(new char[static_cast<size_t>(length) + 1]());
    std::memcpy(item.data.get(), data, static_cast<size_t>(length));
  }
  {
    std::lock_guard<CheckedSection> lock(m_syncInputLock);
    m_syncInputs.push_back(std::move(item));
  }
  SetEvent(m_syncInputQueued);
}

size_t SyncControl::QueuedReplays() const {
  std::lock_guard<CheckedSection> lock(m_syncInputLock);
  return m_syncInputs.size();
}

void SyncControl::SyncInputToGroup(int code, const char* data, int length) {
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
    std::lock_guard<CheckedSection> lock(m_syncGroupLock);
    for (const auto& [id, device] : m_syncGroup) {
      if (device.delay == 0) {
        immediate.emplace_back();
        immediate.back().ip = device.ip;
        immediate.back().port = device.controlPort;
      } else {
        delayed.push_back(device);
      }
    }
  }
  for (const Immediate& target : immediate) SendSyncInput(target.ip, target.port, code, data, length);
  for (const BatchControlDevice& device : delayed)
    QueueSyncReplay(device, SyncDelayItem::kInputEvent, code, data, length);
}

void SyncControl::StartReplayThread() {
  if (m_syncThread.joinable()) return;  // assigning over a running thread would end the process
  // Joined before this object goes.
  m_syncThread = StartThread(L"sync delay list", [this] { SyncDelayListThread(); });
}

void SyncControl::JoinReplayThread() {
  if (!m_syncThread.joinable()) return;
  SetEvent(m_syncInputQueued);
  m_syncThread.join();
}

uint64_t SyncControl::TakeDueReplays(uint64_t now, std::list<SyncDelayItem>& due) {
  uint64_t nextDue = 0;
  std::lock_guard<CheckedSection> lock(m_syncInputLock);
  for (auto it = m_syncInputs.begin(); it != m_syncInputs.end() && g_bAppRunning;) {
    auto next = std::next(it);
    if (it->dueTick < now)
      due.splice(due.end(), m_syncInputs, it);
    else if (nextDue == 0 || it->dueTick < nextDue)
      nextDue = it->dueTick;
    it = next;
  }
  return nextDue;
}

// Sends each replay once its due tick is past, and otherwise waits for the
// next one to come due or to be queued. Kernel waits follow a test's virtual
// clock, as the due ticks do.
void SyncControl::SyncDelayListThread() {
  std::list<SyncDelayItem> due;
  while (g_bAppRunning) {
    DWORD wait = INFINITE;
    try {
      due.clear();
      const uint64_t nextDue = TakeDueReplays(GetTickCount64(), due);
      for (SyncDelayItem& item : due) {
        if (!g_bAppRunning) break;
        if (item.kind == SyncDelayItem::kInputEvent) {
          if (item.data) SendSyncInput(item.ip, item.port, item.code, item.data.get(), item.length);
        } else if (item.kind == SyncDelayItem::kFunctionKey) {
          CoreDeviceAddr block = ControlBlock(item.ip, item.port);
          qv_core_send_function_key(&block, item.code, nullptr);
        }
      }
      // Due means strictly before now: the wait ends one tick past it.
      const uint64_t now = GetTickCount64();
      if (nextDue != 0) wait = nextDue >= now ? static_cast<DWORD>(nextDue - now + 1) : 0;
    } catch (...) {
      LogCaught({LV_INFO, L"sync Delay ListThread_ exception,e:{0}", L"sync Delay ListThread_ exception"});
      wait = kRetryAfterFaultMs;
    }
    if (g_bAppRunning) WaitForSingleObject(m_syncInputQueued, wait);
  }
}
