/*
 * Converts text between wide strings holding UTF-32 and bytes, using its own coder for UTF-8 and
 * iconv for other code pages. The two Windows-style conversion calls resolve the code page, check
 * the arguments, build the whole result in a string, then return its length or copy it into the
 * caller's buffer. The ANSI helpers call them twice, first to measure and then to fill. File names
 * take a separate path that carries undecodable bytes as lone surrogates. The ANSI code page is
 * one atomic shared by the process, while iconv descriptors belong to a thread.
 */
#include <iconv.h>
#include <win32/test/codepage.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "textcodec.h"

namespace win32::detail {

size_t DecodeUtf8(const unsigned char* s, size_t n, char32_t* cp) {
  const unsigned char b = s[0];
  if (b < 0x80) {
    *cp = b;
    return 1;
  }
  size_t need;
  char32_t c;
  // Bounds for the second byte only. After E0 it must be at least A0, so the overlong E0 80 80 is
  // rejected.
  unsigned char lo = 0x80, hi = 0xBF;
  // C0 and C1 could only start overlong forms, so they fall to the last branch with stray
  // continuation bytes and F5 and above.
  if (b >= 0xC2 && b <= 0xDF) {
    need = 1;
    c = b & 0x1F;
  } else if (b >= 0xE0 && b <= 0xEF) {
    need = 2;
    c = b & 0x0F;
    if (b == 0xE0) lo = 0xA0;
    if (b == 0xED) hi = 0x9F;  // no surrogates
  } else if (b >= 0xF0 && b <= 0xF4) {
    need = 3;
    c = b & 0x07;
    if (b == 0xF0) lo = 0x90;
    if (b == 0xF4) hi = 0x8F;  // nothing beyond U+10FFFF
  } else {
    *cp = kBadCodePoint;
    return 1;
  }
  for (size_t i = 1; i <= need; ++i) {
    if (i >= n || s[i] < lo || s[i] > hi) {
      *cp = kBadCodePoint;
      // The offending byte is not consumed: E2 82 41 returns 2 here, and the next call decodes 41
      // by itself.
      return i;
    }
    lo = 0x80;
    hi = 0xBF;
    c = (c << 6) | (s[i] & 0x3F);
  }
  *cp = c;
  return need + 1;
}

size_t NextCodePoint(const wchar_t* s, size_t n, char32_t* cp) {
  const auto c = static_cast<uint32_t>(s[0]);
  if (c >= 0xD800 && c <= 0xDBFF && n > 1) {
    const auto d = static_cast<uint32_t>(s[1]);
    // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = U+1F600.
    if (d >= 0xDC00 && d <= 0xDFFF) {
      *cp = 0x10000 + ((c - 0xD800) << 10) + (d - 0xDC00);
      return 2;
    }
  }
  *cp = (c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF ? kBadCodePoint : c;
  return 1;
}

namespace {
// Does not validate c, so callers replace kBadCodePoint first. U+20AC takes the three-byte branch
// and becomes E2 82 AC.
void AppendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}
}  // namespace

std::string WideToFsBytes(std::wstring_view wide) {
  std::string out;
  out.reserve(wide.size());
  for (size_t i = 0; i < wide.size();) {
    const auto raw = static_cast<uint32_t>(wide[i]);
    // Must come before NextCodePoint, which would report the lone surrogate as bad and lose the
    // byte. U+DCE9 becomes byte E9.
    if (raw >= 0xDC80 && raw <= 0xDCFF) {
      out += static_cast<char>(raw - 0xDC00);
      ++i;
      continue;
    }
    char32_t cp;
    i += NextCodePoint(wide.data() + i, wide.size() - i, &cp);
    AppendUtf8(out, cp == kBadCodePoint ? 0xFFFD : cp);
  }
  return out;
}

std::wstring FsBytesToWide(std::string_view bytes) {
  std::wstring out;
  out.reserve(bytes.size());
  const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
  for (size_t i = 0; i < bytes.size();) {
    char32_t cp;
    size_t used = DecodeUtf8(s + i, bytes.size() - i, &cp);
    if (cp == kBadCodePoint) {
      // Rejected bytes are always 0x80 or above, so the results stay within U+DC80..U+DCFF, the
      // range WideToFsBytes turns back into bytes.
      for (size_t k = 0; k < used; ++k) out += static_cast<wchar_t>(0xDC00 + s[i + k]);
    } else {
      out += static_cast<wchar_t>(cp);
    }
    i += used;
  }
  return out;
}

}  // namespace win32::detail

using namespace win32::detail;

