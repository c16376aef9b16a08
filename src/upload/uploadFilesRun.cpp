// The run of a prepared batch: one worker per file asks the service about the
// file, puts it (and a package's icon), reports it and tells the page; close
// and delete stop workers and puts through the stop set.
#include <exception>
#include <system_error>

#include "common/commonfun/StrConvert.h"
#include "common/commonfun/FileUtil.h"
#include "common/json/CJsonObject.h"
#include "common/xlog/XLog.h"
#include "upload/PutFile.h"
#include "upload/UploadPage.h"
#include "upload/uploadFiles.h"

const char kBucketAddress[] = "https://userfile.tavro.com:443";
const char kMacroAddress[] = "https://macro.tavro.com";

namespace {

constexpr char kProcessError[] = "上传过程错误，请尝试重启客户端，在上传";
constexpr char kRefused[] = "不能上传的文件";
constexpr char kEmptyPath[] = "上传过程错误，上传文件路径为空，请尝试重启客户端，在上传";
constexpr char kEmptyFile[] = "上传失败，上传文件为空，请不要上传空文件";
constexpr size_t kMaxPutNameBytes = 255;

// The name handed to the put, in the ANSI code page: its suffix is the
// record's lower-cased extension, so that the object key and the address
// reported to the service name the same object; the stem is cut to fit.
std::string PutFileName(const UploadFileRecord& record) {
  const std::wstring name = Utf8ToWide(record.fileName);
  const size_t dot = name.rfind(L'.');
  std::wstring stem = dot == std::wstring::npos ? name : name.substr(0, dot);
  std::string suffix;
  if (record.extension.empty()) {
    for (wchar_t& c : stem)
      if (c == L'.') c = L'_';  // no other dot may pass for a suffix
  } else {
    suffix = '.';
    suffix += Utf8ToAnsi(record.extension);
  }
  std::string ansiStem = WideToAnsi(stem);
  while (!stem.empty() && ansiStem.size() + suffix.size() > kMaxPutNameBytes) {
    stem.pop_back();
    ansiStem = WideToAnsi(stem);
  }
  return ansiStem + suffix;
}

std::mutex g_runProbeMutex;
std::function<void()> g_runProbe;

void Stop(const std::string& uuid) {
  std::lock_guard<std::mutex> lock(g_stoppedUuidsMutex);
  g_stoppedUuids.insert(uuid);
}

}  // namespace

void uploadFiles::BeginUpload() {
  std::unique_lock<std::mutex> lock(m_threadMutex);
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
    uploadThread = std::thread(&uploadFiles::RunUpload, this);
  } catch (const std::system_error&) {
    uploading = false;
    lock.unlock();
    XLOG(LV_ERR, L"start upload thread fail");
    Finish(false, "");
  }
}

void SetUploadRunProbe(std::function<void()> probe) {
  std::lock_guard<std::mutex> lock(g_runProbeMutex);
  g_runProbe = std::move(probe);
}

void uploadFiles::RunUpload() {
  // The owner hears of every run exactly once, also of one that failed by an
  // exception: a macro record's owner waits for it.
  bool reported = false;
  try {
    XLOG(LV_INFO, L"has start upload file");
    {
      std::lock_guard<std::mutex> lock(g_runProbeMutex);
      if (g_runProbe) g_runProbe();
    }
    std::vector<UploadFileRecord> copy;
    {
      std::lock_guard<std::mutex> lock(recordMutex);
      copy = records;
    }
    if (copy.empty()) {
      uploading = false;
      reported = true;
      return Finish(false, "");
    }
    UploadResultSlot slot;
    std::map<std::string, size_t> ordinals;
    UploadThreadGroup workers;
    for (const UploadFileRecord& record : copy) {
      try {
        workers.threads.emplace_back(&uploadFiles::startUpload, this, record.uuid, ordinals[record.uuid]++,
                                     std::ref(slot));
      } catch (const std::system_error&) {
        XLOG(LV_ERR, L"start upload worker fail:{0}").Arg(Utf8ToWide(record.path));
      }
    }
    workers.JoinAll();
    uploading = false;
    XLOG(LV_INFO, L"Wait startUpload return");
    if (newUuidPerFile) {
      std::lock_guard<std::mutex> lock(recordMutex);
      records.clear();
    }
    reported = true;
    Finish(slot.flag, slot.message);
  } catch (...) {
    uploading = false;
    XLOG(LV_ERR, L"upload run exception");
    if (!reported) {
      try {
        Finish(false, "");
      } catch (...) {
        XLOG(LV_ERR, L"upload run result callback exception");
      }
    }
  }
}

