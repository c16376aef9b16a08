/*
 * Uploads one file with up to three attempts, each run by a worker thread that the caller waits
 * for. upload_file claims the uuid's turn, enters the attempt in a process-wide map and starts
 * PutFileThread, which finds its input there by uuid and leaves its result in the same entry. The
 * SDK's callbacks share one PutCallbackData on the worker's stack and test for a stop or a missing
 * main window. After the worker ends, upload_file takes the entry out and either returns or pauses
 * and tries again.
 */
#include "upload/PutFile.h"

#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <set>

#include "common/commonfun/ObsStatusText.h"
#include "common/commonfun/StrConvert.h"
#include "common/http_unity/HttpUnity.h"
#include "common/json/CJsonObject.h"
#include "common/path_mgr/PathMgr.h"
#include "common/task/HeldLock.h"
#include "common/task/ThreadStarter.h"
#include "common/xlog/XLog.h"
#include "upload/ObsPut.h"
#include "upload/StoredObject.h"
#include "upload/UploadPage.h"
#include "upload/uploadFiles.h"

namespace {

// Every uuid's running attempt. Its lock is taken alone: nothing else is
// locked while it is held.
class RunningPutItems {
 public:
  static RunningPutItems& Instance() {
    // Built on the first call; the language makes threads that arrive together wait for the one
    // construction.
    static RunningPutItems items;
    return items;
  }
  // A new attempt of the uuid, in place of any before it.
  void Begin(const std::string& uuid, const PutItem& item) {
    std::lock_guard<CheckedMutex> lock(m_lock);
    // Replaces the whole entry, so the thread, success flag and message of an earlier attempt do
    // not reach the new one.
    m_items[uuid] = item;
  }
  bool Get(const std::string& uuid, PutItem& out) {
    std::lock_guard<CheckedMutex> lock(m_lock);
    const auto it = m_items.find(uuid);
    if (it == m_items.end()) return false;
    // Copied out so that the worker can use the item for the whole put without holding the lock.
    out = it->second;
    return true;
  }
  HANDLE Thread(const std::string& uuid) {
    std::lock_guard<CheckedMutex> lock(m_lock);
    const auto it = m_items.find(uuid);
    return it == m_items.end() ? nullptr : it->second.thread;
  }
  void SetThread(const std::string& uuid, HANDLE thread) {
    std::lock_guard<CheckedMutex> lock(m_lock);
    // Looks the uuid up instead of indexing the map, which would create an entry for an attempt
    // that is not running.
    if (const auto it = m_items.find(uuid); it != m_items.end()) it->second.thread = thread;
  }
  void SetResult(const std::string& uuid, bool success, const std::string& message) {
    std::lock_guard<CheckedMutex> lock(m_lock);
    const auto it = m_items.find(uuid);
    if (it == m_items.end()) return;
    it->second.success = success;
    it->second.message = message;
  }
  // Ends the uuid's attempt with its result; false when it has none.
  bool Take(const std::string& uuid, bool& success, std::string& message) {
    // Reading and erasing happen under one lock, so no result can be written between them. When
    // there is no entry, both outputs stay as they were.
    std::lock_guard<CheckedMutex> lock(m_lock);
    const auto it = m_items.find(uuid);
    if (it == m_items.end()) return false;
    success = it->second.success;
    message = it->second.message;
    m_items.erase(it);
    return true;
  }
  size_t Count() {
    std::lock_guard<CheckedMutex> lock(m_lock);
    return m_items.size();
  }

 private:
  CheckedMutex m_lock;
  std::map<std::string, PutItem> m_items;  // by uuid, under m_lock
};

constexpr size_t kKeyBuffer = 256;
// Between two attempts of a put; a stop of its uuid ends the pause.
constexpr unsigned kRetryPauseMs = 1900;

// Puts of one uuid take turns, as its running attempt is the uuid's entry
// above: the workers of a path listed twice in a batch share their
// record's uuid. Taken alone, like the running attempts' lock.
class PutTurn {
 public:
  explicit PutTurn(const std::string& uuid) : m_uuid(uuid) {
    std::unique_lock<CheckedMutex> lock(s_mutex);
    // The insert is test and claim in one: second is true only for the thread that added the uuid.
    // While "a" is held, another worker for "a" sleeps here and one for "b" goes straight on.
    s_free.wait(lock, [&] { return s_busy.insert(m_uuid).second; });
  }
  ~PutTurn() {
    {
      // The inner block ends the lock before the notify, so a woken thread does not run straight
      // into a held mutex.
      std::lock_guard<CheckedMutex> lock(s_mutex);
      s_busy.erase(m_uuid);
    }
    // Wakes all because the waiters may want different uuids; a single wake could reach one whose
    // uuid is still busy and leave the right one asleep.
    s_free.notify_all();
  }
  PutTurn(const PutTurn&) = delete;
  PutTurn& operator=(const PutTurn&) = delete;

