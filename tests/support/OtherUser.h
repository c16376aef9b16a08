// Requests from other local processes: a forked child that connects and asks,
// as this user or as user `nobody`. Becoming another user takes root or the
// capabilities to set ids (CAP_SETUID, CAP_SETGID); without them a user
// namespace maps only this user's own id, which other processes still see as
// this user, so tests of another user skip (the CI runs as root).
#pragma once
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "support/RawHttp.h"

namespace tavro_test {

constexpr uid_t kOtherUser = 65534;  // nobody

enum class ChildUser { kSame, kOther };

namespace other_user_detail {
// In the child: only system calls from here, the parent has threads.
inline bool BecomeOtherUser() {
  return setgroups(0, nullptr) == 0 && setgid(kOtherUser) == 0 && setuid(kOtherUser) == 0;
}
}  // namespace other_user_detail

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
    if (user == ChildUser::kOther && !other_user_detail::BecomeOtherUser()) _exit(2);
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

}  // namespace tavro_test
