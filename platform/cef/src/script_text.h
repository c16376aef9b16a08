// The little of a page's script that the in-process pages understand: calls
// of window functions with literal arguments, and script literals.
#pragma once
#include <optional>
#include <string>
#include <vector>

#include "include/test/page_driver.h"

namespace cefimpl {

struct ScriptCall {
  std::string function;  // "window." taken off
  std::vector<ceftest::JsValue> args;
  std::string argsText;  // the source between the parentheses, trimmed
};

// A script made only of such calls ("f(1, 'a'); window.g({\"k\": [true]})");
// none for any other script.
std::optional<std::vector<ScriptCall>> ParseCalls(const std::string& code);

// A call as the chromium backend's bridge carries it: the function's name, a
// line break, then the arguments as a JSON array. The name is taken alone so
// that the arguments of a refused call are never read.
std::string BridgeCallName(const std::string& text);
// The arguments; none when they are not an array (or nest too deep).
std::optional<std::vector<ceftest::JsValue>> BridgeCallArguments(const std::string& text);

}  // namespace cefimpl
