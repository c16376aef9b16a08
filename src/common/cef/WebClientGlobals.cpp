#include "common/cef/WebClientGlobals.h"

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

// In order of definition: each lock is made before its container and goes
// after it.
CRITICAL_SECTION g_installRequestsLock;
static SectionLife s_installRequestsLockLife(&g_installRequestsLock);
std::map<std::string, std::string> g_installRequests;

CRITICAL_SECTION g_localPreviewPathLock;
static SectionLife s_localPreviewPathLockLife(&g_localPreviewPathLock);
std::string g_localPreviewPath;

CRITICAL_SECTION g_previewQueueLock;
static SectionLife s_previewQueueLockLife(&g_previewQueueLock);
std::deque<PreviewPictureItem> g_previewWriteQueue;
