// Registry over a per-user text file. Every change reads the file, applies
// itself and writes a new file that replaces the old one by rename, under an
// advisory lock of a side file, so writers in several processes never lose
// each other's values and readers never see half a file.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#include <win32/registry.h>
#include <win32/test/sysinfo.h>
#include <windows.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwctype>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "machinefacts.h"
#include "textcodec.h"
#include "winversion.h"

namespace {

// FormatHive writes this as the first line and ParseHive skips it there. A different first line is
// parsed like any other, so a file without the header still loads.
constexpr char kFileHeader[] = "TAVRO REGISTRY 1";

// FormatValue and the query functions choose between text and bytes by type, so the payload must
// sit in the member that belongs to type. An empty name is the key's unnamed value.
struct RegValue {
  std::wstring name;
  DWORD type = REG_NONE;
  std::wstring text;        // REG_SZ, REG_EXPAND_SZ
  std::vector<BYTE> bytes;  // every other type
};

// Values keep the order in which they were added, and no two names in a key may differ only in
// case: ParseHive and RegSetValueExW ask Find before they append.
struct RegKey {
  std::wstring path;  // as first written
  std::vector<RegValue> values;
  RegValue* Find(const std::wstring& name);
};

// Keys by their upper-cased path; "" is the root.
using Hive = std::map<std::wstring, RegKey>;

// User is read from the file on each access and can be changed. Machine is rebuilt by MachineHive
// on each access, and the functions that write refuse it.
enum class Root { User, Machine };

// An open HKEY stands for a path and not for a pointer into a hive, because each call builds its
// own hive. A key that has gone since it was opened is noticed at the next use, as
// ERROR_KEY_DELETED.
struct KeyHandle {
  Root root;
  std::wstring path;  // upper-cased
  REGSAM access;
};

// Folds one character at a time with towupper, so letters outside ASCII depend on the C locale.
// Lookups use the folded form, while the spelling for the file stays in RegKey::path and
// RegValue::name.
std::wstring UpperCase(const std::wstring& s) {
  std::wstring out(s);
  for (auto& c : out) c = static_cast<wchar_t>(std::towupper(static_cast<wint_t>(c)));
  return out;
}

// The result points into values and is valid only until the next push_back or erase on that key.
RegValue* RegKey::Find(const std::wstring& name) {
  std::wstring folded = UpperCase(name);
  for (auto& v : values)
    if (UpperCase(v.name) == folded) return &v;
  return nullptr;
}

// The file holds UTF-8; any wide text survives the round trip.
std::string ToUtf8(const std::wstring& w) { return win32::detail::WideToFsBytes(w); }
std::wstring FromUtf8(const std::string& s) { return win32::detail::FsBytesToWide(s); }

// ---- the file format: a header line, then per key "[path]" and its values
// as "name"=data lines; @ is the unnamed value. Quoted texts escape \ " and
// control characters, so every record is one line.

std::string Escape(const std::string& s) {
  std::string out;
  // The unsigned type keeps UTF-8 bytes from 0x80 up out of the test for control characters, where
  // a signed char would be negative. They pass through unchanged.
  for (unsigned char c : s) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '"':
        out += "\\\"";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20) {
          char buf[8];
          // Two digits are needed even for small codes, since ReadQuoted takes exactly two: byte 1
          // becomes \x01.
          std::snprintf(buf, sizeof buf, "\\x%02x", c);
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out;
}

// Reads a quoted text starting at s[pos] == '"'; pos ends after the closing
// quote. False on a malformed text.
bool ReadQuoted(const std::string& s, size_t& pos, std::string& out) {
  if (pos >= s.size() || s[pos] != '"') return false;
  out.clear();
  for (++pos; pos < s.size(); ++pos) {
    char c = s[pos];
    if (c == '"') {
      ++pos;
      return true;
    }
    if (c != '\\') {
      out += c;
      continue;
    }
    // Steps onto the escaped character. A backslash at the very end has nothing to escape and
    // makes the text malformed.
    if (++pos >= s.size()) return false;
    switch (s[pos]) {
      case 'n':
        out += '\n';
        break;
      case 'r':
        out += '\r';
        break;
      case 't':
        out += '\t';
        break;
      case 'x':
        // Both digits and at least one more character must be there, because the closing quote
        // still has to follow.
        if (pos + 2 >= s.size()) return false;
        out += static_cast<char>(std::strtoul(s.substr(pos + 1, 2).c_str(), nullptr, 16));
        pos += 2;
        break;
      default:
        // Handles the escaped backslash and quote; an unknown escape yields the character itself.
        out += s[pos];
    }
  }
  return false;
}

// A REG_DWORD of 16 named Size becomes "Size"=dword:00000010, and type 3 with the bytes 01 ff
// becomes hex(3):01,ff. A REG_DWORD that does not have exactly four bytes takes the hex form, so
// its bytes and type are kept.
std::string FormatValue(const RegValue& v) {
  std::string line = v.name.empty() ? "@" : "\"" + Escape(ToUtf8(v.name)) + "\"";
  line += '=';
  if (v.type == REG_SZ) return line + "\"" + Escape(ToUtf8(v.text)) + "\"";
  if (v.type == REG_EXPAND_SZ) return line + "str(2):\"" + Escape(ToUtf8(v.text)) + "\"";
  // The longest pieces, dword: with eight digits and hex( with eight digits and its closing two
  // characters, take 14 characters plus the terminator.
  char buf[16];
  if (v.type == REG_DWORD && v.bytes.size() == 4) {
    DWORD d;
    std::memcpy(&d, v.bytes.data(), 4);
    std::snprintf(buf, sizeof buf, "dword:%08x", d);
    return line + buf;
  }
  std::snprintf(buf, sizeof buf, "hex(%x):", v.type);
  line += buf;
  for (size_t i = 0; i < v.bytes.size(); ++i) {
    std::snprintf(buf, sizeof buf, i ? ",%02x" : "%02x", v.bytes[i]);
    line += buf;
  }
  return line;
}

// Reverses FormatValue. The line must not be empty, which ParseHive checks first. On false, v may
// be partly filled and has to be dropped.
bool ParseValue(const std::string& line, RegValue& v) {
  size_t pos = 0;
  std::string name;
  if (line[0] == '@') {
    pos = 1;
  } else if (!ReadQuoted(line, pos, name)) {
    return false;
  }
  // The quoted name has been consumed by now, so an equals sign inside the name is not mistaken
  // for the separator.
  if (pos >= line.size() || line[pos] != '=') return false;
  std::string data = line.substr(pos + 1);
  v.name = FromUtf8(name);
  std::string text;
  size_t p = 0;
  if (!data.empty() && data[0] == '"') {
    if (!ReadQuoted(data, p, text)) return false;
    v.type = REG_SZ;
    v.text = FromUtf8(text);
  } else if (data.rfind("str(2):", 0) == 0) {
    p = 7;
    if (!ReadQuoted(data, p, text)) return false;
    v.type = REG_EXPAND_SZ;
    v.text = FromUtf8(text);
  } else if (data.rfind("dword:", 0) == 0) {
    DWORD d = static_cast<DWORD>(std::strtoul(data.c_str() + 6, nullptr, 16));
    v.type = REG_DWORD;
    v.bytes.assign(reinterpret_cast<BYTE*>(&d), reinterpret_cast<BYTE*>(&d) + 4);
  } else if (data.rfind("hex(", 0) == 0) {
    char* end = nullptr;
    v.type = static_cast<DWORD>(std::strtoul(data.c_str() + 4, &end, 16));
    // The type number must be followed directly by the closing bracket and colon. Nothing after
    // them is valid too and gives a value of zero bytes.
    if (!end || std::strncmp(end, "):", 2) != 0) return false;
    for (const char* q = end + 2; *q;) {
      // strtoul moves q past the digits. For 01,ff the loop stores 0x01, skips the comma, stores
      // 0xff and ends at the terminator; other characters between the numbers reject the line.
      v.bytes.push_back(static_cast<BYTE>(std::strtoul(q, const_cast<char**>(&q), 16)));
      if (*q == ',')
        ++q;
      else if (*q)
        return false;
    }
  } else {
    return false;
  }
  return true;
}

// Adds the root, each ancestor and the key itself. Software\App\UI adds Software, Software\App and
// Software\App\UI; keys that exist keep their values and their first spelling.
void AddKeyWithParents(Hive& hive, const std::wstring& path) {
  hive.try_emplace(L"");
  size_t pos = 0;
  while (true) {
    size_t next = path.find(L'\\', pos);
    // For the last component next is npos, and substr then returns the whole path.
    std::wstring prefix = path.substr(0, next);
    auto [it, added] = hive.try_emplace(UpperCase(prefix));
    if (added) it->second.path = prefix;
    if (next == std::wstring::npos) break;
    pos = next + 1;
  }
}

// Lines that cannot be read are skipped and do not fail the load. ChangeUserHive writes the file
// anew from this result, so skipped lines and those starting with a semicolon are gone after the
// next stored change.
Hive ParseHive(std::istream& in) {
  Hive hive;
  hive.try_emplace(L"");
  std::string line;
  RegKey* current = nullptr;
  bool first = true;
  while (std::getline(in, line)) {
    // Accepts files with CRLF line ends. A carriage return inside a value is written as an escape,
    // so it is not touched here.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (first) {
      first = false;
      if (line == kFileHeader) continue;
    }
    if (line.empty() || line[0] == ';') continue;
    if (line[0] == '[' && line.back() == ']') {
      size_t pos = 0;
      std::string path;
      std::string quoted = line.substr(1, line.size() - 2);
      // Cleared before the path is parsed, so that values below an unreadable key line are not
      // added to the key before it.
      current = nullptr;
      if (!ReadQuoted(quoted, pos, path) || path.empty()) continue;
      std::wstring wpath = FromUtf8(path);
      AddKeyWithParents(hive, wpath);
      // Nodes of a std::map do not move, so current stays valid while further keys are inserted.
      current = &hive[UpperCase(wpath)];
      continue;
    }
    RegValue v;
    // When a name occurs twice under a key, the first entry wins. Values before the first key line
    // have no owner and are dropped.
    if (current && ParseValue(line, v) && !current->Find(v.name)) current->values.push_back(std::move(v));
  }
  return hive;
}

