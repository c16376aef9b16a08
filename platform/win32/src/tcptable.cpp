// The TCP table from the kernel's socket diagnostics (netlink: binary rows,
// filtered by state in the kernel), each socket's owner found by its inode
// among the processes' open files. A whole read walks the kernel's whole hash
// of connections, which costs milliseconds, so the connections table is read
// whole only now and then (ConnectionRead says when) and what this process can
// know of is looked up by its ends on each call. Owners are remembered while
// their sockets live; a new socket is looked for among this process's own
// files first, then among the processes that owned sockets asked for lately,
// and only then through every process, on a thread of its own, in one walk
// that serves every connection there is when it begins (OwnerCache). Another
// user's socket, whose owner this process may not see, is not looked for.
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
};

// Linux's TCP states, as socket diagnostics number them.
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
  bool Dump(bool v6, uint32_t states, std::vector<TcpRow>& rows) { return Ask(v6, states, nullptr, rows); }

  // The connection with exactly these ends, in whatever state; false when there is none.
  bool Find(bool v6, const Ends& ends, TcpRow* row) {
    std::vector<TcpRow> rows;
    Ask(v6, kListening | kConnected, &ends, rows);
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
  // The whole table, or (ends) the one socket with those ends.
  bool Ask(bool v6, uint32_t states, const Ends* ends, std::vector<TcpRow>& rows) {
    if (m_fd < 0) return false;
    struct {
      nlmsghdr header;
      inet_diag_req_v2 request;
    } ask{};
    ask.header.nlmsg_len = sizeof ask;
    ask.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    ask.header.nlmsg_flags = NLM_F_REQUEST | (ends ? 0 : NLM_F_DUMP);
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
        if (socket->idiag_state == kLinuxListen) row.waiting = socket->idiag_rqueue;
      }
      if (answered && ends) return true;  // one socket is one message
    }
  }

  const int m_fd;
  uint32_t m_sequence = 0;
  std::vector<nlmsghdr> m_buffer;
};

// The inode of the socket that descriptor fd of this process is now, 0 for
// anything else. The descriptor belongs to other code that may close it
// meanwhile, which does no harm here; a raw system call, so that a sanitizer
// that watches descriptors does not count this look as a use racing that
// close. One call on the number costs a fraction of a lookup of its name under
// /proc/self/fd, which follows the link.
uint32_t SocketInode(int fd) {
  struct stat st {};
  return syscall(SYS_newfstatat, fd, "", &st, AT_EMPTY_PATH) == 0 && S_ISSOCK(st.st_mode)
             ? static_cast<uint32_t>(st.st_ino)
             : 0;
}

