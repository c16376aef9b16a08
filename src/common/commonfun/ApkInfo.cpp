#include "common/commonfun/ApkInfo.h"

#include <windows.h>

#include <atomic>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "common/commonfun/FileUtil.h"
#include "common/commonfun/StrConvert.h"
#include "common/xlog/XLog.h"
#include "common/task/ThreadStarter.h"

namespace {

constexpr DWORD kToolTimeoutMs = 30000;
constexpr DWORD kReadChunk = 1024;

// Quotes one argument so that the child's command-line split gives it back
// unchanged: backslashes before a quote and at the end are doubled, quotes
// are escaped. A file name can never turn into further arguments.
std::wstring QuoteArgument(const std::wstring& arg) {
  std::wstring out = L"\"";
  size_t slashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++slashes;
      continue;
    }
    if (c == L'"') {
      out.append(slashes * 2 + 1, L'\\');
    } else {
      out.append(slashes, L'\\');
    }
    out += c;
    slashes = 0;
  }
  out.append(slashes * 2, L'\\');
  out += L'"';
  return out;
}

// Ends the tool once it has run too long; returns when the tool has ended.
class ToolWatchdog {
 public:
  explicit ToolWatchdog(HANDLE process) : m_process(process) {
    try {
      m_thread = StartThread(L"tool watchdog", [this] {
        if (WaitForSingleObject(m_process, kToolTimeoutMs) == WAIT_TIMEOUT) {
          m_timedOut = true;
          TerminateProcess(m_process, 1);
        }
      });
    } catch (const std::system_error&) {
      // Without a watchdog the tool may not run unbounded.
      m_timedOut = true;
      TerminateProcess(m_process, 1);
    }
  }
  ~ToolWatchdog() {
    if (m_thread.joinable()) m_thread.join();
  }
  ToolWatchdog(const ToolWatchdog&) = delete;
  ToolWatchdog& operator=(const ToolWatchdog&) = delete;

  void Join() {
    if (m_thread.joinable()) m_thread.join();
  }
  bool TimedOut() const { return m_timedOut; }

 private:
  HANDLE m_process;
  std::atomic<bool> m_timedOut{false};
  std::thread m_thread;
};

// Runs "aapt.exe dump badging <package>" hidden and collects what it writes
// to standard output and error. False when the tool could not be run to its
// end.
bool RunAapt(const std::wstring& apkPath, std::string* output) {
  const std::wstring tool = GetExeFolder() + L"aapt.exe";
  // The program is named on its own; the command line is only its arguments.
  std::wstring commandLine = L"\"" + tool + L"\" dump badging " + QuoteArgument(apkPath);

  SECURITY_ATTRIBUTES sa{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE readEnd = nullptr;
  HANDLE writeEnd = nullptr;
  if (!CreatePipe(&readEnd, &writeEnd, &sa, 0)) {
    XLOG(LV_ERR, L"getApkInfo CreatePipe error lasterror = {0}").Arg(static_cast<long long>(GetLastError()));
    return false;
  }

  STARTUPINFOW si{};
  GetStartupInfoW(&si);
  si.dwFlags = STARTF_USESTDHANDLES | STARTF_USESHOWWINDOW;
  si.wShowWindow = SW_HIDE;
  si.hStdOutput = writeEnd;
  si.hStdError = writeEnd;
  PROCESS_INFORMATION pi{};
  std::vector<wchar_t> mutableLine(commandLine.begin(), commandLine.end());
  mutableLine.push_back(L'\0');
  if (!CreateProcessW(tool.c_str(), mutableLine.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi)) {
    const DWORD error = GetLastError();
    XLOG(LV_ERR, L"getApkInfo CreateProcess error, {0}, error Code:{1}")
        .Arg(commandLine)
        .Arg(static_cast<long long>(error));
    CloseHandle(readEnd);
    CloseHandle(writeEnd);
    return false;
  }
  CloseHandle(writeEnd);  // the read below ends once the tool's copy is closed too

  ToolWatchdog watchdog(pi.hProcess);
  char chunk[kReadChunk];
  DWORD read = 0;
  while (ReadFile(readEnd, chunk, kReadChunk, &read, nullptr) && read > 0) output->append(chunk, read);
  watchdog.Join();
  CloseHandle(readEnd);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  if (watchdog.TimedOut()) {
    XLOG(LV_ERR, L"getApkInfo aapt.exe ran over {0} ms and was ended, {1}")
        .Arg(static_cast<long long>(kToolTimeoutMs))
        .Arg(commandLine);
    return false;
  }
  return true;
}

}  // namespace

bool isApkValid(const std::wstring& apkPath) {
  std::string output;
  if (!RunAapt(apkPath, &output)) return false;
  return output.find("ERROR: dump failed because no AndroidManifest.xml found") == std::string::npos &&
         output.compare(0, 14, "package: name=") == 0 && output.find("application-label:") != std::string::npos;
}

std::string getApkInfo(const std::string& apkPathUtf8) {
  std::string output;
  if (!RunAapt(Utf8ToWide(apkPathUtf8), &output)) return "";
  return output;
}
