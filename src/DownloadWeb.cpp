#include "DownloadWeb.h"

#include <win32/fspath.h>
#include <windows.h>
#include <zip.h>

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cwctype>
#include <exception>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>

#include "common/commonfun/ArchiveEntryName.h"
#include "common/commonfun/ClientVersion.h"
#include "common/commonfun/FileUtil.h"
#include "common/commonfun/ServiceAddresses.h"
#include "common/commonfun/StrConvert.h"
#include "common/http_unity/HttpUnity.h"
#include "common/http_unity/RequestHeaders.h"
#include "common/json/CJsonObject.h"
#include "common/path_mgr/PathMgr.h"
#include "common/task/HeldLock.h"
#include "common/xlog/XLog.h"

namespace {

constexpr char kVersionServicePath[] = "/api/rest/sys/version-json?system=2";
constexpr int kVersionTimeoutSeconds = 7;
constexpr int kDownloadTimeoutSeconds = 60;
// An offered version goes into version.ini and is read back through a short
// buffer: digits and dots only, short enough to come back whole.
constexpr size_t kMaxVersionLength = 32;

// The archive files and the folders they fill, shared by the loading task
// and the load watchdog. Downloads and the pause after unpacking run outside
// the lock; it is taken only to claim or let go of an archive, to put a
// package in place, one update at a time, and to write the version of the
// package still in place.
class PackageFiles {
 public:
  // The archive of an update of url while the object lives. Updates of one
  // address at once share one, as they share its download; others get one
  // each: root + "web.zip" when free, else a name of its own beside it. The
  // last update to let go of an archive deletes it. Instances share the data
  // root, so a further instance's names carry its number ("web1.zip",
  // "web1.2.zip"): no instance replaces or deletes another's archive.
  class Archive {
   public:
    Archive(PackageFiles& files, const std::wstring& root, const std::string& url)
        : m_files(files), m_url(url), m_path(files.Claim(root, url)) {}
    ~Archive() { Release(); }
    Archive(const Archive&) = delete;
    Archive& operator=(const Archive&) = delete;
    const std::wstring& Path() const { return m_path; }
    void Release() {
      if (!m_released) m_files.Release(m_url);
      m_released = true;
    }

   private:
    PackageFiles& m_files;
    const std::string m_url;
    const std::wstring m_path;
    bool m_released = false;
  };

  // install puts a package in place; the number of that install when it did.
  template <class F>
  std::optional<uint64_t> Install(F install) {
    std::lock_guard<CheckedMutex> one(m_lock);
    if (!install()) return std::nullopt;
    return ++m_installs;
  }
  // write runs only while the package of that install is still in place, so
  // that the version never names another update's package.
  template <class F>
  void WhileInPlace(uint64_t installed, F write) {
    std::lock_guard<CheckedMutex> one(m_lock);
    if (installed == m_installs) write();
  }

 private:
  struct Claimed {
    std::wstring path;
    int updates = 0;
  };

  std::wstring Claim(const std::wstring& root, const std::string& url) {
    std::lock_guard<CheckedMutex> one(m_lock);
    if (auto shared = m_archives.find(url); shared != m_archives.end()) {
      ++shared->second.updates;
      return shared->second.path;
    }
    const std::wstring stem = root + L"web" + g_instanceSuffix;
    std::wstring path = stem + L".zip";
    while (IsClaimedLocked(path)) path = stem + L"." + std::to_wstring(++m_named) + L".zip";
    m_archives.emplace(url, Claimed{path, 1});
    return path;
  }
  bool IsClaimedLocked(const std::wstring& path) {
    m_lock.AssertHeld();
    for (const auto& [url, claimed] : m_archives)
      if (claimed.path == path) return true;
    return false;
  }
  void Release(const std::string& url) {
    std::lock_guard<CheckedMutex> one(m_lock);
    auto claimed = m_archives.find(url);
    if (claimed == m_archives.end() || --claimed->second.updates > 0) return;
    DeleteFileW(claimed->second.path.c_str());
    m_archives.erase(claimed);
  }