// The map is sorted by folded path, so a parent comes before its children and equal hives give
// equal text.
std::string FormatHive(const Hive& hive) {
  std::string out = std::string(kFileHeader) + "\n";
  for (const auto& [folded, key] : hive) {
    if (folded.empty()) continue;
    out += "\n[\"" + Escape(ToUtf8(key.path)) + "\"]\n";
    for (const auto& v : key.values) out += FormatValue(v) + "\n";
  }
  return out;
}

// ---- the user's file

struct RegistryState {
  std::mutex lock;  // handle table, overlay and file path
  std::map<uintptr_t, KeyHandle> handles;
  uintptr_t nextHandle = 0x7000;  // never reused
  std::string fileOverride;
  // An entry holding nullopt hides the seeded value of that name; having no entry leaves the
  // seeded value as it is.
  std::map<std::wstring, std::map<std::wstring, std::optional<RegValue>>> machineOverlay;  // folded path, name
  // Taken before lock and not the other way round: ChangeUserHive holds it while UserFile takes
  // lock. Code that holds lock must therefore not start a change.
  std::mutex fileLock;  // one writer of this process at a time
};
RegistryState& St() {
  static RegistryState* s = new RegistryState;  // outlives static destructors
  return *s;
}

// Worked out on each call, so a new override or environment takes effect at once. The override set
// by SetUserRegistryFile comes first, then TAVRO_REGISTRY_FILE, then the configuration folder.
// With only HOME=/home/u set, the result is /home/u/.config/tavro/registry.reg. Callers must not
// hold the state's lock, which is taken here.
std::filesystem::path UserFile() {
  {
    auto& s = St();
    std::lock_guard<std::mutex> g(s.lock);
    if (!s.fileOverride.empty()) return s.fileOverride;
  }
  if (const char* f = std::getenv("TAVRO_REGISTRY_FILE"); f && *f) return f;
  std::filesystem::path base;
  if (const char* x = std::getenv("XDG_CONFIG_HOME"); x && *x == '/') {
    base = x;
  } else if (const char* h = std::getenv("HOME"); h && *h) {
    base = std::filesystem::path(h) / ".config";
  } else {
    base = "/tmp";
  }
  return base / "tavro" / "registry.reg";
}

