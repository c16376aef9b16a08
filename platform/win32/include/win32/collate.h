// Locale-aware comparison of wide text: the word order of the system's
// default sort (CompareString without flags), as lstrcmpW uses it.
#pragma once
#include "win32/base.h"

// Below zero, zero or above zero as a sorts before, with or after b. Letters
// compare without case first, so "alpha" sorts before "Beta"; where only case
// differs, lower case comes first. Hyphens and apostrophes weigh only when
// everything else is equal ("coop" before "co-op"); symbols come before
// digits, digits (one by one, not as numbers) before letters, letters of the
// alphabets before the CJK ideographs, which keep code-point order. A null
// pointer sorts before any text.
int lstrcmpW(LPCWSTR a, LPCWSTR b);
// The same order with case ignored throughout: only case differs, zero.
int lstrcmpiW(LPCWSTR a, LPCWSTR b);
