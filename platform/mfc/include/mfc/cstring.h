// CString (wide) and CStringA (narrow), with the framework's members, and the
// conversion classes CW2A / CA2W. Narrow text is in the ANSI code page
// unless a code page is named. Format takes the Microsoft forms: in a wide
// format %s and %c are wide and %S and %C narrow (the other way round in a
// narrow one), %ld is 32 bits, %I64d and %lld 64 bits.
#pragma once
#include <windows.h>

#include <algorithm>
#include <cstdarg>
#include <string>
#include <type_traits>

#ifndef _T
// Fixes the generic text type as wide and builds the string classes on one template around a
// std::basic_string. The interface counts in int and accepts null pointers in many places, while
// small private helpers map negative numbers, npos and null to what the standard string takes.
// Text of the other width passes through ToWide or ToNarrow, both in the string's converting
// constructors and in the separate conversion classes, which keep a result only as long as they
// live.
typedef wchar_t TCHAR;
typedef wchar_t _TCHAR;
typedef LPWSTR LPTSTR;
typedef LPCWSTR LPCTSTR;
#define _T(x) L##x
#define __T(x) L##x
#define _TEXT(x) L##x
#endif
#ifndef TEXT
#define TEXT(x) L##x
#endif

namespace afx {
// Narrow and wide text through a code page, invalid input substituted.
std::wstring ToWide(const char* text, UINT codePage = CP_ACP);
std::string ToNarrow(const wchar_t* text, UINT codePage = CP_ACP);
// The format's width selects the overload, so the template's formatting members reach the right
// one through their own Char.
std::wstring FormatV(const wchar_t* format, va_list args);
std::string FormatV(const char* format, va_list args);

template <class Char>
class StringT {
 public:
  using Str = std::basic_string<Char>;
  using PXSTR = Char*;
  using PCXSTR = const Char*;
  // For a wide string this is true for char and false for wchar_t or int. It keeps the converting
  // templates out of overload resolution for text of the string's own width.
  template <class Other>
  static constexpr bool IsOtherChar =
      !std::is_same_v<Other, Char> && (std::is_same_v<Other, char> || std::is_same_v<Other, wchar_t>);

  StringT() = default;
  StringT(const StringT&) = default;
  StringT(StringT&&) noexcept = default;
  StringT& operator=(const StringT&) = default;
  StringT& operator=(StringT&&) noexcept = default;
  StringT(PCXSTR s) : m_s(s ? s : Nil()) {}
  // Copies exactly length characters without looking for a NUL, so s must have that many. A
  // negative length gives an empty string.
  StringT(PCXSTR s, int length) : m_s(s ? Str(s, static_cast<size_t>(std::max(0, length))) : Str()) {}
  StringT(Char c, int repeat = 1) : m_s(static_cast<size_t>(std::max(0, repeat)), c) {}
  // The other width, converted through the ANSI code page.
  template <class Other, class = std::enable_if_t<IsOtherChar<Other>>>
  StringT(const Other* s) : m_s(Convert(s)) {}
  // Goes through a plain pointer, so the conversion sees the text only up to its first NUL.
  template <class Other, class = std::enable_if_t<IsOtherChar<Other>>>
  StringT(const StringT<Other>& s) : m_s(Convert(s.GetString())) {}

  StringT& operator=(PCXSTR s) {
    m_s = s ? s : Nil();
    return *this;
  }
  StringT& operator=(Char c) {
    m_s.assign(1, c);
    return *this;
  }
  template <class Other, class = std::enable_if_t<IsOtherChar<Other>>>
  StringT& operator=(const Other* s) {
    m_s = Convert(s);
    return *this;
  }
  StringT& operator+=(const StringT& s) {
    m_s += s.m_s;
    return *this;
  }
  StringT& operator+=(PCXSTR s) {
    if (s) m_s += s;
    return *this;
  }
  StringT& operator+=(Char c) {
    m_s += c;
    return *this;
  }

