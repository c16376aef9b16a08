// Internal: the WMI locator that CoCreateInstance hands out.
#pragma once
#include <wbemidl.h>

namespace win32::detail {
IUnknown* NewWbemLocator();
}  // namespace win32::detail
