// A request from a process of another local user: a forked child that becomes
// `nobody` before it connects. Only root may become another user, so tests
// skip it elsewhere (the CI runs as root).
#pragma once
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "support/RawHttp.h"

namespace tavro_test {

constexpr uid_t kOtherUser = 65534;  // nobody

inline bool CanActAsOtherUser() { return geteuid() == 0; }

// The status line that a process of user `nobody` gets for request sent to
// 127.0.0.1:port; empty when the connection ended without one, "no child"
// when the child could not be made.
inline std::string StatusLineForOtherUser(int port, const std::string& request) {
  int out[2];
  if (pipe(out) != 0) return "no child";
  const pid_t child = fork();
  if (child < 0) {
    close(out[0]);
    close(out[1]);
    return "no child";
  }
  if (child == 0) {
    // Only system calls from here: the parent has threads.
    close(out[0]);
    if (setgroups(0, nullptr) != 0 || setgid(kOtherUser) != 0 || setuid(kOtherUser) != 0) _exit(2);
    const int fd = RawConnect(port);
    if (fd < 0) _exit(3);
    if (!RawSendAll(fd, request)) _exit(4);
    char buf[4096];
    ssize_t n;
    while ((n = recv(fd, buf, sizeof buf, 0)) > 0) {
      if (write(out[1], buf, static_cast<size_t>(n)) != n) _exit(5);
    }
    _exit(0);
  }
  close(out[1]);
  std::string reply;
  char buf[4096];
  ssize_t n;
  while ((n = read(out[0], buf, sizeof buf)) > 0) reply.append(buf, static_cast<size_t>(n));
  close(out[0]);
  int status = 0;
  waitpid(child, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "no child";
  return reply.substr(0, reply.find("\r\n"));
}

}  // namespace tavro_test