// The descriptors of this process, by their names under /proc/self/fd.
template <class Each>
void ForEachOwnDescriptor(Each each) {
  DIR* fds = opendir("/proc/self/fd");
  if (!fds) return;
  while (dirent* e = readdir(fds)) {
    if (e->d_name[0] == '.') continue;
    if (!each(std::atoi(e->d_name))) break;
  }
  closedir(fds);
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

// The inodes of the sockets open in process pid (looked at until deadline).
std::vector<uint32_t> SocketsOf(pid_t pid, Clock::time_point deadline = Clock::time_point::max()) {
  std::vector<uint32_t> found;
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%d/fd", static_cast<int>(pid));
  DIR* fds = opendir(path);
  if (!fds) return found;
  const int dir = dirfd(fds);
  char target[64];
  for (unsigned looked = 1; dirent* e = readdir(fds); ++looked) {
    if (looked % 64 == 0 && Clock::now() >= deadline) break;
    if (e->d_name[0] == '.') continue;
    const ssize_t n = readlinkat(dir, e->d_name, target, sizeof target - 1);
    if (n <= 8 || std::strncmp(target, "socket:[", 8) != 0) continue;
    target[n] = '\0';
    found.push_back(static_cast<uint32_t>(std::strtoul(target + 8, nullptr, 10)));
  }
  closedir(fds);
  return found;
}

// Socket inodes' owners. A socket asked for is looked for, on the caller's
// thread and for kQuickLook at most, among this process's own files and those
// of the processes that owned the sockets asked for lately; then by the walker,
// a thread that looks through every process for every connection in the
// kernel's tables when it begins, so that one walk answers a whole burst of
// new connections, and tells each owner as soon as it finds it. A connection
// it does not find has no owner that may be seen (passed in a message, say).
// A socket of a user whose processes this process may not look into is not
// looked for: its owner is not seen, and that is known at once.
class OwnerCache {
 public:
  // The owner of one socket, known within a bounded time; 0 when none is seen:
  // no process that may be looked into holds it, or the walk that would find
  // it did not end within kWalkWait of being asked for.
  DWORD OwnerOf(const TcpRow& row) {
    if (!row.inode) return 0;
    {
      std::lock_guard<std::mutex> guard(m_lock);
      if (const std::optional<DWORD> pid = Known(row.inode)) return *pid;
    }
    if (!Lookable().User(row.uid)) return 0;
    std::unordered_set<uint32_t> missing{row.inode};
    LookQuickly(missing);
    std::unique_lock<std::mutex> lock(m_lock);
    if (!missing.empty()) AwaitWalk(missing, lock, /*bounded=*/true);
    const DWORD pid = Known(row.inode).value_or(0);
    NoteOwner(pid);
    return pid;
  }

  // The owners of a table's rows, after the walk that looks for them ended.
  void Place(std::vector<TcpRow>& rows) {
    const Lookable lookable;
    std::unordered_set<uint32_t> missing;
    {
      std::lock_guard<std::mutex> guard(m_lock);
      for (const TcpRow& r : rows) {
        if (r.inode && !Known(r.inode) && lookable.User(r.uid)) missing.insert(r.inode);
      }
    }
    if (!missing.empty()) LookQuickly(missing);
    std::unique_lock<std::mutex> lock(m_lock);
    if (!missing.empty()) AwaitWalk(missing, lock, /*bounded=*/false);
    for (TcpRow& r : rows) r.pid = r.inode ? Known(r.inode).value_or(0) : 0;
    Forget(Clock::now());
  }

 private:
  // The caller's own look, before it waits for the walker.
  static constexpr auto kQuickLook = std::chrono::milliseconds(5);
  // How long callers wait for one walk at most, counted from the first ask
  // for it: a walk that takes longer (other programs of the user hold very
  // many descriptors) holds them up once, not once each.
  static constexpr auto kWalkWait = std::chrono::milliseconds(500);
  static constexpr size_t kRecentOwners = 8;

  struct Owner {
    DWORD pid = 0;
    Clock::time_point seen;  // asked for or found last
  };

  // Under m_lock: the owner, when a look found it or the last walk did not.
  std::optional<DWORD> Known(uint32_t inode) {
    if (auto it = m_owners.find(inode); it != m_owners.end()) {
      it->second.seen = Clock::now();
      return it->second.pid;
    }
    if (m_ownerless.count(inode)) return 0;
    return std::nullopt;
  }

  // Under m_lock: a new connection most likely comes from a process that
  // opened one lately.
  void NoteOwner(DWORD pid) {
    if (!pid || pid == static_cast<DWORD>(getpid())) return;
    std::erase(m_recentOwners, pid);
    m_recentOwners.insert(m_recentOwners.begin(), pid);
    if (m_recentOwners.size() > kRecentOwners) m_recentOwners.pop_back();
  }

  // Under m_lock. Owners of sockets that left every table go; a table that
  // is not read for a while (listeners, the other family) finds its owners again.
  void Forget(Clock::time_point now) {
    if (m_owners.size() < 2 * m_keptAfterForget + 1024) return;
    std::erase_if(m_owners, [&](const auto& entry) { return now - entry.second.seen > std::chrono::seconds(10); });
    m_keptAfterForget = m_owners.size();
  }

  // Without m_lock: this process's own files (no link to read), then the
  // likely owners' newest first. Every socket seen is kept: a process that
  // opens connections in a burst has opened more by the time one is asked for.
  void LookQuickly(std::unordered_set<uint32_t>& missing) {
    const auto deadline = Clock::now() + kQuickLook;
    const DWORD self = static_cast<DWORD>(getpid());
    std::vector<std::pair<uint32_t, DWORD>> found;
    ForEachOwnDescriptor([&](int fd) {
      if (const uint32_t inode = SocketInode(fd)) {
        found.emplace_back(inode, self);
        missing.erase(inode);
      }
      return Clock::now() < deadline;
    });
    std::vector<DWORD> likely;
    {
      std::lock_guard<std::mutex> guard(m_lock);
      likely = m_recentOwners;
    }
    for (DWORD pid : likely) {
      if (missing.empty() || Clock::now() >= deadline) break;
      for (uint32_t inode : SocketsOf(static_cast<pid_t>(pid), deadline)) {
        found.emplace_back(inode, pid);
        missing.erase(inode);
      }
    }
    std::lock_guard<std::mutex> guard(m_lock);
    const auto now = Clock::now();
    for (const auto& [inode, pid] : found) m_owners.emplace(inode, Owner{pid, now});
  }

  // Under m_lock, until the walks that look for the missing inodes ended, or
  // (bounded) kWalkWait after the first ask for the last of them. Found ones
  // leave missing.
  void AwaitWalk(std::unordered_set<uint32_t>& missing, std::unique_lock<std::mutex>& lock, bool bounded) {
    if (!StartWalker()) return;
    uint64_t needed = 0;
    for (uint32_t inode : missing) {
      if (m_walking && m_covering.count(inode)) {
        needed = std::max(needed, m_walksBegun);
        continue;
      }
      if (!m_nextAsked) m_nextAsked = Clock::now();
      m_wanted.insert(inode);
      needed = m_walksBegun + 1;
    }
    const bool next = needed > m_walksBegun;
    if (next) m_walkWanted.notify_one();
    const auto ended = [&] {
      std::erase_if(missing, [&](uint32_t inode) { return m_owners.count(inode) != 0; });
      return missing.empty() || m_walksDone >= needed;
    };
    if (bounded)
      m_found.wait_until(lock, (next ? *m_nextAsked : m_walkAsked) + kWalkWait, ended);
    else
      m_found.wait(lock, ended);
  }

  // Under m_lock. The walker lives as long as the process.
  bool StartWalker() {
    if (m_walker) return true;
    try {
      std::thread([this] { Walk(); }).detach();
      m_walker = true;
    } catch (const std::system_error&) {
      // Owners stay unknown but for the callers' own looks.
    }
    return m_walker;
  }

  void Walk() {
    Diag diag;
    std::unique_lock<std::mutex> lock(m_lock);
    for (;;) {
      m_walkWanted.wait(lock, [this] { return m_nextAsked.has_value(); });
      m_walking = true;
      m_walkAsked = *m_nextAsked;
      m_nextAsked.reset();
      ++m_walksBegun;
      m_covering.swap(m_wanted);
      m_wanted.clear();
      lock.unlock();
      const std::vector<uint32_t> connections = Connections(diag);
      lock.lock();
      m_covering.insert(connections.begin(), connections.end());
      lock.unlock();
      LookThroughEveryProcess();
      lock.lock();
      std::erase_if(m_covering, [&](uint32_t inode) { return m_owners.count(inode) != 0; });
      m_ownerless.swap(m_covering);
      m_covering.clear();
      m_walking = false;
      ++m_walksDone;
      Forget(Clock::now());
      m_found.notify_all();
    }
  }

  // The kernel's connections now, of the users whose processes may be looked into.
  static std::vector<uint32_t> Connections(Diag& diag) {
    const Lookable lookable;
    std::vector<uint32_t> inodes;
    for (const bool v6 : {false, true}) {
      std::vector<TcpRow> rows;
      diag.Dump(v6, kConnected, rows);
      for (const TcpRow& r : rows) {
        if (r.inode && lookable.User(r.uid)) inodes.push_back(r.inode);
      }
    }
    return inodes;
  }

  // On the walker, without m_lock (only the walker changes m_covering): the
  // owners of the sockets looked for, told process by process, the newest
  // first (a new connection most likely comes from a new process): down from
  // the id given last, then down from the highest ones, given before the ids
  // wrapped around.
  void LookThroughEveryProcess() {
    std::vector<pid_t> pids;
    if (DIR* proc = opendir("/proc")) {
      while (dirent* e = readdir(proc)) {
        char* end = nullptr;
        const long pid = std::strtol(e->d_name, &end, 10);
        if (!*end && pid > 0) pids.push_back(static_cast<pid_t>(pid));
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
    std::vector<uint32_t> owned;
    for (const pid_t pid : pids) {
      owned.clear();
      for (uint32_t inode : SocketsOf(pid)) {
        if (m_covering.count(inode)) owned.push_back(inode);
      }
      if (owned.empty()) continue;
      std::lock_guard<std::mutex> guard(m_lock);
      const auto now = Clock::now();
      for (uint32_t inode : owned) m_owners.emplace(inode, Owner{static_cast<DWORD>(pid), now});
      m_found.notify_all();
    }
  }

  std::mutex m_lock;  // guards all below
  std::unordered_map<uint32_t, Owner> m_owners;
  std::unordered_set<uint32_t> m_ownerless;  // what the last walk looked for and did not find
  size_t m_keptAfterForget = 0;
  std::vector<DWORD> m_recentOwners;  // newest first
  bool m_walker = false;
  std::condition_variable m_walkWanted;
  std::condition_variable m_found;               // owners told, or a walk ended
  std::optional<Clock::time_point> m_nextAsked;  // a walk is wanted, first asked for then
  std::unordered_set<uint32_t> m_wanted;         // for the next walk
  bool m_walking = false;
  Clock::time_point m_walkAsked;            // the running walk was first asked for then
  std::unordered_set<uint32_t> m_covering;  // what the running walk looks for
  uint64_t m_walksBegun = 0;
  uint64_t m_walksDone = 0;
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
// bounded time, as Windows' row carries it.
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
  return NO_ERROR;
}

}  // namespace

DWORD GetOwnerPidFromTcpEntry(PMIB_TCPROW_OWNER_PID row) { return OwnerOfOne(row); }
DWORD GetOwnerPidFromTcp6Entry(PMIB_TCP6ROW_OWNER_PID row) { return OwnerOfOne(row); }
