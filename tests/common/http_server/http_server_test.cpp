// clang-format off
// <windows.h> first: httplib's resolver headers then redefine DELETE quietly.
#include "common/sql/Sql.h"
#include "common/http_server/HttpServer.h"
#include "common/http_server/LocalPeer.h"
// clang-format on

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <win32/test/clock.h>
#include <win32/test/procctl.h>
#include <win32/test/tcptable.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <memory>
#include <optional>
#include <regex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "HttpServerTestPeer.h"
#include "LocalServerFixture.h"
#include "common/path_mgr/PathMgr.h"
#include "common/preview/PageMark.h"
#include "common/preview/PreviewPictureCache.h"
#include "support/Eventually.h"
#include "support/LogCapture.h"
#include "support/LoopbackServer.h"
#include "support/OtherUser.h"
#include "support/PortProbeLock.h"
#include "support/RawHttp.h"
#include "support/TempDir.h"

namespace {

constexpr int kFirstPort = 17186;

using tavro_test::ChildUser;
using tavro_test::HoldingChild;
using tavro_test::LoadChild;
using tavro_test::PortProbeLock;
using namespace std::chrono_literals;

sockaddr_in Loopback(int port, const char* address = "127.0.0.1") {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  inet_pton(AF_INET, address, &addr.sin_addr);
  return addr;
}

// A socket bound to 127.0.0.1:port, listening when asked; reuse sets the
// server's own option.
int BoundSocket(int port, bool reuse, bool listening) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int yes = 1;
  if (reuse) setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in addr = Loopback(port);
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || (listening && listen(fd, 4) != 0)) {
    close(fd);
    return -1;
  }
  return fd;
}

bool ServerCouldBind(int port) {
  int fd = BoundSocket(port, /*reuse=*/true, /*listening=*/false);
  if (fd < 0) return false;
  close(fd);
  return true;
}

int FirstFreePort(int from) {
  int port = from;
  while (!ServerCouldBind(port)) ++port;
  return port;
}

// Another program listening on a port (with SO_REUSEADDR, so that earlier
// connections still in TIME_WAIT do not keep it from binding).
class PortHolder {
 public:
  explicit PortHolder(int port) : m_port(port), m_fd(BoundSocket(port, /*reuse=*/true, /*listening=*/true)) {}
  ~PortHolder() {
    if (m_fd >= 0) close(m_fd);
  }
  PortHolder(const PortHolder&) = delete;
  PortHolder& operator=(const PortHolder&) = delete;
  bool held() const { return m_fd >= 0; }
  int port() const { return m_port; }

 private:
  int m_port;
  int m_fd;
};

// The mark the client's own browser adds to its pages' requests: this test
// runs in the server's process and so asks as an own page does.
std::string MarkLine() { return std::string(kPageMarkHeader) + ": " + PageMark() + "\r\n"; }

// A request as the client's own page makes it, or without the mark as any
// other page or program does.
httplib::Result Fetch(int port, const std::string& path, const std::string& host = "",
                      const char* address = "127.0.0.1", bool ownPage = true) {
  httplib::Client client(address, port);
  client.set_connection_timeout(2);
  client.set_read_timeout(5);
  httplib::Headers headers;
  if (!host.empty()) headers.emplace("Host", host);
  if (ownPage) headers.emplace(kPageMarkHeader, PageMark());
  return client.Get(path, headers);
}

bool Answers(int port) { return static_cast<bool>(Fetch(port, "/")); }

int Connect(int port) { return tavro_test::RawConnect(port); }
bool SendAll(int fd, const std::string& data) { return tavro_test::RawSendAll(fd, data); }
std::string StatusLine(int fd) { return tavro_test::RawStatusLine(fd); }
using tavro_test::RawAnswer;
RawAnswer ReadAnswer(int fd, std::string& pending) { return tavro_test::ReadRawAnswer(fd, pending); }

// The status line of a hand-written request (for requests the library's
// client cannot send, such as one without a Host header).
std::string RawStatusLine(int port, const std::string& request) {
  int fd = Connect(port);
  if (fd < 0) return "";
  std::string line = SendAll(fd, request) ? StatusLine(fd) : "";
  close(fd);
  return line;
}

// This process's resident memory in KiB.
long ResidentKb() {
  std::ifstream status("/proc/self/status");
  std::string key;
  while (status >> key) {
    if (key == "VmRSS:") {
      long kb = 0;
      status >> kb;
      return kb;
    }
    status.ignore(1 << 10, '\n');
  }
  return 0;
}

// The backlog of the socket listening on 127.0.0.1:port as the kernel's
// socket diagnostics give it (what `ss -l` shows as Send-Q); -1 if not found.
int ListenBacklog(int port) {
  int fd = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
  if (fd < 0) return -1;
  struct {
    nlmsghdr header;
    inet_diag_req_v2 request;
  } query{};
  query.header.nlmsg_len = sizeof query;
  query.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  query.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
  query.request.sdiag_family = AF_INET;
  query.request.sdiag_protocol = IPPROTO_TCP;
  query.request.idiag_states = 1u << 10;  // listening
  int backlog = -1;
  if (send(fd, &query, sizeof query, 0) == static_cast<ssize_t>(sizeof query)) {
    alignas(nlmsghdr) char buf[16384];
    for (bool more = true; more;) {
      ssize_t n = recv(fd, buf, sizeof buf, 0);
      if (n <= 0) break;
      int left = static_cast<int>(n);
      for (auto* h = reinterpret_cast<nlmsghdr*>(buf); NLMSG_OK(h, left); h = NLMSG_NEXT(h, left)) {
        if (h->nlmsg_type == NLMSG_DONE || h->nlmsg_type == NLMSG_ERROR) {
          more = false;
          break;
        }
        const auto* socketInfo = static_cast<const inet_diag_msg*>(NLMSG_DATA(h));
        if (ntohs(socketInfo->id.idiag_sport) == port && socketInfo->id.idiag_src[0] == htonl(INADDR_LOOPBACK))
          backlog = static_cast<int>(socketInfo->idiag_wqueue);
      }
    }
  }
  close(fd);
  return backlog;
}

// A request as a program asks for a path of the server at port.
std::string Request(int port, const std::string& path, const std::string& extra = "") {
  return "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n" + extra + "\r\n";
}

// After an answer read off fd: the server ended the connection without
// reading on. A request sent now would be answered on a connection still
// open; the server's close reads as its end (a reset when it had unread bytes).
bool EndedWithoutReadingOn(int fd, int port, const std::string& pending) {
  if (!pending.empty()) return false;  // more than one answer came
  (void)SendAll(fd, Request(port, "/status"));
  char byte;
  const ssize_t n = recv(fd, &byte, 1, 0);
  return n == 0 || (n < 0 && errno == ECONNRESET);
}

// The option of the server's end of a connection whose client end is fd
// (the server runs in this process); -1 when that end is not found.
int ServerEndOption(int fd, int level, int option) {
  sockaddr_in client{}, server{};
  socklen_t length = sizeof client;
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&client), &length) != 0) return -1;
  length = sizeof server;
  if (getpeername(fd, reinterpret_cast<sockaddr*>(&server), &length) != 0) return -1;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    const int other = std::atoi(entry.path().filename().c_str());
    sockaddr_in local{}, remote{};
    socklen_t localLength = sizeof local, remoteLength = sizeof remote;
    if (getsockname(other, reinterpret_cast<sockaddr*>(&local), &localLength) != 0 ||
        getpeername(other, reinterpret_cast<sockaddr*>(&remote), &remoteLength) != 0 || local.sin_family != AF_INET ||
        local.sin_port != server.sin_port || remote.sin_port != client.sin_port)
      continue;
    int value = 0;
    socklen_t size = sizeof value;
    return getsockopt(other, level, option, &value, &size) == 0 ? value : -1;
  }
  return -1;
}

// How many of the connections the server has closed (none was answered).
int ClosedByTheServer(const std::vector<int>& fds) {
  int closed = 0;
  for (int fd : fds) {
    pollfd p{fd, POLLIN, 0};
    closed += poll(&p, 1, 0) > 0;
  }
  return closed;
}

// Servers started meanwhile wait this long for a new connection's first
// request head, so that only the bounds close the connections of a test.
class HeadDeadline {
 public:
  explicit HeadDeadline(std::chrono::seconds deadline) { HttpServerTestPeer::SetHeadDeadline(deadline); }
  ~HeadDeadline() { HttpServerTestPeer::SetHeadDeadline(5s); }
  HeadDeadline(const HeadDeadline&) = delete;
  HeadDeadline& operator=(const HeadDeadline&) = delete;
};

// A child process of this user holding count connections to the server, each
// with half a request line sent; it counts, when asked, how many of them the
// server has closed.
class ChildHoldingConnections {
 public:
  ChildHoldingConnections(int port, int count) {
    if (pipe(m_ask) != 0 || pipe(m_tell) != 0) return;
    m_pid = fork();
    if (m_pid != 0) {
      close(std::exchange(m_ask[0], -1));
      close(std::exchange(m_tell[1], -1));
      return;
    }
    // Only system calls from here: the parent has threads.
    close(m_ask[1]);
    close(m_tell[0]);
    int fds[64];
    const int n = count < 64 ? count : 64;
    for (int i = 0; i < n; ++i) {
      fds[i] = tavro_test::RawConnect(port);
      if (fds[i] < 0 || send(fds[i], "GET /sta", 8, MSG_NOSIGNAL) != 8) _exit(1);
    }
    if (write(m_tell[1], "r", 1) != 1) _exit(1);
    char asked;
    while (read(m_ask[0], &asked, 1) == 1 && asked == '?') {
      unsigned char closed = 0;
      for (int i = 0; i < n; ++i) {
        pollfd p{fds[i], POLLIN, 0};
        closed += poll(&p, 1, 0) > 0;
      }
      if (write(m_tell[1], &closed, 1) != 1) _exit(1);
    }
    _exit(0);
  }
  ~ChildHoldingConnections() {
    // Later children hold this pipe too, so its end is no sign to end.
    if (m_ask[1] >= 0) (void)!write(m_ask[1], "x", 1);
    if (m_pid > 0) waitpid(m_pid, nullptr, 0);
    for (int fd : {m_ask[0], m_ask[1], m_tell[0], m_tell[1]})
      if (fd >= 0) close(fd);
  }
  ChildHoldingConnections(const ChildHoldingConnections&) = delete;
  ChildHoldingConnections& operator=(const ChildHoldingConnections&) = delete;

  // Once every connection is open.
  bool Ready() {
    char ready;
    return m_pid > 0 && read(m_tell[0], &ready, 1) == 1;
  }
  // -1 when the child did not answer.
  int Closed() {
    unsigned char closed = 0;
    if (write(m_ask[1], "?", 1) != 1 || read(m_tell[0], &closed, 1) != 1) return -1;
    return closed;
  }

 private:
  pid_t m_pid = -1;
  int m_ask[2] = {-1, -1};
  int m_tell[2] = {-1, -1};
};

// count children, one after another, each holding `each` connections; fewer
// when one did not get them open.
std::vector<std::unique_ptr<ChildHoldingConnections>> ChildrenHolding(int port, int count, int each) {
  std::vector<std::unique_ptr<ChildHoldingConnections>> children;
  for (int i = 0; i < count; ++i) {
    children.push_back(std::make_unique<ChildHoldingConnections>(port, each));
    if (!children.back()->Ready()) {
      children.pop_back();
      break;
    }
  }
  return children;
}

// The descriptors this process has open.
size_t OpenDescriptors() {
  size_t count = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) count += !entry.path().empty();
  return count;
}