  // The pointer belongs to this string and holds only until the text is next changed or the string
  // is destroyed.
  operator PCXSTR() const noexcept { return m_s.c_str(); }
  PCXSTR GetString() const noexcept { return m_s.c_str(); }
  int GetLength() const noexcept { return static_cast<int>(m_s.size()); }
  bool IsEmpty() const noexcept { return m_s.empty(); }
  void Empty() noexcept { m_s.clear(); }
  // The range is checked: a negative index turns into a huge size_t, and like an index at or past
  // the length it throws std::out_of_range.
  Char GetAt(int i) const { return m_s.at(static_cast<size_t>(i)); }
  Char operator[](int i) const { return GetAt(i); }
  void SetAt(int i, Char c) { m_s.at(static_cast<size_t>(i)) = c; }

  // A buffer of at least minLength characters plus the terminator, holding
  // the text; ReleaseBuffer sets the length (-1: up to the first NUL).
  PXSTR GetBuffer() { return m_s.data(); }
  // Growing changes the length at once, with NULs as filler, so ReleaseBuffer has to follow. With
  // "ab", GetBuffer(10) makes the length 10; after the caller writes "hello" and a NUL,
  // ReleaseBuffer() cuts it to 5. A smaller minLength never shortens the text.
  PXSTR GetBuffer(int minLength) {
    if (minLength > GetLength()) m_s.resize(static_cast<size_t>(minLength));
    return m_s.data();
  }
  // Unlike GetBuffer(minLength), this also cuts longer text down to length.
  PXSTR GetBufferSetLength(int length) {
    m_s.resize(static_cast<size_t>(std::max(0, length)));
    return m_s.data();
  }
  void ReleaseBuffer(int newLength = -1) {
    size_t n = newLength < 0 ? std::char_traits<Char>::length(m_s.c_str()) : static_cast<size_t>(newLength);
    // The minimum means a release can only shorten: 10 on a text of 3 characters leaves 3.
    m_s.resize(std::min(n, m_s.size()));
  }
  void ReleaseBufferSetLength(int newLength) { ReleaseBuffer(newLength); }
  void Preallocate(int length) { m_s.reserve(static_cast<size_t>(std::max(0, length))); }

  int Compare(PCXSTR s) const { return Sign(m_s.compare(s ? s : Nil())); }
  int CompareNoCase(PCXSTR s) const;
  int Find(Char c, int start = 0) const { return Pos(m_s.find(c, Start(start))); }
  // A start past the end finds nothing and gives -1. An empty s is found at start itself.
  int Find(PCXSTR s, int start = 0) const { return s ? Pos(m_s.find(s, Start(start))) : -1; }
  int ReverseFind(Char c) const { return Pos(m_s.rfind(c)); }
  int FindOneOf(PCXSTR set) const { return set ? Pos(m_s.find_first_of(set)) : -1; }

  StringT Left(int count) const { return FromStr(m_s.substr(0, Count(count))); }
  // Limiting n to the length keeps the subtraction from wrapping: Right(5) of "abc" has n = 3 and
  // returns the whole text.
  StringT Right(int count) const {
    size_t n = std::min(Count(count), m_s.size());
    return FromStr(m_s.substr(m_s.size() - n));
  }
  // A first equal to the length gives an empty string; it must not be greater, since substr then
  // throws std::out_of_range.
  StringT Mid(int first) const { return FromStr(m_s.substr(Start(first))); }
  StringT Mid(int first, int count) const { return FromStr(m_s.substr(Start(first), Count(count))); }

  StringT& MakeUpper();
  StringT& MakeLower();
  StringT& MakeReverse() {
    // assign builds a temporary string from the iterators first, so the text is not overwritten
    // while it is being read.
    m_s.assign(m_s.rbegin(), m_s.rend());
    return *this;
  }
  StringT& TrimLeft() { return TrimLeft(Blanks()); }
  StringT& TrimRight() { return TrimRight(Blanks()); }
  StringT& Trim() { return TrimRight().TrimLeft(); }
  StringT& TrimLeft(Char c) { return TrimLeft(Str(1, c).c_str()); }
  StringT& TrimRight(Char c) { return TrimRight(Str(1, c).c_str()); }
  StringT& Trim(Char c) { return TrimRight(c).TrimLeft(c); }
  StringT& TrimLeft(PCXSTR set) {
    // When every character is in the set the search gives npos, and the minimum turns that into
    // the length, which erases everything.
    m_s.erase(0, std::min(m_s.find_first_not_of(set), m_s.size()));
    return *this;
  }
  StringT& TrimRight(PCXSTR set) {
    size_t last = m_s.find_last_not_of(set);
    m_s.erase(last == Str::npos ? 0 : last + 1);
    return *this;
  }
  StringT& Trim(PCXSTR set) { return TrimRight(set).TrimLeft(set); }

