/*
 * Packs and unpacks macro records as password-encrypted zip archives for export, import, download
 * and upload. The CefWebClient handlers check the page's message, run the file or folder dialog
 * where one is needed, fill a job and post it to the pool, where its Run does the archive work.
 * Archives being read are unpacked into a fresh work folder first, and their records move into the
 * macro folder afterwards. Jobs share that folder without a lock, so their temporary names carry a
 * GUID. RemoveMacroLeftovers clears what interrupted downloads left there.
 */
#include "common/cef/MacroArchives.h"

#include <win32/fspath.h>
#include <zip.h>

#include <algorithm>
#include <cwchar>
#include <string>
#include <utility>
#include <vector>

#include "common/cef/BridgeDispatch.h"
#include "common/cef/BridgeHost.h"
#include "common/cef/BridgeSender.h"
#include "common/cef/CefWebClient.h"
#include "common/cef/NoticeWindows.h"
#include "common/commonfun/ArchiveEntryName.h"
#include "common/commonfun/FileUtil.h"
#include "common/commonfun/StrConvert.h"
#include "common/http_unity/HttpUnity.h"
#include "common/json/CJsonObject.h"
#include "common/path_mgr/PathMgr.h"
#include "common/sql/Sql.h"
#include "common/task/TaskThreadPool.h"
#include "common/xlog/XLog.h"
#include "upload/ZipEntry.h"
#include "upload/uploadFiles.h"

