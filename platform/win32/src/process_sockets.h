// Internal: the sockets that processes hold, as their open files under /proc
// say: this process's own descriptors, another process's sockets, the
// processes of some users. What the owner look-up reads of processes
// (socket_owners.cpp), and the table rows of this process's own (tcptable.cpp).
#pragma once
#include <dirent.h>
#include <sys/types.h>
#include <windows.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <unordered_set>
#include <vector>

namespace win32::detail {

// The inode of the socket that descriptor fd of this process is now, 0 for
// anything else; *uid, when asked for, the socket's user. The descriptor
// belongs to other code that may close it meanwhile, which does no harm here.
uint32_t SocketInode(int fd, uint32_t* uid = nullptr);

// The descriptors of this process, by their names under /proc/self/fd, while
// each returns true; whether it went through them all.
template <class Each>
bool ForEachOwnDescriptor(Each each) {
  DIR* fds = opendir("/proc/self/fd");
  if (!fds) return false;
  bool all = true;
  while (dirent* e = readdir(fds)) {
    if (e->d_name[0] == '.') continue;
    if (!each(std::atoi(e->d_name))) {
      all = false;
      break;
    }
  }
  closedir(fds);
  return all;
}

// The sockets open in one process, as a look at its descriptors found them.
struct Descriptors {
  std::vector<uint32_t> sockets;  // inodes
  bool whole = false;             // every descriptor was looked at (none when it ended)
  bool ended = false;             // the process is gone
};

// The sockets of process pid, looked at until deadline. Counted by the user
// of the process (win32test::ProcessesLookedInto).
Descriptors SocketsOf(pid_t pid,
                      std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max());

// Whether process pid may still be there.
bool MayLive(DWORD pid);

// The processes of these users (a process's user is its /proc folder's) and
// this process, those in `first` first, then the newest first (a new
// connection most likely comes from a new process): down from the id given
// last, then down from the highest ones, given before the ids wrapped around.
std::vector<pid_t> ProcessesOf(const std::unordered_set<uint32_t>& users, const std::vector<pid_t>& first);

}  // namespace win32::detail
