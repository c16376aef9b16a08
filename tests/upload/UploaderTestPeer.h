// The test side of an uploader: copies of its records and package facts,
// and a record put in by hand, each under the uploader's own lock; its busy
// flags, and waits for its two threads as its destructor does.
#pragma once
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "upload/uploadFiles.h"

struct UploaderTestPeer {
  static std::vector<UploadFileRecord> Records(uploadFiles& uploader) {
    std::lock_guard<CheckedMutex> lock(uploader.recordMutex);
    return uploader.records;
  }
  // Holds the uploader's record lock until the lock given goes: its close
  // waits meanwhile.
  static std::unique_lock<CheckedMutex> HoldRecords(uploadFiles& uploader) {
    return std::unique_lock<CheckedMutex>(uploader.recordMutex);
  }
  static void AddRecord(uploadFiles& uploader, UploadFileRecord record) {
    std::lock_guard<CheckedMutex> lock(uploader.recordMutex);
    uploader.records.push_back(std::move(record));
  }
  static std::map<std::string, PackageFacts> Facts(uploadFiles& uploader) {
    std::lock_guard<CheckedMutex> lock(uploader.m_factsMutex);
    return uploader.packageFacts;
  }
  static bool Preparing(const uploadFiles& uploader) { return uploader.preparing; }
  static bool Uploading(const uploadFiles& uploader) { return uploader.uploading; }
  // For a part of a run tested on its own (a put, the badging parser),
  // which goes on only while its flag is set.
  static void SetPreparing(uploadFiles& uploader, bool on) { uploader.preparing = on; }
  static void SetUploading(uploadFiles& uploader, bool on) { uploader.uploading = on; }
  static bool PrepareThreadRuns(const uploadFiles& uploader) { return uploader.prepareThread.joinable(); }
  static bool UploadThreadRuns(const uploadFiles& uploader) { return uploader.uploadThread.joinable(); }
  static void JoinPrepareThread(uploadFiles& uploader) { uploader.prepareThread.join(); }
  static void JoinUploadThread(uploadFiles& uploader) { uploader.uploadThread.join(); }
};