namespace {

// Fallback of MacroArchivePassword. Archives packed under it need it again on import, so a changed
// value leaves their entries unreadable.
constexpr char kDefaultPassword[] = "quorvat582";
// Export writes this entry, UnpackRecords leaves it in the work folder and ImportThrough reads it
// there, so under a new name archives exported earlier would no longer import.
constexpr char kConfigEntry[] = "config.mc";
constexpr int kDownloadTimeoutSeconds = 3600;
constexpr wchar_t kWrongArchiveNotice[] = L"请导入正确的宏录制文件";
constexpr wchar_t kCreateFailedNotice[] = L"创建导出文件失败！";

// An empty id stands for the main window. The result becomes the owner of dialogs and notices.
HWND OwnerWindow(const std::string& windowId) {
  IBridgeHost* host = GetBridgeHost();
  return windowId.empty() ? host->MainWindow() : host->GetWebWindowHwnd(windowId);
}

// A missing path and a folder both give false, so callers need no separate check for existence.
bool IsFile(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// A name no other job of this process or another one uses.
std::wstring UniqueSuffix() { return Utf8ToWide(CreateGuidString()); }

// Takes 32 hex digits in either case, without dashes or braces.
bool IsGuidText(const std::wstring& text) {
  return text.size() == 32 && std::all_of(text.begin(), text.end(), [](wchar_t c) {
           return (c >= L'0' && c <= L'9') || (c >= L'a' && c <= L'f') || (c >= L'A' && c <= L'F');
         });
}

// Ten characters hold the largest DWORD, 4294967295, so a longer run of digits cannot be a process
// id.
bool IsDigits(const std::wstring& text) {
  return !text.empty() && text.size() <= 10 &&
         std::all_of(text.begin(), text.end(), [](wchar_t c) { return c >= L'0' && c <= L'9'; });
}

// A process that cannot be opened for lack of rights still runs.
bool ProcessRuns(DWORD pid) {
  // This instance's own partial files count as in use, so the cleanup leaves them alone.
  if (pid == GetCurrentProcessId()) return true;
  HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, pid);
  // When no such process exists the call fails with another error and the result is false. An id
  // since given to another program reads as running, which errs on the side of keeping the file.
  if (!process) return GetLastError() == ERROR_ACCESS_DENIED;
  CloseHandle(process);
  return true;
}

// The process id of a download's partial file "<guid>.rcd.<pid>-<n>.part";
// 0 for any other name.
DWORD PartialFileProcess(const std::wstring& name) {
  // Works from fixed positions: 32 GUID characters and the 5 of ".rcd." put the counted part at
  // 37, and ".part" takes the last 5. The minimum of 42 keeps the length subtraction from wrapping
  // below zero when infix and suffix share a dot, as in "<guid>.rcd.part" with its 41 characters.
  constexpr wchar_t kInfix[] = L".rcd.";
  constexpr wchar_t kSuffix[] = L".part";
  const size_t guidEnd = name.find(kInfix);
  if (guidEnd != 32 || !IsGuidText(name.substr(0, 32)) || name.size() < 37 + 5 ||
      name.compare(name.size() - 5, 5, kSuffix) != 0)
    return 0;
  const std::wstring counted = name.substr(37, name.size() - 37 - 5);
  const size_t dash = counted.find(L'-');
  if (dash == std::wstring::npos || !IsDigits(counted.substr(0, dash)) || !IsDigits(counted.substr(dash + 1))) return 0;
  // wcstoul stops at the dash, so "4120-3" gives 4120. A written id of 0 comes out like a foreign
  // name, and the cleanup skips both.
  return static_cast<DWORD>(std::wcstoul(counted.c_str(), nullptr, 10));
}

// Copies the text out of the archive's error state, so it has to be called before zip_discard or a
// successful zip_close frees the archive.
std::string ZipText(zip_t* archive) { return zip_error_strerror(zip_get_error(archive)); }

// Adds the file under that entry name, encrypted. libzip reads the file only
// when the archive is closed, so it must stay until then.
bool AddEncrypted(zip_t* archive, const std::wstring& file, const std::string& entry, const std::string& password) {
  // Offset 0 and length 0 take the whole file.
  zip_source_t* source = zip_source_file(archive, winfs::ToFsPath(file).c_str(), 0, 0);
  const zip_int64_t index =
      source ? zip_file_add(archive, entry.c_str(), source, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE) : -1;
  if (index < 0) {
    // A successful zip_file_add hands the source to the archive; after a failed one it still has
    // to be freed here. When only the encryption call fails, the entry stays in the archive
    // unencrypted, so on false the caller must discard the archive instead of closing it.
    if (source) zip_source_free(source);
  } else if (zip_file_set_encryption(archive, static_cast<zip_uint64_t>(index), ZIP_EM_TRAD_PKWARE, password.c_str()) ==
             0) {
    return true;
  }
  XLOG(LV_ERR, L"macro archive add file fail, path:{0}, err:{1}").Arg(file).Arg(ZipText(archive));
  return false;
}

// Unpacks the archive into folder (new and empty). Every stored name is
// checked before anything is written: one that would leave the folder fails
// the whole extraction. An entry that cannot be read (another password,
// damaged data) is passed over. False when the archive did not open or a
// name was refused.
bool ExtractMacroArchive(const std::wstring& archivePath, const std::wstring& folder, const std::string& password) {
  int code = 0;
  zip_t* archive = zip_open(winfs::ToFsPath(archivePath).c_str(), ZIP_RDONLY, &code);
  if (!archive) {
    XLOG(LV_ERR, L"macro archive cannot be opened, path:{0}, code:{1}")
        .Arg(archivePath)
        .Arg(static_cast<long long>(code));
    return false;
  }
  // Applies to encrypted entries opened without a password of their own. A wrong password shows
  // when an entry is read, not at this call.
  zip_set_default_password(archive, password.c_str());
  const zip_int64_t count = zip_get_num_entries(archive, 0);
  std::vector<std::wstring> names;
  // Each index either pushes one name or ends the function, so names[i] is the name of entry i in
  // the extraction loop.
  for (zip_int64_t i = 0; i < count; ++i) {
    const char* name = zip_get_name(archive, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_GUESS);
    std::wstring wide = name ? Utf8ToWide(name) : std::wstring();
    if (wide.empty() || !IsSafeArchiveEntryName(wide)) {
      XLOG(LV_ERR, L"macro archive refused, path:{0}: entry \"{1}\" would be written outside the macro folder")
          .Arg(archivePath)
          .Arg(std::string(name ? name : ""));
      zip_discard(archive);
      return false;
    }
    // Stored names separate folders with '/': "a/b/" becomes "a\b\", and the trailing backslash
    // marks a folder entry for the loop below.
    for (wchar_t& c : wide)
      if (c == L'/') c = L'\\';
    names.push_back(std::move(wide));
  }
  // One budget goes to every WriteZipEntry call, so the entries draw on a common limit instead of
  // each having its own.
  ExtractBudget budget(MaxExtractSize());
  PathMgr* paths = PathMgr::Instance();
  for (size_t i = 0; i < names.size(); ++i) {
    const std::wstring target = folder + L"\\" + names[i];
    // back() needs a non-empty name, which the first pass ensures by refusing empty ones.
    if (names[i].back() == L'\\') {
      paths->CreateDirTree(target);
      continue;
    }
    // A zip need not list a folder before the files in it, or at all, so the parent is made for
    // each file.
    std::wstring parent;
    if (paths->GetParentDir(target, parent)) paths->CreateDirTree(parent);
    if (!WriteZipEntry(archive, i, target, &budget))
      XLOG(LV_ERR, L"macro archive entry not extracted, path:{0}, entry:{1}, err:{2}")
          .Arg(archivePath)
          .Arg(names[i])
          .Arg(ZipText(archive));
  }
  // The archive was opened read-only, so there is nothing to write back and discarding just frees
  // it.
  zip_discard(archive);
  return true;
}

// The names directly inside folder.
std::vector<std::wstring> TopLevelNames(const std::wstring& folder) {
  // The list is complete before the caller moves anything, so the moves cannot disturb the
  // directory search. Folders are listed as well, and a folder that cannot be searched gives an
  // empty list.
  std::vector<std::wstring> names;
  WIN32_FIND_DATAW data;
  HANDLE find = FindFirstFileW((folder + L"\\*").c_str(), &data);
  if (find == INVALID_HANDLE_VALUE) return names;
  do {
    const std::wstring name = data.cFileName;
    if (name != L"." && name != L"..") names.push_back(name);
  } while (FindNextFileW(find, &data));
  FindClose(find);
  return names;
}

}  // namespace

