// Test side of the module functions.
#pragma once
#include <string>

namespace win32test {
// What GetModuleFileName reports for the executable (a Windows path), so a
// test can place files "beside the executable" in a folder of its own. An
// empty text returns to the real executable.
void SetModuleFileName(const std::wstring& winPath);
}  // namespace win32test
