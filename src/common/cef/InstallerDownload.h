// The client installer download behind "download-update": the thread body
// and its progress callback.
#pragma once
#include <atomic>
#include <string>

// The installer download of one client: fetches the url into the data root's
// installer file. Run on the client's installer thread.
void DownloadInstallerThread(std::string url);
// The download's progress, in libcurl's classic form; reports to the main
// page at every whole percent and from 99.99 percent on. Non-zero (abort)
// only when the client that runs the download is going.
int InstallerDownloadProgress(void* user, double total, double now, double uploadTotal, double uploadNow);
// The last percentage reported to the page; 0 at each download's start.
extern std::atomic<double> g_installerProgressLast;