  int Replace(Char from, Char to) {
    int n = 0;
    for (auto& c : m_s)
      if (c == from) c = to, ++n;
    return n;
  }
  int Replace(PCXSTR from, PCXSTR to);
  int Remove(Char c) {
    size_t before = m_s.size();
    m_s.erase(std::remove(m_s.begin(), m_s.end(), c), m_s.end());
    return static_cast<int>(before - m_s.size());
  }
  int Insert(int at, Char c) { return Insert(at, Str(1, c).c_str()); }
  int Insert(int at, PCXSTR s) {
    // A position past the end appends: Insert(9, "x") on "abc" gives "abcx" and returns 4.
    if (s) m_s.insert(std::min(Start(at), m_s.size()), s);
    return GetLength();
  }
  int Delete(int at, int count = 1) {
    // erase throws for a position past the end, so the test turns that case into no change.
    // Delete(4, 10) on "abcdef" leaves "abcd", because erase limits the count itself.
    if (static_cast<size_t>(std::max(0, at)) < m_s.size()) m_s.erase(Start(at), Count(count));
    return GetLength();
  }
  void Append(PCXSTR s) { *this += s; }
  void Append(const StringT& s) { *this += s; }
  void AppendChar(Char c) { m_s += c; }
  // The next token after start (skipping leading delimiters); start becomes
  // -1 and the result empty when none is left.
  StringT Tokenize(PCXSTR delimiters, int& start) const;

  // Variable arguments get no conversion to a pointer, so pass a string object as GetString().
  void Format(PCXSTR format, ...) {
    va_list args;
    va_start(args, format);
    // The result is complete before m_s is replaced, so an argument may point into this string's
    // own text. The afx:: is needed because the member FormatV hides the free functions.
    m_s = afx::FormatV(format, args);
    va_end(args);
  }
  void AppendFormat(PCXSTR format, ...) {
    va_list args;
    va_start(args, format);
    m_s += afx::FormatV(format, args);
    va_end(args);
  }
  void FormatV(PCXSTR format, va_list args) { m_s = afx::FormatV(format, args); }
  void AppendFormatV(PCXSTR format, va_list args) { m_s += afx::FormatV(format, args); }

  // The string of the program's string table; false when it has none.
  BOOL LoadString(UINT id);

  const Str& Std() const noexcept { return m_s; }

  friend StringT operator+(const StringT& a, const StringT& b) { return FromStr(a.m_s + b.m_s); }
  friend StringT operator+(const StringT& a, PCXSTR b) { return FromStr(a.m_s + (b ? b : Nil())); }
  friend StringT operator+(PCXSTR a, const StringT& b) { return FromStr((a ? a : Nil()) + b.m_s); }
  friend StringT operator+(const StringT& a, Char b) { return FromStr(a.m_s + b); }
  friend StringT operator+(Char a, const StringT& b) { return FromStr(a + b.m_s); }
  friend bool operator==(const StringT& a, const StringT& b) { return a.m_s == b.m_s; }
  // The pointer overloads match exactly. Without them, comparing with a literal would be ambiguous
  // between converting the literal to a string and converting the string to a pointer.
  friend bool operator==(const StringT& a, PCXSTR b) { return a.Compare(b) == 0; }
  friend bool operator==(PCXSTR a, const StringT& b) { return b.Compare(a) == 0; }
  friend bool operator!=(const StringT& a, const StringT& b) { return a.m_s != b.m_s; }
  friend bool operator!=(const StringT& a, PCXSTR b) { return a.Compare(b) != 0; }
  friend bool operator!=(PCXSTR a, const StringT& b) { return b.Compare(a) != 0; }
  friend bool operator<(const StringT& a, const StringT& b) { return a.m_s < b.m_s; }
  friend bool operator>(const StringT& a, const StringT& b) { return a.m_s > b.m_s; }
  friend bool operator<=(const StringT& a, const StringT& b) { return a.m_s <= b.m_s; }
  friend bool operator>=(const StringT& a, const StringT& b) { return a.m_s >= b.m_s; }

