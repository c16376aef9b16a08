#include <windows.h>

#include "include/internal/cef_string.h"

std::string CefString::ToString() const {
  if (text_.empty()) return {};
  int n = WideCharToMultiByte(CP_UTF8, 0, text_.data(), static_cast<int>(text_.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(n > 0 ? n : 0), '\0');
  if (n > 0)
    WideCharToMultiByte(CP_UTF8, 0, text_.data(), static_cast<int>(text_.size()), out.data(), n, nullptr, nullptr);
  return out;
}

bool CefString::FromString(const std::string& utf8) {
  text_.clear();
  if (utf8.empty()) return true;
  int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  if (n <= 0) return false;
  text_.resize(static_cast<size_t>(n));
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), text_.data(), n);
  return true;
}