 private:
  const std::string m_uuid;
  static inline CheckedMutex s_mutex;
  static inline std::condition_variable_any s_free;
  static inline std::set<std::string> s_busy;  // under s_mutex
};

// The stop set or a missing main window ends a put that carries a uuid.
bool MustBreak(const PutCallbackData* data) {
  EnsureGlobalUploader();
  // With a null uuid, as an icon put has, the stop set is not asked and only a missing main window
  // breaks the put.
  return (data->uuid && IsStopped(data->uuid)) || !UploadMainWindowAlive();
}

}  // namespace

bool GetPutItem(const std::string& uuid, PutItem& out) { return RunningPutItems::Instance().Get(uuid, out); }

HANDLE GetPutThread(const std::string& uuid) { return RunningPutItems::Instance().Thread(uuid); }

void SetPutResult(const std::string& uuid, bool success, const std::string& message) {
  RunningPutItems::Instance().SetResult(uuid, success, message);
}

size_t RunningPuts() { return RunningPutItems::Instance().Count(); }

bool open_file_and_get_length(const std::wstring& path, FILE*& file) {
  file = _wfopen(path.c_str(), L"rb");
  if (!file) {
    XLOG(LV_ERR, L"open_file_and_get_length open file:{0},fail,code:{1}").Arg(path).Arg(static_cast<int64_t>(errno));
    return false;
  }
  XLOG(LV_INFO, L"open_file_and_get_length open succ:{0}").Arg(path);
  return true;
}

std::string MakeObjectKey(const std::string& md5, const std::string& extension, bool isIcon, bool isPackage,
                          bool isMacro) {
  // A package with an md5 of 32 characters and the extension "apk" gives "apk/", the md5 and
  // ".apk", 40 bytes. The longest key returned has 255 bytes, which leaves room for the terminator
  // in the worker's buffer.
  const std::string key = StoredObjectKey(StoredKindOf(isIcon, isPackage, isMacro), md5, extension);
  return key.size() < kKeyBuffer ? key : std::string();
}

obs_status PutPropertiesCallback(const obs_response_properties* properties, void* data) {
  if (!properties) LogMissingPutProperties(data ? &static_cast<PutCallbackData*>(data)->remaining : nullptr);
  return OBS_STATUS_OK;
}

// Stores the status that PutFileThread reads once put_object has returned. A stop or a missing
// window takes precedence over the SDK's own status, even a success.
void PutCompleteCallback(obs_status status, const obs_error_details*, void* data) {
  if (!data) return;
  auto* put = static_cast<PutCallbackData*>(data);
  EnsureGlobalUploader();
  if (put->uuid && IsStopped(put->uuid))
    put->status = OBS_STATUS_Interrupted;
  else
    put->status = UploadMainWindowAlive() ? status : OBS_STATUS_Interrupted;
}

int PutDataCallback(int bufferSize, char* buffer, void* data) {
  if (!data) return 0;
  auto* put = static_cast<PutCallbackData*>(data);
  if (MustBreak(put)) {
    // Closes the file and nulls the pointer in the shared data, so the worker's own close is
    // skipped. Returning 0 then ends the body.
    BreakPutBody(put->file, put->remaining);
    return 0;
  }
  return ReadPutBody(put->file, put->remaining, bufferSize, buffer);
}

// Polled by the SDK while the transfer stalls, when no data callback comes to
// notice a stop; ends the put as the data callback's break does. An icon put
// carries no uuid for its callbacks, yet the stop of its batch ends it here.
int PutInterruptCallback(void* data) {
  if (!data) return 0;
  const auto* put = static_cast<const PutCallbackData*>(data);
  // stopUuid is set for every put, unlike uuid, so this test also covers an icon put whose batch
  // was stopped.
  if (!MustBreak(put) && !(put->stopUuid && IsStopped(put->stopUuid))) return 0;
  XLOG(LV_INFO, L"put file cb has break");
  return 1;
}

