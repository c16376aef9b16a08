// Code-signature check: no trust provider exists on this platform, so no
// file is trusted unless a test says otherwise.
#include <softpub.h>
#include <win32/test/wintrust.h>

#include <atomic>

namespace {
std::atomic<LONG> g_verdict{TRUST_E_NOSIGNATURE};
}

LONG WinVerifyTrust(HWND, GUID*, LPVOID data) {
  auto* wtd = static_cast<WINTRUST_DATA*>(data);
  if (!wtd || wtd->dwUnionChoice != WTD_CHOICE_FILE || !wtd->pFile || !wtd->pFile->pcwszFilePath) {
    return TRUST_E_SUBJECT_FORM_UNKNOWN;
  }
  if (wtd->dwStateAction == WTD_STATEACTION_CLOSE) return 0;
  if (GetFileAttributesW(wtd->pFile->pcwszFilePath) == INVALID_FILE_ATTRIBUTES) {
    return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
  }
  return g_verdict.load();
}

namespace win32test {
void SetTrustVerdict(LONG verdict) { g_verdict = verdict; }
}  // namespace win32test
