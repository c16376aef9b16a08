// CommandLineToArgvW over the splitter that process creation uses.
#include <win32/dpapi.h>
#include <windows.h>

#include <cstring>
#include <string>
#include <vector>

namespace win32::detail {
std::vector<std::wstring> SplitCommandLine(const std::wstring& line);
}

LPWSTR* CommandLineToArgvW(LPCWSTR commandLine, int* argumentCount) {
  if (!commandLine || !argumentCount) return nullptr;
  const std::vector<std::wstring> args = win32::detail::SplitCommandLine(commandLine);
  // A single block holds the pointer array, its closing null and then the strings, so one
  // LocalFree releases everything. With 8-byte pointers and 4-byte wchar_t, the arguments "a" and
  // "bc" take 3 * 8 + (2 + 3) * 4 = 44 bytes.
  size_t bytes = (args.size() + 1) * sizeof(LPWSTR);
  for (const std::wstring& arg : args) bytes += (arg.size() + 1) * sizeof(wchar_t);
  auto* block = static_cast<LPWSTR*>(LocalAlloc(0, bytes));
  if (!block) return nullptr;
  // The strings start right behind the closing null pointer.
  auto* text = reinterpret_cast<wchar_t*>(block + args.size() + 1);
  for (size_t i = 0; i < args.size(); ++i) {
    block[i] = text;
    std::memcpy(text, args[i].c_str(), (args[i].size() + 1) * sizeof(wchar_t));
    text += args[i].size() + 1;
  }
  block[args.size()] = nullptr;
  *argumentCount = static_cast<int>(args.size());
  return block;
}
