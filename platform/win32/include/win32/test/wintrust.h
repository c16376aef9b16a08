// Test side of the code-signature check.
#pragma once
#include <wintrust.h>

namespace win32test {
// The verdict WinVerifyTrust gives every existing file from now on (0 trusts
// it); TRUST_E_NOSIGNATURE restores the default.
void SetTrustVerdict(LONG verdict);
}  // namespace win32test
