// The cross-origin allow list as the engines read it.
#pragma once
#include <string>
#include <vector>

#include "include/test/page_driver.h"

namespace cefimpl {

// "scheme://host[:port]" in lower case without the scheme's default port;
// "file://" for a file address; empty when url has no host part.
std::string OriginOf(const std::string& url);
std::vector<ceftest::CrossOriginEntry> CrossOriginEntries();
// Whether script of a document at sourceUrl may read a response of url.
bool CrossOriginAllowed(const std::string& sourceUrl, const std::string& url);
// At CefShutdown.
void ClearCrossOriginEntries();

}  // namespace cefimpl
