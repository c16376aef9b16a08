#include "common/preview/PreviewPictureCache.h"

#include <windows.h>

#include <map>
#include <new>

#include "common/commonfun/ScopedLock.h"

namespace {

CRITICAL_SECTION& NewSection() {
  auto* cs = new CRITICAL_SECTION;
  InitializeCriticalSectionAndSpinCount(cs, 2000);
  return *cs;
}

// Never destroyed: server workers may still ask while the process ends.
std::map<std::string, std::string>& g_previewPictureCache = *new std::map<std::string, std::string>;
CRITICAL_SECTION& g_previewCacheLock = NewSection();

}  // namespace

std::string GetCachedPreviewPicture(const std::string& deviceId) {
  try {
    ScopedLock lock(&g_previewCacheLock);
    auto it = g_previewPictureCache.find(deviceId);
    return it == g_previewPictureCache.end() ? std::string() : it->second;
  } catch (const std::bad_alloc&) {
    return std::string();
  }
}

void CachePreviewPicture(const std::string& deviceId, std::string picture) {
  ScopedLock lock(&g_previewCacheLock);
  // The replaced picture leaves with the parameter, after the lock.
  g_previewPictureCache[deviceId].swap(picture);
}
