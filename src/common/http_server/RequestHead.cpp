#include "common/http_server/RequestHead.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <optional>

#include "common/commonfun/StrConvert.h"

namespace {

constexpr size_t kNone = std::string_view::npos;

// Just past the first empty line. A bare LF ends a line here too, so that a
// head written with them is found whole and refused at once rather than
// waited for until its deadline.
size_t HeadEnd(std::string_view bytes) {
  for (size_t lf = bytes.find('\n'); lf != kNone; lf = bytes.find('\n', lf + 1)) {
    size_t lineStart = lf;
    if (lineStart > 0 && bytes[lineStart - 1] == '\r') --lineStart;
    if (lineStart == 0 || bytes[lineStart - 1] == '\n') return lf + 1;
  }
  return kNone;
}

// Lines end in CRLF only, and no byte is NUL: a bare CR or LF, or a NUL
// (where the library's C strings end), is read one way here and another there.
bool OnlyCrlfLineEnds(std::string_view head) {
  for (size_t i = 0; i < head.size(); ++i) {
    const char c = head[i];
    if (c == '\0') return false;
    if (c == '\r' && (i + 1 == head.size() || head[i + 1] != '\n')) return false;
    if (c == '\n' && (i == 0 || head[i - 1] != '\r')) return false;
  }
  return true;
}

bool IsTokenChar(unsigned char c) { return std::isalnum(c) || (c && std::strchr("!#$%&'*+-.^_`|~", c)); }

std::string_view TrimBlanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// A Content-Length value as one number (leading zeros dropped); none when it
// is not one: empty, a list, a sign or anything else.
std::optional<std::string_view> ContentLength(std::string_view value) {
  value = TrimBlanks(value);
  if (value.empty() || !std::all_of(value.begin(), value.end(), [](unsigned char c) { return std::isdigit(c); }))
    return std::nullopt;
  while (value.size() > 1 && value.front() == '0') value.remove_prefix(1);
  return value;
}

// A complete head (its blank line included). The request line is the
// library's to judge; the header lines and the body's framing are judged
// here, where the library is lenient.
HeadVerdict CheckHead(std::string_view head) {
  if (!OnlyCrlfLineEnds(head)) return HeadVerdict::kMalformed;
  std::optional<std::string_view> length;
  bool transferCoded = false;
  for (size_t at = head.find("\r\n") + 2; at < head.size();) {
    const size_t end = head.find("\r\n", at);
    const std::string_view line = head.substr(at, end - at);
    at = end + 2;
    if (line.empty()) break;
    // A field name is a token right up to its colon: this refuses whitespace
    // before the colon, a folded continuation line and a line without a colon.
    const size_t colon = line.find(':');
    if (colon == kNone || colon == 0) return HeadVerdict::kMalformed;
    const std::string_view name = line.substr(0, colon);
    if (!std::all_of(name.begin(), name.end(), [](unsigned char c) { return IsTokenChar(c); }))
      return HeadVerdict::kMalformed;
    if (EqualsNoCase(name, "Content-Length")) {
      const auto value = ContentLength(line.substr(colon + 1));
      if (!value || (length && *length != *value)) return HeadVerdict::kMalformed;
      length = value;
    } else if (EqualsNoCase(name, "Transfer-Encoding")) {
      transferCoded = true;
    }
  }
  if (transferCoded || (length && *length != "0")) return HeadVerdict::kBody;
  return HeadVerdict::kSound;
}

}  // namespace

RequestHead InspectRequestHead(std::string_view bytes, size_t maxLength) {
  const size_t end = HeadEnd(bytes.substr(0, maxLength));
  if (end == kNone) return {bytes.size() >= maxLength ? HeadVerdict::kTooLarge : HeadVerdict::kIncomplete, 0};
  return {CheckHead(bytes.substr(0, end)), end};
}
