/*
 * Provides stateless free functions for copying, deleting, swapping, reading and choosing files
 * and folders, along with small string checks. Replacing a folder is the longest path through the
 * code: a sibling folder is filled, the current one is renamed aside, the new one is renamed into
 * place, and recursive deletion clears what is left. That deletion tests every entry for being a
 * link before it descends. Wide paths go either straight to Win32 calls or through winfs::ToFsPath
 * to the standard library. Most failures come back as false, zero or an empty string, but copying
 * a tree can throw, and the folder swap catches standard exceptions from its fill callback.
 */
#include "common/commonfun/FileUtil.h"

#include <shlobj.h>
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string_view>

#include "common/commonfun/MD5.h"
#include "common/commonfun/StrConvert.h"
#include "common/path_mgr/PathMgr.h"
#include "common/xlog/XLog.h"
#include "win32/fspath.h"

namespace fs = std::filesystem;

namespace {
// Recurses depth first, creating each target folder before its contents are copied. The calls here
// take no error_code, so a failure throws and leaves what was already copied in place. Entries
// that are neither a folder nor a regular file are skipped.
void CopyTree(const fs::path& source, const fs::path& target) {
  if (!fs::exists(target)) fs::create_directories(target);
  for (const fs::directory_entry& entry : fs::directory_iterator(source)) {
    const fs::path destination = target / entry.path().filename();
    if (entry.is_directory()) {
      CopyTree(entry.path(), destination);
    } else if (entry.is_regular_file()) {
      fs::copy_file(entry.path(), destination, fs::copy_options::overwrite_existing);
    }
  }
}

// A symbolic link or junction: the find data marks it as a reparse point; the
// standard library sees symbolic links whatever the find data says.
bool IsLink(const std::wstring& path, DWORD attrs) {
  // INVALID_FILE_ATTRIBUTES has every bit set, so without the first test it would pass for a
  // reparse point. Callers that have no find data pass it to rely on the file-system check alone.
  if (attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_REPARSE_POINT)) return true;
  std::error_code ec;
  // symlink_status looks at the link itself, where status would report on what it points to.
  return fs::is_symlink(fs::symlink_status(winfs::ToFsPath(path), ec));
}

// Removes the link itself, never what it points to.
void RemoveLink(const std::wstring& path) {
  std::error_code ec;
  fs::remove(winfs::ToFsPath(path), ec);
}

// Lets a suffix be appended to the folder's own name: "D:\maps\" becomes "D:\maps", so adding
// ".new.1" names a sibling rather than something inside the folder.
std::wstring WithoutTrailingSeparator(std::wstring path) {
  while (!path.empty() && (path.back() == L'\\' || path.back() == L'/')) path.pop_back();
  return path;
}

// Unique in the process and across processes of the user.
std::wstring UniqueSuffix() {
  // The process id separates processes and the atomic counter separates calls and threads within
  // one, giving for example "1234.0" and then "1234.1".
  static std::atomic<unsigned> s_counter{0};
  return std::to_wstring(GetCurrentProcessId()) + L"." + std::to_wstring(s_counter.fetch_add(1));
}

// With no flags set, MoveFileExW neither replaces an existing target nor copies to another volume,
// so this is a plain rename. The target name must therefore be free beforehand.
bool MoveFolder(const std::wstring& from, const std::wstring& to) {
  if (MoveFileExW(from.c_str(), to.c_str(), 0)) return true;
  XLOG(LV_ERR, L"move folder fail, from:{0}, to:{1}, last err:{2}")
      .Arg(from)
      .Arg(to)
      .Arg(static_cast<long long>(GetLastError()));
  return false;
}

bool IsFolder(const std::wstring& path) { return PathMgr::Instance()->IsPathExist(path, true); }

