#include "common/commonfun/NamedObjects.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <random>
#include <utility>
#include <vector>

#include "common/commonfun/FileUtil.h"
#include "common/commonfun/StrConvert.h"
#include "common/task/HeldLock.h"
#include "common/xlog/XLog.h"

namespace {

// The handle and view kept by one of the open operations.
struct MappingSlot {
  HANDLE handle = nullptr;
  void* view = nullptr;
};
// The open-device block and the block of who listed its ids, under one lock.
struct DeviceMappings {
  CheckedMutex lock;
  MappingSlot device;
  MappingSlot owners;
};
DeviceMappings& DeviceSlots() {
  static DeviceMappings* slots = new DeviceMappings;  // used until the process ends
  return *slots;
}
struct NamedMapping {
  CheckedMutex lock;
  MappingSlot slot;
};
NamedMapping& NamedSlot() {
  static NamedMapping* named = new NamedMapping;
  return *named;
}

// Opens the block of that name, or creates it, and maps a view of it.
MappingSlot MapBlock(const std::wstring& name) {
  MappingSlot mapped;
  mapped.handle = OpenFileMappingW(FILE_MAP_ALL_ACCESS, FALSE, name.c_str());
  if (!mapped.handle) {
    mapped.handle =
        CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, kSharedBlockSize, name.c_str());
  }
  mapped.view = mapped.handle ? MapViewOfFile(mapped.handle, FILE_MAP_ALL_ACCESS, 0, 0, kSharedBlockSize) : nullptr;
  return mapped;
}

// guard is the lock that keeps slot.
void* OpenInto(const CheckedMutex& guard, MappingSlot& slot, const std::wstring& name) {
  guard.AssertHeld();
  const auto [handle, view] = MapBlock(name);
  if (handle != slot.handle) {
    if (slot.handle) CloseHandle(slot.handle);
    slot.handle = handle;
  }
  if (view != slot.view) {
    if (slot.view) UnmapViewOfFile(slot.view);
    slot.view = view;
  } else if (view) {
    UnmapViewOfFile(view);  // the same block's view handed out again: one unmap per map
  }
  return view;
}

// The mutex table gets its own lock: the open-device list takes named mutexes
// from threads that do not hold the settings store's lock.
struct MutexTable {
  CheckedMutex lock;
  std::map<std::wstring, HANDLE> handles;
};
MutexTable& Mutexes() {
  static MutexTable* table = new MutexTable;
  return *table;
}

// Held around every use of the open-device block: the process lock keeps the
// kept view from being replaced under a reader, the named mutex keeps other
// instances from rewriting the block in between.
class OpenDeviceListLock {
 public:
  OpenDeviceListLock() : m_process(DeviceSlots().lock) { m_mutex = LockNamedMutex(kOpenDeviceLockName, &m_timedOut); }
  ~OpenDeviceListLock() {
    if (m_mutex) ReleaseMutex(m_mutex);
  }
  OpenDeviceListLock(const OpenDeviceListLock&) = delete;
  OpenDeviceListLock& operator=(const OpenDeviceListLock&) = delete;
  // Another process held the mutex past its bound: nothing may be read or written.
  bool TimedOut() const { return m_timedOut; }

 private:
  std::lock_guard<CheckedMutex> m_process;
  bool m_timedOut = false;
  HANDLE m_mutex = nullptr;
};

constexpr wchar_t kOpenDeviceOwnersName[] = L"MappingObject_OpenDevice_tv_owners";
constexpr wchar_t kOwnerLivesPrefix[] = L"MappingObject_OpenDevice_tv_lives_";
constexpr size_t kMaxIdDigits = 19;

// The two blocks of the open-device list, kept in DeviceSlots(); under its lock.
void* OpenDeviceBlock() {
  auto& slots = DeviceSlots();
  return OpenInto(slots.lock, slots.device, kOpenDeviceMappingName);
}
void* OpenOwnersBlock() {
  auto& slots = DeviceSlots();
  return OpenInto(slots.lock, slots.owners, kOpenDeviceOwnersName);
}

// Who listed which ids: a process's key and the ids it listed.
using Owners = std::map<std::string, OpenDeviceIds>;