std::string MacroArchivePassword() {
  std::string password;
  // A failed lookup and an empty setting both give the default. Jobs ask at run time, so an
  // archive packed before the setting changed is tried with the new password.
  if (Sql::Instance()->Get("macro-record-password", &password) != 0 || password.empty()) password = kDefaultPassword;
  return password;
}

// Fixed widths keep the names sorted by time: hour 9, minute 5, second 2 become "090502". The 14
// digits and the terminator fit the buffer of 32.
std::wstring MacroExportArchiveName(const SYSTEMTIME& time) {
  wchar_t digits[32];
  swprintf(digits, 32, L"%04d%02d%02d%02d%02d%02d", time.wYear, time.wMonth, time.wDay, time.wHour, time.wMinute,
           time.wSecond);
  return std::wstring(L"宏录制_") + digits + L".rcd";
}

// Takes over configPath and deletes it on the early return as well as in the common cleanup. A
// failed copy or add ends the loop, and ok then carries the failure past the remaining steps, so
// the copies are deleted whether or not the archive was written.
bool MacroExportJob::Run() {
  const std::string password = MacroArchivePassword();
  int code = 0;
  zip_t* archive = zip_open(winfs::ToFsPath(target).c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
  if (!archive) {
    XLOG(LV_ERR, L"out put macro record err, create zip fail, path:{0}").Arg(target);
    DeleteFileW(configPath.c_str());
    ShowNoticeAsync(kCreateFailedNotice, owner);
    return false;
  }
  // Each file goes in through a copy of its own, so a record changed while
  // the archive is written is packed whole; a copy left by another run is
  // never packed.
  std::vector<std::wstring> copies;
  bool ok = true;
  for (const std::wstring& file : files) {
    // A record or video that vanished after the request was checked is left out and does not fail
    // the export.
    if (!IsFile(file)) continue;
    const std::wstring copy = file + L"." + UniqueSuffix() + L".bak";
    if (!CopyFileW(file.c_str(), copy.c_str(), TRUE)) {
      XLOG(LV_ERR, L"out put macro record err, copy fail, path:{0}, code:{1}")
          .Arg(file)
          .Arg(static_cast<long long>(GetLastError()));
      ok = false;
      break;
    }
    // Listed before it is added, so the cleanup below finds the copy even when AddEncrypted fails.
    copies.push_back(copy);
    // The entry bears the original file name, without the suffix and ".bak", because import moves
    // files into the macro folder under their entry names.
    ok = AddEncrypted(archive, copy, WideToUtf8(PathMgr::Instance()->GetFileName(file)), password);
    if (!ok) break;
  }
  if (ok) ok = AddEncrypted(archive, configPath, kConfigEntry, password);
  // The copies are read and encrypted in this call. Success frees the archive; after a failure it
  // is still allocated and needs the discard below.
  if (ok && zip_close(archive) != 0) {
    XLOG(LV_ERR, L"out put macro record err, write zip fail, path:{0}, err:{1}").Arg(target).Arg(ZipText(archive));
    ok = false;
  }
  if (!ok) zip_discard(archive);  // libzip leaves the target as it was
  // The copies may go only now, since the archive no longer refers to them after the close or the
  // discard.
  for (const std::wstring& copy : copies) DeleteFileW(copy.c_str());
  DeleteFileW(configPath.c_str());
  if (!ok) {
    ShowNoticeAsync(kCreateFailedNotice, owner);
    return false;
  }
  XLOG(LV_INFO, L"out put macro record succ,path:{0}").Arg(target);
  ShowNoticeAsync(L"导出成功！", owner);
  return true;
}

namespace {

enum class Unpacked { kDone, kNotOpened, kMoveFailed };

// Unpacks the archive into work (a new folder of the job's own), then moves
// its records into the macro folder, replacing records of the same names;
// "config.mc" stays in work. Nothing reaches the macro folder before the
// whole archive was extracted safely.
Unpacked UnpackRecords(const std::wstring& archivePath, const std::wstring& work) {
  const std::wstring macroDir = PathMgr::Instance()->GetMacroPath();
  // The parent of work must exist, which callers see to with EnsureDir, and work itself must not:
  // CreateDirectoryW fails on an existing folder, so files of another job never mix in. That
  // failure is reported like an archive that did not open.
  if (!CreateDirectoryW(work.c_str(), nullptr) || !ExtractMacroArchive(archivePath, work, MacroArchivePassword()))
    return Unpacked::kNotOpened;
  const std::wstring configName = Utf8ToWide(kConfigEntry);
  Unpacked result = Unpacked::kDone;
  for (const std::wstring& name : TopLevelNames(work)) {
    if (name == configName) continue;
    const std::wstring from = work + L"\\" + name;
    const std::wstring to = macroDir + name;
    // Callers place work inside the macro folder, so this is a rename within it and no data is
    // copied. The target path relies on GetMacroPath ending in a separator.
    if (MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING)) continue;
    XLOG(LV_ERR, L"macro record move fail, name:{0}, code:{1}").Arg(name).Arg(static_cast<long long>(GetLastError()));
    // The loop goes on, so one record that cannot be moved does not hold back the others, and
    // those already moved stay.
    result = Unpacked::kMoveFailed;
  }
  return result;
}

// The import through the work folder; config gets the configuration text,
// notice what the user is told.
bool ImportThrough(const std::wstring& archivePath, const std::wstring& work, std::string& config,
                   std::wstring& notice) {
  // Both failures give the user the same notice; the log tells them apart.
  switch (UnpackRecords(archivePath, work)) {
    case Unpacked::kDone:
      break;
    case Unpacked::kNotOpened:
      XLOG(LV_ERR, L"in put macro record err, open zip fail, path:{0}").Arg(archivePath);
      [[fallthrough]];
    case Unpacked::kMoveFailed:
      notice = kWrongArchiveNotice;
      return false;
  }
  const std::wstring configPath = work + L"\\" + Utf8ToWide(kConfigEntry);
  // Unreadable entries were passed over during extraction, so an archive made under another
  // password can get this far and end here for want of its configuration.
  if (!IsFile(configPath)) {
    XLOG(LV_ERR, L"in put macro record err, config path not exist, path:{0}").Arg(configPath);
    notice = kWrongArchiveNotice;
    return false;
  }
  char* buffer = nullptr;
  int64_t size = 0;
  if (!ReadFileToBuffer(configPath, buffer, size)) {
    XLOG(LV_ERR, L"in put macro record err, the config content is null, path:{0}").Arg(configPath);
    notice = L"读取配置信息为空！";
    return false;
  }
  // Assigned by length, so the text needs no terminator. After a successful read the buffer
  // belongs to this function, which frees it with delete[].
  config.assign(buffer, static_cast<size_t>(size));
  delete[] buffer;
  notice = L"导入成功！";
  return true;
}

// Sends the answer and returns its text.
std::string AnswerDownload(const std::string& ucid, bool downloaded, const std::string& windowId) {
  neb::CJsonObject data;
  data.Add("ucid", ucid);
  data.Add("downloadFlag", downloaded);
  neb::CJsonObject answer;
  answer.Add("type", "response-download-macro-record");
  answer.Add("data", data);
  const std::string text = answer.ToString();
  // An answer without a window id goes to the main page, so the request is still answered when the
  // page named no window.
  if (!windowId.empty()) {
    GetBridgeHost()->PostToWebWindow(text, true, true, windowId);
    return text;
  }
  GetBridgeHost()->PostToWeb(true, true, text);
  XLOG(LV_INFO, L"macro record download complete,but windId is null, send to main window,msg:{0}").Arg(text);
  return text;
}

}  // namespace

