// Process-wide values set during start-up and read by many components.
#pragma once
#include <string>

// The instance number as text ("1" to "99"); empty for the first instance.
// Appended to the names of the per-instance folders.
extern std::wstring g_instanceSuffix;

// The Windows version code (100 Windows 10, 110 and above Windows 11), set
// once by the start-up settings load; 0 before it.
extern int g_osVersionCode;
