// Named kernel objects shared by every instance and its browser processes:
// cross-process mutexes, 10240-byte shared blocks and the list of the phones
// open in any instance.
#pragma once
#include <windows.h>

#include <set>
#include <string>

constexpr DWORD kSharedBlockSize = 10240;
constexpr wchar_t kOpenDeviceMappingName[] = L"MappingObject_OpenDevice_tv";
// Serialises the read-modify-write of the open-device list across instances.
constexpr wchar_t kOpenDeviceLockName[] = L"MappingObject_OpenDevice_tv_lock";

// How long a wait for a named mutex that other processes share may last: a
// process that hangs holding it must not hang every other one.
constexpr DWORD kNamedLockWaitMs = 10000;

// Creates the named mutex once per process and name (the handle is kept for
// the life of the process) and waits for it at most kNamedLockWaitMs; an
// abandoned mutex counts as taken. Null for an empty name or when creation
// fails, and at the bound (of the wait, or of creating it while another
// process holds the system's namespace), which is logged and sets *timedOut. The caller
// releases it with ReleaseMutex.
HANDLE LockNamedMutex(const std::wstring& name, bool* timedOut = nullptr);
// What a caller says when the wait for the mutex reached its bound.
std::string NamedLockTimeoutText(const std::wstring& name);

// A read/write view of the whole open-device block, opened or created. Each
// call replaces the process's previous handle and view, so an address is
// valid only until the next call. Null on failure. Use the list functions
// below, which hold the lock that makes this safe.
void* OpenDeviceMapping();
// As OpenDeviceMapping for a block of any name; a second kept pair, replaced
// by each call whatever the name.
void* OpenSharedMapping(const std::wstring& name);
// A block opened or created by name (10240 bytes, read and write) with a
// handle and view of its own, which it holds until it goes: the block lives
// at least as long. View() is null when it could not be opened or mapped.
class SharedBlock {
 public:
  explicit SharedBlock(const std::wstring& name);
  ~SharedBlock();
  SharedBlock(SharedBlock&& other) noexcept;
  SharedBlock& operator=(SharedBlock&& other) noexcept;
  SharedBlock(const SharedBlock&) = delete;
  SharedBlock& operator=(const SharedBlock&) = delete;
  char* View() const { return static_cast<char*>(m_view); }

 private:
  void Close();
  HANDLE m_handle = nullptr;
  void* m_view = nullptr;
};
// Opens an existing block, maps and unmaps it; keeps and creates nothing.
void ProbeSharedMapping(const std::wstring& name);
// The text of an existing block up to its first zero byte, read through a view
// of its own; keeps and creates nothing. False when the block cannot be
// opened or mapped.
bool ReadSharedText(const std::wstring& name, std::string* text);

// The open-device list: decimal ids, each followed by ",", ascending as text.
// Ids are compared whole ("12" is not in "123,").
using OpenDeviceIds = std::set<std::string>;
// The ids in a 10240-byte block: the text up to the first zero byte, split at
// ",", empty pieces skipped. Other programs can write the block: only pieces
// of 1 to 19 decimal digits (after leading blanks) are ids.
OpenDeviceIds ParseOpenDeviceList(const char* block);
// Rewrites the whole block: zero-filled, then at most 10239 bytes of text.
void WriteOpenDeviceList(char* block, const OpenDeviceIds& ids);

// Beside the list, which keeps the text every instance reads, a second block
// ("MappingObject_OpenDevice_tv_owners") records which process listed which
// ids, and each writing process keeps a named event of its own for its life.
// An id listed only by processes whose event is gone (they ended, or were
// killed without their close sequence) does not count, and the next rewrite
// drops it.

// The ids open in all live instances; empty when the block cannot be opened.
// False when the named mutex was not taken within its bound.
bool ReadOpenDeviceIds(OpenDeviceIds* ids);
// As above, empty also at the bound.
OpenDeviceIds ReadOpenDeviceIds();
// Adds and removes ids in one rewrite under the process lock and the named
// mutex kOpenDeviceLockName, dropping the ids of processes that are gone.
// False when the block cannot be opened or the mutex was not taken within
// its bound.
bool UpdateOpenDeviceIds(const OpenDeviceIds& add, const OpenDeviceIds& remove);
inline bool AddOpenDeviceIds(const OpenDeviceIds& ids) { return UpdateOpenDeviceIds(ids, {}); }
inline bool RemoveOpenDeviceIds(const OpenDeviceIds& ids) { return UpdateOpenDeviceIds({}, ids); }
