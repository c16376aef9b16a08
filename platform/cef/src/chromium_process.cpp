/*
 * Launches a Chromium executable in its own process group and exchanges NUL-terminated JSON
 * messages with it over two socket pairs. Post gives each command an id and writes it on the
 * caller's thread. A reader thread started by Start splits the incoming bytes and hands each
 * message to the event handler, to a reply callback, or to the Call waiting for that id. mu_
 * guards the process state and reply tables, while writeMu_ keeps outgoing messages whole. Stop
 * must run before another Start, since a live pid_ makes Start refuse.
 */
#include "chromium_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

extern char** environ;

namespace cefimpl {
namespace {

// How often a wait for a reply looks whether the browser still runs.
constexpr auto kEndLook = std::chrono::milliseconds(50);

bool Executable(const std::string& path) { return !path.empty() && ::access(path.c_str(), X_OK) == 0; }

// send may accept only part of the data, so the loop advances until nothing is left. MSG_NOSIGNAL
// turns a closed peer into a false return instead of SIGPIPE.
bool SendAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// Exited (not yet reaped, so its process group cannot be reused meanwhile).
bool Exited(pid_t pid) {
  // With WNOHANG, waitid also returns 0 when the child still runs. The zeroed si_pid is what tells
  // that case apart.
  siginfo_t info{};
  return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid;
}

}  // namespace

// Returns an empty string when no executable is found.
std::string ChromiumExecutable() {
  if (const char* path = std::getenv("PATH")) {
    std::stringstream dirs(path);
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
      // Relative and empty PATH entries are skipped, so the working directory cannot decide which
      // binary runs. With "bin:/opt/x" only /opt/x/chromium is tried before the fallback.
      if (!dir.empty() && dir[0] == '/' && Executable(dir + "/chromium")) return dir + "/chromium";
    }
  }
  return Executable("/usr/bin/chromium") ? "/usr/bin/chromium" : std::string();
}

// A missing member and one that is not a string both give an empty string, so callers cannot tell
// them from a member that is really empty.
std::string JsonString(const cJSON* object, const char* name) {
  const cJSON* item = cJSON_GetObjectItemCaseSensitive(object, name);
  return cJSON_IsString(item) && item->valuestring ? item->valuestring : std::string();
}

// Zero must not reach kill, where it would mean the caller's own group. It fails with ESRCH, as
// for a group that is gone.
int SignalProcessGroup(pid_t pgid, int sig) {
  if (pgid <= 0) {
    errno = ESRCH;
    return -1;
  }
  return ::kill(-pgid, sig);
}

// The reader thread must be joined before its std::thread member is destroyed, or the program
// terminates.
DevToolsPipe::~DevToolsPipe() { Stop(); }

bool DevToolsPipe::Start(const std::vector<std::string>& argv, EventFn onEvent) {
  if (argv.empty() || pid_ > 0) return false;
  // Sockets rather than pipes: a write to a browser that died must not raise SIGPIPE.
  int in[2], out[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, in) != 0) return false;
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, out) != 0) {
    ::close(in[0]);
    ::close(in[1]);
    return false;
  }
  // The child's ends above 4, so that placing them at 3 and 4 clobbers neither.
  const int childIn = ::fcntl(in[1], F_DUPFD_CLOEXEC, 10), childOut = ::fcntl(out[1], F_DUPFD_CLOEXEC, 10);
  ::close(in[1]);
  ::close(out[1]);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  // dup2 leaves close-on-exec off on the new descriptor, so 3 (browser reads) and 4 (browser
  // writes) survive the exec while the originals do not.
  posix_spawn_file_actions_adddup2(&actions, childIn, 3);
  posix_spawn_file_actions_adddup2(&actions, childOut, 4);
  posix_spawn_file_actions_addclosefrom_np(&actions, 5);  // nothing else of ours leaks into the browser
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // Blocked and ignored signals are inherited across exec, so the child gets an empty mask and
  // default actions whatever this process has set.
  sigset_t none, defaults;
  sigemptyset(&none);
  sigfillset(&defaults);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  // Group 0 means the child's own pid becomes the group id, which is why Stop can pass the pid to
  // SignalProcessGroup.
  posix_spawnattr_setpgroup(&attr, 0);  // a group of its own: stopped as one
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, argv[0].c_str(), &actions, &attr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  ::close(childIn);
  ::close(childOut);
  if (rc != 0) {
    ::close(in[0]);
    ::close(out[0]);
    return false;
  }
  {
    std::lock_guard<std::mutex> g(mu_);
    pid_ = pid;
    toBrowser_ = in[0];
    fromBrowser_ = out[0];
    closed_ = false;
  }
  // Set before the thread starts, because Dispatch reads onEvent_ without a lock.
  onEvent_ = std::move(onEvent);
  reader_ = std::thread([this] { Read(); });
  return true;
}

