// Test side of the monitors: the set of monitors this layer reports.
#pragma once
#include <windows.h>

#include <string>
#include <vector>

namespace win32test {
struct Monitor {
  RECT rect{};    // virtual-screen coordinates
  RECT work{};    // the part without the task bar
  UINT dpi = 96;  // effective DPI
  bool primary = false;
  std::wstring device;  // "" gives "\\.\DISPLAYn" by position
  DWORD modeWidth = 0;  // pixels of the current display mode; 0: the rectangle's
  DWORD modeHeight = 0;
};
// The first monitor marked primary is the primary one (the first one when
// none is). An empty list goes back to the default monitor.
void SetMonitors(const std::vector<Monitor>& monitors);
void UseDefaultMonitors();
// A monitor at rect with a task bar of the given height at the bottom.
Monitor MakeMonitor(RECT rect, LONG taskbarHeight = 40, UINT dpi = 96, bool primary = true);
// A monitor whose task bar of the given thickness lies on the given edge.
enum TaskbarEdge { kTaskbarLeft = 0, kTaskbarTop = 1, kTaskbarRight = 2, kTaskbarBottom = 3 };
Monitor MakeMonitorWithTaskbar(RECT rect, TaskbarEdge edge, LONG thickness, UINT dpi = 96, bool primary = true);
}  // namespace win32test
