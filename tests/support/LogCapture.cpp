/*
 * Collects log lines in memory through a logger's sink, flushing the log manager before they are
 * read.
 */
#include "support/LogCapture.h"

#include "common/xlog/XLog.h"

namespace tavro_test {
LogCapture::LogCapture() {
  XLog::LogConfig config;
  config.name = "info";
  config.dir = m_dir.winPath();
  config.maxFileSizeMB = 20;
  config.maxFileCount = 3;
  // Captured by value instead of this, so the mutex and lines live as long as the sink does.
  auto shared = m_shared;
  config.sink = [shared](const std::string& line) {
    std::lock_guard<std::mutex> g(shared->m);
    shared->lines.push_back(line);
  };
  XLog::LogManager::Instance().AddLogger(config);
}

LogCapture::~LogCapture() { XLog::LogManager::Instance().Clear(); }

std::vector<std::string> LogCapture::Lines() {
  // Flushed before locking, since the sink takes the same mutex and could otherwise deadlock.
  XLog::LogManager::Instance().Flush();
  std::lock_guard<std::mutex> g(m_shared->m);
  return m_shared->lines;
}

int LogCapture::Count(const std::string& text) {
  int n = 0;
  for (const std::string& line : Lines())
    if (line.find(text) != std::string::npos) ++n;
  return n;
}
}  // namespace tavro_test
