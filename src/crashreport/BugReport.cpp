/*
 * Does the work of the reporter process, from reading its command line to sending the crash files.
 * Parsing checks nothing itself; RefusedCrashCommand judges the parsed values against the log
 * folder. RunCrashReport then drives the rest: the dialog's answer decides on restart and sending,
 * the job's files go into one zip, the posted event names that zip, and the zip is put under a key
 * made from the user and its file name. The ini entries are dropped only after a successful put,
 * so a failed one leaves them for a later log shipment.
 */
#include "crashreport/BugReport.h"

#include <win32/dpapi.h>
#include <win32/fspath.h>
#include <windows.h>
#include <zip.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "common/commonfun/FileUtil.h"
#include "common/commonfun/ServiceAddresses.h"
#include "common/commonfun/StrConvert.h"
#include "common/http_unity/HttpUnity.h"
#include "common/http_unity/RequestHeaders.h"
#include "common/json/CJsonObject.h"
#include "common/path_mgr/PathMgr.h"
#include "common/xlog/XLog.h"
#include "upload/ObsPut.h"
#include "upload/PutFile.h"
#include "upload/uploadlogs.h"

namespace {

constexpr char kEventPath[] = "/pc_daily_log";
constexpr int kEventTimeoutSeconds = 7;
// The report went out: its ini entries are no longer needed by the next log
// shipment, unless a newer crash has written other paths since.
void ForgetShippedEntries(const CrashReportJob& job) {
  // The job's list does not mark which path is the report and which the dump, so each one is tried
  // under both keys.
  for (const wchar_t* key : {L"log_path", L"dump_path"})
    for (const std::wstring& file : job.files)
      if (!file.empty()) ForgetDumpEntry(key, file);
}

void Restart(const CrashReportJob& job) {
  XLOG(LV_INFO, L"has restart: {0}").Arg(job.exePath);
  // The quotes keep a path with spaces together as one argument. CreateProcessW may write into its
  // command line buffer, so it gets this string's own storage.
  std::wstring commandLine = L"\"" + job.exePath + L"\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (CreateProcessW(job.exePath.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                     &process)) {
    // Closing the two handles does not end the new process; keeping them open would only leak them
    // here.
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
  } else {
    XLOG(LV_ERR, L"restart fail, error:{0}").Arg(static_cast<int64_t>(GetLastError()));
  }
  Sleep(200);  // a prescribed pause after the restart; the new process is not waited for
}

// Returns false before any request when the zip is missing or the user name is unfit for a key. An
// empty user is allowed and gives a key without a user folder.
bool UploadCrashZip(const std::wstring& zipPath, const std::string& user) {
  if (!PathMgr::Instance()->IsPathExist(zipPath, false)) {
    XLOG(LV_INFO, L"upload dump file fail,file is not exist, path:{0}").Arg(zipPath);
    return false;
  }
  XLOG(LV_INFO, L"uploading log:start upload zip file:{0}").Arg(zipPath);
  // The user's name becomes part of the key: one plain name, nothing deeper.
  if (!user.empty() && !IsPlainLogUserName(user)) {
    XLOG(LV_ERR, L"upload dump file fail: user name is no plain name");
    return false;
  }
  const std::string pathUtf8 = WideToUtf8(zipPath);
  const int64_t size = QueryFileSize(zipPath);
  const std::string key = CrashZipKey(user, WideToUtf8(PathMgr::Instance()->GetFileName(zipPath)));
  XLOG(LV_INFO, L"upload dump o path: {0}").Arg(key);
  const bool stored = PutCrashZip(pathUtf8, size, key);
  XLOG(LV_INFO, stored ? L"upload dump file succ: {0}" : L"upload dump file fail: {0}").Arg(pathUtf8);
  return stored;
}

