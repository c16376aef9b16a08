// The owners of sockets of this process's user. A socket asked for is looked
// for, on the caller's thread and for kQuickLook at most, among this
// process's own files and those of the processes that owned the sockets asked
// for lately; then by the walker, a thread that looks through the processes
// of this user for all the sockets asked for by the time it begins (in a
// burst, also every other connection of this user towards the same remote
// ends then, so that one walk answers a whole burst of new connections to a
// server), and tells each owner as soon as it finds it. A walk costs the
// descriptors of this user's processes, not the machine's, and no other
// user's process is looked into. A connection a walk does not find has no
// owner that may be seen (passed in a message, say).
//
// In three parts, each a file: the reading of processes (process_sockets),
// what is remembered of owners and for how long (socket_owner_store), and
// here the look-up: the callers' own look, then the walker's.
#include "socket_owners.h"

#include <unistd.h>
#include <win32/test/tcptable.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <system_error>
#include <thread>
#include <unordered_set>
#include <utility>
#include <vector>

#include "process_sockets.h"
#include "socket_owner_store.h"

namespace win32::detail {

namespace {

class SocketOwners {
 public:
  // The owner of one socket of this process's user, known within kWalkWait
  // of this ask; 0 when none is seen (see RowOwner).
  DWORD OwnerOf(const TcpRow& row) {
    const auto until = Clock::now() + kWalkWait;
    if (!row.inode || row.uid != geteuid()) return 0;
    {
      std::lock_guard<std::mutex> guard(m_lock);
      const auto now = Clock::now();
      const std::optional<DWORD> known = m_store.Known(row.inode, row.uid, now);
      m_store.Sweep(now);
      if (known) return *known;
    }
    Sockets missing{{row.inode, row.uid}};
    LookQuickly(missing);
    std::unique_lock<std::mutex> lock(m_lock);
    if (!missing.empty()) AwaitWalk({&row, 1}, missing, lock, until);
    const auto now = Clock::now();
    const DWORD pid = m_store.Known(row.inode, row.uid, now).value_or(0);
    m_store.NoteOwner(pid, row.uid);
    m_store.Sweep(now);
    return pid;
  }

  // The owners of a table's rows, after the walks that look for them ended.
  void Place(std::vector<TcpRow>& rows) {
    const uint32_t self = geteuid();
    const auto ours = [self](const TcpRow& r) { return r.inode && r.uid == self; };
    Sockets missing;
    std::unordered_set<DWORD> living;  // owners seen alive by this call
    {
      std::lock_guard<std::mutex> guard(m_lock);
      const auto now = Clock::now();
      for (const TcpRow& r : rows) {
        if (ours(r) && !m_store.Known(r.inode, r.uid, now, &living)) missing.emplace(r.inode, r.uid);
      }
    }
    if (!missing.empty()) LookQuickly(missing);
    std::unique_lock<std::mutex> lock(m_lock);
    if (!missing.empty()) AwaitWalk(rows, missing, lock, std::nullopt);
    const auto now = Clock::now();
    for (TcpRow& r : rows) r.pid = ours(r) ? m_store.Known(r.inode, r.uid, now, &living).value_or(0) : 0;
    m_store.Sweep(now);
  }

  // Test side.
  size_t Remembered() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_store.Remembered();
  }
  void HoldNextWalk(int asks) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_holdUntil = asks > 0 ? std::optional<uint64_t>(m_asks + static_cast<uint64_t>(asks)) : std::nullopt;
    m_asked.notify_all();
  }

 private:
  using Clock = std::chrono::steady_clock;

  // The caller's own look, before it waits for a walk.
  static constexpr auto kQuickLook = std::chrono::milliseconds(5);
  // How long a caller waits for its owner at most, from its own ask: long
  // enough for a walk through this user's processes on a loaded machine (a
  // refusal would turn the user's own program away).
  static constexpr auto kWalkWait = std::chrono::milliseconds(2000);
  // A walk in a burst also looks for the other connections towards the
  // remote ends of those asked for, up to this many ends.
  static constexpr size_t kBurstEnds = 4;
  // States whose sockets may be open files: not time-wait, not a connection
  // still waiting for its accept.
  static constexpr uint32_t kOpenStates = kConnected & ~(1u << kLinuxTimeWait) & ~(1u << kLinuxNewSynRecv);