// Software exists in every user's hive, as on Windows.
Hive LoadUserHive() {
  // Needs no file lock, because a stream that is already open keeps reading the old file after a
  // rename has put a new one in its place.
  std::ifstream in(UserFile(), std::ios::binary);
  Hive hive;
  if (in) hive = ParseHive(in);
  // Also creates the root when there was no file and ParseHive did not run.
  AddKeyWithParents(hive, L"Software");
  return hive;
}

// The temporary file lies beside the target because rename works only within one file system. The
// process id keeps processes apart, and the fileLock held by ChangeUserHive keeps the threads of
// this process apart.
bool SaveUserHive(const std::filesystem::path& file, const Hive& hive) {
  std::string text = FormatHive(hive);
  std::filesystem::path tmp = file;
  tmp += ".tmp." + std::to_string(getpid());
  int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  bool ok = true;
  // write may accept only part of the text, so each round goes on from done.
  for (size_t done = 0; ok && done < text.size();) {
    ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n <= 0)
      ok = false;
    else
      done += static_cast<size_t>(n);
  }
  // The data is forced to disk before the rename, so that the final name does not point at
  // incomplete content after a crash.
  ok = ok && fsync(fd) == 0;
  // close stands first in the expression so that it runs even when ok is already false.
  ok = (close(fd) == 0) && ok;
  if (ok && std::rename(tmp.c_str(), file.c_str()) == 0) return true;
  // Reached when writing or renaming failed; the previous registry file is still in place then.
  unlink(tmp.c_str());
  return false;
}

