/*
 * Keeps which process holds which socket inode in two maps that mirror each other, m_owners by
 * inode and m_held by process. Looks and walks fill them through Remember, Known answers from
 * them, and Sweep drops what ended or went unused. A removal must change both maps and drop a
 * process whose set becomes empty, since the sweeps take the processes to check from m_held.
 */
#include "socket_owner_store.h"

#include <unistd.h>

#include <algorithm>
#include <iterator>

namespace win32::detail {

std::optional<DWORD> OwnerStore::Known(uint32_t inode, uint32_t uid, Clock::time_point now,
                                       std::unordered_set<DWORD>* living) {
  if (auto it = m_owners.find(inode); it != m_owners.end()) {
    // Copied, as the entry may be gone before the id is last used.
    const DWORD pid = it->second.pid;
    if (it->second.uid == uid) {
      // When the process ended, Lives has erased this very entry through Forget, so the iterator
      // must not be used after it.
      if (!Lives(pid, living)) return std::nullopt;  // forgotten: its socket may be another process's now
      it->second.seen = now;
      return pid;
    }
    m_owners.erase(it);  // the number is another socket's now
    if (auto held = m_held.find(pid); held != m_held.end() && held->second.erase(inode) && held->second.empty())
      m_held.erase(held);
  }
  if (auto it = m_ownerless.find(inode); it != m_ownerless.end() && it->second.uid == uid) return 0;
  return std::nullopt;
}

bool OwnerStore::Found(uint32_t inode, uint32_t uid) const {
  const auto it = m_owners.find(inode);
  return it != m_owners.end() && it->second.uid == uid;
}

void OwnerStore::Remember(const Look& look, bool replace, Clock::time_point now) {
  if (look.held.ended) {
    Forget(look.pid);
    return;
  }
  auto held = m_held.find(look.pid);
  // Only a whole look proves that a socket is gone; a look cut short may just not have reached it.
  if (look.held.whole && held != m_held.end()) {
    const std::unordered_set<uint32_t> holds(look.held.sockets.begin(), look.held.sockets.end());
    std::erase_if(held->second, [&](uint32_t inode) {
      if (holds.count(inode)) return false;
      if (auto it = m_owners.find(inode); it != m_owners.end() && it->second.pid == look.pid) m_owners.erase(it);
      return true;
    });
  }
  for (const auto& [inode, uid] : look.kept) {
    auto [it, added] = m_owners.try_emplace(inode, Owner{look.pid, uid, now});
    if (!added) {
      // Without replace the first owner stays, and its seen time is not renewed.
      if (!replace) continue;
      // Read before the entry is overwritten, so that the inode leaves the former owner's set and
      // is not listed under two processes.
      const DWORD before = it->second.pid;
      if (auto other = m_held.find(before);
          before != look.pid && other != m_held.end() && other->second.erase(inode) && other->second.empty())
        m_held.erase(other);
      it->second = Owner{look.pid, uid, now};
    }
    m_held[look.pid].insert(inode);
  }
  if (held = m_held.find(look.pid); held != m_held.end() && held->second.empty()) m_held.erase(held);
}

void OwnerStore::NoteOwner(DWORD pid, uint32_t uid) {
  if (!pid || pid == static_cast<DWORD>(getpid())) return;
  // One entry for each process, moved to the front: with 5, 7, 9 remembered, noting 9 gives 9, 5,
  // 7.
  std::erase_if(m_recentOwners, [pid](const auto& owner) { return owner.first == pid; });
  m_recentOwners.insert(m_recentOwners.begin(), {pid, uid});
  if (m_recentOwners.size() > kRecentOwners) m_recentOwners.pop_back();
}

void OwnerStore::Walked(const std::unordered_set<uint32_t>& users, const Sockets& notFound, Clock::time_point now) {
  // A new walk's result replaces the earlier one for its users; entries of other users stay.
  std::erase_if(m_ownerless, [&](const auto& entry) { return users.count(entry.second.uid) != 0; });
  for (const auto& [inode, uid] : notFound) m_ownerless.insert_or_assign(inode, Ownerless{uid, now});
}

void OwnerStore::Sweep(Clock::time_point now) {
  CheckSomeOwners();
  if (now - m_sweptAll >= kSweepEvery) SweepAll(now);
}

bool OwnerStore::Lives(DWORD pid, std::unordered_set<DWORD>* living) {
  if (pid == static_cast<DWORD>(getpid()) || (living && living->count(pid))) return true;
  if (MayLive(pid)) {
    if (living) living->insert(pid);
    return true;
  }
  Forget(pid);
  return false;
}

void OwnerStore::Forget(DWORD pid) {
  if (auto held = m_held.find(pid); held != m_held.end()) {
    for (uint32_t inode : held->second) {
      if (auto it = m_owners.find(inode); it != m_owners.end() && it->second.pid == pid) m_owners.erase(it);
    }
    m_held.erase(held);
  }
  std::erase_if(m_recentOwners, [pid](const auto& owner) { return owner.first == pid; });
}

// The next few owners after the one looked at last, in the order of their ids.
void OwnerStore::CheckSomeOwners() {
  // Collected first, because Lives may erase from m_held and so invalidate the iterator.
  std::vector<DWORD> next;
  // Goes round in a ring: with owners 10, 20, 30 and 20 checked last, it takes 30, then wraps to
  // 10 and 20. It works even if the last one was forgotten meanwhile.
  auto it = m_held.upper_bound(m_checkedLast);
  for (size_t n = 0; n < std::min(kCheckedEachTime, m_held.size()); ++n, ++it) {
    if (it == m_held.end()) it = m_held.begin();
    next.push_back(it->first);
  }
  for (DWORD pid : next) {
    m_checkedLast = pid;
    Lives(pid);
  }
}

void OwnerStore::SweepAll(Clock::time_point now) {
  m_sweptAll = now;
  std::vector<DWORD> owners;
  std::transform(m_held.begin(), m_held.end(), std::back_inserter(owners), [](const auto& held) { return held.first; });
  for (DWORD pid : owners) Lives(pid);
  // Age counts here even for owners that live: an entry not seen for more than kUnused goes, and
  // is looked for again when asked for.
  std::erase_if(m_owners, [&](const auto& entry) {
    if (now - entry.second.seen <= kUnused) return false;
    if (auto held = m_held.find(entry.second.pid);
        held != m_held.end() && held->second.erase(entry.first) && held->second.empty())
      m_held.erase(held);
    return true;
  });
  std::erase_if(m_ownerless, [&](const auto& entry) { return now - entry.second.walked > kUnused; });
}

}  // namespace win32::detail
