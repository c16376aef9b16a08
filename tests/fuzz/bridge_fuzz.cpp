// libFuzzer target for the chromium backend's bridge requests: the query
// text, percent-decoded as it arrives, split into the function's name and its
// JSON arguments. What was read prints as JSON that reads back the same, and
// the same text one level past the depth bound is refused.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "src/script_text.h"
#include "src/url_text.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  const std::string text = cefimpl::PercentDecoded(input);
  const std::string name = cefimpl::BridgeCallName(text);
  const auto args = cefimpl::BridgeCallArguments(text);
  Check(!args || text.find('\n') == name.size());
  if (args) {
    const std::string printed = ceftest::JsValue::Array(*args).Json();
    const auto again = cefimpl::BridgeCallArguments(name + "\n" + printed);
    Check(again && ceftest::JsValue::Array(*again).Json() == printed);
  }
  const std::string body = text.substr(name.size() + (text.find('\n') == name.size() ? 1 : 0));
  Check(!cefimpl::BridgeCallArguments("f\n" + std::string(1001, '[') + body + std::string(1001, ']')));
  return 0;
}