void PutProgressCallback(uint64_t transferred, uint64_t total, void* data) {
  if (total == 0 || !data) return;
  auto* put = static_cast<PutCallbackData*>(data);
  // An icon put ends here: it reports no progress to the page, and its status is not touched.
  if (!put->uuid) return;
  const int percent = static_cast<int>(transferred * 100 / total);
  // Posts only when the whole percent changes, which keeps the page from getting a message for
  // every block. A macro put posts nothing but still reaches the stop test below.
  if (!put->isMacro && !MustBreak(put) && percent != put->lastPercent) {
    put->lastPercent = percent;
    XLOG(LV_INFO, L"upload file md5:{0} {1}% complete").Arg(put->uuid).Arg(static_cast<int64_t>(percent));
    neb::CJsonObject msg, body;
    body.Add("uuid", put->uuid);
    body.Add("progress", percent);
    msg.Add("type", "upload-progress");
    msg.Add("data", body);
    UploadPostToWeb(false, msg.ToString());
  }
  // Tested again outside the branch above, because that one is also skipped for a macro put or an
  // unchanged percent.
  if (MustBreak(put)) put->status = OBS_STATUS_Interrupted;
}

DWORD WINAPI PutFileThread(LPVOID uuidCopy) {
  // The worker owns the text it is given. It is copied and freed before any check, so no early
  // return has to release it.
  const std::string uuid = uuidCopy ? static_cast<const char*>(uuidCopy) : "";
  std::free(uuidCopy);
  if (uuid.empty()) {
    XLOG(LV_ERR, L"upload apk fail, the apk uuid is null");
    return 0;
  }
  EnsureGlobalUploader();
  PutItem item;
  if (!GetPutItem(uuid, item) || item.path.empty()) {
    XLOG(LV_ERR, L"upload apk fail, the apk file is null uuid:{0}").Arg(uuid);
    return 0;
  }
  const std::wstring widePath = Utf8ToWide(item.path);
  // Keys are UTF-8, as the address the service and the page get.
  const std::string key = MakeObjectKey(item.md5, item.extension, item.isIcon, item.isPackage, item.isMacro);
  if (key.empty()) {
    XLOG(LV_ERR, L"put object err, object key too long, file:{0}").Arg(widePath);
    // A failure with a text of its own is recorded in the entry before leaving, as the thread's
    // return value is 0 on every path.
    SetPutResult(uuid, false, GetObsStatusText(OBS_STATUS_InvalidParameter));
    return 0;
  }
  char keyBuffer[kKeyBuffer] = {};
  // Copies the bytes without a terminator; the zeroed buffer supplies it, since MakeObjectKey
  // returns fewer bytes than the buffer holds.
  std::memcpy(keyBuffer, key.data(), key.size());

  ObsPutOptions put(PutInterruptCallback);
  BsInfo info;
  if (!HttpUnity().GetBsInfo(info, "userFile")) {
    XLOG(LV_ERR, L"get obs info error");
    return 0;
  }
  put.Fill(info);
  obs_put_properties properties;
  PreparePutProperties(properties);

  PutCallbackData data{};
  data.isMacro = item.isMacro;
  if (!open_file_and_get_length(widePath, data.file)) {
    XLOG(LV_ERR, L"put object err, open file fail path:{0}").Arg(widePath);
    SetPutResult(uuid, false, "open file err");
    return 0;
  }
  data.remaining = static_cast<uint64_t>(item.size);
  // Left null for an icon, which is how the callbacks tell such a put apart. The copy is freed
  // after put_object has returned.
  if (!item.isIcon) data.uuid = strdup(uuid.c_str());
  // Points into the local uuid, which outlives the put_object call that uses it.
  data.stopUuid = uuid.c_str();

  obs_encryption_params encryption{};
  obs_put_object_handler handler{{PutPropertiesCallback, PutCompleteCallback}, PutDataCallback, PutProgressCallback};
  put_object(&put.options, keyBuffer, static_cast<uint64_t>(item.size), &properties, &encryption, &handler, &data);

  XLOG(LV_INFO, L"Wait put_object return {0}").Arg(widePath);
  const std::string statusName = obs_get_status_name(static_cast<obs_status>(data.status));
  bool success = false;
  std::string message;
  if (data.status == OBS_STATUS_OK) {
    success = true;
    XLOG(LV_INFO, L"put object from file successfully. {0}").Arg(widePath);
  } else {
    const std::string text = GetObsStatusText(data.status);
    XLOG(LV_ERR, L"put object failed({0}:{1}),{2}").Arg(statusName).Arg(text).Arg(widePath);
    // Falls back to the SDK's name for the status when there is no text for it, so that the
    // message says something.
    message = text.empty() ? statusName : text;
  }
  std::free(data.uuid);
  if (data.file) std::fclose(data.file);
  SetPutResult(uuid, success, message);
  return 0;
}