// Runs change on the current user hive and stores the result when change
// reports success and something changed.
LSTATUS ChangeUserHive(const std::function<LSTATUS(Hive&, bool& changed)>& change) {
  auto& s = St();
  std::lock_guard<std::mutex> g(s.fileLock);
  std::filesystem::path file = UserFile();
  std::error_code ec;
  // The error code is not looked at, because a folder that could not be made shows up as a failure
  // to open the lock file.
  std::filesystem::create_directories(file.parent_path(), ec);
  // A lock on the registry file itself would not do: rename replaces that file, and a writer
  // opening the new one would not meet a lock held on the old one.
  std::filesystem::path lockPath = file;
  lockPath += ".lock";
  int lockFd = open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (lockFd < 0) return ERROR_CANTWRITE;
  // Waits while another process holds the lock; a wait broken by a signal starts again.
  while (flock(lockFd, LOCK_EX) != 0 && errno == EINTR) {
  }
  // Has to come after the lock. A hive read earlier could lack another process's change, and
  // saving it would undo that change.
  Hive hive = LoadUserHive();
  bool changed = false;
  // Runs with fileLock and the file lock held, so change must not call ChangeUserHive again,
  // directly or through a Reg function that writes.
  LSTATUS rc = change(hive, changed);
  // Nothing is written when change fails or leaves changed false, as when RegCreateKeyExW finds
  // the key already there.
  if (rc == ERROR_SUCCESS && changed && !SaveUserHive(file, hive)) rc = ERROR_CANTWRITE;
  close(lockFd);  // releases the lock
  return rc;
}

// ---- the machine hive: seeded from the configured version, plus the overlay

constexpr wchar_t kCurrentVersionKey[] = L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";
constexpr wchar_t kProcessorKey[] = L"HARDWARE\\DESCRIPTION\\System\\CentralProcessor\\0";

RegValue StringValue(const std::wstring& name, const std::wstring& text) {
  RegValue v;
  v.name = name;
  v.type = REG_SZ;
  v.text = text;
  return v;
}
RegValue DwordValue(const std::wstring& name, DWORD d) {
  RegValue v;
  v.name = name;
  v.type = REG_DWORD;
  v.bytes.assign(reinterpret_cast<BYTE*>(&d), reinterpret_cast<BYTE*>(&d) + 4);
  return v;
}