  CheckedMutex m_lock;
  std::map<std::string, Claimed> m_archives;  // by address, under m_lock
  unsigned m_named = 0;                       // under m_lock
  uint64_t m_installs = 0;                    // under m_lock
};
PackageFiles& WebPackageFiles() {
  static auto* files = new PackageFiles;  // a late pool worker may still update at exit
  return *files;
}

std::string VersionServiceUrl() { return ServiceAddress(kApiAddress, kVersionServiceVariable) + kVersionServicePath; }

bool IsVersionText(const std::string& version) {
  if (version.empty() || version.size() > kMaxVersionLength || version.front() == '.') return false;
  return version.find_first_not_of("0123456789.") == std::string::npos;
}

PathMgr& Paths() { return *PathMgr::Instance(); }
std::wstring WebDir() { return Paths().GetRootPath() + L"web"; }
bool IsDir(const std::wstring& path) { return Paths().IsPathExist(path, true); }

// ---- unpacking

std::string ZipErrorText(zip_error_t* error) { return error ? zip_error_strerror(error) : "unknown error"; }

// The stored names must all stay inside the destination, and the sizes they
// declare within the bound, before anything is written.
bool CheckEntries(zip_t* archive, zip_int64_t count, const std::wstring& archivePath, const std::wstring& destination,
                  uint64_t limit) {
  uint64_t declared = 0;
  for (zip_int64_t i = 0; i < count; ++i) {
    const char* name = zip_get_name(archive, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_GUESS);
    if (!name) {
      XLOG(LV_ERR, L"unzip fail:{0}, entry {1} has no name: {2}")
          .Arg(archivePath)
          .Arg(static_cast<long long>(i))
          .Arg(ZipErrorText(zip_get_error(archive)));
      return false;
    }
    if (!IsSafeArchiveEntryName(Utf8ToWide(name))) {
      XLOG(LV_ERR, L"unzip refused {0}: entry \"{1}\" would be written outside {2}")
          .Arg(archivePath)
          .Arg(std::string(name))
          .Arg(destination);
      return false;
    }
    zip_stat_t stat;
    if (zip_stat_index(archive, static_cast<zip_uint64_t>(i), 0, &stat) == 0 && (stat.valid & ZIP_STAT_SIZE))
      declared = stat.size > UINT64_MAX - declared ? UINT64_MAX : declared + stat.size;
  }
  if (declared <= limit) return true;
  XLOG(LV_ERR, L"unzip refused {0}: it unpacks to more than {1} bytes")
      .Arg(archivePath)
      .Arg(static_cast<long long>(limit));
  return false;
}

bool WriteEntry(zip_t* archive, zip_uint64_t index, const std::wstring& target, ExtractBudget* budget) {
  zip_stat_t stat;
  zip_file_t* entry = zip_fopen_index(archive, index, 0);
  if (!entry || zip_stat_index(archive, index, 0, &stat) != 0) {
    XLOG(LV_ERR, L"unzip fail: entry {0} cannot be read: {1}").Arg(target).Arg(ZipErrorText(zip_get_error(archive)));
    if (entry) zip_fclose(entry);
    return false;
  }
  HANDLE file = CreateFileW(target.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    XLOG(LV_ERR, L"unzip fail: cannot create {0}, last err:{1}")
        .Arg(target)
        .Arg(static_cast<long long>(GetLastError()));
    zip_fclose(entry);
    return false;
  }
  char buffer[65536];
  zip_uint64_t total = 0;
  bool ok = true;
  for (;;) {
    const zip_int64_t n = zip_fread(entry, buffer, sizeof buffer);
    if (n < 0) {
      XLOG(LV_ERR, L"unzip fail: entry {0} is damaged: {1}").Arg(target).Arg(ZipErrorText(zip_file_get_error(entry)));
      ok = false;
      break;
    }
    if (n == 0) break;
    // The sizes an entry declares can lie: what it really unpacks is counted.
    if (!budget->Take(static_cast<uint64_t>(n))) {
      XLOG(LV_ERR, L"unzip refused {0}: it unpacks to more than {1} bytes")
          .Arg(target)
          .Arg(static_cast<long long>(budget->Limit()));
      ok = false;
      break;
    }
    DWORD written = 0;
    if (!WriteFile(file, buffer, static_cast<DWORD>(n), &written, nullptr) || written != static_cast<DWORD>(n)) {
      XLOG(LV_ERR, L"unzip fail: cannot write {0}, last err:{1}")
          .Arg(target)
          .Arg(static_cast<long long>(GetLastError()));
      ok = false;
      break;
    }
    total += static_cast<zip_uint64_t>(n);
  }
  if (ok && (stat.valid & ZIP_STAT_SIZE) && total != stat.size) {
    XLOG(LV_ERR, L"unzip fail: entry {0} is short").Arg(target);
    ok = false;
  }
  CloseHandle(file);
  zip_fclose(entry);
  return ok;
}

// Unpacks every entry under its stored name below destination (a new, empty
// folder). An entry name that leaves the folder, or more bytes than the
// bound, refuses the whole archive.
bool Unzip(const std::wstring& archivePath, const std::wstring& destination) {
  int code = 0;
  zip_t* archive = zip_open(winfs::ToFsPath(archivePath).c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &code);
  if (!archive) {
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    XLOG(LV_ERR, L"unzip fail:{0}, cannot open: {1}").Arg(archivePath).Arg(ZipErrorText(&error));
    zip_error_fini(&error);
    return false;
  }
  const zip_int64_t count = zip_get_num_entries(archive, 0);
  ExtractBudget budget(MaxExtractSize());
  bool ok = CheckEntries(archive, count, archivePath, destination, budget.Limit());
  for (zip_int64_t i = 0; ok && i < count; ++i) {
    std::wstring name = Utf8ToWide(zip_get_name(archive, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_GUESS));
    for (wchar_t& c : name)
      if (c == L'/') c = L'\\';
    const std::wstring target = destination + L"\\" + name;
    if (!name.empty() && name.back() == L'\\') {
      ok = Paths().CreateDirTree(target);
      continue;
    }
    std::wstring parent;
    if (Paths().GetParentDir(target, parent)) Paths().CreateDirTree(parent);
    ok = WriteEntry(archive, static_cast<zip_uint64_t>(i), target, &budget);
  }
  zip_discard(archive);
  return ok;
}

// ---- putting the unpacked package in place

bool EqualsIgnoringCase(const std::wstring& a, const wchar_t* b) {
  size_t i = 0;
  for (; i < a.size() && b[i]; ++i)
    if (std::towlower(a[i]) != std::towlower(b[i])) return false;
  return i == a.size() && !b[i];
}

// What the archive holds beside its web folder goes over webDir, except a
// version.ini of its own: the installed version is written only by the
// update, once the package is in place.
bool CopyBesidePackage(const std::wstring& unpacked, const std::wstring& webDir) {
  if (!IsDir(unpacked + L"\\web")) {
    XLOG(LV_ERR, L"unzip fail: the package has no web folder, the old one is kept");
    return false;
  }
  WIN32_FIND_DATAW data;
  HANDLE find = FindFirstFileW((unpacked + L"\\*").c_str(), &data);
  if (find == INVALID_HANDLE_VALUE) return true;
  bool ok = true;
  do {
    const std::wstring name = data.cFileName;
    if (name == L"." || name == L".." || EqualsIgnoringCase(name, L"web")) continue;
    if (EqualsIgnoringCase(name, L"version.ini")) {
      XLOG(LV_INFO, L"unzip skips the package's own {0}").Arg(name);
      continue;
    }
    const std::wstring from = unpacked + L"\\" + name;
    const std::wstring to = webDir + L"\\" + name;
    try {
      if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
        CopyDirectory(from, to);
      else if (!CopyFileW(from.c_str(), to.c_str(), FALSE))
        throw std::runtime_error("last err:" + std::to_string(GetLastError()));
    } catch (const std::exception& e) {
      XLOG(LV_ERR, L"copy web folder failed, from:{0}, to:{1}, err:{2}").Arg(from).Arg(to).Arg(std::string(e.what()));
      ok = false;
    }
  } while (ok && FindNextFileW(find, &data));
  FindClose(find);
  return ok;
}

// webDir\web is replaced as a whole by the archive's web folder; the old one
// stays until the new one is in place.
bool InstallPackage(const std::wstring& archivePath, const std::wstring& webDir) {
  const bool ok = SwapInFreshFolder(
      webDir + L"\\web",
      [&](const std::wstring& unpacked) { return Unzip(archivePath, unpacked) && CopyBesidePackage(unpacked, webDir); },
      L"web");
  if (!ok) XLOG(LV_ERR, L"unzip web package fail:{0}, the old package is kept").Arg(archivePath);
  return ok;
}

}  // namespace