bool MacroImportJob::Run() {
  PathMgr* paths = PathMgr::Instance();
  paths->EnsureDir(paths->GetMacroPath());
  // Each import unpacks into a folder of its own, so nothing reaches the
  // macro folder before the whole archive was checked. It is gone before
  // the user is told.
  const std::wstring work = paths->GetMacroPath() + L"import-" + UniqueSuffix();
  std::string config;
  std::wstring notice;
  // config and notice are filled in memory, so nothing below needs the work folder once it is
  // deleted.
  const bool ok = ImportThrough(archivePath, work, config, notice);
  DeleteDirectory(work);
  // The page receives a message for a successful import alone; a failure reaches the user through
  // the notice.
  if (ok) {
    neb::CJsonObject data;
    data.Add("config_info", config);
    neb::CJsonObject answer;
    answer.Add("type", "response-input-macro-record");
    answer.Add("data", data);
    GetBridgeHost()->PostToWebWindow(answer.ToString(), true, true, windowId);
  }
  ShowNoticeAsync(notice, owner);
  return ok;
}

// Expects a ucid that has passed IsPlainRecordId, because it becomes part of a file path. A record
// already present skips the download, and the page gets one answer whether the record was there,
// was fetched or failed.
bool MacroDownloadJob::Run() {
  PathMgr* paths = PathMgr::Instance();
  const std::wstring macroFile = paths->GetMacroFilePath(ucid);
  bool downloaded = IsFile(macroFile);
  if (downloaded) {
    XLOG(LV_INFO, L"download macro path has exist, do not download, ucid:{0}").Arg(ucid);
  } else {
    paths->EnsureDir(paths->GetMacroPath());
    const std::wstring archive = paths->GetMacroPath() + UniqueSuffix() + L".rcd";
    if (!HttpUnity().SyncDownloadFile(url, archive, kDownloadTimeoutSeconds, nullptr)) {
      XLOG(LV_ERR, L"download macro file failed,{0},{1},{2}")
          .Arg(archive)
          .Arg(static_cast<long long>(GetLastError()))
          .Arg(0LL);
    } else {
      XLOG(LV_INFO, L"download macro file succ,{0}").Arg(archive);
      const std::wstring work = paths->GetMacroPath() + L"download-" + UniqueSuffix();
      // A failed move needs no branch here: UnpackRecords has logged it, and the file check below
      // decides the outcome.
      if (UnpackRecords(archive, work) == Unpacked::kNotOpened)
        XLOG(LV_ERR, L"download macro file,  open zip fail, path:{0}").Arg(archive);
      DeleteDirectory(work);
    }
    // Success is judged by the record's file, so an archive that unpacked well but held no record
    // for this ucid still answers false.
    downloaded = IsFile(macroFile);
  }
  const std::string answer = AnswerDownload(ucid, downloaded, windowId);
  XLOG(LV_INFO, L"macro record download complete, ucid:{0},url:{1},msg:{2}")
      .Arg(ucid)
      .Arg(RedactSecrets(url))
      .Arg(answer);
  return downloaded;
}

