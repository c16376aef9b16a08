// Child processes over posix_spawn, pipes over pipe2. The child receives the
// split command line as its argument vector and only the three standard
// handles; everything else is closed in it.
#include "win32/process.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <thread>
#include <vector>

#include "fileobj.h"
#include "fsmap.h"
#include "procctl_internal.h"
#include "textcodec.h"
#include "win32/test/process.h"

extern char** environ;

namespace win32::detail {
namespace {

struct ProcessObject : KObject {
  pid_t pid = 0;
  // Guarded by KernelLock. The child stays a zombie until `done` is set, so
  // TerminateProcess can never signal a recycled pid.
  bool done = false;
  DWORD exitCode = STILL_ACTIVE;
  bool terminated = false;
  DWORD terminateCode = 0;
  bool Waitable() const override { return true; }
  bool IsSignalled(DWORD) override { return done; }
  bool TryAcquire(DWORD, bool*) override { return done; }
};

// Waits for the child without reaping it, then reaps it and signals the
// handle in one step under the kernel lock.
void StartReaper(const std::shared_ptr<ProcessObject>& proc) {
  std::thread([proc] {
    siginfo_t info{};
    int r;
    do {
      r = waitid(P_PID, proc->pid, &info, WEXITED | WNOWAIT);
    } while (r < 0 && errno == EINTR);
    std::lock_guard<std::mutex> g(KernelLock());
    int status = 0;
    pid_t w;
    do {
      w = waitpid(proc->pid, &status, 0);
    } while (w < 0 && errno == EINTR);
    if (w == proc->pid && WIFEXITED(status))
      proc->exitCode = static_cast<DWORD>(WEXITSTATUS(status));
    else if (w == proc->pid && WIFSIGNALED(status))
      proc->exitCode = proc->terminated ? proc->terminateCode : 128u + static_cast<DWORD>(WTERMSIG(status));
    else
      proc->exitCode = proc->terminated ? proc->terminateCode : 0;  // reaped by someone else
    proc->done = true;
    proc->NotifyWaiters();
  }).detach();
}

std::shared_ptr<FileObject> PipeEnd(int fd, bool read) {
  auto f = std::make_shared<FileObject>();
  f->fd = fd;
  f->canRead = read;
  f->canWrite = !read;
  f->pipe = true;
  f->share = FILE_SHARE_READ | FILE_SHARE_WRITE;
  return f;
}

// The child's standard stream n: the file behind the handle, or nothing.
int AddStdStream(posix_spawn_file_actions_t* actions, HANDLE h, int n) {
  auto f = h ? LookupAs<FileObject>(h) : nullptr;
  if (f && f->fd >= 0) return posix_spawn_file_actions_adddup2(actions, f->fd, n);
  return posix_spawn_file_actions_addopen(actions, n, "/dev/null", n == 0 ? O_RDONLY : O_WRONLY, 0);
}

DWORD SpawnError(int err, const std::string& program) {
  if (err == ENOEXEC) return ERROR_BAD_EXE_FORMAT;
  return Win32ErrorFromErrno(err, program);
}

}  // namespace

// CommandLineToArgvW: the first argument ends at the next quote when it
// begins with one, else at the first blank or tab, and backslashes in it are
// plain. After it, 2n backslashes before a quote give n backslashes and the
// quote opens or closes a quoted part; 2n+1 give n and a literal quote;
// backslashes before anything else stay as they are; inside a quoted part a
// doubled quote gives one quote and ends the quoted part.
std::vector<std::wstring> SplitCommandLine(const std::wstring& line) {
  std::vector<std::wstring> args;
  size_t i = 0;
  const size_t n = line.size();
  if (n == 0) return args;
  std::wstring cur;
  if (line[0] == L'"') {
    size_t end = line.find(L'"', 1);
    if (end == std::wstring::npos) end = n;
    args.push_back(line.substr(1, end - 1));
    i = end + 1;
  } else {
    while (i < n && line[i] != L' ' && line[i] != L'\t') cur += line[i++];
    args.push_back(cur);
  }
  cur.clear();
  bool inToken = false;
  bool quoted = false;
  for (; i < n; ++i) {
    const wchar_t c = line[i];
    if (!quoted && (c == L' ' || c == L'\t')) {
      if (inToken) args.push_back(cur);
      cur.clear();
      inToken = false;
      continue;
    }
    inToken = true;
    if (c == L'\\') {
      size_t slashes = 0;
      while (i < n && line[i] == L'\\') ++slashes, ++i;
      if (i < n && line[i] == L'"') {
        cur.append(slashes / 2, L'\\');
        if (slashes % 2) {
          cur += L'"';
          continue;
        }
        --i;  // the quote is read again as a delimiter
      } else {
        cur.append(slashes, L'\\');
        --i;
      }
      continue;
    }
    if (c == L'"') {
      if (quoted && i + 1 < n && line[i + 1] == L'"') {
        cur += L'"';
        ++i;
        quoted = false;
      } else {
        quoted = !quoted;
      }
      continue;
    }
    cur += c;
  }
  if (inToken) args.push_back(cur);
  return args;
}

}  // namespace win32::detail

using namespace win32::detail;

namespace win32test {
std::vector<std::wstring> SplitCommandLine(const std::wstring& commandLine) {
  return win32::detail::SplitCommandLine(commandLine);
}
}  // namespace win32test

