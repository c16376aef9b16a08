// The client installer download: a thread of the client that asked fetches
// the new installer into the data root and reports its progress to the main
// page. The installer is started later, by the close sequence, and only
// after its signature check.
#include "common/cef/InstallerDownload.h"

#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <system_error>

#include "common/cef/BridgeHost.h"
#include "common/cef/CefWebClient.h"
#include "common/http_unity/HttpUnity.h"
#include "common/json/CJsonObject.h"
#include "common/path_mgr/PathMgr.h"
#include "common/task/ScopedBusy.h"
#include "common/task/ThreadStarter.h"
#include "common/xlog/XLog.h"

std::atomic<double> g_installerProgressLast{0};

namespace {

constexpr int kInstallerTimeoutSeconds = 3600;

// One installer file for the process: one download of it at a time.
std::atomic<bool> g_installerDownloading{false};

// The stop flag of the client whose download runs on this thread.
thread_local const std::atomic<bool>* t_installerStop = nullptr;

uint32_t Cut32(double bytes) { return static_cast<uint32_t>(static_cast<uint64_t>(bytes)); }

}  // namespace

void CefWebClient::StartInstallerDownload(const std::string& url) {
  if (!IsHttpsAddress(url)) {
    XLOG(LV_ERR, L"refused installer address {0}: not https, nothing is downloaded").Arg(RedactSecrets(url));
    return;
  }
  // The browser's UI thread never waits for a download: a request while one
  // runs is refused.
  ScopedBusy<bool> downloading(g_installerDownloading);
  if (!downloading.Taken()) {
    XLOG(LV_ERR, L"download new version refused, a download runs already");
    return;
  }
  // The previous thread of this client has ended: it cleared the flag last.
  if (m_installerThread.joinable()) m_installerThread.join();
  m_installerStop = false;
  // The thread clears the flag as its body ends, also when the download
  // throws, so the next request may start; so does a thread that never starts.
  m_installerThread = StartThread(L"installer download", [this, url, downloading = std::move(downloading)]() mutable {
    const ScopedBusy<bool> ended(std::move(downloading));
    t_installerStop = &m_installerStop;
    DownloadInstallerThread(url);
  });
  XLOG(LV_INFO, L"started download new version");
}

void CefWebClient::StopInstallerDownload() {
  if (!m_installerThread.joinable()) return;
  m_installerStop = true;
  m_installerThread.join();
}

void DownloadInstallerThread(std::string url) {
  const std::string logUrl = RedactSecrets(url);
  XLOG(LV_INFO, L"start download new version url:{0}").Arg(logUrl);
  const std::wstring path = PathMgr::Instance()->GetRootPath() + L"tavro_new.exe";
  g_installerProgressLast = 0;
  if (HttpUnity().SyncDownloadFile(url, path, kInstallerTimeoutSeconds, InstallerDownloadProgress))
    XLOG(LV_INFO, L"download new version succ,{0}").Arg(path);
  else
    XLOG(LV_ERR, L"download new version failed,{0},{1},{2}")
        .Arg(path)
        .Arg(static_cast<long long>(GetLastError()))
        .Arg(0LL);
  XLOG(LV_INFO, L"end download new version url:{0}").Arg(logUrl);
}

int InstallerDownloadProgress(void* /*user*/, double total, double now, double /*uploadTotal*/, double /*uploadNow*/) {
  if (t_installerStop && t_installerStop->load()) return 1;
  if (Cut32(now) == 0 || Cut32(total) == 0) return 0;
  const double percentage = now / total * 100;
  if (!(percentage - g_installerProgressLast >= 1.0 || percentage >= static_cast<double>(99.99f))) return 0;
  IBridgeHost* host = GetBridgeHost();
  if (!host->MainWindow()) return 0;
  g_installerProgressLast = percentage;
  XLOG(LV_INFO, L"新版本下载进度:{0}").Arg(static_cast<long long>(percentage));
  char progress[64];
  std::snprintf(progress, sizeof progress, "%lf", percentage);
  neb::CJsonObject event, data;
  data.Add("progress", progress);
  event.Add("type", "download-update-progress");
  event.Add("data", data);
  host->PostToWeb(true, false, event.ToString());
  return 0;
}
