// Where the client keeps its files: the data root under the user's roaming
// application-data folder, the per-instance folders, the executable's folder,
// the local page addresses and small path operations. Every result is
// computed on each call; the one state is whether the instance's web folder
// is due to be refreshed.
#pragma once
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

class PathMgr {
 public:
  static PathMgr* Instance();

  // Data root, log, upload cache, configuration, macro and picture folders.
  void CreateAppDirs();
  // A data root that other users can reach (left so by an older run) is made
  // the user's alone again, with a log line.
  void KeepRootPrivate();

  std::wstring GetRootPath();
  std::wstring GetAppDataPath();
  std::wstring GetDocumentsPath();
  std::wstring GetLogPath();
  std::wstring GetUploadCachePath();
  std::wstring GetConfigPath();
  std::wstring GetMacroPath();
  std::wstring GetMacroFilePath(const std::string& name);
  std::string GetMacroFilePathA(const std::string& name);
  std::wstring GetRecordFilePath(const std::string& name);
  // No trailing backslash; created when missing.
  std::wstring GetScreenshotPath();
  std::wstring GetImageCachePath();
  // A further instance's own copy of the package, refreshed from the base
  // folder at the first call after RenewWebCopy.
  std::wstring GetWebRoot();
  // The base package is settled (checked, installed or restored): the next
  // look-up of the web folder copies it into the instance's own. Until the
  // first call nothing is copied, so what an instance loads is the package
  // as its version check left it, not as it stood at start-up.
  void RenewWebCopy();
  std::wstring GetMainPageUrl();
  // The caller appends the decimal device id.
  std::wstring GetKeyPlanPageUrl();
  std::wstring GetModulePath();
  std::wstring GetExeDir();

  bool GetParentDir(const std::wstring& path, std::wstring& out);
  bool IsPathExist(const std::wstring& path, bool dirOnly);
  bool CreateDirTree(const std::wstring& path);
  void EnsureDir(const std::wstring& path);
  // -1 when the file cannot be opened.
  int64_t GetFileSize(const std::wstring& path);
  // COM must be initialised on the calling thread.
  std::wstring GetShortcutTarget(const std::wstring& lnkPath);
  std::wstring GetFileName(const std::wstring& path);
  // The path as the user finds it on this machine, in UTF-8, for messages.
  std::string DisplayPath(const std::wstring& path);
  std::string GetFileNameA(const std::string& path);
  std::string GetFileSuffix(const std::string& path);
  void ListFiles(const std::string& folder, std::vector<std::string>& out);

 private:
  friend struct PathMgrTestPeer;
  PathMgr() = default;
  // The per-instance web folder is to be refreshed at the next look-up.
  static std::atomic<bool> s_webCopyPending;
  std::wstring PageUrl(const wchar_t* debugFile, const char* key, const wchar_t* defaultPage);
};

// The instance number as text ("1" to "99"); empty for the first instance.
// Set by start-up before the folders are made; appended to the names of the
// per-instance folders.
extern std::wstring g_instanceSuffix;
