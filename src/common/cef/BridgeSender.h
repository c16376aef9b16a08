// Which page addresses may use the bridge: the local web package, the origin
// of the configured main page and the key-plan page.
#pragma once
#include <string>
#include <vector>

struct BridgeAddresses {
  std::wstring webRoot;              // lower case, with a trailing backslash
  std::vector<std::string> origins;  // "scheme://host[:port]" of configured web pages
  std::vector<std::wstring> files;   // lower-case paths of configured local pages
};

// Reads the configured addresses now.
BridgeAddresses CurrentBridgeAddresses();
bool IsBridgeAddress(const BridgeAddresses& allowed, const std::string& url);
// The address without its query and fragment, for log lines.
std::string UrlForLog(const std::string& url);
// A bridge message for log lines, which must not carry its tokens: its type
// (when it parses) and its length.
std::wstring DescribeBridgeText(const std::string& text);