// Renames source onto target, keeping the old target aside until the new one
// is in place and putting it back when that fails.
bool SwapFolder(const std::wstring& source, const std::wstring& target) {
  // Checked before anything is renamed, so a missing source leaves the target untouched.
  if (!IsFolder(source)) {
    XLOG(LV_ERR, L"swap folder fail, no folder {0} to put in place of {1}").Arg(source).Arg(target);
    return false;
  }
  const std::wstring old = target + L".old." + UniqueSuffix();
  const bool hadTarget = IsFolder(target);
  // The old folder has to give up its name first, because MoveFolder does not overwrite. If this
  // rename fails, nothing has changed yet.
  if (hadTarget && !MoveFolder(target, old)) return false;
  if (!MoveFolder(source, target)) {
    if (hadTarget) MoveFolder(old, target);
    return false;
  }
  // Deleted only once the new folder holds the name; until then this is the copy to fall back on.
  if (hadTarget) DeleteDirectory(old);
  return true;
}

// Returns an empty string when the user cancels, when COM fails, or when the chosen item has no
// file-system path.
std::wstring ShowOpenDialog(HWND owner, bool pickFolders) {
  // Initialisation can fail because the thread already runs COM in another mode; the dialog is
  // still tried then. CoUninitialize balances successful calls only, and comes after every
  // interface has been released.
  const HRESULT init = CoInitialize(nullptr);
  std::wstring chosen;
  IFileOpenDialog* dialog = nullptr;
  if (SUCCEEDED(CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&dialog))) &&
      dialog) {
    bool ready = true;
    if (pickFolders) {
      FILEOPENDIALOGOPTIONS options = 0;
      // The folder flag is added to the dialog's existing options, so its defaults stay in force.
      ready = SUCCEEDED(dialog->GetOptions(&options)) && SUCCEEDED(dialog->SetOptions(options | FOS_PICKFOLDERS));
    }
    IShellItem* item = nullptr;
    if (ready && SUCCEEDED(dialog->Show(owner)) && SUCCEEDED(dialog->GetResult(&item)) && item) {
      LPWSTR path = nullptr;
      if (SUCCEEDED(item->GetDisplayName(SIGDN_FILESYSPATH, &path)) && path) {
        chosen = path;
        CoTaskMemFree(path);
      }
      item->Release();
    }
    dialog->Release();
  }
  if (SUCCEEDED(init)) CoUninitialize();
  return chosen;
}
}  // namespace

// A missing source is logged and returns normally, since these checks use an error_code. Errors
// during the copy itself are thrown from CopyTree.
void CopyDirectory(const std::wstring& source, const std::wstring& target) {
  const fs::path from = winfs::ToFsPath(source);
  std::error_code ec;
  if (!fs::exists(from, ec) || !fs::is_directory(from, ec)) {
    XLOG(LV_ERR, L"Source directory does not exist or is not a directory.{0}").Arg(source);
    return;
  }
  CopyTree(from, winfs::ToFsPath(target));
}

void DeleteDirectory(const std::wstring& path) {
  if (path.empty()) return;
  // Never walk through a link: removing it must leave what it points to.
  if (IsLink(path, INVALID_FILE_ATTRIBUTES)) {
    RemoveLink(path);
    return;
  }
  WIN32_FIND_DATAW data;
  HANDLE find = FindFirstFileW((path + L"\\*").c_str(), &data);
  if (find == INVALID_HANDLE_VALUE) return;
  do {
    const std::wstring name = data.cFileName;
    if (name == L"." || name == L"..") continue;
    const std::wstring full = path + L"\\" + name;
    // The link test must come before the directory test: a link to a folder can carry the
    // directory attribute too, and recursing into it would delete the contents of its target.
    if (IsLink(full, data.dwFileAttributes))
      RemoveLink(full);
    else if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
      DeleteDirectory(full);
    else
      DeleteFileW(full.c_str());
  } while (FindNextFileW(find, &data));
  // The search handle is closed first because an open one can keep the folder from being removed.
  // RemoveDirectoryW takes only an empty folder, so the folder stays if an entry inside could not
  // be deleted.
  FindClose(find);
  RemoveDirectoryW(path.c_str());
}

