/*
 * Keeps in memory, under one mutex, the lists of loads, scripts, process messages and
 * developer-tools windows that tests read back. Records are stored only while keeping is switched
 * on, but a load gets a key either way, so finishing or querying it later with that key simply
 * finds nothing. The readers return copies taken under the lock, so a caller can walk its list
 * while other threads go on recording.
 */
#include "journal.h"

#include <atomic>
#include <mutex>

namespace cefimpl::journal {
namespace {

struct Journal {
  std::mutex mu;
  // Starts at 1, so that 0 can mean "no load". Clear leaves it alone, so a load begun before a
  // clear can't finish a record made after it.
  uint64_t nextKey = 1;
  std::vector<std::pair<uint64_t, ceftest::LoadRecord>> loads;
  std::vector<ceftest::ScriptRecord> scripts;
  std::vector<ceftest::ProcessMessageRecord> messages;
  std::vector<ceftest::DevToolsRecord> devTools;
};

// Allocated once and never freed, so threads still running at process exit can go on using it.
Journal& J() {
  static Journal* j = new Journal;
  return *j;
}

std::atomic<bool> g_kept{false};

// The caller must hold the mutex for as long as it uses the pointer: it points into the vector,
// and an append or a clear would invalidate it.
ceftest::LoadRecord* FindLoad(uint64_t key) {
  for (auto it = J().loads.rbegin(); it != J().loads.rend(); ++it)
    if (it->first == key) return &it->second;
  return nullptr;
}

}  // namespace

void Keep(bool keep) { g_kept = keep; }
bool Kept() { return g_kept; }

uint64_t AddLoad(const ceftest::LoadRecord& record) {
  std::lock_guard<std::mutex> g(J().mu);
  uint64_t key = J().nextKey++;
  if (Kept()) J().loads.emplace_back(key, record);
  return key;
}

void FinishLoad(uint64_t key, ceftest::LoadRecord::State state, int errorCode, int httpStatus) {
  std::lock_guard<std::mutex> g(J().mu);
  if (auto* r = FindLoad(key)) {
    r->state = state;
    r->errorCode = errorCode;
    r->httpStatus = httpStatus;
  }
}

ceftest::LoadRecord::State LoadState(uint64_t key) {
  std::lock_guard<std::mutex> g(J().mu);
  auto* r = FindLoad(key);
  return r ? r->state : ceftest::LoadRecord::State::Pending;
}

uint64_t NewestMainLoad(int browserId) {
  std::lock_guard<std::mutex> g(J().mu);
  for (auto it = J().loads.rbegin(); it != J().loads.rend(); ++it)
    if (it->second.browserId == browserId && it->second.mainFrame) return it->first;
  return 0;
}

void AddScript(const ceftest::ScriptRecord& record) {
  if (!Kept()) return;
  std::lock_guard<std::mutex> g(J().mu);
  J().scripts.push_back(record);
}

void AddProcessMessage(const ceftest::ProcessMessageRecord& record) {
  if (!Kept()) return;
  std::lock_guard<std::mutex> g(J().mu);
  J().messages.push_back(record);
}

void AddDevTools(const ceftest::DevToolsRecord& record) {
  if (!Kept()) return;
  std::lock_guard<std::mutex> g(J().mu);
  J().devTools.push_back(record);
}

std::vector<ceftest::LoadRecord> Loads() {
  std::lock_guard<std::mutex> g(J().mu);
  std::vector<ceftest::LoadRecord> out;
  for (auto& [k, r] : J().loads) out.push_back(r);
  return out;
}

std::vector<ceftest::ScriptRecord> Scripts() {
  std::lock_guard<std::mutex> g(J().mu);
  return J().scripts;
}

std::vector<ceftest::ProcessMessageRecord> ProcessMessages() {
  std::lock_guard<std::mutex> g(J().mu);
  return J().messages;
}

std::vector<ceftest::DevToolsRecord> DevTools() {
  std::lock_guard<std::mutex> g(J().mu);
  return J().devTools;
}

void Clear() {
  std::lock_guard<std::mutex> g(J().mu);
  J().loads.clear();
  J().scripts.clear();
  J().messages.clear();
  J().devTools.clear();
}

}  // namespace cefimpl::journal
