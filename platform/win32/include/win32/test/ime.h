// Test side of the input method and of the keyboard's key state.
#pragma once
#include <windows.h>

namespace win32test {

struct ImeState {
  bool open = false;
  DWORD conversion = 0;
  DWORD sentence = 0;
  int held = 0;  // contexts taken and not yet released
};
ImeState GetImeState();
// The user switches the input method on or off and picks its modes.
void SetImeState(bool open, DWORD conversion, DWORD sentence);
// Whether GetAsyncKeyState reports the virtual key as down.
void SetKeyDown(int virtualKey, bool down);

}  // namespace win32test