// The soft open-file limit for a test: 1024, as a client has it where the
// hard limit is no higher, so that descriptors run out as they would there.
class OpenFileLimit {
 public:
  OpenFileLimit() {
    getrlimit(RLIMIT_NOFILE, &m_old);
    rlimit limit = m_old;
    limit.rlim_cur = std::min<rlim_t>(1024, m_old.rlim_max);
    setrlimit(RLIMIT_NOFILE, &limit);
  }
  ~OpenFileLimit() { setrlimit(RLIMIT_NOFILE, &m_old); }
  OpenFileLimit(const OpenFileLimit&) = delete;
  OpenFileLimit& operator=(const OpenFileLimit&) = delete;

 private:
  rlimit m_old{};
};

// Milliseconds on the monotonic clock, for a child (a system call only).
long long ChildClockMs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// What the client's own page and settings got while other programs loaded
// the server.
struct OwnUse {
  int requests = 0;
  int answered = 0;  // with the phone's picture
  int writes = 0;
  int written = 0;  // settings writes that succeeded
  size_t mostDescriptors = 0;
};

// One picture asked as the client's own page asks, on a new connection, with
// a browser's patience (ten seconds): whether it came.
bool OwnPagePictureCame(int port) {
  httplib::Client client("127.0.0.1", port);
  client.set_connection_timeout(10);
  client.set_read_timeout(10);
  auto res = client.Get("/screenshot?deviceId=7", httplib::Headers{{kPageMarkHeader, PageMark()}});
  return res && res->status == 200 && res->body == "picture";
}

// One round of the own page's work: a picture, a setting, a count of
// descriptors. Under load a new connection may wait in the system's queue
// behind the others for a while: the picture is asked with a browser's
// patience, not a probe's (speed is the benchmark's matter).
void UseAsOwnPage(int port, OwnUse& use) {
  httplib::Client client("127.0.0.1", port);
  client.set_connection_timeout(30);
  client.set_read_timeout(30);
  auto res = client.Get("/screenshot?deviceId=7", httplib::Headers{{kPageMarkHeader, PageMark()}});
  ++use.requests;
  use.answered += res && res->status == 200 && res->body == "picture";
  const std::string value = std::to_string(use.writes);
  ++use.writes;
  use.written += Sql::Instance()->Set(("load-" + std::to_string(use.writes % 20)).c_str(), value.c_str()) == 0;
  use.mostDescriptors = std::max(use.mostDescriptors, OpenDescriptors());
}

std::string JpegBytes(size_t size, char fill) {
  std::string bytes(size, fill);
  bytes.replace(0, 4, "\xFF\xD8\xFF\xE0", 4);
  bytes[size / 2] = '\0';
  return bytes;
}

// In a child: what the server answers first to request on fd, connected,
// written to out (its head's start). System calls only.
bool AnswerStartTo(int fd, const std::string& request, int out) {
  char reply[64];
  ssize_t n = 0;
  return tavro_test::RawSendAll(fd, request) && (n = recv(fd, reply, sizeof reply, 0)) > 0 && write(out, reply, n) == n;
}

// A process of this user asks once, then disconnects its socket and leaves it
// to another process of this user (passed in a message) and ends; that one
// connects it again, once the first has ended, and asks: the status lines of
// both asks.
std::pair<std::string, std::string> AsksOfASocketWhoseFirstOwnerEnded(int port, const std::string& request) {
  int carrier[2], go[2], answer[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, carrier) != 0 || pipe2(go, O_CLOEXEC) != 0 ||
      pipe2(answer, O_CLOEXEC) != 0)
    return {};
  const sockaddr_in server = Loopback(port);
  LoadChild second(ChildUser::kSame, [&] {
    close(go[1]);
    close(answer[0]);
    const int fd = tavro_test::ReceiveDescriptor(carrier[1]);
    char byte;
    return fd >= 0 && read(go[0], &byte, 1) == 1 &&
           connect(fd, reinterpret_cast<const sockaddr*>(&server), sizeof server) == 0 &&
           AnswerStartTo(fd, request, answer[1]);
  });
  close(answer[1]);
  close(go[0]);
  const std::string first = tavro_test::FromChildProcess(ChildUser::kSame, [&](int out) {
    const int fd = tavro_test::RawConnect(port);
    sockaddr none{};
    none.sa_family = AF_UNSPEC;
    return fd >= 0 && AnswerStartTo(fd, request, out) && connect(fd, &none, sizeof none) == 0 &&
           tavro_test::SendInFlight(carrier[0], &fd, 1);
  });
  // The first has ended.
  (void)!write(go[1], "g", 1);
  std::string last;
  char buf[64];
  for (ssize_t n; (n = read(answer[0], buf, sizeof buf)) > 0;) last.append(buf, static_cast<size_t>(n));
  for (int fd : {carrier[0], carrier[1], go[1], answer[0]}) close(fd);
  return {first.substr(0, first.find("\r\n")), last.substr(0, last.find("\r\n"))};
}

// A process of this user (root when this process is) that connects to the
// server and sends request; once the server's look-up has found it as its
// socket's owner, before the look-up returns (win32test::WhenOwnerFound), it
// ends, waited for, or becomes another user wholly, as a program that changes
// its user does.
class PeerChangedOnceFound {
 public:
  enum class Then { kEnd, kBecomeAnotherUser };

  PeerChangedOnceFound(int port, const std::string& request, Then then) : m_child(std::make_shared<Child>()) {
    m_child->then = then;
    int* go = m_child->go;
    int* told = m_child->told;
    if (pipe2(go, O_CLOEXEC) != 0 || pipe2(told, O_CLOEXEC) != 0) return;
    const pid_t pid = fork();
    if (pid == 0) {  // system calls only: the parent has threads
      char what = 0;
      const int fd = read(go[0], &what, 1) == 1 ? tavro_test::RawConnect(port) : -1;
      if (fd < 0 || !tavro_test::RawSendAll(fd, request) || read(go[0], &what, 1) != 1) _exit(1);
      if (what == 'x') _exit(0);
      if (!tavro_test::BecomeChildUser(ChildUser::kOther) || write(told[1], "u", 1) != 1) _exit(1);
      (void)!read(go[0], &what, 1);  // holds its connection until let go
      _exit(0);
    }
    m_child->pid = pid;
    if (pid < 0) return;
    win32test::WhenOwnerFound([child = m_child](DWORD owner) {
      if (owner == static_cast<DWORD>(child->pid)) child->Change();
    });
    (void)!write(go[1], "c", 1);  // connects once the look-up would be seen
  }
  ~PeerChangedOnceFound() {
    win32test::WhenOwnerFound({});
    if (m_child->pid > 0) {
      (void)!write(m_child->go[1], "x", 1);
      if (!m_child->reaped.exchange(true)) waitpid(m_child->pid, nullptr, 0);
    }
  }
  PeerChangedOnceFound(const PeerChangedOnceFound&) = delete;
  PeerChangedOnceFound& operator=(const PeerChangedOnceFound&) = delete;

  bool Changed() const { return m_child->changed.load(); }

 private:
  struct Child {
    Then then = Then::kEnd;
    pid_t pid = -1;
    int go[2] = {-1, -1};
    int told[2] = {-1, -1};
    std::atomic<bool> changed{false};
    std::atomic<bool> reaped{false};
    ~Child() {
      for (int fd : {go[0], go[1], told[0], told[1]})
        if (fd >= 0) close(fd);
    }
    // On the look-up's thread.
    void Change() {
      if (changed) return;
      if (then == Then::kEnd) {
        (void)!write(go[1], "x", 1);
        if (!reaped.exchange(true)) waitpid(pid, nullptr, 0);
      } else {
        char done = 0;
        pollfd answered{told[0], POLLIN, 0};
        if (write(go[1], "u", 1) != 1 || poll(&answered, 1, 30000) != 1 || read(told[0], &done, 1) != 1) return;
      }
      changed = true;
    }
  };
  std::shared_ptr<Child> m_child;  // also the hook's, which may outlive this object a moment
};

// A process of user `nobody` that connects to the server again and again,
// sending request on each and reading its answer, but for every fourth, which
// it passes into a socket pair (in flight: no process holds it), until the
// object goes. Its last connection is answered before it ends, so that the
// server has checked every one before it, also those in flight (which close
// with their pair when it ends).
class AnotherUsersFlood {
 public:
  static constexpr int kTold = 50;  // it tells each time it has made this many more

  AnotherUsersFlood(int port, const std::string& request) {
    if (pipe2(m_stop, O_CLOEXEC) != 0 || pipe2(m_progress, O_CLOEXEC) != 0) return;
    m_child = std::make_unique<LoadChild>(ChildUser::kOther, [&] {
      close(m_stop[1]);
      close(m_progress[0]);
      int carrier[2] = {-1, -1};
      char answer[64];
      for (long n = 0;; ++n) {
        pollfd stopped{m_stop[0], POLLIN, 0};
        if (poll(&stopped, 1, 0) != 0) {
          const int fd = tavro_test::RawConnect(port);
          return fd >= 0 && tavro_test::RawSendAll(fd, request) && recv(fd, answer, sizeof answer, 0) > 0;
        }
        if (n % kTold == 0 && write(m_progress[1], "n", 1) != 1) return false;
        if (n % 200 == 0) {  // a pair carries a few in flight; closing it closes them
          for (int& end : carrier) close(std::exchange(end, -1));
          if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, carrier) != 0) return false;
        }
        const int fd = tavro_test::RawConnect(port);
        if (fd >= 0 && tavro_test::RawSendAll(fd, request)) {
          if (n % 4 == 0)
            tavro_test::SendInFlight(carrier[0], &fd, 1);
          else
            (void)!recv(fd, answer, sizeof answer, 0);
        }
        if (fd >= 0) close(fd);
      }
    });
    close(std::exchange(m_stop[0], -1));
    close(std::exchange(m_progress[1], -1));
  }
  ~AnotherUsersFlood() { Stop(); }
  AnotherUsersFlood(const AnotherUsersFlood&) = delete;
  AnotherUsersFlood& operator=(const AnotherUsersFlood&) = delete;

  // Once it has made more than `connections` connections; false when it could not.
  bool Made(int connections) {
    for (int told = 0; told <= connections / kTold; ++told) {
      char byte;
      if (!m_child || !m_child->Made() || read(m_progress[0], &byte, 1) != 1) return false;
    }
    return true;
  }

  // Ends it; whether it ended well.
  bool Stop() {
    if (m_stop[1] >= 0) close(std::exchange(m_stop[1], -1));
    const bool ended = !m_child || tavro_test::Eventually([&] { return m_child->Done(); });
    m_child.reset();
    for (int* fd : {&m_stop[0], &m_progress[0], &m_progress[1]})
      if (*fd >= 0) close(std::exchange(*fd, -1));
    return ended;
  }

 private:
  std::unique_ptr<LoadChild> m_child;
  int m_stop[2] = {-1, -1};
  int m_progress[2] = {-1, -1};
};

// The server's look through the processes for owners waits until the object
// goes, as a look that takes long.
struct HeldOwnerWalk {
  HeldOwnerWalk() { win32test::HoldNextOwnerWalk(1 << 20); }
  ~HeldOwnerWalk() { win32test::HoldNextOwnerWalk(0); }
  HeldOwnerWalk(const HeldOwnerWalk&) = delete;
  HeldOwnerWalk& operator=(const HeldOwnerWalk&) = delete;
};

class HttpServerTest : public LocalServerFixture {
 protected:
  // Starts server, which answers "picture" for every phone: the port it
  // announced, -1 when none.
  static int StartWithPicture(HttpServer& server) {
    server.SetScreenshotCallback([](const std::string&) { return std::string("picture"); });
    server.Start();
    return AnnouncedPort();
  }

