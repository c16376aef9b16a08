// The command line in its Windows form, built once from this process's
// arguments: the program's Windows path, then each argument quoted by the
// rules CommandLineToArgvW undoes.
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>

#include "textcodec.h"

namespace {

std::wstring Quoted(const std::wstring& arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) return arg;
  std::wstring out = L"\"";
  size_t slashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++slashes;
      continue;
    }
    out.append(c == L'"' ? 2 * slashes + 1 : slashes, L'\\');
    slashes = 0;
    out += c;
  }
  out.append(2 * slashes, L'\\');
  return out + L"\"";
}

struct CommandLine {
  std::wstring wide;
  std::string narrow;
};

const CommandLine& TheCommandLine() {
  static CommandLine* line = [] {
    auto* l = new CommandLine;
    wchar_t exe[MAX_PATH * 4] = {};
    GetModuleFileNameW(nullptr, exe, MAX_PATH * 4);
    l->wide = L"\"" + std::wstring(exe) + L"\"";
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    size_t start = all.find('\0');  // argv[0] is replaced by the program's path
    while (start != std::string::npos && start + 1 < all.size()) {
      size_t end = all.find('\0', start + 1);
      if (end == std::string::npos) end = all.size();
      l->wide += L" " + Quoted(win32::detail::FsBytesToWide(all.substr(start + 1, end - start - 1)));
      start = end;
    }
    l->narrow = win32::detail::WideToAcp(l->wide);
    return l;
  }();
  return *line;
}

}  // namespace

LPWSTR GetCommandLineW() { return const_cast<LPWSTR>(TheCommandLine().wide.c_str()); }
LPSTR GetCommandLineA() { return const_cast<LPSTR>(TheCommandLine().narrow.c_str()); }
