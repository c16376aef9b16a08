#pragma once
#include <string>

// The client's own key codes beside the virtual-key codes.
enum MouseKeyCode : int { kKeyWheelButton = 3, kKeyWheelDown = 154, kKeyWheelUp = 155 };

// Caption of a virtual-key code or a MouseKeyCode as the key-mapping views
// show it. Empty for a code without caption.
std::wstring GetKeyName(int keyCode);
