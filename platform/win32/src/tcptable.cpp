// The TCP table from the kernel's socket diagnostics (netlink: binary rows,
// filtered by state in the kernel), each socket's owner found by its inode
// among the processes' open files. A whole read walks the kernel's whole hash
// of connections, which costs milliseconds, so the connections table is read
// whole only now and then (ConnectionRead says when) and what this process can
// know of is looked up by its ends on each call. Owners are remembered while
// their sockets live; a new socket is looked for among this process's own
// files first, then among the processes that owned sockets asked for lately,
// and only then through the processes of its user, on a thread of its own, in
// one walk that serves every socket asked for when it begins, and in a burst
// every connection of that user towards the same remote end (OwnerCache).
// Another user's socket, whose owner this process may not see, is not looked
// for.
#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <iphlpapi.h>
#include <linux/capability.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <win32/test/tcptable.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <tuple>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// A connection's two ends, as this side sees them.
struct Ends {
  UCHAR local[16] = {};
  UCHAR remote[16] = {};
  DWORD localPort = 0;  // network byte order
  DWORD remotePort = 0;
  bool operator==(const Ends&) const = default;
};

struct EndsHash {
  size_t operator()(const Ends& e) const {
    return std::hash<std::string_view>{}(std::string_view(reinterpret_cast<const char*>(&e), sizeof e));
  }
};

// The connection as its other end sees it.
Ends Reversed(const Ends& e) {
  Ends r;
  std::memcpy(r.local, e.remote, sizeof r.local);
  std::memcpy(r.remote, e.local, sizeof r.remote);
  r.localPort = e.remotePort;
  r.remotePort = e.localPort;
  return r;
}

struct TcpRow {
  Ends ends;
  DWORD state = 0;
  uint32_t inode = 0;  // 0: no open file (time-wait, a connection not yet accepted)
  uint32_t uid = 0;    // the user of the process that made it
  DWORD pid = 0;
  uint32_t waiting = 0;  // a listener's connections not yet accepted
  bool v6 = false;       // from the IPv6 table
};

// Linux's TCP states, as socket diagnostics number them.
constexpr unsigned kLinuxTimeWait = 6;
constexpr unsigned kLinuxListen = 10;
constexpr unsigned kLinuxNewSynRecv = 12;  // a connection not yet accepted
constexpr uint32_t kListening = 1u << kLinuxListen;
constexpr uint32_t kConnected = ((1u << (kLinuxNewSynRecv + 1)) - 2) & ~kListening;  // 1..12 but listening

DWORD MibState(unsigned linuxState) {
  static const DWORD kStates[] = {0,
                                  MIB_TCP_STATE_ESTAB,
                                  MIB_TCP_STATE_SYN_SENT,
                                  MIB_TCP_STATE_SYN_RCVD,
                                  MIB_TCP_STATE_FIN_WAIT1,
                                  MIB_TCP_STATE_FIN_WAIT2,
                                  MIB_TCP_STATE_TIME_WAIT,
                                  MIB_TCP_STATE_CLOSED,
                                  MIB_TCP_STATE_CLOSE_WAIT,
                                  MIB_TCP_STATE_LAST_ACK,
                                  MIB_TCP_STATE_LISTEN,
                                  MIB_TCP_STATE_CLOSING,
                                  MIB_TCP_STATE_SYN_RCVD};
  return linuxState < std::size(kStates) ? kStates[linuxState] : MIB_TCP_STATE_CLOSED;
}

// Questions to the kernel's socket diagnostics, over one netlink socket.
class Diag {
 public:
  Diag() : m_fd(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG)) {}
  ~Diag() {
    if (m_fd >= 0) ::close(m_fd);
  }
  Diag(const Diag&) = delete;
  Diag& operator=(const Diag&) = delete;

  // The sockets of one family in the given states (bits of Linux's states);
  // false when the kernel did not give the whole table.
  bool Dump(bool v6, uint32_t states, std::vector<TcpRow>& rows) { return Ask(v6, states, nullptr, true, rows); }

  // The same of the sockets whose remote port is port (network order), which
  // the kernel picks out as it goes through its table, copying no others.
  bool DumpTowards(bool v6, uint32_t states, uint16_t port, std::vector<TcpRow>& rows) {
    Ends towards;
    towards.remotePort = port;
    return Ask(v6, states, &towards, true, rows);
  }

  // The connection with exactly these ends, in whatever state; false when there is none.
  bool Find(bool v6, const Ends& ends, TcpRow* row) {
    std::vector<TcpRow> rows;
    Ask(v6, kListening | kConnected, &ends, false, rows);
    // With no such connection the kernel may answer with a listener of the local end.
    for (const TcpRow& r : rows) {
      if (r.ends == ends && r.state != MIB_TCP_STATE_LISTEN) {
        *row = r;
        return true;
      }
    }
    return false;
  }

 private:
  // The whole table (dump; of the sockets with the ends' ports, where they
  // are not 0), or the one socket with those ends.
  bool Ask(bool v6, uint32_t states, const Ends* ends, bool dump, std::vector<TcpRow>& rows) {
    if (m_fd < 0) return false;
    struct {
      nlmsghdr header;
      inet_diag_req_v2 request;
    } ask{};
    ask.header.nlmsg_len = sizeof ask;
    ask.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    ask.header.nlmsg_flags = NLM_F_REQUEST | (dump ? NLM_F_DUMP : 0);
    ask.header.nlmsg_seq = ++m_sequence;
    ask.request.sdiag_family = v6 ? AF_INET6 : AF_INET;
    ask.request.sdiag_protocol = IPPROTO_TCP;
    ask.request.idiag_states = states;
    if (ends) {
      std::memcpy(ask.request.id.idiag_src, ends->local, v6 ? 16 : 4);
      std::memcpy(ask.request.id.idiag_dst, ends->remote, v6 ? 16 : 4);
      ask.request.id.idiag_sport = static_cast<uint16_t>(ends->localPort);
      ask.request.id.idiag_dport = static_cast<uint16_t>(ends->remotePort);
      ask.request.id.idiag_cookie[0] = ask.request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
    }
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (::sendto(m_fd, &ask, sizeof ask, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) != sizeof ask)
      return false;
    m_buffer.resize(64 * 1024 / sizeof(nlmsghdr));  // aligned as the messages are
    for (;;) {
      const ssize_t received = ::recv(m_fd, m_buffer.data(), m_buffer.size() * sizeof(nlmsghdr), 0);
      if (received < 0 && errno == EINTR) continue;
      if (received <= 0) return false;
      int length = static_cast<int>(received);
      bool answered = false;
      for (const nlmsghdr* h = m_buffer.data(); NLMSG_OK(h, length); h = NLMSG_NEXT(h, length)) {
        if (h->nlmsg_seq != m_sequence) continue;  // the rest of an answer given up on
        if (h->nlmsg_type == NLMSG_DONE) return true;
        if (h->nlmsg_type == NLMSG_ERROR) return false;
        answered = true;
        if (h->nlmsg_type != SOCK_DIAG_BY_FAMILY || h->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg))) continue;
        const auto* socket = static_cast<const inet_diag_msg*>(NLMSG_DATA(h));
        TcpRow& row = rows.emplace_back();
        std::memcpy(row.ends.local, socket->id.idiag_src, v6 ? 16 : 4);
        std::memcpy(row.ends.remote, socket->id.idiag_dst, v6 ? 16 : 4);
        row.ends.localPort = socket->id.idiag_sport;
        row.ends.remotePort = socket->id.idiag_dport;
        row.state = MibState(socket->idiag_state);
        row.inode = socket->idiag_inode;
        row.uid = socket->idiag_uid;
        row.v6 = v6;
        if (socket->idiag_state == kLinuxListen) row.waiting = socket->idiag_rqueue;
      }
      if (answered && !dump) return true;  // one socket is one message
    }
  }

  const int m_fd;
  uint32_t m_sequence = 0;
  std::vector<nlmsghdr> m_buffer;
};

