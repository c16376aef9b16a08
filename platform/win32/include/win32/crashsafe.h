// Not Win32: what a crash handler may call while the process is in a fatal
// signal. Nothing here allocates, takes a lock or touches the C++ runtime;
// each call is one or a few system calls on buffers the caller owns. Paths
// are file-system paths that the caller mapped once beforehand (NativePath).
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "win32/base.h"
#include "win32/time.h"

namespace win32::crashsafe {

// ---- set-up, before any crash (these may allocate) ----
// The file-system form of a Windows path, into out; false when it does not fit.
bool NativePath(const std::wstring& winPath, char* out, size_t size);
// Remembers the local time's offset from UTC for LocalTime.
void PrepareLocalTime();

// ---- safe inside the signal handler ----
// The local time by the offset PrepareLocalTime took.
void LocalTime(SYSTEMTIME* out);
DWORD CurrentThreadId();
// A file created anew (truncated when it exists), for writing; -1 on failure.
int CreateFileAnew(const char* path);
bool WriteAll(int fd, const void* data, size_t size);
// Writes size bytes of the process's own memory; false when some are not
// readable (nothing faults).
bool WriteMemory(int fd, uintptr_t from, size_t size);
void CloseFile(int fd);
// The file's first bytes into buffer; the count read, or -1.
long ReadWholeFile(const char* path, char* buffer, size_t size);
// Replaces target by source (a rename).
bool ReplaceFile(const char* source, const char* target);
bool PathExists(const char* path);
// Whether the folder holds an entry whose name starts with prefix.
bool AnyEntryStartingWith(const char* folder, const char* prefix);
// Removes the folder with everything below it; a link is removed itself, its
// target is never followed. Failures are ignored.
void DeleteTreeNoFollow(const char* path);

struct Module {
  uintptr_t base;  // lowest address of its image
  size_t size;     // bytes of its image from base
  char path[MAX_PATH];  // Windows form ("Z:\..."); the executable's own for the program
};
// The loaded module whose image holds the address (base < address < base +
// size); false when none does.
bool FindModule(uintptr_t address, Module* out);
// The loaded modules in load order, at most max; their count.
int ListModules(Module* out, int max);

// The mapping of the thread stack that holds address (or, for a stack that
// overflowed into its guard, the one just above it).
bool StackRange(uintptr_t address, uintptr_t* low, uintptr_t* high);

struct MemoryFacts {
  uint64_t workingSet;      // resident bytes of this process
  uint64_t pagefileUsage;   // private data bytes of this process
  DWORD memoryLoad;         // percent of physical memory in use
  uint64_t totalPhys, availPhys, totalVirtual, availVirtual;
};
void ReadMemoryFacts(MemoryFacts* out);

// Starts argv[0] with the arguments and this process's environment; the new
// process's id, or -1. The child never runs code of this process's runtime.
long StartProcess(char* const argv[]);
void PauseMilliseconds(int ms);
[[noreturn]] void EndProcess(int code);

}  // namespace win32::crashsafe

// Win32 facts a crash report's summary names (read at set-up, not in a crash).
#define DRIVE_FIXED 3
// The account's login name; size is in and out (bytes with the terminator).
BOOL GetUserNameA(LPSTR buffer, LPDWORD size);
// The machine's host name in capitals, at most 15 characters, as NetBIOS has it.
BOOL GetComputerNameA(LPSTR buffer, LPDWORD size);
// Every path is on the one fixed drive the layer maps ("Z:").
UINT GetDriveTypeA(LPCSTR rootPath);
// A 64-bit process runs under no emulation: *wow64 is FALSE.
BOOL IsWow64Process(HANDLE process, BOOL* wow64);