bool IsWellFormedId(const std::string& id) {
  return !id.empty() && id.size() <= kMaxIdDigits &&
         std::all_of(id.begin(), id.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A process's key: its id and a random part, so a later process that gets
// the same id is not taken for it.
bool IsOwnerKey(const std::string& key) {
  const size_t dash = key.find('-');
  if (dash == std::string::npos || dash == 0 || key.size() - dash - 1 != 16) return false;
  return std::all_of(key.begin(), key.begin() + static_cast<long>(dash), [](char c) { return c >= '0' && c <= '9'; }) &&
         std::all_of(key.begin() + static_cast<long>(dash) + 1, key.end(),
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// Made on first use; a process started as a copy of another makes its own.
class OwnerKey {
 public:
  std::string Get() {
    std::lock_guard<CheckedMutex> g(m_lock);
    if (m_pid != GetCurrentProcessId()) {
      m_pid = GetCurrentProcessId();
      std::random_device random;
      char text[48];
      snprintf(text, sizeof text, "%lu-%08x%08x", static_cast<unsigned long>(m_pid), random(), random());
      m_key = text;
    }
    return m_key;
  }

 private:
  CheckedMutex m_lock;  // guards the members below
  DWORD m_pid = 0;      // the process the key was made in
  std::string m_key;
};

std::string OwnKey() {
  static OwnerKey own;
  return own.Get();
}

std::wstring LivesName(const std::string& key) { return kOwnerLivesPrefix + AnsiToWide(key); }

// The named event that says this process lives; held until the process ends,
// which lets it go whatever way the process ends.
void KeepOwnerAlive(const std::string& key) {
  HANDLE lives = CreateEventW(nullptr, TRUE, FALSE, LivesName(key).c_str());
  if (lives && GetLastError() == ERROR_ALREADY_EXISTS) CloseHandle(lives);  // held since an earlier write
}

bool OwnerLives(const std::string& key) {
  HANDLE lives = OpenEventW(SYNCHRONIZE, FALSE, LivesName(key).c_str());
  if (!lives) return false;
  CloseHandle(lives);
  return true;
}

// Lines "<key>:<id>,<id>,...,"; what is not well-formed is skipped.
Owners ParseOwners(const char* block) {
  Owners owners;
  std::vector<std::string> lines;
  SplitString(lines, std::string(block, strnlen(block, kSharedBlockSize)), "\n");
  for (const auto& line : lines) {
    const size_t colon = line.find(':');
    if (colon == std::string::npos || !IsOwnerKey(line.substr(0, colon))) continue;
    std::vector<std::string> ids;
    SplitString(ids, line.substr(colon + 1), ",");
    OpenDeviceIds& listed = owners[line.substr(0, colon)];
    for (auto& id : ids) {
      if (IsWellFormedId(id)) listed.insert(std::move(id));
    }
  }
  return owners;
}

// Records that do not fit are left out: their ids then count as anyone's.
void WriteOwners(char* block, const Owners& owners) {
  std::string text;
  for (const auto& [key, ids] : owners) {
    if (ids.empty()) continue;
    std::string line = key + ":";
    for (const auto& id : ids) line += id + ",";
    line += "\n";
    if (text.size() + line.size() < kSharedBlockSize) text += line;
  }
  memset(block, 0, kSharedBlockSize);
  memcpy(block, text.data(), text.size());
}

// Takes the records of processes that are gone out of owners; the ids that
// only they had listed.
OpenDeviceIds TakeGoneOwners(Owners& owners, const std::string& self) {
  OpenDeviceIds gone, live;
  for (auto it = owners.begin(); it != owners.end();) {
    if (it->first == self || OwnerLives(it->first)) {
      live.insert(it->second.begin(), it->second.end());
      ++it;
    } else {
      gone.insert(it->second.begin(), it->second.end());
      it = owners.erase(it);
    }
  }
  for (const auto& id : live) gone.erase(id);
  return gone;
}

}  // namespace

std::string NamedLockTimeoutText(const std::wstring& name) {
  return "lock " + WideToUtf8(name) + " held by another process for " + std::to_string(kNamedLockWaitMs / 1000) + " s";
}

HANDLE LockNamedMutex(const std::wstring& name, bool* timedOut) {
  if (timedOut) *timedOut = false;
  if (name.empty()) return nullptr;
  HANDLE handle = nullptr;
  {
    auto& table = Mutexes();
    std::lock_guard<CheckedMutex> g(table.lock);
    auto it = table.handles.find(name);
    if (it != table.handles.end()) {
      handle = it->second;
    } else {
      handle = CreateMutexW(nullptr, FALSE, name.c_str());
      if (!handle) {
        // The system gave up waiting on another process: as hung as one that
        // holds the mutex itself.
        if (GetLastError() == ERROR_TIMEOUT) {
          XLOG(LV_ERR, L"{0}").Arg(NamedLockTimeoutText(name));
          if (timedOut) *timedOut = true;
        }
        return nullptr;
      }
      table.handles.emplace(name, handle);
    }
  }
  // Abandoned by a dead instance counts as taken. Only another process can
  // keep it (this process's callers serialise on their own lock first), so
  // most takes end at the first look.
  if (WaitForSingleObject(handle, 0) == WAIT_TIMEOUT && WaitForSingleObject(handle, kNamedLockWaitMs) == WAIT_TIMEOUT) {
    XLOG(LV_ERR, L"{0}").Arg(NamedLockTimeoutText(name));
    if (timedOut) *timedOut = true;
    return nullptr;
  }
  return handle;
}

void* OpenDeviceMapping() {
  std::lock_guard<CheckedMutex> g(DeviceSlots().lock);
  return OpenDeviceBlock();
}

void* OpenSharedMapping(const std::wstring& name) {
  auto& named = NamedSlot();
  std::lock_guard<CheckedMutex> g(named.lock);
  return OpenInto(named.lock, named.slot, name);
}

SharedBlock::SharedBlock(const std::wstring& name) {
  const MappingSlot mapped = MapBlock(name);
  m_handle = mapped.handle;
  m_view = mapped.view;
}

SharedBlock::SharedBlock(SharedBlock&& other) noexcept
    : m_handle(std::exchange(other.m_handle, nullptr)), m_view(std::exchange(other.m_view, nullptr)) {}

SharedBlock& SharedBlock::operator=(SharedBlock&& other) noexcept {
  if (this != &other) {
    Close();
    m_handle = std::exchange(other.m_handle, nullptr);
    m_view = std::exchange(other.m_view, nullptr);
  }
  return *this;
}

SharedBlock::~SharedBlock() { Close(); }

void SharedBlock::Close() {
  if (m_view) UnmapViewOfFile(m_view);
  if (m_handle) CloseHandle(m_handle);
  m_view = m_handle = nullptr;
}

void ProbeSharedMapping(const std::wstring& name) {
  HANDLE handle = OpenFileMappingW(FILE_MAP_ALL_ACCESS, FALSE, name.c_str());
  if (!handle) return;
  if (void* view = MapViewOfFile(handle, FILE_MAP_ALL_ACCESS, 0, 0, kSharedBlockSize)) UnmapViewOfFile(view);
  CloseHandle(handle);
}

bool ReadSharedText(const std::wstring& name, std::string* text) {
  text->clear();
  HANDLE handle = OpenFileMappingW(FILE_MAP_READ, FALSE, name.c_str());
  if (!handle) return false;
  const char* view = static_cast<const char*>(MapViewOfFile(handle, FILE_MAP_READ, 0, 0, kSharedBlockSize));
  if (view) {
    text->assign(view, strnlen(view, kSharedBlockSize));
    UnmapViewOfFile(view);
  }
  CloseHandle(handle);
  return view != nullptr;
}

OpenDeviceIds ParseOpenDeviceList(const char* block) {
  std::vector<std::string> pieces;
  SplitString(pieces, std::string(block, strnlen(block, kSharedBlockSize)), ",");
  OpenDeviceIds ids;
  for (auto& piece : pieces) {
    if (IsWellFormedId(piece)) ids.insert(std::move(piece));
  }
  return ids;
}

void WriteOpenDeviceList(char* block, const OpenDeviceIds& ids) {
  std::string text;
  for (const auto& id : ids) text += id + ",";
  memset(block, 0, kSharedBlockSize);
  memcpy(block, text.data(), std::min<size_t>(text.size(), kSharedBlockSize - 1));
}

bool ReadOpenDeviceIds(OpenDeviceIds* ids) {
  ids->clear();
  OpenDeviceListLock lock;
  if (lock.TimedOut()) return false;
  const char* block = static_cast<const char*>(OpenDeviceBlock());
  if (!block) return true;
  *ids = ParseOpenDeviceList(block);
  // Kept open like the list, so the records outlive a writer that is killed.
  if (const char* owners = static_cast<const char*>(OpenOwnersBlock())) {
    Owners listed = ParseOwners(owners);
    for (const auto& id : TakeGoneOwners(listed, OwnKey())) ids->erase(id);
  }
  return true;
}

OpenDeviceIds ReadOpenDeviceIds() {
  OpenDeviceIds ids;
  ReadOpenDeviceIds(&ids);
  return ids;
}

bool UpdateOpenDeviceIds(const OpenDeviceIds& add, const OpenDeviceIds& remove) {
  OpenDeviceListLock lock;
  if (lock.TimedOut()) return false;
  char* block = static_cast<char*>(OpenDeviceBlock());
  if (!block) return false;
  OpenDeviceIds ids = ParseOpenDeviceList(block);
  if (char* owners = static_cast<char*>(OpenOwnersBlock())) {
    const std::string self = OwnKey();
    KeepOwnerAlive(self);
    Owners listed = ParseOwners(owners);
    for (const auto& id : TakeGoneOwners(listed, self)) ids.erase(id);
    OpenDeviceIds& mine = listed[self];
    mine.insert(add.begin(), add.end());
    for (const auto& id : remove) mine.erase(id);
    WriteOwners(owners, listed);
  }
  ids.insert(add.begin(), add.end());
  for (const auto& id : remove) ids.erase(id);
  WriteOpenDeviceList(block, ids);
  return true;
}