  // The client runs as an ordinary user, who cannot look into other users'
  // processes, beside a program of that user that holds many descriptors (a
  // browser holds thousands). While the load that makeLoad(port) makes is
  // held (its children ready), the own page's pictures on new connections and
  // a "/status" of another program of this user are all answered, each with a
  // browser's patience.
  template <class MakeLoad>
  void ExpectOwnUseAnsweredUnder(MakeLoad makeLoad) {
    constexpr int kHeldDescriptors = 8000;
    constexpr int kRounds = 6;
    // This process's user is read at the first peer and kept: it is read
    // again as the user this process acts as, and again once the server is
    // stopped, so that no check of a peer meets the change.
    struct ForgetOwnUserAtEnd {
      ~ForgetOwnUserAtEnd() { ForgetOwnUser(); }
    } forgetAtEnd;
    HttpServer server;
    const int port = StartWithPicture(server);
    ASSERT_GT(port, 0);
    const std::string status = Request(port, "/status", "Connection: close\r\n");
    tavro_test::ActAsOrdinaryUser ordinary;
    ASSERT_TRUE(ordinary.Acting());
    ForgetOwnUser();  // no peer came yet
    HoldingChild busy(ChildUser::kSame, [] {
      const int null = open("/dev/null", O_RDONLY | O_CLOEXEC);
      for (int i = 0; null >= 0 && i < kHeldDescriptors && dup(null) >= 0; ++i) {
      }
      return null >= 0;
    });
    ASSERT_TRUE(busy.Ready());
    const std::vector<std::unique_ptr<HoldingChild>> load = makeLoad(port);
    ASSERT_FALSE(load.empty());
    int pictures = 0, statuses = 0;
    for (int round = 0; round < kRounds && pictures + statuses == 2 * round; ++round) {
      pictures += OwnPagePictureCame(port);
      statuses += tavro_test::StatusLineFromChild(ChildUser::kSame, port, status) == "HTTP/1.1 200 OK";
    }
    EXPECT_EQ(pictures, kRounds);
    EXPECT_EQ(statuses, kRounds);
  }

  // The refusals of another user's connections, however many, were logged
  // once, naming that user as the kernel gives its sockets, and nothing else
  // was refused.
  void ExpectTheOtherUserLoggedOnce() {
    EXPECT_EQ(m_log.Count(OtherUsersSocketLine()), 1);
    EXPECT_EQ(OwnRefusals(), 0);
  }

  // The refusal lines of peers other than another user's sockets: of
  // processes, or of connections from 127.0.0.1 whose process is unknown. A
  // flood by another user beside the run
  // (scripts/flood_other_user_connections.py) adds that user's line, and lines
  // of its connections closed before their check, from addresses of its own.
  std::vector<std::string> OwnRefusalLines(size_t from = 0) {
    std::vector<std::string> own;
    const std::vector<std::string> all = m_log.Lines();
    for (size_t i = from; i < all.size(); ++i) {
      const std::string& line = all[i];
      if (line.find("http server: refused") != std::string::npos &&
          line.find("another user's socket") == std::string::npos &&
          (line.find("process:") != std::string::npos || line.find("127.0.0.1:") != std::string::npos))
        own.push_back(line);
    }
    return own;
  }
  int OwnRefusals() { return static_cast<int>(OwnRefusalLines().size()); }

  static std::string OtherUsersSocketLine() {
    return "http server: refused a connection of another user's socket, user:" +
           std::to_string(tavro_test::kOtherUser) + ", 127.";
  }

};

// Children of `user`, one after another, each made by prepare(source) (system
// calls only, source a fresh loopback address to connect from) and holding
// what it made; none when one of them could not.
template <class Prepare>
std::vector<std::unique_ptr<HoldingChild>> HoldingChildren(int count, ChildUser user, Prepare prepare) {
  std::vector<std::unique_ptr<HoldingChild>> children;
  for (int i = 0; i < count; ++i) {
    const in_addr source = tavro_test::FreshLoopbackSource();
    children.push_back(std::make_unique<HoldingChild>(user, [&] { return prepare(source); }));
    if (!children.back()->Ready()) return {};
  }
  return children;
}

}  // namespace

// ---- ports ----

TEST_F(HttpServerTest, ListensOnTheFirstFreePortFrom17186AndAnnouncesIt) {
  const int expected = FirstFreePort(kFirstPort);
  HttpServer server;
  server.Start();
  ASSERT_EQ(AnnouncedPort(), expected);
  auto res = Fetch(expected, "/status");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->body, "Hello World111!\n");
  // Bound to 127.0.0.1 only: another loopback address finds nobody.
  EXPECT_FALSE(Fetch(expected, "/status", "127.0.0.1:" + std::to_string(expected), "127.0.0.2"));
}

TEST_F(HttpServerTest, SkipsPortsHeldByOtherProgramsAndAnnouncesThePortItHolds) {
  PortHolder first(FirstFreePort(kFirstPort));
  PortHolder second(FirstFreePort(first.port() + 1));
  ASSERT_TRUE(first.held() && second.held());
  const int expected = FirstFreePort(second.port() + 1);

  HttpServer server;
  server.Start();
  ASSERT_EQ(AnnouncedPort(), expected);
  EXPECT_FALSE(ServerCouldBind(expected));
  auto res = Fetch(expected, "/");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->body, "Hello World!\n");
}

TEST_F(HttpServerTest, TwoServersNeverShareAPort) {
  HttpServer a, b;
  a.SetScreenshotCallback([](const std::string&) { return std::string("A"); });
  b.SetScreenshotCallback([](const std::string&) { return std::string("B"); });
  a.Start();
  const int portA = AnnouncedPort();
  b.Start();
  const int portB = AnnouncedPort();
  ASSERT_GE(portA, kFirstPort);
  ASSERT_GE(portB, kFirstPort);
  ASSERT_NE(portA, portB);
  // Fresh connections each time: a shared port would spread them over both.
  for (int i = 0; i < 10; ++i) {
    auto ra = Fetch(portA, "/screenshot?deviceId=1");
    auto rb = Fetch(portB, "/screenshot?deviceId=1");
    ASSERT_TRUE(ra && rb);
    EXPECT_EQ(ra->body, "A");
    EXPECT_EQ(rb->body, "B");
  }
}

// ---- routes ----

TEST_F(HttpServerTest, RoutesAnswerTheirFixedTexts) {
  HttpServer server;
  server.Start();
  const int port = AnnouncedPort();
  struct Case {
    const char* path;
    int status;
    const char* body;
    const char* type;
  };
  const Case cases[] = {
      {"/", 200, "Hello World!\n", "text/plain"},
      {"/status", 200, "Hello World111!\n", "text/plain"},
      {"/screenshot", 200, "\n", "text/plain"},
      {"/screenshot?deviceId=", 200, "\n", "text/plain"},
      {"/screenshot?deviceId=42", 200, "\n", "text/plain"},  // no callback yet
      {"/status/", 404, nullptr, nullptr},
      {"/missing", 404, nullptr, nullptr},
  };
  for (const Case& c : cases) {
    auto res = Fetch(port, c.path);
    ASSERT_TRUE(res) << c.path;
    EXPECT_EQ(res->status, c.status) << c.path;
    if (c.body) {
      EXPECT_EQ(res->body, c.body) << c.path;
      EXPECT_EQ(res->get_header_value("Content-Type"), c.type) << c.path;
    }
  }
  // No route takes a body: one is refused unread.
  httplib::Client client("127.0.0.1", port);
  auto post = client.Post("/", "x", "text/plain");
  ASSERT_TRUE(post);
  EXPECT_EQ(post->status, 413);
}

TEST_F(HttpServerTest, ScreenshotServesThePictureCachedForTheDevice) {
  HttpServer server;
  server.Start();
  const int port = AnnouncedPort();
  server.SetScreenshotCallback(GetCachedPreviewPicture);
  const std::string picture = JpegBytes(100 * 1024, 'p');
  CachePreviewPicture("42", picture);

  auto known = Fetch(port, "/screenshot?deviceId=42");
  ASSERT_TRUE(known);
  EXPECT_EQ(known->status, 200);
  EXPECT_EQ(known->get_header_value("Content-Type"), "image/jpeg");
  EXPECT_TRUE(known->body == picture) << "body of " << known->body.size() << " bytes";

  auto unknown = Fetch(port, "/screenshot?deviceId=4242");
  ASSERT_TRUE(unknown);
  EXPECT_EQ(unknown->status, 200);
  EXPECT_EQ(unknown->get_header_value("Content-Type"), "image/jpeg");
  EXPECT_EQ(unknown->body, "");

  auto missing = Fetch(port, "/screenshot");
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->body, "\n");
  EXPECT_EQ(missing->get_header_value("Content-Type"), "text/plain");
}

// Only a request with this run's mark (the client's own page) gets an answer
// about a phone; every other gets one refusal, the same for every id, and no
// look-up is made for it. Answers with the mark are never kept by a cache.
TEST_F(HttpServerTest, ScreenshotAnswersOnlyRequestsWithThePageMark) {
  HttpServer server;
  server.Start();
  const int port = AnnouncedPort();
  std::atomic<int> lookUps{0};
  server.SetScreenshotCallback([&lookUps](const std::string& id) {
    ++lookUps;
    return id == "42" ? JpegBytes(1024, 'p') : std::string();
  });
  const std::string mark = PageMark();
  ASSERT_EQ(mark.size(), 32u);
  std::string wrongLast = mark;
  wrongLast.back() = wrongLast.back() == '0' ? '1' : '0';
  std::string upper = mark;
  std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return std::toupper(c); });
  struct Case {
    const char* name;
    std::string markLines;
  };
  const Case foreign[] = {
      {"none", ""},
      {"empty", std::string(kPageMarkHeader) + ": \r\n"},
      {"last digit wrong", std::string(kPageMarkHeader) + ": " + wrongLast + "\r\n"},
      {"cut short", std::string(kPageMarkHeader) + ": " + mark.substr(0, 31) + "\r\n"},
      {"one too long", std::string(kPageMarkHeader) + ": " + mark + "0\r\n"},
      {"in upper case", std::string(kPageMarkHeader) + ": " + upper + "\r\n"},
      {"twice, one wrong", MarkLine() + kPageMarkHeader + ": " + wrongLast + "\r\n"},
      {"under another name", "X-Tavro-Pages: " + mark + "\r\n"},
  };
  std::string refusal;
  for (const Case& c : foreign) {
    for (const char* path : {"/screenshot?deviceId=42", "/screenshot?deviceId=4242", "/screenshot"}) {
      const int fd = Connect(port);
      ASSERT_GE(fd, 0);
      ASSERT_TRUE(SendAll(fd, std::string("GET ") + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                                  "\r\n" + c.markLines + "Connection: close\r\n\r\n"));
      std::string pending;
      const RawAnswer answer = ReadAnswer(fd, pending);
      close(fd);
      EXPECT_EQ(answer.status, "HTTP/1.1 403 Forbidden") << c.name << " " << path;
      // The whole answer but a date is one and the same.
      std::string head = answer.head;
      if (const size_t date = head.find("\r\nDate:"); date != std::string::npos)
        head.erase(date, head.find("\r\n", date + 2) - date);
      if (refusal.empty()) refusal = head + answer.body;
      EXPECT_EQ(head + answer.body, refusal) << c.name << " " << path;
    }
  }
  EXPECT_NE(refusal.find("Cache-Control: no-store"), std::string::npos) << refusal;
  EXPECT_EQ(lookUps.load(), 0);

  // The own page's answers, kept by no cache.
  const std::string picture = JpegBytes(1024, 'p');
  struct Own {
    const char* path;
    std::string body;
    const char* type;
  };
  const Own own[] = {{"/screenshot?deviceId=42", picture, "image/jpeg"},
                     {"/screenshot?deviceId=4242", "", "image/jpeg"},
                     {"/screenshot", "\n", "text/plain"}};
  for (const Own& o : own) {
    auto res = Fetch(port, o.path);
    ASSERT_TRUE(res) << o.path;
    EXPECT_EQ(res->status, 200) << o.path;
    EXPECT_TRUE(res->body == o.body) << o.path << ": " << res->body.size() << " bytes";
    EXPECT_EQ(res->get_header_value("Content-Type"), o.type) << o.path;
    EXPECT_EQ(res->get_header_value("Cache-Control"), "no-store") << o.path;
  }
  EXPECT_EQ(lookUps.load(), 2);
  // The probes answer everyone.
  for (const char* path : {"/", "/status"}) {
    auto res = Fetch(port, path, "", "127.0.0.1", /*ownPage=*/false);
    ASSERT_TRUE(res) << path;
    EXPECT_EQ(res->status, 200) << path;
  }
}

