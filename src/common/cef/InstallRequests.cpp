/*
 * Keeps batch-install requests in a map under one lock, so that whichever thread brings a result
 * can claim its device id once.
 */
#include "common/cef/InstallRequests.h"

#include <mutex>
#include <utility>

InstallRequests g_installRequests;

void InstallRequests::Add(const std::string& requestId, const std::string& deviceId) {
  std::lock_guard<CheckedSection> lock(m_lock.Get());
  // A request id added again overwrites the earlier device id.
  m_requests[requestId] = deviceId;
}

bool InstallRequests::Take(const std::string& requestId, std::string& deviceId) {
  std::lock_guard<CheckedSection> lock(m_lock.Get());
  auto it = m_requests.find(requestId);
  if (it == m_requests.end()) return false;
  deviceId = std::move(it->second);
  m_requests.erase(it);
  return true;
}

bool InstallRequests::Empty() {
  std::lock_guard<CheckedSection> lock(m_lock.Get());
  return m_requests.empty();
}