// Built anew on each call, so overlay changes show at the next read, even through handles opened
// before. The seeded values go in first because the overlay replaces or removes them.
Hive MachineHive() {
  Hive hive;
  hive.try_emplace(L"");
  AddKeyWithParents(hive, kCurrentVersionKey);
  auto ver = win32::detail::CurrentWindowsVersion();
  auto& values = hive[UpperCase(kCurrentVersionKey)].values;
  std::wstring build = std::to_wstring(ver.build);
  bool ntTen = ver.major >= 10;
  // Windows 11 still calls itself "Windows 10" here; only the build tells.
  std::wstring product = ntTen                              ? L"Windows 10 Pro"
                         : ver.major == 6 && ver.minor == 3 ? L"Windows 8.1 Pro"
                         : ver.major == 6 && ver.minor == 2 ? L"Windows 8 Pro"
                         : ver.major == 6 && ver.minor == 1 ? L"Windows 7 Professional"
                                                            : L"Microsoft Windows";
  values.push_back(StringValue(L"ProductName", product));
  values.push_back(StringValue(L"EditionID", L"Professional"));
  // Windows has kept this text at 6.3 since version 10 and gives the real numbers in the two DWORD
  // values below. For 6.1 the text is simply 6.1.
  values.push_back(
      StringValue(L"CurrentVersion", ntTen ? L"6.3" : std::to_wstring(ver.major) + L"." + std::to_wstring(ver.minor)));
  values.push_back(StringValue(L"CurrentBuild", build));
  values.push_back(StringValue(L"CurrentBuildNumber", build));
  if (ntTen) {
    values.push_back(DwordValue(L"CurrentMajorVersionNumber", ver.major));
    values.push_back(DwordValue(L"CurrentMinorVersionNumber", ver.minor));
  }
  if (!ver.displayVersion.empty()) values.push_back(StringValue(L"DisplayVersion", ver.displayVersion));
  // The processor's name as the firmware gives it (ASCII).
  const std::string cpu = win32::detail::CpuinfoValue("model name");
  // Without a processor name the key is left out as well, so opening it fails unless the overlay
  // adds it.
  if (!cpu.empty()) {
    AddKeyWithParents(hive, kProcessorKey);
    hive[UpperCase(kProcessorKey)].values.push_back(
        StringValue(L"ProcessorNameString", std::wstring(cpu.begin(), cpu.end())));
  }

  auto& s = St();
  std::lock_guard<std::mutex> g(s.lock);
  for (const auto& [path, names] : s.machineOverlay) {
    for (const auto& [name, value] : names) {
      // Only an entry with a value creates its key; a removal for a missing key is skipped just
      // below. The overlay's path is already folded, so a key made here is spelled in upper case.
      if (value && !path.empty()) AddKeyWithParents(hive, path);
      auto it = hive.find(path);
      if (it == hive.end()) continue;
      auto& vals = it->second.values;
      for (auto v = vals.begin(); v != vals.end(); ++v) {
        if (UpperCase(v->name) == name) {
          vals.erase(v);
          // The erase has made v invalid, and a name occurs once per key, so the search ends here.
          break;
        }
      }
      // A replaced value moves to the end of the list.
      if (value) vals.push_back(*value);
    }
  }
  return hive;
}

// ---- handles and paths

std::optional<KeyHandle> ResolveHandle(HKEY key) {
  // The two predefined keys have no entry in the handle table. The rights given here decide what a
  // call made directly on them may do.
  if (key == HKEY_CURRENT_USER) return KeyHandle{Root::User, L"", KEY_ALL_ACCESS};
  if (key == HKEY_LOCAL_MACHINE) return KeyHandle{Root::Machine, L"", KEY_READ};
  auto& s = St();
  std::lock_guard<std::mutex> g(s.lock);
  auto it = s.handles.find(reinterpret_cast<uintptr_t>(key));
  if (it == s.handles.end()) return std::nullopt;
  // Returned as a copy, so the caller can go on after the lock is released even if another thread
  // closes the handle.
  return it->second;
}

// Joins a sub-key onto a key path. A leading or doubled separator is a bad
// path; one trailing separator is allowed.
bool JoinPath(const std::wstring& base, LPCWSTR subKey, std::wstring& out) {
  std::wstring sub = subKey ? subKey : L"";
  if (!sub.empty() && sub.back() == L'\\') sub.pop_back();
  if (!sub.empty() && (sub.front() == L'\\' || sub.find(L"\\\\") != std::wstring::npos)) return false;
  out = base.empty() ? sub : sub.empty() ? base : base + L"\\" + sub;
  return true;
}

