// Win32 subset for the POSIX build. The system code includes this exactly as
// it would on Windows; each area lives in a header of its own under win32/.
#pragma once
#include "win32/base.h"
#include "win32/kernel.h"
#include "win32/time.h"
#if __has_include("win32/file.h")
#include "win32/file.h"
#endif
#if __has_include("win32/text.h")
#include "win32/text.h"
#endif
#include "win32/collate.h"
#if __has_include("win32/shell.h")
#include "win32/shell.h"
#endif
#if __has_include("win32/module.h")
#include "win32/module.h"
#endif
#if __has_include("win32/clipboard.h")
#include "win32/clipboard.h"
#endif
#if __has_include("win32/crt.h")
#include "win32/crt.h"
#endif
#if __has_include("win32/named.h")
#include "win32/named.h"
#endif
#if __has_include("win32/window.h")
#include "win32/window.h"
#endif
#if __has_include("win32/registry.h")
#include "win32/registry.h"
#endif
#if __has_include("win32/sysinfo.h")
#include "win32/sysinfo.h"
#endif
#if __has_include("win32/process.h")
#include "win32/process.h"
#endif
#if __has_include("win32/profile.h")
#include "win32/profile.h"
#endif
#if __has_include("win32/monitor.h")
#include "win32/monitor.h"
#endif
#if __has_include("win32/paint.h")
#include "win32/paint.h"
#endif
#if __has_include("win32/input.h")
#include "win32/input.h"
#endif
#if __has_include("win32/resources.h")
#include "win32/resources.h"
#endif
#if __has_include("win32/windowext.h")
#include "win32/windowext.h"
#endif
#if __has_include("win32/dialog.h")
#include "win32/dialog.h"
#endif
#if __has_include("win32/menu.h")
#include "win32/menu.h"
#endif
#if __has_include("win32/tray.h")
#include "win32/tray.h"
#endif
#if __has_include("win32/hotkey.h")
#include "win32/hotkey.h"
#endif
#if __has_include("win32/shellexec.h")
#include "win32/shellexec.h"
#endif
#if __has_include("win32/procctl.h")
#include "win32/procctl.h"
#endif
#if __has_include("win32/hook.h")
#include "win32/hook.h"
#endif
#if __has_include("win32/errhandling.h")
#include "win32/errhandling.h"
#endif
#if __has_include("win32/heap.h")
#include "win32/heap.h"
#endif
// Drawing (GDI) and OLE pictures come with the drawing layer, platform/gdiplus.
#if __has_include("win32/gdi.h")
#include "win32/gdi.h"
#endif
#if __has_include("win32/ole.h")
#include "win32/ole.h"
#endif