namespace {
std::atomic<UINT> g_ansiCodePage{CP_UTF8};

// One step is enough because SetAnsiCodePage refuses to store any of these three placeholders.
UINT ResolveCodePage(UINT cp) {
  if (cp == CP_ACP || cp == CP_OEMCP || cp == CP_THREAD_ACP) return g_ansiCodePage.load();
  return cp;
}

// Descriptors are costly to open and not thread-safe: one per thread and
// direction.
iconv_t Converter(UINT cp, bool toWide) {
  struct Cache {
    std::map<std::pair<UINT, bool>, iconv_t> cds;
    ~Cache() {
      for (auto& [k, cd] : cds)
        if (cd != reinterpret_cast<iconv_t>(-1)) iconv_close(cd);
    }
  };
  thread_local Cache cache;
  // A failed open stays cached as -1, so an unsupported page is tried once per thread and
  // direction.
  auto [it, added] = cache.cds.try_emplace({cp, toWide}, reinterpret_cast<iconv_t>(-1));
  if (added) {
    std::string name = "CP" + std::to_string(cp);
    it->second = toWide ? iconv_open("WCHAR_T", name.c_str()) : iconv_open(name.c_str(), "WCHAR_T");
  }
  return it->second;
}

bool KnownCodePage(UINT cp) { return cp == CP_UTF8 || Converter(cp, true) != reinterpret_cast<iconv_t>(-1); }

// The character Windows gives for input the code page cannot map.
wchar_t UnicodeDefaultChar(UINT cp) { return (cp == 932 || cp == 936 || cp == 949 || cp == 950) ? L'\u30FB' : L'?'; }

// On a strict failure the text decoded so far remains in out; the caller must discard it.
bool DecodeUtf8Text(const char* text, size_t n, bool strict, std::wstring* out) {
  const auto* s = reinterpret_cast<const unsigned char*>(text);
  for (size_t i = 0; i < n;) {
    char32_t cp;
    i += DecodeUtf8(s + i, n - i, &cp);
    if (cp == kBadCodePoint) {
      if (strict) return false;
      cp = 0xFFFD;
    }
    *out += static_cast<wchar_t>(cp);
  }
  return true;
}

bool DecodeIconv(UINT cp, const char* text, size_t n, bool strict, std::wstring* out) {
  iconv_t cd = Converter(cp, true);
  // The descriptor is reused between calls, so shift state left by an earlier conversion has to be
  // cleared.
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  char* in = const_cast<char*>(text);
  size_t inLeft = n;
  std::vector<wchar_t> buf(n + 1);
  while (inLeft > 0) {
    char* o = reinterpret_cast<char*>(buf.data());
    size_t oLeft = buf.size() * sizeof(wchar_t);
    size_t r = iconv(cd, &in, &inLeft, &o, &oLeft);
    // iconv advances o past what it wrote even when it stops on an error, so the good prefix is
    // kept before r is examined.
    out->append(buf.data(), reinterpret_cast<wchar_t*>(o) - buf.data());
    if (r != static_cast<size_t>(-1)) break;
    // A full buffer is no failure: in and inLeft already point at the rest, and the next round
    // continues there.
    if (errno == E2BIG) continue;
    if (strict) return false;
    *out += UnicodeDefaultChar(cp);
    if (errno == EINVAL) break;  // cut off at the end
    // Skip a single byte and retry from the next one with a reset state, so one bad byte does not
    // swallow the text after it.
    ++in;
    --inLeft;
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
  }
  return true;
}

// Appends the code page's form of one code point; false when it has none.
bool EncodeIconv(iconv_t cd, char32_t cp, std::string* out) {
  wchar_t w = static_cast<wchar_t>(cp);
  char* in = reinterpret_cast<char*>(&w);
  size_t inLeft = sizeof w;
  char buf[16];
  char* o = buf;
  size_t oLeft = sizeof buf;
  if (iconv(cd, &in, &inLeft, &o, &oLeft) == static_cast<size_t>(-1)) {
    // Leaves the shared descriptor usable for the next character.
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    return false;
  }
  out->append(buf, o - buf);
  return true;
}

// The checks both directions make, in the order Windows reports them.
bool CheckArguments(bool haveInput, int inLength, int outSize, bool haveOutput, UINT cp, DWORD flags, DWORD allowed) {
  // A length of -1 passes and means null-terminated. A null output is accepted only with size 0,
  // which asks for the length.
  if (!haveInput || inLength == 0 || inLength < -1 || outSize < 0 || (outSize > 0 && !haveOutput)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  if (flags & ~allowed) {
    SetLastError(ERROR_INVALID_FLAGS);
    return false;
  }
  if (!KnownCodePage(cp)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  return true;
}

// Size 0 only measures. A buffer that is too small is left untouched, and no terminator is added.
int Deliver(const wchar_t* data, size_t size, LPWSTR wide, int cch) {
  if (cch == 0) return static_cast<int>(size);
  if (size > static_cast<size_t>(cch)) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  std::copy(data, data + size, wide);
  return static_cast<int>(size);
}
}  // namespace

int MultiByteToWideChar(UINT codePage, DWORD flags, LPCSTR multiByte, int cbMultiByte, LPWSTR wide, int cchWide) {
  const UINT cp = ResolveCodePage(codePage);
  // The allowed set follows the resolved page, so CP_ACP with MB_PRECOMPOSED fails while the ANSI
  // page is UTF-8.
  const DWORD allowed = cp == CP_UTF8 ? MB_ERR_INVALID_CHARS : (MB_PRECOMPOSED | MB_ERR_INVALID_CHARS | 0x6);
  if (!CheckArguments(multiByte != nullptr, cbMultiByte, cchWide, wide != nullptr, cp, flags, allowed)) return 0;
  // With -1 the terminator is converted and counted, so "ab" yields 3. With an explicit length the
  // output ends in a terminator only if the input did.
  const size_t n = cbMultiByte == -1 ? std::strlen(multiByte) + 1 : static_cast<size_t>(cbMultiByte);
  const bool strict = (flags & MB_ERR_INVALID_CHARS) != 0;
  std::wstring out;
  bool ok = cp == CP_UTF8 ? DecodeUtf8Text(multiByte, n, strict, &out) : DecodeIconv(cp, multiByte, n, strict, &out);
  if (!ok) {
    SetLastError(ERROR_NO_UNICODE_TRANSLATION);
    return 0;
  }
  return Deliver(out.data(), out.size(), wide, cchWide);
}

int WideCharToMultiByte(UINT codePage, DWORD flags, LPCWSTR wide, int cchWide, LPSTR multiByte, int cbMultiByte,
                        LPCSTR defaultChar, LPBOOL usedDefaultChar) {
  const UINT cp = ResolveCodePage(codePage);
  const DWORD allowed = cp == CP_UTF8 ? WC_ERR_INVALID_CHARS : (WC_NO_BEST_FIT_CHARS | 0x200 | 0x40 | 0x20 | 0x10);
  if (!CheckArguments(wide != nullptr, cchWide, cbMultiByte, multiByte != nullptr, cp, flags, allowed)) return 0;
  // The UTF-8 path substitutes U+FFFD and never uses a default character, so both arguments must
  // be null.
  if (cp == CP_UTF8 && (defaultChar || usedDefaultChar)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const size_t n = cchWide == -1 ? std::wcslen(wide) + 1 : static_cast<size_t>(cchWide);
  std::string out;
  bool usedDefault = false;
  // Takes at most two bytes from defaultChar; null or an empty string selects "?".
  const std::string fallback = defaultChar && *defaultChar ? std::string(defaultChar, strnlen(defaultChar, 2)) : "?";
  iconv_t cd = cp == CP_UTF8 ? nullptr : Converter(cp, false);
  for (size_t i = 0; i < n;) {
    char32_t c;
    i += NextCodePoint(wide + i, n - i, &c);
    if (cp == CP_UTF8) {
      if (c == kBadCodePoint) {
        if (flags & WC_ERR_INVALID_CHARS) {
          SetLastError(ERROR_NO_UNICODE_TRANSLATION);
          return 0;
        }
        c = 0xFFFD;
      }
      AppendUtf8(out, c);
    } else if (c == kBadCodePoint || !EncodeIconv(cd, c, &out)) {
      // Reached for malformed input as well as for characters the page lacks; a joined surrogate
      // pair gets one fallback, not two.
      out += fallback;
      usedDefault = true;
    }
  }
  // Set before the size checks, so it is also valid after a measuring call or a too-small buffer.
  if (usedDefaultChar) *usedDefaultChar = usedDefault ? TRUE : FALSE;
  if (cbMultiByte == 0) return static_cast<int>(out.size());
  if (out.size() > static_cast<size_t>(cbMultiByte)) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  std::memcpy(multiByte, out.data(), out.size());
  return static_cast<int>(out.size());
}

UINT GetACP() { return g_ansiCodePage.load(); }
UINT GetOEMCP() { return g_ansiCodePage.load(); }

namespace win32::detail {
std::wstring AcpToWide(const char* text) {
  // Empty text returns early because the conversion rejects length 0 and would set an error.
  if (!text || !*text) return {};
  const int len = static_cast<int>(std::strlen(text));
  // The explicit length keeps the terminator out of the count, so the string is exactly as long as
  // the text. A failed measurement returns 0 and yields an empty string.
  std::wstring out(static_cast<size_t>(MultiByteToWideChar(CP_ACP, 0, text, len, nullptr, 0)), L'\0');
  if (!out.empty()) MultiByteToWideChar(CP_ACP, 0, text, len, out.data(), static_cast<int>(out.size()));
  return out;
}

std::string WideToAcp(std::wstring_view wide) {
  if (wide.empty()) return {};
  const int len = static_cast<int>(wide.size());
  std::string out(static_cast<size_t>(WideCharToMultiByte(CP_ACP, 0, wide.data(), len, nullptr, 0, nullptr, nullptr)),
                  '\0');
  if (!out.empty())
    WideCharToMultiByte(CP_ACP, 0, wide.data(), len, out.data(), static_cast<int>(out.size()), nullptr, nullptr);
  return out;
}
}  // namespace win32::detail

namespace win32test {
bool SetAnsiCodePage(UINT codePage) {
  // Storing a placeholder would make ResolveCodePage return a value that names no real page. On
  // refusal the current page stays in force.
  if (codePage == CP_ACP || codePage == CP_OEMCP || codePage == CP_THREAD_ACP || !KnownCodePage(codePage)) return false;
  g_ansiCodePage.store(codePage);
  return true;
}
}  // namespace win32test
