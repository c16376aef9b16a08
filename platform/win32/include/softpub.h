// <softpub.h>: the Authenticode policy of WinVerifyTrust.
#pragma once
#include <wintrust.h>

// A brace initialiser, not an expression: use it to initialise a GUID variable, then pass that
// variable's address.
#define WINTRUST_ACTION_GENERIC_VERIFY_V2                                        \
  {                                                                              \
    0xaac56b, 0xcd44, 0x11d0, { 0x8c, 0xc2, 0x00, 0xc0, 0x4f, 0xc2, 0x95, 0xee } \
  }
