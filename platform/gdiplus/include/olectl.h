// <olectl.h>: OLE pictures.
#pragma once
#include <windows.h>

#include "win32/ole.h"
