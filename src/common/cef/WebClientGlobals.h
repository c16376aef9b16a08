// The browser client's process-wide containers that the bridge's handlers
// share with the core library's threads. They are built at program load, so
// a handler on any thread finds them ready without a start-up step.
#pragma once
#include <windows.h>

#include <cstdint>
#include <deque>
#include <map>
#include <string>

// Batch-install requests waiting for their result: request id -> device id
// (base 10). Used only under g_installRequestsLock.
extern CRITICAL_SECTION g_installRequestsLock;
extern std::map<std::string, std::string> g_installRequests;

// The page's folder for preview pictures, in the ANSI code page; empty for
// the default folder. Used only under g_localPreviewPathLock.
extern CRITICAL_SECTION g_localPreviewPathLock;
extern std::string g_localPreviewPath;

// A preview picture waiting for the writer thread.
struct PreviewPictureItem {
  uint8_t rotated = 0;  // the orientation byte of the result
  std::string deviceId;
  std::string picture;
};
// Pictures in arrival order. Used only under g_previewQueueLock.
extern CRITICAL_SECTION g_previewQueueLock;
extern std::deque<PreviewPictureItem> g_previewWriteQueue;
