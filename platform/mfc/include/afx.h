// <afx.h>: the framework's base: CObject, CString, CPoint/CSize/CRect.
#pragma once
#include <windows.h>

#include "mfc/cstring.h"
#include "mfc/object.h"
#include "mfc/types.h"
