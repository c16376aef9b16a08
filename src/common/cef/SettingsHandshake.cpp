#include "common/cef/SettingsHandshake.h"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstring>
#include <deque>
#include <mutex>
#include <utility>

#include "common/path_mgr/PathMgr.h"
#include "common/cef/BridgeSender.h"
#include "common/commonfun/FileUtil.h"
#include "common/commonfun/NamedObjects.h"
#include "common/commonfun/StrConvert.h"
#include "common/json/CJsonObject.h"
#include "common/sql/Sql.h"
#include "common/task/HeldLock.h"
#include "common/ui/UiThreadDispatcher.h"
#include "common/xlog/XLog.h"
#include "include/cef_process_message.h"

namespace {

constexpr DWORD kAnswerWaitMs = 3000;
constexpr size_t kZeroedBytes = 10;
// The instance number as text; it becomes part of a folder name.
constexpr size_t kMaxSuffixDigits = 9;

// A handle closed when the scope ends.
class OwnedHandle {
 public:
  explicit OwnedHandle(HANDLE handle) : m_handle(handle) {}
  ~OwnedHandle() {
    if (m_handle) CloseHandle(m_handle);
  }
  OwnedHandle(const OwnedHandle&) = delete;
  OwnedHandle& operator=(const OwnedHandle&) = delete;
  HANDLE get() const { return m_handle; }

 private:
  HANDLE m_handle;
};

// The blocks answered so far. The render side holds its event until it has
// read its block, so a block is kept while its event is there, at most
// kKeepBlockMs and kMaxKeptBlocks: pages that ask at the same time each
// find their own. While blocks are kept, a sweep on the client's UI thread
// looks at them every kSweepMs; without that thread they go at a later
// handshake.
constexpr ULONGLONG kKeepBlockMs = 10000;
constexpr size_t kMaxKeptBlocks = 64;
constexpr UINT kSweepMs = 100;

class AnsweredBlocks {
 public:
  void Keep(const std::wstring& eventName, SharedBlock block) {
    {
      std::lock_guard<CheckedMutex> lock(m_lock);
      const ULONGLONG now = GetTickCount64();
      DropDoneLocked(now);
      if (m_blocks.size() >= kMaxKeptBlocks) m_blocks.pop_front();
      m_blocks.push_back({eventName, std::move(block), now});
      if (m_sweepArmed) return;
      m_sweepArmed = true;
    }
    ArmSweep();
  }

  // On the UI thread, from the armed sweep.
  void Sweep() {
    {
      std::lock_guard<CheckedMutex> lock(m_lock);
      DropDoneLocked(GetTickCount64());
      m_sweepArmed = !m_blocks.empty();
      if (!m_sweepArmed) return;
    }
    ArmSweep();
  }

  // The armed sweep was released unrun (no timer, or the UI thread's
  // dispatcher went): the next block kept arms another.
  void SweepLost() {
    std::lock_guard<CheckedMutex> lock(m_lock);
    m_sweepArmed = false;
  }

 private:
  struct Kept {
    std::wstring eventName;
    SharedBlock block;
    ULONGLONG since;
  };

  class SweepTask : public Runable {
   public:
    ~SweepTask() override;
    void Run() override;

   private:
    bool m_ran = false;
  };

  // Outside m_lock: a dispatcher that cannot take the task releases it at once.
  void ArmSweep();

  static bool EventThere(const std::wstring& name) {
    OwnedHandle event(OpenEventW(SYNCHRONIZE, FALSE, name.c_str()));
    return event.get() != nullptr;
  }

  // Drops the blocks no render side waits for any more.
  void DropDoneLocked(ULONGLONG now) {
    m_lock.AssertHeld();
    std::erase_if(m_blocks,
                  [now](const Kept& kept) { return now - kept.since >= kKeepBlockMs || !EventThere(kept.eventName); });
  }