// The inode of the socket that descriptor fd of this process is now, 0 for
// anything else; *uid, when asked for, the socket's user. The descriptor
// belongs to other code that may close it meanwhile, which does no harm here;
// a raw system call, so that a sanitizer that watches descriptors does not
// count this look as a use racing that close. One call on the number costs a
// fraction of a lookup of its name under /proc/self/fd, which follows the link.
uint32_t SocketInode(int fd, uint32_t* uid = nullptr) {
  struct stat st {};
  if (syscall(SYS_newfstatat, fd, "", &st, AT_EMPTY_PATH) != 0 || !S_ISSOCK(st.st_mode)) return 0;
  if (uid) *uid = st.st_uid;
  return static_cast<uint32_t>(st.st_ino);
}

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

// Whose processes this process may look into: its own user's, and everyone's
// when it has the capabilities to (as root has).
class Lookable {
 public:
  Lookable() : m_self(geteuid()), m_everyone(MayLookIntoEveryone()) {}
  bool User(uint32_t uid) const { return m_everyone || uid == m_self; }

 private:
  // Reading another user's descriptors takes passing both the folder's
  // permissions and the tracing check.
  static bool MayLookIntoEveryone() {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
    if (syscall(SYS_capget, &header, data) != 0) return false;
    const auto has = [&](int capability) {
      return (data[CAP_TO_INDEX(capability)].effective & CAP_TO_MASK(capability)) != 0;
    };
    return has(CAP_SYS_PTRACE) && (has(CAP_DAC_READ_SEARCH) || has(CAP_DAC_OVERRIDE));
  }

  const uint32_t m_self;
  const bool m_everyone;
};

// The sockets open in one process, as a look at its descriptors found them.
struct Descriptors {
  std::vector<uint32_t> sockets;  // inodes
  bool whole = false;             // every descriptor was looked at (none when it ended)
  bool ended = false;             // the process is gone
};

