// Common dialogs: the save dialog. It shows nothing here; each call takes the
// next scripted answer (win32/test/shell.h) and is cancelled without one.
#pragma once
#include <windows.h>

#define OFN_OVERWRITEPROMPT 0x00000002
#define OFN_HIDEREADONLY 0x00000004
#define OFN_NOCHANGEDIR 0x00000008
#define OFN_PATHMUSTEXIST 0x00000800
#define OFN_EXPLORER 0x00080000

#define FNERR_BUFFERTOOSMALL 0x3003

typedef struct tagOFNW {
  DWORD lStructSize;
  HWND hwndOwner;
  LPCWSTR lpstrFilter;   // pairs of name and pattern, each NUL-ended, then a NUL
  LPWSTR lpstrFile;      // in: the name offered; out: the path chosen
  DWORD nMaxFile;        // of lpstrFile, in characters
  LPCWSTR lpstrInitialDir;
  LPCWSTR lpstrTitle;
  DWORD Flags;
  LPCWSTR lpstrDefExt;
} OPENFILENAMEW, *LPOPENFILENAMEW;

// TRUE with the chosen path in lpstrFile; FALSE when cancelled (including a
// chosen existing file whose replacement OFN_OVERWRITEPROMPT asked about and
// the answer did not confirm) or when lpstrFile is too small.
BOOL GetSaveFileNameW(LPOPENFILENAMEW ofn);
// 0 after a cancel; FNERR_BUFFERTOOSMALL.
DWORD CommDlgExtendedError();
