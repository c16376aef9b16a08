// Which page addresses may use the bridge: the local web package, the origin
// of the configured main page and the key-plan page.
#pragma once
#include <string>
#include <vector>

#include "include/cef_browser.h"
#include "include/cef_frame.h"

// Local paths are kept as ComparablePath gives them.
struct BridgeAddresses {
  std::string webRoot;
  // "<data root>web\web": the instances' copies of the web package are the
  // folders of this name followed by their instance number. A render process
  // learns its instance only through the settings handshake.
  std::string instanceWebBase;
  std::vector<std::string> origins;  // "scheme://host[:port]" of configured web pages
  std::vector<std::string> files;    // configured local pages
};

// Reads the configured addresses now.
BridgeAddresses CurrentBridgeAddresses();
bool IsBridgeAddress(const BridgeAddresses& allowed, const std::string& url);
// The rule both sides of the bridge apply to a frame: a frame of a browser the
// client made (never a pop-up) whose address passes IsBridgeAddress.
bool IsBridgeFrame(const BridgeAddresses& allowed, CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame);
// The LV_ERR line of a call or message refused by that rule.
void LogForeignFrame(const std::string& function, CefRefPtr<CefFrame> frame, const std::string& text);
// The address without its query and fragment, for log lines.
std::string UrlForLog(const std::string& url);
// A bridge message for log lines, which must not carry its tokens: its type
// (when it parses) and its length.
std::wstring DescribeBridgeText(const std::string& text);
// The lines of a bridge text that does not parse: the debugger output (with
// the developer switch) and the LV_ERR log line, both without the text itself.
void LogBridgeParseError(const std::string& text);
