#include "common/commonfun/NamedObjects.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <vector>

#include "common/commonfun/FileUtil.h"

namespace {

// The handle and view kept by one of the open operations.
struct MappingSlot {
  std::mutex lock;
  HANDLE handle = nullptr;
  void* view = nullptr;
};
MappingSlot& DeviceSlot() {
  static MappingSlot* slot = new MappingSlot;  // used until the process ends
  return *slot;
}
MappingSlot& NamedSlot() {
  static MappingSlot* slot = new MappingSlot;
  return *slot;
}

// slot.lock is held by the caller.
void* OpenInto(MappingSlot& slot, const std::wstring& name) {
  HANDLE handle = OpenFileMappingW(FILE_MAP_ALL_ACCESS, FALSE, name.c_str());
  if (!handle) {
    handle = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, kSharedBlockSize, name.c_str());
  }
  void* view = handle ? MapViewOfFile(handle, FILE_MAP_ALL_ACCESS, 0, 0, kSharedBlockSize) : nullptr;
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
  std::mutex lock;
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
  OpenDeviceListLock() : m_process(DeviceSlot().lock), m_mutex(LockNamedMutex(kOpenDeviceLockName)) {}
  ~OpenDeviceListLock() {
    if (m_mutex) ReleaseMutex(m_mutex);
  }
  OpenDeviceListLock(const OpenDeviceListLock&) = delete;
  OpenDeviceListLock& operator=(const OpenDeviceListLock&) = delete;

 private:
  std::lock_guard<std::mutex> m_process;
  HANDLE m_mutex;
};

}  // namespace

HANDLE LockNamedMutex(const std::wstring& name) {
  if (name.empty()) return nullptr;
  HANDLE handle = nullptr;
  {
    auto& table = Mutexes();
    std::lock_guard<std::mutex> g(table.lock);
    auto it = table.handles.find(name);
    if (it != table.handles.end()) {
      handle = it->second;
    } else {
      handle = CreateMutexW(nullptr, FALSE, name.c_str());
      if (!handle) return nullptr;
      table.handles.emplace(name, handle);
    }
  }
  WaitForSingleObject(handle, INFINITE);  // abandoned by a dead instance counts as taken
  return handle;
}

void* OpenDeviceMapping() {
  auto& slot = DeviceSlot();
  std::lock_guard<std::mutex> g(slot.lock);
  return OpenInto(slot, kOpenDeviceMappingName);
}

void* OpenSharedMapping(const std::wstring& name) {
  auto& slot = NamedSlot();
  std::lock_guard<std::mutex> g(slot.lock);
  return OpenInto(slot, name);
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
    if (!piece.empty()) ids.insert(std::move(piece));
  }
  return ids;
}

void WriteOpenDeviceList(char* block, const OpenDeviceIds& ids) {
  std::string text;
  for (const auto& id : ids) text += id + ",";
  memset(block, 0, kSharedBlockSize);
  memcpy(block, text.data(), std::min<size_t>(text.size(), kSharedBlockSize - 1));
}

OpenDeviceIds ReadOpenDeviceIds() {
  OpenDeviceListLock lock;
  const char* block = static_cast<const char*>(OpenInto(DeviceSlot(), kOpenDeviceMappingName));
  return block ? ParseOpenDeviceList(block) : OpenDeviceIds{};
}

bool UpdateOpenDeviceIds(const OpenDeviceIds& add, const OpenDeviceIds& remove) {
  OpenDeviceListLock lock;
  char* block = static_cast<char*>(OpenInto(DeviceSlot(), kOpenDeviceMappingName));
  if (!block) return false;
  OpenDeviceIds ids = ParseOpenDeviceList(block);
  ids.insert(add.begin(), add.end());
  for (const auto& id : remove) ids.erase(id);
  WriteOpenDeviceList(block, ids);
  return true;
}
