// Top-level windows seen by the user's other processes.
//
// A process with a top-level window listens on a seqpacket socket
// "w-<pid>.sock" in the objects folder (the folder of the named kernel
// objects, which only the user can open). A thread of its own answers one
// request per connection: the newest top-level window matching a class and
// a title, whether a window still exists (and its thread), and plain messages
// posted to a window, which it queues as the system would when the window
// takes them from other processes (TakenFromOtherProcesses). A window handle
// carries its process id in its upper half, so another process's handle says
// whom to ask. A socket nobody listens on any more belongs to a process that
// ended: the next process that finds it so removes it.
#include <dirent.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <cwctype>
#include <mutex>
#include <set>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "objects_dir.h"
#include "window_internal.h"

using namespace win32::detail;

namespace {

constexpr uint32_t kShareMagic = 0x57535654;
constexpr size_t kMaxText = 4096;  // characters of a class name or title in a request
constexpr int kTimeoutSeconds = 2;  // a peer that does not answer in time counts as gone
constexpr UINT kFirstRegisteredMessage = 0xC000;  // RegisterWindowMessage's range and above

enum class Op : uint32_t { Find = 1, Info = 2, Post = 3 };

// A request: this header, then the class name and the title as 32-bit characters.
struct ShareRequest {
  uint32_t magic = kShareMagic;
  Op op = Op::Find;
  uint64_t hwnd = 0;
  uint64_t wParam = 0;
  int64_t lParam = 0;
  uint32_t message = 0;
  uint32_t hasClass = 0;
  uint32_t hasTitle = 0;
  uint32_t classLength = 0;
  uint32_t titleLength = 0;
  uint32_t reserved = 0;
};

struct Reply {
  uint32_t magic = kShareMagic;
  uint32_t error = 0;  // 0: done; otherwise the Windows error of the request
  uint64_t hwnd = 0;
  uint64_t order = 0;
  uint32_t tid = 0;
  uint32_t reserved = 0;
};

// System messages whose parameters point into the sender's memory; across
// processes they would point nowhere.
bool CarriesPointer(UINT msg) {
  switch (msg) {
    case WM_CREATE:
    case WM_NCCREATE:
    case WM_GETMINMAXINFO:
    case WM_DRAWITEM:
    case WM_MEASUREITEM:
    case WM_WINDOWPOSCHANGING:
    case WM_WINDOWPOSCHANGED:
    case WM_NOTIFY:
      return true;
    default:
      return SyncOnlyMessage(msg);
  }
}

// Classes whose windows take nothing from other processes, lower-cased.
struct KeptClasses {
  std::mutex lock;
  std::set<std::wstring> names;  // under lock
};
KeptClasses& Kept() {
  static auto* kept = new KeptClasses;  // the answering thread may run while statics go
  return *kept;
}
std::wstring Lowered(std::wstring name) {
  for (wchar_t& c : name) c = static_cast<wchar_t>(std::towlower(c));
  return name;
}
bool IsKeptClass(const std::wstring& className) {
  std::lock_guard<std::mutex> g(Kept().lock);
  return Kept().names.count(Lowered(className)) != 0;
}

// What a window takes from another process: messages whose parameters are
// values. Below WM_USER only the harmless system messages listed; from
// WM_USER on a program's own codes, but none that a predefined class defines
// for itself (a tool tip's, the dialog's), no registered message and nothing
// past them. A class a framework keeps to its process takes nothing.
bool TakenFromOtherProcesses(const std::wstring& className, UINT msg) {
  if (IsKeptClass(className)) return false;
  switch (msg) {
    case WM_NULL:
    case WM_CLOSE:
    case WM_SHOWWINDOW:
    case WM_ACTIVATEAPP:
    case WM_COMMAND:
    case WM_POWERBROADCAST:
      return true;
    default:
      return msg >= WM_USER && msg < kFirstRegisteredMessage && !PredefinedClassMessage(className, msg);
  }
}

// The class of a window of this process; false when there is no such window.
bool ClassOfWindow(HWND hwnd, std::wstring* className) {
  std::lock_guard<std::mutex> g(KernelLock());
  auto w = hwnd ? FindWindowLocked(hwnd) : nullptr;
  if (!w) return false;
  *className = w->cls ? w->cls->name : std::wstring();
  return true;
}

std::string SocketName(DWORD pid) { return "w-" + std::to_string(pid) + ".sock"; }

// The socket's address through the open folder: short whatever the folder's path.
bool AddressIn(int dirFd, const std::string& name, sockaddr_un* addr) {
  *addr = sockaddr_un{};
  addr->sun_family = AF_UNIX;
  const std::string path = "/proc/self/fd/" + std::to_string(dirFd) + "/" + name;
  if (path.size() >= sizeof(addr->sun_path)) return false;
  memcpy(addr->sun_path, path.c_str(), path.size() + 1);
  return true;
}

void SetTimeouts(int fd) {
  timeval tv{kTimeoutSeconds, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

std::vector<char> Encode(const ShareRequest& header, const std::wstring* cls, const std::wstring* title) {
  ShareRequest r = header;
  r.hasClass = cls ? 1 : 0;
  r.hasTitle = title ? 1 : 0;
  r.classLength = cls ? static_cast<uint32_t>(std::min(cls->size(), kMaxText)) : 0;
  r.titleLength = title ? static_cast<uint32_t>(std::min(title->size(), kMaxText)) : 0;
  std::vector<char> out(sizeof r + (r.classLength + r.titleLength) * sizeof(uint32_t));
  memcpy(out.data(), &r, sizeof r);
  char* at = out.data() + sizeof r;
  auto put = [&at](const std::wstring* text, uint32_t n) {
    for (uint32_t i = 0; i < n; ++i, at += sizeof(uint32_t)) {
      const uint32_t c = static_cast<uint32_t>((*text)[i]);
      memcpy(at, &c, sizeof c);
    }
  };
  if (cls) put(cls, r.classLength);
  if (title) put(title, r.titleLength);
  return out;
}

bool Decode(const char* data, size_t size, ShareRequest* r, std::wstring* cls, std::wstring* title) {
  if (size < sizeof *r) return false;
  memcpy(r, data, sizeof *r);
  if (r->magic != kShareMagic || r->classLength > kMaxText || r->titleLength > kMaxText) return false;
  if (size != sizeof *r + (static_cast<size_t>(r->classLength) + r->titleLength) * sizeof(uint32_t)) return false;
  const char* at = data + sizeof *r;
  auto take = [&at](std::wstring* text, uint32_t n) {
    text->clear();
    for (uint32_t i = 0; i < n; ++i, at += sizeof(uint32_t)) {
      uint32_t c = 0;
      memcpy(&c, at, sizeof c);
      text->push_back(static_cast<wchar_t>(c));
    }
  };
  take(cls, r->classLength);
  take(title, r->titleLength);
  return true;
}

// ---- the answering side -------------------------------------------------------

Reply Answer(const ShareRequest& r, const std::wstring& cls, const std::wstring& title) {
  Reply reply;
  const HWND hwnd = reinterpret_cast<HWND>(static_cast<uintptr_t>(r.hwnd));
  switch (r.op) {
    case Op::Find: {
      std::lock_guard<std::mutex> g(KernelLock());
      if (auto w = TopLevelMatchLocked(r.hasClass ? &cls : nullptr, r.hasTitle ? &title : nullptr)) {
        reply.hwnd = reinterpret_cast<uintptr_t>(w->handle);
        reply.order = w->order;
        reply.tid = w->tid;
      }
      return reply;
    }
    case Op::Info: {
      auto w = hwnd ? LookupWindow(hwnd) : nullptr;
      if (!w) reply.error = ERROR_INVALID_WINDOW_HANDLE;
      if (w) reply.tid = w->tid;
      return reply;
    }
    case Op::Post: {
      std::wstring className;
      if (CarriesPointer(r.message)) {
        reply.error = ERROR_MESSAGE_SYNC_ONLY;
      } else if (!ClassOfWindow(hwnd, &className)) {
        reply.error = ERROR_INVALID_WINDOW_HANDLE;  // a null window would be the answering thread's own queue
      } else if (!TakenFromOtherProcesses(className, r.message)) {
        reply.error = ERROR_ACCESS_DENIED;  // as the system refuses a process the window does not let in
      } else if (!PostWithoutChecks(hwnd, r.message, static_cast<WPARAM>(r.wParam), static_cast<LPARAM>(r.lParam))) {
        reply.error = GetLastError();
      }
      return reply;
    }
  }
  reply.error = ERROR_INVALID_PARAMETER;
  return reply;
}

void AnswerConnection(int fd) {
  // The folder is the user's alone; the peer's credentials say so once more.
  ucred peer{};
  socklen_t len = sizeof peer;
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &len) != 0 || peer.uid != geteuid()) return;
  SetTimeouts(fd);
  std::vector<char> buffer(sizeof(ShareRequest) + 2 * kMaxText * sizeof(uint32_t) + 1);
  const ssize_t n = recv(fd, buffer.data(), buffer.size(), 0);
  ShareRequest r;
  std::wstring cls, title;
  if (n <= 0 || !Decode(buffer.data(), static_cast<size_t>(n), &r, &cls, &title)) return;
  const Reply reply = Answer(r, cls, title);
  send(fd, &reply, sizeof reply, MSG_NOSIGNAL);
}

void Serve(int listenFd) {
  for (;;) {
    const int fd = accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        continue;
      }
      return;
    }
    AnswerConnection(fd);
    close(fd);
  }
}

