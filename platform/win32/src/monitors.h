// Internal: the configured monitors, shared by the monitor functions, the
// screen metrics and window maximising.
#pragma once
#include <win32/test/monitor.h>
#include <windows.h>

#include <vector>

namespace win32::detail {
// Primary first; device names filled in.
std::vector<win32test::Monitor> MonitorsSnapshot();
win32test::Monitor PrimaryMonitor();
RECT VirtualScreen();
}  // namespace win32::detail
