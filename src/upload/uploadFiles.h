// The uploader of one batch of files or one macro record. Only what the put
// of one file needs is here so far; the batch and run add the rest.
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>

class uploadFiles {
 public:
  // Stores one local file in the object storage with up to three attempts;
  // message gets the last attempt's failure text, empty after a success.
  bool upload_file(std::string& message, const std::string& path, const std::string& md5, const std::string& fileName,
                   const std::string& uuid, int64_t size, bool isPackage, bool isIcon);

  std::atomic<bool> uploading{false};
  bool isMacroRecord = false;  // fixed for a run
};

// The process-wide uploader, made on first need.
std::shared_ptr<uploadFiles> EnsureGlobalUploader();

// Uuids whose upload was stopped (close or delete); emptied when any
// uploader prepares a new batch.
extern std::set<std::string> g_stoppedUuids;
extern std::mutex g_stoppedUuidsMutex;
