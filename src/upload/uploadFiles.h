// The uploader of one batch of files or one macro record: preparation of the
// batch (size, type, MD5, package facts), the run (one worker per file: file
// check, put, icon put, report), stopping, and the service calls it makes.
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/task/HeldLock.h"

// One file of a batch.
struct UploadFileRecord {
  // The file's type as the page and the service know it.
  enum FileType : int32_t { kAndroidPackage = 1, kPicture = 2, kOtherFile = 3 };

  std::string path;               // UTF-8
  std::string fileName;           // UTF-8, after the last separator
  std::string extension;          // lower-cased suffix of the file name
  std::string md5;                // 32 lower-case hex digits
  int64_t size = 0;               // 0 when unreadable
  int32_t fileType = kOtherFile;  // a FileType
  std::string uuid;
};

// What an Android package says of itself, and where its file and icon went.
struct PackageFacts {
  std::string label;
  std::string packageName;
  std::string version;  // "V" + version name
  std::string launchActivity;
  std::string iconPath;  // UTF-8 path of the icon on this PC
  std::string fileUrl;   // stored address of the package, set by the run
  std::string iconUrl;   // stored address of the icon, set by the run
};

// Threads that are joined when the group goes, also when an exception leaves
// the scope that started them.
struct UploadThreadGroup {
  std::vector<std::thread> threads;
  UploadThreadGroup() = default;
  UploadThreadGroup(const UploadThreadGroup&) = delete;
  UploadThreadGroup& operator=(const UploadThreadGroup&) = delete;
  ~UploadThreadGroup() { JoinAll(); }
  void JoinAll() {
    for (std::thread& thread : threads)
      if (thread.joinable()) thread.join();
  }
};

// The outcome of a run, shared by its workers; the callback gets it at the end.
class UploadResultSlot {
 public:
  // Several files: the run succeeds only when every file did, and the
  // callback gets the message of a failed one.
  void Merge(bool flag, const std::string& message, const std::string& serverReply);
  bool Flag();
  std::string Message();

 private:
  CheckedMutex m_lock;  // one writer at a time when a batch has several files; taken alone
  bool m_merged = false;
  bool m_flag = false;
  std::string m_message;      // UTF-8
  std::string m_serverReply;  // UTF-8
};

// What the page gave with a macro record; it travels to the macro save and
// to the completion message.
struct MacroRecordFacts {
  std::string ucid;
  std::string windId;  // the web window that receives the completion
  std::string recordName;
  int32_t recordTime = 0;
  int32_t loopCount = 0;
  int32_t loopInterval = 0;
};

class uploadFiles {
 public:
  uploadFiles();
  // Waits for the preparation and the run, which join their own threads.
  ~uploadFiles();
  uploadFiles(const uploadFiles&) = delete;
  uploadFiles& operator=(const uploadFiles&) = delete;

  void SetUploadParam(std::string uid, std::string token, const std::vector<std::string>& paths, bool newUuidPerFile,
                      bool isMacroRecord);
  // Set right after SetUploadParam, before the preparation starts.
  void SetMacroRecord(MacroRecordFacts facts);
  // Told the outcome when a preparation ends without a batch and at the end
  // of a run; set before the preparation starts, or cleared once it failed
  // to start.
  void SetResultCallback(std::function<void(bool, std::wstring)> callback);
  // Whether a preparation or a run is under way (a dropped file of this
  // uploader's is refused meanwhile).
  bool IsBusy() const { return preparing || uploading; }
  // Starts the preparation thread; false for an empty path list. Both starts
  // are refused, with the callback told of a failure, while upload work is
  // closed (UploadWorkOpen).
  bool PrepareUpload(std::string uuid);
  void BeginUpload();
  void CloseUpload();
  void DeleteUploadItem(const std::string& uuid);
  std::string GetFirstFilePath();
  // Closes the batch as CloseUpload does and returns when the preparation and
  // the run (with their package threads, workers and puts) have ended.
  void StopAndJoin();

  // Stores one local file in the object storage with up to three attempts;
  // message gets the last attempt's failure text, empty after a success.
  // The object key's extension is the name's suffix...
  bool upload_file(std::string& message, const std::string& path, const std::string& md5, const std::string& fileName,
                   const std::string& uuid, int64_t size, bool isPackage, bool isIcon);
  // ... or the one given (UTF-8), which the name in the ANSI code page may
  // not hold: the extension of the address the service is told.
  bool upload_file(std::string& message, const std::string& path, const std::string& md5, const std::string& fileName,
                   const std::string& uuid, int64_t size, bool isPackage, bool isIcon, const std::string& extension);

