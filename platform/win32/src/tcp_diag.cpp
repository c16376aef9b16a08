/*
 * Asks the Linux kernel for TCP sockets over netlink and turns its answers into TcpRow, leaving
 * pid for the callers to fill. Each question goes through Ask, which sends one request and reads
 * until the answer ends. The descriptor, sequence number and buffer are reused from question to
 * question without a lock, so a Diag serves one thread at a time.
 */
#include "tcp_diag.h"

#include <linux/inet_diag.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <iterator>

namespace win32::detail {

namespace {

// The index is Linux's state number: 10 gives LISTEN, and both 3 and 12 give SYN_RCVD. Numbers
// above 12 count as closed.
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

}  // namespace

// A failed socket call is not reported here: m_fd stays negative and each question then returns
// false.
Diag::Diag() : m_fd(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG)) {}

Diag::~Diag() {
  if (m_fd >= 0) ::close(m_fd);
}

bool Diag::DumpTowards(bool v6, uint32_t states, uint16_t port, std::vector<TcpRow>& rows) {
  Ends towards;
  towards.remotePort = port;
  return Ask(v6, states, &towards, true, rows);
}

bool Diag::Find(bool v6, const Ends& ends, TcpRow* row) {
  std::vector<TcpRow> rows;
  // The result is not needed: a failed question leaves no matching row, so it looks the same as no
  // such connection.
  Ask(v6, kListening | kConnected, &ends, false, rows);
  // With no such connection the kernel may answer with a listener of the local end.
  for (const TcpRow& r : rows) {
    // Compares all 16 address bytes and the whole port fields, so for IPv4 the caller must leave
    // the last 12 bytes zero, and the ports' upper halves too.
    if (r.ends == ends && r.state != MIB_TCP_STATE_LISTEN) {
      *row = r;
      return true;
    }
  }
  return false;
}

// Rows are appended as they arrive and stay there on failure, so after false the caller must not
// take them for a whole table.
bool Diag::Ask(bool v6, uint32_t states, const Ends* ends, bool dump, std::vector<TcpRow>& rows) {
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
    // Tells the kernel to match by the ends alone; any other cookie would be compared with the
    // socket's own.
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
    // Set per datagram, so one holding only leftovers of an earlier answer does not end a single
    // question.
    bool answered = false;
    for (const nlmsghdr* h = m_buffer.data(); NLMSG_OK(h, length); h = NLMSG_NEXT(h, length)) {
      if (h->nlmsg_seq != m_sequence) continue;  // the rest of an answer given up on
      if (h->nlmsg_type == NLMSG_DONE) return true;
      if (h->nlmsg_type == NLMSG_ERROR) return false;
      // Set before the type and length check: an unexpected reply to a single question then ends
      // it without a row instead of waiting for another message.
      answered = true;
      if (h->nlmsg_type != SOCK_DIAG_BY_FAMILY || h->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg))) continue;
      const auto* socket = static_cast<const inet_diag_msg*>(NLMSG_DATA(h));
      TcpRow& row = rows.emplace_back();
      // For IPv4 the other 12 bytes keep the row's zeros, on which comparing and hashing Ends
      // rely.
      std::memcpy(row.ends.local, socket->id.idiag_src, v6 ? 16 : 4);
      std::memcpy(row.ends.remote, socket->id.idiag_dst, v6 ? 16 : 4);
      row.ends.localPort = socket->id.idiag_sport;
      row.ends.remotePort = socket->id.idiag_dport;
      row.state = MibState(socket->idiag_state);
      row.inode = socket->idiag_inode;
      row.uid = socket->idiag_uid;
      row.v6 = v6;
      // For a listener this field is the number of connections waiting to be accepted; for other
      // sockets it counts unread bytes.
      if (socket->idiag_state == kLinuxListen) row.waiting = socket->idiag_rqueue;
    }
    // No NLMSG_DONE follows a single answer, so another recv would block.
    if (answered && !dump) return true;  // one socket is one message
  }
}

}  // namespace win32::detail
