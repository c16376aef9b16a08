// Macro commands on phones. A start plays the record's macro file on every
// listed phone at once, or collects the phones for a loop thread that plays
// the cycles and waits between them; a stop tells the phones to stop and
// wakes a waiting loop.
#include "common/cef/MacroCommands.h"

#include <qv_core.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <system_error>
#include <thread>

#include "common/cef/CefWebClient.h"
#include "common/commonfun/FileUtil.h"
#include "common/json/CJsonObject.h"
#include "common/path_mgr/PathMgr.h"
#include "common/sql/Sql.h"
#include "common/xlog/XLog.h"
#include "common/task/ThreadStarter.h"

namespace {

constexpr int kPlay = 1;
constexpr int kStop = 2;

// The phones of the pending or running repeated play; the bridge thread alone
// touches it (one request at a time).
std::map<int, MacroLoopEntry> g_macroLoopDevices;
// Written by every request, read by the loops.
std::atomic<bool> g_macroCommandRunning{false};
// Auto-reset; made once on the first request and kept for the process (null
// when it could not be made).
std::atomic<HANDLE> g_macroStopEvent{nullptr};
std::atomic<int> g_macroLoopsRunning{0};

void SendMacro(const MacroLoopEntry& phone, int operation, const std::string& path) {
  CoreDeviceAddr addr;
  addr.Clear();
  addr.deviceId = phone.deviceId.c_str();
  addr.ip = phone.ip.c_str();
  addr.port = phone.port;
  addr.userId = phone.userId.c_str();
  addr.token = phone.token.c_str();
  if (operation == kPlay)
    qv_core_execute_macro(&addr, kPlay, path.c_str(), static_cast<int>(path.size()), 0);
  else
    qv_core_execute_macro(&addr, kStop, nullptr, 0, 0);
}

// Waits on the stop event for that many seconds; true when the whole time
// passed. The milliseconds are counted in 64 bits and kept below INFINITE, so
// a long play time cannot wrap into a short wait.
bool WaitOutSeconds(HANDLE stop, int seconds) {
  const uint64_t ms = seconds > 0 ? static_cast<uint64_t>(seconds) * 1000 : 0;
  const DWORD timeout = ms >= INFINITE ? INFINITE - 1 : static_cast<DWORD>(ms);
  return ::WaitForSingleObject(stop, timeout) == WAIT_TIMEOUT;
}

void StopListedLoopPhones() {
  for (const auto& [id, phone] : g_macroLoopDevices) SendMacro(phone, kStop, {});
  g_macroLoopDevices.clear();
}

}  // namespace

int MacroLoopsRunning() { return g_macroLoopsRunning.load(); }

void MacroLoopThread(std::unique_ptr<MacroLoopParams> own) {
  if (!own || own->cycles <= 0) return;
  for (int cycle = 0;;) {
    if (!g_macroCommandRunning) return;
    for (const auto& [id, phone] : own->devices) {
      if (!g_macroCommandRunning) return;
      SendMacro(phone, kPlay, own->macroPath);
    }
    const HANDLE stop = g_macroStopEvent.load();
    if (stop && !WaitOutSeconds(stop, own->playSeconds)) return;
    if (own->pauseSeconds > 0 && stop && !WaitOutSeconds(stop, own->pauseSeconds)) return;
    if (++cycle >= own->cycles) return;
  }
}

void CefWebClient::ExecuteMacroCommand(bool start, const std::string& messageText) {
  if (!g_macroStopEvent.load()) g_macroStopEvent = ::CreateEventW(nullptr, FALSE, FALSE, nullptr);
  g_macroCommandRunning = start;
  if (HANDLE stop = g_macroStopEvent.load()) start ? ::ResetEvent(stop) : ::SetEvent(stop);

  std::string uid, token;
  Sql::Instance()->Get("login-useruid", &uid);
  Sql::Instance()->Get("login-usertoken", &token);
  if (uid.empty() || token.empty()) {
    XLOG(LV_ERR, L"exe mc cmd fail, the d or t is null");
    return;
  }

  neb::CJsonObject message;
  if (!message.Parse(messageText) || !message.KeyExist("data")) {
    if (!start) StopListedLoopPhones();
    return;
  }
  if (start) g_macroLoopDevices.clear();
  const neb::CJsonObject data = message.GetSubObject("data");
  const std::string ucid = data.GetString("macroRecordUcid");
  if (start && ucid.empty()) {
    XLOG(LV_ERR, L"exe mc cmd fail, the ucid null");
    return;
  }
  // The id becomes a file name in the macro folder; a stop sends no path.
  if (start && !IsPlainRecordId(ucid)) {
    XLOG(LV_ERR, L"exe mc cmd fail, the ucid is not a plain name: {0}").Arg(ucid);
    return;
  }
  const std::string path = start ? PathMgr::Instance()->GetMacroFilePathA(ucid) : std::string();
  const int cycles = data.GetInt("cycleNumbe", 0);
  const int pause = data.GetInt("cycleInterval", 0);
  const int playTime = data.GetInt("macroRecordTimeLen", 0);
  neb::CJsonObject devices = data.GetSubArray("deviceArr");
  const int count = devices.GetArraySize();

  for (int i = 0; i < count; ++i) {
    const neb::CJsonObject& element = devices[static_cast<unsigned>(i)];
    const int deviceId = element.GetInt("deviceid", 0);
    MacroLoopEntry phone{std::to_string(deviceId), element.GetString("ip"), element.GetInt("port", 0), uid, token};
    if (deviceId <= 0 || phone.ip.empty() || phone.port <= 0) continue;
    if (!start)
      SendMacro(phone, kStop, {});
    else if (cycles <= 1)
      SendMacro(phone, kPlay, path);
    else
      g_macroLoopDevices[deviceId] = std::move(phone);
  }

  if (!start) {
    if (count > 0)
      g_macroLoopDevices.clear();
    else
      StopListedLoopPhones();
    return;
  }
  if (g_macroLoopDevices.empty() || cycles <= 0 || playTime <= 0) return;
  auto params = std::make_unique<MacroLoopParams>();
  params->cycles = cycles;
  params->pauseSeconds = pause;
  params->macroPath = path;
  params->playSeconds = playTime;
  params->devices = g_macroLoopDevices;
  ++g_macroLoopsRunning;
  // A standard thread, detached at once: one that cannot start throws to the
  // dispatcher's caller, which logs it.
  try {
    StartThread(L"macro loop", [params = std::move(params)]() mutable {
      struct Ended {
        ~Ended() { --g_macroLoopsRunning; }
      } ended;
      MacroLoopThread(std::move(params));
    }).detach();
  } catch (...) {
    --g_macroLoopsRunning;
    throw;
  }
}
