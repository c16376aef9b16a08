#include "crashreport/CrashReport.h"

#include <algorithm>
#include <mutex>

#include "common/Globals.h"
#include "common/xlog/XLog.h"

CRITICAL_SECTION g_crashReportLock;
HANDLE g_crashReportHeap = nullptr;

namespace {
// The file list has a lock of its own: files may be added before the set-up
// initialises g_crashReportLock.
std::mutex& FilesLock() {
  static auto* m = new std::mutex;
  return *m;
}
std::vector<std::wstring>& Files() {
  static auto* v = new std::vector<std::wstring>;
  return *v;
}
}  // namespace

void AddCrashReportFile(const wchar_t* path) {
  if (!path || !*path) return;
  std::lock_guard<std::mutex> g(FilesLock());
  auto& files = Files();
  if (std::find(files.begin(), files.end(), path) == files.end()) files.emplace_back(path);
}

std::vector<std::wstring> CrashReportFiles() {
  std::lock_guard<std::mutex> g(FilesLock());
  return Files();
}

LONG WINAPI CrashReportExceptionFilter(EXCEPTION_POINTERS*) {
  if (g_appClosing.load()) {
    XLOG(LV_INFO, L"has close app, not need upload crash!");
    return EXCEPTION_CONTINUE_SEARCH;
  }
  // The report itself (text, dump, upload) is written by the reporter process.
  return EXCEPTION_CONTINUE_SEARCH;
}
