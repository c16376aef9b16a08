// Log shipping: on the page's request the program's logs, the core library's
// log of the day and a crash report left for shipping are zipped and put into
// object storage under the user's name, one job at a time on a worker thread.
#pragma once
#include <obs_sdk.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>

#include "common/task/HeldLock.h"
#include "upload/ObsPut.h"

// The callback data of the archive's put.
using LogPutCallbackData = ObsPutFileData;

class uploadLogs {
 public:
  // Made on first use, never destroyed.
  static uploadLogs* GetInstance();

  // Starts a job, or refuses one while a job runs or for a user name that is
  // empty or would not be a plain object name. Returns at once unless the
  // thread of the previous job is still ending.
  void StartUploadLogs(const std::string& userName);
  // Returns when the thread of the last job has ended; its put breaks off
  // once the main window has gone (StopAndJoinUploadWork unlinks it first).
  void Join();

  // Builds the archive in the log folder; true when its file exists.
  bool ZipLogs(std::wstring& zipPath);
  // Puts the archive, then deletes it whatever the outcome.
  bool UploadZip(const std::wstring& zipPath);
  // One put of the archive under "pc-client-log/<user>/<file name>".
  bool PutLogFile(const std::string& pathUtf8, const std::string& fileName, int64_t size, const std::string& userName);

 private:
  uploadLogs() = default;
  void UploadLogsThread();
  // Removes the crash-report entries that this job shipped, unless a newer
  // crash has written other paths since.
  void ForgetShippedCrashReport();

  std::atomic<bool> busy{false};
  CheckedMutex m_workerMutex;  // starting, replacing and joining the worker
  std::thread worker;
  std::string userName;
  // The crash-report entries as this job read them.
  std::wstring m_shippedLogPath, m_shippedDumpPath;
};

// "uploaddump.ini" in the log folder: the crash path leaves its report's
// files there, under "log_path" and "dump_path" in this one section, for the
// next shipment of the logs or of the report.
inline constexpr char kDumpIniSection[] = "need_upload_dump";
inline constexpr wchar_t kDumpIniName[] = L"uploaddump.ini";
std::wstring DumpIniPath();
// The key's value, "" when it or the file is missing.
std::wstring ReadDumpEntry(const wchar_t* key);
// Removes the key while it still holds what was shipped, so that a newer
// crash's paths stay for the next shipment.
void ForgetDumpEntry(const wchar_t* key, const std::wstring& shipped);

// A fresh copy beside the file: "<path>.bak", or "<path>.<n>.bak" while an
// older copy holds the name, so a left-over copy is never shipped in its
// place. Empty when no copy could be made.
std::wstring MakeFreshCopy(const std::wstring& path);

// The object key's text may hold only what a plain name holds: no separator,
// no "..", no control character, and short enough for the key buffer.
bool IsPlainLogUserName(const std::string& userName);

void LogPutCompleteCallback(obs_status status, const obs_error_details* error, void* data);
int LogPutDataCallback(int bufferSize, char* buffer, void* data);
void LogPutProgressCallback(uint64_t transferred, uint64_t total, void* data);
int LogPutInterruptCallback(void* data);
