/*
 * Resolves modules and functions at run time from a table in memory, without loading any library
 * file. A name or path is reduced to a lower-case file name, and the address of the matching table
 * entry serves as the module handle. GetProcAddress and FreeLibrary accept a handle only if it is
 * the address of an entry. The executable has a handle of its own outside the table, and its path
 * comes from a test's override or from /proc/self/exe. One mutex guards both the table and the
 * override.
 */
#include <unistd.h>
#include <win32/test/module.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <string>

#include "fsmap.h"
#include "modules.h"
#include "textcodec.h"
#include "winversion.h"

using namespace win32::detail;

namespace {
struct Module {
  std::map<std::string, FARPROC> exports;
};

struct ModuleRegistry {
  std::mutex lock;
  // Handles are addresses of the values in this map, whose nodes do not move. Erasing an entry, or
  // using a container that moves its elements, would break handles already given out.
  std::map<std::string, Module> modules;  // by lower-case file name
  std::wstring exeOverride;
};

ModuleRegistry& Modules() {
  static ModuleRegistry* r = [] {
    auto* reg = new ModuleRegistry;
    reg->modules["shell32.dll"].exports["SHOpenFolderAndSelectItems"] =
        reinterpret_cast<FARPROC>(&SHOpenFolderAndSelectItems);
    reg->modules["ntdll.dll"].exports["RtlGetNtVersionNumbers"] = reinterpret_cast<FARPROC>(&RtlGetNtVersionNumbers);
    reg->modules["kernel32.dll"].exports["GetNativeSystemInfo"] = reinterpret_cast<FARPROC>(&GetNativeSystemInfo);
    return reg;
  }();
  return *r;
}

// "C:\Windows\System32\Shell32" and "shell32.dll" name the same module.
std::string ModuleKey(std::wstring_view name) {
  size_t cut = name.find_last_of(L"\\/");
  if (cut != std::wstring_view::npos) name.remove_prefix(cut + 1);
  std::string key = WideToFsBytes(name);
  std::transform(key.begin(), key.end(), key.begin(), [](unsigned char c) { return std::tolower(c); });
  // Any dot counts as an extension, so "Shell32" becomes "shell32.dll" while "tool.exe" stays as
  // it is.
  if (key.find('.') == std::string::npos) key += ".dll";
  return key;
}

// What GetModuleHandle(nullptr) gives: the executable, which exports nothing.
HMODULE ExecutableHandle() {
  // Only its address matters. It is not in the table, so GetProcAddress finds no module for this
  // handle.
  static Module exe;
  return reinterpret_cast<HMODULE>(&exe);
}

// Compares addresses without following h, so a made-up handle is simply not found. The caller must
// hold the registry lock.
Module* Find(HMODULE h) {
  for (auto& [name, m] : Modules().modules)
    if (reinterpret_cast<HMODULE>(&m) == h) return &m;
  return nullptr;
}

std::wstring ExecutablePath() {
  {
    std::lock_guard<std::mutex> g(Modules().lock);
    if (!Modules().exeOverride.empty()) return Modules().exeOverride;
  }
  char buf[4096];
  // readlink adds no terminator, so the length comes from n. On failure the path is empty.
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf);
  return n > 0 ? UnmapPath(std::string_view(buf, static_cast<size_t>(n))) : std::wstring();
}

template <class Char>
DWORD CopyTruncated(const std::basic_string<Char>& text, Char* buffer, DWORD size) {
  if (!buffer || size == 0) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  // The terminator needs a place too. Ten characters with size 10 copy nine, add the null and
  // return 10; with size 11 all ten are copied and 10 is returned. A result equal to size
  // therefore means truncation.
  if (text.size() >= size) {
    std::copy(text.begin(), text.begin() + (size - 1), buffer);
    buffer[size - 1] = 0;
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return size;
  }
  std::copy(text.begin(), text.end(), buffer);
  buffer[text.size()] = 0;
  // Clears any older error, so a caller can tell a full copy from a truncated one by the last
  // error.
  SetLastError(ERROR_SUCCESS);
  return static_cast<DWORD>(text.size());
}
}  // namespace

namespace win32::detail {
void RegisterExport(const char* module, const char* name, FARPROC function) {
  std::wstring wide(module, module + std::strlen(module));
  std::lock_guard<std::mutex> g(Modules().lock);
  // Creates the module if it is new, and replaces an earlier export of the same name.
  Modules().modules[ModuleKey(wide)].exports[name] = function;
}
}  // namespace win32::detail

HMODULE LoadLibraryW(LPCWSTR fileName) {
  if (!fileName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  std::lock_guard<std::mutex> g(Modules().lock);
  auto it = Modules().modules.find(ModuleKey(fileName));
  if (it == Modules().modules.end()) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  return reinterpret_cast<HMODULE>(&it->second);
}

HMODULE LoadLibraryA(LPCSTR fileName) { return LoadLibraryW(fileName ? AcpToWide(fileName).c_str() : nullptr); }

// Every module of the table counts as loaded.
HMODULE GetModuleHandleW(LPCWSTR moduleName) { return moduleName ? LoadLibraryW(moduleName) : ExecutableHandle(); }

HMODULE GetModuleHandleA(LPCSTR moduleName) { return moduleName ? LoadLibraryA(moduleName) : ExecutableHandle(); }

FARPROC GetProcAddress(HMODULE module, LPCSTR procName) {
  std::lock_guard<std::mutex> g(Modules().lock);
  Module* m = Find(module);
  if (!m) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  // Lookups by ordinal (a value below 64K in place of a name) are not kept.
  auto it = reinterpret_cast<uintptr_t>(procName) < 0x10000 ? m->exports.end() : m->exports.find(procName);
  if (it == m->exports.end()) {
    SetLastError(ERROR_PROC_NOT_FOUND);
    return nullptr;
  }
  return it->second;
}

BOOL FreeLibrary(HMODULE module) {
  std::lock_guard<std::mutex> g(Modules().lock);
  // Loads are not counted and the entry stays, so the handle and its function pointers remain
  // usable after this call.
  if (Find(module)) return TRUE;
  SetLastError(ERROR_INVALID_HANDLE);
  return FALSE;
}

DWORD GetModuleFileNameW(HMODULE module, LPWSTR fileName, DWORD size) {
  if (module && module != ExecutableHandle()) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return 0;
  }
  return CopyTruncated(ExecutablePath(), fileName, size);
}

DWORD GetModuleFileNameA(HMODULE module, LPSTR fileName, DWORD size) {
  if (module && module != ExecutableHandle()) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return 0;
  }
  // Converted before the copy, so size and the result count bytes of the ANSI text.
  return CopyTruncated(WideToAcp(ExecutablePath()), fileName, size);
}

namespace win32test {
void SetModuleFileName(const std::wstring& winPath) {
  std::lock_guard<std::mutex> g(Modules().lock);
  // An empty path ends the override and brings back the real executable's path.
  Modules().exeOverride = winPath;
}
}  // namespace win32test
