/*
 * Provides known folders, path queries, id lists and file dialogs on top of POSIX file calls. The
 * dialogs show nothing to the user: SHBrowseForFolderW and GetSaveFileNameW record the request in
 * the state returned by Shell() and take the next scripted outcome, where an empty script means
 * cancel. The script comes from the environment or from the win32test functions, and it is guarded
 * together with the records by Shell().lock. Windows paths go through MapPath before the disk is
 * touched. An id list is just a path text from CoTaskMemAlloc, a form that NewIdList, IdListPath
 * and ILFree have to agree on.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fsmap.h"
#include "homedir.h"
#include "shellstate.h"
#include "textcodec.h"

#include <commdlg.h>
#include <cwchar>

using namespace win32::detail;

namespace {
// A client started by a test has its dialogs' outcomes in TAVRO_TEST_DIALOGS:
// one outcome per dialog, separated by "|"; an outcome's paths separated by
// "*"; an empty outcome cancels. Neither character can be in a Windows path.
void ScriptFromEnvironment(win32::detail::ShellState& state) {
  const char* script = std::getenv("TAVRO_TEST_DIALOGS");
  if (!script || !*script) return;
  const std::wstring text = win32::detail::FsBytesToWide(script);
  size_t start = 0;
  // The comparison includes the end, so a trailing separator adds one more, empty outcome: a|b|
  // gives a, b and a cancel.
  while (start <= text.size()) {
    // min turns npos into the text's length, so the last outcome needs no separator after it.
    const size_t end = std::min(text.find(L'|', start), text.size());
    const std::wstring outcome = text.substr(start, end - start);
    if (outcome.empty()) {
      state.dialogScript.emplace_back(std::nullopt);
    } else {
      std::vector<std::wstring> paths;
      for (size_t at = 0; at <= outcome.size();) {
        const size_t cut = std::min(outcome.find(L'*', at), outcome.size());
        paths.push_back(outcome.substr(at, cut - at));
        at = cut + 1;
      }
      state.dialogScript.emplace_back(std::move(paths));
    }
    start = end + 1;
  }
}
}  // namespace

namespace win32::detail {
ShellState& Shell() {
  static ShellState* s = [] {
    auto* state = new ShellState;
    // The state is passed in because calling Shell() from here would enter the static's
    // initialiser again. The environment is read only this once.
    ScriptFromEnvironment(*state);
    return state;
  }();
  return *s;
}

// The caller owns the result and frees it with ILFree. It is null when the allocation fails.
PIDLIST_ABSOLUTE NewIdList(const std::wstring& winPath) {
  return reinterpret_cast<PIDLIST_ABSOLUTE>(CoTaskStrDup(winPath));
}

// Reads the list as a terminated wide text, so it suits only lists made by NewIdList. Null gives
// an empty path.
std::wstring IdListPath(PCIDLIST_ABSOLUTE pidl) {
  return pidl ? std::wstring(reinterpret_cast<const wchar_t*>(pidl)) : std::wstring();
}

LPWSTR CoTaskStrDup(const std::wstring& text) {
  auto* p = static_cast<LPWSTR>(CoTaskMemAlloc((text.size() + 1) * sizeof(wchar_t)));
  if (p) std::copy(text.c_str(), text.c_str() + text.size() + 1, p);
  return p;
}
}  // namespace win32::detail

namespace {
// XDG takes a variable only when it holds an absolute path.
std::string XdgDir(const char* variable, const char* fallback) {
  const char* value = std::getenv(variable);
  if (value && value[0] == '/') return value;
  const std::string home = win32::detail::HomeDir();
  return (home.empty() ? "/" : home) + "/" + fallback;
}

bool IsDir(const std::string& native) {
  struct stat st;
  // stat follows symbolic links, so a link to a directory counts as a directory.
  return stat(native.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The folder's Windows path, or a failure code.
HRESULT KnownFolder(int csidl, DWORD type, std::wstring* out) {
  std::string native;
  bool xdgBase = true;
  // The create flag is masked out to choose the folder and is looked at again below.
  switch (csidl & ~CSIDL_FLAG_CREATE) {
    case CSIDL_APPDATA:
      native = XdgDir("XDG_DATA_HOME", ".local/share");
      break;
    case CSIDL_LOCAL_APPDATA:
      native = XdgDir("XDG_CACHE_HOME", ".cache");
      break;
    case CSIDL_PERSONAL:
      native = XdgDir("XDG_DOCUMENTS_DIR", "Documents");
      xdgBase = false;
      break;
    default:
      return E_INVALIDARG;
  }
  while (native.size() > 1 && native.back() == '/') native.pop_back();
  // When the type is not SHGFP_TYPE_CURRENT and the create flag is absent, the disk is not touched
  // and the path is returned even if the folder is missing.
  if (type == SHGFP_TYPE_CURRENT || (csidl & CSIDL_FLAG_CREATE)) {
    // XDG asks that its base folders be made when missing; others only on request.
    if (!IsDir(native) && (xdgBase || (csidl & CSIDL_FLAG_CREATE))) MakeDirs(native, 0700);
    // Looks again at the disk, which covers both a creation that failed and a missing folder that
    // was not to be made.
    if (type == SHGFP_TYPE_CURRENT && !IsDir(native)) return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
  }
  *out = UnmapPath(native);
  // The limit includes the terminator. SHGetFolderPathW relies on it, as it copies into a buffer
  // whose size it is not told.
  if (out->size() >= MAX_PATH) return HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE);
  return S_OK;
}
}  // namespace

HRESULT SHGetFolderPathW(HWND, int csidl, HANDLE, DWORD flags, LPWSTR path) {
  if (!path) return E_INVALIDARG;
  path[0] = L'\0';
  std::wstring folder;
  HRESULT hr = KnownFolder(csidl, flags, &folder);
  if (FAILED(hr)) return hr;
  std::copy(folder.c_str(), folder.c_str() + folder.size() + 1, path);
  return S_OK;
}

HRESULT SHGetSpecialFolderLocation(HWND, int csidl, PIDLIST_ABSOLUTE* pidl) {
  if (!pidl) return E_INVALIDARG;
  *pidl = nullptr;
  std::wstring folder;
  HRESULT hr = KnownFolder(csidl, SHGFP_TYPE_CURRENT, &folder);
  if (FAILED(hr)) return hr;
  *pidl = NewIdList(folder);
  return *pidl ? S_OK : E_OUTOFMEMORY;
}

BOOL SHGetPathFromIDListW(PCIDLIST_ABSOLUTE pidl, LPWSTR path) {
  if (!path) return FALSE;
  path[0] = L'\0';
  std::wstring p = IdListPath(pidl);
  if (p.empty() || p.size() >= MAX_PATH) return FALSE;
  std::copy(p.c_str(), p.c_str() + p.size() + 1, path);
  return TRUE;
}

void ILFree(PIDLIST_RELATIVE pidl) { CoTaskMemFree(pidl); }

// No short form is made: the path of an existing file or folder comes back as it was given.
DWORD GetShortPathNameW(LPCWSTR longPath, LPWSTR shortPath, DWORD cchBuffer) {
  std::string native;
  // Stands for the case of a null longPath, in which MapPath is not called.
  DWORD error = ERROR_INVALID_PARAMETER;
  if (!longPath || !MapPath(longPath, &native, &error)) {
    SetLastError(error);
    return 0;
  }
  struct stat st;
  if (stat(native.c_str(), &st) != 0) {
    SetLastError(Win32ErrorFromErrno(errno, native));
    return 0;
  }
  const std::wstring text = longPath;  // copied first: the buffers may be the same
  // A buffer that is too small yields the size with the terminator, and success yields the length
  // without it: 5 and 4 for C:\a.
  if (!shortPath || cchBuffer <= text.size()) return static_cast<DWORD>(text.size() + 1);
  std::copy(text.c_str(), text.c_str() + text.size() + 1, shortPath);
  return static_cast<DWORD>(text.size());
}

int SHCreateDirectoryExW(HWND, LPCWSTR path, const SECURITY_ATTRIBUTES*) {
  // Keeps the last error and the return value the same on each path, including the final result of
  // MakeDirs.
  auto fail = [](DWORD error) {
    SetLastError(error);
    return static_cast<int>(error);
  };
  std::string native;
  DWORD error;
  if (!path || !*path) return fail(ERROR_BAD_PATHNAME);
  if (!MapPath(path, &native, &error)) return fail(error);
  if (native[0] != '/') return fail(ERROR_BAD_PATHNAME);  // only full paths
  struct stat st;
  // An existing plain file is reported as ERROR_ALREADY_EXISTS just like a folder.
  if (stat(native.c_str(), &st) == 0) return fail(ERROR_ALREADY_EXISTS);
  error = MakeDirs(native, kPrivateFolderMode);
  return fail(error);
}

DWORD_PTR SHGetFileInfoW(LPCWSTR path, DWORD, SHFILEINFOW* info, UINT infoSize, UINT flags) {
  std::string native;
  DWORD error;
  struct stat st;
  if (!path || !info || infoSize < sizeof(SHFILEINFOW) || !MapPath(path, &native, &error) ||
      lstat(native.c_str(), &st) != 0)
    return 0;
  *info = SHFILEINFOW{};
  // lstat described the link itself, so a link to a folder counts as a link and not as a folder,
  // and a dangling link still gets an answer.
  const bool link = S_ISLNK(st.st_mode);
  const bool folder = !link && S_ISDIR(st.st_mode);
  if (flags & SHGFI_ATTRIBUTES) info->dwAttributes = SFGAO_FILESYSTEM | (link ? SFGAO_LINK : 0) | (folder ? SFGAO_FOLDER : 0);
  const std::wstring full(path);
  const size_t slash = full.find_last_of(L"\\/");
  const std::wstring name = slash == std::wstring::npos ? full : full.substr(slash + 1);
  // copy adds no terminator. The structure was zeroed above and one place is left free, so the
  // text still ends properly.
  if (flags & SHGFI_DISPLAYNAME) name.copy(info->szDisplayName, std::min<size_t>(name.size(), MAX_PATH - 1));
  if (flags & SHGFI_TYPENAME) {
    const std::wstring type = link ? L"Shortcut" : folder ? L"File folder" : L"File";
    type.copy(info->szTypeName, type.size());
  }
  return 1;
}

// Opens no window; the folder is only noted for FolderSelections, and the item list is not used.
HRESULT SHOpenFolderAndSelectItems(PCIDLIST_ABSOLUTE folder, UINT, PCUITEMID_CHILD_ARRAY, DWORD) {
  if (!folder) return E_INVALIDARG;
  std::lock_guard<std::mutex> g(Shell().lock);
  Shell().folderSelections.push_back(IdListPath(folder));
  return S_OK;
}

namespace {
constexpr wchar_t kFolderBrowserClass[] = L"Win32FolderBrowser";

// The browser window only answers the callback's start selection.
LRESULT CALLBACK FolderBrowserProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message != BFFM_SETSELECTIONW) return DefWindowProcW(hwnd, message, wParam, lParam);
  auto* selection = reinterpret_cast<std::wstring*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  // A nonzero wParam says that lParam is a path text. The form that passes an id list is ignored.
  if (selection && wParam && lParam) *selection = reinterpret_cast<LPCWSTR>(lParam);
  return 0;
}
}  // namespace

PIDLIST_ABSOLUTE SHBrowseForFolderW(LPBROWSEINFOW bi) {
  if (!bi) return nullptr;
  // Registered once per process. If that fails, the callback is left out, but the script still
  // decides the outcome.
  static const bool registered = [] {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = FolderBrowserProc;
    wc.lpszClassName = kFolderBrowserClass;
    return RegisterClassExW(&wc) != 0;
  }();
  std::wstring selection;
  if (registered && bi->lpfn) {
    // The callback needs a real window to send BFFM_SETSELECTIONW to. It has no size and is not
    // made visible.
    HWND dialog = CreateWindowExW(0, kFolderBrowserClass, bi->lpszTitle ? bi->lpszTitle : L"", WS_POPUP, 0, 0, 0, 0,
                                  nullptr, nullptr, nullptr, nullptr);
    if (dialog) {
      // Must be set before the callback runs, as the callback may send its selection at once.
      SetWindowLongPtrW(dialog, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&selection));
      bi->lpfn(dialog, BFFM_INITIALIZED, 0, bi->lParam);
      DestroyWindow(dialog);
    }
  }
  std::optional<std::wstring> chosen;
  {
    // Locked only after the callback, which is the program's own code and may call shell functions
    // that take the same lock.
    std::lock_guard<std::mutex> g(Shell().lock);
    Shell().folderBrowses.push_back({bi->hwndOwner, bi->lpszTitle ? bi->lpszTitle : L"", bi->ulFlags, selection});
    if (!Shell().dialogScript.empty()) {
      // A folder browser takes the first path of a scripted choice.
      const auto& script = Shell().dialogScript.front().chosen;
      // Copied before pop_front destroys the entry that script refers to.
      if (script && !script->empty()) chosen = script->front();
      Shell().dialogScript.pop_front();
    }
  }
  if (!chosen || chosen->empty()) return nullptr;
  if (bi->pszDisplayName) {
    const size_t cut = chosen->find_last_of(L"\\/");
    const std::wstring name = (cut == std::wstring::npos ? *chosen : chosen->substr(cut + 1)).substr(0, MAX_PATH - 1);
    std::copy(name.c_str(), name.c_str() + name.size() + 1, bi->pszDisplayName);
  }
  return NewIdList(*chosen);
}

namespace {
// Reset at the start of each GetSaveFileNameW on the same thread. Zero after a FALSE result means
// that no error code was set, as with a cancel.
thread_local DWORD t_commDlgError = 0;

// "name\0spec\0...\0\0" as the shell's journal writes filters.
std::wstring FilterText(LPCWSTR filter) {
  std::wstring out;
  // Each step jumps over one text and its terminator, and an empty text ends the list.
  // Text\0*.txt\0\0 becomes Text|*.txt|.
  for (LPCWSTR at = filter; at && *at; at += std::wcslen(at) + 1) out += std::wstring(at) + L"|";
  return out;
}

bool FileExists(const std::wstring& winPath) {
  std::string native;
  DWORD error;
  struct stat st;
  return MapPath(winPath, &native, &error) && stat(native.c_str(), &st) == 0;
}
}  // namespace

BOOL GetSaveFileNameW(LPOPENFILENAMEW ofn) {
  t_commDlgError = 0;
  if (!ofn || !ofn->lpstrFile || ofn->nMaxFile == 0) return FALSE;
  win32::detail::ShellState::DialogAnswer answer;
  {
    std::lock_guard<std::mutex> g(Shell().lock);
    // lpstrFile still holds the caller's suggested name here; a successful choice overwrites it
    // below.
    Shell().dialogsShown.push_back({ofn->hwndOwner, ofn->Flags, ofn->lpstrTitle ? ofn->lpstrTitle : L"",
                                    FilterText(ofn->lpstrFilter), ofn->lpstrFile});
    if (!Shell().dialogScript.empty()) {
      answer = Shell().dialogScript.front();
      Shell().dialogScript.pop_front();
    }
  }
  if (!answer.chosen || answer.chosen->empty() || answer.chosen->front().empty()) return FALSE;
  const std::wstring& path = answer.chosen->front();
  // The dialog asks before replacing; an answer that did not confirm leaves
  // the user in the dialog, where nothing else answers.
  if ((ofn->Flags & OFN_OVERWRITEPROMPT) && !answer.replace && FileExists(path)) return FALSE;
  // The terminator needs a place too, so a path of 10 characters takes an nMaxFile of at least 11.
  // On failure the caller's buffer is left unchanged.
  if (path.size() >= ofn->nMaxFile) {
    t_commDlgError = FNERR_BUFFERTOOSMALL;
    return FALSE;
  }
  std::copy(path.c_str(), path.c_str() + path.size() + 1, ofn->lpstrFile);
  return TRUE;
}

DWORD CommDlgExtendedError() { return t_commDlgError; }

namespace win32test {
// Does not confirm replacing: with OFN_OVERWRITEPROMPT and an existing file, GetSaveFileNameW
// returns FALSE. ScriptDialogReplacing is the confirming form.
void ScriptDialogResult(const std::wstring& winPath) {
  std::lock_guard<std::mutex> g(Shell().lock);
  Shell().dialogScript.push_back({std::vector<std::wstring>{winPath}, false});
}
void ScriptDialogReplacing(const std::wstring& winPath) {
  std::lock_guard<std::mutex> g(Shell().lock);
  Shell().dialogScript.push_back({std::vector<std::wstring>{winPath}, true});
}
// SHBrowseForFolderW and GetSaveFileNameW use only the first of these paths.
void ScriptDialogResults(const std::vector<std::wstring>& winPaths) {
  std::lock_guard<std::mutex> g(Shell().lock);
  Shell().dialogScript.push_back({winPaths, false});
}
void ScriptDialogCancel() {
  std::lock_guard<std::mutex> g(Shell().lock);
  Shell().dialogScript.push_back({std::nullopt, false});
}
std::vector<DialogShown> DialogsShown() {
  std::lock_guard<std::mutex> g(Shell().lock);
  return Shell().dialogsShown;
}
std::vector<FolderBrowse> FolderBrowsesShown() {
  std::lock_guard<std::mutex> g(Shell().lock);
  return Shell().folderBrowses;
}
std::vector<std::wstring> FolderSelections() {
  std::lock_guard<std::mutex> g(Shell().lock);
  return Shell().folderSelections;
}
std::vector<std::wstring> ParsedDisplayNames() {
  std::lock_guard<std::mutex> g(Shell().lock);
  return {Shell().parsedNames.begin(), Shell().parsedNames.end()};
}
int LiveComObjects() { return Shell().liveObjects.load(); }
// The count of live objects is left alone, and the script from the environment is not read again.
void ResetShell() {
  std::lock_guard<std::mutex> g(Shell().lock);
  Shell().dialogScript.clear();
  Shell().dialogsShown.clear();
  Shell().folderBrowses.clear();
  Shell().folderSelections.clear();
  Shell().parsedNames.clear();
}
}  // namespace win32test
