#include "common/http_unity/HttpUnity.h"

#include <win32/fspath.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <string_view>

#include "common/commonfun/FileUtil.h"
#include "common/commonfun/StrConvert.h"
#include "common/commonfun/WaitStrManager.h"
#include "common/http_unity/HttpStatus.h"
#include "common/json/CJsonObject.h"
#include "common/path_mgr/PathMgr.h"
#include "common/task/HeldLock.h"
#include "common/xlog/XLog.h"

namespace {

struct DownloadingEntry {
  std::wstring path;  // target of the download that runs
  bool hasWaiters = false;
};

// Environment variable naming a CA bundle to trust instead of the system
// store (tests with their own certificate authority).
constexpr char kCaBundleVariable[] = "TAVRO_CA_BUNDLE";

void ApplyTlsChecks(CURL* curl) {
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  if (const char* bundle = std::getenv(kCaBundleVariable); bundle && *bundle)
    curl_easy_setopt(curl, CURLOPT_CAINFO, bundle);
}

bool HasScheme(const std::string& url, std::string_view scheme) {
  return url.size() > scheme.size() && url[scheme.size()] == ':' && StartsWithNoCase(url, scheme);
}

bool IsHttps(const std::string& url) { return HasScheme(url, "https"); }

// An https address never leads anywhere but https; any other reaches only
// http and https, never a local file or another protocol.
void RestrictProtocols(CURL* curl, bool httpsOnly) {
  const char* allowed = httpsOnly ? "https" : "http,https";
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, allowed);
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, allowed);
}

// Whether a redirect from one address to the other may be taken.
bool IsAllowedRedirect(const std::string& from, const std::string& to) {
  return IsHttps(to) || (!IsHttps(from) && HasScheme(to, "http"));
}

void LogRefusedRedirect(const std::string& from, const std::string& to) {
  XLOG(LV_ERR, L"HttpUnity, redirect of url[{0}] to [{1}] refused: {2}")
      .Arg(RedactSecrets(from))
      .Arg(RedactSecrets(to))
      .Arg(std::string(IsHttps(from) ? "it leaves https" : "not an http address"));
}

// How long a second caller of a running URL waits for it, per second of its
// own time-out: an https download gets twice as long.
long long WaitPerSecondMs(const std::string& url) { return url.rfind("https", 0) == 0 ? 2000 : 1000; }

std::wstring DownloadKey(const std::string& url) {
  return L"SyncDownloadFile:" + MultiByteToWide(url.c_str(), static_cast<int>(url.size()), CP_UTF8);
}

// A name beside the target, unique in the process, so that an unfinished
// file never carries the target's name.
std::wstring PartialPath(const std::wstring& path) {
  static std::atomic<unsigned> counter{0};
  return path + L"." + std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(++counter) + L".part";
}

// Copies through a partial file so that a failed copy leaves nothing at path.
bool CopyInPlace(const std::wstring& source, const std::wstring& path) {
  const std::wstring partial = PartialPath(path);
  if (CopyFileW(source.c_str(), partial.c_str(), FALSE) &&
      MoveFileExW(partial.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING))
    return true;
  DeleteFileW(partial.c_str());
  return false;
}

std::wstring ParentFolder(const std::wstring& path) {
  const size_t cut = path.find_last_of(L"\\/");
  return cut == std::wstring::npos ? std::wstring() : path.substr(0, cut);
}

// One transfer's target: the write callback writes only here, never into a
// file of a later download on the same object.
struct DownloadTarget {
  HttpUnity* owner;
  HANDLE file;
};

size_t WriteToTarget(char* data, size_t size, size_t count, void* userData) {
  auto* target = static_cast<DownloadTarget*>(userData);
  if (!target || !target->owner || target->owner->m_stop || !target->file) return 0;
  const size_t total = size * count;
  size_t done = 0;
  while (done < total) {
    const DWORD chunk = static_cast<DWORD>(std::min<size_t>(total - done, 1u << 30));
    DWORD written = 0;
    if (!WriteFile(target->file, data + done, chunk, &written, nullptr) || written == 0) break;
    done += written;
  }
  return done;
}

struct ProgressRelay {
  HttpProgressCallback callback;
};

