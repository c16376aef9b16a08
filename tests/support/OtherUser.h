// Requests from other local processes: a forked child that connects and asks,
// as this user or as user `nobody`. Becoming another user takes root or the
// capabilities to set ids (CAP_SETUID, CAP_SETGID); without them a user
// namespace maps only this user's own id, which other processes still see as
// this user, so tests of another user skip (the CI runs as root). A root test
// process can also act as an ordinary user for a while (ActAsOrdinaryUser),
// as a client that a user runs is one.
#pragma once
#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "support/RawHttp.h"

namespace tavro_test {

constexpr uid_t kOtherUser = 65534;     // nobody
constexpr uid_t kOrdinaryUser = 65533;  // neither root nor `nobody`

enum class ChildUser { kSame, kOther };

namespace other_user_detail {
// In the child: only system calls from here, the parent has threads. A child
// of a process that acts as an ordinary user takes root back first. Its
// files may be looked into by the processes of its user, as those of a
// program the user started may (a change of user makes a process private).
inline bool BecomeUser(uid_t uid, gid_t gid) {
  if (getuid() == 0 && geteuid() != 0 && seteuid(0) != 0) return false;
  return setgroups(0, nullptr) == 0 && setgid(gid) == 0 && setuid(uid) == 0 && prctl(PR_SET_DUMPABLE, 1, 0, 0, 0) == 0;
}

inline bool BecomeOtherUser() { return BecomeUser(kOtherUser, kOtherUser); }
}  // namespace other_user_detail

// In a forked child: `nobody`, or the user this process acts as, wholly.
// System calls only.
inline bool BecomeChildUser(ChildUser user) {
  if (user == ChildUser::kOther) return other_user_detail::BecomeOtherUser();
  return geteuid() == getuid() || other_user_detail::BecomeUser(geteuid(), getegid());
}

// This process acts as kOrdinaryUser until the object goes: it may not look
// into other users' processes, as a client that a user runs may not, and its
// children of ChildUser::kSame are that user. Root stays its real and saved
// user, so that it can take root back. Only where CanActAsOtherUser.
class ActAsOrdinaryUser {
 public:
  ActAsOrdinaryUser() {
    if (geteuid() != 0) return;
    m_root = true;
    const int count = getgroups(0, nullptr);
    m_groups.resize(count > 0 ? static_cast<size_t>(count) : 0);
    if (count > 0 && getgroups(count, m_groups.data()) != count) m_groups.clear();
    m_acting = setgroups(0, nullptr) == 0 && setegid(kOrdinaryUser) == 0 && seteuid(kOrdinaryUser) == 0;
  }
  ~ActAsOrdinaryUser() {
    if (!m_root) return;
    // Left acting as another user, the cases after this one would not be what they test.
    if (seteuid(0) != 0 || setegid(0) != 0 || setgroups(m_groups.size(), m_groups.data()) != 0) std::abort();
    prctl(PR_SET_DUMPABLE, 1, 0, 0, 0);  // a change of user made this process private
  }
  ActAsOrdinaryUser(const ActAsOrdinaryUser&) = delete;
  ActAsOrdinaryUser& operator=(const ActAsOrdinaryUser&) = delete;

  bool Acting() const { return m_acting; }