// Whether text has the shape: '#' one digit, '*' one or more, others as such.
bool HasShape(const std::wstring& text, const wchar_t* shape) {
  // Position in text while the loop walks the shape. Example: "####-##-## crash *_*.txt" accepts
  // "2024-05-01 crash 1234_0.txt", the two '*' taking "1234" and "0".
  size_t at = 0;
  for (const wchar_t* s = shape; *s; ++s) {
    if (*s == L'#' || *s == L'*') {
      // For '#' the scan stops after one digit, because at == start holds only once. For '*' it
      // takes the whole run of digits, so a shape with a digit or '#' right after '*' could not
      // match.
      const size_t start = at;
      while (at < text.size() && text[at] >= L'0' && text[at] <= L'9' && (*s == L'*' || at == start)) ++at;
      if (at == start) return false;
    } else if (at >= text.size() || text[at++] != *s) {
      return false;
    }
  }
  // The text must end with the shape, so "2024-05-01 crash 1234_0.txt.bak" is refused.
  return at == text.size();
}

// A crash file's place and name: in the log folder itself, one of the names
// given, and no link that could lead out of the folder.
std::string RefusedCrashFile(const std::wstring& path, const std::wstring& logFolder,
                             std::initializer_list<const wchar_t*> shapes) {
  const size_t cut = path.find_last_of(L"\\/");
  const std::wstring name = cut == std::wstring::npos ? path : path.substr(cut + 1);
  // The folder keeps its trailing separator. The normalized paths are compared with it, so
  // logFolder has to end in a separator too.
  const std::wstring folder = cut == std::wstring::npos ? std::wstring() : path.substr(0, cut + 1);
  // Normalizing resolves ".." before the comparison: a folder like "logs\..\other\" becomes
  // "other\" and no longer equals the log folder.
  const std::filesystem::path nativeFolder = winfs::ToFsPath(folder).lexically_normal();
  if (nativeFolder.empty() || nativeFolder != winfs::ToFsPath(logFolder).lexically_normal())
    return "not in the log folder: " + WideToUtf8(path);
  bool named = false;
  for (const wchar_t* shape : shapes) named |= HasShape(name, shape);
  if (!named) return "not a crash file's name: " + WideToUtf8(path);
  std::error_code ec;
  // A file that does not exist is not refused here, as is_symlink then gives false; ZipCrashFiles
  // skips it later.
  if (std::filesystem::is_symlink(winfs::ToFsPath(path), ec)) return "a link: " + WideToUtf8(path);
  return {};
}

}  // namespace

bool IsInstanceSuffix(const std::wstring& suffix) {
  // An empty suffix passes, since all_of is true for an empty range. Nine digits at most keep the
  // number below 2^31.
  return suffix.size() <= 9 && std::all_of(suffix.begin(), suffix.end(), [](wchar_t c) { return c >= L'0' && c <= L'9'; });
}

// Stops at the first refusal and returns its reason. An empty reportBase is valid and means that
// there is no report or dump to check.
std::string RefusedCrashCommand(const CrashReporterCommand& command, const std::wstring& logFolder) {
  if (!IsInstanceSuffix(command.instanceSuffix)) return "instance is no number: " + WideToUtf8(command.instanceSuffix);
  if (!command.reportBase.empty()) {
    for (const wchar_t* extension : {L".txt", L".dmp"}) {
      const std::string refused =
          RefusedCrashFile(command.reportBase + extension, logFolder, {L"####-##-## crash *_*.txt", L"####-##-## crash *_*.dmp"});
      if (!refused.empty()) return refused;
    }
  }
  for (const std::wstring& file : command.extraFiles) {
    // Extra files have shapes of their own, for example "info_20240501(123456).log". A new kind of
    // log handed over by the crash path needs its shape added here, or the whole command is
    // refused.
    const std::string refused =
        RefusedCrashFile(file, logFolder, {L"info_########(######).log", L"qv-sdk-core_####-##-##.log"});
    if (!refused.empty()) return refused;
  }
  return {};
}