int RelayProgress(void* userData, curl_off_t dlTotal, curl_off_t dlNow, curl_off_t ulTotal, curl_off_t ulNow) {
  auto* relay = static_cast<ProgressRelay*>(userData);
  return relay->callback(nullptr, static_cast<double>(dlTotal), static_cast<double>(dlNow),
                         static_cast<double>(ulTotal), static_cast<double>(ulNow));
}

size_t Discard(char*, size_t size, size_t count, void*) { return size * count; }

using Clock = std::chrono::steady_clock;

// Milliseconds left before the deadline; 0 means none left.
long RemainingMs(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left > 0 ? static_cast<long>(left) : 0;
}

// HEAD request: the redirect target when the address answers with one, else
// the address itself. False when the time-out ran out or the progress
// callback stopped the probe (a stalled server answers no HEAD either).
bool ProbeRedirect(const std::string& address, int timeoutSeconds, Clock::time_point deadline,
                   HttpProgressCallback progress, std::string* target) {
  *target = address;
  CURL* curl = curl_easy_init();
  if (!curl) return true;
  ProgressRelay relay{progress};
  if (progress) {
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, RelayProgress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &relay);
  }
  curl_easy_setopt(curl, CURLOPT_URL, address.c_str());
  curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Discard);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  if (timeoutSeconds > 0) curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, std::max(RemainingMs(deadline), 1L));
  ApplyTlsChecks(curl);
  RestrictProtocols(curl, IsHttps(address));
  const CURLcode result = curl_easy_perform(curl);
  char* redirect = nullptr;
  if (result == CURLE_OK && curl_easy_getinfo(curl, CURLINFO_REDIRECT_URL, &redirect) == CURLE_OK && redirect)
    *target = redirect;
  curl_easy_cleanup(curl);
  return result != CURLE_OPERATION_TIMEDOUT && result != CURLE_ABORTED_BY_CALLBACK;
}

void LogFailure(const std::string& address, CURLcode result) {
  XLOG(LV_INFO, L"HttpUnity, download url[{0}] fail. info[{1}]").Arg(RedactSecrets(address)).Arg(CurlCodeName(result));
}

// Creates the target's folder when missing and opens a partial file beside
// the target; INVALID_HANDLE_VALUE on failure.
HANDLE OpenPartialFile(const std::wstring& path, std::wstring* partial) {
  const std::wstring folder = ParentFolder(path);
  if (!folder.empty() && !FileExists(folder)) PathMgr::Instance()->CreateDirTree(folder);
  if (!folder.empty() && !FileExists(folder)) return INVALID_HANDLE_VALUE;
  XLOG(LV_INFO, L"func::sync down load file, path:{0}").Arg(path);
  *partial = PartialPath(path);
  const HANDLE file =
      CreateFileW(partial->c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE)
    XLOG(LV_ERR, L"func::sync down load file fopen error:{0}, path:{1}")
        .Arg(static_cast<long long>(GetLastError()))
        .Arg(path);
  return file;
}

// The GET into the target; timeoutMs < 0 means none. Only a 2xx answer is the
// file: an error page is not, nor a redirect left after the probe (a loop or
// a longer chain).
CURLcode Transfer(CURL* curl, const std::string& address, DownloadTarget* target, HttpProgressCallback progress,
                  long timeoutMs) {
  ProgressRelay relay{progress};
  curl_easy_setopt(curl, CURLOPT_URL, address.c_str());
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, WriteToTarget);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, target);
  if (progress) {
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, RelayProgress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &relay);
  } else {
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 1L);
  }
  if (timeoutMs >= 0) curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, std::max(timeoutMs, 1L));
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_FAILONERROR, 1L);
  curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, 512L * 1024);
  ApplyTlsChecks(curl);
  RestrictProtocols(curl, IsHttps(address));
  XLOG(LV_INFO, L"HttpUnity, start download url[{0}].").Arg(RedactSecrets(address));

  CURLcode result = curl_easy_perform(curl);
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  if (result == CURLE_OK && !IsHttpSuccess(status))
    result = IsHttpRedirect(status) ? CURLE_TOO_MANY_REDIRECTS : CURLE_HTTP_RETURNED_ERROR;
  return result;
}

// Names of the values whose contents never reach a log line.
bool IsSecretName(std::string_view name) {
  const std::string lower = AsciiLower(std::string(name));
  if (lower == "ak" || lower == "sk") return true;
  for (const char* word : {"token", "pwd", "passwd", "password", "secret"})
    if (lower.find(word) != std::string::npos) return true;
  return false;
}