  // The walks asked for and the one running.
  struct Walks {
    bool started = false;
    std::condition_variable asked;                    // sockets wanted for the next walk
    Sockets next;                                     // for the next walk
    std::set<std::pair<bool, uint16_t>> nextTowards;  // their families and remote ports
    bool walking = false;
    Sockets covering;  // what the running walk looks for; only the walker changes it
    uint64_t begun = 0;
    uint64_t done = 0;
    bool foundNotAll = false;  // the last walk did not find every socket it looked for
  };

  // What one walk looks for, and where first.
  struct WalkPlan {
    std::unordered_set<uint32_t> users;
    std::set<std::pair<bool, uint16_t>> towards;  // families and remote ports of the sockets asked for
    std::vector<pid_t> likely;                    // this process and the owners found lately
    bool burst = false;
  };

  // ---- the callers' part ----

  // Without m_lock: this process's own files (no link to read), then the
  // likely owners' of the missing sockets' users, newest first, within
  // kQuickLook but for this process's own and the likeliest owner. Every
  // socket of this user seen is kept: a process that opens connections in a
  // burst has opened more by the time one is asked for.
  void LookQuickly(Sockets& missing) {
    const auto deadline = Clock::now() + kQuickLook;
    const uint32_t self = geteuid();
    const auto found = [&](uint32_t inode, uint32_t uid) {
      if (auto it = missing.find(inode); it != missing.end() && it->second == uid) missing.erase(it);
    };
    std::vector<Look> looks(1);
    looks[0].pid = static_cast<DWORD>(getpid());
    looks[0].held.whole = ForEachOwnDescriptor([&](int fd) {
      uint32_t uid = 0;
      if (const uint32_t inode = SocketInode(fd, &uid)) {
        if (uid == self) looks[0].kept.emplace_back(inode, uid);
        looks[0].held.sockets.push_back(inode);
        found(inode, uid);
      }
      // Its own are looked at wholly while one asked for is missing: a
      // look of a few system calls each, which a caller kept from the
      // processor on a loaded machine should not leave to a walk.
      return Clock::now() < deadline || !missing.empty();
    });
    std::vector<std::pair<DWORD, uint32_t>> likely;
    {
      std::lock_guard<std::mutex> guard(m_lock);
      for (const auto& owner : m_store.RecentOwners()) {
        if (std::any_of(missing.begin(), missing.end(), [&](const auto& s) { return s.second == owner.second; }))
          likely.push_back(owner);
      }
    }
    for (const auto& [pid, uid] : likely) {
      // The likeliest owner is looked at however long the look at this
      // process's own took: on a loaded machine a caller kept from the
      // processor meanwhile would otherwise wait for a walk each time.
      const bool likeliest = looks.size() == 1;
      if (missing.empty() || (!likeliest && Clock::now() >= deadline)) break;
      Look& look = looks.emplace_back();
      look.pid = pid;
      const auto until = likeliest ? std::max(deadline, Clock::now() + kQuickLook) : deadline;
      look.held = SocketsOf(static_cast<pid_t>(pid), until);
      for (uint32_t inode : look.held.sockets) {
        look.kept.emplace_back(inode, uid);
        found(inode, uid);
      }
    }
    std::lock_guard<std::mutex> guard(m_lock);
    const auto now = Clock::now();
    for (const Look& look : looks) m_store.Remember(look, /*replace=*/false, now);
  }

