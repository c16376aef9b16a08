// The run of a prepared batch: one worker per file asks the service about the
// file, puts it (and a package's icon), reports it and tells the page; close
// and delete stop workers and puts through the stop set.
#include <exception>
#include <system_error>

#include "common/commonfun/FileUtil.h"
#include "common/commonfun/StrConvert.h"
#include "common/json/CJsonObject.h"
#include "common/xlog/XLog.h"
#include "upload/PutFile.h"
#include "upload/StoredObject.h"
#include "upload/UploadPage.h"
#include "upload/uploadFiles.h"
#include "common/task/ThreadStarter.h"

namespace {

constexpr char kProcessError[] = "上传过程错误，请尝试重启客户端，在上传";
constexpr char kRefused[] = "不能上传的文件";
constexpr char kEmptyPath[] = "上传过程错误，上传文件路径为空，请尝试重启客户端，在上传";
constexpr char kEmptyFile[] = "上传失败，上传文件为空，请不要上传空文件";
constexpr size_t kMaxPutNameBytes = 255;

// The name handed to the put, for its log lines: the file name in the ANSI
// code page, cut to fit 255 bytes. The object key takes the record's
// extension as the reported address does, which that code page may not hold.
std::string PutFileName(const UploadFileRecord& record) {
  std::wstring name = Utf8ToWide(record.fileName);
  std::string ansi = WideToAnsi(name);
  while (!name.empty() && ansi.size() > kMaxPutNameBytes) {
    name.pop_back();
    ansi = WideToAnsi(name);
  }
  return ansi;
}

// The test side's probe, called at the start of every run.
class UploadRunProbe {
 public:
  static UploadRunProbe& Instance() {
    static UploadRunProbe probe;
    return probe;
  }
  void Set(std::function<void()> probe) {
    std::lock_guard<CheckedMutex> lock(m_lock);
    m_probe = std::move(probe);
  }
  // Runs a copy outside the lock: the probe may stop the run or throw.
  void Run() {
    std::function<void()> probe;
    {
      std::lock_guard<CheckedMutex> lock(m_lock);
      probe = m_probe;
    }
    if (probe) probe();
  }

 private:
  CheckedMutex m_lock;
  std::function<void()> m_probe;  // under m_lock
};

}  // namespace

void uploadFiles::BeginUpload() {
  std::unique_lock<CheckedMutex> lock(m_threadMutex);
  // Every start marks the run under this lock, so test and mark cannot be
  // split by another start.
  if (uploading) {
    lock.unlock();
    XLOG(LV_ERR, L"has start uploading file, plase stop first or wait for stop upload");
    return Finish(false, "");
  }
  if (uploadThread.joinable()) {
    uploading = false;
    uploadThread.join();
  }
  if (!UploadWorkOpen()) {
    lock.unlock();
    XLOG(LV_ERR, L"upload refused, the main window has gone");
    return Finish(false, "");
  }
  uploading = true;
  try {
    uploadThread = StartThread(L"upload run", [this] { RunUpload(); });
  } catch (const std::system_error&) {
    uploading = false;
    lock.unlock();
    XLOG(LV_ERR, L"start upload thread fail");
    Finish(false, "");
  }
}

void SetUploadRunProbe(std::function<void()> probe) { UploadRunProbe::Instance().Set(std::move(probe)); }

void uploadFiles::RunUpload() {
  // The owner hears of every run exactly once, also of one that failed by an
  // exception: a macro record's owner waits for it.
  bool reported = false;
  try {
    XLOG(LV_INFO, L"has start upload file");
    std::vector<UploadFileRecord> copy;
    {
      std::lock_guard<CheckedMutex> lock(recordMutex);
      copy = records;
    }
    UploadRunProbe::Instance().Run();
    if (copy.empty()) {
      uploading = false;
      reported = true;
      return Finish(false, "");
    }
    UploadResultSlot slot;
    UploadThreadGroup workers;
    for (const UploadFileRecord& record : copy) {
      try {
        workers.threads.push_back(
            StartThread(L"upload file", [this, path = record.path, &slot] { startUpload(path, slot); }));
      } catch (const std::system_error&) {
        XLOG(LV_ERR, L"start upload worker fail:{0}").Arg(Utf8ToWide(record.path));
      }
    }
    workers.JoinAll();
    uploading = false;
    XLOG(LV_INFO, L"Wait startUpload return");
    if (newUuidPerFile) {
      std::lock_guard<CheckedMutex> lock(recordMutex);
      records.clear();
    }
    reported = true;
    Finish(slot.Flag(), slot.Message());
  } catch (...) {
    uploading = false;
    XLOG(LV_ERR, L"upload run exception");
    // A callback that throws here ends the thread; its guard logs it.
    if (!reported) Finish(false, "");
  }
}