struct Shared {
  std::mutex lock;
  std::set<std::string> folders;  // every folder where this process listens
};
Shared& Sharing() {
  static auto* s = new Shared;  // its threads live as long as the process
  return *s;
}

// ---- the asking side ----------------------------------------------------------

enum class Asked { Answered, Gone, Failed };

int Connect(int dirFd, DWORD pid, Asked* outcome) {
  sockaddr_un addr;
  const int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  if (fd < 0 || !AddressIn(dirFd, SocketName(pid), &addr)) {
    if (fd >= 0) close(fd);
    *outcome = Asked::Failed;
    return -1;
  }
  SetTimeouts(fd);
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    *outcome = (errno == ECONNREFUSED || errno == ENOENT) ? Asked::Gone : Asked::Failed;
    close(fd);
    return -1;
  }
  return fd;
}

// A socket nobody listens on is the leftover of a process that ended. Under
// the guard, which a process also holds from binding to listening, a refused
// connection is final.
void RemoveIfGone(int dirFd, DWORD pid) {
  ObjectsGuard guard(dirFd);
  if (!guard.ok()) return;
  Asked outcome = Asked::Failed;
  const int fd = Connect(dirFd, pid, &outcome);
  if (fd >= 0) {
    close(fd);
    return;
  }
  if (outcome == Asked::Gone) unlinkat(dirFd, SocketName(pid).c_str(), 0);
}