// The client's browser marks requests to the socket address the server holds
// (127.0.0.1 at its port), and to none once the server let the port go
// (another program may take it).
TEST_F(HttpServerTest, TheMarkedAddressesAreThoseOfThePortTheServerHolds) {
  EXPECT_TRUE(LocalServerAddresses().empty());
  {
    HttpServer server;
    server.Start();
    const std::string p = std::to_string(AnnouncedPort());
    EXPECT_EQ(LocalServerAddresses(), std::vector<std::string>{"http://127.0.0.1:" + p + "/"});
    EXPECT_TRUE(IsLocalServerAddress("http://127.0.0.1:" + p + "/screenshot?deviceId=1"));
    // Not a name: "localhost" may resolve to [::1], where another program can listen.
    EXPECT_FALSE(IsLocalServerAddress("http://localhost:" + p + "/screenshot?deviceId=1"));
    EXPECT_FALSE(IsLocalServerAddress("http://127.0.0.1:" + p + "0/screenshot?deviceId=1"));
    EXPECT_FALSE(IsLocalServerAddress("http://127.0.0.1.evil.example:" + p + "/screenshot?deviceId=1"));
    EXPECT_FALSE(IsLocalServerAddress("https://127.0.0.1:" + p + "/screenshot?deviceId=1"));
    server.Stop();
    EXPECT_TRUE(LocalServerAddresses().empty());
  }
}

TEST_F(HttpServerTest, OnlyLoopbackNamesWithTheServersPortAreAnswered) {
  HttpServer server;
  server.Start();
  const int port = AnnouncedPort();
  server.SetScreenshotCallback([](const std::string&) { return std::string("picture"); });
  const std::string p = std::to_string(port);
  struct Case {
    std::string host;
    int status;
  };
  const Case cases[] = {
      {"127.0.0.1:" + p, 200},
      {"localhost:" + p, 200},
      {"LocalHost:" + p, 200},
      {"evil.example:" + p, 403},
      {"127.0.0.1.evil.example:" + p, 403},
      {"localhost.evil.example:" + p, 403},
      {"127.0.0.1:" + std::to_string(port + 1), 403},
      {"localhost:" + p + "0", 403},
      {"127.0.0.1", 403},
      {"localhost", 403},
      {":" + p, 403},
  };
  for (const Case& c : cases) {
    for (const char* path : {"/", "/status", "/screenshot?deviceId=1", "/missing"}) {
      auto res = Fetch(port, path, c.host);
      ASSERT_TRUE(res) << c.host << path;
      if (c.status == 403 || std::string(path) != "/missing") {
        EXPECT_EQ(res->status, c.status) << c.host << path;
      }
      if (c.status == 403) {
        EXPECT_EQ(res->body, "") << c.host << path;
      }
    }
  }
  EXPECT_EQ(RawStatusLine(port, "GET /screenshot?deviceId=1 HTTP/1.0\r\n\r\n"), "HTTP/1.1 403 Forbidden");
  EXPECT_EQ(RawStatusLine(port, "GET / HTTP/1.0\r\nHost: 127.0.0.1:" + p + "\r\n\r\n"), "HTTP/1.1 200 OK");
}

TEST_F(HttpServerTest, ARequestNeedsExactlyOneLoopbackHost) {
  HttpServer server;
  server.Start();
  const int port = AnnouncedPort();
  std::atomic<int> lookUps{0};
  server.SetScreenshotCallback([&lookUps](const std::string&) {
    ++lookUps;
    return std::string("picture");
  });
  const std::string p = std::to_string(port);
  const std::string loopback = "Host: 127.0.0.1:" + p + "\r\n";
  const std::string localhost = "Host: localhost:" + p + "\r\n";
  const std::string foreign = "Host: evil.example:" + p + "\r\n";
  struct Case {
    std::string hosts;
    const char* status;
  };
  const Case cases[] = {
      {loopback, "HTTP/1.1 200 OK"},
      {localhost, "HTTP/1.1 200 OK"},
      {"", "HTTP/1.1 403 Forbidden"},
      {foreign, "HTTP/1.1 403 Forbidden"},
      {loopback + loopback, "HTTP/1.1 403 Forbidden"},
      {loopback + localhost, "HTTP/1.1 403 Forbidden"},
      {loopback + foreign, "HTTP/1.1 403 Forbidden"},
      {foreign + loopback, "HTTP/1.1 403 Forbidden"},
      {"host: 127.0.0.1:" + p + "\r\n" + loopback, "HTTP/1.1 403 Forbidden"},
  };
  int answered = 0;
  for (const Case& c : cases) {
    EXPECT_EQ(RawStatusLine(
                  port, "GET /screenshot?deviceId=1 HTTP/1.1\r\n" + c.hosts + MarkLine() + "Connection: close\r\n\r\n"),
              c.status)
        << c.hosts;
    if (std::string(c.status).find("200") != std::string::npos) ++answered;
  }
  EXPECT_EQ(lookUps.load(), answered);
}

TEST_F(HttpServerTest, ArgumentAndRangeErrorsOfThePictureLookUpAreLoggedAndLeaveTheReplyEmpty) {
  HttpServer server;
  server.Start();
  const int port = AnnouncedPort();
  struct Case {
    std::function<std::string(const std::string&)> lookUp;
    std::string logged;
  };
  std::string outOfRange;
  try {
    (void)std::string("1").substr(100);
  } catch (const std::out_of_range& e) {
    outOfRange = e.what();
  }
  const Case cases[] = {
      {[](const std::string&) -> std::string { throw std::invalid_argument("bad id"); }, "Invalid argument: bad id"},
      {[](const std::string& id) { return id.substr(100); }, "Out of range: " + outOfRange},
  };
  for (const Case& c : cases) {
    server.SetScreenshotCallback(c.lookUp);
    auto res = Fetch(port, "/screenshot?deviceId=1");
    ASSERT_TRUE(res) << c.logged;
    EXPECT_EQ(res->status, 200) << c.logged;
    EXPECT_EQ(res->body, "") << c.logged;
    EXPECT_FALSE(res->has_header("Content-Type")) << c.logged;
    // The line keeps the exception's text.
    EXPECT_EQ(m_log.Count("LV_ERR] " + c.logged), 1) << c.logged;
  }
}

// ---- start and stop ----

TEST_F(HttpServerTest, ScreenshotLeavesTheReplyUntouchedOnceStopping) {
  HttpServer server;
  std::atomic<int> lookUps{0};
  server.SetScreenshotCallback([&lookUps](const std::string&) {
    ++lookUps;
    return std::string("picture");
  });
  server.Start();
  httplib::Request req;
  req.params.emplace("deviceId", "42");
  req.headers.emplace(kPageMarkHeader, PageMark());
  httplib::Response before;
  server.OnScreenshot(req, before);
  EXPECT_EQ(before.body, "picture");

  server.Stop();
  httplib::Response after;
  server.OnScreenshot(req, after);
  EXPECT_EQ(after.status, -1);
  EXPECT_EQ(after.body, "");
  EXPECT_FALSE(after.has_header("Content-Type"));
  EXPECT_EQ(lookUps.load(), 1);
}

TEST_F(HttpServerTest, SecondStartDoesNothing) {
  HttpServer server;
  server.Start();
  const int port = AnnouncedPort();
  ASSERT_EQ(Sql::Instance()->Set("screenshotHttpPort", "0"), 0);
  server.Start();
  EXPECT_EQ(AnnouncedPort(), 0);
  EXPECT_TRUE(Answers(port));
}

TEST_F(HttpServerTest, StopReleasesThePortAndALaterStartDoesNothing) {
  HttpServer server;
  server.Start();
  const int port = AnnouncedPort();
  ASSERT_TRUE(Answers(port));
  server.Stop();
  EXPECT_FALSE(Answers(port));
  EXPECT_TRUE(ServerCouldBind(port));
  server.Start();
  EXPECT_FALSE(Answers(port));
  EXPECT_EQ(AnnouncedPort(), port);
  server.Stop();  // a second stop is harmless
}

TEST_F(HttpServerTest, StopRightAfterStartAndDestructionWithoutStopReturn) {
  int port = -1;
  for (int i = 0; i < 20; ++i) {
    HttpServer server;
    server.Start();
    port = AnnouncedPort();
    server.Stop();
  }
  {
    HttpServer server;
    server.Start();
    port = AnnouncedPort();
  }
  EXPECT_TRUE(ServerCouldBind(port));
}

TEST_F(HttpServerTest, StopWaitsForARequestInFlight) {
  HttpServer server;
  std::promise<void> entered, release;
  std::shared_future<void> released = release.get_future().share();
  server.SetScreenshotCallback([&entered, released](const std::string&) {
    entered.set_value();
    released.wait();
    return std::string("late picture");
  });
  server.Start();
  const int port = AnnouncedPort();
  auto reply = std::async(std::launch::async, [port] { return Fetch(port, "/screenshot?deviceId=9"); });
  entered.get_future().wait();

  std::atomic<bool> stopped{false};
  std::thread stopper([&] {
    server.Stop();
    stopped = true;
  });
  // The stop is under way once the port is let go; it still waits for the request.
  EXPECT_TRUE(tavro_test::Eventually([&] { return ServerCouldBind(port); }));
  EXPECT_TRUE(tavro_test::ExpectNothingWithin(300ms, [&] { return stopped.load(); }));
  release.set_value();
  stopper.join();
  auto res = reply.get();
  ASSERT_TRUE(res);
  EXPECT_EQ(res->body, "late picture");
}

// ---- local programs ----

TEST_F(HttpServerTest, ListensWithTheSystemsBacklog) {
  HttpServer server;
  server.Start();
  int systemMax = SOMAXCONN;
  std::ifstream("/proc/sys/net/core/somaxconn") >> systemMax;
  EXPECT_EQ(ListenBacklog(AnnouncedPort()), std::min(SOMAXCONN, systemMax));
}

TEST_F(HttpServerTest, SlowAndIdleConnectionsDoNotHoldUpOtherRequests) {
  using namespace std::chrono_literals;
  HttpServer server;
  server.Start();
  const int port = AnnouncedPort();
  const std::string host = "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
  // Twice the library's usual number of workers: every other one sends
  // nothing, the rest trickle one header line after another.
  constexpr int kSlow = 16;
  std::vector<int> slow;
  for (int i = 0; i < kSlow; ++i) {
    const int fd = Connect(port);
    ASSERT_GE(fd, 0);
    slow.push_back(fd);
    if (i % 2) SendAll(fd, "GET / HTTP/1.1\r\n" + host);
  }
  std::atomic<bool> done{false};
  std::thread trickle([&] {
    for (int line = 0; line < 100 && !done; ++line) {
      for (int i = 1; i < kSlow; i += 2) SendAll(slow[i], "X-Slow: " + std::to_string(line) + "\r\n");
      std::this_thread::sleep_for(200ms);
    }
  });
  // The slow connections come first and hold on; the requests below are
  // spread over the time they trickle, so they meet them at every stage.
  std::this_thread::sleep_for(500ms);
  for (int i = 0; i < 8; ++i) {
    const auto start = std::chrono::steady_clock::now();
    auto res = Fetch(port, "/status");
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_TRUE(res) << "request " << i;
    EXPECT_EQ(res->status, 200) << "request " << i;
    EXPECT_LT(took, 1s) << "request " << i;
    std::this_thread::sleep_for(250ms);
  }
  done = true;
  trickle.join();
  for (int fd : slow) close(fd);
}

