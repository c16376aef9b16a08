// The TCP table from the kernel's /proc/net/tcp and tcp6, each socket's
// owner found by its inode among the processes' open files. Looking through
// every process is slow, so owners are remembered while their sockets live,
// the likely owners (this process, then those that owned sockets before) are
// looked through first, and a look through all processes serves every caller
// whose table was read before it began: callers of a burst share one, and
// such looks come at most every kFullLookInterval.
#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <iphlpapi.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <thread>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <set>
#include <string>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kFullLookInterval = std::chrono::milliseconds(20);

struct TcpRow {
  bool v6 = false;
  UCHAR local[16] = {};
  UCHAR remote[16] = {};
  DWORD localPort = 0;  // network byte order
  DWORD remotePort = 0;
  DWORD state = 0;
  unsigned long inode = 0;
  DWORD pid = 0;
};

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
                                  MIB_TCP_STATE_CLOSING};
  return linuxState < std::size(kStates) ? kStates[linuxState] : MIB_TCP_STATE_CLOSED;
}

// "0100007F:1F90": the address as 32-bit words printed from memory, then the port.
bool ParseEndpoint(const char* text, bool v6, UCHAR* address, DWORD* port) {
  const int words = v6 ? 4 : 1;
  for (int i = 0; i < words; ++i) {
    char word[9] = {};
    std::memcpy(word, text + 8 * i, 8);
    const uint32_t value = static_cast<uint32_t>(std::strtoul(word, nullptr, 16));
    std::memcpy(address + 4 * i, &value, 4);
  }
  if (text[8 * words] != ':') return false;
  *port = htons(static_cast<uint16_t>(std::strtoul(text + 8 * words + 1, nullptr, 16)));
  return true;
}

void ReadTable(bool v6, bool listeners, bool connections, std::vector<TcpRow>& rows) {
  FILE* f = std::fopen(v6 ? "/proc/net/tcp6" : "/proc/net/tcp", "re");
  if (!f) return;
  char line[512];
  std::fgets(line, sizeof line, f);  // the column names
  char local[64], remote[64];
  unsigned state = 0;
  unsigned long inode = 0;
  while (std::fgets(line, sizeof line, f)) {
    // sl local rem st tx:rx tr:when retrnsmt uid timeout inode
    if (std::sscanf(line, " %*d: %63s %63s %x %*s %*s %*s %*u %*u %lu", local, remote, &state, &inode) != 4) continue;
    TcpRow row;
    row.v6 = v6;
    row.state = MibState(state);
    const bool listening = row.state == MIB_TCP_STATE_LISTEN;
    if ((listening && !listeners) || (!listening && !connections)) continue;
    if (!ParseEndpoint(local, v6, row.local, &row.localPort) || !ParseEndpoint(remote, v6, row.remote, &row.remotePort))
      continue;
    row.inode = inode;
    rows.push_back(row);
  }
  std::fclose(f);
}

// Socket inodes' owners, kept while their sockets are in the table; 0: none
// seen in a whole look through the processes.
class OwnerCache {
 public:
  // read: when the rows were read from the kernel.
  void Place(std::vector<TcpRow>& rows, Clock::time_point read) {
    std::unique_lock<std::mutex> lock(m_lock);
    std::unordered_set<unsigned long> missing;
    for (const TcpRow& r : rows)
      if (r.inode && !m_owners.count(r.inode)) missing.insert(r.inode);
    if (!missing.empty()) LookIntoLikelyOwners(missing);
    while (!missing.empty() && m_lastFullLook < read) {
      const auto allowed = m_lastFullLook + kFullLookInterval;
      if (Clock::now() < allowed) {
        lock.unlock();
        std::this_thread::sleep_until(allowed);
        lock.lock();
        std::erase_if(missing, [&](unsigned long inode) { return m_owners.count(inode) != 0; });
        continue;
      }
      m_lastFullLook = Clock::now();
      LookIntoAll(missing);
      for (unsigned long inode : missing) m_owners.emplace(inode, 0);  // nobody we may see holds it
      missing.clear();
    }
    for (TcpRow& r : rows) {
      auto it = r.inode ? m_owners.find(r.inode) : m_owners.end();
      r.pid = it == m_owners.end() ? 0 : it->second;
    }
    Forget(rows);
  }

 private:
  // Owners of sockets that are gone go, once the table is read whole.
  void Forget(const std::vector<TcpRow>& rows) {
    if (m_owners.size() < 2 * rows.size() + 1024) return;
    std::unordered_set<unsigned long> present;
    for (const TcpRow& r : rows) present.insert(r.inode);
    std::erase_if(m_owners, [&](const auto& entry) { return !present.count(entry.first); });
  }

