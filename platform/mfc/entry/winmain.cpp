// The process entry of a program built on the framework: what the Windows
// runtime does before WinMain, then the framework's own entry.
#include <afxwin.h>

#include <string>

int main() {
  // The command line without the program's name, as WinMain receives it.
  const wchar_t* p = GetCommandLineW();
  if (*p == L'"') {
    const wchar_t* close = wcschr(p + 1, L'"');
    p = close ? close + 1 : p + wcslen(p);
  } else {
    while (*p && *p != L' ' && *p != L'\t') ++p;
  }
  while (*p == L' ' || *p == L'\t') ++p;
  static std::wstring arguments(p);
  return AfxWinMain(GetModuleHandleW(nullptr), nullptr, arguments.data(), SW_SHOWDEFAULT);
}