  // Under m_lock, until the walks that look for the missing sockets (of the
  // rows asked for) ended, or until `until`. Found ones leave missing.
  void AwaitWalk(std::span<const TcpRow> asked, Sockets& missing, std::unique_lock<std::mutex>& lock,
                 std::optional<Clock::time_point> until) {
    uint64_t needed = 0;
    for (const TcpRow& row : asked) {
      const auto socket = missing.find(row.inode);
      if (socket == missing.end() || !StartWalker()) continue;
      if (m_walks.walking && m_walks.covering.count(socket->first)) {
        needed = std::max(needed, m_walks.begun);
        continue;
      }
      m_walks.next.insert(*socket);
      m_walks.nextTowards.emplace(row.v6, static_cast<uint16_t>(row.ends.remotePort));
      needed = m_walks.begun + 1;
      m_walks.asked.notify_one();
    }
    ++m_asks;
    m_asked.notify_all();
    const auto ended = [&] {
      std::erase_if(missing, [&](const auto& socket) { return m_store.Found(socket.first, socket.second); });
      return missing.empty() || m_walks.done >= needed;
    };
    if (until)
      m_found.wait_until(lock, *until, ended);
    else
      m_found.wait(lock, ended);
  }

  // Under m_lock. The walker lives as long as the process.
  bool StartWalker() {
    if (m_walks.started) return true;
    try {
      std::thread([this] { Walker(); }).detach();
      m_walks.started = true;
    } catch (const std::system_error&) {
      // Owners stay unknown but for the callers' own looks.
    }
    return m_walks.started;
  }

  // ---- the walker's part ----

  void Walker() {
    Diag diag;
    std::unique_lock<std::mutex> lock(m_lock);
    for (;;) {
      m_walks.asked.wait(lock, [&] { return !m_walks.next.empty(); });
      const WalkPlan plan = BeginWalk();
      HoldIfAsked(lock);
      if (plan.burst) WidenToBurst(diag, plan, lock);
      lock.unlock();
      LookThroughProcesses(plan);
      lock.lock();
      EndWalk(plan);
    }
  }

  // Under m_lock: the sockets asked for so far become the walk's.
  WalkPlan BeginWalk() {
    m_walks.walking = true;
    ++m_walks.begun;
    m_walks.covering.swap(m_walks.next);
    m_walks.next.clear();
    WalkPlan plan;
    plan.towards.swap(m_walks.nextTowards);
    for (const auto& [inode, uid] : m_walks.covering) plan.users.insert(uid);
    // Several asks at once, or sockets no process held last time (passed in
    // messages, as a program may do with many): a burst, whose other
    // connections there are now are looked for too, so that one walk answers
    // them all. Else the kernel is not asked to go through its table, whose
    // size is the machine's.
    plan.burst = m_walks.covering.size() > 1 || m_walks.foundNotAll;
    // The processes that owned sockets asked for lately go first: on a loaded
    // machine the walk may not get far before its callers' time runs out.
    plan.likely.push_back(getpid());
    for (const auto& [pid, uid] : m_store.RecentOwners()) {
      if (plan.users.count(uid)) plan.likely.push_back(static_cast<pid_t>(pid));
    }
    return plan;
  }

  // Under m_lock (test side): a walk held as a long one waits for the asks it was told of.
  void HoldIfAsked(std::unique_lock<std::mutex>& lock) {
    if (m_holdUntil)
      m_asked.wait_for(lock, std::chrono::seconds(10), [&] { return !m_holdUntil || m_asks >= *m_holdUntil; });
    m_holdUntil.reset();
  }

  // Under m_lock, which it lets go while it asks the kernel: the other
  // connections of the walk's users there are now towards the remote ends of
  // those asked for, that may be open files; none when there are more ends
  // than a burst has.
  void WidenToBurst(Diag& diag, const WalkPlan& plan, std::unique_lock<std::mutex>& lock) {
    if (plan.towards.size() > kBurstEnds) return;
    lock.unlock();
    Sockets others;
    for (const auto& [v6, port] : plan.towards) {
      std::vector<TcpRow> rows;
      diag.DumpTowards(v6, kOpenStates, port, rows);
      for (const TcpRow& r : rows) {
        if (r.inode && plan.users.count(r.uid)) others.emplace(r.inode, r.uid);
      }
    }
    lock.lock();
    m_walks.covering.insert(others.begin(), others.end());
  }

