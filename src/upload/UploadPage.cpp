#include "upload/UploadPage.h"

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "common/task/HeldLock.h"
#include "upload/uploadFiles.h"
#include "upload/uploadlogs.h"

namespace {

std::atomic<bool> g_workOpen{true};

// The page the upload work talks to, and the calls that hold it now: a
// change of page waits until no call holds the old one.
class UploadPageLink {
 public:
  static UploadPageLink& Instance() {
    static UploadPageLink link;
    return link;
  }
  // The linked page (may be null), held until Release.
  UploadPage* Hold() {
    std::lock_guard<CheckedMutex> lock(m_lock);
    if (m_page) ++m_callsUnderWay;
    return m_page;
  }
  void Release() {
    std::lock_guard<CheckedMutex> lock(m_lock);
    if (--m_callsUnderWay == 0) m_idle.notify_all();
  }
  void Link(UploadPage* page) {
    std::unique_lock<CheckedMutex> lock(m_lock);
    m_page = page;
    m_idle.wait(lock, [this] { return m_callsUnderWay == 0; });
  }

 private:
  CheckedMutex m_lock;
  std::condition_variable_any m_idle;
  UploadPage* m_page = nullptr;  // under m_lock
  int m_callsUnderWay = 0;       // under m_lock
};

// Holds the linked page for one call; unlinking waits until no call holds it.
class PageCall {
 public:
  PageCall() : page(UploadPageLink::Instance().Hold()) {}
  ~PageCall() {
    if (page) UploadPageLink::Instance().Release();
  }
  PageCall(const PageCall&) = delete;
  PageCall& operator=(const PageCall&) = delete;

  UploadPage* page;
};

}  // namespace

void SetUploadPage(UploadPage* page) {
  UploadPageLink::Instance().Link(page);
  if (page) g_workOpen = true;
}

bool UploadWorkOpen() { return g_workOpen; }

void StopAndJoinUploadWork() {
  g_workOpen = false;
  // Unlinked first: what still runs hears that the main window has gone, and
  // its puts break off.
  SetUploadPage(nullptr);
  StopAndJoinAllUploaders();
  uploadLogs::GetInstance()->Join();
}

bool UploadMainWindowAlive() {
  PageCall call;
  return call.page && call.page->MainWindowAlive();
}

void UploadPostToWeb(bool isUtf8, const std::string& text) {
  PageCall call;
  if (call.page && call.page->MainWindowAlive()) call.page->PostToWeb(true, isUtf8, text);
}

void UploadPostToWebWindow(const std::string& windowId, bool isUtf8, const std::string& text) {
  PageCall call;
  if (call.page && call.page->MainWindowAlive()) call.page->PostToWebWindow(text, true, isUtf8, windowId);
}
