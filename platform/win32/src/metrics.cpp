/*
 * Answers GetSystemMetrics from fixed sizes for frames, captions and icons, and from the
 * configured monitors, which are read anew on each call. Full-screen and maximised sizes start
 * from the primary monitor's work area, while maximum tracking sizes and the virtual screen use
 * the box around all monitors. An index that is not handled gives 0 and sets no error.
 */
#include <win32/sysinfo.h>
#include <windows.h>

#include "monitors.h"
#include "winversion.h"

namespace {
// Metrics of Windows 10 at 96 dpi with the default theme.
constexpr int kCaption = 23;
constexpr int kDlgFrame = 3;
constexpr int kSizeFrame = 4;
constexpr int kPaddedBorder = 4;

LONG Width(const RECT& r) { return r.right - r.left; }
LONG Height(const RECT& r) { return r.bottom - r.top; }
}  // namespace

int GetSystemMetrics(int index) {
  using win32::detail::PrimaryMonitor;
  using win32::detail::VirtualScreen;
  // A maximised window pushes its frame past both edges: 2 * (4 + 4) = 16, so a work area 1920
  // wide gives 1936.
  const int maxFrame = 2 * (kSizeFrame + kPaddedBorder);
  switch (index) {
    case SM_SERVERR2:
      return win32::detail::CurrentWindowsVersion().serverR2 ? 1 : 0;
    case SM_CXSCREEN:
      return Width(PrimaryMonitor().rect);
    case SM_CYSCREEN:
      return Height(PrimaryMonitor().rect);
    case SM_CXFULLSCREEN:
      return Width(PrimaryMonitor().work);
    case SM_CYFULLSCREEN:
      return Height(PrimaryMonitor().work) - kCaption;
    case SM_CXMAXIMIZED:
      return Width(PrimaryMonitor().work) + maxFrame;
    case SM_CYMAXIMIZED:
      return Height(PrimaryMonitor().work) + maxFrame;
    case SM_CXMAXTRACK:
      return Width(VirtualScreen()) + maxFrame;
    case SM_CYMAXTRACK:
      return Height(VirtualScreen()) + maxFrame;
    case SM_XVIRTUALSCREEN:
      // Negative when a monitor lies to the left of the primary one, for example -1280.
      return VirtualScreen().left;
    case SM_YVIRTUALSCREEN:
      return VirtualScreen().top;
    case SM_CXVIRTUALSCREEN:
      return Width(VirtualScreen());
    case SM_CYVIRTUALSCREEN:
      return Height(VirtualScreen());
    case SM_CMONITORS:
      return static_cast<int>(win32::detail::MonitorsSnapshot().size());
    case SM_CYCAPTION:
      return kCaption;
    case SM_CXBORDER:
    case SM_CYBORDER:
      return 1;
    case SM_CXDLGFRAME:
    case SM_CYDLGFRAME:
      return kDlgFrame;
    case SM_CXFRAME:
    case SM_CYFRAME:
      return kSizeFrame;
    case SM_CXICON:
    case SM_CYICON:
    case SM_CXCURSOR:
    case SM_CYCURSOR:
      return 32;
    case SM_CXSMICON:
    case SM_CYSMICON:
      return 16;
    case SM_CXMINTRACK:
      return 136;
    case SM_CYMINTRACK:
      return 39;
    default:
      return 0;
  }
}
