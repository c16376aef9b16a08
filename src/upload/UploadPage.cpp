#include "upload/UploadPage.h"

#include <atomic>

namespace {
std::atomic<UploadPage*> g_page{nullptr};
}

void SetUploadPage(UploadPage* page) { g_page = page; }
UploadPage* GetUploadPage() { return g_page; }

bool UploadMainWindowAlive() {
  UploadPage* page = g_page;
  return page && page->MainWindowAlive();
}

void UploadPostToWeb(bool isUtf8, const std::string& text) {
  UploadPage* page = g_page;
  if (page && page->MainWindowAlive()) page->PostToWeb(true, isUtf8, text);
}

void UploadPostToWebWindow(const std::string& windowId, bool isUtf8, const std::string& text) {
  UploadPage* page = g_page;
  if (page && page->MainWindowAlive()) page->PostToWebWindow(text, true, isUtf8, windowId);
}
