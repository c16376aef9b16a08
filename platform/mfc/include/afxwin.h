// <afxwin.h>: windows, dialogs, controls, menus and the application object.
#pragma once
#include <commctrl.h>

#include "afx.h"
#include "mfc/app.h"
#include "mfc/controls.h"
#include "mfc/dialog.h"
#include "mfc/menu.h"
#include "mfc/wnd.h"
// Drawing classes come with the drawing layer, platform/gdiplus.
#if __has_include("mfc/gdi.h")
#include "mfc/gdi.h"
#endif
