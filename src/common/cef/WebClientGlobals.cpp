#include "common/cef/WebClientGlobals.h"

#include <utility>

#include "common/commonfun/ScopedLock.h"

namespace {

// A lock made at load with the spin count the client uses, deleted at exit.
class SectionLife {
 public:
  explicit SectionLife(CRITICAL_SECTION* section) : m_section(section) {
    InitializeCriticalSectionAndSpinCount(m_section, 2000);
  }
  ~SectionLife() { DeleteCriticalSection(m_section); }
  SectionLife(const SectionLife&) = delete;
  SectionLife& operator=(const SectionLife&) = delete;

 private:
  CRITICAL_SECTION* m_section;
};

}  // namespace

InstallRequests g_installRequests;

void InstallRequests::Add(const std::string& requestId, const std::string& deviceId) {
  ScopedLock lock(m_lock.Get());
  m_requests[requestId] = deviceId;
}

bool InstallRequests::Take(const std::string& requestId, std::string& deviceId) {
  ScopedLock lock(m_lock.Get());
  auto it = m_requests.find(requestId);
  if (it == m_requests.end()) return false;
  deviceId = std::move(it->second);
  m_requests.erase(it);
  return true;
}

bool InstallRequests::Empty() {
  ScopedLock lock(m_lock.Get());
  return m_requests.empty();
}

LocalPreviewPath g_localPreviewPath;

void LocalPreviewPath::Set(const std::string& path) {
  ScopedLock lock(m_lock.Get());
  m_path = path;
}

std::string LocalPreviewPath::Get() {
  ScopedLock lock(m_lock.Get());
  return m_path;
}

// In order of definition: each lock is made before its container and goes
// after it.

CRITICAL_SECTION g_previewQueueLock;
static SectionLife s_previewQueueLockLife(&g_previewQueueLock);
std::deque<PreviewPictureItem> g_previewWriteQueue;
