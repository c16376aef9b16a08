// Process-wide values set during start-up and read by many components.
#pragma once
#include <string>

// The instance number as text ("1" to "99"); empty for the first instance.
// Appended to the names of the per-instance folders.
extern std::wstring g_instanceSuffix;

// The Windows version code (100 Windows 10, 110 and above Windows 11), set
// once by the start-up settings load; 0 before it.
extern int g_osVersionCode;

#include <atomic>

// True from start until the first close request; the push consumer and the
// replay thread of synchronised control stop when it clears.
extern std::atomic<bool> g_bAppRunning;
// A downloaded client update is to be installed when the program ends (set by
// the page's "start-update").
extern std::atomic<bool> g_updatePending;
// Set by the close sequence just before the process ends; the crash reporter
// then writes no report.
extern std::atomic<bool> g_appClosing;