// Each call makes a new entry, even for a path that is already open, so each handle needs its own
// RegCloseKey.
HKEY NewKeyHandle(const KeyHandle& k) {
  auto& s = St();
  std::lock_guard<std::mutex> g(s.lock);
  uintptr_t v = s.nextHandle;
  s.nextHandle += 4;
  s.handles.emplace(v, k);
  return reinterpret_cast<HKEY>(v);
}

Hive LoadHive(Root root) { return root == Root::User ? LoadUserHive() : MachineHive(); }

// Common part of both query functions. A null valueName means the unnamed value, and out is
// written only on success.
LSTATUS FindValue(HKEY key, LPCWSTR valueName, RegValue& out) {
  auto h = ResolveHandle(key);
  if (!h) return ERROR_INVALID_HANDLE;
  if (!(h->access & KEY_QUERY_VALUE)) return ERROR_ACCESS_DENIED;
  Hive hive = LoadHive(h->root);
  auto it = hive.find(UpperCase(h->path));
  if (it == hive.end()) return ERROR_KEY_DELETED;
  RegValue* v = it->second.Find(valueName ? valueName : L"");
  if (!v) return ERROR_FILE_NOT_FOUND;
  // Copied because v points into the local hive, which ends with this function.
  out = *v;
  return ERROR_SUCCESS;
}

// Copies bytes out the way RegQueryValueEx does.
LSTATUS CopyOut(const RegValue& v, const std::vector<BYTE>& bytes, LPDWORD type, LPBYTE data, LPDWORD dataSize) {
  if (type) *type = v.type;
  // Without a size the caller can ask for the type alone; a buffer of unknown length is refused.
  if (!dataSize) return data ? ERROR_INVALID_PARAMETER : ERROR_SUCCESS;
  DWORD needed = static_cast<DWORD>(bytes.size());
  // The caller's size is saved before the needed size overwrites it. A value of 6 bytes with room
  // for 4 yields ERROR_MORE_DATA, a size of 6 and an untouched buffer; with null data the same
  // size comes back with ERROR_SUCCESS.
  DWORD room = *dataSize;
  *dataSize = needed;
  if (!data) return ERROR_SUCCESS;
  if (room < needed) return ERROR_MORE_DATA;
  // An empty vector may have a null data pointer, which memcpy must not be given even for zero
  // bytes.
  if (needed) std::memcpy(data, bytes.data(), needed);
  return ERROR_SUCCESS;
}

bool IsTextType(DWORD type) { return type == REG_SZ || type == REG_EXPAND_SZ; }

}  // namespace

// Stores the requested rights in the handle, and later calls check them: FindValue wants
// KEY_QUERY_VALUE, for example. The result is set to null before the other checks, so a failed
// open leaves no stale handle behind.
LSTATUS RegOpenKeyExW(HKEY key, LPCWSTR subKey, DWORD, REGSAM access, PHKEY result) {
  if (!result) return ERROR_INVALID_PARAMETER;
  *result = nullptr;
  auto h = ResolveHandle(key);
  if (!h) return ERROR_INVALID_HANDLE;
  std::wstring path;
  if (!JoinPath(h->path, subKey, path)) return ERROR_BAD_PATHNAME;
  Hive hive = LoadHive(h->root);
  // Tested before the rights, so a missing machine key reports ERROR_FILE_NOT_FOUND even when it
  // is opened for writing.
  if (!hive.count(UpperCase(path))) return ERROR_FILE_NOT_FOUND;
  if (h->root == Root::Machine && (access & (KEY_SET_VALUE | KEY_CREATE_SUB_KEY))) return ERROR_ACCESS_DENIED;
  *result = NewKeyHandle(KeyHandle{h->root, UpperCase(path), access});
  return ERROR_SUCCESS;
}

LSTATUS RegOpenKeyExA(HKEY key, LPCSTR subKey, DWORD options, REGSAM access, PHKEY result) {
  std::wstring sub = win32::detail::AcpToWide(subKey ? subKey : "");
  return RegOpenKeyExW(key, subKey ? sub.c_str() : nullptr, options, access, result);
}