bool MacroUploadJob::Run() {
  PathMgr* paths = PathMgr::Instance();
  const std::wstring archivePath = paths->GetMacroPath() + UniqueSuffix() + L".rcd";
  int code = 0;
  // ZIP_EXCL fails on an existing file, so the upload never adds to an archive that is already
  // there.
  zip_t* archive = zip_open(winfs::ToFsPath(archivePath).c_str(), ZIP_CREATE | ZIP_EXCL, &code);
  if (!archive) {
    XLOG(LV_ERR, L"upload macro record err, create zip fail, path:{0}").Arg(archivePath);
    return false;
  }
  const std::wstring macroFile = AnsiToWide(macroPath);
  // The close runs only after a successful add. Either failure leaves the archive allocated, so
  // the branch reads the error text first and discards afterwards.
  if (!AddEncrypted(archive, macroFile, WideToUtf8(paths->GetFileName(macroFile)), MacroArchivePassword()) ||
      zip_close(archive) != 0) {
    XLOG(LV_ERR, L"upload macro record err, write zip fail, path:{0}, err:{1}").Arg(archivePath).Arg(ZipText(archive));
    zip_discard(archive);
    DeleteFileW(archivePath.c_str());
    return false;
  }
  auto uploader = std::make_shared<uploadFiles>();
  uploader->SetUploadParam(uid, token, {WideToUtf8(archivePath)}, false, true);
  uploader->SetMacroRecord({ucid, windowId, recordName, recordTime, loopCount, loopInterval});
  // No pool thread waits for the upload: the uploader keeps itself until its
  // callback, which runs on the uploader's own thread; its teardown joins
  // that thread, so the last reference goes on the pool.
  auto self = std::make_shared<std::shared_ptr<uploadFiles>>(uploader);
  // The extra shared_ptr layer lets the callback move the reference out of its holder, which ends
  // the cycle between uploader and callback. A second call would find the holder empty and post
  // nothing. The archive has to stay on disk until this point, as the upload reads it.
  uploader->SetResultCallback([self, archivePath](bool, std::wstring) {
    DeleteFileW(archivePath.c_str());
    std::shared_ptr<uploadFiles> last = std::move(*self);
    if (last) PostAsyncTask([last = std::move(last)]() mutable { last.reset(); });
  });
  if (!uploader->PrepareUpload(CreateGuidString())) {
    XLOG(LV_ERR, L"upload macro record err, upload not started, ucid:{0}").Arg(ucid);
    uploader->SetResultCallback(nullptr);  // breaks the self-reference the callback held
    // On this path the callback has been removed, so the archive it would have deleted is deleted
    // here.
    DeleteFileW(archivePath.c_str());
    return false;
  }
  // True means that the upload has started; its outcome arrives later at the callback.
  return true;
}