bool IsNeedCopyWebFolder() {
  const std::wstring webDir = WebDir();
  if (!IsDir(webDir)) {
    Paths().CreateDirTree(webDir);
    XLOG(LV_INFO, L"check is need copy web folder true");
    return true;
  }
  if (GetFileAttributesW((webDir + L"\\version.ini").c_str()) == INVALID_FILE_ATTRIBUTES) {
    XLOG(LV_INFO, L"check is need copy web folder {0}").Arg(1LL);
    return true;
  }
  if (IsDir(webDir + L"\\web")) return false;
  XLOG(LV_INFO, L"check is need copy web folder {0}").Arg(1LL);
  return true;
}

bool DownloadWeb::CheckWebVersion(bool* needUpgrade, std::string* downloadUrl) {
  const std::wstring root = Paths().GetRootPath();
  if (IsNeedCopyWebFolder()) {
    const std::wstring shipped = Paths().GetExeDir() + L"web\\";
    try {
      CopyDirectory(shipped, root + L"web\\");
    } catch (const std::exception& e) {
      XLOG(LV_ERR, L"copy web folder failed, from:{0}, to:{1}, err:{2}")
          .Arg(shipped)
          .Arg(root + L"web\\")
          .Arg(std::string(e.what()));
    }
  }
  XLOG(LV_INFO, L"check web version start");
  *needUpgrade = false;
  downloadUrl->clear();

  const std::wstring iniPath = root + L"web\\version.ini";
  wchar_t localVersion[256] = {0};
  GetPrivateProfileStringW(L"webinfo", L"version", L"", localVersion, 256, iniPath.c_str());
  XLOG(LV_INFO, L"check web version old:{0}").Arg(std::wstring(localVersion));
  const std::string local = WideToAnsi(localVersion);

  std::string reply;
  HttpPostRequest request;
  request.url = VersionServiceUrl();
  request.reply = &reply;
  request.timeoutSeconds = kVersionTimeoutSeconds;
  request.headers = kHeadersForm;
  const int code = HttpUnity().Post(std::move(request));
  if (reply.empty()) {
    XLOG(LV_ERR, L"check version fail, get respone fail; or respone is null statusCode:{0}")
        .Arg(static_cast<long long>(code));
    return false;
  }
  const std::string text = Utf8ToAnsi(reply);
  XLOG(LV_INFO, L"check version ret:{0}").Arg(AnsiToWide(text));
  neb::CJsonObject json;
  if (!json.Parse(text)) {
    XLOG(LV_ERR, L"check version fail, respone json error; or is not array");
    return false;
  }

  std::string offered, url;
  neb::CJsonObject entries = json.GetSubArray("forceInfo");
  for (unsigned i = 0;; ++i) {
    const neb::CJsonObject* entry = neb::ElementAt(entries, i);
    if (!entry) break;
    if (entry->GetString("pcClientVersion") != kClientVersion) continue;
    offered = entry->GetString("pcClientWebVersion");
    url = entry->GetString("pcClientWebDownload");
    break;
  }
  if (!offered.empty() && !IsVersionText(offered)) {
    XLOG(LV_ERR, L"check version fail, offered version is not digits and dots (length {0}), the old package is kept")
        .Arg(static_cast<long long>(offered.size()));
    return false;
  }

  const std::wstring webDir = WebDir();
  if (!offered.empty() && offered != local) {
    if (!url.empty()) {
      XLOG(LV_INFO, L"check version needUpgrade true, 1");
      *needUpgrade = true;
    }
  } else if (!url.empty()) {
    if (!IsDir(webDir)) {
      Paths().CreateDirTree(webDir);
      *needUpgrade = true;
      XLOG(LV_INFO, L"check version needUpgrade true, 2");
    } else if (!IsDir(webDir + L"\\web")) {
      *needUpgrade = true;
      XLOG(LV_INFO, L"check version needUpgrade true, 3");
    } else if (GetFileAttributesW((webDir + L"\\web\\index.html").c_str()) == INVALID_FILE_ATTRIBUTES) {
      *needUpgrade = true;
      XLOG(LV_INFO, L"check version needUpgrade true, 4");
    }
  }
  if (!IsDir(webDir)) *needUpgrade = true;

  if (!offered.empty()) {
    newVersion = MultiByteToWide(offered.data(), static_cast<int>(offered.size()), CP_ACP);
    versionIniPath = iniPath;
  }
  *downloadUrl = url;
  XLOG(LV_INFO, L"check web version old_v:{0},new_v:{1},need:{2},url:{3}")
      .Arg(AnsiToWide(local))
      .Arg(AnsiToWide(offered))
      .Arg(static_cast<long long>(*needUpgrade ? 1 : 0))
      .Arg(AnsiToWide(url));
  return true;
}