 private:
  std::vector<gid_t> m_groups;
  bool m_root = false;
  bool m_acting = false;
};

// What job wrote to its descriptor in a forked child that is user `nobody`
// (ChildUser::kOther) or this user; "no child" when the child could not be
// made or job failed. job(out) may make system calls only.
template <class Job>
std::string FromChildProcess(ChildUser user, Job job) {
  int out[2];
  if (pipe(out) != 0) return "no child";
  const pid_t child = fork();
  if (child < 0) {
    close(out[0]);
    close(out[1]);
    return "no child";
  }
  if (child == 0) {
    close(out[0]);
    if (!BecomeChildUser(user)) _exit(2);
    _exit(job(out[1]) ? 0 : 3);
  }
  close(out[1]);
  std::string written;
  char buf[4096];
  ssize_t n;
  while ((n = read(out[0], buf, sizeof buf)) > 0) written.append(buf, static_cast<size_t>(n));
  close(out[0]);
  int status = 0;
  waitpid(child, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "no child";
  return written;
}

// Whether this process may make a child of another user: it tries.
inline bool CanActAsOtherUser() {
  static const bool can = FromChildProcess(ChildUser::kOther, [](int) { return true; }) != "no child";
  return can;
}

// Why a test of another user does not run here.
inline std::string WhyNoOtherUser() {
  return "cannot act as another user here: it takes root or CAP_SETUID and CAP_SETGID (this is uid " +
         std::to_string(geteuid()) + ")";
}

// The status line that a child process gets for request sent to
// 127.0.0.1:port (through a dual-stack IPv6 socket when asked); empty when
// the connection ended without one, "no child" when the child could not be made.
inline std::string StatusLineFromChild(ChildUser user, int port, const std::string& request, bool dualStack = false) {
  const std::string reply = FromChildProcess(user, [&](int out) {
    const int fd = dualStack ? RawConnectDualStack(port) : RawConnect(port);
    if (fd < 0 || !RawSendAll(fd, request)) return false;
    char buf[4096];
    ssize_t n;
    while ((n = recv(fd, buf, sizeof buf, 0)) > 0) {
      if (write(out, buf, static_cast<size_t>(n)) != n) return false;
    }
    return true;
  });
  return reply.substr(0, reply.find("\r\n"));
}

inline std::string StatusLineForOtherUser(int port, const std::string& request) {
  return StatusLineFromChild(ChildUser::kOther, port, request);
}

// How many of count connections that a child process opens to 127.0.0.1:port
// and sends nothing on are answered with exactly statusLine and then closed
// by the server; -1 when the child could not be made.
inline int IdleConnectionsAnsweredFromChild(ChildUser user, int port, int count, const char* statusLine) {
  constexpr int kMost = 1000;
  const std::string answered = FromChildProcess(user, [&](int out) {
    int fds[kMost];
    const int n = count < kMost ? count : kMost;
    for (int i = 0; i < n; ++i) {
      fds[i] = RawConnect(port);
      if (fds[i] < 0) return false;
    }
    const size_t lineLength = std::strlen(statusLine);
    for (int i = 0; i < n; ++i) {
      char reply[512];
      size_t got = 0;
      ssize_t r = 1;
      while (got < sizeof reply && (r = recv(fds[i], reply + got, sizeof reply - got, 0)) > 0)
        got += static_cast<size_t>(r);
      const bool closed = r == 0 || (r < 0 && errno == ECONNRESET);
      const bool answer = got > lineLength + 1 && std::memcmp(reply, statusLine, lineLength) == 0 &&
                          std::memcmp(reply + lineLength, "\r\n", 2) == 0;
      if (closed && answer && write(out, "+", 1) != 1) return false;
      close(fds[i]);
    }
    return true;
  });
  return answered == "no child" ? -1 : static_cast<int>(answered.size());
}

// A forked child, this user or `nobody`, that runs job (system calls only,
// the parent has threads) with the open-file limit at its hard one; Done()
// once it has ended.
class LoadChild {
 public:
  template <class Job>
  LoadChild(ChildUser user, Job job) {
    m_pid = fork();
    if (m_pid != 0) return;
    if (!BecomeChildUser(user)) _exit(2);
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
    _exit(job() ? 0 : 3);
  }
  ~LoadChild() {
    if (m_pid > 0 && !m_ended) waitpid(m_pid, nullptr, 0);
  }
  LoadChild(const LoadChild&) = delete;
  LoadChild& operator=(const LoadChild&) = delete;

  bool Made() const { return m_pid > 0; }
  bool Done() {
    if (m_pid > 0 && !m_ended) m_ended = waitpid(m_pid, nullptr, WNOHANG) == m_pid;
    return m_ended || m_pid <= 0;
  }

 private:
  pid_t m_pid = -1;
  bool m_ended = false;
};

// A LoadChild that makes what prepare makes (system calls only), says so and
// holds it until the object goes (two minutes at most).
class HoldingChild {
 public:
  template <class Prepare>
  HoldingChild(ChildUser user, Prepare prepare) {
    if (pipe2(m_ready, O_CLOEXEC) != 0 || pipe2(m_end, O_CLOEXEC) != 0) return;
    m_child = std::make_unique<LoadChild>(user, [&] {
      close(m_ready[0]);
      close(m_end[1]);
      if (!prepare() || write(m_ready[1], "r", 1) != 1) return false;
      pollfd told{m_end[0], POLLIN, 0};
      return poll(&told, 1, 120000) == 1;
    });
    close(std::exchange(m_ready[1], -1));  // so that its end tells when the child could not
    close(std::exchange(m_end[0], -1));
  }
  ~HoldingChild() {
    // Children made later hold this end too, so its close is no sign to end.
    if (m_end[1] >= 0) (void)!write(m_end[1], "x", 1);
    m_child.reset();
    for (int fd : {m_ready[0], m_ready[1], m_end[0], m_end[1]})
      if (fd >= 0) close(fd);
  }
  HoldingChild(const HoldingChild&) = delete;
  HoldingChild& operator=(const HoldingChild&) = delete;

  // Whether it holds what it made, once it does or within waitMs; false
  // also when it could not make it. True once.
  bool Ready(int waitMs = 120000) {
    if (!m_child || !m_child->Made()) return false;
    pollfd told{m_ready[0], POLLIN, 0};
    char ready;
    return poll(&told, 1, waitMs) == 1 && read(m_ready[0], &ready, 1) == 1;
  }

 private:
  std::unique_ptr<LoadChild> m_child;
  int m_ready[2] = {-1, -1};
  int m_end[2] = {-1, -1};
};

// Passes count descriptors in one message over carrier (a socket), where they
// are in flight, held by no process, until the other end receives them; the
// sender may close its own. System calls only.
inline bool SendInFlight(int carrier, const int* fds, size_t count) {
  constexpr size_t kMost = 253;  // the most one message carries
  if (count > kMost) return false;
  alignas(cmsghdr) char control[CMSG_SPACE(kMost * sizeof(int))] = {};
  char byte = 'f';
  iovec data{&byte, 1};
  msghdr message{};
  message.msg_iov = &data;
  message.msg_iovlen = 1;
  message.msg_control = control;
  message.msg_controllen = CMSG_SPACE(count * sizeof(int));
  cmsghdr* rights = CMSG_FIRSTHDR(&message);
  rights->cmsg_level = SOL_SOCKET;
  rights->cmsg_type = SCM_RIGHTS;
  rights->cmsg_len = CMSG_LEN(count * sizeof(int));
  std::memcpy(CMSG_DATA(rights), fds, count * sizeof(int));
  return sendmsg(carrier, &message, MSG_NOSIGNAL) == 1;
}

// One descriptor received over carrier (its close-on-exec flag set), -1 when
// none came. System calls only.
inline int ReceiveDescriptor(int carrier) {
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
  char byte;
  iovec data{&byte, 1};
  msghdr message{};
  message.msg_iov = &data;
  message.msg_iovlen = 1;
  message.msg_control = control;
  message.msg_controllen = sizeof control;
  if (recvmsg(carrier, &message, MSG_CMSG_CLOEXEC) != 1) return -1;
  const cmsghdr* rights = CMSG_FIRSTHDR(&message);
  if (!rights || rights->cmsg_type != SCM_RIGHTS) return -1;
  int fd;
  std::memcpy(&fd, CMSG_DATA(rights), sizeof fd);
  return fd;
}

// A loopback address other than 127.0.0.1, another one each time: a child
// that opens thousands of connections from it meets none of the ends the
// server's earlier connections left waiting (time-wait), for which the system
// would hold some of them back for a second or more.
inline in_addr FreshLoopbackSource() {
  std::random_device random;
  in_addr source{};
  source.s_addr = htonl(0x7f000000u | (random() & 0xffff00u) | (2 + random() % 250));
  return source;
}

// In a child: a connection from source to 127.0.0.1:port, -1 when refused.
// System calls only.
inline int ConnectFrom(const in_addr& source, int port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int yes = 1;
  sockaddr_in from{};
  from.sin_family = AF_INET;
  from.sin_addr = source;
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<uint16_t>(port));
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The port is chosen at the connect, among those free towards the server.
  if (setsockopt(fd, IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &yes, sizeof yes) != 0 ||
      bind(fd, reinterpret_cast<const sockaddr*>(&from), sizeof from) != 0) {
    close(fd);
    return -1;
  }
  return ConnectWithTimeouts(fd, to);
}

// In a child: count connections from source to a listener of the child's
// own, both ends kept open in it (2 x count descriptors). They are reset when
// it ends, so that they leave no time-wait entries behind for other tests'
// table reads. System calls only.
inline bool HoldOwnLoopbackConnections(const in_addr& source, int count) {
  const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof at;
  if (listener < 0 || bind(listener, reinterpret_cast<const sockaddr*>(&at), sizeof at) != 0 ||
      listen(listener, SOMAXCONN) != 0 || getsockname(listener, reinterpret_cast<sockaddr*>(&at), &length) != 0)
    return false;
  const linger reset{1, 0};
  for (int i = 0; i < count; ++i) {
    const int end = ConnectFrom(source, ntohs(at.sin_port));
    const int accepted = end < 0 ? -1 : accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (accepted < 0 || setsockopt(end, SOL_SOCKET, SO_LINGER, &reset, sizeof reset) != 0 ||
        setsockopt(accepted, SOL_SOCKET, SO_LINGER, &reset, sizeof reset) != 0)
      return false;
  }
  return true;
}

// What a machine shared with another user looks like: `processes` processes
// of `nobody`, each holding `each` loopback connections with both ends in it,
// each from a fresh source address of its own. They make them side by side;
// Ready() once all hold theirs.
class AnotherUsersHeldConnections {
 public:
  AnotherUsersHeldConnections(int processes, int each) {
    for (int i = 0; i < processes; ++i) {
      m_holders.push_back(std::make_unique<HoldingChild>(ChildUser::kOther, [source = FreshLoopbackSource(), each] {
        return HoldOwnLoopbackConnections(source, each);
      }));
    }
  }

  bool Ready() {
    for (auto& holder : m_holders) {
      if (!holder->Ready()) return false;
    }
    return !m_holders.empty();
  }

 private:
  std::vector<std::unique_ptr<HoldingChild>> m_holders;
};

}  // namespace tavro_test