bool uploadFiles::FindRecord(const std::string& uuid, size_t ordinal, UploadFileRecord& out) {
  std::lock_guard<std::mutex> lock(recordMutex);
  for (const UploadFileRecord& record : records)
    if (record.uuid == uuid && ordinal-- == 0) {
      out = record;
      return true;
    }
  return false;
}

void uploadFiles::startUpload(std::string uuid, size_t ordinal, UploadResultSlot& slot) {
  // This file's outcome; it goes into the shared slot at the end.
  bool flag = false;
  std::string message, serverReply, md5, cdnPath;
  int clientCode = 0, obsCode = 0, serverCheckCode = 0, serverUploadCode = 0;
  UploadFileRecord record;
  bool found = false;
  std::wstring widePath;
  auto mayGoOn = [&] {
    EnsureGlobalUploader();
    return uploading && !IsStopped(uuid);
  };
  auto stoppedAt = [&](int level) {
    XLOG(level, L"has stop upload file, path:{0}").Arg(widePath);
    message = kProcessError;
    clientCode = -1;
  };
  try {
    do {
      found = FindRecord(uuid, ordinal, record);
      if (!found) {
        XLOG(LV_INFO, L"getpkginfo, not find file info by path:{0}").Arg(uuid);  // looked up by the run's uuid
        message = kProcessError;
        clientCode = -1;
        break;
      }
      widePath = Utf8ToWide(record.path);
      md5 = record.md5;
      if (!mayGoOn()) {
        stoppedAt(LV_ERR);  // check A
        break;
      }
      PackageFacts facts;
      if (record.fileType == 1) {
        std::lock_guard<std::mutex> lock(m_factsMutex);
        if (const auto it = packageFacts.find(md5); it != packageFacts.end()) facts = it->second;
      }
      XLOG(LV_INFO, L"find name:{0} start check has uoload").Arg(widePath);
      if (!isMacroRecord) {
        std::string icon;
        CheckFileHasUpload(md5, facts.packageName, cdnPath, icon, serverCheckCode);
      }
      if (!mayGoOn()) {
        stoppedAt(LV_ERR);  // check B
        break;
      }
      const std::wstring wideName = Utf8ToWide(record.fileName);
      if (serverCheckCode != 0) {
        message = kRefused;
      } else if (!cdnPath.empty()) {
        facts.fileUrl = cdnPath;
      } else if (!mayGoOn()) {
        stoppedAt(LV_ERR);  // check C
        break;
      } else {
        const bool isPackage = record.fileType == 1;
        XLOG(LV_INFO, L"find name:{0} start upload file").Arg(wideName);
        if (record.path.empty()) {
          clientCode = -1;
          XLOG(LV_ERR, L"has stop, upload file is empty, path:{0}").Arg(widePath);
          message = kEmptyPath;
          break;
        }
        if (record.size <= 0) {
          clientCode = -1;
          XLOG(LV_ERR, L"has stop, upload file size is 0, path:{0}").Arg(widePath);
          message = kEmptyFile;
          break;
        }
        if (!upload_file(message, record.path, md5, PutFileName(record), uuid, record.size, isPackage, false)) {
          XLOG(LV_INFO, L"Wait upload_file return {0} 0").Arg(wideName);
          obsCode = -1;
          break;
        }
        const std::string base = isPackage       ? std::string(kBucketAddress) + "/apk/"
                                 : isMacroRecord ? std::string(kMacroAddress) + "/macro/"
                                                 : std::string(kBucketAddress) + "/file/";
        cdnPath = base + md5 + (record.extension.empty() ? "" : "." + record.extension);
        facts.fileUrl = cdnPath;
        XLOG(LV_INFO, L"Wait upload_file return {0} 1 {1}").Arg(wideName).Arg(Utf8ToWide(cdnPath));
      }
      if (!mayGoOn()) {
        stoppedAt(LV_INFO);  // check D
        break;
      }
      if (serverCheckCode == 0 && record.fileType == 1 && !facts.iconPath.empty()) {
        const int64_t iconSize = QueryFileSizeA(facts.iconPath, true);
        if (iconSize <= 0) {
          XLOG(LV_INFO, L"upload icon size<=0 icon path:{0}").Arg(facts.iconPath);
        } else {
          XLOG(LV_INFO, L"find name:{0} start upload icon").Arg(wideName);
          if (!upload_file(message, facts.iconPath, md5, PutFileName(record), uuid, iconSize, false, true)) {
            obsCode = -1;
            break;
          }
          facts.iconUrl = std::string(kBucketAddress) + "/pic/apkIcon/" + md5 + ".png";
          XLOG(LV_INFO, L"upload iconUrl:{0}").Arg(facts.iconUrl);
        }
      }
      if (!mayGoOn()) {
        stoppedAt(LV_INFO);  // check E
        break;
      }
      if (serverCheckCode == 0)
        flag = isMacroRecord ? SaveMacroRecord(record, facts, serverUploadCode, message, serverReply)
                             : ReportFileInfo(record, facts, serverUploadCode, message);
    } while (false);
  } catch (...) {
    XLOG(LV_ERR, L"upload worker exception, path:{0}").Arg(widePath);
    flag = false;
    clientCode = -1;
    message = kProcessError;
  }

  {
    // Several files: the run succeeds only when every file did, and the
    // callback gets the message of a failed one.
    std::lock_guard<std::mutex> lock(slot.lock);
    if (!slot.merged || !flag) {
      slot.flag = slot.merged ? false : flag;
      slot.message = message;
      slot.serverReply = serverReply;
    }
    slot.merged = true;
  }

  try {
    if (!mayGoOn()) {
      XLOG(LV_ERR, L"has stop upload file, path:{0}").Arg(widePath);
      return;
    }
    neb::CJsonObject completion, data;
    completion.Add("type", isMacroRecord ? "upload-macro-record-complete" : "upload-complete");
    data.Add("uuid", found ? record.uuid : std::string());
    data.Add("md5", md5);
    data.Add("cdnPath", cdnPath);
    data.Add("uploadFlag", flag);
    data.Add("clientCode", clientCode);
    data.Add("obsCode", obsCode);
    data.Add("serverCheckCode", serverCheckCode);
    data.Add("serverUploadCode", serverUploadCode);
    data.Add("msg", message);
    if (!ucid.empty()) {
      data.Add("ucid", ucid);
      data.Add("serverRetMsg", serverReply);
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
  } catch (...) {
    XLOG(LV_ERR, L"upload complete exception, path:{0}").Arg(widePath);
  }
}

void uploadFiles::CloseUpload() {
  preparing = false;
  uploading = false;
  std::vector<std::string> uuids;
  {
    std::lock_guard<std::mutex> lock(recordMutex);
    for (const UploadFileRecord& record : records) uuids.push_back(record.uuid);
  }
  // A put of a stopped uuid ends at its next callback or stall poll.
  for (const std::string& uuid : uuids) Stop(uuid);
  XLOG(LV_INFO, L"has close upload file wnd");
  std::lock_guard<std::mutex> lock(recordMutex);
  records.clear();
}

void uploadFiles::DeleteUploadItem(const std::string& uuid) {
  if (uploading) {
    XLOG(LV_INFO, L"delete upload(uploading),{0}").Arg(uuid);
    Stop(uuid);
  } else {
    std::lock_guard<std::mutex> lock(recordMutex);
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

std::string uploadFiles::GetFirstFilePath() { return filePaths.empty() ? std::string() : filePaths.front(); }