  // Service calls. The check is true when the service holds the file (path
  // then holds its address); the report and the save are false when the
  // service refused or gave no readable answer.
  bool CheckFileHasUpload(std::string md5, std::string packageName, std::string& path, std::string& icon, int& code);
  bool ReportFileInfo(UploadFileRecord record, PackageFacts facts, int& code, std::string& msg);
  bool SaveMacroRecord(UploadFileRecord record, PackageFacts facts, int& code, std::string& msg, std::string& reply);

  // Label, package name, version, icon entry and launchable activity from the
  // package tool's "dump badging" text; stops when preparing is cleared.
  void ParseBadging(const std::string& text, std::string& label, std::string& packageName, std::string& version,
                    std::string& iconEntry, std::string& launchActivity);

 private:
  std::function<void(bool, std::wstring)> resultCallback;
  std::string uid;
  std::string token;
  std::thread prepareThread;
  std::thread uploadThread;
  std::atomic<bool> preparing{false};
  std::atomic<bool> uploading{false};
  std::wstring cacheFolder;
  bool newUuidPerFile = true;  // fixed for a run
  bool isMacroRecord = false;  // fixed for a run
  // The macro record's facts (SetMacroRecord).
  std::string ucid;
  std::string windId;
  std::string recordName;
  int32_t recordTime = 0;
  int32_t loopCount = 0;
  int32_t loopInterval = 0;

  void PrepareFileList(std::string uuid);
  void PreparePackageFacts();
  void GetPackageFacts(std::string path);
  void RunUpload();
  // The worker of the first record of the path: a path listed twice is
  // uploaded twice under its first record.
  void startUpload(std::string path, UploadResultSlot& slot);
  // The worker's phases; a put that fails or is refused ends the file.
  struct FileOutcome;
  bool MayGoOn(const std::string& uuid);
  void UploadOneFile(const std::string& path, FileOutcome& out);
  bool PutRecordFile(const std::string& uuid, PackageFacts& facts, FileOutcome& out);
  bool PutPackageIcon(const std::string& uuid, PackageFacts& facts, FileOutcome& out);
  void PostFileComplete(const FileOutcome& out);
  void Finish(bool success, const std::string& messageUtf8);
  std::string FileMd5(const std::wstring& path);
  // A copy of the first record of the path.
  bool FindRecord(const std::string& path, UploadFileRecord& out);

  // Lock order: m_threadMutex, then recordMutex, then the stopped-uuid set's
  // lock; m_factsMutex is taken alone.
  // Serialises starting and replacing the two threads.
  CheckedMutex m_threadMutex;
  CheckedMutex recordMutex;
  std::vector<UploadFileRecord> records;  // under recordMutex; threads work on copies
  // UTF-8, under recordMutex: the page's requests read the first path of an
  // uploader that its task may still be setting up.
  std::vector<std::string> filePaths;
  std::vector<std::string> FilePaths();
  CheckedMutex m_factsMutex;
  std::map<std::string, PackageFacts> packageFacts;  // by md5, under m_factsMutex

  friend struct UploaderTestPeer;
};

// Stops every uploader of the process and waits for their threads
// (StopAndJoin of each).
void StopAndJoinAllUploaders();

// The process-wide uploader that holds no paths, made on first need and never
// freed.
extern std::atomic<uploadFiles*> g_uploadFiles;
uploadFiles* EnsureGlobalUploader();

// The process-wide set of uuids whose upload was stopped (close or delete),
// kept in uploadFiles.cpp; any thread. A stopped uuid's worker and put end
// at their next check; the set is emptied when any uploader prepares a new
// batch.
void StopUuid(const std::string& uuid);
bool IsStopped(const std::string& uuid);
void ClearStoppedUuids();
// Returns once the uuid is stopped (true) or after milliseconds (false).
bool WaitForStop(const std::string& uuid, unsigned milliseconds);

// Test side: called at the start of every run, so that a test can make a run
// fail by throwing. Empty in the client.
void SetUploadRunProbe(std::function<void()> probe);
