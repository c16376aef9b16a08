// Internal: the kernel's TCP sockets as its socket diagnostics give them
// (netlink: binary rows, filtered by state in the kernel), for the table rows
// (tcptable.cpp) and the look-up of their owners (socket_owners.cpp).
#pragma once
#include <iphlpapi.h>
#include <linux/netlink.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string_view>
#include <vector>

namespace win32::detail {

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
inline Ends Reversed(const Ends& e) {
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

// Questions to the kernel's socket diagnostics, over one netlink socket.
class Diag {
 public:
  Diag();
  ~Diag();
  Diag(const Diag&) = delete;
  Diag& operator=(const Diag&) = delete;

  // The sockets of one family in the given states (bits of Linux's states);
  // false when the kernel did not give the whole table.
  bool Dump(bool v6, uint32_t states, std::vector<TcpRow>& rows) { return Ask(v6, states, nullptr, true, rows); }

  // The same of the sockets whose remote port is port (network order), which
  // the kernel picks out as it goes through its table, copying no others.
  bool DumpTowards(bool v6, uint32_t states, uint16_t port, std::vector<TcpRow>& rows);

  // The connection with exactly these ends, in whatever state; false when there is none.
  bool Find(bool v6, const Ends& ends, TcpRow* row);

 private:
  // The whole table (dump; of the sockets with the ends' ports, where they
  // are not 0), or the one socket with those ends.
  bool Ask(bool v6, uint32_t states, const Ends* ends, bool dump, std::vector<TcpRow>& rows);

  const int m_fd;
  uint32_t m_sequence = 0;
  std::vector<nlmsghdr> m_buffer;
};

}  // namespace win32::detail
