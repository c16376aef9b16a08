#include "upload/uploadFiles.h"

#include <mutex>

std::set<std::string> g_stoppedUuids;
std::mutex g_stoppedUuidsMutex;

namespace {
std::mutex g_uploaderMutex;
std::shared_ptr<uploadFiles> g_uploadFiles;
}  // namespace

std::shared_ptr<uploadFiles> EnsureGlobalUploader() {
  std::lock_guard<std::mutex> lock(g_uploaderMutex);
  if (!g_uploadFiles) g_uploadFiles = std::make_shared<uploadFiles>();
  return g_uploadFiles;
}
