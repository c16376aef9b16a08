/*
 * Finds running processes by walking the numeric folders of /proc and searching the command line
 * read from each.
 */
#include "support/Files.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>

namespace tavro_test {
std::filesystem::path SkinsDir() { return TAVRO_SKINS_DIR; }

std::string ReadProcFile(const std::string& path) {
  std::string out;
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return out;
  char buffer[4096];
  // A failed read ends the loop just as end of file does, keeping the bytes already read.
  for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) out.append(buffer, static_cast<size_t>(n));
  close(fd);
  return out;
}

std::vector<pid_t> ProcessesWhoseCommandLineHas(const std::string& text) {
  std::vector<pid_t> pids;
  std::error_code ec;
  for (std::filesystem::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string cmdline = ReadProcFile("/proc/" + name + "/cmdline");
    // The kernel ends each argument with a NUL, so "a\0-b\0" becomes "a -b " and text spanning
    // arguments can match.
    std::replace(cmdline.begin(), cmdline.end(), '\0', ' ');
    if (cmdline.find(text) != std::string::npos) pids.push_back(static_cast<pid_t>(std::stol(name)));
  }
  return pids;
}
}  // namespace tavro_test
