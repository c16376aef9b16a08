// Preview pictures for the web page: the page asks for one picture per phone;
// each arrives on a thread of the core library and is either kept in memory
// (the local HTTP server's "/screenshot" route serves it) or queued for the
// writer thread, which saves it in the picture folder. Either way the page
// hears of it with "batch-response-preview".
#include <qv_core.h>
#include <windows.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "common/ProcessLifetime.h"
#include "common/cef/BridgeDispatch.h"
#include "common/cef/BridgeSender.h"
#include "common/cef/ControlChannel.h"
#include "common/cef/PhoneEndpoint.h"
#include "common/cef/PreviewPictures.h"
#include "common/cef/LocalPreviewPath.h"
#include "common/commonfun/FileUtil.h"
#include "common/commonfun/StrConvert.h"
#include "common/path_mgr/PathMgr.h"
#include "common/preview/PreviewPictureCache.h"
#include "common/sql/Sql.h"
#include "common/task/FirstUseCache.h"
#include "common/task/HeldLock.h"
#include "common/task/TaskThreadPool.h"
#include "common/task/ThreadStarter.h"
#include "common/xlog/XLog.h"

namespace {

// Shorter pictures are the core library's error texts.
constexpr int kMinPictureLength = 166;

// A preview picture waiting for the writer thread.
struct PreviewPictureItem {
  uint8_t rotated = 0;  // the orientation byte of the result
  std::string deviceId;
  std::string picture;
};

// The pictures waiting for the writer, in arrival order, and whether a writer
// runs. Its lock is taken alone: nothing else is locked while it is held.
class PreviewWriteQueue {
 public:
  // Queues the picture; true when no writer runs, so the caller starts one.
  bool Push(PreviewPictureItem item) {
    std::lock_guard<CheckedSection> lock(m_lock);
    m_items.push_back(std::move(item));
    return !std::exchange(m_writerStarted, true);
  }
  // Takes every queued picture, or, when the main window is gone, ends the
  // writer (under the same lock, so a picture queued meanwhile starts the
  // next one) and gives false.
  bool Take(std::deque<PreviewPictureItem>& items, bool mainWindow) {
    std::lock_guard<CheckedSection> lock(m_lock);
    if (!mainWindow) {
      m_writerStarted = false;
      XLOG(LV_INFO, L"preview writer ends, no main window, pictures waiting:{0}")
          .Arg(static_cast<long long>(m_items.size()));
      return false;
    }
    items.swap(m_items);
    return true;
  }
  // The next picture starts a writer again, so none waits for a dead one.
  void WriterEnded() {
    std::lock_guard<CheckedSection> lock(m_lock);
    m_writerStarted = false;
  }
  size_t Waiting() {
    std::lock_guard<CheckedSection> lock(m_lock);
    return m_items.size();
  }

 private:
  CheckedSection m_lock;  // guards the members below
  std::deque<PreviewPictureItem> m_items;
  bool m_writerStarted = false;
};

// Made at the first use and never destroyed: a picture arriving on any thread
// finds it ready, and the detached writer may still reach it while the
// program's statics are destroyed.
PreviewWriteQueue& ThePreviewWriteQueue() {
  static PreviewWriteQueue* const queue = new PreviewWriteQueue;
  return *queue;
}

// Phones whose picture request is still pending, with when it was made. A
// page that asks for a phone again before its answer joins that request (the
// answer tells the page for both) instead of queueing another: a page that
// refreshes more phones than answer in time would otherwise pile requests up
// without bound. A request older than kPendingLimit no longer counts, so an
// answer the core library lost never stops a phone's pictures.
constexpr auto kPendingLimit = std::chrono::seconds(30);
class PendingPictures {
 public:
  // True when the phone's picture is to be asked for; false when a pending request is joined.
  bool Mark(int id) {
    const auto now = std::chrono::steady_clock::now();
    std::lock_guard<CheckedMutex> lock(m_lock);
    auto [it, added] = m_requests.try_emplace(id, now);
    if (added || now - it->second >= kPendingLimit) {
      it->second = now;
      return true;
    }
    return false;
  }
  void Answered(int id) {
    std::lock_guard<CheckedMutex> lock(m_lock);
    m_requests.erase(id);
  }