// Checks the ids, writes the configuration file, asks for the folder and only then posts the job,
// so the pool never waits for the user. Ids that are empty, refused or without a macro file are
// skipped, and the export goes on with the rest.
void CefWebClient::OutputMacroRecord(const neb::CJsonObject& message, const std::string& messageText) {
  if (!message.KeyExist("data")) {
    XLOG(LV_ERR, L"out put macro record err, has not data {0}").Arg(DescribeBridgeText(messageText));
    return;
  }
  const neb::CJsonObject data = message.GetSubObject("data");
  HWND owner = OwnerWindow(data.GetString("windowId"));
  neb::CJsonObject ids = data.GetSubArray("ucid");
  if (!ids.IsArray() || ids.GetArraySize() == 0) {
    XLOG(LV_ERR, L"out put macro record err, ucid is null, msg:{0}").Arg(BridgeTextForLog(message));
    return;
  }
  PathMgr* paths = PathMgr::Instance();
  MacroExportJob job;
  job.owner = owner;
  for (int i = 0; i < ids.GetArraySize(); ++i) {
    const std::string id = ids[static_cast<unsigned>(i)].AsString();
    if (id.empty()) continue;
    if (!IsPlainRecordId(id)) {
      XLOG(LV_ERR, L"macro record id refused, not a plain name, len:{0}").Arg(static_cast<long long>(id.size()));
      continue;
    }
    const std::wstring macro = paths->GetMacroFilePath(id);
    if (!IsFile(macro)) {
      XLOG(LV_ERR, L"macro path is null,ucid:{0}").Arg(id);
      continue;
    }
    job.files.push_back(macro);
    // The video is optional: without it the macro file is still exported and the gap is logged.
    const std::wstring video = paths->GetRecordFilePath(id);
    if (IsFile(video))
      job.files.push_back(video);
    else
      XLOG(LV_ERR, L"macro video path is null,ucid:{0}").Arg(id);
  }
  if (job.files.empty()) {
    XLOG(LV_ERR, L"macro video path is null,msg:{0}").Arg(BridgeTextForLog(message));
    ShowNoticeAsync(L"请选择需要导出的宏录制记录！", owner);
    return;
  }
  job.configText = data.GetString("config_info");
  if (job.configText.empty()) {
    XLOG(LV_ERR, L"out put macro record err, has not config info, msg:{0}").Arg(BridgeTextForLog(message));
    return;
  }
  // The configuration file is this export's own: exports and imports that
  // run at once never share one.
  job.configPath = paths->GetMacroPath() + L"config-" + UniqueSuffix() + L".mc";
  if (!WriteStringToFile(job.configPath, job.configText)) {
    XLOG(LV_ERR, L"save config info error,code:{0},path:{1},info:{2},msg:{3}")
        .Arg(static_cast<long long>(GetLastError()))
        .Arg(job.configPath)
        .Arg(job.configText)
        .Arg(BridgeTextForLog(message));
    return;
  }
  const std::wstring folder = SelectFolderDialog(owner);
  if (folder.empty()) {
    XLOG(LV_ERR, L"out put macro record err, do not selected out put dir");
    // Until the job is posted the configuration file belongs to this function, so a cancelled
    // dialog has to delete it; afterwards MacroExportJob::Run does.
    DeleteFileW(job.configPath.c_str());
    return;
  }
  SYSTEMTIME now;
  GetLocalTime(&now);
  job.target = folder + L"\\" + MacroExportArchiveName(now);
  PostAsyncTask([job = std::move(job)]() mutable { job.Run(); });
}

