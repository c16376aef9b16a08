// The HTTP client over libcurl: POSTs with the caller's time-out, downloads
// with one running transfer per URL in the process, a URL probe and the
// storage credential request.
#pragma once
#include <curl/curl.h>
#include <windows.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>

struct HttpPostRequest {
  std::string url;  // UTF-8
  std::string body;
  std::string* reply = nullptr;  // the reply body is appended here
  int timeoutSeconds = 0;
  std::map<std::string, std::string> headers;
  std::map<std::string, std::string> files;  // multipart field name to local file path
  bool sendDataAsForm = false;               // send the body's "data" member as a multipart field
};

// Temporary object-storage credential.
struct BsInfo {
  int64_t expiredAt = -1;
  std::string token;
  std::string endPoint;
  std::string ak;
  std::string sk;
  std::string bucket;
  std::string cdn;
};

// libcurl's classic progress callback: user pointer (null), total and done
// to download, total and done to upload. Non-zero aborts the transfer.
using HttpProgressCallback = curl_progress_callback;

// The setting that holds the service's public key (PEM) for the credential
// request, and the key used while it is not set.
extern const char kStoragePublicKeySetting[];
extern const char kDefaultStoragePublicKey[];

class HttpUnity {
 public:
  HttpUnity() = default;
  HttpUnity(const HttpUnity&) = delete;
  HttpUnity& operator=(const HttpUnity&) = delete;

  // libcurl's result code, 0 on success; 2 when no handle could be made. The
  // reply holds whatever arrived, whatever the HTTP status.
  int Post(HttpPostRequest request);

  // True when the file is at path. At most one transfer per URL runs in the
  // process; a caller that finds its URL running waits for it, 2 s per second
  // of its own time-out for an "https" URL and 1 s otherwise, and copies the
  // file. A transfer that fails or answers a status outside 2xx leaves no file.
  // One redirect is taken, found by a HEAD probe, and only where the address
  // may lead: an https address stays on https, any address on http(s).
  bool SyncDownloadFile(const std::string& url, const std::wstring& path, int timeoutSeconds,
                        HttpProgressCallback progress);
  // How many URLs are being downloaded in the process now; any thread.
  static size_t RunningDownloads();

  // False when the URL is not served: no answer, 404, 429, or a redirect
  // that leaves https (or http and https altogether).
  static bool CheckUrlExist(const std::string& url);

  // full: percent-encodes blanks, TAB, CR, LF and the punctuation that
  // delimits forms and URLs (a form or query value); otherwise only blanks
  // become "%20" (a whole URL).
  static std::string UrlEncode(const std::string& text, bool full);

  // The storage credential for the policy; true when info was filled.
  bool GetBsInfo(BsInfo& info, const std::string& policyId);

  static size_t WriteToString(char* data, size_t size, size_t count, void* target);
  static size_t WriteToFile(char* data, size_t size, size_t count, void* self);
  static size_t CurlHeaderCallback(char* data, size_t size, size_t count, void* userData);
  static int CurlDebugCallback(CURL* handle, curl_infotype kind, char* data, size_t size, void* userData);

  // Set by a new download on this object to stop the running one.
  std::atomic<bool> m_stop{false};
  // Target file of this object's running download; null when none runs.
  // Cleared with a notify when it ends, for a new download that waits.
  std::atomic<HANDLE> m_file{nullptr};
  bool m_verbose = false;

 private:
  friend struct HttpUnityTestPeer;
  // Tests only: runs on a second caller of a running URL after it released
  // the download table and before it waits.
  static std::function<void()> s_beforeWaiting;

  bool DownloadFile(const std::string& url, const std::wstring& path, int timeoutSeconds,
                    HttpProgressCallback progress);
  // One attempt: probe, transfer into a partial file, rename onto path.
  bool Fetch(const std::string& url, const std::wstring& path, int timeoutSeconds, HttpProgressCallback progress);
};

// Whether the address is an https one ("https://", scheme in any case): code
// the client runs comes over https only.
bool IsHttpsAddress(const std::string& url);

// Name of a libcurl result code for log lines; the code past the last one
// libcurl had when the names were taken is named "CURL_LAST".
inline constexpr int kCurlLastCode = 99;
std::string CurlCodeName(int code);

// The text with the values of secrets (tokens, passwords, X-Token, ak/sk)
// replaced by "***", for log lines.
std::string RedactSecrets(const std::string& text);
