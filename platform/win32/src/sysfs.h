// Internal: reading the one-line files of /sys and /proc.
#pragma once
#include <filesystem>
#include <fstream>
#include <string>

namespace win32::detail {
// The first line without its line end; "" when the file cannot be read.
inline std::string ReadFirstLine(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return line;
}
}  // namespace win32::detail
