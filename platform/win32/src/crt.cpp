/*
 * Provides the stat and fopen calls of the Windows C runtime on top of POSIX. Narrow paths are
 * widened first, so both spellings share one route: MapForCrt turns the Windows path into a native
 * one, then stat or open does the work. Opening also runs the mode through NativeMode before
 * OpenStream turns it into open flags. Failures are reported through errno, and the _s variants
 * hand that value back as their result.
 */
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <string>

#include "fsmap.h"
#include "textcodec.h"

using namespace win32::detail;

namespace {
bool MapForCrt(const std::wstring& path, std::string* native) {
  DWORD error;
  if (MapPath(path, native, &error)) return true;
  errno = ErrnoFromWin32(error);
  return false;
}

// Fills either stat layout from one native call. The buffer is written only after the checks have
// passed, so a failed call leaves it as it was.
template <class Out>
int StatInto(const wchar_t* path, Out* out) {
  std::string native;
  if (!path || !out) {
    errno = EINVAL;
    return -1;
  }
  if (!MapForCrt(path, &native)) return -1;
  struct stat st;
  if (stat(native.c_str(), &st) != 0) return -1;
  // With a 32-bit size field, 2147483647 bytes still fit and 2147483648 are refused.
  if (sizeof(out->st_size) < sizeof(int64_t) && st.st_size > INT32_MAX) {
    errno = EOVERFLOW;  // the 32-bit size cannot hold it
    return -1;
  }
  *out = Out{};
  out->st_dev = static_cast<uint32_t>(st.st_dev);
  // Only the low 16 bits survive: inode 65537 is reported as 1, so equal values do not prove the
  // same file.
  out->st_ino = static_cast<uint16_t>(st.st_ino);
  out->st_mode = static_cast<uint16_t>(st.st_mode);
  out->st_nlink = static_cast<int16_t>(st.st_nlink);
  out->st_size = S_ISDIR(st.st_mode) ? 0 : st.st_size;
  out->st_atim = st.st_atim;
  out->st_mtim = st.st_mtim;
  out->st_ctim = st.st_ctim;
  return 0;
}

// Keeps the mode letters the C library knows; "t" (text, the default there),
// the Microsoft-only letters and ", ccs=..." are dropped.
std::string NativeMode(const std::wstring& mode) {
  // "rt, ccs=UTF-8" gives "r". A mode with no known letter gives an empty string, which _wfopen
  // refuses.
  std::string out;
  for (wchar_t c : mode) {
    if (c == L',') break;
    if (c == L'r' || c == L'w' || c == L'a' || c == L'+' || c == L'b' || c == L'x') out += static_cast<char>(c);
  }
  return out;
}
// fopen with the flags its mode stands for, creating files private.
FILE* OpenStream(const std::string& native, const std::string& mode) {
  // "w+x" ends up as O_RDWR | O_CREAT | O_TRUNC | O_EXCL, with O_CLOEXEC so that exec closes the
  // descriptor.
  const bool plus = mode.find('+') != std::string::npos;
  int flags = O_CLOEXEC;
  switch (mode[0]) {
    case 'r':
      flags |= plus ? O_RDWR : O_RDONLY;
      break;
    case 'w':
      flags |= (plus ? O_RDWR : O_WRONLY) | O_CREAT | O_TRUNC;
      break;
    case 'a':
      flags |= (plus ? O_RDWR : O_WRONLY) | O_CREAT | O_APPEND;
      break;
    default:
      errno = EINVAL;
      return nullptr;
  }
  if (mode.find('x') != std::string::npos) flags |= O_EXCL;
  const int fd = open(native.c_str(), flags, kPrivateFileMode);
  if (fd < 0) return nullptr;
  FILE* stream = fdopen(fd, mode.c_str());
  // The descriptor passes to the stream only when fdopen succeeds; until then it has to be closed
  // here.
  if (!stream) close(fd);
  return stream;
}
}  // namespace

int _wstat(const wchar_t* path, struct _stat* buffer) { return StatInto(path, buffer); }
int _wstat64(const wchar_t* path, struct _stat64* buffer) { return StatInto(path, buffer); }
// The widened temporary lives until the full expression ends, so its c_str() stays valid
// throughout StatInto.
int _stat(const char* path, struct _stat* buffer) { return StatInto(path ? AcpToWide(path).c_str() : nullptr, buffer); }
int _stat64(const char* path, struct _stat64* buffer) {
  return StatInto(path ? AcpToWide(path).c_str() : nullptr, buffer);
}

FILE* _wfopen(const wchar_t* fileName, const wchar_t* mode) {
  std::string native;
  if (!fileName || !mode) {
    errno = EINVAL;
    return nullptr;
  }
  if (!MapForCrt(fileName, &native)) return nullptr;
  const std::string m = NativeMode(mode);
  if (m.empty()) {
    errno = EINVAL;
    return nullptr;
  }
  return OpenStream(native, m);
}

errno_t _wfopen_s(FILE** file, const wchar_t* fileName, const wchar_t* mode) {
  if (!file) return EINVAL;
  *file = _wfopen(fileName, mode);
  return *file ? 0 : errno;
}

errno_t fopen_s(FILE** file, const char* fileName, const char* mode) {
  if (!file) return EINVAL;
  // This check has to come before the conversion below, which measures mode by reading through it.
  if (!fileName || !mode) {
    *file = nullptr;
    return EINVAL;
  }
  *file = _wfopen(AcpToWide(fileName).c_str(), std::wstring(mode, mode + std::char_traits<char>::length(mode)).c_str());
  return *file ? 0 : errno;
}

int _getmaxstdio() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return -1;
  // The result must fit an int, so an unlimited or larger soft limit is clamped; 1024 comes back
  // as 1024.
  return limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur > static_cast<rlim_t>(INT_MAX)
             ? INT_MAX
             : static_cast<int>(limit.rlim_cur);
}
