// Internal: the text and path encodings shared by the file, shell and
// clipboard functions.
#pragma once
#include <windows.h>

#include <string>
#include <string_view>

namespace win32::detail {

constexpr char32_t kBadCodePoint = 0xFFFFFFFF;

// One code point from UTF-8 at s (n > 0 bytes). Returns the bytes used; an
// ill-formed sequence yields kBadCodePoint and the length of its maximal
// subpart, so each such subpart is replaced once.
size_t DecodeUtf8(const unsigned char* s, size_t n, char32_t* cp);

// Wide text (UTF-32 here) to code points: a surrogate pair is joined; a lone
// surrogate or a value beyond U+10FFFF gives kBadCodePoint.
size_t NextCodePoint(const wchar_t* s, size_t n, char32_t* cp);

// File names are bytes: UTF-8, and bytes that are not UTF-8 travel as the lone
// surrogates U+DC80..U+DCFF so that any native name survives the round trip.
std::string WideToFsBytes(std::wstring_view wide);
std::wstring FsBytesToWide(std::string_view bytes);

// Through the ANSI code page, as the ...A functions convert their arguments.
std::wstring AcpToWide(const char* text);
std::string WideToAcp(std::wstring_view wide);

}  // namespace win32::detail
