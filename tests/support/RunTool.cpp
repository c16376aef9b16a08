/*
 * Spawns a tool with posix_spawnp, gathers what it prints through a pipe when the caller wants it,
 * and reaps it for its exit code.
 */
#include "support/RunTool.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

extern char** environ;

namespace tavro_test {
int RunTool(const std::vector<std::string>& argv, const std::filesystem::path& workDir, std::string* output) {
  std::vector<char*> args;
  std::vector<std::string> copy = argv;
  // posix_spawnp takes pointers to mutable chars, so they point into copy, which has to stay
  // unchanged until the spawn.
  for (auto& a : copy) args.push_back(a.data());
  args.push_back(nullptr);
  int fds[2] = {-1, -1};
  if (output && pipe2(fds, O_CLOEXEC) != 0) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (output) {
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
  } else {
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  }
  if (!workDir.empty()) posix_spawn_file_actions_addchdir_np(&actions, workDir.c_str());
  pid_t pid = -1;
  const int err = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (output) {
    // The parent's write end has to close before the loop, or read would never see the end of the
    // output.
    close(fds[1]);
    char buf[4096];
    ssize_t n;
    while (err == 0 && ((n = read(fds[0], buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR)))
      if (n > 0) output->append(buf, static_cast<size_t>(n));
    close(fds[0]);
  }
  if (err != 0) return -1;
  int status = 0;
  // A signal can interrupt the wait, so only errors other than EINTR give up.
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}
}  // namespace tavro_test