bool SwapInFreshFolder(const std::wstring& folder, const std::function<bool(const std::wstring& fresh)>& fill,
                       const std::wstring& inner) {
  const std::wstring target = WithoutTrailingSeparator(folder);
  // Placing the new folder beside the target keeps both under the same parent, which suits the
  // renames in SwapFolder. For "D:\maps" this could be "D:\maps.new.1234.0", with the old folder
  // later set aside as "D:\maps.old.1234.1".
  const std::wstring fresh = target + L".new." + UniqueSuffix();
  bool filled = false;
  try {
    // A std::exception from fill, such as the file-system error CopyDirectory can throw, counts as
    // a failed fill, so the target stays as it was and the cleanup below still runs.
    filled = PathMgr::Instance()->CreateDirTree(fresh) && fill(fresh);
  } catch (const std::exception& e) {
    XLOG(LV_ERR, L"fill folder {0} failed: {1}").Arg(fresh).Arg(std::string(e.what()));
  }
  const bool swapped = filled && SwapFolder(inner.empty() ? fresh : fresh + L"\\" + inner, target);
  // Runs on success and failure alike. When the whole fresh folder was moved, nothing is found
  // here; when only inner was moved, this removes whatever lay around it.
  DeleteDirectory(fresh);
  return swapped;
}

void ListFilesBySuffix(const std::wstring& folder, const std::vector<std::string>& suffixes,
                       std::vector<std::wstring>& out, bool recursive) {
  if (folder.empty()) return;
  WIN32_FIND_DATAW data;
  HANDLE find = FindFirstFileW((folder + L"\\*").c_str(), &data);
  if (find == INVALID_HANDLE_VALUE) return;
  do {
    const std::wstring name = data.cFileName;
    if (name == L"." || name == L"..") continue;
    if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      // Nested files are added by bare name as well, so the same name in two sub-folders appears
      // twice in out.
      if (recursive) ListFilesBySuffix(folder + L"\\" + name, suffixes, out, recursive);
      continue;
    }
    const std::string suffix = PathMgr::Instance()->GetFileSuffix(WideToAnsi(name));
    if (std::find(suffixes.begin(), suffixes.end(), suffix) != suffixes.end()) out.push_back(name);
  } while (FindNextFileW(find, &data));
  FindClose(find);
}

