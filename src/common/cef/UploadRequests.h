// Task bodies behind the page's upload requests: each holds copies of what
// it needs.
#pragma once
#include <string>

#include "common/cef/CefWebClient.h"

// One accepted file of the page, for the task that makes its uploader.
struct FileUploadJob {
  CefRefPtr<CefWebClient> client;  // held for the task's run
  std::string path;                // UTF-8
  std::string uuid;
  std::string uid;
  std::string token;
};

// Makes, registers and prepares the uploader of one file (task pool).
void StartFileUploadTask(FileUploadJob job);
// Asks whether the file address is served and answers the page (task pool).
void CheckFileUrlTask(std::string url, std::string requestId);
