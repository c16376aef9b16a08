// Test side of the process functions.
#pragma once
#include <string>
#include <vector>

namespace win32test {
// The argument vector CreateProcessW hands a child for this command line
// (the rules of CommandLineToArgvW; an empty line gives no arguments).
std::vector<std::wstring> SplitCommandLine(const std::wstring& commandLine);
}  // namespace win32test
