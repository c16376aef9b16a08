// Who is at the other end of a loopback connection to the local HTTP server.
// The phones' pictures are the user's: only processes of the same user are
// answered, which the system's TCP table and the processes' tokens tell.
#pragma once
// clang-format off
// <windows.h> first: httplib's resolver headers then redefine DELETE quietly.
#include <windows.h>
#include <httplib.h>
// clang-format on

#include <cstddef>
#include <optional>
#include <set>
#include <string>

#include "common/task/HeldLock.h"

// What the check of a peer saw.
enum class PeerSeen {
  kOwnUser,             // a process of this process's user
  kAnotherUser,         // its process runs as another user
  kAnotherUsersSocket,  // its socket is another user's (the TCP table says whose); its process is not looked for
  kEnded,               // its process ended before its user could be read
  kUserUnread,          // its process's user could not be read
  kOwnUserUnread,       // this process's own user could not be read
  kNoOwner,             // no process is seen to hold its socket
};

struct LocalPeer {
  DWORD process = 0;    // 0 when the TCP table names none
  std::string address;  // "a.b.c.d:port"
  PeerSeen seen = PeerSeen::kNoOwner;
  DWORD socketUser = 0;  // the user id of its socket, as the TCP table gives it
};

// Whether the connection's peer runs as this process's user; *peer says who
// it is as far as that is known, and what was seen.
bool PeerIsOwnUser(socket_t sock, LocalPeer* peer);
// This process's user is read at the first peer and kept; forgetting it has
// the next peer read it again (a test that makes that read fail).
void ForgetOwnUser();

// One line per refused peer, saying what was seen: once per user for another
// user's sockets, else once per process, or per address and port when no
// process is known. Past kMaxLogged peers, the refusals of peers not logged
// yet are counted instead, and the count is said at most once a minute and
// when the log goes, so that one flood does not silence later ones for good.
// One per server.
class RefusedPeerLog {
 public:
  RefusedPeerLog() = default;
  ~RefusedPeerLog();
  RefusedPeerLog(const RefusedPeerLog&) = delete;
  RefusedPeerLog& operator=(const RefusedPeerLog&) = delete;

  void Log(const LocalPeer& peer);

 private:
  static constexpr size_t kMaxLogged = 1024;
  static constexpr ULONGLONG kCountEveryMs = 60 * 1000;

  static void LogLeftOut(size_t count);

  CheckedMutex m_lock;
  std::set<std::string> m_logged;          // under m_lock
  size_t m_leftOut = 0;                    // under m_lock: refusals not logged since the count was said
  std::optional<ULONGLONG> m_countSaidAt;  // under m_lock: the tick count when it was said last
};
