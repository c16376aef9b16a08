// Named kernel objects shared by the processes of one user: mutexes, events
// (created through CreateMutexW/CreateEventW in kernel.h) and paging-file
// backed file mappings. An object lives while any process holds a handle or
// a view of it; a process that dies lets go of everything it held.
#pragma once
#include <string>

#include "win32/base.h"

#define PAGE_READONLY 0x02
#define PAGE_READWRITE 0x04
#define SEC_COMMIT 0x08000000
#define FILE_MAP_COPY 0x0001
#define FILE_MAP_WRITE 0x0002
#define FILE_MAP_READ 0x0004
#define FILE_MAP_ALL_ACCESS 0x000F001F

#ifndef ERROR_FILENAME_EXCED_RANGE
#define ERROR_FILENAME_EXCED_RANGE 206L
#endif
#ifndef ERROR_NOT_OWNER
#define ERROR_NOT_OWNER 288L
#endif
#ifndef ERROR_INVALID_ADDRESS
#define ERROR_INVALID_ADDRESS 487L
#endif
#ifndef ERROR_MAPPED_ALIGNMENT
#define ERROR_MAPPED_ALIGNMENT 1132L
#endif

// ERROR_FILE_NOT_FOUND when no process holds an object of that name.
HANDLE OpenMutexW(DWORD access, BOOL inherit, LPCWSTR name);
HANDLE OpenEventW(DWORD access, BOOL inherit, LPCWSTR name);

// Only named mappings backed by the paging file (file == INVALID_HANDLE_VALUE)
// with PAGE_READWRITE. A new mapping is zero-filled; an existing one keeps its
// size and content and the call sets ERROR_ALREADY_EXISTS.
HANDLE CreateFileMappingW(HANDLE file, LPSECURITY_ATTRIBUTES sa, DWORD protect, DWORD maxSizeHigh, DWORD maxSizeLow,
                          LPCWSTR name);
HANDLE OpenFileMappingW(DWORD access, BOOL inherit, LPCWSTR name);
// A view keeps its mapping alive after the mapping's handle is closed.
LPVOID MapViewOfFile(HANDLE mapping, DWORD access, DWORD offsetHigh, DWORD offsetLow, SIZE_T bytes);
BOOL UnmapViewOfFile(LPCVOID baseAddress);

namespace win32 {
// The folder that keeps this user's named objects must be the user's alone;
// otherwise every creation and opening fails with ERROR_ACCESS_DENIED. Empty
// when the folder is usable (it is created when missing), else the folder and
// what is wrong with it.
std::string NamedObjectsFolderProblem();
}  // namespace win32
