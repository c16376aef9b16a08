// Facts of the machine read below the facts root: memory from /proc/meminfo,
// the processor's name from /proc/cpuinfo. A test points the root at a
// folder of small /proc and /sys files of its own.
#include "machinefacts.h"

#include <win32/sysinfo.h>
#include <win32/test/sysinfo.h>
#include <windows.h>

#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>

#include "sysfs.h"

namespace {
// The lock covers path, which SetMachineFactsRoot may replace while another thread is building a
// path from it in FactsPath.
struct MachineFactsRoot {
  std::mutex lock;
  std::filesystem::path path = "/";
};
MachineFactsRoot& FactsRoot() {
  static auto* r = new MachineFactsRoot;  // outlives statics
  return *r;
}

// "MemTotal:       16318480 kB" -> bytes; false when the line is missing.
bool MeminfoBytes(const std::string& text, const std::string& key, DWORDLONG& bytes) {
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    // Matching at position 0 with the colon included keeps a short key from hitting a longer one:
    // "Mem" does not match "MemTotal:".
    if (line.rfind(key + ":", 0) != 0) continue;
    // strtoull skips the padding and stops at " kB". 16318480 kB becomes 16318480 * 1024 =
    // 16710123520 bytes.
    bytes = std::strtoull(line.c_str() + key.size() + 1, nullptr, 10) * 1024ULL;
    return true;
  }
  return false;
}
}  // namespace

namespace win32::detail {
std::filesystem::path FactsPath(const std::string& relative) {
  std::lock_guard<std::mutex> g(FactsRoot().lock);
  // relative must not begin with a slash: joining an absolute path would drop the root and bypass
  // a test's folder.
  return FactsRoot().path / relative;
}

std::string ReadWholeFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  // Copying the stream buffer needs no file size, which matters because /proc files report a size
  // of 0. A file that cannot be opened gives an empty string.
  out << in.rdbuf();
  return out.str();
}

std::string CpuinfoValue(const std::string& key) {
  std::istringstream in(ReadWholeFile(FactsPath("proc/cpuinfo")));
  std::string line;
  while (std::getline(in, line)) {
    const size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string name = line.substr(0, colon);
    // Cuts the tabs that pad the name before the colon. For an all-blank name the search gives
    // npos, npos + 1 is 0, and the whole name is erased.
    name.erase(name.find_last_not_of(" \t") + 1);
    if (name != key) continue;
    const size_t value = line.find_first_not_of(" \t", colon + 1);
    return value == std::string::npos ? std::string() : line.substr(value);
  }
  return {};
}
}  // namespace win32::detail

BOOL GlobalMemoryStatusEx(LPMEMORYSTATUSEX status) {
  // The caller must fill in dwLength before the call, as on Windows.
  if (!status || status->dwLength != sizeof(MEMORYSTATUSEX)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const std::string text = win32::detail::ReadWholeFile(win32::detail::FactsPath("proc/meminfo"));
  DWORDLONG total = 0, available = 0, swapTotal = 0, swapFree = 0;
  if (!MeminfoBytes(text, "MemTotal", total)) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return FALSE;
  }
  // Kernels without a MemAvailable line fall back to MemFree. If both are missing, available stays
  // 0.
  if (!MeminfoBytes(text, "MemAvailable", available)) MeminfoBytes(text, "MemFree", available);
  MeminfoBytes(text, "SwapTotal", swapTotal);
  MeminfoBytes(text, "SwapFree", swapFree);
  // With 16 GB in total and 4 GB available this gives 100 - 25 = 75. The test for 0 avoids a
  // division by zero.
  status->dwMemoryLoad = total ? static_cast<DWORD>(100 - available * 100 / total) : 0;
  status->ullTotalPhys = total;
  status->ullAvailPhys = available;
  status->ullTotalPageFile = total + swapTotal;
  status->ullAvailPageFile = available + swapFree;
  status->ullTotalVirtual = 1ULL << 47;  // the user half of a 64-bit address space
  status->ullAvailVirtual = status->ullTotalVirtual;
  status->ullAvailExtendedVirtual = 0;
  return TRUE;
}

namespace win32test {
void SetMachineFactsRoot(const std::string& folder) {
  std::lock_guard<std::mutex> g(FactsRoot().lock);
  FactsRoot().path = folder.empty() ? std::filesystem::path("/") : std::filesystem::path(folder);
}
}  // namespace win32test