bool uploadFiles::upload_file(std::string& message, const std::string& path, const std::string& md5,
                              const std::string& fileName, const std::string& uuid, int64_t size, bool isPackage,
                              bool isIcon) {
  // The suffix is taken from the ANSI name and converted, because object keys are built in UTF-8.
  return upload_file(message, path, md5, fileName, uuid, size, isPackage, isIcon,
                     AnsiToUtf8(PathMgr::Instance()->GetFileSuffix(fileName)));
}

bool uploadFiles::upload_file(std::string& message, const std::string& path, const std::string& md5,
                              const std::string& fileName, const std::string& uuid, int64_t size, bool isPackage,
                              bool isIcon, const std::string& extension) {
  bool result = false;
  message.clear();
  // Held over all attempts and the pauses between them, so a second upload of the same uuid cannot
  // replace the entry while this one uses it.
  const PutTurn turn(uuid);
  for (int attempt = 1; attempt <= 3; ++attempt) {
    XLOG(LV_INFO, L"start upload file {0},time:{1}").Arg(AnsiToWide(fileName)).Arg(static_cast<int64_t>(attempt));
    PutItem item;
    item.path = path, item.md5 = md5, item.fileName = fileName, item.size = size;
    item.isPackage = isPackage, item.isIcon = isIcon, item.isMacro = isMacroRecord, item.extension = extension;
    // Must come before the thread starts, since the worker looks its input up in the map at once.
    RunningPutItems::Instance().Begin(uuid, item);
    char* uuidCopy = static_cast<char*>(std::calloc(uuid.size() + 1, 1));
    std::memcpy(uuidCopy, uuid.data(), uuid.size());
    // Each attempt's put has a worker of its own, waited for at once: its
    // handle stays in the entry while the put runs.
    HANDLE thread = StartThreadHandle(L"put file", [uuidCopy] { PutFileThread(uuidCopy); });
    // Without a thread nobody else would free the copy; a started worker frees it itself.
    if (!thread) std::free(uuidCopy);
    // The worker may already have finished, but its entry stays until Take below, so the handle
    // still finds its place.
    RunningPutItems::Instance().SetThread(uuid, thread);
    if (thread) {
      WaitForSingleObject(thread, INFINITE);
      CloseHandle(thread);
    }
    // When no worker started, or it left no result, the entry still has its initial values and
    // counts as a failure with an empty message. The text set here is for an entry that is gone.
    if (!RunningPutItems::Instance().Take(uuid, result, message)) {
      message = "未知错误";
      result = false;
    }
    // A success, a stop of this uuid or a cleared uploading flag ends the loop before any failure
    // is posted to the page.
    if (result || IsStopped(uuid) || !uploading) break;

    if (!isMacroRecord) {
      neb::CJsonObject msg, body;
      body.Add("uuid", uuid);
      body.Add("md5", md5);
      body.Add("msg", message);
      msg.Add("type", "obs-upload-fail");
      msg.Add("data", body);
      UploadPostToWeb(true, msg.ToString());
    }
    XLOG(LV_INFO, L"upload file {0} error {1}, ready to reupload").Arg(AnsiToWide(fileName)).Arg(message);
    // A stop during the pause ends it early and gives up the remaining attempts.
    if (WaitForStop(uuid, kRetryPauseMs)) break;
  }
  XLOG(LV_INFO, L"Wait beginthread return {0},{1}").Arg(AnsiToWide(fileName)).Arg(static_cast<int64_t>(result ? 1 : 0));
  return result;
}
