/*
 * Checks a dotted name in one pass from left to right, with ASCII ranges written out so that the
 * locale plays no part.
 */
#include "keyboard/SafeNames.h"

namespace {

bool IsAsciiLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool IsAsciiDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

bool IsValidPackageName(const std::string& name) {
  if (name.empty() || name.size() > 255) return false;
  int parts = 0;
  size_t i = 0;
  while (true) {
    // Also refuses an empty part: "com." runs out here, and "a..b" meets a dot.
    if (i >= name.size() || !IsAsciiLetter(name[i])) return false;
    ++i;
    while (i < name.size() && (IsAsciiLetter(name[i]) || IsAsciiDigit(name[i]) || name[i] == '_')) ++i;
    ++parts;
    if (i == name.size()) break;
    if (name[i] != '.') return false;
    ++i;
  }
  // "com" alone counts one part and is refused.
  return parts >= 2;
}

