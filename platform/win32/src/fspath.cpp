/*
 * Translates path strings between the two systems and error codes in both directions. A Windows
 * path loses its prefix, gets a native root for its drive, and is then rebuilt component by
 * component in the file system's byte encoding; no step of that touches the disk. The error
 * mapping does look at the disk, since a missing name and a missing folder have different Windows
 * codes. The winfs functions at the end wrap the same mapping for callers that use
 * std::filesystem, and drop the Win32 code on failure.
 */
#include <sys/stat.h>
#include <win32/fspath.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "fsmap.h"
#include "textcodec.h"

namespace win32::detail {

namespace {
bool IsSep(wchar_t c) { return c == L'\\' || c == L'/'; }
bool IsDriveLetter(wchar_t c) { return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z'); }

// The folder a drive letter stands for; Z: is the native root.
bool DriveRoot(wchar_t letter, std::string* root) {
  // Clearing bit 0x20 upper-cases an ASCII letter: 'c' (0x63) becomes 'C' (0x43). The caller has
  // already checked IsDriveLetter, without which other characters would be mangled.
  const char upper = static_cast<char>(letter & ~0x20);
  if (upper == 'Z') {
    *root = "/";
    return true;
  }
  // Read from the environment on each call, so a changed variable takes effect at once. Unset and
  // empty both mean that the drive does not exist.
  const char* value = std::getenv((std::string("TAVRO_DRIVE_") + upper).c_str());
  if (!value || !*value) return false;
  *root = value;
  while (root->size() > 1 && root->back() == '/') root->pop_back();
  return true;
}

// The views point into rest, so the result must not outlive the caller's string. Runs of
// separators count as one, and a trailing separator adds no component.
std::vector<std::wstring_view> Components(std::wstring_view rest, bool absolute) {
  std::vector<std::wstring_view> parts;
  size_t i = 0;
  while (i < rest.size()) {
    while (i < rest.size() && IsSep(rest[i])) ++i;
    size_t j = i;
    while (j < rest.size() && !IsSep(rest[j])) ++j;
    if (j > i) {
      std::wstring_view part = rest.substr(i, j - i);
      // Only absolute paths are reduced. In a relative path "." and ".." stay, because what they
      // lead to depends on the current folder.
      if (absolute && part == L".") {
      } else if (absolute && part == L"..") {
        // ".." with nothing left to drop is ignored: "C:\a\..\..\b" gives just "b", which keeps
        // the result under the drive's folder.
        if (!parts.empty()) parts.pop_back();
      } else {
        parts.push_back(part);
      }
    }
    i = j;
  }
  return parts;
}
}  // namespace

bool MapPath(std::wstring_view p, std::string* native, DWORD* error) {
  // The "\\?\" prefix has to go before the network path test below, which would otherwise reject
  // it for its two leading separators.
  if (p.size() >= 4 && IsSep(p[0]) && IsSep(p[1]) && p[2] == L'?' && IsSep(p[3])) p.remove_prefix(4);
  std::string root;
  std::wstring_view rest;
  if (p.size() >= 2 && p[1] == L':' && IsDriveLetter(p[0])) {
    if (!DriveRoot(p[0], &root)) {
      *error = ERROR_PATH_NOT_FOUND;
      return false;
    }
    // "Z:" alone leaves rest empty and keeps the root, so it maps to "/". With a folder of "/data"
    // for C:, both "C:\x" and "C:x" become "/data/x".
    rest = p.substr(2);
    // "Z:name" is relative to the current folder of the drive: that of the process for Z:.
    if (!rest.empty() && !IsSep(rest[0]) && (p[0] & ~0x20) == L'Z') root.clear();
  } else if (p.size() >= 2 && IsSep(p[0]) && IsSep(p[1])) {
    *error = ERROR_BAD_NETPATH;
    return false;
  } else if (!p.empty() && IsSep(p[0])) {
    root = "/";  // the root of the current drive, which is Z:
    rest = p;
  } else {
    rest = p;
  }
  // Only an empty path, or a bare "\\?\", gets here with both parts empty.
  if (root.empty() && rest.empty()) {
    *error = ERROR_PATH_NOT_FOUND;
    return false;
  }
  std::string out = root;
  for (auto part : Components(rest, !root.empty())) {
    // The root "/" already ends in a separator, while a drive folder such as "/data" does not, and
    // a relative path must not start with one.
    if (!out.empty() && out.back() != '/') out += '/';
    out += WideToFsBytes(part);
  }
  if (out.empty()) out = ".";  // a relative path of separators only
  *native = std::move(out);
  return true;
}

bool MapPathA(const char* ansiPath, std::string* native, DWORD* error) {
  return MapPath(AcpToWide(ansiPath), native, error);
}

std::wstring UnmapPath(std::string_view native) {
  std::wstring w = FsBytesToWide(native);
  for (auto& c : w)
    if (c == L'/') c = L'\\';
  if (!w.empty() && w[0] == L'\\') w.insert(0, L"Z:");
  return w;
}

bool IsWinRoot(std::wstring_view p) {
  if (p.size() >= 2 && p[1] == L':' && IsDriveLetter(p[0])) p.remove_prefix(2);
  // "X:" without a separator is not a root, since it leaves nothing after the drive is removed.
  if (p.empty()) return false;
  for (wchar_t c : p)
    if (!IsSep(c)) return false;
  return true;
}

// The ENOENT case calls stat, which can change errno, so callers should pass a saved or freshly
// read value and not rely on errno afterwards.
DWORD Win32ErrorFromErrno(int err, const std::string& native) {
  switch (err) {
    case 0:
      return ERROR_SUCCESS;
    case ENOENT: {
      std::string parent = native;
      while (parent.size() > 1 && parent.back() == '/') parent.pop_back();
      size_t slash = parent.rfind('/');
      if (slash == std::string::npos) return ERROR_FILE_NOT_FOUND;  // in the current folder
      // Keeps the slash when the parent is the root: "/x" gives "/", and "/a/b" gives "/a".
      parent.resize(slash == 0 ? 1 : slash);
      struct stat st;
      return stat(parent.c_str(), &st) == 0 && S_ISDIR(st.st_mode) ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND;
    }
    case ENOTDIR:
    case ELOOP:
      return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
      return ERROR_ACCESS_DENIED;
    case EEXIST:
      return ERROR_ALREADY_EXISTS;
    case ENOTEMPTY:
      return ERROR_DIR_NOT_EMPTY;
    case ENOSPC:
    case EDQUOT:
      return ERROR_DISK_FULL;
    case EMFILE:
    case ENFILE:
      return ERROR_TOO_MANY_OPEN_FILES;
    case ENAMETOOLONG:
      return ERROR_FILENAME_EXCED_RANGE;
    case EXDEV:
      return ERROR_NOT_SAME_DEVICE;
    case EBUSY:
    case ETXTBSY:
      return ERROR_SHARING_VIOLATION;
    case EBADF:
      return ERROR_INVALID_HANDLE;
    case ENOMEM:
      return ERROR_NOT_ENOUGH_MEMORY;
    case EINVAL:
      return ERROR_INVALID_PARAMETER;
    default:
      return 31;  // ERROR_GEN_FAILURE
  }
}

// Starts at 1 so that a leading slash is not taken for a level: "/a/b" tries "/a", then "/a/b".
// Levels that exist keep their mode, and levels made before a failure stay.
DWORD MakeDirs(const std::string& native, mode_t mode) {
  for (size_t pos = 1; pos <= native.size(); ++pos) {
    if (pos != native.size() && native[pos] != '/') continue;
    const std::string level = native.substr(0, pos);
    if (mkdir(level.c_str(), mode) == 0) continue;
    struct stat st;
    // A link to a folder passes as a folder, because stat follows it. If the name exists but is
    // something else, errno is still EEXIST and the path counts as not found.
    if (errno == EEXIST && stat(level.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
    return errno == EEXIST ? ERROR_PATH_NOT_FOUND : Win32ErrorFromErrno(errno, level);
  }
  return ERROR_SUCCESS;
}

// Not an exact inverse of Win32ErrorFromErrno: several codes share one errno, so ENOTDIR comes
// back as ENOENT.
int ErrnoFromWin32(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_BAD_NETPATH:
    case ERROR_NO_MORE_FILES:
      return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
      return EACCES;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return EEXIST;
    case ERROR_TOO_MANY_OPEN_FILES:
      return EMFILE;
    case ERROR_NOT_ENOUGH_MEMORY:
      return ENOMEM;
    case ERROR_DISK_FULL:
      return ENOSPC;
    default:
      return EINVAL;
  }
}

}  // namespace win32::detail

namespace winfs {
using namespace win32::detail;

// An empty result means that the path could not be mapped; a mapped path has at least one
// character.
std::filesystem::path ToFsPath(const std::wstring& winPath) {
  std::string native;
  DWORD error;
  if (!MapPath(winPath, &native, &error)) return {};
  return std::filesystem::path(native);
}

std::filesystem::path ToFsPath(const std::string& ansiPath) { return ToFsPath(AcpToWide(ansiPath.c_str())); }

std::wstring FromFsPath(const std::filesystem::path& fsPath) { return UnmapPath(fsPath.native()); }

// True only when the mode was really changed, so a folder that is already private returns false
// and leaves formerMode alone.
bool MakeFolderPrivate(const std::wstring& winPath, unsigned* formerMode) {
  std::string native;
  DWORD error;
  struct stat st;
  // lstat does not follow links, so a link to a folder is refused rather than changing its target.
  if (!MapPath(winPath, &native, &error) || lstat(native.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  // Keeps only the owner's bits: 0755 becomes 0700 and 0555 becomes 0500, with 0755 or 0555 handed
  // back as the former mode.
  if ((st.st_mode & 077) == 0 || chmod(native.c_str(), st.st_mode & S_IRWXU) != 0) return false;
  if (formerMode) *formerMode = static_cast<unsigned>(st.st_mode & 07777);
  return true;
}
}  // namespace winfs