  CheckedMutex m_lock;
  std::deque<Kept> m_blocks;  // oldest first, under m_lock
  bool m_sweepArmed = false;  // under m_lock
};

AnsweredBlocks& Answered() {
  static AnsweredBlocks* blocks = new AnsweredBlocks;  // answers may come until the process ends
  return *blocks;
}

AnsweredBlocks::SweepTask::~SweepTask() {
  if (!m_ran) Answered().SweepLost();
}

void AnsweredBlocks::SweepTask::Run() {
  m_ran = true;
  Answered().Sweep();
}

void AnsweredBlocks::ArmSweep() {
  m_lock.AssertNotHeld();
  if (g_uiThreadDispatcher)
    g_uiThreadDispatcher->PostLater(kSweepMs, new SweepTask);
  else
    SweepLost();
}

bool IsInstanceSuffix(const std::string& text) {
  return text.empty() || (text.size() <= kMaxSuffixDigits && IsAllDigits(text));
}

// The suffix the browser side wrote, or false when it did not answer in time.
bool AskForSuffix(CefRefPtr<CefFrame> frame, std::string* suffix) {
  const std::string name = CreateGuidString();
  if (name.empty()) return false;
  const std::wstring wideName = AnsiToWide(name);
  OwnedHandle answered(CreateEventW(nullptr, TRUE, FALSE, wideName.c_str()));
  if (!answered.get()) return false;
  neb::CJsonObject request;
  request.Add("type", "get_sql_path");
  request.Add("eventName", name);
  CefRefPtr<CefProcessMessage> message = CefProcessMessage::Create("web2native");
  message->GetArgumentList()->SetString(0, request.ToString());
  frame->SendProcessMessage(PID_BROWSER, message);
  if (WaitForSingleObject(answered.get(), kAnswerWaitMs) != WAIT_OBJECT_0) return false;
  // The event is held until the block is read: the browser side keeps the
  // block while the event is there.
  return ReadSharedText(wideName + L"map", suffix);
}

}  // namespace

bool OpenRenderSettings(CefRefPtr<CefFrame> frame) {
  Sql* store = Sql::RenderInstance();
  if (store->IsOpen()) return true;
  std::string suffix;
  if (!frame || !AskForSuffix(frame, &suffix)) return false;
  if (!IsInstanceSuffix(suffix)) {
    XLOG(LV_ERR, L"get_sql_path answer refused, not an instance number, len:{0}")
        .Arg(static_cast<long long>(suffix.size()));
    return false;
  }
  return store->Open(suffix);
}

bool IsHandshakeName(const std::string& name) {
  return name.size() == 32 &&
         std::all_of(name.begin(), name.end(), [](unsigned char c) { return std::isxdigit(c) != 0; });
}

void AnswerSettingsHandshake(const neb::CJsonObject& message, const std::string& text) {
  static std::atomic<long long> s_times{0};
  XLOG(LV_INFO, L"get_sql_path times:{0},js {1}").Arg(++s_times).Arg(DescribeBridgeText(text));
  if (!message.KeyExist("eventName")) {
    XLOG(LV_ERR, L"get_sql_path has not eventName, {0}").Arg(DescribeBridgeText(text));
    return;
  }
  const std::string name = message.GetString("eventName");
  if (name.empty()) {
    XLOG(LV_ERR, L"get_sql_path js except {0}").Arg(DescribeBridgeText(text));
    return;
  }
  // The name becomes the names of a kernel event and a shared block.
  if (!IsHandshakeName(name)) {
    XLOG(LV_ERR, L"get_sql_path event name refused, not a GUID, {0}").Arg(DescribeBridgeText(text));
    return;
  }
  const std::wstring wideName = AnsiToWide(name);
  const std::string suffix = WideToAnsi(g_instanceSuffix);
  // The block stays open after the event, so the render side still finds it.
  SharedBlock block(wideName + L"map");
  if (char* view = block.View()) {
    const size_t length = std::min<size_t>(suffix.size(), kSharedBlockSize - 1);
    memset(view, 0, std::max(kZeroedBytes, length + 1));
    memcpy(view, suffix.data(), length);
  }
  OwnedHandle answered(OpenEventW(EVENT_ALL_ACCESS, FALSE, wideName.c_str()));
  if (answered.get()) {
    SetEvent(answered.get());
    Answered().Keep(wideName, std::move(block));  // nobody waits without the event
  }
  XLOG(LV_INFO, L"get_sql_path js {0}, mpfx:{1}").Arg(DescribeBridgeText(text)).Arg(suffix);
}
