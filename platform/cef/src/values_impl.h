// Value containers and process messages behind the public interfaces.
#pragma once
#include <mutex>
#include <string>
#include <vector>

#include "include/cef_process_message.h"
#include "include/cef_values.h"

namespace cefimpl {

// A sent message: the receiver's read-only copy; the sender's object is
// emptied and no longer valid.
CefRefPtr<CefProcessMessage> TakeForDelivery(CefRefPtr<CefProcessMessage> message);
// Each argument as text: strings as they are, other values printed.
std::vector<std::string> ArgumentsAsText(CefRefPtr<CefListValue> list);

}  // namespace cefimpl
