// Process snapshots from /proc: /proc/<pid>/stat gives the parent and the
// thread count, the executable link (else the command name) the file name.
#include <tlhelp32.h>
#include <win32/test/sysinfo.h>

#include <algorithm>
#include <cstdlib>
#include <cwchar>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "fakeslot.h"
#include "kobject.h"
#include "textcodec.h"

namespace {

win32::detail::FakeSlot<std::vector<win32test::FakeProcess>>& FakeProcessSlot() {
  static auto* slot = new win32::detail::FakeSlot<std::vector<win32test::FakeProcess>>;  // outlives statics
  return *slot;
}

// What a snapshot handle refers to. The entries are filled before the handle exists and do not
// change afterwards; the cursor is shared by everyone who walks the same handle, hence the lock.
struct ProcessSnapshot : win32::detail::KObject {
  std::mutex lock;
  std::vector<PROCESSENTRY32W> entries;
  size_t next = 0;
};

PROCESSENTRY32W MakeEntry(DWORD pid, DWORD ppid, DWORD threads, const std::wstring& exe) {
  PROCESSENTRY32W e{};
  e.dwSize = sizeof e;
  e.th32ProcessID = pid;
  e.th32ParentProcessID = ppid;
  e.cntThreads = threads;
  e.pcPriClassBase = 8;  // NORMAL_PRIORITY_CLASS base
  // The entry starts zeroed and at most MAX_PATH - 1 characters are copied, so a longer name is
  // cut but still ends in a null.
  std::wcsncpy(e.szExeFile, exe.c_str(), MAX_PATH - 1);
  return e;
}

// A process may end while it is read; it is then left out.
std::optional<PROCESSENTRY32W> ReadProcess(const std::filesystem::path& dir, DWORD pid) {
  std::ifstream in(dir / "stat");
  std::string stat;
  if (!std::getline(in, stat)) return std::nullopt;
  // The command name may itself hold spaces and parentheses, so it runs from the first "(" to the
  // last ")": "12 (a) b) S 1" gives "a) b", and the remaining fields start at S.
  size_t open = stat.find('('), close = stat.rfind(')');
  if (open == std::string::npos || close == std::string::npos || close < open) return std::nullopt;
  std::string comm = stat.substr(open + 1, close - open - 1);
  std::istringstream rest(stat.substr(close + 1));
  std::string field;
  std::vector<std::string> fields;  // from field 3 (state) on
  while (rest >> field && fields.size() < 18) fields.push_back(field);
  // Index 0 is field 3, so field n sits at n - 3: the parent id (field 4) at 1 and the thread
  // count (field 20) at 17. Eighteen fields are therefore the least that will do.
  if (fields.size() < 18) return std::nullopt;
  DWORD ppid = static_cast<DWORD>(std::strtoul(fields[1].c_str(), nullptr, 10));
  DWORD threads = static_cast<DWORD>(std::strtoul(fields[17].c_str(), nullptr, 10));
  std::error_code ec;
  // The link cannot be read for kernel threads or without permission. The error code keeps that
  // from throwing, and the command name steps in.
  std::string exe = std::filesystem::read_symlink(dir / "exe", ec).filename().string();
  if (ec || exe.empty()) exe = comm;
  return MakeEntry(pid, ppid, threads, win32::detail::FsBytesToWide(exe));
}

std::vector<PROCESSENTRY32W> RealProcesses() {
  std::vector<PROCESSENTRY32W> out;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    std::string name = entry.path().filename().string();
    // /proc also holds entries that are not processes; the ones named by digits alone are process
    // ids.
    if (name.empty() || !std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; })) continue;
    if (auto e = ReadProcess(entry.path(), static_cast<DWORD>(std::strtoul(name.c_str(), nullptr, 10))))
      out.push_back(*e);
  }
  std::sort(out.begin(), out.end(),
            [](const PROCESSENTRY32W& a, const PROCESSENTRY32W& b) { return a.th32ProcessID < b.th32ProcessID; });
  return out;
}

// Serves both First and Next; First merely rewinds the cursor. The caller must set dwSize
// beforehand. At the end the cursor stays put, so further Next calls keep failing with
// ERROR_NO_MORE_FILES until a First rewinds.
BOOL NextEntry(HANDLE snapshot, LPPROCESSENTRY32W entry, bool restart) {
  auto snap = win32::detail::LookupAs<ProcessSnapshot>(snapshot);
  if (!snap) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (!entry || entry->dwSize != sizeof(PROCESSENTRY32W)) {
    SetLastError(ERROR_BAD_LENGTH);
    return FALSE;
  }
  std::lock_guard<std::mutex> g(snap->lock);
  if (restart) snap->next = 0;
  if (snap->next >= snap->entries.size()) {
    SetLastError(ERROR_NO_MORE_FILES);
    return FALSE;
  }
  *entry = snap->entries[snap->next++];
  return TRUE;
}

}  // namespace

HANDLE CreateToolhelp32Snapshot(DWORD flags, DWORD) {
  if (!(flags & TH32CS_SNAPPROCESS)) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return INVALID_HANDLE_VALUE;
  }
  std::optional<std::vector<win32test::FakeProcess>> fakes;
  if (!FakeProcessSlot().Read(fakes)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return INVALID_HANDLE_VALUE;
  }
  auto snap = std::make_shared<ProcessSnapshot>();
  // A list that was set replaces /proc even when it is empty; the real processes are read only
  // when the optional holds nothing. Fake processes report one thread each.
  if (fakes) {
    for (const auto& p : *fakes) snap->entries.push_back(MakeEntry(p.pid, p.parentPid, 1, p.exeFile));
  } else {
    snap->entries = RealProcesses();
  }
  return win32::detail::NewHandle(std::move(snap));
}

BOOL Process32FirstW(HANDLE snapshot, LPPROCESSENTRY32W entry) { return NextEntry(snapshot, entry, true); }
BOOL Process32NextW(HANDLE snapshot, LPPROCESSENTRY32W entry) { return NextEntry(snapshot, entry, false); }

namespace win32test {
void SetProcessList(const std::vector<FakeProcess>& processes) { FakeProcessSlot().Set(processes); }
void FailProcessSnapshot(bool fail) { FakeProcessSlot().Fail(fail); }
void UseRealProcessList() { FakeProcessSlot().Reset(); }
}  // namespace win32test