Asked Ask(int dirFd, DWORD pid, const std::vector<char>& request, Reply* reply) {
  Asked outcome = Asked::Failed;
  const int fd = Connect(dirFd, pid, &outcome);
  if (fd < 0) {
    if (outcome == Asked::Gone) RemoveIfGone(dirFd, pid);
    return outcome;
  }
  outcome = Asked::Failed;
  if (send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size()) &&
      recv(fd, reply, sizeof *reply, 0) == static_cast<ssize_t>(sizeof *reply) && reply->magic == kShareMagic) {
    outcome = Asked::Answered;
  }
  close(fd);
  return outcome;
}

// Asks the process that owns the handle; false when it cannot be asked.
bool AskOwner(HWND hwnd, const ShareRequest& header, Reply* reply) {
  const int dirFd = OpenObjectsDir(ObjectsDirPath());
  if (dirFd < 0) return false;
  const bool answered = Ask(dirFd, SharedWindowProcess(hwnd), Encode(header, nullptr, nullptr), reply) == Asked::Answered;
  close(dirFd);
  return answered;
}

// The process ids of the sockets in the folder, this process's own left out.
std::vector<DWORD> Listeners(int dirFd) {
  std::vector<DWORD> out;
  const int copy = dup(dirFd);
  DIR* dir = copy >= 0 ? fdopendir(copy) : nullptr;
  if (!dir) {
    if (copy >= 0) close(copy);
    return out;
  }
  const DWORD self = GetCurrentProcessId();
  while (dirent* e = readdir(dir)) {
    unsigned long pid = 0;
    char tail[8] = {};
    if (sscanf(e->d_name, "w-%lu%7s", &pid, tail) == 2 && strcmp(tail, ".sock") == 0 && pid > 0 && pid != self &&
        SocketName(static_cast<DWORD>(pid)) == e->d_name) {
      out.push_back(static_cast<DWORD>(pid));
    }
  }
  closedir(dir);
  return out;
}

}  // namespace