bool uploadFiles::FindRecord(const std::string& path, UploadFileRecord& out) {
  std::lock_guard<CheckedMutex> lock(recordMutex);
  for (const UploadFileRecord& record : records)
    if (record.path == path) {
      out = record;
      return true;
    }
  return false;
}

// One worker's result, as the run's slot and the page hear it.
struct uploadFiles::FileOutcome {
  bool found = false;
  UploadFileRecord record;
  std::wstring widePath;
  bool flag = false;
  std::string message, serverReply, md5, cdnPath;
  int clientCode = 0, obsCode = 0, serverCheckCode = 0, serverUploadCode = 0;

  // A stop check failed: the run was closed or the file deleted.
  void Stopped(int level) {
    XLOG(level, L"has stop upload file, path:{0}").Arg(widePath);
    message = kProcessError;
    clientCode = -1;
  }
};

void UploadResultSlot::Merge(bool flag, const std::string& message, const std::string& serverReply) {
  std::lock_guard<CheckedMutex> lock(m_lock);
  if (!m_merged || !flag) {
    m_flag = m_merged ? false : flag;
    m_message = message;
    m_serverReply = serverReply;
  }
  m_merged = true;
}

bool UploadResultSlot::Flag() {
  std::lock_guard<CheckedMutex> lock(m_lock);
  return m_flag;
}

std::string UploadResultSlot::Message() {
  std::lock_guard<CheckedMutex> lock(m_lock);
  return m_message;
}

bool uploadFiles::MayGoOn(const std::string& uuid) {
  EnsureGlobalUploader();
  return uploading && !IsStopped(uuid);
}

void uploadFiles::startUpload(std::string path, UploadResultSlot& slot) {
  FileOutcome out;
  out.widePath = Utf8ToWide(path);
  try {
    UploadOneFile(path, out);
  } catch (...) {
    XLOG(LV_ERR, L"upload worker exception, path:{0}").Arg(out.widePath);
    out.flag = false;
    out.clientCode = -1;
    out.message = kProcessError;
  }
  slot.Merge(out.flag, out.message, out.serverReply);
  if (!MayGoOn(out.record.uuid)) {
    XLOG(LV_ERR, L"has stop upload file, path:{0}").Arg(out.widePath);
    return;
  }
  PostFileComplete(out);
}

// The stop checks come between the phases: look-up, the service's check, the
// file's put, the icon's put, the report.
void uploadFiles::UploadOneFile(const std::string& path, FileOutcome& out) {
  const UploadFileRecord& record = out.record;
  out.found = FindRecord(path, out.record);
  if (!out.found) {
    XLOG(LV_INFO, L"getpkginfo, not find file info by path:{0}").Arg(out.widePath);
    out.message = kProcessError;
    out.clientCode = -1;
    return;
  }
  const std::string& uuid = record.uuid;
  out.md5 = record.md5;
  if (!MayGoOn(uuid)) return out.Stopped(LV_ERR);  // check A
  PackageFacts facts;
  if (record.fileType == UploadFileRecord::kAndroidPackage) {
    std::lock_guard<CheckedMutex> lock(m_factsMutex);
    if (const auto it = packageFacts.find(out.md5); it != packageFacts.end()) facts = it->second;
  }
  XLOG(LV_INFO, L"find name:{0} start check has uoload").Arg(out.widePath);
  if (!isMacroRecord) {
    std::string icon;
    CheckFileHasUpload(out.md5, facts.packageName, out.cdnPath, icon, out.serverCheckCode);
  }
  if (!MayGoOn(uuid)) return out.Stopped(LV_ERR);  // check B
  if (out.serverCheckCode != 0) {
    out.message = kRefused;
  } else if (!out.cdnPath.empty()) {
    facts.fileUrl = out.cdnPath;
  } else if (!MayGoOn(uuid)) {
    return out.Stopped(LV_ERR);  // check C
  } else if (!PutRecordFile(uuid, facts, out)) {
    return;
  }
  if (!MayGoOn(uuid)) return out.Stopped(LV_INFO);  // check D
  if (out.serverCheckCode == 0 && record.fileType == UploadFileRecord::kAndroidPackage && !facts.iconPath.empty() &&
      !PutPackageIcon(uuid, facts, out))
    return;
  if (!MayGoOn(uuid)) return out.Stopped(LV_INFO);  // check E
  if (out.serverCheckCode == 0)
    out.flag = isMacroRecord ? SaveMacroRecord(record, facts, out.serverUploadCode, out.message, out.serverReply)
                             : ReportFileInfo(record, facts, out.serverUploadCode, out.message);
}

