/*
 * Converts text between code pages through UTF-16 and supplies small helpers for splitting and
 * caseless comparison. Both converters first ask Windows for the size, then fill a string of that
 * size, and the named wrappers pass explicit lengths to them. Empty input and failed conversion
 * both come back as an empty string, so callers cannot tell them apart.
 */
#include "common/commonfun/StrConvert.h"

#include <windows.h>

#include <cctype>

std::wstring MultiByteToWide(const char* text, int length, unsigned codePage) {
  if (text == nullptr || length < -1) return std::wstring();
  // Without an output buffer the call only counts. A length of 0 makes it fail with 0, which is
  // how empty input reaches the empty result below.
  int needed = MultiByteToWideChar(codePage, 0, text, length, nullptr, 0);
  if (length == -1 && needed > 0) --needed;  // the count included the NUL
  if (needed <= 0) return std::wstring();
  std::wstring result(static_cast<size_t>(needed), L'\0');
  // With -1 the terminator is written too; the string's own one takes it.
  const int room = length == -1 ? needed + 1 : needed;
  if (MultiByteToWideChar(codePage, 0, text, length, result.data(), room) <= 0) return std::wstring();
  return result;
}

std::string WideToMultiByte(const wchar_t* text, int length, unsigned codePage) {
  if (text == nullptr || length < -1) return std::string();
  int needed = WideCharToMultiByte(codePage, 0, text, length, nullptr, 0, nullptr, nullptr);
  if (length == -1 && needed > 0) --needed;
  if (needed <= 0) return std::string();
  std::string result(static_cast<size_t>(needed), '\0');
  // For "abc" with -1 the first call counts 4, needed drops to 3, and room is 4 again so that the
  // terminator fits.
  const int room = length == -1 ? needed + 1 : needed;
  if (WideCharToMultiByte(codePage, 0, text, length, result.data(), room, nullptr, nullptr) <= 0) return std::string();
  return result;
}

std::wstring AnsiToWide(const std::string& text) {
  return MultiByteToWide(text.data(), static_cast<int>(text.size()), CP_ACP);
}

std::wstring Utf8ToWide(const std::string& text) {
  return MultiByteToWide(text.data(), static_cast<int>(text.size()), CP_UTF8);
}

std::string WideToAnsi(const std::wstring& text) {
  return WideToMultiByte(text.data(), static_cast<int>(text.size()), CP_ACP);
}

std::string WideToUtf8(const std::wstring& text) {
  return WideToMultiByte(text.data(), static_cast<int>(text.size()), CP_UTF8);
}

std::string AnsiToUtf8(const std::string& text) {
  // The two code pages have no direct conversion, so UTF-16 is the middle step.
  const std::wstring wide = AnsiToWide(text);
  return wide.empty() ? std::string() : WideToUtf8(wide);
}

std::string Utf8ToAnsi(const std::string& text) {
  const std::wstring wide = Utf8ToWide(text);
  return wide.empty() ? std::string() : WideToAnsi(wide);
}

void SplitAndTrim(std::vector<std::string>& out, const std::string& text, const std::string& separator) {
  if (text.empty() || separator.empty()) return;
  auto trimmed = [](const std::string& piece) {
    const size_t first = piece.find_first_not_of(' ');
    if (first == std::string::npos) return std::string();
    return piece.substr(first, piece.find_last_not_of(' ') - first + 1);
  };
  size_t pos = 0;
  for (;;) {
    const size_t hit = text.find(separator, pos);
    if (hit == std::string::npos) {
      out.push_back(trimmed(text.substr(pos)));
      return;
    }
    out.push_back(trimmed(text.substr(pos, hit - pos)));
    // The search resumes after the whole separator: "a, b," split at "," gives "a", "b" and an
    // empty last piece.
    pos = hit + separator.size();
  }
}

namespace {
// std::tolower is undefined for negative values, which a signed char holds for bytes above 127,
// hence the unsigned cast.
char LowerByte(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }
}  // namespace

std::string AsciiLower(std::string text) {
  for (char& c : text) c = LowerByte(c);
  return text;
}

bool StartsWithNoCase(std::string_view text, std::string_view lowerPrefix) {
  if (text.size() < lowerPrefix.size()) return false;
  for (size_t i = 0; i < lowerPrefix.size(); ++i)
    if (LowerByte(text[i]) != lowerPrefix[i]) return false;
  return true;
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (LowerByte(a[i]) != LowerByte(b[i])) return false;
  return true;
}
