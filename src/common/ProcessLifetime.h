// The program's life as every thread sees it: running until the first close
// request, an update due at exit, closing just before the process ends. The
// close sequence owns them; the bridge's "start-update" sets the update.
#pragma once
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
