// Test side of hot keys: keys held by other programs, the keys registered
// here, and key presses.
#pragma once
#include <windows.h>

#include <vector>

namespace win32test {
struct HotKey {
  HWND hwnd;
  int id;
  UINT modifiers;  // without MOD_NOREPEAT
  UINT vk;
  DWORD thread;
};
// Registrations of this process whose window still exists.
std::vector<HotKey> RegisteredHotKeys();

// Another program holds the combination: RegisterHotKey refuses it.
void HoldHotKeyElsewhere(UINT modifiers, UINT vk);

// The user presses the combination: its owner here gets WM_HOTKEY (wParam the
// id, lParam the modifiers and the key) posted. FALSE when nobody here owns it.
BOOL PressHotKey(UINT modifiers, UINT vk);

// Forgets the keys held elsewhere (registrations here stay).
void ResetHotKeys();
}  // namespace win32test