// A close can stop the server before start-up reaches its start.
TEST_F(HttpServerTest, AStopBeforeTheFirstStartKeepsItStopped) {
  HttpServer server;
  server.Stop();
  server.Start();
  EXPECT_EQ(AnnouncedPort(), -1);
  EXPECT_EQ(m_log.Count("http server"), 0);
}

// Peers that hold half a request line keep a socket each, never a worker, and
// of those sockets each process keeps its newest few: beyond them the oldest
// are closed, long before their deadline, and a fresh request of that same
// process is answered.
TEST_F(HttpServerTest, ConnectionsWaitingForARequestAreBoundedPerProcess) {
  constexpr int kHeld = 100;
  constexpr int kPerProcess = 32;
  HeadDeadline longWait(60s);  // only the bound closes them here
  HttpServer server;
  server.Start();
  const int port = AnnouncedPort();
  std::vector<int> held;
  for (int i = 0; i < kHeld; ++i) {
    const int fd = Connect(port);
    ASSERT_GE(fd, 0) << i;
    held.push_back(fd);
    ASSERT_TRUE(SendAll(fd, "GET /sta"));
  }
  EXPECT_TRUE(tavro_test::Eventually([&] { return ClosedByTheServer(held) >= kHeld - kPerProcess; }));
  EXPECT_EQ(ClosedByTheServer(held), kHeld - kPerProcess);
  int answered = 0;
  char byte;
  for (int fd : held) answered += recv(fd, &byte, 1, MSG_DONTWAIT) > 0;
  EXPECT_EQ(answered, 0);
  auto res = Fetch(port, "/status");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->body, "Hello World111!\n");
  for (int fd : held) close(fd);
}

// All processes together keep a bounded number of waiting connections too.
TEST_F(HttpServerTest, ConnectionsWaitingForARequestAreBoundedInAll) {
  constexpr int kChildren = 10;
  constexpr int kEach = 30;  // within a process's own bound
  constexpr int kInAll = 256;
  HeadDeadline longWait(60s);
  HttpServer server;
  server.Start();
  const int port = AnnouncedPort();
  std::vector<std::unique_ptr<ChildHoldingConnections>> children = ChildrenHolding(port, kChildren, kEach);
  ASSERT_EQ(children.size(), static_cast<size_t>(kChildren));
  auto closed = [&] {
    int sum = 0;
    for (auto& child : children) sum += child->Closed();
    return sum;
  };
  EXPECT_TRUE(tavro_test::Eventually([&] { return closed() >= kChildren * kEach - kInAll; }));
  EXPECT_EQ(closed(), kChildren * kEach - kInAll);
  EXPECT_TRUE(Answers(port));
}

// Another user's connections are refused as they come, before anything is
// read: idle ones hold no descriptor until their deadline. The client run as
// root (who may look into every process) and as an ordinary user alike: one
// line names that user.
TEST_F(HttpServerTest, IdleConnectionsOfAnotherUserAreRefusedAtOnce) {
  if (!tavro_test::CanActAsOtherUser()) GTEST_SKIP() << tavro_test::WhyNoOtherUser();
  constexpr int kIdle = 300;
  for (const bool ordinary : {false, true}) {
    SCOPED_TRACE(ordinary ? "as an ordinary user" : "as root");
    const int userLines = m_log.Count(OtherUsersSocketLine());
    const int ownBefore = OwnRefusals();
    HttpServer server;
    server.Start();
    const int port = AnnouncedPort();
    std::optional<tavro_test::ActAsOrdinaryUser> acting;
    if (ordinary) acting.emplace();
    ASSERT_TRUE(!acting || acting->Acting());
    EXPECT_EQ(tavro_test::IdleConnectionsAnsweredFromChild(ChildUser::kOther, port, kIdle, "HTTP/1.1 403 Forbidden"),
              kIdle);
    acting.reset();
    EXPECT_EQ(m_log.Count(OtherUsersSocketLine()), userLines + 1);
    EXPECT_EQ(OwnRefusals(), ownBefore);
    EXPECT_TRUE(Answers(port));
  }
}

// Thousands of connections of another user are refused as they are accepted:
// none waits on a worker or a look-up, the server holds no more descriptors
// than before, and the own page's pictures and every setting keep coming.
TEST_F(HttpServerTest, AFloodOfAnotherUsersConnectionsTakesNoDescriptorsFromTheClient) {
  if (!tavro_test::CanActAsOtherUser()) GTEST_SKIP() << tavro_test::WhyNoOtherUser();
  constexpr int kFlood = 3000;
  OpenFileLimit limit;
  HttpServer server;
  server.SetScreenshotCallback([](const std::string&) { return std::string("picture"); });
  server.Start();
  const int port = AnnouncedPort();
  const size_t before = OpenDescriptors();
  int opened[2], end[2];
  ASSERT_EQ(pipe(opened), 0);
  ASSERT_EQ(pipe(end), 0);
  LoadChild flood(ChildUser::kOther, [&] {
    close(opened[0]);
    close(end[1]);
    static int fds[kFlood];
    for (int i = 0; i < kFlood; ++i) {
      fds[i] = tavro_test::RawConnect(port);
      if (fds[i] < 0) return false;
    }
    if (write(opened[1], "r", 1) != 1) return false;
    pollfd told{end[0], POLLIN, 0};
    return poll(&told, 1, 60000) == 1;  // holds them until told, a minute at most
  });
  close(opened[1]);
  close(end[0]);
  ASSERT_TRUE(flood.Made());
  OwnUse use;
  pollfd ready{opened[0], POLLIN, 0};
  int roundsAfter = -1;  // own rounds since the child held all its connections
  for (int round = 0; round < 2000 && roundsAfter < 20 && (roundsAfter >= 0 || !flood.Done()); ++round) {
    UseAsOwnPage(port, use);
    if (roundsAfter >= 0 || poll(&ready, 1, 0) > 0) ++roundsAfter;
  }
  EXPECT_GE(roundsAfter, 0) << "the child did not open its connections";
  close(end[1]);
  close(opened[0]);
  EXPECT_EQ(use.answered, use.requests);
  EXPECT_EQ(use.written, use.writes);
  EXPECT_LE(use.mostDescriptors, before + 64);
  ExpectTheOtherUserLoggedOnce();
}

// Another user holds thousands of connections; the client, an ordinary user,
// cannot look into that user's processes, so the owner of each is not seen and
// it is refused at once: none waits for a look through the processes.
TEST_F(HttpServerTest, AnotherUsersHeldConnectionsHoldUpNoRequestOfTheClientsUser) {
  if (!tavro_test::CanActAsOtherUser()) GTEST_SKIP() << tavro_test::WhyNoOtherUser();
  ExpectOwnUseAnsweredUnder([](int port) {
    return HoldingChildren(4, ChildUser::kOther, [port](const in_addr& source) {
      constexpr int kEach = 1000;
      static int held[kEach];
      for (int& fd : held) {
        if ((fd = tavro_test::ConnectFrom(source, port)) < 0) return false;
      }
      return true;
    });
  });
}

// A machine shared with another user, whose processes hold tens of thousands
// of loopback connections with both ends in them. The client, run as root
// (who may look into every process) and as an ordinary user, answers its own
// user all the same: a new process's "/status", the own page's pictures, a
// read of the own user made again after one failed; and it refuses a process
// of the other user. None of that user's processes is looked into, so none of
// what they hold costs the client.
TEST_F(HttpServerTest, AnotherUsersTensOfThousandsOfHeldConnectionsHoldUpNoRequestOfTheClientsUser) {
  if (!tavro_test::CanActAsOtherUser()) GTEST_SKIP() << tavro_test::WhyNoOtherUser();
  constexpr int kHolders = 8, kEach = 6000, kRounds = 3;
  rlimit limit{};
  getrlimit(RLIMIT_NOFILE, &limit);
  if (limit.rlim_max < 2 * kEach + 64)
    GTEST_SKIP() << "each of the other user's processes holds " << 2 * kEach
                 << " descriptors, above this process's hard open-file limit of " << limit.rlim_max;
  tavro_test::AnotherUsersHeldConnections held(kHolders, kEach);
  ASSERT_TRUE(held.Ready());
  const uint64_t lookedInto = win32test::ProcessesLookedInto(tavro_test::kOtherUser);
  for (const bool ordinary : {false, true}) {
    SCOPED_TRACE(ordinary ? "as an ordinary user" : "as root");
    HttpServer server;
    const int port = StartWithPicture(server);
    ASSERT_GT(port, 0);
    const std::string status = Request(port, "/status", "Connection: close\r\n");
    std::optional<tavro_test::ActAsOrdinaryUser> acting;
    if (ordinary) acting.emplace();
    ASSERT_TRUE(!acting || acting->Acting());
    ForgetOwnUser();  // read as the user this process is now
    for (int round = 0; round < kRounds; ++round) {
      EXPECT_EQ(tavro_test::StatusLineFromChild(ChildUser::kSame, port, status), "HTTP/1.1 200 OK") << round;
      EXPECT_TRUE(OwnPagePictureCame(port)) << round;
    }
    ForgetOwnUser();
    win32test::FailTokenOpens(1);
    EXPECT_EQ(tavro_test::StatusLineFromChild(ChildUser::kSame, port, status), "HTTP/1.1 403 Forbidden");
    win32test::FailTokenOpens(0);
    EXPECT_EQ(tavro_test::StatusLineFromChild(ChildUser::kSame, port, status), "HTTP/1.1 200 OK");
    EXPECT_EQ(tavro_test::StatusLineForOtherUser(port, status), "HTTP/1.1 403 Forbidden");
    EXPECT_EQ(win32test::ProcessesLookedInto(tavro_test::kOtherUser), lookedInto);
    server.Stop();
    acting.reset();
    ForgetOwnUser();
  }
}

// A program of this user passes its connections to itself over a socket pair
// and closes them, so that no process holds them while they are in flight:
// no look through the processes finds their owner, and each look serves every
// connection that was waiting when it began.
TEST_F(HttpServerTest, SocketsInFlightOfAProgramOfThisUserHoldUpNoOtherRequestOfIt) {
  if (!tavro_test::CanActAsOtherUser()) GTEST_SKIP() << tavro_test::WhyNoOtherUser();
  ExpectOwnUseAnsweredUnder([](int port) {
    return HoldingChildren(1, ChildUser::kSame, [port](const in_addr& source) {
      constexpr int kBatches = 40, kBatch = 100;
      int pair[2];
      if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return false;
      for (int b = 0; b < kBatches; ++b) {
        int fds[kBatch];
        for (int& fd : fds) {
          if ((fd = tavro_test::ConnectFrom(source, port)) < 0) return false;
        }
        // The system lets a user keep about as many in flight as a process may
        // open: where that is lower, fewer.
        const bool sent = tavro_test::SendInFlight(pair[0], fds, kBatch);
        for (int fd : fds) close(fd);  // in flight from here on, and never received
        if (!sent) return b > 0;
      }
      return true;
    });
  });
}

