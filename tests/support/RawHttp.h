// Hand-written HTTP on a plain loopback connection, for requests a library's
// client would not send (pipelined, trickled, without a Host header).
#pragma once
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace tavro_test {

// fd connected to address, or -1 (fd closed). Sends and receives give up
// after 10 s, so that no test waits on a server that neither reads nor ends.
// System calls only (a forked child may use it).
template <class Address>
int ConnectWithTimeouts(int fd, const Address& address) {
  timeval limit{10, 0};
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// A connection to 127.0.0.1:port, -1 when refused.
inline int RawConnect(int port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return ConnectWithTimeouts(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0), addr);
}

// The same through a dual-stack IPv6 socket, at the IPv4-mapped address
// [::ffff:127.0.0.1]:port, as a program that speaks IPv6 reaches an IPv4
// server.
inline int RawConnectDualStack(int port) {
  const int fd = socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int no = 0;
  setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &no, sizeof no);
  sockaddr_in6 addr{};
  addr.sin6_family = AF_INET6;
  addr.sin6_port = htons(static_cast<uint16_t>(port));
  addr.sin6_addr.s6_addr[10] = addr.sin6_addr.s6_addr[11] = 0xff;
  addr.sin6_addr.s6_addr[12] = 127;
  addr.sin6_addr.s6_addr[15] = 1;
  return ConnectWithTimeouts(fd, addr);
}

inline bool RawSendAll(int fd, const std::string& data) {
  for (size_t sent = 0; sent < data.size();) {
    const ssize_t n = send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return false;
    sent += static_cast<size_t>(n);
  }
  return true;
}

// The reply's first line; empty when the connection ended without one.
inline std::string RawStatusLine(int fd) {
  std::string reply;
  char buf[256];
  ssize_t n;
  while (reply.find("\r\n") == std::string::npos && (n = recv(fd, buf, sizeof buf, 0)) > 0) reply.append(buf, n);
  return reply.substr(0, reply.find("\r\n"));
}

// One answer read off a connection that may carry several.
struct RawAnswer {
  std::string status;  // the status line; empty when the connection ended first
  std::string head;    // the status line and the headers, each ending in CRLF
  std::string body;
  bool closing = false;  // "Connection: close"
};

// The next answer on fd; bytes beyond it stay in pending for the next call.
inline RawAnswer ReadRawAnswer(int fd, std::string& pending) {
  RawAnswer answer;
  auto fill = [&](size_t size) {
    char buf[4096];
    ssize_t n = 1;
    while (pending.size() < size && (n = recv(fd, buf, sizeof buf, 0)) > 0) pending.append(buf, n);
    return pending.size() >= size;
  };
  size_t end;
  while ((end = pending.find("\r\n\r\n")) == std::string::npos) {
    if (!fill(pending.size() + 1)) return answer;
  }
  const std::string head = pending.substr(0, end + 2);
  pending.erase(0, end + 4);
  std::string lower = head;
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  size_t length = 0;
  if (size_t at = lower.find("\r\ncontent-length:"); at != std::string::npos)
    length = std::strtoul(lower.c_str() + at + 17, nullptr, 10);
  if (!fill(length)) return answer;
  answer.status = head.substr(0, head.find("\r\n"));
  answer.head = head;
  answer.body = pending.substr(0, length);
  pending.erase(0, length);
  answer.closing = lower.find("\r\nconnection: close\r\n") != std::string::npos;
  return answer;
}

// Connections that each send a request head announcing a body and then
// trickle its bytes, one every 100 ms, until Stop.
class TricklingBodies {
 public:
  using Clock = std::chrono::steady_clock;
  TricklingBodies(int port, int count) {
    const std::string head = "POST /status HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                             "\r\nContent-Length: 60000\r\n\r\nx";
    for (int i = 0; i < count; ++i) {
      const int fd = RawConnect(port);
      if (fd < 0) return;
      m_fds.push_back(fd);
      m_lastHead = Clock::now();
      if (!RawSendAll(fd, head)) return;
    }
    m_trickle = std::thread([this] {
      while (!m_stop) {
        for (int fd : m_fds) send(fd, "x", 1, MSG_NOSIGNAL | MSG_DONTWAIT);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
    });
  }
  ~TricklingBodies() {
    Stop();
    for (int fd : m_fds) close(fd);
  }
  TricklingBodies(const TricklingBodies&) = delete;
  TricklingBodies& operator=(const TricklingBodies&) = delete;

  size_t size() const { return m_fds.size(); }
  // When the last connection sent its head.
  Clock::time_point LastHead() const { return m_lastHead; }
  void Stop() {
    m_stop = true;
    if (m_trickle.joinable()) m_trickle.join();
  }
  // After Stop: how many were answered with this status line.
  int Answered(const std::string& statusLine) const {
    int n = 0;
    for (int fd : m_fds) n += RawStatusLine(fd) == statusLine;
    return n;
  }

 private:
  std::vector<int> m_fds;
  Clock::time_point m_lastHead;
  std::atomic<bool> m_stop{false};
  std::thread m_trickle;
};

// Under ThreadSanitizer the server runs several times slower while its
// deadlines stay in real time, so an answer's time there cannot tell one that
// waited for a deadline from a slow one.
#if defined(__SANITIZE_THREAD__)
inline constexpr bool kAnswerTimesTellDeadlines = false;
#else
inline constexpr bool kAnswerTimesTellDeadlines = true;
#endif

// What a fresh "/status" met while count connections trickled request bodies.
struct TrickledOutcome {
  size_t trickling = 0;  // connections whose heads went out
  RawAnswer fresh;
  std::chrono::steady_clock::duration afterLastHead{};  // the fresh answer's time after the last head
  int refused = 0;  // trickling connections answered 413
};

inline TrickledOutcome FreshRequestWhileBodiesTrickle(int port, int count) {
  TrickledOutcome outcome;
  TricklingBodies trickling(port, count);
  outcome.trickling = trickling.size();
  const int fd = RawConnect(port);
  if (fd >= 0 && RawSendAll(fd, "GET /status HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                                    "\r\nConnection: close\r\n\r\n")) {
    std::string pending;
    outcome.fresh = ReadRawAnswer(fd, pending);
  }
  outcome.afterLastHead = std::chrono::steady_clock::now() - trickling.LastHead();
  if (fd >= 0) close(fd);
  trickling.Stop();
  outcome.refused = trickling.Answered("HTTP/1.1 413 Payload Too Large");
  return outcome;
}

}  // namespace tavro_test