bool DownloadWeb::DownloadWebPackage(std::string url) {
  XLOG(LV_INFO, L"start download web {0}").Arg(AnsiToWide(url));
  if (!IsHttpsAddress(url)) {
    XLOG(LV_ERR, L"refused web package address {0}: not https, the old package is kept").Arg(AnsiToWide(url));
    return false;
  }
  PackageFiles::Archive archive(WebPackageFiles(), Paths().GetRootPath(), url);
  if (!Download(url, archive.Path())) return false;
  const std::optional<uint64_t> installed = Install(archive.Path());
  Sleep(1);  // a prescribed pause before the archive is deleted; it waits for nothing
  archive.Release();
  if (!installed) return false;
  XLOG(LV_INFO, L"unzip succ:{0}").Arg(WebDir() + L"\\web");
  WriteVersion(*installed);
  return true;
}

bool DownloadWeb::Download(const std::string& url, const std::wstring& archivePath) {
  if (!HttpUnity().SyncDownloadFile(url, archivePath, kDownloadTimeoutSeconds, nullptr)) {
    const DWORD lastError = GetLastError();
    XLOG(LV_ERR, L"downlod url fail:{0}, last err:{1},bl:{2}")
        .Arg(AnsiToWide(url))
        .Arg(static_cast<long long>(lastError))
        .Arg(0LL);
    return false;
  }
  XLOG(LV_INFO, L"downlod url succ:{0}").Arg(AnsiToWide(url));
  XLOG(LV_INFO, L"downlod file:{0}").Arg(WideToUtf8(archivePath));
  return true;
}

std::optional<uint64_t> DownloadWeb::Install(const std::wstring& archivePath) {
  const std::wstring webDir = WebDir();
  return WebPackageFiles().Install([&] {
    if (!IsDir(webDir)) Paths().CreateDirTree(webDir);
    return InstallPackage(archivePath, webDir);
  });
}

void DownloadWeb::WriteVersion(uint64_t installed) {
  if (newVersion.empty() || versionIniPath.empty()) return;
  // A later update's package took this one's place: its own version follows it.
  WebPackageFiles().WhileInPlace(installed, [&] {
    WritePrivateProfileStringW(L"webinfo", L"version", newVersion.c_str(), versionIniPath.c_str());
  });
}
