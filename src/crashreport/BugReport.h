// The reporter process: this executable started by the crash path with the
// reporter switch. It shows the crash dialog, restarts the client when asked,
// and sends the report: the files zipped into the log folder, the crash
// event posted to the service, the zip put into object storage.
#pragma once
#include <obs_sdk.h>
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "upload/ObsPut.h"

inline constexpr wchar_t kCrashReporterSwitch[] = L"--crash-reporter";

// What the crash path hands the reporter on its command line.
struct CrashReporterCommand {
  std::wstring instanceSuffix;
  DWORD processId = 0;
  std::wstring reportBase;  // the .txt and .dmp path without extension; empty without a log folder
  std::vector<std::wstring> extraFiles;
  std::string testAnswer;  // the test-only scripted dialog answer
};
// False when the command line is no reporter command.
bool ParseCrashReporterCommand(const std::wstring& commandLine, CrashReporterCommand& out);
// An instance suffix as the client gives its instances: empty or digits.
bool IsInstanceSuffix(const std::wstring& suffix);
// Why the reporter must not act on the command: the report and the files it
// packs must lie in the instance's log folder (not through a link) under the
// names the crash path gives them. Empty when it may act.
std::string RefusedCrashCommand(const CrashReporterCommand& command, const std::wstring& logFolder);

// One report as the dialog and the send step use it.
struct CrashReportJob {
  std::string reportText;  // the .txt's bytes
  std::string version;
  std::wstring productName;
  std::string stamp;  // "%04d-%02d-%02d-%02d-%02d-%02d"
  std::string user;   // the first of "user-name" and "login-useruid" that is set
  std::string userName, userId;
  std::vector<std::wstring> files;  // extra files, then .txt and .dmp
  std::wstring exePath;
};

// The dialog's outcome: whether OK ended it, and the two check boxes.
struct CrashDialogAnswer {
  bool ok = true;
  int sendReport = 1;
  int restart = 0;
};
using CrashDialogRunner = std::function<void(const std::wstring& caption, CrashDialogAnswer& answer)>;

// The dialog's caption: product "(" version ") 错误汇报(" stamp ")(" user ")".
std::wstring CrashDialogCaption(const CrashReportJob& job);

// The dialog, restart and send steps; returns when they are done.
void RunCrashReport(const CrashReportJob& job, const CrashDialogRunner& dialog);

// "dump-log-<stamp>.zip" in the log folder, with each listed file that
// exists; false when the archive could not be made.
bool ZipCrashFiles(const std::wstring& zipPath, const std::vector<std::wstring>& files);
// The crash event's JSON text.
std::string CrashEventBody(const CrashReportJob& job, const std::string& zipFileName);
// POSTs the crash event; libcurl's result code.
int PostCrashEvent(const std::string& body);
// "pc-client-log/[<user>/]<zip name>".
std::string CrashZipKey(const std::string& user, const std::string& zipFileName);
// Puts the zip; true when it was stored.
bool PutCrashZip(const std::string& pathUtf8, int64_t size, const std::string& key);
// The event endpoint: the event host (TAVRO_EVENT_HOST overrides the
// default) and "/pc_daily_log".
std::string CrashEventUrl();

// The put's callback data.
using CrashPutContext = ObsPutFileData;
void CrashPutCompleteCallback(obs_status status, const obs_error_details* error, void* data);
int CrashPutDataCallback(int bufferSize, char* buffer, void* data);
void CrashPutProgressCallback(uint64_t transferred, uint64_t total, void* data);
