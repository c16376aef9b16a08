// Key mappings of a stream window: every call is journalled with the id of
// the phone streaming into that window, so tests see which plan reached it.
#include <string>

#include "core_internal.h"

using namespace core::detail;

extern "C" {

int qv_core_set_keyboard_mappings(HWND render, const char* text, int length) {
  std::string phone = "none";
  int result = -1;
  {
    std::lock_guard<std::mutex> g(Sims().lock);
    auto p = PhoneByWindowLocked(render);
    if (p) {
      phone = std::to_string(p->deviceId);
      result = p->Active() ? 0 : -1;
    }
  }
  const bool valid = text && length > 0;
  Record("qv_core_set_keyboard_mappings",
         {phone, valid ? std::string(text, static_cast<size_t>(length)) : std::string("null"), std::to_string(length)});
  return result;
}

}  // extern "C"
