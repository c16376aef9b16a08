// Framework text. Held as wide text (the platform's wchar_t); converts to and
// from UTF-8, substituting invalid input as the platform's conversions do.
#pragma once
#include <string>

class CefString {
 public:
  CefString() = default;
  CefString(const char* utf8) { FromString(utf8 ? std::string(utf8) : std::string()); }
  CefString(const std::string& utf8) { FromString(utf8); }
  CefString(const wchar_t* wide) : text_(wide ? wide : L"") {}
  CefString(const std::wstring& wide) : text_(wide) {}

  std::string ToString() const;
  std::wstring ToWString() const { return text_; }
  operator std::string() const { return ToString(); }
  operator std::wstring() const { return text_; }

  bool FromString(const std::string& utf8);
  bool FromWString(const std::wstring& wide) {
    text_ = wide;
    return true;
  }

  const wchar_t* c_str() const { return text_.c_str(); }
  size_t length() const { return text_.length(); }
  size_t size() const { return text_.size(); }
  bool empty() const { return text_.empty(); }
  void clear() { text_.clear(); }
  int compare(const CefString& o) const { return text_.compare(o.text_); }

  friend bool operator==(const CefString& a, const CefString& b) { return a.text_ == b.text_; }
  friend bool operator<(const CefString& a, const CefString& b) { return a.text_ < b.text_; }

 private:
  std::wstring text_;
};
