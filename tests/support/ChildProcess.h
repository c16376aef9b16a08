// Tests that need a second process start their own program again as a child
// that runs one registered role instead of the tests and exits with its
// result. The child inherits the environment (TAVRO_OBJECTS_DIR and the like).
#pragma once
#include <signal.h>

#include <cerrno>
#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace tavro_test {
using ChildRoleFn = int (*)(const std::vector<std::string>& args);
bool RegisterChildRole(const char* name, ChildRoleFn fn);
// The child's pid, or -1 when it could not be started.
pid_t StartChild(const std::string& role, const std::vector<std::string>& args = {});
// As StartChild, with commandLine as the child's own arguments after the
// program (what GetCommandLineW shows it).
pid_t StartChildWithCommandLine(const std::string& role, const std::vector<std::string>& commandLine);
// The child's exit code, or 128 + the signal that ended it; -1 on failure.
int WaitChild(pid_t pid);
// The child's wait status once it ended within the limit; otherwise it is
// killed and -1 comes back.
int WaitChildStatus(pid_t pid, std::chrono::milliseconds limit);
// kill() for one process this test started. A failed start leaves -1 and
// kill(-1) would signal every process the user may signal, so pids of 0 or
// less are refused.
inline int SignalChild(pid_t pid, int sig) {
  if (pid <= 0) {
    errno = ESRCH;
    return -1;
  }
  return ::kill(pid, sig);
}
inline int RunChild(const std::string& role, const std::vector<std::string>& args = {}) {
  return WaitChild(StartChild(role, args));
}
}  // namespace tavro_test

// Defines a role: TAVRO_CHILD_ROLE(name) { return 0; } with `args` in scope.
#define TAVRO_CHILD_ROLE(name)                                        \
  static int name##_child_role(const std::vector<std::string>& args); \
  [[maybe_unused]] static const bool name##_child_registered =        \
      tavro_test::RegisterChildRole(#name, name##_child_role);        \
  static int name##_child_role([[maybe_unused]] const std::vector<std::string>& args)
