// The uploader and the preparation of its batch: records with size, type and
// MD5, then the facts of every Android package, read in parallel.
#include "upload/uploadFiles.h"

#include <windows.h>
#include <zip.h>

#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <exception>
#include <system_error>

#include "common/commonfun/ApkInfo.h"
#include "common/commonfun/ArchiveEntryName.h"
#include "common/commonfun/FileUtil.h"
#include "common/commonfun/MD5.h"
#include "common/commonfun/StrConvert.h"
#include "common/json/CJsonObject.h"
#include "common/path_mgr/PathMgr.h"
#include "common/task/ThreadStarter.h"
#include "common/xlog/XLog.h"
#include "upload/UploadPage.h"
#include "upload/ZipEntry.h"

std::atomic<uploadFiles*> g_uploadFiles{nullptr};

namespace {
// Every uploader alive, so that the main window's going can stop them all.
// An uploader is not destroyed while a StopAndJoinAllUploaders call is stopping it.
class UploaderRegistry {
 public:
  static UploaderRegistry& Instance() {
    static UploaderRegistry registry;
    return registry;
  }
  void Add(uploadFiles* uploader) {
    std::lock_guard<CheckedMutex> lock(m_lock);
    m_stoppers.emplace(uploader, 0);
  }
  // Returns once no StopAndJoinAllUploaders call is stopping the uploader.
  void Remove(uploadFiles* uploader) {
    std::unique_lock<CheckedMutex> lock(m_lock);
    m_idle.wait(lock, [&] { return m_stoppers[uploader] == 0; });
    m_stoppers.erase(uploader);
  }
  // Every uploader, each held until its StoppingDone.
  std::vector<uploadFiles*> StartStopping() {
    std::lock_guard<CheckedMutex> lock(m_lock);
    std::vector<uploadFiles*> uploaders;
    for (auto& [uploader, stoppers] : m_stoppers) {
      // Counted under the same lock that copies the list, so a listed uploader cannot finish
      // Remove before its StopAndJoin has run. A count rather than a flag, because stopping calls
      // may overlap: with 2, the first StoppingDone leaves 1 and Remove still waits.
      ++stoppers;
      uploaders.push_back(uploader);
    }
    return uploaders;
  }
  void StoppingDone(uploadFiles* uploader) {
    std::lock_guard<CheckedMutex> lock(m_lock);
    if (--m_stoppers[uploader] == 0) m_idle.notify_all();
  }

 private:
  CheckedMutex m_lock;
  std::condition_variable_any m_idle;
  // Each uploader alive with the number of StopAndJoinAllUploaders calls stopping
  // it; under m_lock.
  std::map<uploadFiles*, int> m_stoppers;
};

// The uuids whose upload was stopped. Its lock is taken last: nothing else
// is locked while it is held.
class StoppedUuids {
 public:
  static StoppedUuids& Instance() {
    static StoppedUuids stopped;
    return stopped;
  }
  void Stop(const std::string& uuid) {
    {
      std::lock_guard<CheckedMutex> lock(m_lock);
      m_uuids.insert(uuid);
    }
    m_changed.notify_all();
  }
  bool Contains(const std::string& uuid) {
    std::lock_guard<CheckedMutex> lock(m_lock);
    return m_uuids.count(uuid) != 0;
  }
  void Clear() {
    std::lock_guard<CheckedMutex> lock(m_lock);
    m_uuids.clear();
  }
  bool WaitFor(const std::string& uuid, unsigned milliseconds) {
    std::unique_lock<CheckedMutex> lock(m_lock);
    // The set is checked before the first wait, so a uuid already stopped returns true at once.
    // Stop wakes every waiter, and one whose own uuid is not in the set sleeps on for the rest of
    // the time.
    return m_changed.wait_for(lock, std::chrono::milliseconds(milliseconds), [&] { return m_uuids.count(uuid) != 0; });
  }

 private:
  CheckedMutex m_lock;
  std::condition_variable_any m_changed;
  std::set<std::string> m_uuids;  // under m_lock
};
}  // namespace

void StopUuid(const std::string& uuid) { StoppedUuids::Instance().Stop(uuid); }