// Under the machine root this can only open an existing key without write rights; a missing one
// gives ERROR_ACCESS_DENIED. Under the user root the test and the insertion happen in one
// ChangeUserHive call, so when two processes create the same key, one gets REG_CREATED_NEW_KEY and
// the other REG_OPENED_EXISTING_KEY.
LSTATUS RegCreateKeyExW(HKEY key, LPCWSTR subKey, DWORD, LPWSTR, DWORD, REGSAM access, LPSECURITY_ATTRIBUTES,
                        PHKEY result, LPDWORD disposition) {
  if (!result) return ERROR_INVALID_PARAMETER;
  *result = nullptr;
  auto h = ResolveHandle(key);
  if (!h) return ERROR_INVALID_HANDLE;
  std::wstring path;
  if (!JoinPath(h->path, subKey, path)) return ERROR_BAD_PATHNAME;
  bool existed = false;
  if (h->root == Root::Machine) {
    Hive hive = MachineHive();
    if (!hive.count(UpperCase(path))) return ERROR_ACCESS_DENIED;
    if (access & (KEY_SET_VALUE | KEY_CREATE_SUB_KEY)) return ERROR_ACCESS_DENIED;
    existed = true;
  } else {
    LSTATUS rc = ChangeUserHive([&](Hive& hive, bool& changed) {
      existed = hive.count(UpperCase(path)) != 0;
      if (!existed) {
        AddKeyWithParents(hive, path);
        changed = true;
      }
      return static_cast<LSTATUS>(ERROR_SUCCESS);
    });
    if (rc != ERROR_SUCCESS) return rc;
  }
  if (disposition) *disposition = existed ? REG_OPENED_EXISTING_KEY : REG_CREATED_NEW_KEY;
  *result = NewKeyHandle(KeyHandle{h->root, UpperCase(path), access});
  return ERROR_SUCCESS;
}

LSTATUS RegQueryValueExW(HKEY key, LPCWSTR valueName, LPDWORD, LPDWORD type, LPBYTE data, LPDWORD dataSize) {
  RegValue v;
  LSTATUS rc = FindValue(key, valueName, v);
  if (rc != ERROR_SUCCESS) return rc;
  if (!IsTextType(v.type)) return CopyOut(v, v.bytes, type, data, dataSize);
  // Texts are stored without a terminator. The size plus one takes in the one that c_str()
  // supplies, so the text ab is returned as three characters.
  const BYTE* p = reinterpret_cast<const BYTE*>(v.text.c_str());
  return CopyOut(v, std::vector<BYTE>(p, p + (v.text.size() + 1) * sizeof(wchar_t)), type, data, dataSize);
}

LSTATUS RegQueryValueExA(HKEY key, LPCSTR valueName, LPDWORD, LPDWORD type, LPBYTE data, LPDWORD dataSize) {
  std::wstring name = win32::detail::AcpToWide(valueName ? valueName : "");
  RegValue v;
  LSTATUS rc = FindValue(key, name.c_str(), v);
  if (rc != ERROR_SUCCESS) return rc;
  if (!IsTextType(v.type)) return CopyOut(v, v.bytes, type, data, dataSize);
  // Converted before the size is reported, because the ANSI form can need a different number of
  // bytes than the wide one.
  std::string ansi = win32::detail::WideToAcp(v.text);
  std::vector<BYTE> bytes(ansi.begin(), ansi.end());
  bytes.push_back(0);
  return CopyOut(v, bytes, type, data, dataSize);
}

