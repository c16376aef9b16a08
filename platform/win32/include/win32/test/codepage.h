// Test side of the code pages: switch the ANSI code page, so that tests can
// tell text that went through ANSI from text that went through UTF-8.
#pragma once
#include <windows.h>

namespace win32test {
// 65001 (the default) or any code page the system's iconv knows as CP<n>,
// such as 936. False, leaving the setting alone, for an unknown one.
bool SetAnsiCodePage(UINT codePage);
}  // namespace win32test