bool IsNameChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' || c == '.'; }

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// The downloads running in the process, one per URL.
class DownloadTable {
 public:
  // Registers url as the caller's download to path. When it runs already,
  // marks it waited for and returns the caller's place among its waiters:
  // counted under the table's lock, under which the download also notifies
  // at its end, so an end after this reaches the caller even when it comes
  // before the caller's wait begins.
  std::shared_ptr<CommonKit::Event> AddOrJoin(const std::string& url, const std::wstring& path,
                                              const std::string& logUrl) {
    std::lock_guard<CheckedSection> lock(m_downloadingLock);
    auto running = m_downloadingUrls.find(url);
    if (running == m_downloadingUrls.end()) {
      AddLocked(url, path, logUrl);
      return nullptr;
    }
    XLOG(LV_INFO, L"HttpUnity, url[{0}] has been downloading.").Arg(logUrl);
    running->second.hasWaiters = true;
    return CommonKit::WaitStrManager::Instance()->Join(DownloadKey(url));
  }

  // After the wait for url's download: copies the file it left (result) to
  // path and returns whether that worked; when it left none, registers url
  // anew as the caller's download and returns nothing.
  std::optional<bool> UseFinished(const std::string& url, const std::wstring& path, const std::wstring& result,
                                  const std::string& logUrl) {
    std::lock_guard<CheckedSection> lock(m_downloadingLock);
    if (!result.empty() && FileExists(result)) {
      XLOG(LV_INFO, L"HttpUnity, waiting before download over, before_file: {0}").Arg(result);
      if (result == path) {
        XLOG(LV_INFO, L"HttpUnity, already exists");
        return true;
      }
      std::wstring parent;
      if (PathMgr::Instance()->GetParentDir(path, parent)) PathMgr::Instance()->CreateDirTree(parent);
      const bool copied = CopyInPlace(result, path);
      XLOG(LV_INFO, L"HttpUnity, copy before.");
      return copied;
    }
    XLOG(LV_INFO, L"HttpUnity, download again.");
    m_downloadingUrls.erase(url);
    AddLocked(url, path, logUrl);
    return std::nullopt;
  }

  // url's download ended: its waiters get its target, whether it is there
  // or not, and the URL is free again.
  void Finish(const std::string& url) {
    std::lock_guard<CheckedSection> lock(m_downloadingLock);
    auto entry = m_downloadingUrls.find(url);
    if (entry == m_downloadingUrls.end()) return;
    if (entry->second.hasWaiters) CommonKit::WaitStrManager::Instance()->Notify(DownloadKey(url), entry->second.path);
    m_downloadingUrls.erase(entry);
  }

  size_t Count() {
    std::lock_guard<CheckedSection> lock(m_downloadingLock);
    return m_downloadingUrls.size();
  }

 private:
  void AddLocked(const std::string& url, const std::wstring& path, const std::string& logUrl) {
    m_downloadingLock.AssertHeld();
    XLOG(LV_INFO, L"HttpUnity, add download url[{0}].").Arg(logUrl);
    m_downloadingUrls.emplace(url, DownloadingEntry{path, false});
  }

  // Lock order: this lock, then the wait manager's lock (a finished download
  // notifies its waiters under it); nothing else is taken inside.
  CheckedSection m_downloadingLock;
  // URL as its caller gave it -> its running download.
  std::map<std::string, DownloadingEntry> m_downloadingUrls;
};

DownloadTable& DownloadingUrls() {
  static DownloadTable table;
  return table;
}

}  // namespace

const char kStoragePublicKeySetting[] = "storage-public-key";
const char kDefaultStoragePublicKey[] =
    "-----BEGIN PUBLIC KEY-----\n"
    "MIIBIjANBgkqhkiG9w0BAQEFAAOCAQ8AMIIBCgKCAQEAzC/4QCVHKdCNedZA6exR\n"
    "0/wR+9Rirc9ChcyLbsmEj4bdgDKd17qgbslYgWzrGbQx8GAC4AYZ/ZQ3SMF2B/Wp\n"
    "12M2Pnz9R/Nr5WMsZe8jSUbO2OYFQ5H650NC06NDchNU0+KnzHwD/DmEKT0HaNU2\n"
    "0eXTmW5YigxsULt35Qbx88KkaNFsZPmhSamgHGGWA4FWDP1tYkUCL9UL4iOuf44X\n"
    "4p0SZHRG41GZ3PXp5EiThvBADxlsC/dneOAQc51ez1jnhe+eyT38RrW0OOEHTlyS\n"
    "TMqKcjy5q53iXLFi4DCxdxcDO26VhHXaIdReSBFbu40jx47WO+t71LHUina3yjaA\n"
    "KwIDAQAB\n"
    "-----END PUBLIC KEY-----\n";

