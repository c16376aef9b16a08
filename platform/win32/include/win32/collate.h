// Locale-aware comparison of wide text: the word order of the system's
// default sort (CompareString without flags) for the user's locale
// (GetUserDefaultLocaleName), as lstrcmpW uses it.
#pragma once
#include "win32/base.h"

// Below zero, zero or above zero as a sorts before, with or after b. The
// locale's collation decides (ICU's rules for it; the root order for a locale
// without rules or without a name): letters compare without accents and case
// first, so "alpha" sorts before "Beta", then accents, then case (lower case
// first); symbols come before digits, digits (one by one, not as numbers)
// before letters, letters of the alphabets before the CJK ideographs, which
// follow the locale (pinyin for zh-CN, code points in the root order).
// Hyphens and apostrophes weigh only when everything else is equal ("coop"
// before "co-op"). A null pointer sorts before any text.
int lstrcmpW(LPCWSTR a, LPCWSTR b);
// The same order with case ignored throughout: only case differs, zero.
int lstrcmpiW(LPCWSTR a, LPCWSTR b);