// Several processes of this user open and drop connections, some with half
// a request, some held: the server holds a bounded number of sockets and the
// own page's pictures and every setting keep coming.
TEST_F(HttpServerTest, ChurnByProcessesOfThisUserLeavesTheClientItsDescriptors) {
  constexpr int kChildren = 6;
  constexpr long long kChurnMs = 1500;
  constexpr int kMostEach = 4000;  // connections a child opens at most
  constexpr int kHeldEach = 100;   // a child holds this many open at most
  OpenFileLimit limit;
  HttpServer server;
  server.SetScreenshotCallback([](const std::string&) { return std::string("picture"); });
  server.Start();
  const int port = AnnouncedPort();
  const size_t before = OpenDescriptors();
  std::vector<std::unique_ptr<LoadChild>> children;
  for (int c = 0; c < kChildren; ++c) {
    children.push_back(std::make_unique<LoadChild>(ChildUser::kSame, [&] {
      static int held[kHeldEach];
      int holding = 0;
      const long long end = ChildClockMs() + kChurnMs;
      for (int i = 0; i < kMostEach && ChildClockMs() < end; ++i) {
        const int fd = tavro_test::RawConnect(port);
        if (fd < 0) continue;
        if (i % 3 == 0) {
          close(fd);
          continue;
        }
        (void)!send(fd, "GET /sta", 8, MSG_NOSIGNAL);
        if (i % 3 == 1) {
          close(fd);
          continue;
        }
        if (holding == kHeldEach) close(held[--holding]);
        held[holding++] = fd;
      }
      return true;
    }));
    ASSERT_TRUE(children.back()->Made());
  }
  auto allDone = [&] {
    bool done = true;
    for (auto& child : children) done = child->Done() && done;
    return done;
  };
  OwnUse use;
  for (int round = 0; round < 2000 && !(round >= 20 && allDone()); ++round) UseAsOwnPage(port, use);
  EXPECT_EQ(use.answered, use.requests);
  EXPECT_EQ(use.written, use.writes);
  EXPECT_LE(use.mostDescriptors, before + 512 + 64);
}

// Beyond the sockets a server holds in all, waiting connections close (from
// the process that holds the most), and a new own request is still answered.
TEST_F(HttpServerTest, SocketsHeldInAllAreBoundedAndAnOwnRequestIsStillAnswered) {
  constexpr int kChildren = 3;
  constexpr int kEach = 30;  // within a process's own bound and the bound of waiting ones
  constexpr int kHeld = 60;
  HeadDeadline longWait(60s);
  struct MaxHeld {
    MaxHeld() { HttpServerTestPeer::SetMaxHeldSockets(kHeld); }
    ~MaxHeld() { HttpServerTestPeer::SetMaxHeldSockets(512); }
  } maxHeld;
  HttpServer server;
  server.Start();
  const int port = AnnouncedPort();
  std::vector<std::unique_ptr<ChildHoldingConnections>> children = ChildrenHolding(port, kChildren, kEach);
  ASSERT_EQ(children.size(), static_cast<size_t>(kChildren));
  // Together they keep at most the bound (the server makes a little room ahead).
  auto withinBound = [&] {
    int kept = 0;
    for (auto& child : children) kept += kEach - child->Closed();
    return kept <= kHeld;
  };
  EXPECT_TRUE(tavro_test::Eventually(withinBound));
  EXPECT_TRUE(Answers(port));
}

TEST_F(HttpServerTest, AKeptConnectionServesManyRequests) {
  HttpServer server;
  server.Start();
  httplib::Client client("127.0.0.1", AnnouncedPort());
  client.set_keep_alive(true);
  client.set_read_timeout(5);
  for (int i = 0; i < 20; ++i) {
    auto res = client.Get("/status");
    ASSERT_TRUE(res) << "request " << i;
    EXPECT_EQ(res->body, "Hello World111!\n");
    EXPECT_NE(res->get_header_value("Connection"), "close") << "request " << i;
  }
}

TEST_F(HttpServerTest, RequestsHeldInThePictureLookUpDoNotHoldUpOthers) {
  // More than the workers that serve at a time.
  const int held = static_cast<int>(std::max(4u, std::thread::hardware_concurrency())) + 1;
  for (const bool flooded : {false, true}) {
    SCOPED_TRACE(flooded ? "while another user floods the server" : "alone");
    if (flooded && !tavro_test::CanActAsOtherUser()) GTEST_SKIP() << tavro_test::WhyNoOtherUser();
    HttpServer server;
    std::atomic<int> entered{0};
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    server.SetScreenshotCallback([&entered, released](const std::string&) {
      entered++;
      released.wait();
      return std::string("held picture");
    });
    server.Start();
    const int port = AnnouncedPort();
    // Its refusals leave the listen loop no idle time: that must not keep the
    // held connections from the workers they are overdue for.
    std::optional<AnotherUsersFlood> flood;
    if (flooded) {
      flood.emplace(port, Request(port, "/status", "Connection: close\r\n"));
      ASSERT_TRUE(flood->Made(100));
    }
    std::vector<std::future<httplib::Result>> replies;
    // Lets the held requests go on every way out of the test.
    struct Releaser {
      std::promise<void>& promise;
      bool done = false;
      void operator()() {
        if (!done) promise.set_value();
        done = true;
      }
      ~Releaser() { (*this)(); }
    } releaseAll{release};
    for (int i = 0; i < held; ++i)
      replies.push_back(std::async(std::launch::async, [port] { return Fetch(port, "/screenshot?deviceId=7"); }));
    tavro_test::Eventually([&] { return entered.load() >= held; });
    EXPECT_EQ(entered.load(), held);

    auto res = Fetch(port, "/status");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->body, "Hello World111!\n");
    releaseAll();
    for (auto& reply : replies) {
      auto picture = reply.get();
      ASSERT_TRUE(picture);
      EXPECT_EQ(picture->body, "held picture");
    }
  }
}

TEST_F(HttpServerTest, ATrickledRequestIsCutAtItsDeadline) {
  using namespace std::chrono_literals;
  HttpServer server;
  server.Start();
  const int port = AnnouncedPort();
  const int fd = Connect(port);
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(SendAll(fd, "GET / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n"));
  // A header line every 200 ms, well inside any single read's time-out.
  const auto start = std::chrono::steady_clock::now();
  bool ended = false;
  std::string answer;
  for (int line = 0; line < 150 && !ended; ++line) {
    if (!SendAll(fd, "X-Slow: " + std::to_string(line) + "\r\n")) {
      ended = true;
      break;
    }
    pollfd readable{fd, POLLIN, 0};
    if (poll(&readable, 1, 200) > 0) {
      char buf[256];
      const ssize_t n = recv(fd, buf, sizeof buf, 0);
      if (n > 0) {
        answer.append(buf, static_cast<size_t>(n));
      } else {
        ended = true;
      }
    }
  }
  close(fd);
  EXPECT_TRUE(ended);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 20s);
  EXPECT_EQ(answer, "");
  EXPECT_TRUE(Answers(port));
}

TEST_F(HttpServerTest, OversizedHeadersAndBodiesAreRefusedWithinAMemoryBound) {
  HttpServer server;
  server.Start();
  const int port = AnnouncedPort();
  const std::string host = "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
  std::string headerLines;
  while (headerLines.size() < 64 * 1024) headerLines += "X-Fill-" + std::to_string(headerLines.size()) + ": abcdefgh\r\n";
  const std::string bytes(64 * 1024, 'a');
  const std::string chunk = "10000\r\n" + bytes + "\r\n";
  struct Shape {
    const char* name;
    std::string head;
    const std::string& filler;
    const char* status;  // answered before the filler; nullptr: the connection just ends
  };
  const Shape shapes[] = {
      {"many header lines", "GET / HTTP/1.1\r\n" + host, headerLines, nullptr},
      {"one endless header line", "GET / HTTP/1.1\r\n" + host + "X-Fill: ", bytes, nullptr},
      {"endless request line", "GET /", bytes, nullptr},
      {"chunked body", "POST /missing HTTP/1.1\r\n" + host + "Transfer-Encoding: chunked\r\n\r\n", chunk, nullptr},
      {"declared 256 MB body", "POST /missing HTTP/1.1\r\n" + host + "Content-Length: 268435456\r\n\r\n", bytes,
       "HTTP/1.1 413 Payload Too Large"},
  };
  constexpr size_t kSendAtMost = 64 << 20;
  constexpr int kPerShape = 2;
  struct Outcome {
    std::string status;
    size_t sent = 0;
    bool refused = false;
  };
  std::vector<Outcome> outcomes(std::size(shapes) * kPerShape);

  const long before = ResidentKb();
  std::atomic<long> peak{before};
  std::atomic<bool> done{false};
  std::thread sampler([&] {
    while (!done) {
      peak = std::max(peak.load(), ResidentKb());
      std::this_thread::sleep_for(std::chrono::milliseconds(5));  // the sampling pace
    }
  });
  std::vector<std::thread> clients;
  for (size_t i = 0; i < outcomes.size(); ++i) {
    clients.emplace_back([&, i] {
      const Shape& shape = shapes[i / kPerShape];
      Outcome& out = outcomes[i];
      const int fd = Connect(port);
      if (fd < 0) return;
      if (SendAll(fd, shape.head) && shape.status) out.status = StatusLine(fd);
      while (out.sent < kSendAtMost && !out.refused) {
        if (SendAll(fd, shape.filler)) {
          out.sent += shape.filler.size();
        } else {
          out.refused = true;
        }
      }
      close(fd);
    });
  }
  for (auto& t : clients) t.join();
  done = true;
  sampler.join();

  for (size_t i = 0; i < outcomes.size(); ++i) {
    const Shape& shape = shapes[i / kPerShape];
    EXPECT_TRUE(outcomes[i].refused) << shape.name << ": " << outcomes[i].sent << " bytes taken";
    if (shape.status) {
      EXPECT_EQ(outcomes[i].status, shape.status) << shape.name;
    }
  }
#if defined(__SANITIZE_THREAD__)
  // ThreadSanitizer keeps shadow memory for every byte the server touches.
  constexpr long kBoundKb = 4 * 64L * 1024;
#else
  constexpr long kBoundKb = 64L * 1024;
#endif
  EXPECT_LT(peak.load() - before, kBoundKb) << "resident KiB from " << before << " to " << peak.load();
  EXPECT_TRUE(Answers(port));
}

// HTTP/1.1 lets a client send its next requests before the first answer: each
// is answered, in order, whether they came in one write or split anywhere,
// also after a first request whose framing is certain in some less usual way.
TEST_F(HttpServerTest, PipelinedRequestsAreEachAnsweredInOrder) {
  HttpServer server;
  server.SetScreenshotCallback([](const std::string& id) { return "picture of " + id; });
  server.Start();
  const int port = AnnouncedPort();
  auto request = [&](const std::string& path) { return Request(port, path, MarkLine()); };
  const std::string rest = request("/screenshot?deviceId=7") + request("/");
  const std::string three = request("/status") + rest;
  struct Case {
    const char* name;
    std::vector<std::string> writes;
    const char* firstStatus = "HTTP/1.1 200 OK";
    const char* firstBody = "Hello World111!\n";
  };
  const Case cases[] = {
      {"one write", {three}},
      {"split inside the second head", {three.substr(0, 60), three.substr(60)}},
      {"the first alone, then two", {request("/status"), rest}},
      {"with a Content-Length of 0", {Request(port, "/status", "Content-Length: 0\r\n") + rest}},
      {"with a Content-Length of 0 given twice",
       {Request(port, "/status", "Content-Length: 0\r\ncontent-length: 00\r\n") + rest}},
      // No body follows, so nothing is invited: the answer comes at once.
      {"expecting 100-continue without a body", {Request(port, "/status", "Expect: 100-continue\r\n") + rest}},
      // A request without a length has no body: no route takes a POST.
      {"a POST without a body",
       {"POST /status HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n" + rest},
       "HTTP/1.1 404 Not Found",
       ""},
  };
  for (const Case& c : cases) {
    const int fd = Connect(port);
    ASSERT_GE(fd, 0);
    for (const std::string& w : c.writes) ASSERT_TRUE(SendAll(fd, w)) << c.name;
    std::string pending;
    const RawAnswer first = ReadAnswer(fd, pending);
    EXPECT_EQ(first.status, c.firstStatus) << c.name;
    EXPECT_EQ(first.body, c.firstBody) << c.name;
    EXPECT_FALSE(first.closing) << c.name;
    for (const char* expected : {"picture of 7", "Hello World!\n"}) {
      const RawAnswer answer = ReadAnswer(fd, pending);
      EXPECT_EQ(answer.status, "HTTP/1.1 200 OK") << c.name << ": " << expected;
      EXPECT_EQ(answer.body, expected) << c.name;
      EXPECT_FALSE(answer.closing) << c.name;
    }
    // The connection stays for more.
    ASSERT_TRUE(SendAll(fd, request("/status"))) << c.name;
    EXPECT_EQ(ReadAnswer(fd, pending).body, "Hello World111!\n") << c.name;
    close(fd);
  }
}