// Each usable record becomes a job of its own, so one failed download does not affect the others,
// and answers may arrive in another order than the records.
void CefWebClient::DownloadMacroRecord(const neb::CJsonObject& message, const std::string& messageText) {
  if (!message.KeyExist("data")) {
    XLOG(LV_ERR, L"download macro record err, has not data {0}").Arg(DescribeBridgeText(messageText));
    return;
  }
  const neb::CJsonObject data = message.GetSubObject("data");
  neb::CJsonObject records = data.GetSubArray("record");
  if (!records.IsArray() || records.GetArraySize() == 0) {
    XLOG(LV_ERR, L"download macro record err, record is null, msg:{0}").Arg(BridgeTextForLog(message));
    return;
  }
  const std::string windowId = data.GetString("windowId");
  for (int i = 0; i < records.GetArraySize(); ++i) {
    const neb::CJsonObject& record = records[static_cast<unsigned>(i)];
    MacroDownloadJob job{record.GetString("ucid"), record.GetString("url"), windowId};
    if (job.ucid.empty() || job.url.empty()) {
      XLOG(LV_ERR, L"download macro record err, ucid or url is null, msg:{0}").Arg(BridgeTextForLog(message));
      continue;
    }
    if (!IsPlainRecordId(job.ucid)) {
      XLOG(LV_ERR, L"macro record id refused, not a plain name, len:{0}").Arg(static_cast<long long>(job.ucid.size()));
      // A refused id posts no job, so the negative answer is sent from here to keep the page from
      // waiting for this ucid.
      AnswerDownload(job.ucid, false, windowId);
      continue;
    }
    PostAsyncTask([job = std::move(job)]() mutable { job.Run(); });
  }
}

