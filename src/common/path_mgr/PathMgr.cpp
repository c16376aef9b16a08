/*
 * Builds the client's folder, file and page addresses as strings on top of one data root,
 * recomputed at each call, and adds small helpers for directories, file sizes, shortcuts and file
 * names. Most getters only join text, but asking for the screenshot folder creates it, and asking
 * for the web folder may first copy the base package. g_instanceSuffix goes into the log, macro,
 * image-cache and web names, so it must be set before those folders are first used. Page addresses
 * come from a debug file in the root if that yields a url, and otherwise from the web folder.
 */
#include "common/path_mgr/PathMgr.h"

#include <io.h>
#include <shlobj.h>
#include <win32/fspath.h>
#include <windows.h>

#include <atomic>
#include <cstdio>
#include <exception>

#include "common/commonfun/FileUtil.h"
#include "common/commonfun/StrConvert.h"
#include "common/json/CJsonObject.h"
#include "common/path_mgr/PathSeparator.h"
#include "common/sql/Sql.h"
#include "common/xlog/XLog.h"

std::wstring g_instanceSuffix;
std::atomic<bool> PathMgr::s_webCopyPending{false};

namespace {
// The first line of a narrow text file, without its line end.
std::string ReadFirstLine(const std::wstring& path, bool& opened) {
  std::string line;
  FILE* f = _wfopen(path.c_str(), L"r");
  // Tells a file that could not be opened from one whose first line is empty, since both return an
  // empty string.
  opened = f != nullptr;
  if (!f) return line;
  for (int c = fgetc(f); c != EOF && c != '\n'; c = fgetc(f)) line += static_cast<char>(c);
  fclose(f);
  // Text mode on Windows turns CR LF into LF.
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}
}  // namespace

PathMgr* PathMgr::Instance() {
  static PathMgr* const s_instance = new PathMgr();
  return s_instance;
}

void PathMgr::CreateAppDirs() {
  for (const std::wstring& dir : {GetRootPath(), GetLogPath(), GetUploadCachePath(), GetConfigPath(), GetMacroPath()}) {
    if (!IsPathExist(dir, true)) CreateDirTree(dir);
  }
  // Called for its side effect of creating the folder; the path it returns is not needed here.
  GetScreenshotPath();
}

void PathMgr::KeepRootPrivate() {
  const std::wstring root = GetRootPath();
  unsigned formerMode = 0;
  if (!winfs::MakeFolderPrivate(root, &formerMode)) return;
  char mode[8];
  // Octal with at least four digits, so a mode of 493 is logged as 0755.
  snprintf(mode, sizeof mode, "%04o", formerMode);
  XLOG(LV_INFO, L"data folder was open to other users (mode {0}), made private: {1}").Arg(std::string(mode)).Arg(root);
}

std::wstring PathMgr::GetAppDataPath() {
  PIDLIST_ABSOLUTE pidl = nullptr;
  wchar_t longPath[MAX_PATH] = {0};
  const bool found = SUCCEEDED(SHGetSpecialFolderLocation(nullptr, CSIDL_APPDATA, &pidl)) && pidl &&
                     SHGetPathFromIDListW(pidl, longPath);
  // The shell allocates the item list and the caller owns it, so it is freed before the failure
  // return as well.
  if (pidl) ILFree(pidl);
  if (!found) {
    XLOG(LV_ERR, L" GetAppDataPath Error!");
    return L"";
  }
  wchar_t shortPath[MAX_PATH] = {0};
  const DWORD n = GetShortPathNameW(longPath, shortPath, MAX_PATH);
  // Zero means failure, and a count of MAX_PATH or more means the buffer was too small and holds
  // no usable path. Either way the empty result sends GetRootPath to the documents folder.
  if (n == 0 || n >= MAX_PATH) return L"";
  return shortPath;
}

std::wstring PathMgr::GetDocumentsPath() {
  wchar_t path[MAX_PATH] = {0};
  // No trailing backslash, because GetRootPath adds its own: this fallback leads to C:\tavro\.
  if (FAILED(SHGetFolderPathW(nullptr, CSIDL_PERSONAL, nullptr, SHGFP_TYPE_DEFAULT, path))) return L"C:";
  return path;
}

std::wstring PathMgr::GetRootPath() {
  std::wstring base = GetAppDataPath();
  if (base.empty()) base = GetDocumentsPath();
  return base + L"\\" + L"tavro" + L"\\";
}

// Suffix "2" gives log2\, and an empty suffix gives log\. Sql::Open spells the same folder name
// itself when it is given a name, so the two must change together.
std::wstring PathMgr::GetLogPath() { return GetRootPath() + L"log" + g_instanceSuffix + L"\\"; }
// Without the suffix, this folder and the configuration folder are shared by all instances.
std::wstring PathMgr::GetUploadCachePath() { return GetRootPath() + L"uploadcache\\"; }
std::wstring PathMgr::GetConfigPath() { return GetRootPath() + L"config\\"; }
std::wstring PathMgr::GetMacroPath() { return GetRootPath() + L"macro" + g_instanceSuffix + L"\\"; }
std::wstring PathMgr::GetImageCachePath() { return GetRootPath() + L"cache_image" + g_instanceSuffix + L"\\"; }

