// Screenshots the core library delivers for a phone, stored as PNG files in
// the screenshot folder and shown in Explorer.
#include <qv_core.h>
#include <shellapi.h>
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "PreviewBaseDlg.h"
#include "PreviewControls.h"
#include "common/commonfun/FileUtil.h"
#include "common/commonfun/StrConvert.h"
#include "common/path_mgr/PathMgr.h"
#include "common/ui/LiveWindow.h"
#include "common/xlog/XLog.h"

namespace {

// Month, day, hour, minute and second of the local time, two digits each.
std::string CaptureTime() {
  SYSTEMTIME st{};
  ::GetLocalTime(&st);
  char text[32] = {};
  std::snprintf(text, sizeof text, "%02d%02d%02d%02d%02d", st.wMonth, st.wDay, st.wHour, st.wMinute, st.wSecond);
  return text;
}

// The id part of the file name: the request's name, else host and port.
// Outside text becomes a file name only when it is one (no separator, no
// reserved character); otherwise the next form is used.
std::string CaptureId(const char* name, const char* host, int port) {
  if (name) {
    const std::string text(name, strnlen(name, kCaptureNameMax));
    if (IsValidFileName(text)) return text;
  }
  if (host && IsValidFileName(host)) return std::string(host) + "_" + std::to_string(port);
  return "";
}

}  // namespace

void CPreviewBaseDlg::CaptureCallback(CoreDeviceAddr* addr, void*, int code, const char* data, int length) {
  // The name buffer belongs to the request: released on every path.
  char* name = addr ? static_cast<char*>(addr->context) : nullptr;
  const std::string id = addr ? CaptureId(name, addr->ip, addr->port) : "";
  delete[] name;
  if (addr) addr->context = nullptr;
  if (code != 0) {
    XLOG(LV_ERR, L"capture_callback err code:{0}").Arg(code);
    return;
  }
  if (!data || length <= 0) {
    XLOG(LV_ERR, L"response == nullptr || length <= 0");
    return;
  }
  const std::string time = CaptureTime();
  const std::string fileName = id.empty() ? time + ".png" : id + "_" + time + ".png";
  const std::wstring path = PathMgr::Instance()->GetScreenshotPath() + L"\\" + AnsiToWide(fileName);
  const std::wstring idText = AnsiToWide(id);
  HANDLE file = ::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    XLOG(LV_ERR, L"capture callback open file,last error:{0} id:{1}").Arg(static_cast<long long>(::GetLastError())).Arg(idText);
    return;
  }
  DWORD written = 0;
  const bool ok = ::WriteFile(file, data, static_cast<DWORD>(length), &written, nullptr) &&
                  written == static_cast<DWORD>(length);
  // A shorter picture written over a longer one must not keep its tail.
  const bool ended = ok && ::SetEndOfFile(file);
  const DWORD error = ended ? 0 : ::GetLastError();
  ::CloseHandle(file);
  if (!ended) {
    XLOG(LV_ERR, L"capture callback write file,last error:{0} id:{1}").Arg(static_cast<long long>(error)).Arg(idText);
    return;
  }
  OpenFolderAndSelectFile(path);
  XLOG(LV_INFO, L"capture callback succ id:{0} path:{1}").Arg(idText).Arg(path);
}
