// The local HTTP servers of tests and benchmarks all probe the ports from
// 17186: one process at a time does so, whatever ctest runs beside it.
#pragma once
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>

namespace tavro_test {
class PortProbeLock {
 public:
  PortProbeLock() {
    const auto path = std::filesystem::temp_directory_path() / "tavro-http-server-test.lock";
    m_fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (m_fd >= 0) flock(m_fd, LOCK_EX);
  }
  ~PortProbeLock() {
    if (m_fd >= 0) close(m_fd);
  }
  PortProbeLock(const PortProbeLock&) = delete;
  PortProbeLock& operator=(const PortProbeLock&) = delete;

 private:
  int m_fd = -1;
};
}  // namespace tavro_test
