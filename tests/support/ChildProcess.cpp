/*
 * Runs the current executable a second time, handing over the role name and its packed arguments
 * in two environment variables. Parent and child are the same program, so both fill the same role
 * table during static initialization. In the child, a global test environment finds the role
 * variable, calls the role and ends the process before a test starts. The parent then reaps the
 * child through one of the wait functions, once per pid.
 */
#include "support/ChildProcess.h"

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>

#include "support/Eventually.h"

extern char** environ;

namespace tavro_test {
namespace {
constexpr char kRoleVar[] = "TAVRO_CHILD_ROLE";
constexpr char kArgsVar[] = "TAVRO_CHILD_ARGS";
constexpr char kArgSeparator = '\x1f';

std::map<std::string, ChildRoleFn>& Roles() {
  // Built on first use, because registrations in other source files may run before this file's own
  // statics are initialized.
  static auto* roles = new std::map<std::string, ChildRoleFn>;
  return *roles;
}

// In a child the role runs where the tests would start, once every static
// registration has happened.
class ChildDispatch : public ::testing::Environment {
 public:
  void SetUp() override {
    const char* role = getenv(kRoleVar);
    if (!role) return;
    std::vector<std::string> args;
    if (const char* packed = getenv(kArgsVar); packed && *packed) {
      std::string s(packed);
      size_t start = 0;
      // With the separator shown as |, "a|b" yields "a" here and "b" after the loop; "a|" yields
      // "a" and an empty string.
      for (size_t pos; (pos = s.find(kArgSeparator, start)) != std::string::npos; start = pos + 1) {
        args.push_back(s.substr(start, pos - start));
      }
      args.push_back(s.substr(start));
    }
    auto it = Roles().find(role);
    int code = it == Roles().end() ? 127 : it->second(args);
    // _exit skips stdio flushing, static destructors and the rest of the test run, so buffered
    // output must be written first.
    fflush(nullptr);
    _exit(code);
  }
};
[[maybe_unused]] ::testing::Environment* const g_dispatch = ::testing::AddGlobalTestEnvironment(new ChildDispatch);
}  // namespace

bool RegisterChildRole(const char* name, ChildRoleFn fn) {
  Roles()[name] = fn;
  return true;
}

namespace {
pid_t Spawn(const std::string& role, const std::vector<std::string>& args, const std::vector<std::string>& commandLine) {
  std::string packed;
  for (size_t i = 0; i < args.size(); ++i) {
    if (i) packed += kArgSeparator;
    packed += args[i];
  }
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string entry(*e);
    // Drops inherited copies, so a child that starts another child passes on only the new role and
    // arguments.
    if (entry.rfind(std::string(kRoleVar) + "=", 0) == 0 || entry.rfind(std::string(kArgsVar) + "=", 0) == 0) continue;
    env.push_back(entry);
  }
  env.push_back(std::string(kRoleVar) + "=" + role);
  env.push_back(std::string(kArgsVar) + "=" + packed);
  std::vector<char*> envp;
  // These pointers refer into env, which must not change until posix_spawn returns.
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  char exe[] = "/proc/self/exe";
  std::vector<std::string> arguments(commandLine);
  std::vector<char*> argv{exe};
  for (auto& a : arguments) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawn(&pid, exe, nullptr, nullptr, argv.data(), envp.data()) != 0) return -1;
  return pid;
}
}  // namespace

pid_t StartChild(const std::string& role, const std::vector<std::string>& args) { return Spawn(role, args, {}); }

pid_t StartChildWithCommandLine(const std::string& role, const std::vector<std::string>& commandLine) {
  return Spawn(role, {}, commandLine);
}

int WaitChild(pid_t pid) {
  if (pid <= 0) return -1;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    // A signal handler can interrupt the wait; only other errors give up.
    if (errno != EINTR) return -1;
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  // SIGKILL is 9, so a killed child gives 137.
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

int WaitChildStatus(pid_t pid, std::chrono::milliseconds limit) {
  if (pid <= 0) return -1;
  int status = 0;
  // WNOHANG makes waitpid return 0 while the child still runs. The status is raw: exit code 3
  // arrives as 768.
  if (Eventually([&] { return waitpid(pid, &status, WNOHANG) == pid; }, limit)) return status;
  SignalChild(pid, SIGKILL);
  waitpid(pid, &status, 0);
  return -1;
}
}  // namespace tavro_test