  void LookIntoLikelyOwners(std::unordered_set<unsigned long>& missing) {
    std::set<pid_t> order;
    for (const auto& [inode, pid] : m_owners)
      if (pid) order.insert(static_cast<pid_t>(pid));
    LookInto(getpid(), missing);
    for (pid_t pid : order) {
      if (missing.empty()) return;
      if (pid != getpid()) LookInto(pid, missing);
    }
  }

  void LookIntoAll(std::unordered_set<unsigned long>& missing) {
    DIR* proc = opendir("/proc");
    if (!proc) return;
    while (dirent* e = readdir(proc)) {
      if (missing.empty()) break;
      char* end = nullptr;
      const long pid = std::strtol(e->d_name, &end, 10);
      if (*end || pid <= 0) continue;
      LookInto(static_cast<pid_t>(pid), missing);
    }
    closedir(proc);
  }

  void LookInto(pid_t pid, std::unordered_set<unsigned long>& missing) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/fd", static_cast<int>(pid));
    DIR* fds = opendir(path);
    if (!fds) return;
    const int dir = dirfd(fds);
    char target[64];
    while (dirent* e = readdir(fds)) {
      if (e->d_name[0] == '.') continue;
      const ssize_t n = readlinkat(dir, e->d_name, target, sizeof target - 1);
      if (n <= 8 || std::strncmp(target, "socket:[", 8) != 0) continue;
      target[n] = '\0';
      const unsigned long inode = std::strtoul(target + 8, nullptr, 10);
      if (missing.erase(inode)) m_owners[inode] = static_cast<DWORD>(pid);
    }
    closedir(fds);
  }

  std::mutex m_lock;
  std::unordered_map<unsigned long, DWORD> m_owners;  // under m_lock
  Clock::time_point m_lastFullLook;                   // under m_lock
};

OwnerCache& Owners() {
  static auto* cache = new OwnerCache;  // outlives statics
  return *cache;
}

// Reading the kernel's table costs in proportion to every socket of the
// machine, so callers at once share a read: a caller takes the first read
// that began after it called, which sees every socket it knows of, and one
// read serves everyone who came while the one before it ran.
class SharedTable {
 public:
  explicit SharedTable(bool v6) : m_v6(v6) {}

  std::vector<TcpRow> Fresh() {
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
      const auto read = Clock::now();
      std::vector<TcpRow> rows;
      ReadTable(m_v6, true, true, rows);
      Owners().Place(rows, read);
      lock.lock();
      m_rows = std::move(rows);
      m_finished = mine;
      m_reading = false;
      m_done.notify_all();
    }
    return m_rows;
  }

 private:
  const bool m_v6;
  std::mutex m_lock;
  std::condition_variable m_done;
  bool m_reading = false;      // under m_lock
  uint64_t m_started = 0;      // under m_lock
  uint64_t m_finished = 0;     // under m_lock
  std::vector<TcpRow> m_rows;  // under m_lock: the last finished read
};

SharedTable& SharedTables(bool v6) {
  static auto* tables = new SharedTable[2]{SharedTable(false), SharedTable(true)};  // outlive statics
  return tables[v6 ? 1 : 0];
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
DWORD Fill(const std::vector<TcpRow>& rows, PVOID out, DWORD* size, BOOL order) {
  const size_t needed = offsetof(Table, table) + std::max<size_t>(1, rows.size()) * sizeof(Row);
  if (!out || *size < needed) {
    *size = static_cast<DWORD>(needed);
    return ERROR_INSUFFICIENT_BUFFER;
  }
  auto* table = static_cast<Table*>(out);
  table->dwNumEntries = static_cast<DWORD>(rows.size());
  for (size_t i = 0; i < rows.size(); ++i) {
    const TcpRow& r = rows[i];
    Row& row = table->table[i];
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
    row.dwState = r.state;
    row.dwOwningPid = r.pid;
  }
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
  std::vector<TcpRow> rows = SharedTables(v6).Fresh();
  std::erase_if(rows, [&](const TcpRow& r) {
    const bool listening = r.state == MIB_TCP_STATE_LISTEN;
    return listening ? tableClass == TCP_TABLE_OWNER_PID_CONNECTIONS : tableClass == TCP_TABLE_OWNER_PID_LISTENER;
  });
  return v6 ? Fill<MIB_TCP6TABLE_OWNER_PID, MIB_TCP6ROW_OWNER_PID>(rows, tcpTable, size, order)
            : Fill<MIB_TCPTABLE_OWNER_PID, MIB_TCPROW_OWNER_PID>(rows, tcpTable, size, order);
}