// The sockets of process pid (looked at until deadline).
Descriptors SocketsOf(pid_t pid, Clock::time_point deadline = Clock::time_point::max()) {
  Descriptors found;
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%d/fd", static_cast<int>(pid));
  DIR* fds = opendir(path);
  if (!fds) {
    found.ended = found.whole = errno == ENOENT;
    return found;
  }
  const int dir = dirfd(fds);
  char target[64];
  found.whole = true;
  for (unsigned looked = 1; dirent* e = readdir(fds); ++looked) {
    if (looked % 64 == 0 && Clock::now() >= deadline) {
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

// Whether process pid may still be there.
bool MayLive(DWORD pid) {
  char path[32];
  std::snprintf(path, sizeof path, "/proc/%lu", static_cast<unsigned long>(pid));
  struct stat st {};
  return stat(path, &st) == 0 || errno != ENOENT;
}

// Sockets by inode, each with its user as the kernel's socket diagnostics gave it.
using Sockets = std::unordered_map<uint32_t, uint32_t>;

// Socket inodes' owners. A socket asked for is looked for, on the caller's
// thread and for kQuickLook at most, among this process's own files and those
// of the processes of its user that owned the sockets asked for lately; then
// by a walker, a thread that looks through the processes of the users whose
// sockets it looks for (a process's user is its /proc folder's), for all the
// sockets asked for by the time it begins (in a burst, also every other
// connection of those users towards the same remote ends then, so that one
// walk answers a whole burst of new connections to a server), and tells each
// owner as soon as it finds it. A walk costs the descriptors of those users'
// processes, not the machine's. The walks for this process's own user and
// those for other users run apart, neither behind the other. A connection a walk does not find has
// no owner that may be seen (passed in a message, say). A socket of a user
// whose processes this process may not look into is not looked for: its owner
// is not seen, and that is known at once. An owner is remembered with the
// user of its socket, so that an inode number that comes again for another
// user's socket never stands for the one remembered, and while its socket
// lives as far as looks tell: a whole look at a process forgets the sockets it
// no longer holds, and owners that ended go when the cache has grown.
class OwnerCache {
 public:
  // The owner of one socket, known within kWalkWait of this ask (another
  // user's socket: kOtherUsersWalkWait); 0 when none is seen: another user's
  // socket whose processes this process may not look into (its user asked
  // before anything remembered), no process that may be looked into holds
  // it, or the walk that would find it did not end in time.
  DWORD OwnerOf(const TcpRow& row) {
    const auto until = Clock::now() + (row.uid == geteuid() ? kWalkWait : kOtherUsersWalkWait);
    if (!row.inode || !Lookable().User(row.uid)) return 0;
    {
      std::lock_guard<std::mutex> guard(m_lock);
      if (const std::optional<DWORD> pid = Known(row.inode, row.uid)) return *pid;
    }
    Sockets missing{{row.inode, row.uid}};
    LookQuickly(missing);
    std::unique_lock<std::mutex> lock(m_lock);
    if (!missing.empty()) AwaitWalks({&row, 1}, missing, lock, until);
    const DWORD pid = Known(row.inode, row.uid).value_or(0);
    NoteOwner(pid, row.uid);
    Forget(Clock::now());
    return pid;
  }

  // The owners of a table's rows, after the walks that look for them ended.
  void Place(std::vector<TcpRow>& rows) {
    const Lookable lookable;
    Sockets missing;
    {
      std::lock_guard<std::mutex> guard(m_lock);
      for (const TcpRow& r : rows) {
        if (r.inode && lookable.User(r.uid) && !Known(r.inode, r.uid)) missing.emplace(r.inode, r.uid);
      }
    }
    if (!missing.empty()) LookQuickly(missing);
    std::unique_lock<std::mutex> lock(m_lock);
    if (!missing.empty()) AwaitWalks(rows, missing, lock, std::nullopt);
    for (TcpRow& r : rows) r.pid = r.inode && lookable.User(r.uid) ? Known(r.inode, r.uid).value_or(0) : 0;
    Forget(Clock::now());
  }

  // Test side.
  size_t Remembered() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_owners.size();
  }
  void HoldNextWalk(int asks) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_holdUntil = asks > 0 ? std::optional<uint64_t>(m_asks + static_cast<uint64_t>(asks)) : std::nullopt;
    m_asked.notify_all();
  }

 private:
  // The caller's own look, before it waits for a walk.
  static constexpr auto kQuickLook = std::chrono::milliseconds(5);
  // How long a caller waits for its owner at most, from its own ask: for a
  // socket of this process's user, long enough for a walk through that
  // user's processes on a loaded machine (a refusal would turn the user's
  // own program away); for another user's, which is refused unless a process
  // of this user holds it, shorter, so that such sockets hold the caller up
  // less.
  static constexpr auto kWalkWait = std::chrono::milliseconds(2000);
  static constexpr auto kOtherUsersWalkWait = std::chrono::milliseconds(500);
  static constexpr size_t kRecentOwners = 8;
  // A walk in a burst also looks for the other connections towards the
  // remote ends of those asked for, up to this many ends.
  static constexpr size_t kBurstEnds = 4;
  // States whose sockets may be open files: not time-wait, not a connection
  // still waiting for its accept.
  static constexpr uint32_t kOpenStates = kConnected & ~(1u << kLinuxTimeWait) & ~(1u << kLinuxNewSynRecv);

  struct Owner {
    DWORD pid = 0;
    uint32_t uid = 0;        // the socket's user when it was found
    Clock::time_point seen;  // asked for or found last
  };

  // What a look at one process's descriptors found.
  struct Look {
    DWORD pid = 0;
    std::vector<std::pair<uint32_t, uint32_t>> kept;  // (inode, user): remembered as its
    Descriptors held;
  };

  // One set of walks: this process's own user's, or other users'.
  struct Lane {
    bool started = false;
    std::condition_variable asked;                    // sockets wanted for the next walk
    Sockets next;                                     // for the next walk
    std::set<std::pair<bool, uint16_t>> nextTowards;  // their families and remote ports
    bool walking = false;
    Sockets covering;  // what the running walk looks for; only its walker changes it
    uint64_t begun = 0;
    uint64_t done = 0;
    bool foundNotAll = false;  // the last walk did not find every socket it looked for
  };

  // Under m_lock: the owner, when a look found it for the socket's user, or
  // the last walk for that user did not.
  std::optional<DWORD> Known(uint32_t inode, uint32_t uid) {
    if (auto it = m_owners.find(inode); it != m_owners.end()) {
      if (it->second.uid == uid) {
        it->second.seen = Clock::now();
        return it->second.pid;
      }
      m_owners.erase(it);  // the number is another socket's now
    }
    if (auto it = m_ownerless.find(inode); it != m_ownerless.end() && it->second == uid) return 0;
    return std::nullopt;
  }

  // Under m_lock.
  bool Found(uint32_t inode, uint32_t uid) const {
    const auto it = m_owners.find(inode);
    return it != m_owners.end() && it->second.uid == uid;
  }

  // Under m_lock: a new connection most likely comes from a process that
  // opened one lately.
  void NoteOwner(DWORD pid, uint32_t uid) {
    if (!pid || pid == static_cast<DWORD>(getpid())) return;
    std::erase_if(m_recentOwners, [pid](const auto& owner) { return owner.first == pid; });
    m_recentOwners.insert(m_recentOwners.begin(), {pid, uid});
    if (m_recentOwners.size() > kRecentOwners) m_recentOwners.pop_back();
  }

  // Under m_lock: what a look found. Its kept sockets are remembered as the
  // process's (over an owner remembered before when replace: a walk's
  // finding); a whole look also forgets the sockets it no longer holds.
  void Remember(const Look& look, bool replace, Clock::time_point now) {
    auto held = m_held.find(look.pid);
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
      if (!added && !replace) continue;
      it->second = Owner{look.pid, uid, now};
      m_held[look.pid].insert(inode);
    }
    if (held = m_held.find(look.pid); held != m_held.end() && held->second.empty()) m_held.erase(held);
    if (look.held.ended) std::erase_if(m_recentOwners, [&](const auto& owner) { return owner.first == look.pid; });
  }

  // Under m_lock. Past a bound that grows with what was kept last, owners of
  // processes that ended go, and so do those not asked for or found for a
  // while (a table that is not read for a while finds its owners again).
  void Forget(Clock::time_point now) {
    if (m_owners.size() < 2 * m_keptAfterForget + 1024) return;
    std::unordered_set<DWORD> ended;
    for (const auto& [pid, held] : m_held) {
      if (!MayLive(pid)) ended.insert(pid);
    }
    std::erase_if(m_owners, [&](const auto& entry) {
      return ended.count(entry.second.pid) || now - entry.second.seen > std::chrono::seconds(10);
    });
    m_held.clear();
    for (const auto& [inode, owner] : m_owners) m_held[owner.pid].insert(inode);
    m_keptAfterForget = m_owners.size();
  }

  // Without m_lock: this process's own files (no link to read), then the
  // likely owners' of the missing sockets' users, newest first, within
  // kQuickLook but for this process's own and the likeliest owner. Every socket
  // seen is kept: a process that opens connections in a burst has opened
  // more by the time one is asked for.
  void LookQuickly(Sockets& missing) {
    const auto deadline = Clock::now() + kQuickLook;
    const auto found = [&](uint32_t inode, uint32_t uid) {
      if (auto it = missing.find(inode); it != missing.end() && it->second == uid) missing.erase(it);
    };
    std::vector<Look> looks(1);
    looks[0].pid = static_cast<DWORD>(getpid());
    looks[0].held.whole = ForEachOwnDescriptor([&](int fd) {
      uint32_t uid = 0;
      if (const uint32_t inode = SocketInode(fd, &uid)) {
        looks[0].kept.emplace_back(inode, uid);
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
      for (const auto& owner : m_recentOwners) {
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
    for (const Look& look : looks) Remember(look, /*replace=*/false, now);
  }

  // Under m_lock, until the walks that look for the missing sockets (of the
  // rows asked for) ended, or until `until`. Found ones leave missing.
  void AwaitWalks(std::span<const TcpRow> asked, Sockets& missing, std::unique_lock<std::mutex>& lock,
                  std::optional<Clock::time_point> until) {
    const uint32_t self = geteuid();
    uint64_t needed[2] = {0, 0};
    for (const TcpRow& row : asked) {
      const auto socket = missing.find(row.inode);
      if (socket == missing.end()) continue;
      const auto [inode, uid] = *socket;
      const int at = uid != self;
      Lane& lane = m_lanes[at];
      if (!StartWalker(lane)) continue;
      if (lane.walking && lane.covering.count(inode)) {
        needed[at] = std::max(needed[at], lane.begun);
        continue;
      }
      lane.next.emplace(inode, uid);
      lane.nextTowards.emplace(row.v6, static_cast<uint16_t>(row.ends.remotePort));
      needed[at] = lane.begun + 1;
      lane.asked.notify_one();
    }
    ++m_asks;
    m_asked.notify_all();
    const auto ended = [&] {
      std::erase_if(missing, [&](const auto& socket) { return Found(socket.first, socket.second); });
      return missing.empty() || (m_lanes[0].done >= needed[0] && m_lanes[1].done >= needed[1]);
    };
    if (until)
      m_found.wait_until(lock, *until, ended);
    else
      m_found.wait(lock, ended);
  }

  // Under m_lock. A walker lives as long as the process.
  bool StartWalker(Lane& lane) {
    if (lane.started) return true;
    try {
      std::thread([this, &lane] { Walk(lane); }).detach();
      lane.started = true;
    } catch (const std::system_error&) {
      // Owners stay unknown but for the callers' own looks.
    }
    return lane.started;
  }

  void Walk(Lane& lane) {
    Diag diag;
    std::unique_lock<std::mutex> lock(m_lock);
    for (;;) {
      lane.asked.wait(lock, [&] { return !lane.next.empty(); });
      lane.walking = true;
      ++lane.begun;
      lane.covering.swap(lane.next);
      lane.next.clear();
      const std::set<std::pair<bool, uint16_t>> towards = std::move(lane.nextTowards);
      lane.nextTowards.clear();
      if (m_holdUntil)
        m_asked.wait_for(lock, std::chrono::seconds(10), [&] { return !m_holdUntil || m_asks >= *m_holdUntil; });
      m_holdUntil.reset();
      std::unordered_set<uint32_t> users;
      for (const auto& [inode, uid] : lane.covering) users.insert(uid);
      // Several asks at once, or sockets no process held last time (passed
      // in messages, as a program may do with many): a burst, whose other
      // connections there are now are looked for too, so that one walk
      // answers them all. Else the kernel is not asked to go through its
      // table, whose size is the machine's.
      const bool burst = lane.covering.size() > 1 || lane.foundNotAll;
      std::vector<pid_t> likely{getpid()};
      for (const auto& [pid, uid] : m_recentOwners) {
        if (users.count(uid)) likely.push_back(static_cast<pid_t>(pid));
      }
      lock.unlock();
      const Sockets others = burst ? Connections(diag, users, towards) : Sockets{};
      lock.lock();
      lane.covering.insert(others.begin(), others.end());
      lock.unlock();
      LookThroughProcessesOf(users, likely, lane.covering);
      lock.lock();
      std::erase_if(m_ownerless, [&](const auto& entry) { return users.count(entry.second) != 0; });
      lane.foundNotAll = false;
      for (const auto& [inode, uid] : lane.covering) {
        if (Found(inode, uid)) continue;
        m_ownerless.insert_or_assign(inode, uid);
        lane.foundNotAll = true;
      }
      lane.covering.clear();
      lane.walking = false;
      ++lane.done;
      Forget(Clock::now());
      m_found.notify_all();
    }
  }

  // The kernel's connections now of these users towards these remote ends
  // that may be open files; none when there are more ends than a burst has.
  static Sockets Connections(Diag& diag, const std::unordered_set<uint32_t>& users,
                             const std::set<std::pair<bool, uint16_t>>& towards) {
    Sockets sockets;
    if (towards.size() > kBurstEnds) return sockets;
    for (const auto& [v6, port] : towards) {
      std::vector<TcpRow> rows;
      diag.DumpTowards(v6, kOpenStates, port, rows);
      for (const TcpRow& r : rows) {
        if (r.inode && users.count(r.uid)) sockets.emplace(r.inode, r.uid);
      }
    }
    return sockets;
  }

  // On a walker, without m_lock (only it changes covering): the owners of
  // the sockets looked for, told process by process, among the processes of
  // these users (and this one, which reads as root's while it acts as another
  // user), the likely ones first, then the newest first (a new connection most
  // likely comes from a new process): down from the id given last, then down
  // from the highest ones, given before the ids wrapped around. A socket that
  // several hold (a child inherited it) is the first one's.
  void LookThroughProcessesOf(const std::unordered_set<uint32_t>& users, const std::vector<pid_t>& likely,
                              const Sockets& covering) {
    const pid_t self = getpid();
    std::vector<pid_t> pids;
    if (DIR* proc = opendir("/proc")) {
      const int at = dirfd(proc);
      while (dirent* e = readdir(proc)) {
        char* end = nullptr;
        const long pid = std::strtol(e->d_name, &end, 10);
        struct stat st {};
        if (*end || pid <= 0) continue;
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
    // The processes that owned sockets asked for lately go first: on a loaded
    // machine the walk may not get far before its callers' time runs out.
    std::stable_partition(pids.begin(), pids.end(),
                          [&](pid_t pid) { return std::find(likely.begin(), likely.end(), pid) != likely.end(); });
    std::unordered_set<uint32_t> told;
    for (const pid_t pid : pids) {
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
      Remember(look, /*replace=*/true, now);
      if (look.kept.empty()) continue;
      // An owner's other sockets too, as a likely owner's.
      Look rest;
      rest.pid = look.pid;
      for (uint32_t inode : look.held.sockets) {
        if (!covering.count(inode)) rest.kept.emplace_back(inode, look.kept.front().second);
      }
      Remember(rest, /*replace=*/false, now);
      m_found.notify_all();
    }
  }

  std::mutex m_lock;                                               // guards all below
  std::unordered_map<uint32_t, Owner> m_owners;                    // by inode
  std::unordered_map<DWORD, std::unordered_set<uint32_t>> m_held;  // the inodes remembered as each owner's
  Sockets m_ownerless;  // what the last walk for each user looked for and did not find
  size_t m_keptAfterForget = 0;
  std::vector<std::pair<DWORD, uint32_t>> m_recentOwners;  // (pid, the user of its socket), newest first
  Lane m_lanes[2];                                         // this process's own user's, other users'
  std::condition_variable m_found;                         // owners told, or a walk ended
  uint64_t m_asks = 0;                                     // callers that waited for walks
  std::condition_variable m_asked;                         // m_asks grew (test side)
  std::optional<uint64_t> m_holdUntil;                     // test side: the next walk waits for this many asks
};

OwnerCache& Owners() {
  static auto* cache = new OwnerCache;  // outlives statics
  return *cache;
}

// A table as a whole read with some of its rows replaced and some added,
// so that a change does not copy the whole read.
struct Snapshot {
  std::shared_ptr<const std::vector<TcpRow>> whole;
  std::vector<size_t> replaced;  // rows of whole, ascending
  std::vector<TcpRow> changed;   // the rows in their place, then the ones added

  size_t size() const { return (whole ? whole->size() : 0) - replaced.size() + changed.size(); }

  template <class Each>
  void ForEach(Each each) const {
    auto next = replaced.begin();
    for (size_t i = 0; whole && i < whole->size(); ++i) {
      if (next != replaced.end() && *next == i)
        ++next;
      else
        each((*whole)[i]);
    }
    for (const TcpRow& r : changed) each(r);
  }
};
using Rows = std::shared_ptr<const Snapshot>;

// The kernel's whole table of one family in the given states, owners placed;
// null when the kernel did not answer.
std::shared_ptr<std::vector<TcpRow>> WholeTable(Diag& diag, bool v6, uint32_t states) {
  auto rows = std::make_shared<std::vector<TcpRow>>();
  if (!diag.Dump(v6, states, *rows)) return nullptr;
  Owners().Place(*rows);
  return rows;
}

// Listeners cost little (the kernel keeps them apart); a whole table each time.
class WholeRead {
 public:
  WholeRead(bool v6, uint32_t states) : m_v6(v6), m_states(states) {}
  Rows Read() {
    Diag diag;
    auto whole = WholeTable(diag, m_v6, m_states);
    return whole ? std::make_shared<Snapshot>(Snapshot{std::move(whole), {}, {}}) : nullptr;
  }

 private:
  const bool m_v6;
  const uint32_t m_states;
};

// A whole read of the connections with its rows found by their ends.
struct WholeConnections {
  std::shared_ptr<const std::vector<TcpRow>> rows;
  std::vector<uint32_t> slots;  // open addressing: row + 1, 0 when free
  Clock::time_point begun;

  static WholeConnections Read(bool v6) {
    WholeConnections whole;
    whole.begun = Clock::now();
    Diag diag;
    auto rows = WholeTable(diag, v6, kConnected);
    if (!rows) return whole;
    size_t capacity = 16;
    while (capacity < 2 * rows->size()) capacity *= 2;
    whole.slots.assign(capacity, 0);
    for (size_t i = 0; i < rows->size(); ++i) {
      size_t slot = EndsHash{}((*rows)[i].ends) & (capacity - 1);
      while (whole.slots[slot]) slot = (slot + 1) & (capacity - 1);
      whole.slots[slot] = static_cast<uint32_t>(i + 1);
    }
    whole.rows = std::move(rows);
    return whole;
  }

  std::optional<size_t> Find(const Ends& ends) const {
    if (slots.empty()) return std::nullopt;
    for (size_t slot = EndsHash{}(ends) & (slots.size() - 1); slots[slot]; slot = (slot + 1) & (slots.size() - 1))
      if ((*rows)[slots[slot] - 1].ends == ends) return slots[slot] - 1;
    return std::nullopt;
  }
};

// Connections, without walking the kernel's whole hash of them on each call.
// What a caller can know of is this process's own connections, the other end
// of each and the connections waiting on its listeners: each call has these
// looked at (this process's descriptors; a socket not seen before and its
// other end are looked up by their ends) in a look that begins after it
// called, so they are listed as they are from when they open. One look runs at
// a time and serves every caller that came before it began, so callers at once
// do not each walk the descriptors. The rest come from a whole read, renewed
// after kRenewAfter by the call that finds it so, once it has its table, while
// the others go on with the old one. A call waits for a whole read that began
// after it when there is none or it is older than kLongestReuse, and when a
// listener of this process holds connections whose other ends were not seen
// (another process's, or ones opened meanwhile: a few looks first).
class ConnectionRead {
 public:
  explicit ConnectionRead(bool v6) : m_v6(v6) {}

  Rows Read() {
    Diag diag;
    std::unique_lock<std::mutex> lock(m_state);
    std::vector<uint64_t> looks;  // this call's, whose findings stay until it has its table
    const auto done = [&](Rows rows) {
      for (uint64_t id : looks) m_looking.erase(m_looking.find(id));
      return rows;
    };
    for (int look = 0; look < kLooksBeforeWhole; ++look) {
      const Look& found = LookAfterNow(diag, lock, looks);
      if (!found.listed || !m_whole.rows || Clock::now() - m_whole.begun > kLongestReuse) break;
      if (found.waitingKnown) {
        Rows rows = Assembled();
        if (!m_wholeReading && Clock::now() - m_whole.begun > kRenewAfter) ReadWhole(lock);  // for later callers
        return done(rows);
      }
    }
    // A whole read that began after this call.
    for (const uint64_t needed = m_wholeStarted + 1; m_wholeFinished < needed;) {
      if (m_wholeReading)
        m_wholeDone.wait(lock);
      else
        ReadWhole(lock);
    }
    return done(m_whole.rows ? Assembled() : nullptr);
  }

 private:
  static constexpr auto kRenewAfter = std::chrono::seconds(2);
  static constexpr auto kLongestReuse = std::chrono::seconds(5);
  static constexpr int kLooksBeforeWhole = 3;

  // The last look that ended.
  struct Look {
    uint64_t id = 0;
    bool listed = false;  // the listeners were listed
    bool waitingKnown = false;  // what waited on them then was seen in it (WaitingKnown)
  };

  struct OwnSocket {
    uint64_t look = 0;  // the last look that found it; 0: not described yet
    bool tcp = false;
    bool v6 = false;
    bool connected = false;
    bool mappedPeerLooked = false;  // an IPv4 connection's other end was looked for in the IPv6 table
    Ends ends;
  };

  // A connection of this process or the other end of one.
  struct Seen {
    TcpRow row;
    uint64_t firstLook = 0;  // the look that found it
    uint64_t look = 0;       // the last look that found it
    bool placed = false;     // its owner is known
    bool gone = false;       // not in the kernel's table
  };

  // Reads the table whole without m_state; a failed read keeps the last one.
  void ReadWhole(std::unique_lock<std::mutex>& lock) {
    m_wholeReading = true;
    const uint64_t mine = ++m_wholeStarted;
    const uint64_t lookedBefore = m_looks;  // what later looks find is newer than the whole read
    lock.unlock();
    WholeConnections whole = WholeConnections::Read(m_v6);
    lock.lock();
    if (whole.rows) {
      m_whole = std::move(whole);
      m_wholeAfter = lookedBefore;
      m_assembled = nullptr;
    }
    m_wholeFinished = mine;
    m_wholeReading = false;
    m_wholeDone.notify_all();
  }

  // A look that began after this call: its own, or the one of a caller that
  // began it meanwhile. Its findings stay until the call has its table.
  const Look& LookAfterNow(Diag& diag, std::unique_lock<std::mutex>& lock, std::vector<uint64_t>& looks) {
    const uint64_t needed = m_looks + 1;
    m_looking.insert(needed);
    looks.push_back(needed);
    while (m_look.id < needed) {
      if (m_lookRunning) {
        m_lookDone.wait(lock);
        continue;
      }
      m_lookRunning = true;
      Look look;
      look.id = ++m_looks;
      lock.unlock();
      std::vector<TcpRow> listeners;  // before the look: what waits on them then is seen in it
      look.listed = diag.Dump(m_v6, kListening, listeners);
      const std::vector<std::pair<uint32_t, int>> sockets = OwnSockets();
      lock.lock();
      See(diag, look.id, sockets);
      look.waitingKnown = look.listed && WaitingKnown(listeners, look.id);  // once for all it serves
      m_look = look;
      m_lookRunning = false;
      m_lookDone.notify_all();
    }
    return m_look;
  }

  // This process's sockets (inode, descriptor).
  static std::vector<std::pair<uint32_t, int>> OwnSockets() {
    std::vector<std::pair<uint32_t, int>> sockets;
    ForEachOwnDescriptor([&](int fd) {
      if (const uint32_t inode = SocketInode(fd)) sockets.emplace_back(inode, fd);
      return true;
    });
    return sockets;
  }

  // What look `id` found: sockets not seen before are looked up, and so is
  // the other end of their connections. What no look since the oldest one
  // still in progress found is gone.
  void See(Diag& diag, uint64_t id, const std::vector<std::pair<uint32_t, int>>& sockets) {
    const DWORD self = static_cast<DWORD>(getpid());
    for (const auto& [inode, fd] : sockets) {
      OwnSocket& socket = m_own[inode];
      if ((!socket.look || (socket.tcp && !socket.connected)) && !Describe(fd, inode, &socket)) {
        m_own.erase(inode);
        continue;
      }
      socket.look = std::max(socket.look, id);
      if (socket.tcp && socket.connected && socket.v6 == m_v6) SeeOwn(diag, id, socket, inode, self);
      if (socket.tcp && socket.connected && m_v6 && !socket.v6) SeeMappedPeer(diag, id, socket);
    }
    const uint64_t oldest = *m_looking.begin();  // what a look still in progress found stays
    std::erase_if(m_own, [&](const auto& entry) { return entry.second.look < oldest; });
    const size_t before = m_seen.size();
    std::erase_if(m_seen, [&](const auto& entry) { return entry.second.look < oldest; });
    if (m_seen.size() != before) m_assembled = nullptr;
    PlaceOwners();
  }

  // False when the descriptor is no longer that socket.
  static bool Describe(int fd, uint32_t inode, OwnSocket* socket) {
    sockaddr_storage local{}, remote{};
    socklen_t localLength = sizeof local, remoteLength = sizeof remote;
    int protocol = 0;
    socklen_t length = sizeof protocol;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &localLength) != 0) return false;
    *socket = OwnSocket{};
    socket->tcp = (local.ss_family == AF_INET || local.ss_family == AF_INET6) &&
                  getsockopt(fd, SOL_SOCKET, SO_PROTOCOL, &protocol, &length) == 0 && protocol == IPPROTO_TCP;
    socket->v6 = local.ss_family == AF_INET6;
    if (socket->tcp) {
      socket->connected = getpeername(fd, reinterpret_cast<sockaddr*>(&remote), &remoteLength) == 0;
      if (socket->connected) {
        Endpoint(local, socket->ends.local, &socket->ends.localPort);
        Endpoint(remote, socket->ends.remote, &socket->ends.remotePort);
      }
    }
    return SocketInode(fd) == inode;
  }

  static void Endpoint(const sockaddr_storage& address, UCHAR* bytes, DWORD* port) {
    if (address.ss_family == AF_INET6) {
      const auto& a = reinterpret_cast<const sockaddr_in6&>(address);
      std::memcpy(bytes, &a.sin6_addr, 16);
      *port = a.sin6_port;
    } else {
      const auto& a = reinterpret_cast<const sockaddr_in&>(address);
      std::memcpy(bytes, &a.sin_addr, 4);
      *port = a.sin_port;
    }
  }

  void SeeOwn(Diag& diag, uint64_t id, const OwnSocket& socket, uint32_t inode, DWORD self) {
    const Ends other = Reversed(socket.ends);
    auto seen = m_seen.find(socket.ends);
    if (seen != m_seen.end() && seen->second.row.inode == inode) {
      seen->second.look = std::max(seen->second.look, id);
      auto peer = m_seen.find(other);
      if (peer != m_seen.end()) peer->second.look = std::max(peer->second.look, id);
      return;
    }
    TcpRow row;
    if (!diag.Find(m_v6, socket.ends, &row) || row.inode != inode) return;  // closed meanwhile
    row.pid = self;
    Note(id, row, true, false);
    TcpRow peer;
    if (!diag.Find(m_v6, other, &peer)) {
      peer.ends = other;
      Note(id, peer, true, true);  // so that an older row with these ends does not stand for it
      return;
    }
    auto known = m_seen.find(other);
    if (known != m_seen.end() && !known->second.gone && peer.inode && known->second.row.inode == peer.inode)
      known->second.look = std::max(known->second.look, id);  // the same socket, seen as this process's own
    else
      Note(id, peer, !peer.inode, false);
  }

  // The other end of this process's IPv4 connection may be a dual-stack
  // socket, which the IPv6 table lists under the IPv4-mapped addresses
  // (::ffff:a.b.c.d); it is looked for once, then kept while it lasts.
  void SeeMappedPeer(Diag& diag, uint64_t id, OwnSocket& socket) {
    Ends other;
    for (UCHAR* mapped : {other.local, other.remote}) mapped[10] = mapped[11] = 0xff;
    std::memcpy(other.local + 12, socket.ends.remote, 4);
    std::memcpy(other.remote + 12, socket.ends.local, 4);
    other.localPort = socket.ends.remotePort;
    other.remotePort = socket.ends.localPort;
    if (socket.mappedPeerLooked) {
      auto seen = m_seen.find(other);
      if (seen != m_seen.end()) seen->second.look = std::max(seen->second.look, id);
      return;
    }
    socket.mappedPeerLooked = true;
    TcpRow peer;
    if (diag.Find(true, other, &peer)) Note(id, peer, !peer.inode, false);  // none: an IPv4 socket
  }

  void Note(uint64_t id, const TcpRow& row, bool placed, bool gone) {
    m_seen[row.ends] = Seen{row, id, id, placed, gone};
    m_assembled = nullptr;
  }

  // Connections waiting on this process's listeners, as the kernel counted
  // them before look `id`, are all other ends of its own connections, or
  // accepted since.
  bool WaitingKnown(const std::vector<TcpRow>& listeners, uint64_t id) const {
    static const UCHAR kAny[16] = {};
    for (const TcpRow& listener : listeners) {
      if (!listener.waiting || !m_own.count(listener.inode)) continue;
      const bool any = std::memcmp(listener.ends.local, kAny, sizeof kAny) == 0;
      uint32_t known = 0;
      for (const auto& [ends, seen] : m_seen) {
        // Waiting still, or accepted since the listener was asked.
        const bool waiting = !seen.row.inode || seen.firstLook >= id;
        if (seen.gone || !waiting || seen.row.state == MIB_TCP_STATE_TIME_WAIT ||
            ends.localPort != listener.ends.localPort ||
            (!any && std::memcmp(ends.local, listener.ends.local, sizeof ends.local) != 0))
          continue;
        ++known;
      }
      if (known < listener.waiting) return false;
    }
    return true;
  }

  // The other ends' owners: this process for its own sockets, else as the cache finds them.
  void PlaceOwners() {
    const DWORD self = static_cast<DWORD>(getpid());
    std::vector<TcpRow> rows;
    for (auto& [ends, seen] : m_seen) {
      if (seen.placed) continue;
      if (m_own.count(seen.row.inode)) {
        seen.row.pid = self;
        seen.placed = true;
      } else {
        rows.push_back(seen.row);
      }
    }
    if (rows.empty()) return;
    Owners().Place(rows);
    for (const TcpRow& r : rows) {
      Seen& seen = m_seen[r.ends];
      seen.row.pid = r.pid;
      seen.placed = true;
    }
  }

  // The whole read with what looks found since it began in place of its rows.
  Rows Assembled() {
    if (m_assembled) return m_assembled;
    auto table = std::make_shared<Snapshot>();
    table->whole = m_whole.rows;
    std::vector<std::pair<size_t, const Seen*>> replacing;
    std::vector<const Seen*> adding;
    for (const auto& [ends, seen] : m_seen) {
      if (seen.firstLook <= m_wholeAfter) continue;  // in the whole read
      if (auto at = m_whole.Find(ends))
        replacing.emplace_back(*at, &seen);
      else if (!seen.gone)
        adding.push_back(&seen);
    }
    std::sort(replacing.begin(), replacing.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& [at, seen] : replacing) {
      table->replaced.push_back(at);
      if (!seen->gone) table->changed.push_back(seen->row);
    }
    for (const Seen* seen : adding) table->changed.push_back(seen->row);
    m_assembled = std::move(table);
    return m_assembled;
  }

  const bool m_v6;
  std::mutex m_state;  // guards all below
  std::condition_variable m_wholeDone;
  WholeConnections m_whole;
  uint64_t m_wholeAfter = 0;  // the last look begun before m_whole was
  bool m_wholeReading = false;
  uint64_t m_wholeStarted = 0;
  uint64_t m_wholeFinished = 0;
  std::unordered_map<Ends, Seen, EndsHash> m_seen;
  std::unordered_map<uint32_t, OwnSocket> m_own;  // by inode
  uint64_t m_looks = 0;                // looks begun
  std::multiset<uint64_t> m_looking;  // looks whose callers do not have their table yet
  bool m_lookRunning = false;
  std::condition_variable m_lookDone;
  Look m_look;
  Rows m_assembled;  // null when it is to be made again
};

// Reading the kernel's table costs, so callers at once share a read: a caller
// takes the first read that began after it called, which sees every socket it
// knows of, and one read serves everyone who came while the one before it ran.
template <class Source>
class SharedTable {
 public:
  template <class... Args>
  explicit SharedTable(Args... args) : m_source(args...) {}

  // null when the kernel did not answer.
  Rows Fresh() {
    std::unique_lock<std::mutex> lock(m_lock);
    const uint64_t needed = m_started + 1;
    while (m_finished < needed) {
      if (m_reading) {
        m_done.wait(lock);
        continue;
      }
      m_reading = true;
      const uint64_t mine = ++m_started;
      lock.unlock();
      Rows rows = m_source.Read();
      lock.lock();
      m_rows = std::move(rows);
      m_finished = mine;
      m_reading = false;
      m_done.notify_all();
    }
    return m_rows;
  }

 private:
  Source m_source;  // only the reader of the moment
  std::mutex m_lock;
  std::condition_variable m_done;
  bool m_reading = false;   // under m_lock
  uint64_t m_started = 0;   // under m_lock
  uint64_t m_finished = 0;  // under m_lock
  Rows m_rows;              // under m_lock: the last finished read
};

// One per family and class: the kernel leaves out the states a class does not list.
Rows FreshTable(bool v6, TCP_TABLE_CLASS tableClass) {
  using Whole = SharedTable<WholeRead>;
  // These outlive statics.
  static auto* listeners = new Whole[2]{Whole(false, kListening), Whole(true, kListening)};
  static auto* connections = new ConnectionRead[2]{ConnectionRead(false), ConnectionRead(true)};
  static auto* all = new Whole[2]{Whole(false, kListening | kConnected), Whole(true, kListening | kConnected)};
  switch (tableClass) {
    case TCP_TABLE_OWNER_PID_LISTENER: return listeners[v6].Fresh();
    case TCP_TABLE_OWNER_PID_CONNECTIONS: return connections[v6].Read();
    default: return all[v6].Fresh();
  }
}

template <class Row>
auto SortKey(const Row& r) {
  if constexpr (std::is_same_v<Row, MIB_TCPROW_OWNER_PID>) {
    return std::make_tuple(ntohl(r.dwLocalAddr), ntohs(static_cast<uint16_t>(r.dwLocalPort)), ntohl(r.dwRemoteAddr),
                           ntohs(static_cast<uint16_t>(r.dwRemotePort)));
  } else {
    return std::make_tuple(std::string(reinterpret_cast<const char*>(r.ucLocalAddr), 16),
                           ntohs(static_cast<uint16_t>(r.dwLocalPort)),
                           std::string(reinterpret_cast<const char*>(r.ucRemoteAddr), 16),
                           ntohs(static_cast<uint16_t>(r.dwRemotePort)));
  }
}

template <class Table, class Row>
DWORD Fill(const Snapshot& rows, PVOID out, DWORD* size, BOOL order) {
  const size_t needed = offsetof(Table, table) + std::max<size_t>(1, rows.size()) * sizeof(Row);
  if (!out || *size < needed) {
    *size = static_cast<DWORD>(needed);
    return ERROR_INSUFFICIENT_BUFFER;
  }
  auto* table = static_cast<Table*>(out);
  table->dwNumEntries = static_cast<DWORD>(rows.size());
  size_t i = 0;
  rows.ForEach([&](const TcpRow& from) {
    const Ends& r = from.ends;
    Row& row = table->table[i++];
    row = Row{};
    if constexpr (std::is_same_v<Row, MIB_TCPROW_OWNER_PID>) {
      std::memcpy(&row.dwLocalAddr, r.local, 4);
      std::memcpy(&row.dwRemoteAddr, r.remote, 4);
    } else {
      std::memcpy(row.ucLocalAddr, r.local, 16);
      std::memcpy(row.ucRemoteAddr, r.remote, 16);
    }
    row.dwLocalPort = r.localPort;
    row.dwRemotePort = r.remotePort;
    row.dwState = from.state;
    row.dwOwningPid = from.pid;
  });
  if (order)
    std::sort(table->table, table->table + rows.size(),
              [](const Row& a, const Row& b) { return SortKey(a) < SortKey(b); });
  return NO_ERROR;
}

}  // namespace

DWORD GetExtendedTcpTable(PVOID tcpTable, DWORD* size, BOOL order, ULONG family, TCP_TABLE_CLASS tableClass,
                          ULONG) {
  if (!size || (family != AF_INET && family != AF_INET6) ||
      (tableClass != TCP_TABLE_OWNER_PID_LISTENER && tableClass != TCP_TABLE_OWNER_PID_CONNECTIONS &&
       tableClass != TCP_TABLE_OWNER_PID_ALL))
    return ERROR_INVALID_PARAMETER;
  const bool v6 = family == AF_INET6;
  const Rows rows = FreshTable(v6, tableClass);
  if (!rows) return ERROR_NOT_SUPPORTED;
  return v6 ? Fill<MIB_TCP6TABLE_OWNER_PID, MIB_TCP6ROW_OWNER_PID>(*rows, tcpTable, size, order)
            : Fill<MIB_TCPTABLE_OWNER_PID, MIB_TCPROW_OWNER_PID>(*rows, tcpTable, size, order);
}

namespace {

// The one connection with the row's ends, from the kernel's socket
// diagnostics, which also give the user that made it; its owner within a
// bounded time, as Windows' row carries it. Another user's connection whose
// owner is not seen says so.
template <class Row>
DWORD OwnerOfOne(Row* row) {
  constexpr bool v6 = std::is_same_v<Row, MIB_TCP6ROW_OWNER_PID>;
  if (!row) return ERROR_INVALID_PARAMETER;
  Ends ends;
  if constexpr (v6) {
    std::memcpy(ends.local, row->ucLocalAddr, 16);
    std::memcpy(ends.remote, row->ucRemoteAddr, 16);
  } else {
    std::memcpy(ends.local, &row->dwLocalAddr, 4);
    std::memcpy(ends.remote, &row->dwRemoteAddr, 4);
  }
  ends.localPort = row->dwLocalPort & 0xffff;
  ends.remotePort = row->dwRemotePort & 0xffff;
  thread_local Diag diag;  // one netlink socket a thread, not one a question
  TcpRow found;
  if (!diag.Find(v6, ends, &found)) return ERROR_NOT_FOUND;
  row->dwState = found.state;
  row->dwOwningPid = Owners().OwnerOf(found);
  return !row->dwOwningPid && found.inode && found.uid != geteuid() ? ERROR_ACCESS_DENIED : NO_ERROR;
}

}  // namespace

DWORD GetOwnerPidFromTcpEntry(PMIB_TCPROW_OWNER_PID row) { return OwnerOfOne(row); }
DWORD GetOwnerPidFromTcp6Entry(PMIB_TCP6ROW_OWNER_PID row) { return OwnerOfOne(row); }

namespace win32test {

size_t RememberedSocketOwners() { return Owners().Remembered(); }
void HoldNextOwnerWalk(int asks) { Owners().HoldNextWalk(asks); }

}  // namespace win32test
