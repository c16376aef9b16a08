// Slow phones for tests and benchmarks: a replay addressed to such a phone
// blocks its caller for the phone's time, as a send over a slow link does.
#include <chrono>
#include <map>
#include <mutex>
#include <thread>

#include "core_internal.h"

namespace {

struct Delays {
  std::mutex lock;
  std::map<int, unsigned> byDevice;
};

Delays& ReplayDelays() {
  static Delays delays;
  return delays;
}

}  // namespace

namespace coretest {

void SetReplayDelay(int deviceId, unsigned milliseconds) {
  std::lock_guard<std::mutex> g(ReplayDelays().lock);
  if (milliseconds)
    ReplayDelays().byDevice[deviceId] = milliseconds;
  else
    ReplayDelays().byDevice.erase(deviceId);
}

}  // namespace coretest

namespace core::detail {

void ClearReplayDelays() {
  std::lock_guard<std::mutex> g(ReplayDelays().lock);
  ReplayDelays().byDevice.clear();
}

void WaitReplayDelay(const CoreDeviceAddr* addr) {
  {
    std::lock_guard<std::mutex> g(ReplayDelays().lock);
    if (ReplayDelays().byDevice.empty()) return;
  }
  int deviceId = 0;
  {
    std::lock_guard<std::mutex> g(Sims().lock);
    if (auto p = PhoneByAddressLocked(addr->ip, addr->port)) deviceId = p->deviceId;
  }
  unsigned ms = 0;
  {
    std::lock_guard<std::mutex> g(ReplayDelays().lock);
    auto it = ReplayDelays().byDevice.find(deviceId);
    if (it != ReplayDelays().byDevice.end()) ms = it->second;
  }
  // Real time: the link is slow whatever clock the test runs.
  if (ms) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

}  // namespace core::detail
