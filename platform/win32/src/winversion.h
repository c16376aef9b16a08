// Internal: the configured Windows version, shared by the version functions
// and the seeded machine registry.
#pragma once
#include <win32/test/sysinfo.h>
#include <windows.h>

namespace win32::detail {
win32test::WindowsVersion CurrentWindowsVersion();
// ntdll's export, reached through GetProcAddress.
void RtlGetNtVersionNumbers(LPDWORD major, LPDWORD minor, LPDWORD build);
}  // namespace win32::detail
