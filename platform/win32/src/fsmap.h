// Internal: Windows paths to native ones and back, and errno to Win32 codes.
#pragma once
#include <sys/types.h>
#include <windows.h>

#include <string>
#include <string_view>

namespace win32::detail {

// False with ERROR_PATH_NOT_FOUND (drive without a folder), ERROR_BAD_NETPATH
// (network path) or ERROR_PATH_NOT_FOUND (empty path). Absolute paths are
// normalised lexically, as Windows does, so ".." never leaves a drive.
bool MapPath(std::wstring_view winPath, std::string* native, DWORD* error);
// The ...A functions: the path is in the ANSI code page.
bool MapPathA(const char* ansiPath, std::string* native, DWORD* error);
std::wstring UnmapPath(std::string_view native);

// Whether a Windows path names a drive root or the root ("X:\", "\").
bool IsWinRoot(std::wstring_view winPath);

// errno of an operation on native to the code Windows sets: a missing name
// is ERROR_FILE_NOT_FOUND when its folder exists, else ERROR_PATH_NOT_FOUND.
DWORD Win32ErrorFromErrno(int err, const std::string& native);
int ErrnoFromWin32(DWORD error);

// What the layer creates is its user's alone, whatever the umask: on Windows
// the per-user folders give other users no access.
inline constexpr mode_t kPrivateFileMode = 0600;
inline constexpr mode_t kPrivateFolderMode = 0700;

// Creates every missing level of a native folder path with the mode; the
// Win32 code of the first failure.
DWORD MakeDirs(const std::string& native, mode_t mode);

}  // namespace win32::detail