namespace win32::detail {

uint64_t MonotonicNs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<uint64_t>(ts.tv_nsec);
}

void ShareTopLevelWindows() {
  const std::string folder = ObjectsDirPath();
  auto& shared = Sharing();
  std::lock_guard<std::mutex> g(shared.lock);
  if (shared.folders.count(folder)) return;
  const int dirFd = OpenObjectsDir(folder);
  if (dirFd < 0) return;  // no folder of our own: the windows stay private
  const int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  sockaddr_un addr;
  bool listening = false;
  if (fd >= 0 && AddressIn(dirFd, SocketName(GetCurrentProcessId()), &addr)) {
    ObjectsGuard guard(dirFd);
    // A socket of this name is the leftover of an ended process with our id.
    unlinkat(dirFd, SocketName(GetCurrentProcessId()).c_str(), 0);
    listening = guard.ok() && bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && listen(fd, 64) == 0;
  }
  if (listening) {
    try {
      std::thread(Serve, fd).detach();
      shared.folders.insert(folder);
    } catch (const std::system_error&) {
      listening = false;  // no thread to answer: the windows stay private
    }
  }
  if (!listening) {
    if (fd >= 0) close(fd);
    ObjectsGuard guard(dirFd);
    if (guard.ok()) unlinkat(dirFd, SocketName(GetCurrentProcessId()).c_str(), 0);
  }
  close(dirFd);
}

bool IsSharedHandle(HWND hwnd) {
  static const DWORD self = GetCurrentProcessId();
  const uint64_t pid = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(hwnd)) >> 32;
  return pid > 0 && pid <= 0x7FFFFFFF && pid != self;
}

DWORD SharedWindowProcess(HWND hwnd) {
  return static_cast<DWORD>(static_cast<uint64_t>(reinterpret_cast<uintptr_t>(hwnd)) >> 32);
}

bool SharedWindowThread(HWND hwnd, DWORD* tid) {
  ShareRequest r;
  r.op = Op::Info;
  r.hwnd = reinterpret_cast<uintptr_t>(hwnd);
  Reply reply;
  if (!AskOwner(hwnd, r, &reply) || reply.error != 0) return false;
  if (tid) *tid = reply.tid;
  return true;
}

void FindSharedWindow(const std::wstring* className, const std::wstring* title, HWND* best, uint64_t* bestOrder) {
  const int dirFd = OpenObjectsDir(ObjectsDirPath());
  if (dirFd < 0) return;
  ShareRequest header;
  header.op = Op::Find;
  const std::vector<char> request = Encode(header, className, title);
  for (DWORD pid : Listeners(dirFd)) {
    Reply reply;
    if (Ask(dirFd, pid, request, &reply) != Asked::Answered || reply.error != 0 || !reply.hwnd) continue;
    if (!*best || reply.order > *bestOrder) {
      *best = reinterpret_cast<HWND>(static_cast<uintptr_t>(reply.hwnd));
      *bestOrder = reply.order;
    }
  }
  close(dirFd);
}

BOOL PostToSharedWindow(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (CarriesPointer(msg)) {
    SetLastError(ERROR_MESSAGE_SYNC_ONLY);
    return FALSE;
  }
  ShareRequest r;
  r.op = Op::Post;
  r.hwnd = reinterpret_cast<uintptr_t>(hwnd);
  r.message = msg;
  r.wParam = wParam;
  r.lParam = lParam;
  Reply reply;
  if (!AskOwner(hwnd, r, &reply)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  if (reply.error != 0) {
    SetLastError(reply.error);
    return FALSE;
  }
  return TRUE;
}

}  // namespace win32::detail

namespace win32 {
void KeepClassFromOtherProcesses(const std::wstring& className) {
  std::lock_guard<std::mutex> g(Kept().lock);
  Kept().names.insert(Lowered(className));
}
}  // namespace win32