// Fills out even when the switch is absent; only the return value tells whether this is a reporter
// command. A repeated option keeps its last value, while each --crash-file adds one more path.
bool ParseCrashReporterCommand(const std::wstring& commandLine, CrashReporterCommand& out) {
  int count = 0;
  LPWSTR* args = CommandLineToArgvW(commandLine.c_str(), &count);
  if (!args) return false;
  bool reporter = false;
  for (int i = 1; i < count; ++i) {
    const std::wstring arg = args[i];
    // Gives the text after the option's name, or null when arg does not begin with it. The pointer
    // leads into arg and is valid for this turn of the loop only, so the values are copied at
    // once.
    auto value = [&arg](const wchar_t* name) -> const wchar_t* {
      const size_t n = wcslen(name);
      return arg.compare(0, n, name) == 0 ? arg.c_str() + n : nullptr;
    };
    if (arg == kCrashReporterSwitch) reporter = true;
    if (const wchar_t* v = value(L"--crash-instance=")) out.instanceSuffix = v;
    // Text that is no number gives process id 0.
    if (const wchar_t* v = value(L"--crash-pid=")) out.processId = static_cast<DWORD>(wcstoul(v, nullptr, 10));
    if (const wchar_t* v = value(L"--crash-report=")) out.reportBase = v;
    if (const wchar_t* v = value(L"--crash-file=")) out.extraFiles.emplace_back(v);
    if (const wchar_t* v = value(L"--test-crash-answer=")) out.testAnswer = WideToUtf8(v);
  }
  // CommandLineToArgvW returns the array and its strings as one block, which this single call
  // frees.
  LocalFree(args);
  return reporter;
}

std::wstring CrashDialogCaption(const CrashReportJob& job) {
  return job.productName + L"(" + Utf8ToWide(job.version) + L") 错误汇报(" + Utf8ToWide(job.stamp) + L")(" +
         Utf8ToWide(job.user) + L")";
}

void RunCrashReport(const CrashReportJob& job, const CrashDialogRunner& dialog) {
  // The defaults count when the dialog leaves the answer untouched: the report is sent and nothing
  // is restarted.
  CrashDialogAnswer answer;
  dialog(CrashDialogCaption(job), answer);
  if (!answer.ok) return;  // cancel: no restart, nothing sent
  // Runs before the sending, so the client does not have to wait for the zip and the upload to
  // finish.
  if (answer.restart) Restart(job);
  if (!answer.sendReport) return;

  // The folder and the name are joined directly, so the log path has to end in a separator.
  const std::wstring zipPath = PathMgr::Instance()->GetLogPath() + L"dump-log-" + Utf8ToWide(job.stamp) + L".zip";
  ZipCrashFiles(zipPath, job.files);
  const std::string zipName = WideToUtf8(PathMgr::Instance()->GetFileName(zipPath));
  // The event goes out before the zip and already names it. Its result is only logged: a failed
  // post does not hold back the upload.
  const int code = PostCrashEvent(CrashEventBody(job, zipName));
  XLOG(LV_INFO, L"has upload dump info ret:{0}").Arg(static_cast<int64_t>(code));
  if (UploadCrashZip(zipPath, job.user)) ForgetShippedEntries(job);
}