std::string RedactSecrets(const std::string& text) {
  const size_t n = text.size();
  std::string out;
  out.reserve(n);
  size_t i = 0;
  while (i < n) {
    if (!IsNameChar(text[i])) {
      out += text[i++];
      continue;
    }
    const size_t start = i;
    while (i < n && IsNameChar(text[i])) ++i;
    out.append(text, start, i - start);
    if (!IsSecretName(std::string_view(text).substr(start, i - start))) continue;
    // name, an optional closing quote, then "=" or ":" with blanks around.
    size_t j = i;
    if (j < n && text[j] == '"') ++j;
    while (j < n && IsBlank(text[j])) ++j;
    if (j >= n || (text[j] != '=' && text[j] != ':')) continue;
    ++j;
    while (j < n && IsBlank(text[j])) ++j;
    out.append(text, i, j - i);
    size_t end = j;
    if (end < n && text[end] == '"') {
      for (++end; end < n && text[end] != '"'; ++end)
        if (text[end] == '\\') ++end;
      out += "\"***\"";
      i = std::min(end + 1, n);
    } else {
      while (end < n && !std::strchr("&\r\n \t,;}\"'#", text[end])) ++end;
      if (end > j) out += "***";
      i = end;
    }
  }
  return out;
}

std::string CurlCodeName(int code) {
  static const char* const kNames[] = {
      "CURLE_OK",
      "CURLE_UNSUPPORTED_PROTOCOL",
      "CURLE_FAILED_INIT",
      "CURLE_URL_MALFORMAT",
      "CURLE_NOT_BUILT_IN",
      "CURLE_COULDNT_RESOLVE_PROXY",
      "CURLE_COULDNT_RESOLVE_HOST",
      "CURLE_COULDNT_CONNECT",
      "CURLE_WEIRD_SERVER_REPLY",
      "CURLE_REMOTE_ACCESS_DENIED",
      "CURLE_FTP_ACCEPT_FAILED",
      "CURLE_FTP_WEIRD_PASS_REPLY",
      "CURLE_FTP_ACCEPT_TIMEOUT",
      "CURLE_FTP_WEIRD_PASV_REPLY",
      "CURLE_FTP_WEIRD_227_FORMAT",
      "CURLE_FTP_CANT_GET_HOST",
      "CURLE_HTTP2",
      "CURLE_FTP_COULDNT_SET_TYPE",
      "CURLE_PARTIAL_FILE",
      "CURLE_FTP_COULDNT_RETR_FILE",
      "CURLE_OBSOLETE20",
      "CURLE_QUOTE_ERROR",
      "CURLE_HTTP_RETURNED_ERROR",
      "CURLE_WRITE_ERROR",
      "CURLE_OBSOLETE24",
      "CURLE_UPLOAD_FAILED",
      "CURLE_READ_ERROR",
      "CURLE_OUT_OF_MEMORY",
      "CURLE_OPERATION_TIMEDOUT",
      "CURLE_OBSOLETE29",
      "CURLE_FTP_PORT_FAILED",
      "CURLE_FTP_COULDNT_USE_REST",
      "CURLE_OBSOLETE32",
      "CURLE_RANGE_ERROR",
      "CURLE_HTTP_POST_ERROR",
      "CURLE_SSL_CONNECT_ERROR",
      "CURLE_BAD_DOWNLOAD_RESUME",
      "CURLE_FILE_COULDNT_READ_FILE",
      "CURLE_LDAP_CANNOT_BIND",
      "CURLE_LDAP_SEARCH_FAILED",
      "CURLE_OBSOLETE40",
      "CURLE_FUNCTION_NOT_FOUND",
      "CURLE_ABORTED_BY_CALLBACK",
      "CURLE_BAD_FUNCTION_ARGUMENT",
      "CURLE_OBSOLETE44",
      "CURLE_INTERFACE_FAILED",
      "CURLE_OBSOLETE46",
      "CURLE_TOO_MANY_REDIRECTS",
      "CURLE_UNKNOWN_OPTION",
      "CURLE_TELNET_OPTION_SYNTAX",
      "CURLE_OBSOLETE50",
      "CURLE_OBSOLETE51",
      "CURLE_GOT_NOTHING",
      "CURLE_SSL_ENGINE_NOTFOUND",
      "CURLE_SSL_ENGINE_SETFAILED",
      "CURLE_SEND_ERROR",
      "CURLE_RECV_ERROR",
      "CURLE_OBSOLETE57",
      "CURLE_SSL_CERTPROBLEM",
      "CURLE_SSL_CIPHER",
      "CURLE_PEER_FAILED_VERIFICATION",
      "CURLE_BAD_CONTENT_ENCODING",
      "CURLE_LDAP_INVALID_URL",
      "CURLE_FILESIZE_EXCEEDED",
      "CURLE_USE_SSL_FAILED",
      "CURLE_SEND_FAIL_REWIND",
      "CURLE_SSL_ENGINE_INITFAILED",
      "CURLE_LOGIN_DENIED",
      "CURLE_TFTP_NOTFOUND",
      "CURLE_TFTP_PERM",
      "CURLE_REMOTE_DISK_FULL",
      "CURLE_TFTP_ILLEGAL",
      "CURLE_TFTP_UNKNOWNID",
      "CURLE_REMOTE_FILE_EXISTS",
      "CURLE_TFTP_NOSUCHUSER",
      "CURLE_CONV_FAILED",
      "CURLE_CONV_REQD",
      "CURLE_SSL_CACERT_BADFILE",
      "CURLE_REMOTE_FILE_NOT_FOUND",
      "CURLE_SSH",
      "CURLE_SSL_SHUTDOWN_FAILED",
      "CURLE_AGAIN",
      "CURLE_SSL_CRL_BADFILE",
      "CURLE_SSL_ISSUER_ERROR",
      "CURLE_FTP_PRET_FAILED",
      "CURLE_RTSP_CSEQ_ERROR",
      "CURLE_RTSP_SESSION_ERROR",
      "CURLE_FTP_BAD_FILE_LIST",
      "CURLE_CHUNK_FAILED",
      "CURLE_NO_CONNECTION_AVAILABLE",
      "CURLE_SSL_PINNEDPUBKEYNOTMATCH",
      "CURLE_SSL_INVALIDCERTSTATUS",
      "CURLE_HTTP2_STREAM",
      "CURLE_RECURSIVE_API_CALL",
  };
  if (code >= 0 && code < static_cast<int>(std::size(kNames))) return kNames[code];
  if (code == kCurlLastCode) return "CURL_LAST";
  return std::to_string(code);
}