// Reads the account id and token once, before the loop, and copies them into each job, so all
// uploads of one request use the same sign-in even if the stored one changes meanwhile.
void CefWebClient::UploadMacroRecord(const neb::CJsonObject& message, const std::string& messageText) {
  if (!message.KeyExist("data")) {
    XLOG(LV_ERR, L"upload macro record err, has not data {0}").Arg(DescribeBridgeText(messageText));
    return;
  }
  const neb::CJsonObject data = message.GetSubObject("data");
  neb::CJsonObject records = data.GetSubArray("record");
  if (!records.IsArray() || records.GetArraySize() == 0) {
    XLOG(LV_ERR, L"upload macro record err, record is null, msg:{0}").Arg(BridgeTextForLog(message));
    return;
  }
  std::string uid, token;
  Sql::Instance()->Get("login-useruid", &uid);
  Sql::Instance()->Get("login-usertoken", &token);
  if (uid.empty()) {
    XLOG(LV_ERR, L"upload macro record files fail, uid is null");
    return;
  }
  if (token.empty()) {
    XLOG(LV_ERR, L"upload macro record files fail, token is null");
    return;
  }
  const std::string windowId = data.GetString("windowId");
  for (int i = 0; i < records.GetArraySize(); ++i) {
    const neb::CJsonObject& record = records[static_cast<unsigned>(i)];
    MacroUploadJob job;
    job.ucid = record.GetString("ucid");
    if (!IsPlainRecordId(job.ucid)) {
      XLOG(LV_ERR, L"macro record id refused, not a plain name, len:{0}").Arg(static_cast<long long>(job.ucid.size()));
      continue;
    }
    // The job carries the path in the ANSI code page, and both this check and Run convert it back
    // with AnsiToWide, so they look at the same file.
    job.macroPath = PathMgr::Instance()->GetMacroFilePathA(job.ucid);
    if (!IsFile(AnsiToWide(job.macroPath))) {
      XLOG(LV_ERR, L"macro path is null,ucid:{0}").Arg(job.ucid);
      continue;
    }
    job.uid = uid;
    job.token = token;
    job.windowId = windowId;
    job.recordName = record.GetString("recordName");
    job.recordTime = record.GetInt("recordTime", 0);
    job.loopCount = record.GetInt("loopCount", 0);
    job.loopInterval = record.GetInt("loopInterval", 0);
    PostAsyncTask([job = std::move(job)]() mutable { job.Run(); });
  }
}

// The file dialog runs here, before anything is posted, and a cancelled one ends the import
// without a notice. The same window owns the dialog and the later result notice.
void CefWebClient::InputMacroRecord(const neb::CJsonObject& message, const std::string& messageText) {
  if (!message.KeyExist("data")) {
    XLOG(LV_ERR, L"{0}").Arg(DescribeBridgeText(messageText));
    return;
  }
  MacroImportJob job;
  job.windowId = message.GetSubObject("data").GetString("windowId");
  job.owner = OwnerWindow(job.windowId);
  job.archivePath = SelectFileDialog(job.owner);
  if (job.archivePath.empty()) {
    XLOG(LV_ERR, L"in put macro record err, do not selected in put dir, msg:{0}").Arg(BridgeTextForLog(message));
    return;
  }
  PostAsyncTask([job = std::move(job)]() mutable { job.Run(); });
}

// Collects names first and deletes after the search is closed, so the deletions do not change the
// folder while it is being listed. Nothing here tells the work folder of a running download from a
// leftover one, so it must run before this instance starts downloads. Partial files are judged by
// the process id in their name, and those of a running process stay.
void RemoveMacroLeftovers() {
  const std::wstring folder = PathMgr::Instance()->GetMacroPath();
  WIN32_FIND_DATAW data;
  HANDLE find = FindFirstFileW((folder + L"*").c_str(), &data);
  if (find == INVALID_HANDLE_VALUE) return;
  std::vector<std::wstring> folders, files;
  do {
    const std::wstring name = data.cFileName;
    if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      // Work folders carry no process id; the folder is this instance's own.
      if (name.rfind(L"download-", 0) == 0 && IsGuidText(name.substr(9))) folders.push_back(name);
    } else if (const DWORD pid = PartialFileProcess(name); pid != 0 && !ProcessRuns(pid)) {
      files.push_back(name);
    }
  } while (FindNextFileW(find, &data));
  FindClose(find);
  for (const std::wstring& name : folders) {
    XLOG(LV_INFO, L"remove leftover work folder:{0}").Arg(folder + name);
    DeleteDirectory(folder + name);
  }
  for (const std::wstring& name : files) {
    XLOG(LV_INFO, L"remove leftover partial file:{0}").Arg(folder + name);
    DeleteFileW((folder + name).c_str());
  }
}
