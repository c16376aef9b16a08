// Internal: what the owner look-up (socket_owners.cpp) remembers: the owners
// found for sockets, each with its socket's user, while they live; the
// sockets that the last walk for a user did not find; the owners of the
// sockets asked for lately. Not locked itself: the look-up's lock guards it.
#pragma once
#include <windows.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "process_sockets.h"

namespace win32::detail {

// Sockets by inode, each with its user as the kernel's socket diagnostics gave it.
using Sockets = std::unordered_map<uint32_t, uint32_t>;

// What a look at one process's descriptors found.
struct Look {
  DWORD pid = 0;
  std::vector<std::pair<uint32_t, uint32_t>> kept;  // (inode, user): remembered as its
  Descriptors held;
};

class OwnerStore {
 public:
  using Clock = std::chrono::steady_clock;

  // The owner found for the socket of user uid, while it lives (this process
  // always does; one that ended is forgotten with all its sockets), or 0 when
  // the last walk for that user did not find it; none: to be looked for. An
  // inode number remembered for another user's socket is another socket now.
  // living: the owners a caller saw alive already, which it adds to (a table
  // asks for many rows of one owner).
  std::optional<DWORD> Known(uint32_t inode, uint32_t uid, Clock::time_point now,
                             std::unordered_set<DWORD>* living = nullptr);

  // Whether an owner was found for the socket of user uid.
  bool Found(uint32_t inode, uint32_t uid) const;

  // What a look found. Its kept sockets are remembered as the process's (over
  // an owner remembered before when replace: a walk's finding); a whole look
  // also forgets the sockets it no longer holds, and one at a process that
  // ended forgets it.
  void Remember(const Look& look, bool replace, Clock::time_point now);

  // A new connection most likely comes from a process that opened one lately.
  void NoteOwner(DWORD pid, uint32_t uid);
  // The owners of the sockets asked for lately (pid, the socket's user), newest first.
  const std::vector<std::pair<DWORD, uint32_t>>& RecentOwners() const { return m_recentOwners; }

  // A walk through the processes of these users ended; notFound: the sockets
  // it looked for and did not find, which no process may be seen to hold.
  void Walked(const std::unordered_set<uint32_t>& users, const Sockets& notFound, Clock::time_point now);

  // Owners that ended are forgotten with their sockets: a few of them are
  // looked at each time, in turn (kCheckedEachTime), and all of them every
  // kSweepEvery, when so are the sockets not asked for or found for kUnused
  // (a table that is not read for a while finds its owners again) and the
  // sockets a walk did not find that long ago.
  void Sweep(Clock::time_point now);

  size_t Remembered() const { return m_owners.size(); }

 private:
  static constexpr size_t kRecentOwners = 8;
  static constexpr size_t kCheckedEachTime = 4;
  static constexpr auto kSweepEvery = std::chrono::seconds(1);
  static constexpr auto kUnused = std::chrono::seconds(10);

  struct Owner {
    DWORD pid = 0;
    uint32_t uid = 0;        // the socket's user when it was found
    Clock::time_point seen;  // asked for or found last
  };

  struct Ownerless {
    uint32_t uid = 0;
    Clock::time_point walked;  // when the walk that did not find it ended
  };

  // Whether owner pid still lives; forgets it and its sockets when not.
  bool Lives(DWORD pid, std::unordered_set<DWORD>* living = nullptr);
  void Forget(DWORD pid);
  void CheckSomeOwners();
  void SweepAll(Clock::time_point now);

  std::unordered_map<uint32_t, Owner> m_owners;            // by inode
  std::map<DWORD, std::unordered_set<uint32_t>> m_held;    // the inodes remembered as each owner's
  std::unordered_map<uint32_t, Ownerless> m_ownerless;     // by inode
  std::vector<std::pair<DWORD, uint32_t>> m_recentOwners;  // (pid, the user of its socket), newest first
  DWORD m_checkedLast = 0;                                 // the owner CheckSomeOwners looked at last
  Clock::time_point m_sweptAll;
};

}  // namespace win32::detail
