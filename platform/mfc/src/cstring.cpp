// CString's out-of-line members and the Microsoft-style formatting engine.
#include <afx.h>

#include <cstdio>
#include <cwctype>

namespace {

// Formats, converts and edits text for both character widths from one set of templates. FormatV
// enters Format, which reads one conversion at a time, takes its argument from the list and
// appends the result; numbers go through NumberSpec and Printf in narrow characters and are
// widened by AppendAscii, while text goes through FromWide or FromNarrow and then AppendPadded.
// The StringT members work on m_s directly, and ToWide and ToNarrow carry text across code pages.
template <class Char>
constexpr bool kWide = std::is_same_v<Char, wchar_t>;

template <class Char>
bool IsDigit(Char c) {
  return c >= '0' && c <= '9';
}

enum class Length { Default, Char, Short, Long32, Long64 };

// Going through unsigned char keeps a byte above 127 from being sign-extended when Char is wider.
template <class Char>
void AppendAscii(std::basic_string<Char>& out, const char* s) {
  for (; *s; ++s) out += static_cast<Char>(static_cast<unsigned char>(*s));
}

template <class Char>
std::basic_string<Char> FromWide(const wchar_t* s) {
  if constexpr (kWide<Char>)
    return s;
  else
    return afx::ToNarrow(s);
}
template <class Char>
std::basic_string<Char> FromNarrow(const char* s) {
  if constexpr (kWide<Char>)
    return afx::ToWide(s);
  else
    return s;
}

// Text padded to the width (left-aligned with '-') after cutting it to the
// precision.
template <class Char>
void AppendPadded(std::basic_string<Char>& out, std::basic_string<Char> text, const std::string& flags, int width,
                  int precision) {
  // A negative precision means no cut. For "%-6.3s" and "abcdef" the text becomes "abc" and then
  // gets three spaces on the right.
  if (precision >= 0 && text.size() > static_cast<size_t>(precision)) text.resize(static_cast<size_t>(precision));
  const size_t pad = width > 0 && text.size() < static_cast<size_t>(width) ? width - text.size() : 0;
  const bool left = flags.find('-') != std::string::npos;
  if (!left) out.append(pad, static_cast<Char>(' '));
  out += text;
  if (left) out.append(pad, static_cast<Char>(' '));
}

// Rebuilds a specification for the C library from the parsed parts, leaving out a negative width
// or precision: flags "-", width 8, precision -1, length "ll" and 'd' give "%-8lld".
std::string NumberSpec(const std::string& flags, int width, int precision, const char* length, char conv) {
  std::string spec = "%" + flags;
  if (width >= 0) spec += std::to_string(width);
  if (precision >= 0) spec += "." + std::to_string(precision);
  return spec + length + conv;
}

template <class T>
std::string Printf(const std::string& spec, T value) {
  // The first call only measures. The second may write size() + 1 characters, since a std::string
  // has room for the terminator after its last one.
  int n = std::snprintf(nullptr, 0, spec.c_str(), value);
  std::string s(n > 0 ? static_cast<size_t>(n) : 0, '\0');
  if (n > 0) std::snprintf(s.data(), s.size() + 1, spec.c_str(), value);
  return s;
}

// Arguments are taken strictly from left to right, and each must be read with the size the caller
// passed, or the conversions after it would read the wrong values. A null format gives an empty
// string.
template <class Char>
std::basic_string<Char> Format(const Char* f, va_list args) {
  std::basic_string<Char> out;
  if (!f) return out;
  while (*f) {
    if (*f != '%') {
      out += *f++;
      continue;
    }
    // Remembered so that an unknown conversion can be copied out whole, from its percent sign on.
    const Char* start = f++;
    if (*f == '%') {
      out += *f++;
      continue;
    }
    std::string flags;
    while (*f == '-' || *f == '+' || *f == ' ' || *f == '#' || *f == '0') flags += static_cast<char>(*f++);
    // -1 stands for "not given", which differs from 0: "%.0s" cuts the text to nothing, "%s"
    // leaves it whole.
    int width = -1, precision = -1;
    if (*f == '*') {
      width = va_arg(args, int);
      ++f;
      // A negative width from the argument list asks for left alignment, so -8 becomes the flag
      // '-' and width 8.
      if (width < 0) flags += '-', width = -width;
    } else {
      for (; IsDigit(*f); ++f) width = (width < 0 ? 0 : width * 10) + (*f - '0');
    }
    if (*f == '.') {
      ++f;
      precision = 0;
      if (*f == '*') {
        precision = va_arg(args, int);
        ++f;
        // A negative precision from the argument list counts as none given.
        if (precision < 0) precision = -1;
      } else {
        for (; IsDigit(*f); ++f) precision = precision * 10 + (*f - '0');
      }
    }
    // Lengths as the Microsoft runtime reads them: long is 32 bits.
    Length length = Length::Default;
    bool wideArg = false, narrowArg = false;
    // The three-character prefixes are tested before the lone 'I', which would otherwise match
    // first and leave the digits to be read as the conversion. I32 keeps the default length, as a
    // plain int is already 32 bits.
    if (f[0] == 'I' && f[1] == '6' && f[2] == '4') {
      length = Length::Long64, f += 3;
    } else if (f[0] == 'I' && f[1] == '3' && f[2] == '2') {
      f += 3;
    } else if (*f == 'I' || *f == 'z' || *f == 'j' || *f == 't') {
      length = Length::Long64, ++f;
    } else if (*f == 'h') {
      // One prefix serves both kinds of conversion: 'h' shortens an integer and marks text as
      // narrow, so "%hd" and "%hs" both work.
      ++f, narrowArg = true, length = Length::Short;
      if (*f == 'h') ++f, length = Length::Char;
    } else if (*f == 'l') {
      ++f, wideArg = true, length = Length::Long32;
      // A second 'l' concerns integers only, so the wide-text mark set by the first is taken back.
      if (*f == 'l') ++f, length = Length::Long64, wideArg = false;
    } else if (*f == 'w') {
      ++f, wideArg = true;
    } else if (*f == 'L') {
      ++f;
    }
    const Char conv = *f;
    // The format ended inside a specification; stepping further would pass the terminator, and the
    // unfinished piece is dropped.
    if (!conv) break;
    ++f;
    switch (conv) {
      case 'd':
      case 'i': {
        // Short and char values arrive promoted to int and are cut back here, so "%hd" with 65535
        // prints -1. Every length is then widened to long long, which lets one "ll" specification
        // print them all.
        long long v = 0;
        if (length == Length::Long64)
          v = va_arg(args, long long);
        else if (length == Length::Short)
          v = static_cast<short>(va_arg(args, int));
        else if (length == Length::Char)
          v = static_cast<signed char>(va_arg(args, int));
        else
          v = va_arg(args, int);
        AppendAscii(out, Printf(NumberSpec(flags, width, precision, "ll", 'd'), v).c_str());
        break;
      }
      case 'u':
      case 'o':
      case 'x':
      case 'X': {
        unsigned long long v = 0;
        if (length == Length::Long64)
          v = va_arg(args, unsigned long long);
        else if (length == Length::Short)
          v = static_cast<unsigned short>(va_arg(args, unsigned));
        else if (length == Length::Char)
          v = static_cast<unsigned char>(va_arg(args, unsigned));
        else
          v = va_arg(args, unsigned);
        AppendAscii(out, Printf(NumberSpec(flags, width, precision, "ll", static_cast<char>(conv)), v).c_str());
        break;
      }
      case 'e':
      case 'E':
      case 'f':
      case 'F':
      case 'g':
      case 'G':
      case 'a':
      case 'A': {
        double v = va_arg(args, double);  // long double is double there
        AppendAscii(out, Printf(NumberSpec(flags, width, precision, "", static_cast<char>(conv)), v).c_str());
        break;
      }
      case 'p': {
        // Printed as 16 upper-case hexadecimal digits with leading zeros and no 0x; flags, width
        // and precision are not applied.
        auto v = reinterpret_cast<uintptr_t>(va_arg(args, void*));
        AppendAscii(out, Printf("%016llX", static_cast<unsigned long long>(v)).c_str());
        break;
      }
      case 'c':
      case 'C': {
        // A format's own width unless the length or the capital says otherwise.
        const bool ownWidth = conv == 'c';
        // In a wide format %c is wide and %C narrow; in a narrow format it is the reverse. An
        // explicit length prefix wins over both.
        const bool wide = wideArg ? true : narrowArg ? false : (ownWidth == kWide<Char>);
        const int c = va_arg(args, int);
        std::basic_string<Char> text;
        if (wide) {
          const wchar_t w[2] = {static_cast<wchar_t>(c), 0};
          text = FromWide<Char>(w);
        } else {
          const char n[2] = {static_cast<char>(c), 0};
          text = FromNarrow<Char>(n);
        }
        // The precision is passed as -1 because it must not cut a single character away.
        AppendPadded(out, text, flags, width, -1);
        break;
      }
      case 's':
      case 'S': {
        const bool ownWidth = conv == 's';
        // The same choice as for characters: without a prefix, %s follows the format's width and
        // %S takes the opposite one.
        const bool wide = wideArg ? true : narrowArg ? false : (ownWidth == kWide<Char>);
        const void* p = va_arg(args, const void*);
        std::basic_string<Char> text;
        if (!p)
          AppendAscii(text, "(null)");
        else if (wide)
          text = FromWide<Char>(static_cast<const wchar_t*>(p));
        else
          text = FromNarrow<Char>(static_cast<const char*>(p));
        AppendPadded(out, text, flags, width, precision);
        break;
      }
      // The pointer still has to be taken from the list, or the next conversion would receive it.
      case 'n':
        (void)va_arg(args, void*);  // never written to
        break;
      default:
        out.append(start, f);  // not a conversion: kept as written
        break;
    }
  }
  return out;
}

}  // namespace

