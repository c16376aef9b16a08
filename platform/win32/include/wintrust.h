// <wintrust.h>: the code-signature check of a file. There is no trust
// provider here: every file is refused with TRUST_E_NOSIGNATURE unless the
// test side (win32/test/wintrust.h) sets another verdict.
#pragma once
#include <windows.h>

#define TRUST_E_PROVIDER_UNKNOWN ((LONG)0x800B0001L)
#define TRUST_E_SUBJECT_FORM_UNKNOWN ((LONG)0x800B0003L)
#define TRUST_E_NOSIGNATURE ((LONG)0x800B0100L)
#define TRUST_E_EXPLICIT_DISTRUST ((LONG)0x800B0111L)
#define TRUST_E_SUBJECT_NOT_TRUSTED ((LONG)0x800B0004L)
#define CRYPT_E_SECURITY_SETTINGS ((LONG)0x80092026L)

#define WTD_UI_ALL 1
#define WTD_UI_NONE 2
#define WTD_REVOKE_NONE 0x00000000
#define WTD_REVOKE_WHOLECHAIN 0x00000001
#define WTD_CHOICE_FILE 1
#define WTD_STATEACTION_IGNORE 0x00000000
#define WTD_STATEACTION_VERIFY 0x00000001
#define WTD_STATEACTION_CLOSE 0x00000002

typedef struct WINTRUST_FILE_INFO_ {
  DWORD cbStruct;
  LPCWSTR pcwszFilePath;
  HANDLE hFile;
  GUID* pgKnownSubject;
} WINTRUST_FILE_INFO, *PWINTRUST_FILE_INFO;

typedef struct _WINTRUST_DATA {
  DWORD cbStruct;
  LPVOID pPolicyCallbackData;
  LPVOID pSIPClientData;
  DWORD dwUIChoice;
  DWORD fdwRevocationChecks;
  DWORD dwUnionChoice;
  union {
    WINTRUST_FILE_INFO* pFile;
    void* pOther;
  };
  DWORD dwStateAction;
  HANDLE hWVTStateData;
  LPWSTR pwszURLReference;
  DWORD dwProvFlags;
  DWORD dwUIContext;
  void* pSignatureSettings;
} WINTRUST_DATA, *PWINTRUST_DATA;

// 0 when the file's signature is trusted, else a TRUST_E_ code. Only
// WTD_CHOICE_FILE with a path is understood (else
// TRUST_E_SUBJECT_FORM_UNKNOWN); a missing file gives ERROR_FILE_NOT_FOUND
// as an HRESULT-style code, as Windows does.
LONG WinVerifyTrust(HWND hwnd, GUID* action, LPVOID data);