// A missing or unopenable file gives the same empty string as an empty one. Binary mode keeps line
// endings and zero bytes as stored.
std::string ReadFileToString(const std::wstring& path) {
  if (GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES) return "";
  std::ifstream in(winfs::ToFsPath(path), std::ios::binary);
  if (!in.is_open()) return "";
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool ReadFileToBuffer(const std::wstring& path, char*& data, int64_t& size) {
  if (GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES) return false;
  std::ifstream in(winfs::ToFsPath(path), std::ios::binary);
  if (!in.is_open()) return false;
  in.seekg(0, std::ios::end);
  const std::streamoff end = in.tellg();
  // tellg returns -1 on failure, which is treated as size 0 and so as a failure. In that case size
  // is set to 0 while data is left unchanged.
  size = end < 0 ? 0 : static_cast<int64_t>(end);
  if (size == 0) return false;
  // The extra byte and the value-initialising parentheses supply the terminating zero, which size
  // does not count.
  char* buffer = new char[static_cast<size_t>(size) + 1]();
  in.seekg(0, std::ios::beg);
  in.read(buffer, static_cast<std::streamsize>(size));
  data = buffer;
  return true;
}

bool WriteStringToFile(const std::wstring& path, const std::string& data) {
  std::ofstream out(winfs::ToFsPath(path), std::ios::binary | std::ios::trunc);
  if (!out.is_open()) return false;
  out.write(data.data(), static_cast<std::streamsize>(data.size()));
  out.close();
  return true;
}

int64_t QueryFileSizeA(const std::string& path, bool isUtf8) {
  const std::string ansi = isUtf8 ? Utf8ToAnsi(path) : path;
  struct _stat st;
  // An existing empty file returns 0 here without a log line; only a failed _stat goes on to the
  // second lookup.
  if (_stat(ansi.c_str(), &st) == 0) return st.st_size;

  // The wide form of a UTF-8 path keeps what the ANSI code page cannot hold.
  const int64_t size = PathMgr::Instance()->GetFileSize(isUtf8 ? Utf8ToWide(path) : AnsiToWide(ansi));
  if (size <= 0) {
    XLOG(LV_ERR, L"get file size error, file:{0}, code:{1}")
        .Arg(AnsiToWide(ansi))
        .Arg(static_cast<long long>(GetLastError()));
    return 0;
  }
  return size;
}

int64_t QueryFileSize(const std::wstring& path) { return QueryFileSizeA(WideToAnsi(path), false); }

std::string GetFileMd5(const std::wstring& path) {
  std::ifstream in(winfs::ToFsPath(path), std::ios::binary);
  if (!in.is_open()) return "";
  MD5 md5;
  md5.Update(in);
  return md5.HexDigest();
}

std::string ComparablePath(const std::wstring& path) {
  size_t start = 0;
  // Running i up to and including path.size() lets the last step be examined although no separator
  // follows it. Only whole steps are compared, so "a..b" is accepted while "C:\a\.." is refused.
  for (size_t i = 0; i <= path.size(); ++i) {
    if (i < path.size() && path[i] != L'\\' && path[i] != L'/') continue;
    const std::wstring_view step(path.data() + start, i - start);
    if (step == L"." || step == L"..") return {};
    start = i + 1;
  }
  std::string native = winfs::ToFsPath(path).native();
  // Only a native path starting at the root is returned, so the result can be compared by prefix.
  return !native.empty() && native[0] == '/' ? native : std::string();
}

bool IsComparablePathWithin(const std::string& folder, const std::string& path) {
  if (folder.empty() || path.empty() || path.compare(0, folder.size(), folder) != 0) return false;
  // A shared prefix is not enough: with folder "/a/b", "/a/b/c" matches because a "/" follows the
  // prefix, but "/a/bc" does not. The equal-size test comes first, so the index is only used on a
  // longer path. A folder ending in "/" already closes its last step.
  return path.size() == folder.size() || folder.back() == '/' || path[folder.size()] == '/';
}

// Drops one trailing separator, then cuts after the last one left: "C:\a\b\" gives "C:\a\", and
// "C:\" gives "". A forward slash is looked for only when there is no backslash.
std::wstring GetParentFolder(const std::wstring& path) {
  if (path.size() <= 1) return L"";
  std::wstring copy = path;
  if (copy.back() == L'\\' || copy.back() == L'/') copy.pop_back();
  size_t pos = copy.rfind(L'\\');
  if (pos == std::wstring::npos) pos = copy.rfind(L'/');
  if (pos == std::wstring::npos) return L"";
  return copy.substr(0, pos + 1);
}

std::wstring GetExeFolder() {
  wchar_t path[MAX_PATH] = {0};
  GetModuleFileNameW(nullptr, path, MAX_PATH);
  return GetParentFolder(path);
}

bool FileExists(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

bool HasDebugFile() { return FileExists(PathMgr::Instance()->GetRootPath() + L"debug1.txt"); }

bool OpenFolderAndSelectFile(const std::wstring& path) {
  // Doubled backslashes collapse one pair at a time until the first one
  // left stands at the very start: a path that begins with two (a network
  // path, a \\?\ path) is passed on whole.
  std::wstring target = path;
  // The search restarts from the beginning after each replacement, so three backslashes after a
  // drive shrink to two and then to one.
  for (size_t pos = target.find(L"\\\\"); pos != std::wstring::npos && pos != 0; pos = target.find(L"\\\\"))
    target.replace(pos, 2, L"\\");

  const HRESULT init = CoInitialize(nullptr);
  bool shown = false;
  IShellFolder* desktop = nullptr;
  PIDLIST_RELATIVE pidl = nullptr;
  if (SUCCEEDED(SHGetDesktopFolder(&desktop)) && desktop &&
      SUCCEEDED(desktop->ParseDisplayName(nullptr, nullptr, target.data(), nullptr, &pidl, nullptr)) && pidl) {
    using OpenAndSelectFn = HRESULT (*)(PCIDLIST_ABSOLUTE, UINT, PCUITEMID_CHILD_ARRAY, DWORD);
    HMODULE shell32 = LoadLibraryW(L"shell32.dll");
    auto openAndSelect =
        shell32 ? reinterpret_cast<OpenAndSelectFn>(GetProcAddress(shell32, "SHOpenFolderAndSelectItems")) : nullptr;
    // With an item count of 0, the id list names the item itself: the shell opens its parent
    // folder and selects it there.
    if (openAndSelect) shown = SUCCEEDED(openAndSelect(pidl, 0, nullptr, 0));
    if (shell32) FreeLibrary(shell32);
    CoTaskMemFree(pidl);
  }
  if (desktop) desktop->Release();
  if (SUCCEEDED(init)) CoUninitialize();
  return shown;
}

std::wstring SelectFolderDialog(HWND owner) { return ShowOpenDialog(owner, true); }

std::wstring SelectFileDialog(HWND owner) { return ShowOpenDialog(owner, false); }

std::string GetClipboardText() {
  if (!OpenClipboard(nullptr)) return "";
  std::string text;
  // The clipboard keeps ownership of this handle, so it is unlocked but not freed, and the text is
  // copied out before the clipboard is closed.
  HANDLE data = GetClipboardData(CF_TEXT);
  if (data) {
    const char* locked = static_cast<const char*>(GlobalLock(data));
    if (locked) {
      // A block without its terminating zero is read only up to its size.
      const SIZE_T capacity = GlobalSize(data);
      text.assign(locked, capacity ? strnlen(locked, capacity) : strlen(locked));
      GlobalUnlock(data);
    }
  }
  CloseClipboard();
  return text;
}

std::string CreateGuidString() {
  GUID guid;
  if (FAILED(CoCreateGuid(&guid))) return "";
  // The digits add up to 8 + 4 + 4 + 8 * 2 = 32, plus the terminating zero.
  char text[33] = {0};
  snprintf(text, sizeof text, "%08x%04x%04x%02x%02x%02x%02x%02x%02x%02x%02x", guid.Data1, guid.Data2, guid.Data3,
           guid.Data4[0], guid.Data4[1], guid.Data4[2], guid.Data4[3], guid.Data4[4], guid.Data4[5], guid.Data4[6],
           guid.Data4[7]);
  return text;
}

void SplitString(std::vector<std::string>& out, const std::string& text, const std::string& separator) {
  if (text.empty() || separator.empty()) return;
  auto append = [&out](const std::string& piece) {
    if (piece.empty()) return;
    const size_t first = piece.find_first_not_of(' ');
    // Only leading spaces are removed. A piece made of nothing but spaces still adds an empty
    // string: "a,  ,b" split at "," gives "a", "" and "b", while "a,,b" gives "a" and "b".
    out.push_back(first == std::string::npos ? std::string() : piece.substr(first));
  };
  size_t start = 0;
  for (size_t pos = text.find(separator); pos != std::string::npos; pos = text.find(separator, start)) {
    append(text.substr(start, pos - start));
    start = pos + separator.size();
  }
  append(text.substr(start));
}

bool IsAllDigits(const std::string& text) {
  if (text.empty()) return false;
  return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

int32_t DigitsToInt(const std::string& digits) {
  int64_t n = 0;
  for (char c : digits) {
    n = n * 10 + (c - '0');
    // Checking after every digit keeps n small enough that the next multiplication cannot overflow
    // 64 bits. "2147483648" exceeds the limit at its last digit and returns 2147483647. An empty
    // text returns 0.
    if (n > INT32_MAX) return INT32_MAX;
  }
  return static_cast<int32_t>(n);
}

bool IsValidFileName(const std::string& name) {
  if (name.empty()) return false;
  return name.find_first_of("\\/:*?\"<>|") == std::string::npos;
}

bool IsPlainName(const std::string& name) {
  if (name.empty() || name.size() > 255 || name.find("..") != std::string::npos) return false;
  // Taking the byte as unsigned keeps non-ASCII bytes above 0x7F; as negative char values they
  // would fall below 0x20 and be refused.
  return std::none_of(name.begin(), name.end(), [](unsigned char c) {
    return c < 0x20 || c == 0x7F || c == '\\' || c == '/' || c == ':';
  });
}

bool IsPlainRecordId(const std::string& id) { return id.size() <= 128 && IsPlainName(id); }
