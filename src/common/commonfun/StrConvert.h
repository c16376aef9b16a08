// Conversions between wide text, UTF-8 and the ANSI code page, a splitter of
// narrow text and comparisons that ignore the case of letters.
#pragma once
#include <string>
#include <string_view>
#include <vector>

// length is in bytes; -1 converts up to the terminating NUL.
std::wstring MultiByteToWide(const char* text, int length, unsigned codePage);
// length is in characters; -1 converts up to the terminating NUL.
std::string WideToMultiByte(const wchar_t* text, int length, unsigned codePage);

std::wstring AnsiToWide(const std::string& text);
std::wstring Utf8ToWide(const std::string& text);
std::string WideToAnsi(const std::wstring& text);
std::string WideToUtf8(const std::wstring& text);
std::string AnsiToUtf8(const std::string& text);
std::string Utf8ToAnsi(const std::string& text);

// Appends every piece between separators to out, blanks (0x20 only) trimmed
// from both ends; empty pieces are kept, so n separators give n + 1 pieces.
void SplitAndTrim(std::vector<std::string>& out, const std::string& text, const std::string& separator);

// The text with its letters lower-cased (std::tolower, byte by byte).
std::string AsciiLower(std::string text);
// Whether text begins with the prefix, which is given in lower case, letters
// compared without case.
bool StartsWithNoCase(std::string_view text, std::string_view lowerPrefix);
// Whether the two are equal, letters compared without case.
bool EqualsNoCase(std::string_view a, std::string_view b);
