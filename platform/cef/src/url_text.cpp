/*
 * Turns the address of a local page into a Windows path, decoding its percent signs and putting
 * its slashes and drive right.
 */
#include "url_text.h"

#include "include/internal/cef_string.h"

namespace cefimpl {
namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string PercentDecoded(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    // A % without two hex digits after it is copied as it stands: "%zz" stays "%zz".
    if (text[i] == '%' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 && HexValue(text[i + 2]) >= 0) {
      out += static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

std::wstring FileUrlToPath(const std::string& url) {
  std::string rest = url.substr(url.rfind("file://", 0) == 0 ? 7 : 5);
  // The query is cut off before decoding, so a %23 in a file name becomes a # that stays.
  std::string path = PercentDecoded(rest.substr(0, rest.find_first_of("?#")));
  for (char& c : path)
    if (c == '/') c = '\\';
  if (path.size() >= 3 && path[0] == '\\' && path[2] == ':') path = path.substr(1);
  if (path.size() < 2 || path[1] != ':') path = "Z:" + path;
  return CefString(path).ToWString();
}

}  // namespace cefimpl