namespace afx {

std::wstring ToWide(const char* text, UINT codePage) {
  if (!text || !*text) return {};
  // A length of -1 makes the count include the terminator, so "abc" gives 4 and the final resize
  // brings the result back to 3 characters.
  int n = MultiByteToWideChar(codePage, 0, text, -1, nullptr, 0);
  if (n <= 0) return {};
  std::wstring w(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(codePage, 0, text, -1, w.data(), n);
  w.resize(static_cast<size_t>(n) - 1);
  return w;
}

std::string ToNarrow(const wchar_t* text, UINT codePage) {
  if (!text || !*text) return {};
  // The count again includes the terminator, which is why one character is dropped after the
  // conversion.
  int n = WideCharToMultiByte(codePage, 0, text, -1, nullptr, 0, nullptr, nullptr);
  if (n <= 0) return {};
  std::string s(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(codePage, 0, text, -1, s.data(), n, nullptr, nullptr);
  s.resize(static_cast<size_t>(n) - 1);
  return s;
}

std::wstring FormatV(const wchar_t* format, va_list args) { return Format(format, args); }
std::string FormatV(const char* format, va_list args) { return Format(format, args); }

template <class Char>
int StringT<Char>::CompareNoCase(PCXSTR s) const {
  // Both sides are lowered as copies, so neither string changes. Narrow text folds only A to Z, as
  // MakeLower does.
  StringT<Char> a(*this), b(s);
  a.MakeLower();
  b.MakeLower();
  return Sign(a.m_s.compare(b.m_s));
}

template <class Char>
StringT<Char>& StringT<Char>::MakeUpper() {
  for (auto& c : m_s) {
    // Wide characters follow the C locale functions; narrow ones change only in the ASCII range,
    // which leaves other bytes as they were.
    if constexpr (kWide<Char>)
      c = static_cast<Char>(std::towupper(static_cast<wint_t>(c)));
    else
      c = (c >= 'a' && c <= 'z') ? static_cast<Char>(c - 'a' + 'A') : c;
  }
  return *this;
}

template <class Char>
StringT<Char>& StringT<Char>::MakeLower() {
  for (auto& c : m_s) {
    if constexpr (kWide<Char>)
      c = static_cast<Char>(std::towlower(static_cast<wint_t>(c)));
    else
      c = (c >= 'A' && c <= 'Z') ? static_cast<Char>(c - 'A' + 'a') : c;
  }
  return *this;
}

template <class Char>
int StringT<Char>::Replace(PCXSTR from, PCXSTR to) {
  if (!from || !*from) return 0;
  // Copies are taken because either argument may point into the string that is about to be edited.
  const Str f(from), t(to ? to : Nil());
  int n = 0;
  // The search resumes behind the inserted text, so a replacement that contains the pattern cannot
  // loop forever: "a" to "aa" turns "aba" into "aabaa" and returns 2.
  for (size_t at = m_s.find(f); at != Str::npos; at = m_s.find(f, at + t.size())) {
    m_s.replace(at, f.size(), t);
    ++n;
  }
  return n;
}

// The caller passes the same start back on each call until it becomes -1. Runs of delimiters are
// skipped, so "a,,b" split at "," gives "a" with start 2, then "b" with start 5, and the third
// call returns an empty string with start -1.
template <class Char>
StringT<Char> StringT<Char>::Tokenize(PCXSTR delimiters, int& start) const {
  if (start < 0 || !delimiters) {
    start = -1;
    return StringT();
  }
  size_t from = m_s.find_first_not_of(delimiters, Start(start));
  if (from == Str::npos) {
    start = -1;
    return StringT();
  }
  size_t end = m_s.find_first_of(delimiters, from);
  if (end == Str::npos) end = m_s.size();
  start = static_cast<int>(end + 1);
  return FromStr(m_s.substr(from, end - from));
}

template <class Char>
BOOL StringT<Char>::LoadString(UINT id) {
  const wchar_t* text = nullptr;
  // With a buffer size of 0, LoadStringW stores a pointer to the resource text itself instead of
  // copying it. That text need not end in a null, so the returned length bounds the copy.
  int n = LoadStringW(nullptr, id, reinterpret_cast<LPWSTR>(&text), 0);
  if (n <= 0 || !text) return FALSE;
  *this = StringT(std::wstring(text, static_cast<size_t>(n)).c_str());
  return TRUE;
}

// The member templates are defined in this source file, so both widths have to be instantiated
// here for other sources to link against them.
template class StringT<wchar_t>;
template class StringT<char>;

}  // namespace afx