std::wstring PathMgr::GetMacroFilePath(const std::string& name) {
  return GetMacroPath() + AnsiToWide(name) + L".macro";
}

std::string PathMgr::GetMacroFilePathA(const std::string& name) { return WideToAnsi(GetMacroPath()) + name + ".macro"; }

std::wstring PathMgr::GetRecordFilePath(const std::string& name) { return GetMacroPath() + AnsiToWide(name) + L".wmv"; }

std::wstring PathMgr::GetScreenshotPath() {
  const std::wstring chosen = Sql::Instance()->GetSaveShootDir();

  if (!chosen.empty()) {
    if (!IsPathExist(chosen, true)) SHCreateDirectoryExW(nullptr, chosen.c_str(), nullptr);
    // The creation result is ignored and the folder is looked up again instead; a chosen folder
    // that still does not exist falls through to pictures under the root.
    if (IsPathExist(chosen, true)) return chosen;
  }
  const std::wstring pictures = GetRootPath() + L"pictures";
  if (!IsPathExist(pictures, true)) SHCreateDirectoryExW(nullptr, pictures.c_str(), nullptr);
  return pictures;
}

std::wstring PathMgr::GetWebRoot() {
  const std::wstring root = GetRootPath();
  const std::wstring base = root + L"web\\web\\";
  if (g_instanceSuffix.empty()) return base;

  const std::wstring mine = root + L"web\\web" + g_instanceSuffix + L"\\";
  // Taking and clearing the flag in one step lets a single caller claim the copy. A failed copy is
  // not tried again until RenewWebCopy sets the flag once more.
  if (s_webCopyPending.exchange(false)) {
    // A failed refresh leaves the instance with its older copy; the pages
    // still load from its own folder.
    try {
      CopyDirectory(base, mine);
    } catch (const std::exception& e) {
      XLOG(LV_ERR, L"copy web folder failed, from:{0}, to:{1}, err:{2}").Arg(base).Arg(mine).Arg(std::string(e.what()));
    }
  }
  return mine;
}

void PathMgr::RenewWebCopy() { s_webCopyPending = true; }

std::wstring PathMgr::PageUrl(const wchar_t* debugFile, const char* key, const wchar_t* defaultPage) {
  const std::wstring file = GetRootPath() + debugFile;
  if (FileExists(file)) {
    bool opened = false;
    const std::string line = ReadFirstLine(file, opened);
    if (opened) {
      XLOG(LV_INFO, L"debug.txt msg:{0}").Arg(AnsiToWide(line));
      neb::CJsonObject json;
      if (json.Parse(line)) {
        const std::string url = json.GetString(key);
        // The url's bytes are converted from the system's ANSI code page, not from UTF-8.
        if (!url.empty()) return MultiByteToWide(url.data(), static_cast<int>(url.size()), CP_ACP);
      }
    }
  }
  // Reached when the debug file is absent, unreadable, not valid JSON or gives an empty url. Only
  // this path calls GetWebRoot, so an overridden page leaves a pending copy pending.
  return GetWebRoot() + defaultPage;
}

std::wstring PathMgr::GetMainPageUrl() { return PageUrl(L"debug1.txt", "main_url", L"index.html"); }

std::wstring PathMgr::GetKeyPlanPageUrl() {
  // A plan_url override is returned as it stands, so it too must end where the caller can append
  // the device id.
  return PageUrl(L"debug.txt", "plan_url", L"index.html#shortKeyView?otherView=1&deviceId=");
}

std::wstring PathMgr::GetModulePath() {
  wchar_t path[MAX_PATH] = {0};
  GetModuleFileNameW(nullptr, path, MAX_PATH);
  return path;
}

std::wstring PathMgr::GetExeDir() {
  std::wstring dir;
  if (!GetParentDir(GetModulePath(), dir) || dir.empty()) return L"\\";
  // GetParentDir keeps the separator it found, which may be a forward slash; replacing it makes
  // the result end in a backslash either way.
  dir.pop_back();
  return dir + L"\\";
}

bool PathMgr::GetParentDir(const std::wstring& path, std::wstring& out) {
  // Visits the last index down to 1, and an empty path ends at once without wrapping. C:\a\b.exe
  // gives C:\a\, a path already ending in a separator gives itself, and \a gives false with out
  // untouched, as index 0 is not tested.
  for (size_t i = path.size(); i-- > 1;) {
    if (IsPathSeparator(path[i])) {
      out = path.substr(0, i + 1);
      return true;
    }
  }
  return false;
}

