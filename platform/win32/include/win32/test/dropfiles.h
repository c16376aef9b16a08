// Test side of dropped files: drop paths on a window as the shell does.
#pragma once
#include <shellapi.h>
#include <windows.h>

#include <string>
#include <vector>

namespace win32test {
// Posts WM_DROPFILES with a new HDROP holding the paths to the window or its
// nearest ancestor that accepts files (WS_EX_ACCEPTFILES); false, and
// nothing posted, when none does.
bool DropFiles(HWND target, const std::vector<std::wstring>& paths);
// Handles not yet released with DragFinish.
int LiveDropHandles();
}  // namespace win32test
