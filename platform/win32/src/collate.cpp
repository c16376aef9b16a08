#include <locale.h>
#include <wctype.h>

#include <cstdint>
#include <utility>
#include <vector>

#include "win32/collate.h"

namespace {

// Character classes in sort order; the class is the high half of a weight.
enum Class : uint64_t { kSymbol = 1, kDigit = 2, kLetter = 3, kIdeograph = 4 };

locale_t Utf8Locale() {
  static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
  return utf8;
}

bool IsIdeograph(wchar_t c) {
  const uint32_t u = static_cast<uint32_t>(c);
  return (u >= 0x2E80 && u <= 0x2FDF) || (u >= 0x3040 && u <= 0x30FF) || (u >= 0x3100 && u <= 0x31BF) ||
         (u >= 0x3400 && u <= 0x4DBF) || (u >= 0x4E00 && u <= 0x9FFF) || (u >= 0xAC00 && u <= 0xD7AF) ||
         (u >= 0xF900 && u <= 0xFAFF) || (u >= 0x20000 && u <= 0x3FFFF);
}

// Weighs only when the texts are otherwise equal (the word sort's hyphen rule).
bool IsSpecial(wchar_t c) { return c == L'-' || c == L'\'' || c == 0x00AD; }

// Control characters carry no weight at all.
bool IsIgnored(wchar_t c) { return (c >= 0 && c < 0x20) || (c >= 0x7F && c < 0xA0); }

struct SortKey {
  std::vector<uint64_t> primary;           // class and case-free weight per character
  std::vector<int> caseWeight;             // 0 lower or caseless, 1 upper
  std::vector<std::pair<size_t, wchar_t>> special;  // position in primary, character
};

SortKey KeyOf(LPCWSTR text) {
  SortKey key;
  const locale_t loc = Utf8Locale();
  for (const wchar_t* p = text; *p; ++p) {
    const wchar_t c = *p;
    if (IsIgnored(c)) continue;
    if (IsSpecial(c)) {
      key.special.emplace_back(key.primary.size(), c);
      continue;
    }
    uint64_t weight;
    int upper = 0;
    if (c >= L'0' && c <= L'9') {
      weight = kDigit << 32 | uint64_t(c - L'0');
    } else if (IsIdeograph(c)) {
      weight = kIdeograph << 32 | uint64_t(uint32_t(c));
    } else if (loc && iswalpha_l(static_cast<wint_t>(c), loc)) {
      const wchar_t lower = static_cast<wchar_t>(towlower_l(static_cast<wint_t>(c), loc));
      upper = lower != c ? 1 : 0;
      weight = kLetter << 32 | uint64_t(uint32_t(lower));
    } else {
      weight = kSymbol << 32 | uint64_t(uint32_t(c));
    }
    key.primary.push_back(weight);
    key.caseWeight.push_back(upper);
  }
  return key;
}

template <typename T>
int Order(const T& a, const T& b) {
  if (a < b) return -1;
  return b < a ? 1 : 0;
}

int Compare(LPCWSTR a, LPCWSTR b, bool ignoreCase) {
  if (!a || !b) return a ? 1 : (b ? -1 : 0);
  const SortKey ka = KeyOf(a), kb = KeyOf(b);
  if (int r = Order(ka.primary, kb.primary)) return r;
  if (!ignoreCase) {
    if (int r = Order(ka.caseWeight, kb.caseWeight)) return r;
  }
  return Order(ka.special, kb.special);
}

}  // namespace

int lstrcmpW(LPCWSTR a, LPCWSTR b) { return Compare(a, b, false); }

int lstrcmpiW(LPCWSTR a, LPCWSTR b) { return Compare(a, b, true); }
