#include "process_sockets.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <win32/test/tcptable.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <unordered_map>

namespace win32::detail {

namespace {

// Test side: the processes whose descriptors were read, by their user.
class LookedInto {
 public:
  void Count(uint32_t uid) {
    std::lock_guard<std::mutex> guard(m_lock);
    ++m_byUser[uid];
  }
  uint64_t Of(uint32_t uid) {
    std::lock_guard<std::mutex> guard(m_lock);
    const auto it = m_byUser.find(uid);
    return it == m_byUser.end() ? 0 : it->second;
  }

 private:
  std::mutex m_lock;
  std::unordered_map<uint32_t, uint64_t> m_byUser;  // under m_lock
};

LookedInto& ProcessesRead() {
  static auto* read = new LookedInto;  // outlives statics
  return *read;
}

}  // namespace

// A raw system call, so that a sanitizer that watches descriptors does not
// count this look as a use racing another thread's close. One call on the
// number costs a fraction of a lookup of its name under /proc/self/fd, which
// follows the link.
uint32_t SocketInode(int fd, uint32_t* uid) {
  struct stat st {};
  if (syscall(SYS_newfstatat, fd, "", &st, AT_EMPTY_PATH) != 0 || !S_ISSOCK(st.st_mode)) return 0;
  if (uid) *uid = st.st_uid;
  return static_cast<uint32_t>(st.st_ino);
}

Descriptors SocketsOf(pid_t pid, std::chrono::steady_clock::time_point deadline) {
  Descriptors found;
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%d/fd", static_cast<int>(pid));
  DIR* fds = opendir(path);
  if (!fds) {
    found.ended = found.whole = errno == ENOENT;
    return found;
  }
  const int dir = dirfd(fds);
  struct stat folder {};
  if (fstat(dir, &folder) == 0) ProcessesRead().Count(folder.st_uid);
  char target[64];
  found.whole = true;
  for (unsigned looked = 1; dirent* e = readdir(fds); ++looked) {
    if (looked % 64 == 0 && std::chrono::steady_clock::now() >= deadline) {
      found.whole = false;
      break;
    }
    if (e->d_name[0] == '.') continue;
    const ssize_t n = readlinkat(dir, e->d_name, target, sizeof target - 1);
    if (n <= 8 || std::strncmp(target, "socket:[", 8) != 0) continue;
    target[n] = '\0';
    found.sockets.push_back(static_cast<uint32_t>(std::strtoul(target + 8, nullptr, 10)));
  }
  closedir(fds);
  return found;
}

bool MayLive(DWORD pid) {
  char path[32];
  std::snprintf(path, sizeof path, "/proc/%lu", static_cast<unsigned long>(pid));
  struct stat st {};
  return stat(path, &st) == 0 || errno != ENOENT;
}

std::vector<pid_t> ProcessesOf(const std::unordered_set<uint32_t>& users, const std::vector<pid_t>& first) {
  const pid_t self = getpid();
  std::vector<pid_t> pids;
  if (DIR* proc = opendir("/proc")) {
    const int at = dirfd(proc);
    while (dirent* e = readdir(proc)) {
      char* end = nullptr;
      const long pid = std::strtol(e->d_name, &end, 10);
      struct stat st {};
      if (*end || pid <= 0) continue;
      // This process reads as root's while it acts as another user.
      if (pid != self && (fstatat(at, e->d_name, &st, 0) != 0 || !users.count(st.st_uid))) continue;
      pids.push_back(static_cast<pid_t>(pid));
    }
    closedir(proc);
  }
  long last = 0;
  if (FILE* given = std::fopen("/proc/sys/kernel/ns_last_pid", "re")) {
    if (std::fscanf(given, "%ld", &last) != 1) last = 0;
    std::fclose(given);
  }
  std::sort(pids.begin(), pids.end(),
            [last](pid_t a, pid_t b) { return (a <= last) != (b <= last) ? a <= last : a > b; });
  std::stable_partition(pids.begin(), pids.end(),
                        [&](pid_t pid) { return std::find(first.begin(), first.end(), pid) != first.end(); });
  return pids;
}

}  // namespace win32::detail

namespace win32test {

uint64_t ProcessesLookedInto(uint32_t uid) { return win32::detail::ProcessesRead().Of(uid); }

}  // namespace win32test