bool uploadFiles::PutRecordFile(const std::string& uuid, PackageFacts& facts, FileOutcome& out) {
  const UploadFileRecord& record = out.record;
  const std::wstring wideName = Utf8ToWide(record.fileName);
  const bool isPackage = record.fileType == UploadFileRecord::kAndroidPackage;
  XLOG(LV_INFO, L"find name:{0} start upload file").Arg(wideName);
  if (record.path.empty()) {
    out.clientCode = -1;
    XLOG(LV_ERR, L"has stop, upload file is empty, path:{0}").Arg(out.widePath);
    out.message = kEmptyPath;
    return false;
  }
  if (record.size <= 0) {
    out.clientCode = -1;
    XLOG(LV_ERR, L"has stop, upload file size is 0, path:{0}").Arg(out.widePath);
    out.message = kEmptyFile;
    return false;
  }
  if (!upload_file(out.message, record.path, out.md5, PutFileName(record), uuid, record.size, isPackage, false,
                   record.extension)) {
    XLOG(LV_INFO, L"Wait upload_file return {0} 0").Arg(wideName);
    out.obsCode = -1;
    return false;
  }
  out.cdnPath = StoredObjectAddress(StoredKindOf(false, isPackage, isMacroRecord), out.md5, record.extension);
  facts.fileUrl = out.cdnPath;
  XLOG(LV_INFO, L"Wait upload_file return {0} 1 {1}").Arg(wideName).Arg(Utf8ToWide(out.cdnPath));
  return true;
}

bool uploadFiles::PutPackageIcon(const std::string& uuid, PackageFacts& facts, FileOutcome& out) {
  const int64_t iconSize = QueryFileSizeA(facts.iconPath, true);
  if (iconSize <= 0) {
    XLOG(LV_INFO, L"upload icon size<=0 icon path:{0}").Arg(facts.iconPath);
    return true;
  }
  XLOG(LV_INFO, L"find name:{0} start upload icon").Arg(out.widePath);
  if (!upload_file(out.message, facts.iconPath, out.md5, PutFileName(out.record), uuid, iconSize, false, true)) {
    out.obsCode = -1;
    return false;
  }
  facts.iconUrl = StoredObjectAddress(StoredKind::kPackageIcon, out.md5, "");
  XLOG(LV_INFO, L"upload iconUrl:{0}").Arg(facts.iconUrl);
  return true;
}

void uploadFiles::PostFileComplete(const FileOutcome& out) {
  neb::CJsonObject completion, data;
  completion.Add("type", isMacroRecord ? "upload-macro-record-complete" : "upload-complete");
  data.Add("uuid", out.found ? out.record.uuid : std::string());
  data.Add("md5", out.md5);
  data.Add("cdnPath", out.cdnPath);
  data.Add("uploadFlag", out.flag);
  data.Add("clientCode", out.clientCode);
  data.Add("obsCode", out.obsCode);
  data.Add("serverCheckCode", out.serverCheckCode);
  data.Add("serverUploadCode", out.serverUploadCode);
  data.Add("msg", out.message);
  if (!ucid.empty()) {
    data.Add("ucid", ucid);
    data.Add("serverRetMsg", out.serverReply);
  }
  completion.Add("data", data);
  const std::string text = completion.ToString();
  if (isMacroRecord && !windId.empty()) {
    UploadPostToWebWindow(windId, true, text);
  } else {
    UploadPostToWeb(true, text);
    if (isMacroRecord)
      XLOG(LV_ERR, L"upload macro record complete,but windId is null, send to main window,msg:{0}").Arg(text);
  }
  XLOG(LV_INFO, L"upload complete end:{0}").Arg(text);
}

void uploadFiles::CloseUpload() {
  preparing = false;
  uploading = false;
  std::vector<std::string> uuids;
  {
    std::lock_guard<CheckedMutex> lock(recordMutex);
    for (const UploadFileRecord& record : records) uuids.push_back(record.uuid);
  }
  // A put of a stopped uuid ends at its next callback or stall poll.
  for (const std::string& uuid : uuids) StopUuid(uuid);
  XLOG(LV_INFO, L"has close upload file wnd");
  std::lock_guard<CheckedMutex> lock(recordMutex);
  records.clear();
}

void uploadFiles::DeleteUploadItem(const std::string& uuid) {
  if (uploading) {
    XLOG(LV_INFO, L"delete upload(uploading),{0}").Arg(uuid);
    StopUuid(uuid);
  } else {
    std::lock_guard<CheckedMutex> lock(recordMutex);
    for (auto it = records.begin(); it != records.end();) {
      if (it->uuid != uuid) {
        ++it;
        continue;
      }
      XLOG(LV_INFO, L"delete upload(has not uploading),{0}:{1}").Arg(it->fileName).Arg(it->md5);
      it = records.erase(it);
    }
  }
  XLOG(LV_INFO, L"has delete upload file uuid:{0}").Arg(uuid);
  neb::CJsonObject answer, data;
  data.Add("uuid", uuid);
  answer.Add("type", "response-upload-del-item");
  answer.Add("data", data);
  UploadPostToWeb(false, answer.ToString());
}

std::string uploadFiles::GetFirstFilePath() {
  std::lock_guard<CheckedMutex> lock(recordMutex);
  return filePaths.empty() ? std::string() : filePaths.front();
}