// A request whose framing is not certain (where its head or body ends, which
// Host it names) gets one answer, and nothing after it on that connection is
// read: not the request hidden behind it, nor one sent after the answer.
TEST_F(HttpServerTest, ARequestWhoseFramingIsNotCertainGetsOneAnswerAndTheConnectionEnds) {
  HttpServer server;
  server.Start();
  const int port = AnnouncedPort();
  const std::string p = std::to_string(port);
  const std::string host = "Host: 127.0.0.1:" + p + "\r\n";
  const std::string hidden = Request(port, "/missing");
  const std::string hiddenLength = std::to_string(hidden.size());
  const std::string nul(1, '\0');
  struct Case {
    const char* name;
    std::string bytes;
    const char* status;
  };
  const Case cases[] = {
      {"two Content-Lengths, 0 and the hidden request's",
       "GET / HTTP/1.1\r\n" + host + "Content-Length: 0\r\nContent-Length: " + hiddenLength + "\r\n\r\n" + hidden,
       "HTTP/1.1 400 Bad Request"},
      {"a Content-Length folded onto a second line",
       "GET / HTTP/1.1\r\n" + host + "Content-Length: 0\r\n " + hiddenLength + "\r\n\r\n" + hidden,
       "HTTP/1.1 400 Bad Request"},
      {"a Content-Length with a space before its colon",
       "GET / HTTP/1.1\r\n" + host + "Content-Length : " + hiddenLength + "\r\n\r\n" + hidden,
       "HTTP/1.1 400 Bad Request"},
      {"a Host folded onto a second line",
       "GET / HTTP/1.1\r\nHost: 127.0.0.1:" + p + "\r\n evil.example\r\n\r\n" + hidden, "HTTP/1.1 400 Bad Request"},
      {"a NUL in the Host", "GET / HTTP/1.1\r\nHost: 127.0.0.1:" + p + nul + ".evil.example\r\n\r\n" + hidden,
       "HTTP/1.1 400 Bad Request"},
      {"a NUL in the request line", "GET /" + nul + " HTTP/1.1\r\n" + host + "\r\n" + hidden,
       "HTTP/1.1 400 Bad Request"},
      {"a bare CR in a header", "GET / HTTP/1.1\r\n" + host + "X-A: a\rb\r\n\r\n" + hidden, "HTTP/1.1 400 Bad Request"},
      {"a header line without a colon", "GET / HTTP/1.1\r\n" + host + "X-No-Colon\r\n\r\n" + hidden,
       "HTTP/1.1 400 Bad Request"},
      {"bare LF line ends", "GET / HTTP/1.1\nHost: 127.0.0.1:" + p + "\n\n" + hidden, "HTTP/1.1 400 Bad Request"},
      {"a lowercase method", "get / HTTP/1.1\r\n" + host + "\r\n" + hidden, "HTTP/1.1 400 Bad Request"},
      {"an unknown version", "GET / HTTP/9.9\r\n" + host + "\r\n" + hidden, "HTTP/1.1 400 Bad Request"},
      {"the HTTP/2 preface", "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n" + hidden, "HTTP/1.1 400 Bad Request"},
      {"a request line too long for the library",
       "GET /" + std::string(9000, 'a') + " HTTP/1.1\r\n" + host + "\r\n" + hidden, "HTTP/1.1 414 URI Too Long"},
      {"an empty Content-Length", "POST / HTTP/1.1\r\n" + host + "Content-Length:\r\n\r\n" + hidden,
       "HTTP/1.1 400 Bad Request"},
      {"a Content-Length with a sign", "GET / HTTP/1.1\r\n" + host + "Content-Length: +0\r\n\r\n" + hidden,
       "HTTP/1.1 400 Bad Request"},
      // No route takes a body: it is refused without inviting it.
      {"a body whose sender expects 100-continue",
       "POST / HTTP/1.1\r\n" + host + "Content-Length: " + hiddenLength + "\r\nExpect: 100-continue\r\n\r\n",
       "HTTP/1.1 413 Payload Too Large"},
      {"a body that is a request",
       "POST / HTTP/1.1\r\n" + host + "Content-Length: " + hiddenLength + "\r\n\r\n" + hidden,
       "HTTP/1.1 413 Payload Too Large"},
      {"a chunked body", "POST / HTTP/1.1\r\n" + host + "Transfer-Encoding: chunked\r\n\r\n0\r\n\r\n" + hidden,
       "HTTP/1.1 413 Payload Too Large"},
  };
  for (const Case& c : cases) {
    const int fd = Connect(port);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(SendAll(fd, c.bytes)) << c.name;
    std::string pending;
    const RawAnswer answer = ReadAnswer(fd, pending);
    EXPECT_EQ(answer.status, c.status) << c.name;
    EXPECT_TRUE(answer.closing) << c.name;
    EXPECT_TRUE(EndedWithoutReadingOn(fd, port, pending)) << c.name;
    close(fd);
  }
  EXPECT_TRUE(Answers(port));
}

// More requests in one write than a connection serves: those it serves are
// answered in order, the last with "Connection: close", and nothing is lost
// silently in between.
TEST_F(HttpServerTest, AFloodOfPipelinedRequestsIsAnsweredInOrderUntilTheConnectionsLimit) {
  HttpServer server;
  server.SetScreenshotCallback([](const std::string& id) { return "picture of " + id; });
  server.Start();
  const int port = AnnouncedPort();
  std::string flood;
  for (int i = 0; i < 300; ++i)
    flood += "GET /screenshot?deviceId=" + std::to_string(i) + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
             "\r\n" + MarkLine() + "\r\n";
  const int fd = Connect(port);
  ASSERT_GE(fd, 0);
  std::thread writer([&] { SendAll(fd, flood); });
  std::string pending;
  int answered = 0;
  for (;; ++answered) {
    const RawAnswer answer = ReadAnswer(fd, pending);
    if (answer.status.empty()) break;
    EXPECT_EQ(answer.body, "picture of " + std::to_string(answered));
    if (answer.closing) {
      ++answered;
      break;
    }
  }
  shutdown(fd, SHUT_RDWR);
  writer.join();
  close(fd);
  EXPECT_EQ(answered, 100);  // the requests a connection serves
}

// Peers that trickle request bodies hold no worker either: no route takes a
// body, so each is refused at once, unread. A trickling connection would be
// cut 5 s after its head (the request deadline); had they held the workers,
// the fresh answer would come only after such cuts, so after every one of
// them was older than that.
TEST_F(HttpServerTest, TrickledBodiesDoNotHoldUpAFreshRequest) {
  using namespace std::chrono_literals;
  constexpr int kTrickling = 300;
  HttpServer server;
  server.Start();
  const int port = AnnouncedPort();
  const auto outcome = tavro_test::FreshRequestWhileBodiesTrickle(port, kTrickling);
  ASSERT_EQ(outcome.trickling, static_cast<size_t>(kTrickling));
  EXPECT_EQ(outcome.fresh.body, "Hello World111!\n");
  if (tavro_test::kAnswerTimesTellDeadlines) {
    EXPECT_LT(outcome.afterLastHead, 5s) << "the answer came after the last trickling connection's deadline";
  }
  EXPECT_EQ(outcome.refused, kTrickling);
}

// The phones' pictures are the user's: a process of another local user gets
// 403 for every path, and the refusals are logged once for that user.
TEST_F(HttpServerTest, AProcessOfAnotherUserIsRefused) {
  if (!tavro_test::CanActAsOtherUser()) GTEST_SKIP() << tavro_test::WhyNoOtherUser();
  HttpServer server;
  server.SetScreenshotCallback([](const std::string&) { return std::string("picture"); });
  server.Start();
  const int port = AnnouncedPort();
  const std::string host = "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
  for (const char* path : {"/screenshot?deviceId=7", "/status"}) {
    EXPECT_EQ(tavro_test::StatusLineForOtherUser(port, std::string("GET ") + path + " HTTP/1.1\r\n" + host + "\r\n"),
              "HTTP/1.1 403 Forbidden")
        << path;
  }
  EXPECT_EQ(m_log.Count(OtherUsersSocketLine()), 1);  // two processes, one user
  EXPECT_EQ(OwnRefusals(), 0);
  // This user's processes are answered.
  auto res = Fetch(port, "/screenshot?deviceId=7");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->body, "picture");
}

// A program that speaks IPv6 reaches the server through the IPv4-mapped
// address; its connection is this user's like any other.
TEST_F(HttpServerTest, DualStackConnectionsOfThisUserAreAnswered) {
  HttpServer server;
  server.Start();
  const int port = AnnouncedPort();
  const std::string request = Request(port, "/status", "Connection: close\r\n");
  const int fd = tavro_test::RawConnectDualStack(port);
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(SendAll(fd, request));
  EXPECT_EQ(StatusLine(fd), "HTTP/1.1 200 OK");
  close(fd);
  EXPECT_EQ(tavro_test::StatusLineFromChild(ChildUser::kSame, port, request, /*dualStack=*/true), "HTTP/1.1 200 OK");
  EXPECT_EQ(OwnRefusals(), 0);
}

// A peer whose process the TCP table does not name (its socket was closed
// before the server looked) is refused and logged under its address and port.
TEST_F(HttpServerTest, APeerWhoseProcessIsUnknownIsNamedByItsAddressAndPort) {
  HttpServer server;
  server.Start();
  const int port = AnnouncedPort();
  std::vector<std::string> peers;
  EXPECT_TRUE(tavro_test::Eventually([&] {
    const int fd = Connect(port);
    if (fd < 0) return false;
    sockaddr_in end{};
    socklen_t length = sizeof end;
    getsockname(fd, reinterpret_cast<sockaddr*>(&end), &length);
    peers.push_back("127.0.0.1:" + std::to_string(ntohs(end.sin_port)));
    close(fd);  // most times before the server looks
    return m_log.Count("refused a connection of an unknown process, 127.0.0.1:") > 0;
  }));
  EXPECT_EQ(m_log.Count("process:0"), 0);
  int named = 0;
  for (const std::string& line : OwnRefusalLines()) {
    const size_t at = line.find("refused a connection of an unknown process, ");
    if (at == std::string::npos) continue;
    std::string peer = line.substr(at + 44);
    peer = peer.substr(0, peer.find_first_of("\r\n"));
    EXPECT_NE(std::find(peers.begin(), peers.end(), peer), peers.end()) << line;
    ++named;
  }
  EXPECT_GT(named, 0);
}

