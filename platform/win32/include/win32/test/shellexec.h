// Test side of ShellExecute and shell change notices.
#pragma once
#include <windows.h>

#include <string>
#include <vector>

namespace win32test {
struct ShellExecution {
  std::string api;  // "ShellExecuteW", "ShellExecuteA" or "ShellExecuteExW"
  HWND hwnd;
  std::wstring verb;  // "" for none
  std::wstring file;
  std::wstring parameters;
  std::wstring directory;
  int show;
  ULONG mask;  // fMask of ShellExecuteExW, 0 otherwise
  DWORD thread;
  BOOL ok;
};
std::vector<ShellExecution> ShellExecutions();

// The next count executions fail with error (and are still recorded).
void FailNextShellExecute(DWORD error, int count = 1);

struct ShellChange {
  LONG eventId;
  UINT flags;
};
std::vector<ShellChange> ShellChanges();

// Forgets the journals and scripted failures.
void ResetShellExecute();
}  // namespace win32test
