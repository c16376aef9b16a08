#include <unicode/ucol.h>
#include <unicode/uloc.h>
#include <unicode/ustring.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "win32/collate.h"
#include "win32/base.h"
#include "win32/sysinfo.h"

namespace {

// Weighs only when the texts are otherwise equal (the word sort's hyphen rule).
bool IsSpecial(wchar_t c) { return c == L'-' || c == L'\'' || c == 0x00AD; }

// Control characters carry no weight at all.
bool IsIgnored(wchar_t c) { return (c >= 0 && c < 0x20) || (c >= 0x7F && c < 0xA0); }

// What the collator compares, and the hyphens and apostrophes set aside with
// their places among the weighed characters.
struct WordKey {
  std::basic_string<UChar> text;
  std::vector<std::pair<size_t, wchar_t>> special;
};

WordKey KeyOf(LPCWSTR text) {
  WordKey key;
  std::wstring weighed;
  for (const wchar_t* p = text; *p; ++p) {
    if (IsIgnored(*p)) continue;
    if (IsSpecial(*p))
      key.special.emplace_back(weighed.size(), *p);
    else
      weighed += *p;
  }
  // Wide text is UTF-32 here; a value that is no character becomes U+FFFD.
  key.text.resize(weighed.size() * 2);
  int32_t length = 0;
  UErrorCode status = U_ZERO_ERROR;
  u_strFromUTF32WithSub(key.text.data(), static_cast<int32_t>(key.text.size()), &length,
                        reinterpret_cast<const UChar32*>(weighed.data()), static_cast<int32_t>(weighed.size()), 0xFFFD,
                        nullptr, &status);
  key.text.resize(U_SUCCESS(status) ? static_cast<size_t>(length) : 0);
  return key;
}

struct CollatorCloser {
  void operator()(UCollator* c) const { ucol_close(c); }
};
using CollatorPtr = std::unique_ptr<UCollator, CollatorCloser>;

// (locale name as the system reports it, case ignored)
using CollatorKey = std::pair<std::wstring, bool>;

// Opening a collator reads the locale's rules, far dearer than a comparison
// and done once per locale here; the process keeps them. ICU collators are
// not shared between threads: each thread compares with its own clone.
UCollator* OpenShared(const CollatorKey& key) {
  static std::mutex lock;
  static auto* opened = new std::map<CollatorKey, CollatorPtr>;
  std::lock_guard<std::mutex> guard(lock);
  auto it = opened->find(key);
  if (it != opened->end()) return it->second.get();
  // The name is a language tag ("zh-CN"); an empty one means the root order.
  std::string tag;
  for (wchar_t c : key.first) tag += c > 0 && c < 0x80 ? static_cast<char>(c) : '?';
  char id[ULOC_FULLNAME_CAPACITY] = "";
  UErrorCode status = U_ZERO_ERROR;
  if (!tag.empty()) uloc_forLanguageTag(tag.c_str(), id, sizeof id, nullptr, &status);
  if (U_FAILURE(status)) id[0] = '\0';
  status = U_ZERO_ERROR;
  CollatorPtr collator(ucol_open(id, &status));
  // Scripts keep one order in every locale, as in the system's tables (the
  // alphabets before the ideographs); the locale orders within a script.
  const int32_t rootScriptOrder = UCOL_REORDER_CODE_NONE;
  if (U_SUCCESS(status)) ucol_setReorderCodes(collator.get(), &rootScriptOrder, 1, &status);
  if (U_FAILURE(status)) collator.reset();
  if (collator && key.second) ucol_setStrength(collator.get(), UCOL_SECONDARY);
  return opened->emplace(key, std::move(collator)).first->second.get();
}

// This thread's collator for the user's locale; null when ICU has none.
UCollator* CollatorFor(bool ignoreCase) {
  thread_local std::map<CollatorKey, CollatorPtr> clones;
  thread_local CollatorKey lastKey;
  thread_local UCollator* last = nullptr;
  CollatorKey key{std::wstring(), ignoreCase};
  const DWORD error = GetLastError();  // the lookup leaves the caller's error as it was
  wchar_t name[LOCALE_NAME_MAX_LENGTH];
  if (GetUserDefaultLocaleName(name, LOCALE_NAME_MAX_LENGTH) > 0) key.first = name;
  SetLastError(error);
  if (last && key == lastKey) return last;
  auto it = clones.find(key);
  if (it == clones.end()) {
    CollatorPtr clone;
    if (const UCollator* shared = OpenShared(key)) {
      UErrorCode status = U_ZERO_ERROR;
      clone.reset(ucol_clone(shared, &status));
      if (U_FAILURE(status)) clone.reset();
    }
    it = clones.emplace(key, std::move(clone)).first;
  }
  lastKey = key;
  last = it->second.get();
  return last;
}

template <typename T>
int Order(const T& a, const T& b) {
  if (a < b) return -1;
  return b < a ? 1 : 0;
}

int Compare(LPCWSTR a, LPCWSTR b, bool ignoreCase) {
  if (!a || !b) return a ? 1 : (b ? -1 : 0);
  const WordKey ka = KeyOf(a), kb = KeyOf(b);
  int r;
  if (UCollator* collator = CollatorFor(ignoreCase)) {
    r = ucol_strcoll(collator, ka.text.data(), static_cast<int32_t>(ka.text.size()), kb.text.data(),
                     static_cast<int32_t>(kb.text.size()));
  } else {
    r = Order(ka.text, kb.text);
  }
  if (r) return r < 0 ? -1 : 1;
  return Order(ka.special, kb.special);
}

}  // namespace

int lstrcmpW(LPCWSTR a, LPCWSTR b) { return Compare(a, b, false); }

int lstrcmpiW(LPCWSTR a, LPCWSTR b) { return Compare(a, b, true); }
