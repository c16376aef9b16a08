/*
 * Provides the small part of COM that the program needs, all within the process: per-thread
 * initialisation, object creation by class id, GUIDs, task memory and a few shell objects.
 * CoCreateInstance makes a built-in object or asks a registered creator, then passes on the
 * interface the caller wants through QueryInterface. The shell objects translate between Windows
 * paths and native ones, and the open dialog takes its answers from a script in the shared shell
 * state. That state and the list of registered classes are guarded by their own locks, while
 * initialisation is tracked per thread.
 */
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include <win32/comserver.h>

#include "fileobj.h"
#include "fsmap.h"
#include "shellstate.h"
#include "wbem_internal.h"

using namespace win32::detail;

// Interfaces and classes are recognised by comparing these values, so one changed digit makes
// QueryInterface answer E_NOINTERFACE or CoCreateInstance REGDB_E_CLASSNOTREG.
const IID IID_IUnknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
const IID IID_IModalWindow = {0xb4db1657, 0x70d7, 0x485e, {0x8e, 0x3e, 0x6f, 0xcb, 0x5a, 0x5c, 0x18, 0x02}};
const IID IID_IFileDialog = {0x42f85136, 0xdb7e, 0x439c, {0x85, 0xf1, 0xe4, 0x07, 0x5d, 0x13, 0x5f, 0xc8}};
const IID IID_IFileOpenDialog = {0xd57c7288, 0xd4ad, 0x4768, {0xbe, 0x02, 0x9d, 0x96, 0x95, 0x32, 0xd9, 0x60}};
const IID IID_IShellItem = {0x43826d1e, 0xe718, 0x42ee, {0xbc, 0x55, 0xa1, 0xe2, 0x61, 0xc3, 0x7b, 0xfe}};
const IID IID_IShellItemArray = {0xb63ea76d, 0x1f85, 0x456f, {0xa1, 0x9c, 0x48, 0x15, 0x9e, 0xfa, 0x85, 0x8b}};
const IID IID_IShellLinkW = {0x000214F9, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
const IID IID_IPersistFile = {0x0000010b, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
const IID IID_IShellFolder = {0x000214E6, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
const CLSID CLSID_FileOpenDialog = {0xDC1C5A9C, 0xE88A, 0x4dde, {0xA5, 0xA1, 0x60, 0xF8, 0x2A, 0x20, 0xAE, 0xF7}};
const CLSID CLSID_ShellLink = {0x00021401, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

namespace {
// Successful initialisations of this thread not yet undone; the model below counts only while this
// is above 0.
thread_local int t_comInits = 0;
thread_local DWORD t_comModel = 0;

// Every object is counted, so that tests see the system release what it creates.
class RefCount : public win32::ComRefCount {
 public:
  RefCount() : ComRefCount(Shell().liveObjects) {}
};

constexpr auto Hand = win32::HandOut;

class ShellItem final : public IShellItem, RefCount {
 public:
  explicit ShellItem(std::wstring path) : m_path(std::move(path)) {}
  TAVRO_COM_REFCOUNT
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (riid == IID_IUnknown || riid == IID_IShellItem) return Hand(this, out);
    return E_NOINTERFACE;
  }
  HRESULT STDMETHODCALLTYPE GetDisplayName(SIGDN form, LPWSTR* name) override {
    if (!name) return E_POINTER;
    *name = nullptr;
    std::wstring text;
    if (form == SIGDN_FILESYSPATH) {
      text = m_path;
    } else if (form == SIGDN_NORMALDISPLAY) {
      size_t cut = m_path.find_last_of(L"\\/");
      text = cut == std::wstring::npos || cut + 1 == m_path.size() ? m_path : m_path.substr(cut + 1);
    } else {
      return E_INVALIDARG;
    }
    *name = CoTaskStrDup(text);
    // The copy is task memory, which the caller releases with CoTaskMemFree.
    return *name ? S_OK : E_OUTOFMEMORY;
  }

 private:
  std::wstring m_path;
};

class ShellItemArray final : public IShellItemArray, RefCount {
 public:
  explicit ShellItemArray(std::vector<std::wstring> paths) : m_paths(std::move(paths)) {}
  TAVRO_COM_REFCOUNT
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (riid == IID_IUnknown || riid == IID_IShellItemArray) return Hand(this, out);
    return E_NOINTERFACE;
  }
  HRESULT STDMETHODCALLTYPE GetCount(DWORD* count) override {
    if (!count) return E_POINTER;
    *count = static_cast<DWORD>(m_paths.size());
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetItemAt(DWORD index, IShellItem** item) override {
    // Each call makes a new item that the caller must release; an index past the end gives null
    // and E_INVALIDARG.
    if (!item) return E_POINTER;
    *item = index < m_paths.size() ? new ShellItem(m_paths[index]) : nullptr;
    return *item ? S_OK : E_INVALIDARG;
  }

 private:
  std::vector<std::wstring> m_paths;
};

// Shows nothing: each Show takes the next scripted outcome (win32/test/shell.h).
class FileOpenDialog final : public IFileOpenDialog, RefCount {
 public:
  TAVRO_COM_REFCOUNT
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (riid == IID_IUnknown || riid == IID_IModalWindow || riid == IID_IFileDialog || riid == IID_IFileOpenDialog)
      return Hand(this, out);
    return E_NOINTERFACE;
  }
  HRESULT STDMETHODCALLTYPE Show(HWND owner) override {
    // Stays empty when the script has run out, which counts as the user cancelling.
    std::optional<std::vector<std::wstring>> outcome;
    {
      std::lock_guard<std::mutex> g(Shell().lock);
      // Recorded whether or not an outcome is scripted, with the options, title and filter as they
      // stand at this moment.
      Shell().dialogsShown.push_back({owner, m_options, m_title, m_filter, std::wstring()});
      if (!Shell().dialogScript.empty()) {
        outcome = Shell().dialogScript.front().chosen;
        Shell().dialogScript.pop_front();
      }
    }
    // Replaces the result of an earlier Show, so after a cancelled one GetResult and GetResults
    // fail with E_UNEXPECTED.
    m_result = outcome;
    return outcome ? S_OK : HRESULT_FROM_WIN32(ERROR_CANCELLED);
  }
  HRESULT STDMETHODCALLTYPE SetFileTypes(UINT count, const COMDLG_FILTERSPEC* filters) override {
    if (count > 0 && !filters) return E_INVALIDARG;
    m_filter.clear();
    for (UINT i = 0; i < count; ++i) {
      if (!filters[i].pszName || !filters[i].pszSpec) return E_INVALIDARG;
      // Name and pattern each end in a bar: the pairs Text, *.txt and Images, *.png become
      // Text|*.txt|Images|*.png|.
      m_filter += std::wstring(filters[i].pszName) + L"|" + filters[i].pszSpec + L"|";
    }
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetTitle(LPCWSTR title) override {
    m_title = title ? title : L"";
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetOptions(FILEOPENDIALOGOPTIONS options) override {
    m_options = options;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetOptions(FILEOPENDIALOGOPTIONS* options) override {
    if (!options) return E_POINTER;
    *options = m_options;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetResult(IShellItem** item) override {
    // Gives the first chosen path only; GetResults gives them all.
    if (!item) return E_POINTER;
    *item = m_result && !m_result->empty() ? new ShellItem(m_result->front()) : nullptr;
    return *item ? S_OK : E_UNEXPECTED;
  }
  HRESULT STDMETHODCALLTYPE GetResults(IShellItemArray** items) override {
    if (!items) return E_POINTER;
    *items = m_result ? new ShellItemArray(*m_result) : nullptr;
    return *items ? S_OK : E_UNEXPECTED;
  }

 private:
  FILEOPENDIALOGOPTIONS m_options = FOS_PATHMUSTEXIST | FOS_FILEMUSTEXIST | FOS_NOCHANGEDIR;
  std::wstring m_title;
  std::wstring m_filter;
  std::optional<std::vector<std::wstring>> m_result;
};

// A shortcut here is a symbolic link: it resolves to the link's target.
class ShellLink final : public IShellLinkW, public IPersistFile, RefCount {
 public:
  TAVRO_COM_REFCOUNT
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    // Both bases derive from IUnknown, so a plain conversion would be ambiguous. IUnknown is
    // answered through IShellLinkW every time, because COM identifies an object by that one
    // pointer.
    if (riid == IID_IUnknown || riid == IID_IShellLinkW) return Hand(static_cast<IShellLinkW*>(this), out);
    if (riid == IID_IPersistFile) return Hand(static_cast<IPersistFile*>(this), out);
    return E_NOINTERFACE;
  }
  HRESULT STDMETHODCALLTYPE Load(LPCOLESTR fileName, DWORD) override {
    // Cleared first, so that after a failed Load no earlier target is left for Resolve or GetPath.
    m_target.clear();
    std::string native;
    DWORD error;
    if (!fileName) return E_INVALIDARG;
    if (!MapPath(fileName, &native, &error)) return HRESULT_FROM_WIN32(error);
    struct stat st;
    // lstat looks at the link itself; stat would follow it, and the check for a symbolic link
    // below could not succeed.
    if (lstat(native.c_str(), &st) != 0) return HRESULT_FROM_WIN32(Win32ErrorFromErrno(errno, native));
    if (!S_ISLNK(st.st_mode)) return E_FAIL;
    std::error_code ec;
    std::filesystem::path target = std::filesystem::read_symlink(native, ec);
    if (ec) return E_FAIL;
    // A relative target counts from the link's own directory: /home/u/a pointing to ../b becomes
    // /home/u/../b, which is normalised to /home/b. The target need not exist yet; Resolve checks
    // that.
    if (target.is_relative()) target = std::filesystem::path(native).parent_path() / target;
    m_target = target.lexically_normal().native();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Resolve(HWND, DWORD) override {
    if (m_target.empty()) return E_FAIL;
    struct stat st;
    if (stat(m_target.c_str(), &st) != 0) return HRESULT_FROM_WIN32(Win32ErrorFromErrno(errno, m_target));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetPath(LPWSTR file, int cch, WIN32_FIND_DATAW* data, DWORD) override {
    if (!file || cch <= 0) return E_INVALIDARG;
    file[0] = L'\0';
    // Nothing loaded: the caller gets an empty string and S_FALSE, which still passes a SUCCEEDED
    // test.
    if (m_target.empty()) return S_FALSE;
    const std::wstring path = UnmapPath(m_target);
    const size_t n = std::min(path.size(), static_cast<size_t>(cch - 1));
    std::copy(path.begin(), path.begin() + n, file);
    file[n] = L'\0';
    struct stat st;
    // When the target is gone, data is left untouched and the path is still returned.
    if (data && stat(m_target.c_str(), &st) == 0) {
      *data = WIN32_FIND_DATAW{};
      data->dwFileAttributes = AttributesOf(st);
      data->ftLastWriteTime = FileTimeOf(st.st_mtim);
      // The 64-bit size is split in two: 5 GiB is 0x140000000, so the high part is 1 and the low
      // part 0x40000000.
      data->nFileSizeHigh = static_cast<DWORD>(static_cast<uint64_t>(st.st_size) >> 32);
      data->nFileSizeLow = static_cast<DWORD>(st.st_size);
    }
    return S_OK;
  }

 private:
  std::string m_target;  // native
};

class DesktopFolder final : public IShellFolder, RefCount {
 public:
  TAVRO_COM_REFCOUNT
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (riid == IID_IUnknown || riid == IID_IShellFolder) return Hand(this, out);
    return E_NOINTERFACE;
  }
  HRESULT STDMETHODCALLTYPE ParseDisplayName(HWND, IBindCtx*, LPWSTR displayName, ULONG* eaten, PIDLIST_RELATIVE* pidl,
                                             ULONG* attributes) override {
    if (!pidl || !displayName) return E_INVALIDARG;
    *pidl = nullptr;
    {
      // Names are recorded before they are checked, so refused ones appear too; the oldest is
      // dropped once the limit is passed.
      std::lock_guard<std::mutex> g(Shell().lock);
      auto& names = Shell().parsedNames;
      names.emplace_back(displayName);
      if (names.size() > ShellState::kParsedNamesKept) names.pop_front();
    }
    std::string native;
    DWORD error;
    if (!MapPath(displayName, &native, &error)) return HRESULT_FROM_WIN32(error);
    if (native[0] != '/') return E_INVALIDARG;  // full paths only
    struct stat st;
    if (stat(native.c_str(), &st) != 0) return HRESULT_FROM_WIN32(Win32ErrorFromErrno(errno, native));
    *pidl = NewIdList(displayName);
    if (!*pidl) return E_OUTOFMEMORY;
    if (eaten) *eaten = static_cast<ULONG>(std::wcslen(displayName));
    // The caller passes in the attributes it asks about and gets back those that hold: asking for
    // folder and file system on a plain file leaves only SFGAO_FILESYSTEM.
    if (attributes) *attributes &= SFGAO_FILESYSTEM | (S_ISDIR(st.st_mode) ? SFGAO_FOLDER : 0);
    return S_OK;
  }
};
}  // namespace

HRESULT CoInitializeEx(LPVOID, DWORD coInit) {
  // Only the apartment bit decides the model; other flags are ignored.
  const DWORD model = coInit & COINIT_APARTMENTTHREADED;
  // A refused call is not counted, so it must not be matched by a CoUninitialize. Successful ones
  // are, whether they return S_OK or S_FALSE.
  if (t_comInits > 0 && model != t_comModel) return RPC_E_CHANGED_MODE;
  t_comModel = model;
  return t_comInits++ == 0 ? S_OK : S_FALSE;
}

HRESULT CoInitialize(LPVOID reserved) { return CoInitializeEx(reserved, COINIT_APARTMENTTHREADED); }

void CoUninitialize() {
  // A surplus call is ignored, which keeps the count from going below 0.
  if (t_comInits > 0) --t_comInits;
}

HRESULT CoCreateGuid(GUID* guid) {
  if (!guid) return E_INVALIDARG;
  unsigned char bytes[16];
  // getrandom may return fewer bytes than asked or be interrupted by a signal, so the loop goes on
  // until all 16 are there.
  for (size_t got = 0; got < sizeof bytes;) {
    ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return E_FAIL;
    got += static_cast<size_t>(n);
  }
  std::memcpy(guid, bytes, sizeof *guid);
  // The top four bits become the version: 0xABCD turns into 0x4BCD.
  guid->Data3 = static_cast<uint16_t>((guid->Data3 & 0x0FFF) | 0x4000);  // random (version 4)
  // The top two bits become 10, the standard variant: 0xFF turns into 0xBF.
  guid->Data4[0] = static_cast<uint8_t>((guid->Data4[0] & 0x3F) | 0x80);
  return S_OK;
}

namespace {
struct InprocServers {
  std::mutex lock;
  // Classes in order of registration; entries are added but not removed.
  std::vector<std::pair<CLSID, win32::InprocCreate>> classes;
};
InprocServers& Servers() {
  static InprocServers servers;
  return servers;
}
IUnknown* CreateRegistered(REFCLSID clsid) {
  win32::InprocCreate create = nullptr;
  {
    std::lock_guard<std::mutex> g(Servers().lock);
    // The search runs to the end, so the latest registration of a class wins.
    for (const auto& [id, fn] : Servers().classes)
      if (id == clsid) create = fn;
  }
  // Called after the lock is released, so a creator may itself create or register classes without
  // a deadlock.
  return create ? create() : nullptr;
}
}  // namespace

void win32::RegisterInprocServer(const CLSID& clsid, InprocCreate create) {
  std::lock_guard<std::mutex> g(Servers().lock);
  Servers().classes.emplace_back(clsid, create);
}

HRESULT CoCreateInstance(REFCLSID clsid, LPUNKNOWN outer, DWORD clsContext, REFIID riid, LPVOID* object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  // Checked for the calling thread alone; initialising another thread does not help.
  if (t_comInits == 0) return CO_E_NOTINITIALIZED;
  if (outer) return CLASS_E_NOAGGREGATION;
  IUnknown* created = nullptr;
  if (clsContext & CLSCTX_INPROC_SERVER) {
    if (clsid == CLSID_FileOpenDialog) created = static_cast<IFileOpenDialog*>(new FileOpenDialog);
    // The cast picks one of the two IUnknown bases of ShellLink, which the compiler cannot choose
    // by itself.
    if (clsid == CLSID_ShellLink) created = static_cast<IShellLinkW*>(new ShellLink);
    if (clsid == CLSID_WbemLocator) created = win32::detail::NewWbemLocator();
    // Built-in classes come first, so registering one of their ids has no effect here.
    if (!created) created = CreateRegistered(clsid);
  }
  // Also the answer when a registered creator returns null.
  if (!created) return REGDB_E_CLASSNOTREG;
  HRESULT hr = created->QueryInterface(riid, object);
  // Gives up the reference from creation. On success the caller's interface pointer keeps the
  // object alive; if the interface was refused, nothing else holds it.
  created->Release();
  return hr;
}

// malloc(0) may return null, which a caller would take for lack of memory, so at least one byte is
// asked for.
LPVOID CoTaskMemAlloc(SIZE_T size) { return std::malloc(size ? size : 1); }
void CoTaskMemFree(LPVOID memory) { std::free(memory); }

HRESULT SHGetDesktopFolder(IShellFolder** folder) {
  if (!folder) return E_INVALIDARG;
  *folder = new DesktopFolder;
  return S_OK;
}
