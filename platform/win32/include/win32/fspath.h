// Windows paths at the file boundary. Drive Z: is the native root; another
// drive letter X: is the folder named by the environment variable
// TAVRO_DRIVE_X. Both separators are accepted, relative paths stay relative.
// For system code that hands a Windows path to std::filesystem or std::fstream:
// on Windows these conversions would be the identity.
#pragma once
#include <filesystem>
#include <string>

namespace winfs {
// An unmapped drive gives an empty path, on which every file operation fails.
std::filesystem::path ToFsPath(const std::wstring& winPath);
// Narrow paths are in the ANSI code page, as for the ...A functions.
std::filesystem::path ToFsPath(const std::string& ansiPath);
// Absolute native paths come back as Z: paths; relative ones stay relative.
std::wstring FromFsPath(const std::filesystem::path& fsPath);
// On Windows the per-user application-data folder is its user's alone; a
// folder here that other users can reach (made under another umask) loses
// their access. True when it had to, with its former permission bits.
bool MakeFolderPrivate(const std::wstring& winPath, unsigned* formerMode);
}  // namespace winfs
