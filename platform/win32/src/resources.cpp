// Icons and cursors as named handles, the program's string table, and the
// icons a window keeps (WM_SETICON).
#include <map>
#include <string>
#include <unordered_map>

#include "window_internal.h"

using namespace win32::detail;

namespace {

// A handle is only a number and points to no object. Entries in handles are not erased, so a
// module and name keep their handle for the life of the process.
struct Resources {
  std::map<std::pair<uintptr_t, std::wstring>, uintptr_t> handles;  // (module, name) -> handle
  uintptr_t next = 0x7C0000;
  std::map<UINT, std::wstring> strings;
  std::map<std::wstring, std::wstring> iconPictures;  // name -> picture file
  std::unordered_map<HWND, std::pair<HICON, HICON>> windowIcons;  // small, big
};
Resources& Res() {  // KernelLock
  static auto* r = new Resources;
  return *r;
}

// Turns both kinds of name into one text key: the id 5 becomes #5. HandleFor and SetIconResource
// share it, which lets IconPictureFile get from a handle to its picture.
std::wstring NameKey(LPCWSTR name) {
  if (IS_INTRESOURCE(name)) return L"#" + std::to_wstring(reinterpret_cast<uintptr_t>(name));
  return name ? std::wstring(name) : std::wstring();
}

// Does not check that a resource exists, so an unknown name gets a handle too. Search and
// insertion share one lock, so two threads asking for the same name get the same number.
uintptr_t HandleFor(HINSTANCE module, LPCWSTR name) {
  std::lock_guard<std::mutex> g(KernelLock());
  auto& r = Res();
  auto key = std::make_pair(reinterpret_cast<uintptr_t>(module), NameKey(name));
  auto it = r.handles.find(key);
  if (it != r.handles.end()) return it->second;
  uintptr_t h = r.next;
  r.next += 4;
  r.handles.emplace(key, h);
  return h;
}

}  // namespace

namespace win32::detail {
// Treats every message other than WM_GETICON as WM_SETICON, so the caller must pass only these
// two. Setting returns the previous icon, or null if there was none.
LRESULT WindowIconMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  std::lock_guard<std::mutex> g(KernelLock());
  auto& icons = Res().windowIcons[hwnd];
  HICON& slot = wParam == ICON_BIG ? icons.second : icons.first;
  if (msg == WM_GETICON) {
    // Only ICON_SMALL2 falls back to the big icon; ICON_SMALL returns null when no small icon is
    // set.
    if (wParam == ICON_SMALL2 && !icons.first) return reinterpret_cast<LRESULT>(icons.second);
    return reinterpret_cast<LRESULT>(slot);
  }
  HICON old = slot;
  slot = reinterpret_cast<HICON>(lParam);
  return reinterpret_cast<LRESULT>(old);
}
}  // namespace win32::detail

namespace win32 {
void SetStringResource(UINT id, const std::wstring& text) {
  std::lock_guard<std::mutex> g(KernelLock());
  Res().strings[id] = text;
}

// The picture is looked up when it is asked for, so it may be set after LoadIconW. The key has no
// module, so the id counts for all modules.
void SetIconResource(UINT id, const std::wstring& pictureFile) {
  std::lock_guard<std::mutex> g(KernelLock());
  Res().iconPictures[NameKey(MAKEINTRESOURCEW(id))] = pictureFile;
}

std::wstring IconPictureFile(HICON icon) {
  std::wstring file;
  {
    std::lock_guard<std::mutex> g(KernelLock());
    for (const auto& [key, handle] : Res().handles) {
      if (handle != reinterpret_cast<uintptr_t>(icon)) continue;
      auto it = Res().iconPictures.find(key.second);
      if (it != Res().iconPictures.end()) file = it->second;
      break;
    }
  }
  // A relative name lies in the executable's folder, as the program's own files do.
  const bool absolute = file.size() >= 2 && (file[1] == L':' || (file[0] == L'\\' && file[1] == L'\\'));
  if (file.empty() || absolute) return file;
  wchar_t exe[MAX_PATH] = {0};
  const DWORD n = GetModuleFileNameW(nullptr, exe, MAX_PATH);
  std::wstring dir(exe, n);
  const size_t slash = dir.find_last_of(L'\\');
  // Keeps the separator: C:\App\a.exe becomes C:\App\, and a.png then gives C:\App\a.png.
  dir.resize(slash == std::wstring::npos ? 0 : slash + 1);
  return dir + file;
}
}  // namespace win32

HICON LoadIconW(HINSTANCE instance, LPCWSTR name) {
  if (!name) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return reinterpret_cast<HICON>(HandleFor(instance, name));
}

// An icon and a cursor with the same module and name share one handle.
HCURSOR LoadCursorW(HINSTANCE instance, LPCWSTR name) { return LoadIconW(instance, name); }
BOOL DestroyIcon(HICON icon) { return icon ? TRUE : FALSE; }
BOOL DestroyCursor(HCURSOR cursor) { return cursor ? TRUE : FALSE; }

int LoadStringW(HINSTANCE, UINT id, LPWSTR buffer, int bufferMax) {
  if (!buffer) return 0;
  std::lock_guard<std::mutex> g(KernelLock());
  auto it = Res().strings.find(id);
  if (it == Res().strings.end()) {
    if (bufferMax > 0) buffer[0] = L'\0';
    SetLastError(ERROR_NOT_FOUND);
    return 0;
  }
  const std::wstring& s = it->second;  // map nodes stay put: the pointer remains valid
  // A size of zero asks for a pointer to the stored text, so buffer is really the address of an
  // LPCWSTR.
  if (bufferMax == 0) {
    *reinterpret_cast<LPCWSTR*>(buffer) = s.c_str();
    return static_cast<int>(s.size());
  }
  // Leaves one place for the terminator: with a size of 4, Hello is cut to Hel and 3 is returned.
  size_t n = std::min(s.size(), static_cast<size_t>(bufferMax) - 1);
  wmemcpy(buffer, s.data(), n);
  buffer[n] = L'\0';
  return static_cast<int>(n);
}
