// Internal: the registry of functions that LoadLibrary/GetProcAddress hand
// out. The built-in table is in module.cpp; a stand-in that must be resolvable
// at run time adds its entry there (or registers it before first use).
#pragma once
#include <windows.h>

namespace win32::detail {
void RegisterExport(const char* module, const char* name, FARPROC function);
}  // namespace win32::detail
