// The checks every archive extraction makes: the names stay inside the
// destination, and what it writes stays within a bound.
#pragma once
#include <cstdint>
#include <string>

// True when the stored name stays below the folder it is extracted into: not
// absolute, no drive, and no ".." component between either separator.
bool IsSafeArchiveEntryName(const std::wstring& name);

// The setting that bounds the bytes one extraction may write (a decimal
// count), and the bound while it holds no positive count. A few hundred
// kilobytes of archive can unpack to gigabytes.
extern const char kMaxExtractSizeSetting[];
constexpr uint64_t kDefaultMaxExtractSize = 4ULL << 30;
// The bound in force, read from the settings store.
uint64_t MaxExtractSize();

// Counts the bytes one extraction writes against the bound. Declared sizes
// can lie, so every block is counted before it is written.
class ExtractBudget {
 public:
  explicit ExtractBudget(uint64_t limit) : m_left(limit), m_limit(limit) {}
  // Counts n more bytes; false, counting nothing, when they do not fit.
  bool Take(uint64_t n) {
    if (n > m_left) return false;
    m_left -= n;
    return true;
  }
  uint64_t Limit() const { return m_limit; }

 private:
  uint64_t m_left;
  uint64_t m_limit;
};
