#include <windows.h>

#include "include/internal/cef_string.h"

namespace {

// Strict UTF-8 (no overlong forms, surrogates or code points past U+10FFFF):
// exactly what converts to wide text and back unchanged.
bool IsValidUtf8(const std::string& text) {
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const size_t n = text.size();
  for (size_t i = 0; i < n;) {
    const unsigned char b = s[i];
    if (b < 0x80) {
      ++i;
      continue;
    }
    size_t need;
    unsigned char lo = 0x80, hi = 0xBF;
    if (b >= 0xC2 && b <= 0xDF) {
      need = 1;
    } else if (b >= 0xE0 && b <= 0xEF) {
      need = 2;
      if (b == 0xE0) lo = 0xA0;
      if (b == 0xED) hi = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      need = 3;
      if (b == 0xF0) lo = 0x90;
      if (b == 0xF4) hi = 0x8F;
    } else {
      return false;
    }
    if (n - i <= need) return false;
    for (size_t k = 1; k <= need; ++k) {
      if (s[i + k] < lo || s[i + k] > hi) return false;
      lo = 0x80;
      hi = 0xBF;
    }
    i += need + 1;
  }
  return true;
}

std::wstring Widen(const std::string& utf8) {
  if (utf8.empty()) return {};
  int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  if (n <= 0) return {};
  std::wstring out(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
  return out;
}

std::string Narrow(const std::wstring& wide) {
  if (wide.empty()) return {};
  int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(n > 0 ? n : 0), '\0');
  if (n > 0) WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), out.data(), n, nullptr, nullptr);
  return out;
}

}  // namespace

std::string CefString::ToString() const& { return isWide_ ? Narrow(wide_) : narrow_; }

std::string CefString::ToString() && { return isWide_ ? Narrow(wide_) : std::move(narrow_); }

std::wstring CefString::ToWString() const { return isWide_ ? wide_ : Widen(narrow_); }

bool CefString::FromString(std::string&& utf8) {
  wide_.clear();
  if (IsValidUtf8(utf8)) {
    narrow_ = std::move(utf8);
    isWide_ = false;
    return true;
  }
  // Invalid input takes the platform's substitutions once, as wide text.
  narrow_.clear();
  isWide_ = true;
  wide_ = Widen(utf8);
  return !wide_.empty();
}

const wchar_t* CefString::c_str() const {
  if (!isWide_ && wide_.empty() && !narrow_.empty()) wide_ = Widen(narrow_);
  return wide_.c_str();
}

size_t CefString::length() const {
  if (isWide_) return wide_.size();
  size_t count = 0;  // one wide character per code point: every byte that does not continue one
  for (const char c : narrow_) count += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return count;
}

int CefString::compare(const CefString& o) const {
  // Valid UTF-8 orders bytewise as its code points do, as wide text does here.
  if (!isWide_ && !o.isWide_) return narrow_.compare(o.narrow_);
  if (isWide_ && o.isWide_) return wide_.compare(o.wide_);
  return ToWString().compare(o.ToWString());
}
