// Small helpers for tests that lay out files with the standard library.
#pragma once
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <sys/types.h>

namespace tavro_test {
// The project's own skins (res/ of the source tree), as shipped beside the
// executable.
std::filesystem::path SkinsDir();

// Writes the bytes, making missing parent folders.
inline void WriteFileBytes(const std::filesystem::path& p, const std::string& content) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << content;
}

inline std::string ReadFileBytes(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Every info log of a client's log folder, one after another: each run and
// each crash reporter writes its own.
inline std::string AllInfoLogs(const std::filesystem::path& logDir) {
  std::string all;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(logDir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.rfind("info_", 0) == 0 && it->path().extension() == ".log") all += ReadFileBytes(it->path());
  }
  return all;
}

// How often what occurs in text (a log line, a stderr line).
inline size_t Occurrences(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// Whether this process holds a descriptor open on the file.
inline bool IsOpenInProcess(const std::filesystem::path& p) {
  std::error_code error;
  const std::filesystem::path wanted = std::filesystem::weakly_canonical(p, error);
  for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd", error)) {
    std::error_code unreadable;
    if (std::filesystem::read_symlink(fd.path(), unreadable) == wanted && !unreadable) return true;
  }
  return false;
}

// A /proc file read with plain reads: a stream throws when its process ended
// between open and read, here that ends the text (empty when it is gone).
std::string ReadProcFile(const std::string& path);

// The processes running now whose command line holds the text (arguments
// joined by spaces). Processes may end while they are read: those are left
// out, never an error.
std::vector<pid_t> ProcessesWhoseCommandLineHas(const std::string& text);

// The Z: form of an absolute native path, as narrow text.
inline std::string NarrowWinPath(const std::filesystem::path& p) {
  std::string s = "Z:";
  for (char c : p.string()) s += c == '/' ? '\\' : c;
  return s;
}
}  // namespace tavro_test