LSTATUS RegSetValueExW(HKEY key, LPCWSTR valueName, DWORD, DWORD type, const BYTE* data, DWORD dataSize) {
  auto h = ResolveHandle(key);
  if (!h) return ERROR_INVALID_HANDLE;
  if (h->root == Root::Machine || !(h->access & KEY_SET_VALUE)) return ERROR_ACCESS_DENIED;
  if (!data && dataSize) return ERROR_INVALID_PARAMETER;
  // Makes sure that new REG_DWORD values have the four bytes that FormatValue needs for its dword
  // form.
  if (type == REG_DWORD && dataSize != sizeof(DWORD)) return ERROR_INVALID_PARAMETER;
  RegValue v;
  v.name = valueName ? valueName : L"";
  v.type = type;
  if (IsTextType(type)) {
    // Windows keeps the bytes as given; readers see them up to the terminator.
    const auto* w = reinterpret_cast<const wchar_t*>(data);
    // Bytes left over that do not fill a whole character are dropped. A null data pointer gets
    // here only with a size of zero.
    size_t n = dataSize / sizeof(wchar_t);
    std::wstring text(w, w ? n : 0);
    v.text = text.substr(0, text.find(L'\0'));
  } else {
    v.bytes.assign(data, data + dataSize);
  }
  return ChangeUserHive([&](Hive& hive, bool& changed) {
    // The path in the handle is already folded. The hive was just read under the lock, so the key
    // may be missing by now.
    auto it = hive.find(h->path);
    if (it == hive.end()) return static_cast<LSTATUS>(ERROR_KEY_DELETED);
    if (RegValue* old = it->second.Find(v.name)) {
      // The name is left alone, so the value keeps its first spelling. Both payload members are
      // replaced so that nothing of the former type stays behind.
      old->type = v.type;
      old->text = v.text;
      old->bytes = v.bytes;
    } else {
      it->second.values.push_back(v);
    }
    changed = true;
    return static_cast<LSTATUS>(ERROR_SUCCESS);
  });
}

LSTATUS RegDeleteValueW(HKEY key, LPCWSTR valueName) {
  auto h = ResolveHandle(key);
  if (!h) return ERROR_INVALID_HANDLE;
  if (h->root == Root::Machine || !(h->access & KEY_SET_VALUE)) return ERROR_ACCESS_DENIED;
  std::wstring folded = UpperCase(valueName ? valueName : L"");
  return ChangeUserHive([&](Hive& hive, bool& changed) {
    auto it = hive.find(h->path);
    if (it == hive.end()) return static_cast<LSTATUS>(ERROR_KEY_DELETED);
    auto& vals = it->second.values;
    for (auto v = vals.begin(); v != vals.end(); ++v) {
      if (UpperCase(v->name) == folded) {
        vals.erase(v);
        changed = true;
        // Returns at once because the erase has made v invalid.
        return static_cast<LSTATUS>(ERROR_SUCCESS);
      }
    }
    // changed is still false here, so the file is not rewritten.
    return static_cast<LSTATUS>(ERROR_FILE_NOT_FOUND);
  });
}

// The predefined keys are not in the table, so closing them does nothing and succeeds. As numbers
// are not reused, closing a handle twice gives ERROR_INVALID_HANDLE and cannot hit a newer key.
LSTATUS RegCloseKey(HKEY key) {
  if (key == HKEY_CURRENT_USER || key == HKEY_LOCAL_MACHINE) return ERROR_SUCCESS;
  auto& s = St();
  std::lock_guard<std::mutex> g(s.lock);
  return s.handles.erase(reinterpret_cast<uintptr_t>(key)) ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
}

namespace win32test {
namespace {
// The last call for a path and name wins. The map keys are folded, as MachineHive expects when it
// compares, while the value itself keeps the caller's spelling.
void SetMachineValue(const std::wstring& path, const std::wstring& name, std::optional<RegValue> value) {
  auto& s = St();
  std::lock_guard<std::mutex> g(s.lock);
  s.machineOverlay[UpperCase(path)][UpperCase(name)] = std::move(value);
}
}  // namespace

void SetMachineRegistryString(const std::wstring& path, const std::wstring& name, const std::wstring& value) {
  SetMachineValue(path, name, StringValue(name, value));
}
void SetMachineRegistryDword(const std::wstring& path, const std::wstring& name, DWORD value) {
  SetMachineValue(path, name, DwordValue(name, value));
}
// Hides a seeded value such as DisplayVersion until it is set again or ResetMachineRegistry runs.
void RemoveMachineRegistryValue(const std::wstring& path, const std::wstring& name) {
  SetMachineValue(path, name, std::nullopt);
}
void ResetMachineRegistry() {
  auto& s = St();
  std::lock_guard<std::mutex> g(s.lock);
  s.machineOverlay.clear();
}
// An empty path gives the choice back to the environment, since UserFile tests for it.
void SetUserRegistryFile(const std::string& path) {
  auto& s = St();
  std::lock_guard<std::mutex> g(s.lock);
  s.fileOverride = path;
}
}  // namespace win32test