 private:
  CheckedMutex m_lock;  // taken alone; guards the member below
  std::map<int, std::chrono::steady_clock::time_point> m_requests;
};

PendingPictures& ThePendingPictures() {
  static PendingPictures pending;
  return pending;
}

// Auto-reset: set after each append, so the writer sleeps until there is work.
HANDLE PictureQueued() {
  static const HANDLE event = ::CreateEventW(nullptr, FALSE, FALSE, nullptr);  // lives for the process
  return event;
}

std::string PictureEvent(const std::string& deviceId, bool landscape) {
  neb::CJsonObject data, event;
  data.Add("deviceId", deviceId);
  data.Add("rotation", landscape ? 90 : 0);
  event.Add("type", "batch-response-preview");
  event.Add("data", data);
  return event.ToString();
}

void TellPage(const std::string& deviceId, bool landscape) {
  IBridgeHost* host = GetBridgeHost();
  if (host->MainWindow()) host->PostToWeb(true, false, PictureEvent(deviceId, landscape));
}

// The ANSI form of the data root's preview folder, made at the first picture.
FirstUseCache<std::string>& DefaultPreviewFolder() {
  static auto* folder = new FirstUseCache<std::string>;  // the detached writer may ask at exit
  return *folder;
}

std::string PictureFolder() {
  if (std::string chosen = g_localPreviewPath.Get(); !chosen.empty()) return chosen;
  const std::string folder = DefaultPreviewFolder().Get(
      [] { return WideToAnsi(PathMgr::Instance()->GetRootPath() + L"web\\web\\assets\\preview"); });
  const std::wstring wide = AnsiToWide(folder);
  if (!PathMgr::Instance()->IsPathExist(wide, true)) PathMgr::Instance()->CreateDirTree(wide);
  return folder;
}

// Replaces the file with the bytes as the core library delivered them.
bool SavePicture(const std::string& path, const std::string& picture) {
  HANDLE file = ::CreateFileW(AnsiToWide(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    XLOG(LV_ERR, L"save image error {0}, file path:{1}").Arg(static_cast<long long>(::GetLastError())).Arg(AnsiToWide(path));
    return false;
  }
  DWORD written = 0;
  const bool ok = ::WriteFile(file, picture.data(), static_cast<DWORD>(picture.size()), &written, nullptr) &&
                  written == picture.size();
  const DWORD error = ok ? 0 : ::GetLastError();
  ::CloseHandle(file);
  if (!ok) {
    XLOG(LV_ERR, L"save image error {0}, file path:{1}").Arg(static_cast<long long>(error)).Arg(AnsiToWide(path));
    return false;
  }
  return true;
}

void QueuePicture(PreviewPictureItem item) {
  const bool start = ThePreviewWriteQueue().Push(std::move(item));
  ::SetEvent(PictureQueued());
  if (start) StartPreviewWriterThread();
}

std::string TextFromBytes(const char* data, int length) {
  if (!data) return {};
  return length > 0 ? std::string(data, static_cast<size_t>(length)) : std::string(data);
}

// One picture request, answered later on a thread of the core library.
void SendPreviewRequest(const PhoneEndpoint& phone, int scale, int quality) {
  CoreDeviceAddr addr = PhoneControlBlock(phone.ip, phone.port);
  int* context = new int(phone.id);
  addr.context = context;
  // A refused request never reaches the callback, which would free the context.
  if (qv_core_send_preview_msg(&addr, scale, quality, PreviewPictureCallback) < 0) {
    delete context;
    ThePendingPictures().Answered(phone.id);
  }
}

struct PreviewBatch {
  PreviewBatch() = default;
  PreviewBatch(const PreviewBatch&) = delete;
  PreviewBatch& operator=(const PreviewBatch&) = delete;
  // A batch dropped before its end (a close, the pool's shut-down) asked
  // nothing for the phones it did not reach: they are not pending.
  ~PreviewBatch() {
    for (size_t i = next; i < phones.size(); ++i) ThePendingPictures().Answered(phones[i].id);
  }

  std::vector<PhoneEndpoint> phones;
  size_t next = 0;  // one pool task at a time moves it on
  int scale = 0;
  int quality = 0;
};

// A request per pool task, the rest queued behind other work: a batch of
// thousands of phones never holds a worker for its whole length, and what a
// close finds left is dropped.
void SendNextPreviewRequest(std::shared_ptr<PreviewBatch> batch) {
  if (!g_bAppRunning) return;
  SendPreviewRequest(batch->phones[batch->next++], batch->scale, batch->quality);
  if (batch->next < batch->phones.size()) PostAsyncTask([batch] { SendNextPreviewRequest(batch); });
}

}  // namespace

void RunBatchPreviewTask(std::string text) {
  neb::CJsonObject message;
  if (!message.Parse(text)) {
    if (HasDebugFile()) {
      char line[512];
      std::snprintf(line, sizeof line, "web2native, json parse err:%s", WideToUtf8(DescribeBridgeText(text)).c_str());
      ::OutputDebugStringA(line);
    }
    XLOG(LV_ERR, L"request preview json parse err: {0}").Arg(DescribeBridgeText(text));
    return;
  }
  const std::string type = message.GetString("type");
  if (!HasData(message)) {
    XLOG(LV_ERR, L"request preview: {0} has not data, {1}").Arg(type).Arg(BridgeTextForLog(message));
    return;
  }
  const neb::CJsonObject data = message.GetSubObject("data");
  const int scale = data.GetInt("scale", 0);
  const int quality = data.GetInt("quality", 0);
  neb::CJsonObject devices;
  if (!data.Get("deviceArr", devices) || !devices.IsArray()) {
    XLOG(LV_ERR, L"request preview: {0} has not deviceArr,or is not array {1}").Arg(type).Arg(BridgeTextForLog(message));
    return;
  }
  auto batch = std::make_shared<PreviewBatch>();
  batch->scale = scale;
  batch->quality = quality;
  for (int i = 0; i < devices.GetArraySize(); ++i) {
    const neb::CJsonObject& element = devices[static_cast<unsigned>(i)];
    PhoneEndpoint phone;
    phone.id = element.GetInt("deviceId", 0);
    phone.ip = element.GetString("ip");
    phone.port = element.GetInt("port", 0);
    if (ThePendingPictures().Mark(phone.id)) batch->phones.push_back(std::move(phone));
  }
  if (!batch->phones.empty()) SendNextPreviewRequest(std::move(batch));
}

void PreviewPictureCallback(CoreDeviceAddr* addr, void* /*unused*/, int code, const char* data, int length) {
  int* context = addr ? static_cast<int*>(addr->context) : nullptr;
  if (!context) {
    XLOG(LV_ERR, L"get prev pic fail, deviceid is null");
    return;
  }
  const long long id = *context;
  delete context;
  addr->context = nullptr;
  ThePendingPictures().Answered(static_cast<int>(id));
  const long long shortCode = static_cast<int16_t>(code & 0xFFFF);
  if (code < 0) {
    if (data)
      XLOG(LV_ERR, L"get prev pic fail, id:{0},code:{1},response:{2}").Arg(id).Arg(shortCode).Arg(TextFromBytes(data, length));
    else
      XLOG(LV_ERR, L"get prev pic fail, id:{0},code:{1}").Arg(id).Arg(shortCode);
    return;
  }
  if (!data) {
    XLOG(LV_ERR, L"get prev pic fail, pic is null, id:{0},code:{1}").Arg(id).Arg(shortCode);
    return;
  }
  if (length < kMinPictureLength) {
    XLOG(LV_ERR, L"get prev pic fail, pic length is low then a6, id:{0},code:{1},response:{2}")
        .Arg(id)
        .Arg(shortCode)
        .Arg(TextFromBytes(data, length));
    return;
  }
  const uint8_t orientation = static_cast<uint8_t>((code >> 8) & 0xFF);
  std::string idText = std::to_string(id);
  std::string picture(data, static_cast<size_t>(length));
  if (Sql::Instance()->UseHttpServerGetPrevPic()) {
    CachePreviewPicture(idText, std::move(picture));
    TellPage(idText, orientation != 0);
    return;
  }
  QueuePicture({orientation, std::move(idText), std::move(picture)});
}

void StartPreviewWriterThread() {
  if (!StartDetachedThread(L"preview writer", PreviewWriterThread)) ThePreviewWriteQueue().WriterEnded();
}

void WakePreviewWriter() { ::SetEvent(PictureQueued()); }

size_t PreviewPicturesWaiting() { return ThePreviewWriteQueue().Waiting(); }

void ForgetDefaultPreviewFolder() { DefaultPreviewFolder().Reset(); }

void PreviewWriterThread() {
  try {
    // Ends the writer however this thread leaves, so the next picture starts
    // another; unless the queue ended it already, under its lock.
    struct WriterEnd {
      bool endedByQueue = false;
      ~WriterEnd() {
        if (!endedByQueue) ThePreviewWriteQueue().WriterEnded();
      }
    } end;
    std::deque<PreviewPictureItem> items;
    for (;;) {
      if (::WaitForSingleObject(PictureQueued(), INFINITE) != WAIT_OBJECT_0) {
        XLOG(LV_ERR, L"preview writer cannot wait, error:{0}").Arg(static_cast<long long>(::GetLastError()));
        return;
      }
      if (!ThePreviewWriteQueue().Take(items, GetBridgeHost()->MainWindow() != nullptr)) {
        end.endedByQueue = true;
        return;
      }
      if (items.empty()) continue;
      const std::string folder = PictureFolder();
      for (const PreviewPictureItem& item : items)
        if (SavePicture(folder + "\\" + item.deviceId + ".png", item.picture)) TellPage(item.deviceId, item.rotated != 0);
      items.clear();
    }
  } catch (...) {
    // The writer has ended by now: a picture queued from here on starts the next.
    XLOG(LV_ERR, L"preview writer ended: {0}").Arg(DescribeException(std::current_exception()));
  }
}