BOOL CreatePipe(PHANDLE readPipe, PHANDLE writePipe, LPSECURITY_ATTRIBUTES, DWORD) {
  if (!readPipe || !writePipe) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) {
    SetLastError(errno == EMFILE || errno == ENFILE ? ERROR_TOO_MANY_OPEN_FILES : ERROR_NOT_ENOUGH_MEMORY);
    return FALSE;
  }
  *readPipe = NewHandle(PipeEnd(fds[0], true));
  *writePipe = NewHandle(PipeEnd(fds[1], false));
  return TRUE;
}

BOOL SetHandleInformation(HANDLE object, DWORD, DWORD) {
  if (!LookupHandle(object)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return TRUE;
}

void GetStartupInfoW(LPSTARTUPINFOW startupInfo) {
  if (!startupInfo) return;
  *startupInfo = STARTUPINFOW{};
  startupInfo->cb = sizeof(STARTUPINFOW);
}

BOOL CreateProcessW(LPCWSTR applicationName, LPWSTR commandLine, LPSECURITY_ATTRIBUTES, LPSECURITY_ATTRIBUTES, BOOL,
                    DWORD, LPVOID, LPCWSTR currentDirectory, LPSTARTUPINFOW startupInfo,
                    LPPROCESS_INFORMATION processInformation) {
  std::vector<std::wstring> args = SplitCommandLine(commandLine ? commandLine : L"");
  if (args.empty() && applicationName) args.push_back(applicationName);
  const std::wstring program = applicationName ? applicationName : (args.empty() ? L"" : args[0]);
  if (program.empty() || !processInformation) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::string native;
  DWORD error = ERROR_FILE_NOT_FOUND;
  if (!MapPath(program, &native, &error)) {
    SetLastError(error);
    return FALSE;
  }
  std::string nativeDir;
  if (currentDirectory && !MapPath(currentDirectory, &nativeDir, &error)) {
    SetLastError(error);
    return FALSE;
  }

  std::vector<std::string> argBytes;
  for (const auto& a : args) argBytes.push_back(WideToFsBytes(a));
  std::vector<char*> argv;
  for (auto& a : argBytes) argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (startupInfo && (startupInfo->dwFlags & STARTF_USESTDHANDLES)) {
    AddStdStream(&actions, startupInfo->hStdInput, 0);
    AddStdStream(&actions, startupInfo->hStdOutput, 1);
    AddStdStream(&actions, startupInfo->hStdError, 2);
  }
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  if (!nativeDir.empty()) posix_spawn_file_actions_addchdir_np(&actions, nativeDir.c_str());

  // The child starts with default signal handling and nothing blocked,
  // whatever this thread has set up.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  pid_t pid = 0;
  const int err = posix_spawn(&pid, native.c_str(), &actions, &attr, argv.data(), environ);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  if (err != 0) {
    SetLastError(SpawnError(err, native));
    return FALSE;
  }

  auto proc = std::make_shared<ProcessObject>();
  proc->pid = pid;
  StartReaper(proc);
  processInformation->hProcess = NewHandle(proc);
  processInformation->hThread = NewHandle(proc);
  processInformation->dwProcessId = static_cast<DWORD>(pid);
  processInformation->dwThreadId = static_cast<DWORD>(pid);
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

BOOL GetExitCodeProcess(HANDLE process, LPDWORD exitCode) {
  if (process == GetCurrentProcess() && exitCode) {
    *exitCode = STILL_ACTIVE;
    return TRUE;
  }
  auto proc = LookupAs<ProcessObject>(process);
  if (!proc || !exitCode) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  std::lock_guard<std::mutex> g(KernelLock());
  *exitCode = proc->exitCode;
  return TRUE;
}

BOOL TerminateProcess(HANDLE process, UINT exitCode) {
  if (process == GetCurrentProcess()) EndThisProcess(exitCode, win32test::ProcessEnd::Way::TerminateProcess);
  if (int opened = TerminateOpenedProcess(process, exitCode); opened >= 0) return opened;
  auto proc = LookupAs<ProcessObject>(process);
  if (!proc) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  std::lock_guard<std::mutex> g(KernelLock());
  if (proc->done) {
    SetLastError(ERROR_ACCESS_DENIED);  // as Windows answers for a process that has ended
    return FALSE;
  }
  if (!proc->terminated) {
    proc->terminated = true;
    proc->terminateCode = exitCode;
  }
  kill(proc->pid, SIGKILL);
  return TRUE;
}

DWORD GetProcessId(HANDLE process) {
  if (process == GetCurrentProcess()) return GetCurrentProcessId();
  if (DWORD opened = OpenedProcessId(process)) return opened;
  auto proc = LookupAs<ProcessObject>(process);
  if (!proc) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  return static_cast<DWORD>(proc->pid);
}

BOOL GetProcessHandleCount(HANDLE process, LPDWORD handleCount) {
  if (process != GetCurrentProcess()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (!handleCount) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // The system gives the count as the size of the descriptors' folder (Linux
  // 6.2 on), without a descriptor of its own; older ones give 0, and there
  // the folder is read.
  struct stat folder {};
  if (stat("/proc/self/fd", &folder) == 0 && folder.st_size > 0) {
    *handleCount = static_cast<DWORD>(folder.st_size);
    return TRUE;
  }
  DIR* fds = opendir("/proc/self/fd");
  if (!fds) {
    SetLastError(errno == EMFILE || errno == ENFILE ? ERROR_TOO_MANY_OPEN_FILES : ERROR_ACCESS_DENIED);
    return FALSE;
  }
  DWORD count = 0;
  while (const dirent* entry = readdir(fds)) count += entry->d_name[0] != '.';
  closedir(fds);
  *handleCount = count > 0 ? count - 1 : 0;  // the folder's own descriptor was among them
  return TRUE;
}