bool IsHttpsAddress(const std::string& url) { return StartsWithNoCase(url, "https://"); }

std::string HttpUnity::UrlEncode(const std::string& text, bool full) {
  // The form's and the query's delimiters, blanks and the characters that
  // mean something in a URL; every other byte, UTF-8 included, goes as it is.
  static constexpr std::string_view kFullSet = "\t\n\r !\"#%&'()*+,/:;<=>?@\\^`{|}~";
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size() * 3);
  for (char c : text) {
    if (full ? kFullSet.find(c) != std::string_view::npos : c == ' ') {
      const auto byte = static_cast<unsigned char>(c);
      out += '%';
      out += kHex[byte >> 4];
      out += kHex[byte & 0x0F];
    } else {
      out += c;
    }
  }
  return out;
}

size_t HttpUnity::WriteToString(char* data, size_t size, size_t count, void* target) {
  if (!target || !data) return static_cast<size_t>(-1);
  static_cast<std::string*>(target)->append(data, size * count);
  return count;
}

size_t HttpUnity::WriteToFile(char* data, size_t size, size_t count, void* self) {
  auto* http = static_cast<HttpUnity*>(self);
  if (!http || http->m_stop) return 0;
  DownloadTarget target{http, http->m_file};
  return WriteToTarget(data, size, count, &target);
}

size_t HttpUnity::CurlHeaderCallback(char* data, size_t size, size_t count, void*) {
  XLOG(LV_INFO, L"Header:{0}").Arg(RedactSecrets(std::string(data, size * count)));
  return size * count;
}

