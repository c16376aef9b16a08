// The test side of an uploader: copies of its records and package facts,
// and a record put in by hand, each under the uploader's own lock.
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
  static void AddRecord(uploadFiles& uploader, UploadFileRecord record) {
    std::lock_guard<CheckedMutex> lock(uploader.recordMutex);
    uploader.records.push_back(std::move(record));
  }
  static std::map<std::string, PackageFacts> Facts(uploadFiles& uploader) {
    std::lock_guard<CheckedMutex> lock(uploader.m_factsMutex);
    return uploader.packageFacts;
  }
};