  // Without m_lock (only the walker changes covering): the owners of the
  // sockets looked for, told process by process. A socket that several hold
  // (a child inherited it) is the first one's.
  void LookThroughProcesses(const WalkPlan& plan) {
    const Sockets& covering = m_walks.covering;
    std::unordered_set<uint32_t> told;
    for (const pid_t pid : ProcessesOf(plan.users, plan.likely)) {
      if (told.size() == covering.size()) break;  // every one looked for is found: the rest cost for nothing
      Look look;
      look.pid = static_cast<DWORD>(pid);
      look.held = SocketsOf(pid);
      for (uint32_t inode : look.held.sockets) {
        const auto it = covering.find(inode);
        if (it != covering.end() && told.insert(inode).second) look.kept.emplace_back(inode, it->second);
      }
      std::lock_guard<std::mutex> guard(m_lock);
      const auto now = Clock::now();
      m_store.Remember(look, /*replace=*/true, now);
      if (look.kept.empty()) continue;
      // An owner's other sockets too, as a likely owner's.
      Look rest;
      rest.pid = look.pid;
      for (uint32_t inode : look.held.sockets) {
        if (!covering.count(inode)) rest.kept.emplace_back(inode, look.kept.front().second);
      }
      m_store.Remember(rest, /*replace=*/false, now);
      m_found.notify_all();
    }
  }

  // Under m_lock: what the walk did not find has no owner that may be seen,
  // until the next walk; its callers are told it ended.
  void EndWalk(const WalkPlan& plan) {
    Sockets notFound;
    for (const auto& socket : m_walks.covering) {
      if (!m_store.Found(socket.first, socket.second)) notFound.insert(socket);
    }
    const auto now = Clock::now();
    m_store.Walked(plan.users, notFound, now);
    m_walks.foundNotAll = !notFound.empty();
    m_walks.covering.clear();
    m_walks.walking = false;
    ++m_walks.done;
    m_store.Sweep(now);
    m_found.notify_all();
  }

  std::mutex m_lock;  // guards all below
  OwnerStore m_store;
  Walks m_walks;
  std::condition_variable m_found;      // owners told, or a walk ended
  uint64_t m_asks = 0;                  // callers that waited for walks
  std::condition_variable m_asked;      // m_asks grew (test side)
  std::optional<uint64_t> m_holdUntil;  // test side: the next walk waits for this many asks
};

SocketOwners& Owners() {
  static auto* owners = new SocketOwners;  // outlives statics
  return *owners;
}

// Test side: what runs once a row's owner is found (WhenOwnerFound).
class OwnerFoundHook {
 public:
  void Set(std::function<void(DWORD)> then) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_then = std::move(then);
  }
  void Run(DWORD pid) {
    std::function<void(DWORD)> then;
    {
      std::lock_guard<std::mutex> guard(m_lock);
      then = m_then;
    }
    if (then) then(pid);
  }

 private:
  std::mutex m_lock;
  std::function<void(DWORD)> m_then;  // under m_lock
};

OwnerFoundHook& OwnerFound() {
  static auto* hook = new OwnerFoundHook;  // outlives statics
  return *hook;
}

}  // namespace

DWORD RowOwner(const TcpRow& row) {
  const DWORD pid = Owners().OwnerOf(row);
  if (pid) OwnerFound().Run(pid);
  return pid;
}

void PlaceRowOwners(std::vector<TcpRow>& rows) { Owners().Place(rows); }

}  // namespace win32::detail

namespace win32test {

size_t RememberedSocketOwners() { return win32::detail::Owners().Remembered(); }
void HoldNextOwnerWalk(int asks) { win32::detail::Owners().HoldNextWalk(asks); }
void WhenOwnerFound(std::function<void(DWORD pid)> then) { win32::detail::OwnerFound().Set(std::move(then)); }

}  // namespace win32test