int HttpUnity::CurlDebugCallback(CURL*, curl_infotype kind, char* data, size_t size, void*) {
  const wchar_t* format = nullptr;
  switch (kind) {
    case CURLINFO_TEXT:
      format = L"curl debug info:[TEXT]{0}";
      break;
    case CURLINFO_HEADER_IN:
      format = L"curl debug info:[HEADER_IN]{0}";
      break;
    case CURLINFO_HEADER_OUT:
      format = L"curl debug info:[HEADER_OUT]{0}";
      break;
    case CURLINFO_DATA_IN:
      format = L"curl debug info:[DATA_IN]{0}";
      break;
    case CURLINFO_DATA_OUT:
      format = L"curl debug info:[DATA_OUT]{0}";
      break;
    default:
      return 0;
  }
  XLOG(LV_INFO, format).Arg(RedactSecrets(std::string(data, size)));
  return 0;
}

int HttpUnity::Post(HttpPostRequest request) {
  CURL* curl = curl_easy_init();
  if (!curl) return CURLE_FAILED_INIT;

  if (m_verbose) {
    curl_easy_setopt(curl, CURLOPT_VERBOSE, 1L);
    curl_easy_setopt(curl, CURLOPT_DEBUGFUNCTION, &HttpUnity::CurlDebugCallback);
  }
  curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(curl, CURLOPT_POST, 1L);
  if (!request.sendDataAsForm) {
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body.data());
  }
  if (m_verbose) curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &HttpUnity::CurlHeaderCallback);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &HttpUnity::WriteToString);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, request.reply);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 3L);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, static_cast<long>(request.timeoutSeconds));
  ApplyTlsChecks(curl);

  curl_mime* form = curl_mime_init(curl);
  bool formHasParts = false;
  for (const auto& [field, path] : request.files) {
    curl_mimepart* part = curl_mime_addpart(form);
    curl_mime_name(part, field.c_str());
    curl_mime_filedata(part, winfs::ToFsPath(path).string().c_str());
    formHasParts = true;
  }
  if (request.sendDataAsForm) {
    neb::CJsonObject json;
    std::string data;
    if (json.Parse(request.body)) data = json.GetString("data");
    if (!data.empty()) {
      curl_mimepart* part = curl_mime_addpart(form);
      curl_mime_name(part, "data");
      curl_mime_data(part, data.data(), data.size());
      formHasParts = true;
    }
  }
  // A multipart body needs a multipart type with its boundary, which libcurl
  // adds; any other type would make the body unreadable.
  const auto type = request.headers.find("Content-Type");
  if (formHasParts) {
    if (type != request.headers.end() && type->second.rfind("multipart/", 0) != 0) request.headers.erase(type);
  } else if (type == request.headers.end()) {
    request.headers["Content-Type"] = "application/x-www-form-urlencoded; charset=UTF-8";
  }
  curl_slist* headerLines = nullptr;
  for (const auto& [name, value] : request.headers)
    headerLines = curl_slist_append(headerLines, (name + ":" + value).c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headerLines);

  if (formHasParts) {
    curl_easy_setopt(curl, CURLOPT_MIMEPOST, form);
  } else if (request.sendDataAsForm) {
    // Nothing to send: an empty body rather than libcurl reading standard input.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(0));
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, "");
  }

  const CURLcode result = curl_easy_perform(curl);
  curl_easy_cleanup(curl);
  curl_mime_free(form);
  curl_slist_free_all(headerLines);
  return result;
}

std::function<void()> HttpUnity::s_beforeWaiting;

bool HttpUnity::SyncDownloadFile(const std::string& url, const std::wstring& path, int timeoutSeconds,
                                 HttpProgressCallback progress) {
  XLOG(LV_INFO, L"HttpUnity, sync down load file 1, path:{0}").Arg(path);
  if (m_file) {
    XLOG(LV_INFO, L"HttpUnity, sync down load file, wait before download file exit, path:{0}").Arg(path);
    m_stop = true;
    // The running download clears m_file when it ends.
    for (HANDLE running = m_file.load(); running; running = m_file.load()) m_file.wait(running);
    m_stop = false;
  }
  XLOG(LV_INFO, L"HttpUnity, sync down load file 2, path:{0}").Arg(path);
  const std::string logUrl = RedactSecrets(url);

  if (std::shared_ptr<CommonKit::Event> joined = DownloadingUrls().AddOrJoin(url, path, logUrl)) {
    if (s_beforeWaiting) s_beforeWaiting();
    const DWORD limit =
        static_cast<DWORD>(std::clamp<long long>(WaitPerSecondMs(url) * timeoutSeconds, 0, 0xFFFFFFFELL));
    std::wstring result;
    CommonKit::WaitStrManager::Instance()->WaitJoined(DownloadKey(url), joined, limit, &result);
    if (const std::optional<bool> copied = DownloadingUrls().UseFinished(url, path, result, logUrl)) return *copied;
  }

  return DownloadFile(url, path, timeoutSeconds, progress);
}

