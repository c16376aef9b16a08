// "aapt.exe" beside the executable: runs Debian's Android asset packaging
// tool. The client hands it Windows paths, as it would the Windows tool;
// those are mapped to native paths here and every other argument passes
// unchanged. No shell is involved.
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "fsmap.h"
#include "textcodec.h"

namespace {
// "X:\..." or "X:/..." (what the client passes as a package path).
bool IsWindowsPath(const std::string& arg) {
  return arg.size() >= 3 && ((arg[0] | 0x20) >= 'a' && (arg[0] | 0x20) <= 'z') && arg[1] == ':' &&
         (arg[2] == '\\' || arg[2] == '/');
}
}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args = {"aapt"};
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    std::string native;
    DWORD error = 0;
    if (IsWindowsPath(arg) && win32::detail::MapPath(win32::detail::FsBytesToWide(arg), &native, &error)) arg = native;
    args.push_back(arg);
  }
  std::vector<char*> argvOut;
  for (auto& a : args) argvOut.push_back(a.data());
  argvOut.push_back(nullptr);
  execv("/usr/bin/aapt", argvOut.data());
  std::perror("aapt.exe: /usr/bin/aapt");
  return 127;
}