// A refused peer's one line says what was seen of it: a socket of another
// user, named by that user's id (the client run as root or as an ordinary
// user alike); a process of another user (one of this user that changed its
// user before its user was read, or one that may not be opened, as another
// user's); a process of this user that ended before its user was read; a
// process whose user could not be read; the client's own user that could not
// be read; no process holding the socket (it is in flight, passed in a
// message never received, before the look for its owner, held meanwhile,
// could find it).
TEST_F(HttpServerTest, ARefusedPeersLineSaysWhatWasSeenOfIt) {
  if (!tavro_test::CanActAsOtherUser()) GTEST_SKIP() << tavro_test::WhyNoOtherUser();
  const std::string byProcess = "process:[0-9]+", byAddress = "127\\.0\\.0\\.1:[0-9]+";
  // Another user flooding the server beside the run may be the first of that user it refuses.
  const std::string otherUsersSocket =
      "refused a connection of another user's socket, user:" + std::to_string(tavro_test::kOtherUser) +
      ", 127\\.[0-9.]+:[0-9]+";
  struct Case {
    const char* name;
    bool ordinary;
    std::function<void(int port, const std::string& request)> ask;
    std::string line;  // after "http server: "
  };
  const auto refused = [](const std::string& status) { EXPECT_EQ(status, "HTTP/1.1 403 Forbidden"); };
  const auto changedOnceFound = [](PeerChangedOnceFound::Then then) {
    return [then](int port, const std::string& request) {
      PeerChangedOnceFound peer(port, request, then);
      EXPECT_TRUE(tavro_test::Eventually([&] { return peer.Changed(); }));
    };
  };
  const Case cases[] = {
      {"another user's socket", false,
       [&](int port, const std::string& request) { refused(tavro_test::StatusLineForOtherUser(port, request)); },
       otherUsersSocket},
      {"another user's socket, the client an ordinary user", true,
       [&](int port, const std::string& request) { refused(tavro_test::StatusLineForOtherUser(port, request)); },
       otherUsersSocket},
      {"another user", false, changedOnceFound(PeerChangedOnceFound::Then::kBecomeAnotherUser),
       "refused a connection of another user, " + byProcess},
      {"another user's process that may not be opened", false,
       [&](int port, const std::string& request) {
         EXPECT_EQ(tavro_test::StatusLineFromChild(ChildUser::kSame, port, request), "HTTP/1.1 200 OK");
         win32test::FailProcessOpens(1);  // the next process opened is the peer's
         refused(tavro_test::StatusLineFromChild(ChildUser::kSame, port, request));
         win32test::FailProcessOpens(0);
       },
       "refused a connection of another user, " + byProcess},
      {"ended", false, changedOnceFound(PeerChangedOnceFound::Then::kEnd),
       "refused a connection of a process that ended before its user was read, " + byProcess},
      {"user unread", false,
       [&](int port, const std::string& request) {
         EXPECT_EQ(tavro_test::StatusLineFromChild(ChildUser::kSame, port, request), "HTTP/1.1 200 OK");
         win32test::FailTokenOpens(1);  // the next token read is the peer's: the own user is known
         refused(tavro_test::StatusLineFromChild(ChildUser::kSame, port, request));
         win32test::FailTokenOpens(0);
       },
       "refused a connection of a process whose user could not be read, " + byProcess},
      {"own user unread", false,
       [&](int port, const std::string& request) {
         win32test::FailTokenOpens(1);
         refused(tavro_test::StatusLineFromChild(ChildUser::kSame, port, request));
         win32test::FailTokenOpens(0);
       },
       "refused a connection, the client's own user could not be read, " + byProcess},
      {"no owner", false,
       [&](int port, const std::string& request) {
         const int refusedBefore = OwnRefusals();
         std::optional<HeldOwnerWalk> held(std::in_place);
         HoldingChild inFlight(ChildUser::kSame, [&] {
           int carrier[2];
           const int fd = tavro_test::RawConnect(port);
           return fd >= 0 && tavro_test::RawSendAll(fd, request) &&
                  socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, carrier) == 0 &&
                  tavro_test::SendInFlight(carrier[0], &fd, 1) && close(fd) == 0;
         });
         ASSERT_TRUE(inFlight.Ready());
         held.reset();
         EXPECT_TRUE(tavro_test::Eventually([&] { return OwnRefusals() > refusedBefore; }));
       },
       "refused a connection of an unknown process, " + byAddress},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Before the server starts: a flood beside the run may reach it first,
    // and its line is the one line of that user.
    const size_t before = m_log.Lines().size();
    HttpServer server;
    server.Start();
    const int port = AnnouncedPort();
    ASSERT_GT(port, 0);
    std::optional<tavro_test::ActAsOrdinaryUser> acting;
    if (c.ordinary) acting.emplace();
    ASSERT_TRUE(!acting || acting->Acting());
    ForgetOwnUser();  // read as the user this process is now, at the first peer
    c.ask(port, Request(port, "/status", "Connection: close\r\n"));
    const bool ofOtherUsersSocket = c.line == otherUsersSocket;
    std::vector<std::string> lines;
    EXPECT_TRUE(tavro_test::Eventually([&] {
      if (ofOtherUsersSocket) {
        const std::vector<std::string> all = m_log.Lines();
        lines.clear();
        std::copy_if(all.begin() + static_cast<std::ptrdiff_t>(before), all.end(), std::back_inserter(lines),
                     [](const std::string& line) { return line.find("another user's socket") != std::string::npos; });
      } else {
        lines = OwnRefusalLines(before);
      }
      for (std::string& line : lines) line = line.substr(line.find("http server: refused") + 13);
      return !lines.empty();
    }));
    ASSERT_EQ(lines.size(), 1u);
    const std::string line = lines[0].substr(0, lines[0].find_last_not_of("\r\n") + 1);
    EXPECT_TRUE(std::regex_match(line, std::regex(c.line))) << line;
    server.Stop();
    acting.reset();
    ForgetOwnUser();
  }
}

// ---- another user's connections and the owner look-up ----

// The client runs as root, who may look into every process. Another user
// holds a few thousand descriptors and opens connections in a loop, asking
// "/status" on each, and passes every fourth into a socket pair, where no
// process holds it (in flight). Each is refused from the kernel's word on its
// socket alone: no process of that user is looked into, nothing of it holds
// up the accept, this user's "/status" from new processes is answered
// meanwhile, and one line names that user.
TEST_F(HttpServerTest, AnotherUsersFloodIsRefusedWithoutALookIntoThatUsersProcesses) {
  if (!tavro_test::CanActAsOtherUser()) GTEST_SKIP() << tavro_test::WhyNoOtherUser();
  constexpr int kHeldDescriptors = 3000, kRounds = 5, kFloodBefore = 200;
  HttpServer server;
  const int port = StartWithPicture(server);
  ASSERT_GT(port, 0);
  const std::string status = Request(port, "/status", "Connection: close\r\n");
  HoldingChild holder(ChildUser::kOther, [] {
    const int null = open("/dev/null", O_RDONLY | O_CLOEXEC);
    for (int i = 0; null >= 0 && i < kHeldDescriptors && dup(null) >= 0; ++i) {
    }
    return null >= 0;
  });
  ASSERT_TRUE(holder.Ready());
  const uint64_t lookedInto = win32test::ProcessesLookedInto(tavro_test::kOtherUser);
  AnotherUsersFlood flood(port, status);
  ASSERT_TRUE(flood.Made(kFloodBefore));
  for (int round = 0; round < kRounds; ++round)
    EXPECT_EQ(tavro_test::StatusLineFromChild(ChildUser::kSame, port, status), "HTTP/1.1 200 OK") << round;
  EXPECT_TRUE(flood.Stop());
  EXPECT_EQ(win32test::ProcessesLookedInto(tavro_test::kOtherUser), lookedInto);
  ExpectTheOtherUserLoggedOnce();
}

// A process of this user asks once, is found as its socket's owner, leaves
// the socket to another process of this user and ends; that one connects it
// again and asks: it is answered, not refused as the process that ended.
TEST_F(HttpServerTest, ASocketLeftByAProcessThatEndedToAnotherOfThisUserIsAnswered) {
  HttpServer server;
  server.Start();
  const int port = AnnouncedPort();
  ASSERT_GT(port, 0);
  const auto [first, second] =
      AsksOfASocketWhoseFirstOwnerEnded(port, Request(port, "/status", "Connection: close\r\n"));
  EXPECT_EQ(first, "HTTP/1.1 200 OK");
  EXPECT_EQ(second, "HTTP/1.1 200 OK");
  EXPECT_EQ(OwnRefusals(), 0);
}

// A flood of peers does not silence later refusals for good: past the peers
// logged one by one, the refusals of others are counted, and the count is
// said at once, then at most once a minute, and when the log goes. A peer
// logged already is not counted again.
TEST_F(HttpServerTest, RefusalsPastThePeersLoggedOneByOneAreCountedOnceAMinute) {
  win32test::UseVirtualClock(1700000000);
  struct RealClockAtEnd {
    ~RealClockAtEnd() { win32test::UseRealClock(); }
  } realClockAtEnd;
  const auto unknown = [](int port) {
    LocalPeer peer;
    peer.address = "127.0.0.1:" + std::to_string(port);
    return peer;
  };
  const auto counted = [&](const std::string& count) {
    return m_log.Count("http server: refused " + count + " more connections, of peers not logged one by one");
  };
  {
    RefusedPeerLog log;
    for (int port = 1; port <= 1024; ++port) log.Log(unknown(port));
    EXPECT_EQ(m_log.Count("refused a connection of an unknown process"), 1024);
    log.Log(unknown(1));  // logged already
    log.Log(unknown(2000));
    EXPECT_EQ(counted("1"), 1);
    LocalPeer otherUser;
    otherUser.seen = PeerSeen::kAnotherUsersSocket;
    otherUser.socketUser = tavro_test::kOtherUser;
    otherUser.address = "127.0.0.1:3000";
    for (int i = 0; i < 5; ++i) log.Log(i % 2 ? unknown(2001 + i) : otherUser);
    EXPECT_EQ(m_log.Count("more connections"), 1);
    win32test::AdvanceClock(59 * 1000);
    log.Log(unknown(2100));
    EXPECT_EQ(m_log.Count("more connections"), 1);
    win32test::AdvanceClock(1000);
    log.Log(unknown(2101));
    EXPECT_EQ(counted("7"), 1);
    log.Log(unknown(2102));
    log.Log(unknown(2103));
    EXPECT_EQ(m_log.Count("more connections"), 2);
  }
  EXPECT_EQ(counted("2"), 1);
  EXPECT_EQ(m_log.Count("refused a connection of another user's socket"), 0);
}

// Reading this process's own user may fail once; it is read again for the
// next peer, not taken as unknown for the process's life.
TEST_F(HttpServerTest, AFailedReadOfTheOwnUserIsMadeAgainForTheNextPeer) {
  HttpServer server;
  server.Start();
  const int port = AnnouncedPort();
  const std::string request = Request(port, "/status", "Connection: close\r\n");
  ForgetOwnUser();  // the next token read is this process's own, whatever cases ran before
  win32test::FailTokenOpens(1);
  EXPECT_EQ(tavro_test::StatusLineFromChild(ChildUser::kSame, port, request), "HTTP/1.1 403 Forbidden");
  win32test::FailTokenOpens(0);
  EXPECT_EQ(tavro_test::StatusLineFromChild(ChildUser::kSame, port, request), "HTTP/1.1 200 OK");
}

// An answer's head and body are two writes: the server's end sends without
// waiting for the peer to acknowledge the first, which on a kept connection
// costs the peer's delayed acknowledgement each time.
TEST_F(HttpServerTest, AnswersAreSentWithoutWaitingForAcknowledgements) {
  HttpServer server;
  server.Start();
  const int port = AnnouncedPort();
  const int fd = Connect(port);
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(SendAll(fd, Request(port, "/status")));
  std::string pending;
  ASSERT_EQ(ReadAnswer(fd, pending).body, "Hello World111!\n");
  EXPECT_EQ(ServerEndOption(fd, IPPROTO_TCP, TCP_NODELAY), 1);
  close(fd);
}