size_t HttpUnity::RunningDownloads() { return DownloadingUrls().Count(); }

bool HttpUnity::DownloadFile(const std::string& url, const std::wstring& path, int timeoutSeconds,
                             HttpProgressCallback progress) {
  const bool ok = Fetch(url, path, timeoutSeconds, progress);
  DownloadingUrls().Finish(url);
  return ok;
}

bool HttpUnity::Fetch(const std::string& url, const std::wstring& path, int timeoutSeconds,
                      HttpProgressCallback progress) {
  // Whatever happens below, no earlier file remains under the target's name.
  DeleteFileW(path.c_str());
  // The probe and the transfer share the caller's time-out.
  const Clock::time_point deadline = Clock::now() + std::chrono::seconds(std::max(timeoutSeconds, 0));
  const std::string encoded = UrlEncode(url, false);
  std::string address;
  // The outcome lines name the address fetched: the redirect's target or
  // the encoded URL.
  if (!ProbeRedirect(encoded, timeoutSeconds, deadline, progress, &address)) {
    LogFailure(address, CURLE_OPERATION_TIMEDOUT);
    return false;
  }
  if (address != encoded && !IsAllowedRedirect(encoded, address)) {
    LogRefusedRedirect(url, address);
    LogFailure(address, CURLE_UNSUPPORTED_PROTOCOL);
    return false;
  }
  CURL* curl = curl_easy_init();
  if (!curl) return false;
  std::wstring partial;
  const HANDLE file = OpenPartialFile(path, &partial);
  if (file == INVALID_HANDLE_VALUE) {
    curl_easy_cleanup(curl);
    return false;
  }
  m_file = file;
  DownloadTarget target{this, file};
  CURLcode result = Transfer(curl, address, &target, progress, timeoutSeconds > 0 ? RemainingMs(deadline) : -1);
  HANDLE running = file;
  m_file.compare_exchange_strong(running, nullptr);
  m_file.notify_all();
  if (!CloseHandle(file) && result == CURLE_OK) result = CURLE_WRITE_ERROR;
  curl_easy_cleanup(curl);

  if (result == CURLE_OK &&
      !(MoveFileExW(partial.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING) && FileExists(path)))
    result = CURLE_WRITE_ERROR;
  if (result != CURLE_OK) {
    LogFailure(address, result);
    DeleteFileW(partial.c_str());
    return false;
  }
  XLOG(LV_INFO, L"HttpUnity, download url[{0}] succ.").Arg(RedactSecrets(address));
  return true;
}

bool HttpUnity::CheckUrlExist(const std::string& url) {
  const std::string address = UrlEncode(url, false);
  CURL* curl = curl_easy_init();
  if (!curl) return false;
  std::string headers;
  curl_easy_setopt(curl, CURLOPT_URL, address.c_str());
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &HttpUnity::WriteToString);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &headers);
  ApplyTlsChecks(curl);
  RestrictProtocols(curl, IsHttps(address));
  curl_easy_setopt(curl, CURLOPT_HEADER, 1L);
  curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 5L);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  const CURLcode result = curl_easy_perform(curl);
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  // A hop the protocol rule refuses ends the probe, with the refused target
  // as its address: the URL is not served.
  char* refused = nullptr;
  if (result == CURLE_UNSUPPORTED_PROTOCOL && IsHttpRedirect(status) &&
      curl_easy_getinfo(curl, CURLINFO_EFFECTIVE_URL, &refused) == CURLE_OK && refused)
    LogRefusedRedirect(url, refused);
  curl_easy_cleanup(curl);
  if (result != CURLE_OK) return false;
  return status != kHttpTooManyRequests && status != kHttpNotFound;
}
