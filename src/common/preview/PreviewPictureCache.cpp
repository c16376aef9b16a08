#include "common/preview/PreviewPictureCache.h"

#include <map>
#include <mutex>
#include <new>
#include <utility>

#include "common/task/HeldLock.h"

namespace {

// Device id -> the bytes of its latest picture, under the cache's own lock.
class PictureCache {
 public:
  std::string Find(const std::string& deviceId) {
    std::lock_guard<CheckedSection> lock(m_previewCacheLock);
    auto it = m_previewPictureCache.find(deviceId);
    return it == m_previewPictureCache.end() ? std::string() : it->second;
  }

  void Keep(const std::string& deviceId, std::string& picture) {
    std::lock_guard<CheckedSection> lock(m_previewCacheLock);
    m_previewPictureCache[deviceId].swap(picture);
  }

 private:
  CheckedSection m_previewCacheLock;
  std::map<std::string, std::string> m_previewPictureCache;
};

PictureCache& PreviewCache() {
  // Never destroyed: server workers may still ask while the process ends.
  static PictureCache* const cache = new PictureCache;
  return *cache;
}

}  // namespace

std::string GetCachedPreviewPicture(const std::string& deviceId) {
  try {
    return PreviewCache().Find(deviceId);
  } catch (const std::bad_alloc&) {
    return std::string();
  }
}

void CachePreviewPicture(const std::string& deviceId, std::string picture) {
  // The replaced picture leaves with the parameter, after the lock.
  PreviewCache().Keep(deviceId, picture);
}
