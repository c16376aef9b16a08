#include "upload/UploadPage.h"

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "upload/uploadFiles.h"
#include "upload/uploadlogs.h"

namespace {

std::mutex g_linkMutex;
std::condition_variable g_linkIdle;
UploadPage* g_page = nullptr;  // under g_linkMutex
int g_callsUnderWay = 0;       // under g_linkMutex
std::atomic<bool> g_workOpen{true};

// Holds the linked page for one call; unlinking waits until no call holds it.
class PageCall {
 public:
  PageCall() {
    std::lock_guard<std::mutex> lock(g_linkMutex);
    page = g_page;
    if (page) ++g_callsUnderWay;
  }
  ~PageCall() {
    if (!page) return;
    std::lock_guard<std::mutex> lock(g_linkMutex);
    if (--g_callsUnderWay == 0) g_linkIdle.notify_all();
  }
  PageCall(const PageCall&) = delete;
  PageCall& operator=(const PageCall&) = delete;

  UploadPage* page;
};

}  // namespace

void SetUploadPage(UploadPage* page) {
  std::unique_lock<std::mutex> lock(g_linkMutex);
  g_page = page;
  g_linkIdle.wait(lock, [] { return g_callsUnderWay == 0; });
  if (page) g_workOpen = true;
}

bool UploadWorkOpen() { return g_workOpen; }

void StopUploadWork() {
  g_workOpen = false;
  // Unlinked first: what still runs hears that the main window has gone, and
  // its puts break off.
  SetUploadPage(nullptr);
  StopAllUploaders();
  uploadLogs::GetInstance()->StopAndWait();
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
