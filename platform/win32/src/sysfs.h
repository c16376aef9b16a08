// Internal: reading the one-line files of /sys and /proc, below the facts
// root (the real root unless a test points it at a folder of its own).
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
// A path of the machine such as "proc/meminfo", below the facts root.
std::filesystem::path FactsPath(const std::string& relative);
}  // namespace win32::detail