// Gives the browser up to grace to leave by itself, then kills the whole group, reaps the child
// and joins the reader. It must not run on the reader thread, which cannot join itself.
void DevToolsPipe::Stop(std::chrono::milliseconds grace) {
  pid_t pid;
  {
    std::lock_guard<std::mutex> g(mu_);
    pid = pid_;
    closed_ = true;
  }
  // Wakes every Call in progress; closed_ makes them return without waiting for their deadlines.
  replied_.notify_all();
  if (pid <= 0) return;
  // The browser ends when its end of the pipe reads nothing more; a command
  // stuck in a full pipe fails with it (so no lock here).
  ::shutdown(toBrowser_, SHUT_RDWR);
  auto deadline = std::chrono::steady_clock::now() + grace;
  // Exited leaves the child unreaped, so the pid still names this group when SIGKILL is sent
  // below.
  while (!Exited(pid) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // Its helpers (zygote, renderers, GPU) share the group.
  SignalProcessGroup(pid, SIGKILL);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  ::shutdown(fromBrowser_, SHUT_RDWR);
  if (reader_.joinable()) reader_.join();
  // Declared before the guards, so it is destroyed after they unlock. The callbacks are dropped
  // without being run, and whatever their destructors do happens outside both locks.
  std::map<int, ReplyFn> unanswered;  // let go of after the locks
  // Waits for a Post that is still writing, so a descriptor is not closed and its number reused in
  // the middle of a send.
  std::lock_guard<std::mutex> w(writeMu_);
  std::lock_guard<std::mutex> g(mu_);
  ::close(toBrowser_);
  ::close(fromBrowser_);
  toBrowser_ = fromBrowser_ = -1;
  pid_ = -1;
  exitStatus_ = status;
  unanswered.swap(onReply_);
}

// The raw status from waitpid, to be read with macros such as WIFEXITED. Stop sets it.
int DevToolsPipe::ExitStatus() {
  std::lock_guard<std::mutex> g(mu_);
  return exitStatus_;
}

bool DevToolsPipe::Running() {
  std::lock_guard<std::mutex> g(mu_);
  return pid_ > 0 && !closed_;
}

// Asks the kernel about the process itself, whereas Running also turns false once the pipe is
// closed. After Stop both are false.
bool DevToolsPipe::Ended() {
  std::lock_guard<std::mutex> g(mu_);
  return pid_ > 0 && Exited(pid_);
}

int DevToolsPipe::Send(const std::string& method, cJSON* params, const std::string& session) {
  return Post(method, params, session, false);
}

int DevToolsPipe::Send(const std::string& method, cJSON* params, const std::string& session, ReplyFn onReply) {
  return Post(method, params, session, false, std::move(onReply));
}

// Returns the command's id, or 0 if it was not sent. Ownership of params passes here in either
// case, and null becomes an empty object.
int DevToolsPipe::Post(const std::string& method, cJSON* params, const std::string& session, bool awaitReply,
                       ReplyFn onReply) {
  Json owned(params ? params : cJSON_CreateObject());
  int id;
  {
    std::lock_guard<std::mutex> g(mu_);
    if (closed_ || pid_ <= 0) return 0;
    id = ++nextId_;
    // Registered before the write, since the reader thread may see the reply before this method
    // returns.
    if (awaitReply) waiting_.insert(id);
    if (onReply) onReply_[id] = std::move(onReply);
  }
  Json message(cJSON_CreateObject());
  cJSON_AddNumberToObject(message.get(), "id", id);
  cJSON_AddStringToObject(message.get(), "method", method.c_str());
  cJSON_AddItemToObject(message.get(), "params", owned.release());
  if (!session.empty()) cJSON_AddStringToObject(message.get(), "sessionId", session.c_str());
  char* text = cJSON_PrintUnformatted(message.get());
  bool sent = false;
  if (text) {
    // mu_ is not held while sending: a full socket can block here, and the reader needs mu_ to
    // keep delivering replies meanwhile.
    std::lock_guard<std::mutex> w(writeMu_);
    sent = SendAll(toBrowser_, text, std::strlen(text) + 1);  // with its NUL
  }
  cJSON_free(text);
  if (!sent) {
    std::lock_guard<std::mutex> g(mu_);
    waiting_.erase(id);
    onReply_.erase(id);
    return 0;
  }
  return id;
}

// Blocks until the reply, the deadline or the end of the browser. Null also stands for an error
// reply. From a handler on the reader thread the reply could not arrive, as that thread is the one
// that delivers it.
Json DevToolsPipe::Call(const std::string& method, cJSON* params, const std::string& session, int timeoutMs) {
  const int id = Post(method, params, session, true);
  if (id == 0) return nullptr;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  std::unique_lock<std::mutex> lk(mu_);
  // A browser that ended may leave its helpers holding the pipe: it is
  // looked at now and then, so that nobody waits out the time for it.
  while (!closed_ && replies_.count(id) == 0 && std::chrono::steady_clock::now() < deadline) {
    replied_.wait_until(lk, std::min(deadline, std::chrono::steady_clock::now() + kEndLook),
                        [&] { return closed_ || replies_.count(id) != 0; });
    if (!closed_ && replies_.count(id) == 0 && Exited(pid_)) {
      closed_ = true;
      replied_.notify_all();
    }
  }
  // A reply that comes after the timeout no longer finds its id here, so Dispatch drops it and
  // replies_ does not grow.
  waiting_.erase(id);
  auto it = replies_.find(id);
  if (it == replies_.end()) return nullptr;
  Json result = std::move(it->second);
  replies_.erase(it);
  return result;
}

void DevToolsPipe::Read() {
  std::string buffer;
  size_t scanned = 0;  // bytes of buffer known to hold no end mark
  char chunk[65536];
  for (;;) {
    const ssize_t n = ::read(fromBrowser_, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    buffer.append(chunk, static_cast<size_t>(n));
    // Only the new bytes are searched: a message of megabytes arrives in
    // many chunks, and rescanning its start at each one is quadratic.
    size_t start = 0;
    // For example, "ab" then "c\0de": the first read leaves scanned at 2, the second finds the
    // mark at 3, dispatches "abc" and keeps "de" with scanned at 2.
    for (size_t end; (end = buffer.find('\0', scanned)) != std::string::npos; start = scanned = end + 1)
      Dispatch(std::string_view(buffer).substr(start, end - start));
    buffer.erase(0, start);
    scanned = buffer.size();
  }
  {
    std::lock_guard<std::mutex> g(mu_);
    closed_ = true;
  }
  replied_.notify_all();
}

// Runs on the reader thread. Handlers get pointers into message, valid only until they return.
void DevToolsPipe::Dispatch(std::string_view text) {
  Json message(cJSON_ParseWithLength(text.data(), text.size()));
  if (!message) return;
  const cJSON* id = cJSON_GetObjectItemCaseSensitive(message.get(), "id");
  if (!cJSON_IsNumber(id)) {
    try {
      if (onEvent_) onEvent_(message.get());
    } catch (const std::exception& e) {
      fprintf(stderr, "browser framework: chromium event handler threw: %s\n", e.what());
    }
    return;
  }
  ReplyFn onReply;
  {
    std::lock_guard<std::mutex> g(mu_);
    auto it = onReply_.find(id->valueint);
    if (it != onReply_.end()) {
      // Moved out so that the callback runs without mu_ and may itself call Send.
      onReply = std::move(it->second);
      onReply_.erase(it);
    }
  }
  if (onReply) {
    try {
      onReply(cJSON_GetObjectItemCaseSensitive(message.get(), "result"),
              cJSON_GetObjectItemCaseSensitive(message.get(), "error"));
    } catch (const std::exception& e) {
      fprintf(stderr, "browser framework: chromium reply handler threw: %s\n", e.what());
    }
    return;
  }
  std::lock_guard<std::mutex> g(mu_);
  if (!waiting_.erase(id->valueint)) return;  // nobody waits for it
  // Detached so that it outlives message. An error reply has no result, but the null entry still
  // counts as an answer and ends the wait at once.
  cJSON* result = cJSON_DetachItemFromObjectCaseSensitive(message.get(), "result");
  replies_[id->valueint] = Json(result);
  replied_.notify_all();
}

}  // namespace cefimpl
