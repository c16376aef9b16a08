// Task bodies behind the page's upload requests and the client installer
// download: each holds copies of what it needs.
#pragma once
#include <atomic>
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

// The installer download of one client: fetches the url into the data root's
// installer file. Run on the client's installer thread.
void DownloadInstallerThread(std::string url);
// The download's progress, in libcurl's classic form; reports to the main
// page at every whole percent and from 99.99 percent on. Non-zero (abort)
// only when the client that runs the download is going.
int InstallerDownloadProgress(void* user, double total, double now, double uploadTotal, double uploadNow);
// The last percentage reported to the page; 0 at each download's start.
extern std::atomic<double> g_installerProgressLast;
