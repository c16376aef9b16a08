// Who is at the other end of a loopback connection to the local HTTP server.
// The phones' pictures are the user's: only processes of the same user are
// answered, which the system's TCP table and the processes' tokens tell.
#pragma once
// clang-format off
// <windows.h> first: httplib's resolver headers then redefine DELETE quietly.
#include <windows.h>
#include <httplib.h>
// clang-format on

#include <set>
#include <string>

#include "common/task/HeldLock.h"

// What the check of a peer saw.
enum class PeerSeen {
  kOwnUser,             // a process of this process's user
  kAnotherUser,         // its process runs as another user
  kAnotherUsersSocket,  // its socket is another user's; no process of it is seen
  kEnded,               // its process ended before its user could be read
  kUserUnread,          // its process's user could not be read
  kOwnUserUnread,       // this process's own user could not be read
  kNoOwner,             // no process is seen to hold its socket
};

struct LocalPeer {
  DWORD process = 0;    // 0 when the TCP table names none
  std::string address;  // "a.b.c.d:port"
  PeerSeen seen = PeerSeen::kNoOwner;
};

// Whether the connection's peer runs as this process's user; *peer says who
// it is as far as that is known, and what was seen.
bool PeerIsOwnUser(socket_t sock, LocalPeer* peer);
// This process's user is read at the first peer and kept; forgetting it has
// the next peer read it again (a test that makes that read fail).
void ForgetOwnUser();

// One line per refused peer (its process, or its address and port when no
// process is known), saying what was seen, and a bounded number of lines in
// all; one per server.
class RefusedPeerLog {
 public:
  void Log(const LocalPeer& peer);

 private:
  CheckedMutex m_lock;
  std::set<std::string> m_logged;  // under m_lock
};