bool IsStopped(const std::string& uuid) { return StoppedUuids::Instance().Contains(uuid); }

void ClearStoppedUuids() { StoppedUuids::Instance().Clear(); }

bool WaitForStop(const std::string& uuid, unsigned milliseconds) {
  return StoppedUuids::Instance().WaitFor(uuid, milliseconds);
}

uploadFiles* EnsureGlobalUploader() {
  static CheckedMutex creation;
  if (uploadFiles* existing = g_uploadFiles.load()) return existing;
  std::lock_guard<CheckedMutex> lock(creation);
  if (!g_uploadFiles.load()) g_uploadFiles = new uploadFiles();
  return g_uploadFiles.load();
}

namespace {

constexpr size_t kMd5Block = 10240;

std::string Trimmed(const std::string& text) {
  const size_t first = text.find_first_not_of(' ');
  if (first == std::string::npos) return std::string();
  return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

// An extension becomes part of an object name: only a short one without
// control characters is kept.
bool IsPlainExtension(const std::string& extension) {
  if (extension.size() > 32) return false;
  // Unsigned, because UTF-8 bytes from 0x80 up would be negative as signed chars, fall below 0x20
  // and get every non-ASCII extension refused.
  for (unsigned char c : extension)
    if (c < 0x20 || c == 0x7f) return false;
  return true;
}

bool IsPictureExtension(const std::string& extension) {
  for (const char* picture : {"png", "jpg", "ico", "gif", "jpeg", "webp"})
    if (extension == picture) return true;
  return false;
}

// An empty value leaves the target as it was; a quoted value loses its quotes.
void UnquoteValue(const std::string& value, std::string& target) {
  if (value.empty()) return;
  const char first = value.front();
  if (first == '\'' || first == '"') {
    // Searching from the end keeps quotes inside the value: 'Bob's app' gives Bob's app. Whatever
    // follows the last quote is dropped; a lone opening quote leaves last at 0 and the value is
    // taken whole.
    const size_t last = value.rfind(first);
    if (last != 0) {
      target = value.substr(1, last - 1);
      return;
    }
  }
  target = value;
}

// key='value' pairs; stops at the first pair that does not parse.
void ParseAttributes(std::string text, std::map<std::string, std::string>& out) {
  for (;;) {
    // In name='com.a' versionCode='7' the equals sign is at 4 and the closing quote of the rest at
    // 6, so name gets the 5 characters com.a and the loop goes on with versionCode, stored as
    // versioncode. Pairs read before a broken one are kept, and a repeated key takes the later
    // value.
    const size_t equals = text.find('=');
    if (text.empty() || equals == std::string::npos || equals == 0) return;
    const std::string key = AsciiLower(Trimmed(text.substr(0, equals)));
    const std::string rest = Trimmed(text.substr(equals + 1));
    if (rest.empty()) return;
    const size_t close = rest.find(rest.front(), 1);
    if (close == std::string::npos) return;
    out[key] = rest.substr(1, close - 1);
    text = rest.substr(close + 1);
  }
}

void JoinThreads(std::thread& prepare, std::thread& upload) {
  // The preparation is joined first because a macro record's preparation starts the run, so in the
  // destructor upload may become joinable only while prepare is ending. Neither thread may call
  // this, as it would wait for itself.
  if (prepare.joinable()) {
    XLOG(LV_INFO, L"wait prv get pkg info thread exit");
    prepare.join();
    XLOG(LV_INFO, L"prv get pkg info thread has exit");
  }
  if (upload.joinable()) {
    XLOG(LV_INFO, L"wait upload thread exit");
    upload.join();
    XLOG(LV_INFO, L"upload thread has exit");
  }
}

enum class IconOutcome { kExtracted, kNotFound, kNotOpened };

// Extracts the package's entry of that name below folder; iconPath gets the
// file. A name that would leave the folder is refused before anything opens.
IconOutcome ExtractIcon(const std::wstring& packagePath, const std::wstring& entryName, const std::wstring& folder,
                        std::wstring& iconPath) {
  if (!IsSafeArchiveEntryName(entryName)) {
    XLOG(LV_ERR, L"unzip refused {0}: entry \"{1}\" would be written outside {2}")
        .Arg(packagePath)
        .Arg(entryName)
        .Arg(folder);
    return IconOutcome::kNotFound;
  }
  FILE* file = _wfopen(packagePath.c_str(), L"rb");
  if (!file) return IconOutcome::kNotOpened;
  zip_error_t error;
  zip_error_init(&error);
  // On success the source owns the file and closes it when freed; on failure the file is still
  // ours to close. Start 0 and length -1 cover the whole file.
  zip_source_t* source = zip_source_filep_create(file, 0, -1, &error);
  if (!source) {
    std::fclose(file);
    zip_error_fini(&error);
    return IconOutcome::kNotOpened;
  }
  zip_t* archive = zip_open_from_source(source, ZIP_RDONLY, &error);
  zip_error_fini(&error);
  if (!archive) {
    // A failed open leaves the source with the caller, and freeing it closes the file too; after a
    // successful open zip_discard releases both.
    zip_source_free(source);
    return IconOutcome::kNotOpened;
  }
  IconOutcome outcome = IconOutcome::kNotFound;
  const zip_int64_t count = zip_get_num_entries(archive, 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    const char* name = zip_get_name(archive, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_GUESS);
    if (!name || Utf8ToWide(name) != entryName) continue;
    std::wstring target = folder + entryName;
    // Zip names separate folders with a slash: an entry res/icon.png becomes res\icon.png below
    // folder. Its parent folder is made next, since opening a file for writing creates no folders.
    for (wchar_t& c : target)
      if (c == L'/') c = L'\\';
    std::wstring parent;
    if (PathMgr::Instance()->GetParentDir(target, parent)) PathMgr::Instance()->EnsureDir(parent);
    if (WriteZipEntry(archive, static_cast<zip_uint64_t>(i), target)) {
      iconPath = target;
      outcome = IconOutcome::kExtracted;
    }
    break;
  }
  zip_discard(archive);
  return outcome;
}

}  // namespace

uploadFiles::uploadFiles() { UploaderRegistry::Instance().Add(this); }

uploadFiles::~uploadFiles() {
  // Must come first: Remove waits for any StopAndJoin on this uploader, which uses the threads and
  // their mutex, and afterwards no new stopping call can find it.
  UploaderRegistry::Instance().Remove(this);
  JoinThreads(prepareThread, uploadThread);
}

void uploadFiles::StopAndJoin() {
  CloseUpload();
  // A start that got in before the close may still be leaving a thread; the
  // starts refuse once upload work is closed.
  for (;;) {
    std::thread oldPrepare, oldUpload;
    {
      std::lock_guard<CheckedMutex> lock(m_threadMutex);
      // For example, the first round takes a macro record's preparation, which starts its run
      // before ending; the second takes that run; the third finds neither thread and returns.
      if (!prepareThread.joinable() && !uploadThread.joinable()) return;
      oldPrepare = std::move(prepareThread);
      oldUpload = std::move(uploadThread);
    }
    JoinThreads(oldPrepare, oldUpload);
  }
}

void StopAndJoinAllUploaders() {
  for (uploadFiles* uploader : UploaderRegistry::Instance().StartStopping()) {
    // Runs without the registry's lock. After StoppingDone the pointer must not be used again, as
    // a waiting destructor may go on.
    uploader->StopAndJoin();
    UploaderRegistry::Instance().StoppingDone(uploader);
  }
}

void uploadFiles::SetUploadParam(std::string uidValue, std::string tokenValue, const std::vector<std::string>& paths,
                                 bool newUuid, bool macroRecord) {
  // Only filePaths is guarded, because requests may read it during the set-up. The other fields
  // are read by the preparation thread without a lock, so this has to be called while no
  // preparation or run is under way.
  uid = std::move(uidValue);
  token = std::move(tokenValue);
  {
    std::lock_guard<CheckedMutex> lock(recordMutex);
    filePaths = paths;
  }
  newUuidPerFile = newUuid;
  isMacroRecord = macroRecord;
  cacheFolder = PathMgr::Instance()->GetRootPath() + L"uploadcache\\";
}

void uploadFiles::SetMacroRecord(MacroRecordFacts facts) {
  ucid = std::move(facts.ucid);
  windId = std::move(facts.windId);
  recordName = std::move(facts.recordName);
  recordTime = facts.recordTime;
  loopCount = facts.loopCount;
  loopInterval = facts.loopInterval;
}

void uploadFiles::SetResultCallback(std::function<void(bool, std::wstring)> callback) {
  resultCallback = std::move(callback);
}

void uploadFiles::Finish(bool success, const std::string& messageUtf8) {
  // When a preparation ends the batch, the callback runs on the preparation's own thread, so it
  // must not destroy the uploader there: the destructor would wait for that same thread.
  if (resultCallback) resultCallback(success, Utf8ToWide(messageUtf8));
}

std::vector<std::string> uploadFiles::FilePaths() {
  std::lock_guard<CheckedMutex> lock(recordMutex);
  return filePaths;
}

bool uploadFiles::PrepareUpload(std::string uuid) {
  if (FilePaths().empty()) {
    XLOG(LV_ERR, L"file list is null");
    Finish(false, "");
    return false;
  }
  // Clearing preparing makes an earlier preparation give up at its next check, such as between two
  // MD5 blocks, so the joins below need not wait for its whole batch.
  preparing = false;
  uploading = false;
  // Old threads are taken out under the lock and joined outside it: a macro
  // record's preparation may be starting its run right now.
  for (;;) {
    std::thread oldPrepare, oldUpload;
    {
      std::lock_guard<CheckedMutex> lock(m_threadMutex);
      if (!prepareThread.joinable() && !uploadThread.joinable()) {
        // Checked under the lock that StopAndJoin also takes: a start that passes here leaves its
        // thread before the lock is released, and StopAndJoin's next look finds it.
        if (!UploadWorkOpen()) break;
        {
          std::lock_guard<CheckedMutex> recordsLock(recordMutex);
          records.clear();
        }
        // The new batch may carry a uuid that was stopped before, and its workers would end at
        // their next check if it stayed in the set.
        ClearStoppedUuids();
        // Marked before the thread runs, so that a close in between is not lost.
        preparing = true;
        try {
          prepareThread = StartThread(L"prepare upload",
                                      [this, uuid = std::move(uuid)]() mutable { PrepareFileList(std::move(uuid)); });
        } catch (const std::system_error&) {
          XLOG(LV_ERR, L"start prepare upload thread fail");
          preparing = false;
          return false;
        }
        return true;
      }
      oldPrepare = std::move(prepareThread);
      oldUpload = std::move(uploadThread);
    }
    JoinThreads(oldPrepare, oldUpload);
  }
  XLOG(LV_ERR, L"upload refused, the main window has gone");
  Finish(false, "");
  return false;
}

// The MD5 in the same blocks as the common helper, giving up between blocks
// once the preparation is stopped; "" when unreadable or stopped.
std::string uploadFiles::FileMd5(const std::wstring& path) {
  FILE* file = _wfopen(path.c_str(), L"rb");
  if (!file) return std::string();
  MD5 md5;
  char block[kMd5Block];
  bool complete = false;
  while (preparing) {
    const size_t n = std::fread(block, 1, sizeof block, file);
    md5.Update(block, n);
    // A short read is the end or an error, and only ferror tells which. A file of 20480 bytes
    // gives two full blocks, then 0 bytes, and is complete; an empty file is complete too and gets
    // the MD5 of no data. A stop ends the loop with complete still false.
    if (n < sizeof block) {
      complete = !std::ferror(file);
      break;
    }
  }
  std::fclose(file);
  return complete ? md5.HexDigest() : std::string();
}

void uploadFiles::PrepareFileList(std::string uuid) {
  try {
    neb::CJsonObject detail, array("[]");
    detail.Add("type", "upload-detail");
    for (const std::string& path : FilePaths()) {
      UploadFileRecord record;
      record.uuid = newUuidPerFile || uuid.empty() ? CreateGuidString() : uuid;
      record.path = path;
      record.fileName = PathMgr::Instance()->GetFileNameA(path);
      record.size = QueryFileSizeA(path, true);
      record.extension = AsciiLower(PathMgr::Instance()->GetFileSuffix(path));
      if (!IsPlainExtension(record.extension)) {
        XLOG(LV_ERR, L"file suffix is not a plain name, left out of the object name:{0}").Arg(path);
        record.extension.clear();
      }
      const std::wstring widePath = Utf8ToWide(path);
      if (record.extension == "apk" || record.extension == "xapk" || isApkValid(widePath))
        record.fileType = UploadFileRecord::kAndroidPackage;
      else
        record.fileType =
            IsPictureExtension(record.extension) ? UploadFileRecord::kPicture : UploadFileRecord::kOtherFile;
      XLOG(LV_INFO, L"start calce md5:{0}").Arg(widePath);
      record.md5 = FileMd5(widePath);
      XLOG(LV_INFO, L"end calce md5:{0},md5:{1}").Arg(widePath).Arg(record.md5);
      if (record.md5.empty()) continue;
      {
        std::lock_guard<CheckedMutex> lock(recordMutex);
        records.push_back(record);
      }
      neb::CJsonObject item;
      item.Add("size", static_cast<long long>(record.size));
      item.Add("fileName", record.fileName);  // UTF-8: the page gets the name whatever the code page
      item.Add("fileType", record.fileType);
      item.Add("md5", record.md5);
      item.Add("uuid", record.uuid);
      array.Add(item);
    }
    if (!preparing) return Finish(false, "");
    detail.Add("data", array);
    const std::string text = detail.ToString();
    if (!isMacroRecord) UploadPostToWeb(true, text);
    XLOG(LV_INFO, L"ready to upload file info:{0}").Arg(text);
    if (preparing)
      PreparePackageFacts();
    else
      Finish(false, "");
  } catch (...) {
    // Exceptions from PreparePackageFacts end up here too. If preparing stayed set, IsBusy would
    // go on saying true for a preparation that has ended.
    XLOG(LV_ERR, L"prepare upload file list exception");
    preparing = false;
    Finish(false, "");
  }
}

void uploadFiles::PreparePackageFacts() {
  std::vector<UploadFileRecord> copy;
  {
    std::lock_guard<CheckedMutex> lock(recordMutex);
    // The package threads look their record up in the guarded list themselves, so recordMutex must
    // not be held while they are joined.
    copy = records;
  }
  if (copy.empty()) {
    // Nothing left to prepare: the uploader must not stay busy with its path.
    preparing = false;
    return Finish(false, "");
  }
  // A batch of two packages and a picture starts two threads. If starting one throws, the group's
  // destructor joins those already running before the exception reaches PrepareFileList's catch.
  UploadThreadGroup packages;
  for (const UploadFileRecord& record : copy)
    if (record.fileType == UploadFileRecord::kAndroidPackage)
      packages.threads.push_back(StartThread(L"package facts", [this, path = record.path] { GetPackageFacts(path); }));
  packages.JoinAll();

  if (!preparing) {
    XLOG(LV_ERR, L"has stop get pkg info");
    return Finish(false, "");
  }
  neb::CJsonObject state, data;
  data.Add("state", "ready");
  if (!newUuidPerFile) data.Add("uuid", copy.front().uuid);
  state.Add("type", "upload-state");
  state.Add("data", data);
  const std::string text = state.ToString();
  if (!isMacroRecord) UploadPostToWeb(false, text);
  XLOG(LV_INFO, L"upload ready ok:{0}").Arg(text);
  preparing = false;
  // The run is started from the preparation thread itself, so both threads can be joinable at
  // once. This is why PrepareUpload and StopAndJoin look at both and look again after joining.
  if (isMacroRecord) BeginUpload();
}

// Runs on one of the package threads. A package the tool says nothing about still gets an entry,
// with empty texts and the stock icon; a stop seen at one of the checks leaves no entry.
void uploadFiles::GetPackageFacts(std::string path) {
  const std::wstring widePath = Utf8ToWide(path);
  UploadFileRecord record;
  if (!FindRecord(path, record)) {
    XLOG(LV_ERR, L"getpkginfo, not find file info by path:{0}").Arg(widePath);
    return;
  }
  auto stopped = [&] {
    if (preparing) return false;
    XLOG(LV_ERR, L"has stop get pkg info, path:{0}").Arg(widePath);
    return true;
  };
  if (stopped()) return;
  {
    std::lock_guard<CheckedMutex> lock(m_factsMutex);
    // Facts are kept by content, and PrepareUpload does not clear them: the same package under
    // another path or in a later batch need not be read again.
    if (packageFacts.count(record.md5)) return;
  }
  std::string label, packageName, version, iconEntry, launchActivity;
  const std::string badging = getApkInfo(path);
  if (!badging.empty() && preparing) ParseBadging(badging, label, packageName, version, iconEntry, launchActivity);
  // ParseBadging may have broken off halfway. Storing such facts would make the check above skip
  // the package in a later batch and keep the gaps.
  if (stopped()) return;

  PackageFacts facts;
  const std::string iconSuffix = iconEntry.empty() ? "" : AsciiLower(PathMgr::Instance()->GetFileSuffix(iconEntry));
  // An icon entry with another suffix, such as xml, gets the stock picture from the program
  // folder. A picture entry that cannot be extracted leaves iconPath empty instead.
  if (iconSuffix == "ico" || iconSuffix == "icon" || iconSuffix == "png" || iconSuffix == "jpg") {
    const std::wstring folder = cacheFolder + AnsiToWide(record.md5) + L"\\";
    std::wstring iconPath;
    switch (ExtractIcon(widePath, AnsiToWide(iconEntry), folder, iconPath)) {
      case IconOutcome::kExtracted:
        facts.iconPath = WideToUtf8(iconPath);
        XLOG(LV_INFO, L"get pkg icon, path:{0},icon:{1}").Arg(widePath).Arg(iconPath);
        break;
      case IconOutcome::kNotFound:
        XLOG(LV_ERR, L"get pkg icon fail,path:{0}").Arg(widePath);
        break;
      case IconOutcome::kNotOpened:
        break;
    }
    if (stopped()) return;
  } else {
    facts.iconPath = WideToUtf8(PathMgr::Instance()->GetExeDir() + L"apk_icon.png");
  }
  facts.label = label;
  facts.packageName = packageName;
  facts.version = version;
  facts.launchActivity = launchActivity;
  // Locked only for the store, so that several packages can run the tool and unpack their icons at
  // the same time.
  std::lock_guard<CheckedMutex> lock(m_factsMutex);
  packageFacts[record.md5] = facts;
}

void uploadFiles::ParseBadging(const std::string& text, std::string& label, std::string& packageName,
                               std::string& version, std::string& iconEntry, std::string& launchActivity) {
  std::vector<std::string> lines;
  SplitAndTrim(lines, text, "\n");
  std::map<std::string, std::string> package, activity;
  for (const std::string& raw : lines) {
    if (!preparing) break;
    const std::string line = Trimmed(raw);
    const size_t colon = line.find(':');
    if (line.empty() || colon == std::string::npos || colon == 0) continue;
    const std::string key = AsciiLower(line.substr(0, colon));
    const std::string value = Trimmed(line.substr(colon + 1));
    // These three keys write the same label, so the last non-empty one in the text wins, whichever
    // language it is.
    if (key == "application-label" || key == "application-label-zh" || key == "application-label-zh_cn")
      UnquoteValue(value, label);
    else if (key == "application-icon-240")
      UnquoteValue(value, iconEntry);
    else if (key == "launchable-activity")
      ParseAttributes(value, activity);
    else if (key == "package")
      ParseAttributes(value, package);
  }
  packageName = AnsiToUtf8(package["name"]);
  const std::string versionName = package["versionname"];
  // A versionName of 1.2 becomes V1.2; a package without one gets an empty version rather than a
  // bare V.
  version = versionName.empty() ? std::string() : AnsiToUtf8("V" + versionName);
  launchActivity = activity["name"];
}