bool PathMgr::IsPathExist(const std::wstring& path, bool dirOnly) {
  const DWORD attrs = GetFileAttributesW(path.c_str());
  if (attrs == INVALID_FILE_ATTRIBUTES) return false;
  return !dirOnly || (attrs & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool PathMgr::CreateDirTree(const std::wstring& path) {
  if (path.empty()) return false;
  if (IsPathExist(path, true)) return true;

  // Cumulative prefixes; a run of separators counts as one.
  std::vector<std::wstring> prefixes;
  std::wstring current;
  for (size_t i = 0; i < path.size();) {
    if (IsPathSeparator(path[i])) {
      current += L'\\';
      while (i < path.size() && IsPathSeparator(path[i])) ++i;
      prefixes.push_back(current);
    } else {
      current += path[i++];
    }
  }
  if (!IsPathSeparator(path.back())) prefixes.push_back(current);

  for (const std::wstring& prefix : prefixes) {
    if (IsPathExist(prefix, true)) continue;
    if (CreateDirectoryW(prefix.c_str(), nullptr)) continue;
    // Another thread or process may have made the folder since the check above. The error is also
    // reported for a plain file of that name, hence the second look.
    if (GetLastError() == ERROR_ALREADY_EXISTS && IsPathExist(prefix, true)) continue;
    return false;
  }
  return true;
}

void PathMgr::EnsureDir(const std::wstring& path) {
  if (!IsPathExist(path, true)) CreateDirTree(path);
}

int64_t PathMgr::GetFileSize(const std::wstring& path) {
  FILE* f = _wfopen(path.c_str(), L"rb");
  if (!f) return -1;
  fseek(f, 0, SEEK_END);
  const long position = ftell(f);
  fclose(f);
  if (position >= 0) return position;

  // The runtime's position does not reach this far: ask the file itself.
  HANDLE h = CreateFileW(path.c_str(), FILE_READ_EA, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return -1;
  const DWORD low = ::GetFileSize(h, nullptr);
  CloseHandle(h);
  return static_cast<int64_t>(low);
}

std::wstring PathMgr::GetShortcutTarget(const std::wstring& lnkPath) {
  IShellLinkW* link = nullptr;
  if (FAILED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&link))) || !link)
    return L"";
  std::wstring target;
  IPersistFile* file = nullptr;
  // The order matters: the link file is loaded, then resolved without dialogs, then asked for its
  // target in short form. Unless all three succeed, target stays empty.
  if (SUCCEEDED(link->QueryInterface(IID_PPV_ARGS(&file))) && file) {
    wchar_t path[MAX_PATH] = {0};
    WIN32_FIND_DATAW data = {};
    if (SUCCEEDED(file->Load(lnkPath.c_str(), STGM_READ)) && SUCCEEDED(link->Resolve(nullptr, SLR_NO_UI)) &&
        SUCCEEDED(link->GetPath(path, MAX_PATH, &data, SLGP_SHORTPATH)))
      target = path;
    file->Release();
  }
  link->Release();
  return target;
}

std::wstring PathMgr::GetFileName(const std::wstring& path) {
  std::wstring p = path;
  for (auto& c : p)
    if (c == L'/') c = L'\\';
  const size_t pos = p.rfind(L'\\');
  // A path ending in a separator gives an empty name; one without separators comes back whole.
  return pos == std::wstring::npos ? p : p.substr(pos + 1);
}

std::string PathMgr::DisplayPath(const std::wstring& path) {
  const std::string native = winfs::ToFsPath(path).string();
  // The conversion can come back empty, for instance for an unmapped drive; the message then shows
  // the Windows path.
  return native.empty() ? WideToUtf8(path) : native;
}

std::string PathMgr::GetFileNameA(const std::string& path) {
  std::string p = path;
  for (auto& c : p)
    if (c == '/') c = '\\';
  const size_t pos = p.rfind('\\');
  return pos == std::string::npos ? p : p.substr(pos + 1);
}

std::string PathMgr::GetFileSuffix(const std::string& path) {
  // Cutting to the name first keeps dots in folder names out: a.b/c has no suffix, while x.tar.gz
  // gives gz.
  const std::string name = GetFileNameA(path);
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos) {
    XLOG(LV_ERR, L"get file suffix fail, file path:{0},filename:{1}").Arg(AnsiToWide(path)).Arg(AnsiToWide(name));
    return "";
  }
  const std::string suffix = name.substr(dot + 1);
  XLOG(LV_INFO, L"get file suffix file path:{0},filename:{1},suffix:{2}")
      .Arg(AnsiToWide(path))
      .Arg(AnsiToWide(name))
      .Arg(AnsiToWide(suffix));
  return suffix;
}

void PathMgr::ListFiles(const std::string& folder, std::vector<std::string>& out) {
  out.clear();
  _finddata_t data;
  const intptr_t h = _findfirst((folder + "\\*").c_str(), &data);
  // A folder that cannot be searched leaves out empty, just like one without files.
  if (h == -1) return;
  do {
    // Stores bare names without the folder; the attribute test also drops the "." and ".."
    // entries.
    if (!(data.attrib & _A_SUBDIR)) out.push_back(data.name);
  } while (_findnext(h, &data) == 0);
  _findclose(h);
}
