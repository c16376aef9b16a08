// The TCP table from the kernel's socket diagnostics (tcp_diag.h), each
// socket's owner found by its inode among the processes' open files
// (socket_owners.h). A whole read walks the kernel's whole hash of
// connections, which costs milliseconds, so the connections table is read
// whole only now and then (ConnectionRead says when) and what this process can
// know of is looked up by its ends on each call. Another user's socket names
// no owner: its owner is not looked for.
#include <iphlpapi.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "process_sockets.h"
#include "socket_owners.h"
#include "tcp_diag.h"

namespace win32::detail {
namespace {

using Clock = std::chrono::steady_clock;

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
  PlaceRowOwners(*rows);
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

  // The other ends' owners: this process for its own sockets, else as the look-up finds them.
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
    PlaceRowOwners(rows);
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

// The one connection with the row's ends, from the kernel's socket
// diagnostics, which also give the user that made it; its owner within a
// bounded time, as Windows' row carries it. Another user's socket is refused
// from the kernel's word alone: a look through that user's processes could
// only name one of them, and would cost this process what that user chose.
template <class Row>
DWORD OwnerOfOne(Row* row, DWORD* socketUser) {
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
  row->dwOwningPid = 0;
  if (socketUser) *socketUser = found.uid;
  if (found.inode && found.uid != geteuid()) return ERROR_ACCESS_DENIED;
  row->dwOwningPid = RowOwner(found);
  return NO_ERROR;
}

}  // namespace
}  // namespace win32::detail

DWORD GetExtendedTcpTable(PVOID tcpTable, DWORD* size, BOOL order, ULONG family, TCP_TABLE_CLASS tableClass,
                          ULONG) {
  using namespace win32::detail;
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

DWORD GetOwnerPidFromTcpEntry(PMIB_TCPROW_OWNER_PID row, DWORD* socketUser) {
  return win32::detail::OwnerOfOne(row, socketUser);
}
DWORD GetOwnerPidFromTcp6Entry(PMIB_TCP6ROW_OWNER_PID row, DWORD* socketUser) {
  return win32::detail::OwnerOfOne(row, socketUser);
}
