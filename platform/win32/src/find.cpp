/*
 * Runs directory searches for both the Win32 find calls and the C runtime's _findfirst family.
 * Search collects every match at once into a FindObject, whose handle the caller then steps
 * through, so later changes in the folder do not show up in a running search. FindFirst and
 * FindNext return plain Win32 codes; the outer functions turn these into the last error or errno.
 * The overloads of Fill write an entry in the layout that the caller's structure needs.
 */
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <cwctype>
#include <string>
#include <vector>

#include "fileobj.h"
#include "fsmap.h"
#include "textcodec.h"

using namespace win32::detail;

namespace {
struct Entry {
  std::wstring name;
  struct stat st;
};

struct FindObject : KObject {
  std::vector<Entry> entries;
  // Index of the entry that the next FindNext returns; equal to entries.size() once the search is
  // used up.
  size_t next = 0;
};

bool SameChar(wchar_t a, wchar_t b) { return a == b || std::towlower(a) == std::towlower(b); }

// '*' is any run of characters, '?' any one; case is ignored as on Windows.
bool Matches(std::wstring_view pattern, std::wstring_view name) {
  // starP remembers the last '*' and starN how far into the name it reaches. On a mismatch that
  // star takes one more character and matching resumes behind it. For "*ab" and "aab" the star
  // first takes nothing, 'b' fails against the second 'a', the star then takes one 'a' and "ab"
  // fits. Going back to earlier stars is not needed.
  size_t p = 0, n = 0, starP = std::wstring_view::npos, starN = 0;
  while (n < name.size()) {
    if (p < pattern.size() && (pattern[p] == L'?' || (pattern[p] != L'*' && SameChar(pattern[p], name[n])))) {
      ++p;
      ++n;
    } else if (p < pattern.size() && pattern[p] == L'*') {
      starP = p++;
      starN = n;
    } else if (starP != std::wstring_view::npos) {
      p = starP + 1;
      n = ++starN;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == L'*') ++p;
  // Whatever is left of the pattern still needs a character, so "ab?" does not match "ab".
  return p == pattern.size();
}

// "*.*" is everything; "name.*" also takes "name" without an extension.
bool MatchesWin(std::wstring_view pattern, std::wstring_view name) {
  if (pattern == L"*.*") return true;
  if (Matches(pattern, name)) return true;
  // The last two characters are cut off for a second try: "read*.*" is tested as "read*" and so
  // takes "readme".
  return pattern.size() >= 2 && pattern.substr(pattern.size() - 2) == L".*" &&
         Matches(pattern.substr(0, pattern.size() - 2), name);
}

bool StatEntry(const std::string& path, struct stat* st) {
  // The lstat fallback keeps a dangling symbolic link in the listing, described by the link's own
  // data.
  return stat(path.c_str(), st) == 0 || lstat(path.c_str(), st) == 0;
}

// The entries of a search, "." and ".." first (not at a drive root), the
// rest sorted by name as NTFS lists them. Win32 error code on failure.
DWORD Search(std::wstring_view pattern, std::vector<Entry>* out) {
  // "C:\src\*.txt" splits into "C:\src\" and "*.txt". Without a separator the current directory is
  // searched, and a pattern that ends in a separator has no name part and finds nothing.
  const size_t cut = pattern.find_last_of(L"\\/");
  const std::wstring dirWin(cut == std::wstring_view::npos ? std::wstring_view() : pattern.substr(0, cut + 1));
  const std::wstring_view namePattern = cut == std::wstring_view::npos ? pattern : pattern.substr(cut + 1);
  if (namePattern.empty()) return ERROR_FILE_NOT_FOUND;
  std::string dir = ".";
  DWORD error;
  if (!dirWin.empty() && !MapPath(dirWin, &dir, &error)) return error;
  const std::string prefix = dir == "/" ? "/" : dir + "/";

  // Without wildcards one stat replaces the directory scan, and the name is reported the way the
  // caller spelled it.
  if (namePattern.find_first_of(L"*?") == std::wstring_view::npos) {
    Entry e{std::wstring(namePattern), {}};
    std::string path = prefix + WideToFsBytes(namePattern);
    if (!StatEntry(path, &e.st)) return Win32ErrorFromErrno(errno, path);
    out->push_back(std::move(e));
    return ERROR_SUCCESS;
  }

  DIR* d = opendir(dir.c_str());
  // A missing folder is a path error, unlike a folder without matches, which gives
  // ERROR_FILE_NOT_FOUND below.
  if (!d) return errno == ENOENT ? ERROR_PATH_NOT_FOUND : Win32ErrorFromErrno(errno, dir);
  const bool root = IsWinRoot(dirWin) || dir == "/";
  std::vector<Entry> dots, rest;
  while (dirent* de = readdir(d)) {
    const bool dot = std::strcmp(de->d_name, ".") == 0 || std::strcmp(de->d_name, "..") == 0;
    if (dot && root) continue;
    Entry e{FsBytesToWide(de->d_name), {}};
    // Matching uses the wide name but stat the raw bytes from readdir, so the name need not
    // survive a conversion back. An entry deleted since readdir fails both stat calls and is left
    // out.
    if (!MatchesWin(namePattern, e.name) || !StatEntry(prefix + de->d_name, &e.st)) continue;
    (dot ? dots : rest).push_back(std::move(e));
  }
  closedir(d);
  std::sort(dots.begin(), dots.end(), [](const Entry& a, const Entry& b) { return a.name < b.name; });
  // Folding to upper case matters for characters between the two cases: '_' is 95 and 'B' is 66,
  // so "ab" comes before "a_b". Folding to lower case would reverse them.
  std::sort(rest.begin(), rest.end(), [](const Entry& a, const Entry& b) {
    return std::lexicographical_compare(a.name.begin(), a.name.end(), b.name.begin(), b.name.end(),
                                        [](wchar_t x, wchar_t y) { return std::towupper(x) < std::towupper(y); });
  });
  // Success therefore means at least one entry, which FindFirst relies on when it reads
  // entries[0].
  if (dots.empty() && rest.empty()) return ERROR_FILE_NOT_FOUND;
  *out = std::move(dots);
  std::move(rest.begin(), rest.end(), std::back_inserter(*out));
  return ERROR_SUCCESS;
}

template <class Data>
void FillCommon(const Entry& e, Data* data) {
  // The zeroing also ends the names: the Fill overloads copy at most one character less than the
  // array holds and write no terminator.
  std::memset(data, 0, sizeof *data);
  data->dwFileAttributes = AttributesOf(e.st);
  data->ftCreationTime = FileTimeOf(e.st.st_ctim);
  data->ftLastAccessTime = FileTimeOf(e.st.st_atim);
  data->ftLastWriteTime = FileTimeOf(e.st.st_mtim);
  if (!S_ISDIR(e.st.st_mode)) {
    // A file of 5368709120 bytes gives high 1 and low 1073741824. Directories keep the zero from
    // memset.
    data->nFileSizeHigh = static_cast<DWORD>(static_cast<uint64_t>(e.st.st_size) >> 32);
    data->nFileSizeLow = static_cast<DWORD>(e.st.st_size);
  }
}

void Fill(const Entry& e, WIN32_FIND_DATAW* data) {
  FillCommon(e, data);
  const size_t n = std::min<size_t>(e.name.size(), MAX_PATH - 1);
  std::copy(e.name.begin(), e.name.begin() + n, data->cFileName);
}

void Fill(const Entry& e, WIN32_FIND_DATAA* data) {
  FillCommon(e, data);
  const std::string name = WideToAcp(e.name);
  std::memcpy(data->cFileName, name.data(), std::min<size_t>(name.size(), MAX_PATH - 1));
}

void Fill(const Entry& e, _finddata_t* data) {
  std::memset(data, 0, sizeof *data);
  DWORD attributes = AttributesOf(e.st);
  // The _A_ bits have the same values as the matching FILE_ATTRIBUTE_ bits, so a mask is enough to
  // convert them.
  data->attrib = attributes & (_A_RDONLY | _A_HIDDEN | _A_SYSTEM | _A_SUBDIR | _A_ARCH);
  data->time_create = e.st.st_ctim.tv_sec;
  data->time_access = e.st.st_atim.tv_sec;
  data->time_write = e.st.st_mtim.tv_sec;
  data->size = S_ISDIR(e.st.st_mode) ? 0 : static_cast<_fsize_t>(e.st.st_size);
  const std::string name = WideToAcp(e.name);
  std::memcpy(data->name, name.data(), std::min<size_t>(name.size(), sizeof data->name - 1));
}

template <class Data>
HANDLE FindFirst(LPCWSTR pattern, Data* data, DWORD* error) {
  if (!pattern || !data) {
    *error = ERROR_INVALID_PARAMETER;
    return INVALID_HANDLE_VALUE;
  }
  auto find = std::make_shared<FindObject>();
  *error = Search(pattern, &find->entries);
  if (*error != ERROR_SUCCESS) return INVALID_HANDLE_VALUE;
  Fill(find->entries[0], data);
  // Entry 0 has just been handed out.
  find->next = 1;
  return NewHandle(std::move(find));
}

template <class Data>
bool FindNext(HANDLE h, Data* data, DWORD* error) {
  auto find = LookupAs<FindObject>(h);
  if (!find || !data) {
    *error = find ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE;
    return false;
  }
  if (find->next >= find->entries.size()) {
    *error = ERROR_NO_MORE_FILES;
    return false;
  }
  Fill(find->entries[find->next++], data);
  return true;
}

// The type check comes first so that a handle of another kind, such as an open file, is refused
// and stays open.
bool CloseFind(HANDLE h) { return LookupAs<FindObject>(h) && CloseHandle(h); }

template <class Data>
HANDLE FindFirstWin32(LPCWSTR pattern, Data* data) {
  DWORD error;
  HANDLE h = FindFirst(pattern, data, &error);
  if (h == INVALID_HANDLE_VALUE) SetLastError(error);
  return h;
}
template <class Data>
BOOL FindNextWin32(HANDLE h, Data* data) {
  DWORD error;
  if (FindNext(h, data, &error)) return TRUE;
  SetLastError(error);
  return FALSE;
}
}  // namespace

HANDLE FindFirstFileW(LPCWSTR pattern, LPWIN32_FIND_DATAW data) { return FindFirstWin32(pattern, data); }
HANDLE FindFirstFileA(LPCSTR pattern, LPWIN32_FIND_DATAA data) {
  // The converted string is a temporary that lives until the whole call has finished, so the
  // pointer stays valid during the search.
  return FindFirstWin32(pattern ? AcpToWide(pattern).c_str() : nullptr, data);
}
BOOL FindNextFileW(HANDLE find, LPWIN32_FIND_DATAW data) { return FindNextWin32(find, data); }
BOOL FindNextFileA(HANDLE find, LPWIN32_FIND_DATAA data) { return FindNextWin32(find, data); }
BOOL FindClose(HANDLE find) {
  if (CloseFind(find)) return TRUE;
  SetLastError(ERROR_INVALID_HANDLE);
  return FALSE;
}

intptr_t _findfirst(const char* fileSpec, struct _finddata_t* fileInfo) {
  DWORD error;
  HANDLE h = FindFirst(fileSpec ? AcpToWide(fileSpec).c_str() : nullptr, fileInfo, &error);
  // The handle travels as an intptr_t, and a failed search is reported as -1 with the reason in
  // errno.
  if (h == INVALID_HANDLE_VALUE) {
    errno = ErrnoFromWin32(error);
    return -1;
  }
  return reinterpret_cast<intptr_t>(h);
}

int _findnext(intptr_t handle, struct _finddata_t* fileInfo) {
  DWORD error;
  if (FindNext(reinterpret_cast<HANDLE>(handle), fileInfo, &error)) return 0;
  // The end of the list also returns -1, so errno is what separates it from a bad handle.
  errno = error == ERROR_INVALID_HANDLE ? EINVAL : ErrnoFromWin32(error);
  return -1;
}

int _findclose(intptr_t handle) {
  if (CloseFind(reinterpret_cast<HANDLE>(handle))) return 0;
  errno = EINVAL;
  return -1;
}
