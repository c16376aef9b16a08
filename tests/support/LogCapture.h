#pragma once
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "support/TempDir.h"

namespace tavro_test {
// Registers the logger "info" writing into a temporary folder and records
// every line it writes; the logger is removed with the object.
class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // Every line written so far (waits for the writer first).
  std::vector<std::string> Lines();
  // How many lines contain the text.
  int Count(const std::string& text);

 private:
  struct Shared {
    std::mutex m;
    std::vector<std::string> lines;
  };
  std::shared_ptr<Shared> m_shared = std::make_shared<Shared>();
  TempDir m_dir;
};
}  // namespace tavro_test
