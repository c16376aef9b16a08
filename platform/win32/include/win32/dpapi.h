// Per-user data protection: CryptProtectData / CryptUnprotectData. A blob can
// be opened only by the user who made it. Blobs are sealed with AES-256-GCM
// under a 32-byte key kept in a file only that user can read (mode 0600 in a
// 0700 folder), made on first use. The folder is $TAVRO_DPAPI_DIR when set,
// else $XDG_CONFIG_HOME/tavro/protect, else ~/.config/tavro/protect.
// Descriptions are not kept: CryptUnprotectData hands back none.
#pragma once
#include "win32/base.h"

typedef struct _CRYPTOAPI_BLOB {
  DWORD cbData;
  BYTE* pbData;
} DATA_BLOB, *PDATA_BLOB;

typedef struct _CRYPTPROTECT_PROMPTSTRUCT {
  DWORD cbSize;
  DWORD dwPromptFlags;
  HWND hwndApp;
  LPCWSTR szPrompt;
} CRYPTPROTECT_PROMPTSTRUCT, *PCRYPTPROTECT_PROMPTSTRUCT;

#define CRYPTPROTECT_UI_FORBIDDEN 0x1
#define CRYPTPROTECT_LOCAL_MACHINE 0x4

#ifndef ERROR_INVALID_DATA
#define ERROR_INVALID_DATA 13L
#endif

#define LMEM_FIXED 0x0000
#define LMEM_ZEROINIT 0x0040
#define LPTR (LMEM_FIXED | LMEM_ZEROINIT)
HLOCAL LocalAlloc(UINT flags, SIZE_T bytes);
// Null on success, as on Windows.
HLOCAL LocalFree(HLOCAL mem);

// The output's pbData is allocated with LocalAlloc; the caller frees it with
// LocalFree. Optional entropy must be given again to unprotect. Only
// CRYPTPROTECT_UI_FORBIDDEN is accepted among the flags; prompts are refused.
BOOL CryptProtectData(DATA_BLOB* dataIn, LPCWSTR description, DATA_BLOB* optionalEntropy, PVOID reserved,
                      CRYPTPROTECT_PROMPTSTRUCT* prompt, DWORD flags, DATA_BLOB* dataOut);
// Fails with ERROR_INVALID_DATA for a blob that was altered, made by another
// user or under other entropy. *description, when asked for, is set to null.
BOOL CryptUnprotectData(DATA_BLOB* dataIn, LPWSTR* description, DATA_BLOB* optionalEntropy, PVOID reserved,
                        CRYPTPROTECT_PROMPTSTRUCT* prompt, DWORD flags, DATA_BLOB* dataOut);
