// Addresses of local pages: percent-decoding, and file addresses as the
// Windows paths the system names them by.
#pragma once
#include <string>

namespace cefimpl {

std::string PercentDecoded(const std::string& text);
// file:///Z:/a%20b/index.html?x#y -> Z:\a b\index.html; a path without a
// drive is on Z:.
std::wstring FileUrlToPath(const std::string& url);

}  // namespace cefimpl
