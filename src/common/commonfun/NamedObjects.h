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

// Creates the named mutex once per process and name (the handle is kept for
// the life of the process) and waits for it without time-out; an abandoned
// mutex counts as taken. Null for an empty name or when creation fails. The
// caller releases it with ReleaseMutex.
HANDLE LockNamedMutex(const std::wstring& name);

// A read/write view of the whole open-device block, opened or created. Each
// call replaces the process's previous handle and view, so an address is
// valid only until the next call. Null on failure. Use the list functions
// below, which hold the lock that makes this safe.
void* OpenDeviceMapping();
// As OpenDeviceMapping for a block of any name; a second kept pair, replaced
// by each call whatever the name.
void* OpenSharedMapping(const std::wstring& name);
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
// ",", empty pieces skipped.
OpenDeviceIds ParseOpenDeviceList(const char* block);
// Rewrites the whole block: zero-filled, then at most 10239 bytes of text.
void WriteOpenDeviceList(char* block, const OpenDeviceIds& ids);

// The ids open in all instances; empty when the block cannot be opened.
OpenDeviceIds ReadOpenDeviceIds();
// Adds and removes ids in one rewrite under the process lock and the named
// mutex kOpenDeviceLockName. False when the block cannot be opened.
bool UpdateOpenDeviceIds(const OpenDeviceIds& add, const OpenDeviceIds& remove);
inline bool AddOpenDeviceIds(const OpenDeviceIds& ids) { return UpdateOpenDeviceIds(ids, {}); }
inline bool RemoveOpenDeviceIds(const OpenDeviceIds& ids) { return UpdateOpenDeviceIds({}, ids); }
