#include <win32/sysinfo.h>
#include <windows.h>

#include "winversion.h"

// Screen metrics join here when the display code asks for them.
int GetSystemMetrics(int index) {
  switch (index) {
    case SM_SERVERR2:
      return win32::detail::CurrentWindowsVersion().serverR2 ? 1 : 0;
    default:
      return 0;
  }
}
