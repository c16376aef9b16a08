// Input-method manager subset. Without a display there is one input context
// per process, the one every window of it is associated with: its open state
// and its conversion and sentence modes are kept and reported, and the test
// side (win32/test/ime.h) looks at them and sets them as the user would.
#pragma once
#include "win32/base.h"
#include "win32/window.h"

struct HIMC__;
typedef HIMC__* HIMC;

#define IME_CMODE_ALPHANUMERIC 0x0000
#define IME_CMODE_NATIVE 0x0001
#define IME_CMODE_FULLSHAPE 0x0008
#define IME_SMODE_NONE 0x0000
#define IME_SMODE_PHRASEPREDICT 0x0008

// Null for a window that does not exist; each context taken is released once.
HIMC ImmGetContext(HWND hwnd);
BOOL ImmReleaseContext(HWND hwnd, HIMC himc);
BOOL ImmGetOpenStatus(HIMC himc);
BOOL ImmSetOpenStatus(HIMC himc, BOOL open);
BOOL ImmGetConversionStatus(HIMC himc, LPDWORD conversion, LPDWORD sentence);
BOOL ImmSetConversionStatus(HIMC himc, DWORD conversion, DWORD sentence);
