// Facts about the machine: Windows product name and version code, MAC
// address and PC identifier, graphics level, virtual machine, locale and
// child processes.
#pragma once
#include <windows.h>

#include <string>
#include <vector>

// Version code (100 Windows 10, 110 Windows 11, 81 Windows 8.1, ...; 0 when
// unknown); name receives the product name, "unknown" when nothing matches.
int GetOsVersionName(std::string& name);
// Version codes that callers compare against.
inline constexpr int kOsVersionWindows8 = 80;
inline constexpr int kOsVersionWindows11 = 110;
// Product name for system reports.
std::wstring GetOsNameW();
// "DisplayVersion" of the machine's CurrentVersion key, or "".
std::wstring GetOsDisplayVersion();
bool IsOs64Bit();
// Upper-case hex digits of the best adapter's address; "" when the adapters
// cannot be listed.
std::string GetMacAddress();
// Computed once per process (again while empty) and kept in "users\pcid.data".
std::string GetPcId();
// How many previews this PC may open at once: 4, 5, 10 or 20. Computed once.
int GetGpuMemoryLevel();
bool IsRunningInVirtualMachine();
// For example zh-CN; "" on failure.
std::wstring GetUserLocaleName();
std::vector<DWORD> GetChildProcessIds(DWORD parentProcessId);

// Forgets the cached PC identifier and graphics level, so that tests can
// compute them again in the same process.
void ResetSystemFactCaches();
