// Internal: whole files and processor values below the facts root.
#pragma once
#include <filesystem>
#include <string>

namespace win32::detail {
std::string ReadWholeFile(const std::filesystem::path& path);
// The value of the first "key : value" line of proc/cpuinfo; "" when missing.
std::string CpuinfoValue(const std::string& key);
}  // namespace win32::detail
