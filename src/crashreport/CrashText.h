// Text built into a fixed buffer, for the crash path: no allocation, no
// locale, no stdio. What does not fit is cut off, the text stays terminated.
#pragma once
#include <cstddef>
#include <cstdint>

class CrashText {
 public:
  CrashText(char* buffer, size_t capacity) : m_buffer(buffer), m_capacity(capacity) {
    if (m_capacity) m_buffer[0] = 0;
  }
  const char* c_str() const { return m_buffer; }
  size_t size() const { return m_size; }
  size_t room() const { return m_capacity ? m_capacity - 1 - m_size : 0; }
  bool full() const { return m_full; }

  CrashText& Add(const char* text) {
    for (; text && *text; ++text) Put(*text);
    return *this;
  }
  CrashText& Add(const char* text, size_t length) {
    for (size_t i = 0; i < length; ++i) Put(text[i]);
    return *this;
  }
  // Unsigned decimal, at least minDigits wide with zeros in front.
  CrashText& Dec(uint64_t value, int minDigits = 1) {
    char digits[24];
    int n = 0;
    do {
      digits[n++] = static_cast<char>('0' + value % 10);
      value /= 10;
    } while (value && n < 24);
    for (int i = n; i < minDigits; ++i) Put('0');
    while (n) Put(digits[--n]);
    return *this;
  }
  CrashText& Signed(int64_t value) {
    if (value < 0) {
      Put('-');
      return Dec(static_cast<uint64_t>(-(value + 1)) + 1);
    }
    return Dec(static_cast<uint64_t>(value));
  }
  // Lower-case hexadecimal, at least minDigits wide ("%08x" is Hex(v, 8)).
  CrashText& Hex(uint64_t value, int minDigits = 1) {
    char digits[16];
    int n = 0;
    do {
      digits[n++] = "0123456789abcdef"[value & 15];
      value >>= 4;
    } while (value && n < 16);
    for (int i = n; i < minDigits; ++i) Put('0');
    while (n) Put(digits[--n]);
    return *this;
  }
  // "%.2f" of a value that is not negative, rounded half up.
  CrashText& Fixed2(double value) {
    if (!(value >= 0)) value = 0;
    const auto hundredths = static_cast<uint64_t>(value * 100 + 0.5);
    Dec(hundredths / 100).Put('.');
    return Dec(hundredths % 100, 2);
  }
  // The text left-aligned in width columns ("%-20s").
  CrashText& Left(const char* text, size_t width) {
    size_t n = 0;
    for (; text[n]; ++n) Put(text[n]);
    for (; n < width; ++n) Put(' ');
    return *this;
  }
  CrashText& Line() { return Add("\r\n"); }
  // Drops everything after the first length bytes.
  void Cut(size_t length) {
    if (length < m_size) {
      m_size = length;
      m_buffer[m_size] = 0;
    }
  }

 private:
  CrashText& Put(char c) {
    if (m_size + 1 < m_capacity) {
      m_buffer[m_size++] = c;
      m_buffer[m_size] = 0;
    } else {
      m_full = true;
    }
    return *this;
  }

  char* m_buffer;
  size_t m_capacity;
  size_t m_size = 0;
  bool m_full = false;
};