// Files that are missing or cannot be copied are left out without failing the whole. With no entry
// at all libzip writes no archive file, and UploadCrashZip then stops at its check for the zip.
bool ZipCrashFiles(const std::wstring& zipPath, const std::vector<std::wstring>& files) {
  int error = 0;
  zip_t* archive = zip_open(winfs::ToFsPath(zipPath).c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  if (!archive) {
    XLOG(LV_ERR, L"zip log fail, createzip fail, path:{0}").Arg(zipPath);
    return false;
  }
  // Kept until the archive is closed, because libzip opens and reads file sources only in
  // zip_close.
  std::vector<std::wstring> copies;
  for (const std::wstring& file : files) {
    if (!PathMgr::Instance()->IsPathExist(file, false)) {
      XLOG(LV_INFO, L"zip log, not exist file:{0}").Arg(file);
      continue;
    }
    XLOG(LV_INFO, L"zip log, add zip file:{0}").Arg(file);
    // A copy of its own: a stale ".bak" of an earlier run is never packed.
    const std::wstring copy = MakeFreshCopy(file);
    if (copy.empty()) continue;
    copies.push_back(copy);
    zip_source_t* source = zip_source_file(archive, winfs::ToFsPath(copy).c_str(), 0, 0);
    // The entry bears the original's bare name, not the copy's. Two files of the same name in
    // different folders share one entry, and the later one replaces the earlier.
    const std::string entry = WideToUtf8(PathMgr::Instance()->GetFileName(file));
    // A successful add hands the source over to the archive; after a failed one it still belongs
    // to this code and must be freed.
    if (source && zip_file_add(archive, entry.c_str(), source, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE) < 0)
      zip_source_free(source);
  }
  const bool closed = zip_close(archive) == 0;  // reads the copies
  if (!closed) {
    XLOG(LV_ERR, L"zip log fail, close zip fail, path:{0}").Arg(zipPath);
    // A failed zip_close leaves the archive open, so it has to be discarded to release its memory.
    zip_discard(archive);
  }
  for (const std::wstring& copy : copies) DeleteFileW(copy.c_str());
  return closed;
}

std::string CrashEventBody(const CrashReportJob& job, const std::string& zipFileName) {
  neb::CJsonObject event;
  event.Add("data", job.reportText);
  event.Add("app_name", "4");
  event.Add("user_name", job.userName);
  event.Add("user_id", job.userId);
  event.Add("version", job.version);
  event.Add("file_name", zipFileName);
  return event.ToString();
}

std::string CrashEventUrl() { return ServiceAddress(kLogAddress, kEventHostVariable) + kEventPath; }

int PostCrashEvent(const std::string& body) {
  // Receives the response through the pointer in the request and is then dropped; the caller sees
  // only the result code, not what the service answered.
  std::string reply;
  HttpPostRequest request;
  request.url = CrashEventUrl();
  request.body = body;
  request.reply = &reply;
  request.timeoutSeconds = kEventTimeoutSeconds;
  request.headers = kHeadersJson;
  return HttpUnity().Post(std::move(request));
}

std::string CrashZipKey(const std::string& user, const std::string& zipFileName) {
  // Example: user "ann" and "dump-log-a.zip" give "pc-client-log/ann/dump-log-a.zip"; without a
  // user it is "pc-client-log/dump-log-a.zip".
  return user.empty() ? "pc-client-log/" + zipFileName : "pc-client-log/" + user + "/" + zipFileName;
}

bool PutCrashZip(const std::string& pathUtf8, int64_t size, const std::string& key) {
  return PutArchiveFile(
      pathUtf8, size, key, nullptr,
      {{ArchivePutPropertiesCallback, CrashPutCompleteCallback}, CrashPutDataCallback, CrashPutProgressCallback});
}

void CrashPutCompleteCallback(obs_status status, const obs_error_details*, void* data) {
  // The SDK reports the outcome through this callback, so the status is kept in the context for
  // the code that started the put.
  if (data) static_cast<CrashPutContext*>(data)->status = status;
}

int CrashPutDataCallback(int bufferSize, char* buffer, void* data) {
  if (!data) {
    XLOG(LV_INFO, L"put file cb, data is null");
    // Zero bytes tell the SDK that the body has ended.
    return 0;
  }
  auto* put = static_cast<CrashPutContext*>(data);
  return ReadPutBody(put->file, put->remaining, bufferSize, buffer);
}

void CrashPutProgressCallback(uint64_t transferred, uint64_t total, void* data) {
  if (data) LogArchivePutProgress(*static_cast<CrashPutContext*>(data), transferred, total);
}
