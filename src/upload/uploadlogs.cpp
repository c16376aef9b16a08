/*
 * Collects log files and the files named by a crash report into a zip, puts it into object storage
 * and keeps the page informed with "ready", "uploading" and "complete". A start claims the busy
 * flag and hands it to a worker thread, which clears it at its end. The worker zips copies, not
 * the live files, and removes the crash-report entries only after a successful put, comparing them
 * with the values read while zipping. The put's callbacks test whether the main window is alive
 * and break the put off once it has gone.
 */
#include "upload/uploadlogs.h"

#include <win32/fspath.h>
#include <windows.h>
#include <zip.h>

#include <cstdlib>
#include <cstring>
#include <exception>
#include <iterator>
#include <vector>

#include "common/commonfun/FileUtil.h"
#include "common/commonfun/StrConvert.h"
#include "common/http_unity/HttpUnity.h"
#include "common/json/CJsonObject.h"
#include "common/path_mgr/PathMgr.h"
#include "common/task/ScopedBusy.h"
#include "common/xlog/LogFileName.h"
#include "common/xlog/XLog.h"
#include "upload/ObsPut.h"
#include "upload/PutFile.h"
#include "upload/UploadPage.h"
#include "common/task/ThreadStarter.h"

namespace {

constexpr char kKeyPrefix[] = "pc-client-log/";
// Only the length counts: 27 characters, the same as the archive name ZipLogs builds. If that
// format changes, this sample must follow, or the limit in IsPlainLogUserName no longer fits.
constexpr char kArchiveNameSample[] = "log_0000-00-00-00-00-00.zip";
constexpr DWORD kIniValueSize = 260;  // 259 characters and the terminator

neb::CJsonObject LogState(const char* state) {
  neb::CJsonObject body;
  body.Add("state", state);
  return body;
}

// Wraps the state for the page, for example
// {"type":"upload-log","data":{"state":"uploading","progress":40}}.
void PostUploadLog(const neb::CJsonObject& body) {
  neb::CJsonObject msg;
  msg.Add("type", "upload-log");
  msg.Add("data", body);
  UploadPostToWeb(false, msg.ToString());
}

// The section's name is ASCII.
const std::wstring kDumpSection(std::begin(kDumpIniSection), std::end(kDumpIniSection) - 1);

// The program's own log files: "info_<8 digits>(<6 digits>)" and any
// character, then "log".
std::vector<std::wstring> ListProgramLogs(const std::wstring& logDir) {
  std::vector<std::wstring> out;
  std::vector<std::string> names;
  // logDir must end with a separator: it is cut off for the listing and needed again below, where
  // the names are appended directly.
  PathMgr::Instance()->ListFiles(WideToAnsi(logDir.substr(0, logDir.size() - 1)), names);
  for (const std::string& name : names) {
    if (XLog::IsLogFileName(name, "info")) out.push_back(logDir + AnsiToWide(name));
  }
  return out;
}

// Copies the file into target, which must not exist yet. The source is
// opened sharing everything, since the logger keeps writing its file.
bool CopyToNewFile(const std::wstring& source, const std::wstring& target) {
  HANDLE in = CreateFileW(source.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                          OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (in == INVALID_HANDLE_VALUE) return false;
  // CREATE_NEW tests and creates in one step and fails when the name is taken. MakeFreshCopy
  // relies on that error to move on to its next name.
  HANDLE out = CreateFileW(target.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (out == INVALID_HANDLE_VALUE) {
    // CloseHandle may change the last error, which MakeFreshCopy reads after the return, so it is
    // saved and restored around the call.
    const DWORD error = GetLastError();
    CloseHandle(in);
    SetLastError(error);
    return false;
  }
  std::vector<char> buffer(64 * 1024);
  bool ok = true;
  for (DWORD got = 0; ok;) {
    // A successful read of 0 bytes is the end of the file and leaves ok true, so an empty log
    // gives an empty copy. A failed read leaves ok false, and the partial copy is deleted below.
    ok = ReadFile(in, buffer.data(), static_cast<DWORD>(buffer.size()), &got, nullptr);
    if (!ok || got == 0) break;
    DWORD written = 0;
    ok = WriteFile(out, buffer.data(), got, &written, nullptr) && written == got;
  }
  CloseHandle(in);
  CloseHandle(out);
  // The target was opened without sharing, so it can be deleted only after its handle is closed.
  if (!ok) DeleteFileW(target.c_str());
  return ok;
}

std::string ZipError(zip_t* archive) { return archive ? zip_strerror(archive) : "no archive"; }

// Adds the copy under the name of the file it was made from. libzip reads
// the copy only when the archive is closed.
void AddToArchive(zip_t* archive, const std::wstring& original, const std::wstring& copy) {
  zip_source_t* source = zip_source_file(archive, winfs::ToFsPath(copy).c_str(), 0, 0);
  const std::string entry = WideToUtf8(PathMgr::Instance()->GetFileName(original));
  // A successful add passes the source to the archive, which frees it later; only after a failed
  // add must it be freed here. A failure costs this one entry, and the job goes on with the other
  // files.
  if (!source || zip_file_add(archive, entry.c_str(), source, ZIP_FL_ENC_UTF_8) < 0) {
    XLOG(LV_ERR, L"uploading log:add file fail:{0},{1}").Arg(original).Arg(ZipError(archive));
    if (source) zip_source_free(source);
  }
}

}  // namespace

std::wstring DumpIniPath() { return PathMgr::Instance()->GetLogPath() + kDumpIniName; }

std::wstring ReadDumpEntry(const wchar_t* key) {
  wchar_t value[kIniValueSize] = {};
  // The full path matters: given a bare file name, Windows would look for the ini in its own
  // directory.
  GetPrivateProfileStringW(kDumpSection.c_str(), key, L"", value, kIniValueSize, DumpIniPath().c_str());
  return value;
}

void ForgetDumpEntry(const wchar_t* key, const std::wstring& shipped) {
  const std::wstring ini = DumpIniPath();
  if (!PathMgr::Instance()->IsPathExist(ini, false)) return;
  // A null value deletes the key. If the job read "" and a crash has since written a path, the two
  // differ and the new entry stays.
  if (ReadDumpEntry(key) == shipped) WritePrivateProfileStringW(kDumpSection.c_str(), key, nullptr, ini.c_str());
}

std::wstring MakeFreshCopy(const std::wstring& path) {
  // For "a.log" the names tried are "a.log.bak", "a.log.1.bak" and so on up to "a.log.99.bak".
  for (int n = 0; n < 100; ++n) {
    const std::wstring copy = n == 0 ? path + L".bak" : path + L"." + std::to_wstring(n) + L".bak";
    if (CopyToNewFile(path, copy)) return copy;
    const DWORD error = GetLastError();
    // Only a taken name is worth another try; a source that cannot be opened, for instance, would
    // fail under the next name too.
    if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) break;
  }
  return L"";
}

bool IsPlainLogUserName(const std::string& userName) {
  // The key is prefix, user, slash and archive name: 14 + user + 1 + 27 bytes and a terminator,
  // which leaves the user kArchiveKeyBuffer - 43. The limit counts bytes, so a non-ASCII character
  // in UTF-8 uses several.
  const size_t longest = kArchiveKeyBuffer - 1 - (sizeof kKeyPrefix - 1) - 1 - (sizeof kArchiveNameSample - 1);
  if (userName.empty() || userName.size() > longest || userName.find("..") != std::string::npos) return false;
  // The bytes are taken as unsigned; as signed char, those from 0x80 up would be negative, fall
  // below 0x20 and get every non-ASCII name refused.
  for (const unsigned char c : userName)
    if (c == '/' || c == '\\' || c < 0x20 || c == 0x7f) return false;
  return true;
}

uploadLogs* uploadLogs::GetInstance() {
  // Since the object is never deleted, no destructor meets a joinable worker at process exit,
  // which would call std::terminate.
  static uploadLogs* instance = new uploadLogs();
  return instance;
}

void uploadLogs::StartUploadLogs(const std::string& name) {
  ScopedBusy<bool> job(busy);
  if (!job.Taken()) {
    XLOG(LV_ERR, L"has uploading logs...");
    return;
  }
  if (name.empty()) {
    XLOG(LV_ERR, L"upload logs err: user name is null");
    return;
  }
  if (!IsPlainLogUserName(name)) {
    XLOG(LV_ERR, L"upload logs err: user name is no plain name");
    return;
  }
  std::lock_guard<CheckedMutex> lock(m_workerMutex);
  // Tested under the mutex that Join also takes: a start that gets the lock after the window has
  // gone is refused, and an earlier one leaves a worker for Join to wait for.
  if (!UploadWorkOpen()) {
    XLOG(LV_ERR, L"upload logs err: the main window has gone");
    return;
  }
  // The previous worker may still be ending, but it cleared busy after its last use of userName,
  // so this write does not collide with it.
  userName = name;
  if (worker.joinable()) worker.join();  // the last job is past its "complete"
  try {
    worker = StartThread(L"upload logs", [this] { UploadLogsThread(); });
    job.Release();  // the worker clears it before its "complete"
  } catch (const std::exception& e) {
    XLOG(LV_ERR, L"upload logs err: no worker thread:{0}").Arg(e.what());
  }
}

void uploadLogs::Join() {
  // The lock is held during the wait, so a start cannot replace the thread meanwhile. The worker
  // must therefore never take this mutex.
  std::lock_guard<CheckedMutex> lock(m_workerMutex);
  if (worker.joinable()) worker.join();
}

void uploadLogs::UploadLogsThread() {
  bool success = false;
  std::wstring zipPath;
  try {
    PostUploadLog(LogState("ready"));
    if (ZipLogs(zipPath) && !zipPath.empty()) success = UploadZip(zipPath);
    if (success) ForgetShippedCrashReport();
  } catch (...) {
    LogCaught({LV_ERR, L"upload logs err: exception:{0}", L"upload logs err: unknown exception"});
  }
  if (!zipPath.empty()) DeleteFileW(zipPath.c_str());  // after an exception halfway
  // Cleared before "complete" is posted, so a page that answers that message with a new request is
  // not refused as busy. Nothing after this line may touch the job's members, since a new start
  // may already be changing them.
  busy = false;
  neb::CJsonObject complete = LogState("complete");
  complete.Add("success", success);  // the page can tell a failed job from a shipped one
  PostUploadLog(complete);
}

bool uploadLogs::ZipLogs(std::wstring& zipPath) {
  SYSTEMTIME now;
  GetLocalTime(&now);
  const std::wstring logDir = PathMgr::Instance()->GetLogPath();
  wchar_t name[64];
  swprintf(name, 64, L"qv-sdk-core_%04d-%02d-%02d.log", now.wYear, now.wMonth, now.wDay);
  std::vector<std::wstring> files{logDir + name};
  for (std::wstring& log : ListProgramLogs(logDir)) files.push_back(std::move(log));

  // Kept as members because the entries are compared again after the put, when a newer crash may
  // have rewritten the ini.
  m_shippedLogPath = ReadDumpEntry(L"log_path");
  m_shippedDumpPath = ReadDumpEntry(L"dump_path");
  for (const std::wstring* entry : {&m_shippedLogPath, &m_shippedDumpPath})
    if (!entry->empty()) files.push_back(*entry);

  swprintf(name, 64, L"log_%04d-%02d-%02d-%02d-%02d-%02d.zip", now.wYear, now.wMonth, now.wDay, now.wHour, now.wMinute,
           now.wSecond);
  const std::wstring archivePath = logDir + name;
  int code = 0;
  // ZIP_TRUNCATE drops the contents of an archive already present under this name instead of
  // adding to them.
  zip_t* archive = zip_open(winfs::ToFsPath(archivePath).c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
  if (!archive) {
    XLOG(LV_ERR, L"uploading log fail, createzip fail");
    return false;
  }
  std::vector<std::wstring> copies;
  for (const std::wstring& file : files) {
    XLOG(LV_INFO, L"uploading log:start add file:{0}").Arg(file);
    // A file that is missing or cannot be copied is skipped, so the archive ships with whatever
    // could be gathered.
    if (!PathMgr::Instance()->IsPathExist(file, false)) continue;
    const std::wstring copy = MakeFreshCopy(file);
    XLOG(LV_INFO, L"uploading log:start copy file:{0}").Arg(copy.empty() ? file + L".bak" : copy);
    if (copy.empty()) continue;
    XLOG(LV_INFO, L"uploading log:start zip copy file:{0}").Arg(copy);
    AddToArchive(archive, file, copy);
    copies.push_back(copy);
  }
  // An archive without entries leaves no file behind.
  if (zip_close(archive) != 0) {
    XLOG(LV_ERR, L"uploading log fail, close zip fail:{0}").Arg(ZipError(archive));
    // A failed zip_close leaves the archive open, so it has to be discarded to free it.
    zip_discard(archive);
  }
  // The copies may go only now, after the close has read them.
  for (const std::wstring& copy : copies) {
    XLOG(LV_INFO, L"uploading log:delete copy file:{0}").Arg(copy);
    DeleteFileW(copy.c_str());
  }
  if (!PathMgr::Instance()->IsPathExist(archivePath, false)) return false;
  zipPath = archivePath;
  return true;
}

void uploadLogs::ForgetShippedCrashReport() {
  ForgetDumpEntry(L"log_path", m_shippedLogPath);
  ForgetDumpEntry(L"dump_path", m_shippedDumpPath);
}

bool uploadLogs::UploadZip(const std::wstring& zipPath) {
  XLOG(LV_INFO, L"uploading log:start upload zip file:{0}").Arg(zipPath);
  const std::string pathUtf8 = WideToUtf8(zipPath);
  const std::string fileName = PathMgr::Instance()->GetFileNameA(pathUtf8);
  const int64_t size = QueryFileSize(zipPath);
  const bool result = PutLogFile(pathUtf8, fileName, size, userName);
  DeleteFileW(zipPath.c_str());
  return result;
}

bool uploadLogs::PutLogFile(const std::string& pathUtf8, const std::string& fileName, int64_t size,
                            const std::string& user) {
  // For the user "anna" the key is "pc-client-log/anna/" and the archive name, 46 characters. The
  // user's length is not checked again here; StartUploadLogs did that.
  return PutArchiveFile(
      pathUtf8, size, kKeyPrefix + user + "/" + fileName, LogPutInterruptCallback,
      {{ArchivePutPropertiesCallback, LogPutCompleteCallback}, LogPutDataCallback, LogPutProgressCallback});
}

void LogPutCompleteCallback(obs_status status, const obs_error_details*, void* data) {
  if (!data) return;
  // Once the window has gone, even a status of success is recorded as interrupted.
  static_cast<LogPutCallbackData*>(data)->status = UploadMainWindowAlive() ? status : OBS_STATUS_Interrupted;
}

int LogPutDataCallback(int bufferSize, char* buffer, void* data) {
  if (!data) return 0;
  auto* put = static_cast<LogPutCallbackData*>(data);
  if (!UploadMainWindowAlive()) {
    BreakPutBody(put->file, put->remaining);
    return 0;
  }
  return ReadPutBody(put->file, put->remaining, bufferSize, buffer);
}

void LogPutProgressCallback(uint64_t transferred, uint64_t total, void* data) {
  // A total of 0 gives no percentage, so such a call is ignored.
  if (total == 0 || !data) return;
  auto* put = static_cast<LogPutCallbackData*>(data);
  const bool alive = UploadMainWindowAlive();
  // A negative percent means nothing to post. With the window gone it is -1 without asking
  // LogArchivePutProgress, and only the status is set below.
  if (const int percent = alive ? LogArchivePutProgress(*put, transferred, total) : -1; percent >= 0) {
    neb::CJsonObject body = LogState("uploading");
    body.Add("progress", percent);
    PostUploadLog(body);
  }
  if (!alive) put->status = OBS_STATUS_Interrupted;
}

// A stalled put hears here that the main window has gone.
int LogPutInterruptCallback(void*) {
  // The result 0 lets the put go on and 1 breaks it off. This check does not depend on data
  // moving, unlike the one in LogPutDataCallback.
  if (UploadMainWindowAlive()) return 0;
  XLOG(LV_INFO, L"put file cb has break");
  return 1;
}
