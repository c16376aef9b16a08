// Framework text. Held as UTF-8 when it came as valid UTF-8, else as wide text
// (the platform's wchar_t); converts between the two on demand, substituting
// invalid input as the platform's conversions do. Page texts of megabytes pass
// through here: kept narrow they are neither widened nor narrowed again.
#pragma once
#include <string>

class CefString {
 public:
  CefString() = default;
  CefString(const char* utf8) { FromString(utf8 ? std::string(utf8) : std::string()); }
  CefString(const std::string& utf8) { FromString(utf8); }
  CefString(std::string&& utf8) { FromString(std::move(utf8)); }
  CefString(const wchar_t* wide) : wide_(wide ? wide : L""), isWide_(true) {}
  CefString(const std::wstring& wide) : wide_(wide), isWide_(true) {}

  std::string ToString() const&;
  std::string ToString() &&;
  std::wstring ToWString() const;
  operator std::string() const& { return ToString(); }
  operator std::string() && { return std::move(*this).ToString(); }
  operator std::wstring() const { return ToWString(); }

  bool FromString(const std::string& utf8) { return FromString(std::string(utf8)); }
  bool FromString(std::string&& utf8);
  bool FromWString(const std::wstring& wide) {
    narrow_.clear();
    wide_ = wide;
    isWide_ = true;
    return true;
  }

  // Widens a narrow text on first use; not for a first call from two threads
  // at once on one shared object.
  const wchar_t* c_str() const;
  // In wide characters, as the wide form counts.
  size_t length() const;
  size_t size() const { return length(); }
  bool empty() const { return isWide_ ? wide_.empty() : narrow_.empty(); }
  void clear() {
    narrow_.clear();
    wide_.clear();
    isWide_ = false;
  }
  int compare(const CefString& o) const;

  friend bool operator==(const CefString& a, const CefString& b) { return a.compare(b) == 0; }
  friend bool operator<(const CefString& a, const CefString& b) { return a.compare(b) < 0; }

 private:
  std::string narrow_;         // the text, when !isWide_ (always valid UTF-8)
  mutable std::wstring wide_;  // the text when isWide_; else c_str's widened copy
  bool isWide_ = false;
};
