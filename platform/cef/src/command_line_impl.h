// Command lines of the browser framework's processes.
#pragma once
#include <string>
#include <vector>

#include "include/cef_command_line.h"

namespace cefimpl {

// A command line parsed from an argument vector (program first).
CefRefPtr<CefCommandLine> MakeCommandLine(const std::vector<std::wstring>& argv, bool readOnly);
CefRefPtr<CefCommandLine> ReadOnlyCopy(CefRefPtr<CefCommandLine> commandLine);
std::vector<std::wstring> Argv(CefRefPtr<CefCommandLine> commandLine);

}  // namespace cefimpl