 private:
  static PCXSTR Nil() {
    static const Char none[1] = {0};
    return none;
  }
  // The branch is chosen at compile time, as a literal of the other width would not convert to
  // PCXSTR.
  static PCXSTR Blanks() {
    if constexpr (std::is_same_v<Char, wchar_t>)
      return L" \t\r\n\v\f";
    else
      return " \t\r\n\v\f";
  }
  // Moves the whole string in, embedded NULs included, where the pointer constructor would stop at
  // the first one.
  static StringT FromStr(Str s) {
    StringT r;
    r.m_s = std::move(s);
    return r;
  }
  template <class Other>
  static Str Convert(const Other* s);
  static int Sign(int v) { return v < 0 ? -1 : (v > 0 ? 1 : 0); }
  static int Pos(size_t p) { return p == Str::npos ? -1 : static_cast<int>(p); }
  static size_t Start(int i) { return static_cast<size_t>(std::max(0, i)); }
  // Without the clamp a count of -1 would become npos and mean the rest of the text instead of
  // nothing.
  static size_t Count(int n) { return static_cast<size_t>(std::max(0, n)); }

  Str m_s;
};

// The first template<> fixes the string's own width, the second the source's. These two
// specialisations are the only definitions of Convert here and must come before any use that would
// instantiate it.
template <>
template <>
inline std::wstring StringT<wchar_t>::Convert<char>(const char* s) {
  return afx::ToWide(s);
}
template <>
template <>
inline std::string StringT<char>::Convert<wchar_t>(const wchar_t* s) {
  return afx::ToNarrow(s);
}

// Stops each including file from instantiating the non-inline members itself; one source file has
// to supply both instantiations.
extern template class StringT<wchar_t>;
extern template class StringT<char>;
}  // namespace afx

typedef afx::StringT<wchar_t> CStringW;
typedef afx::StringT<char> CStringA;
typedef CStringW CString;

// ATL's conversion classes: the converted text lives as long as the object.
class CW2A {
 public:
  explicit CW2A(LPCWSTR text, UINT codePage = CP_ACP) : m_text(afx::ToNarrow(text, codePage)), m_null(!text) {}
  // The pointer is into m_text. A temporary CW2A serves as a call argument, but a pointer kept
  // after that statement dangles, so name the object to keep the text. Null input comes back as
  // null, not as an empty string.
  operator LPSTR() const { return m_null ? nullptr : const_cast<LPSTR>(m_text.c_str()); }

 private:
  std::string m_text;
  bool m_null;
};
class CA2W {
 public:
  explicit CA2W(LPCSTR text, UINT codePage = CP_ACP) : m_text(afx::ToWide(text, codePage)), m_null(!text) {}
  operator LPWSTR() const { return m_null ? nullptr : const_cast<LPWSTR>(m_text.c_str()); }

 private:
  std::wstring m_text;
  bool m_null;
};
// Wide to wide needs no conversion: this keeps the caller's pointer without copying, so the source
// text must outlive its use. The code page is ignored and null passes through.
class CW2W {
 public:
  explicit CW2W(LPCWSTR text, UINT = CP_ACP) : m_text(text) {}
  operator LPWSTR() const { return const_cast<LPWSTR>(m_text); }

 private:
  LPCWSTR m_text;
};
// T stands for wide here, so T to A converts, while T to W and W to T only pass the pointer on.
// The names with C are the same types and also yield non-const pointers.
typedef CW2A CT2A;
typedef CW2A CT2CA;
typedef CA2W CA2T;
typedef CA2W CA2CT;
typedef CA2W CA2CW;
typedef CW2W CT2W;
typedef CW2W CT2CW;
typedef CW2W CW2T;
typedef CW2W CW2CT;
