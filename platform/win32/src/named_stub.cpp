#include "kobject.h"

// Until named objects exist every named create fails as unsupported.
HANDLE Win32CreateNamedEvent(BOOL, BOOL, LPCWSTR) {
  SetLastError(ERROR_NOT_SUPPORTED);
  return nullptr;
}
HANDLE Win32CreateNamedMutex(BOOL, LPCWSTR) {
  SetLastError(ERROR_NOT_SUPPORTED);
  return nullptr;
}
