// System-wide hot keys: registered per window (or thread) and id; one key
// combination has one owner. A key held by another program is set on the
// test side (win32/test/hotkey.h), which also presses keys.
#pragma once
#include "win32/base.h"
#include "win32/window.h"

#define MOD_ALT 0x0001
#define MOD_CONTROL 0x0002
#define MOD_SHIFT 0x0004
#define MOD_WIN 0x0008
#define MOD_NOREPEAT 0x4000

#define IDHOT_SNAPWINDOW (-1)
#define IDHOT_SNAPDESKTOP (-2)

#ifndef ERROR_WINDOW_OF_OTHER_THREAD
#define ERROR_WINDOW_OF_OTHER_THREAD 1408L
#endif
#ifndef ERROR_HOTKEY_ALREADY_REGISTERED
#define ERROR_HOTKEY_ALREADY_REGISTERED 1409L
#endif
#ifndef ERROR_HOTKEY_NOT_REGISTERED
#define ERROR_HOTKEY_NOT_REGISTERED 1419L
#endif

// The window must belong to the calling thread (null: the thread's queue gets
// WM_HOTKEY). Fails with ERROR_HOTKEY_ALREADY_REGISTERED when the combination
// is taken, also by another program. Registering an id again keeps the old
// key registered beside the new one, as Windows does.
BOOL RegisterHotKey(HWND hwnd, int id, UINT modifiers, UINT vk);
// Removes every key of that window and id.
BOOL UnregisterHotKey(HWND hwnd, int id);
