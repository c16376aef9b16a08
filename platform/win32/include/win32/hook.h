// Windows hooks: the low-level keyboard and mouse hooks. A hook belongs to
// the thread that installed it and is called on that thread, from inside its
// message waits (GetMessage, PeekMessage, modal loops), as the system does.
// Nothing produces input here; the test side (win32/test/hook.h) injects it.
#pragma once
#include "win32/base.h"
#include "win32/window.h"

#define WH_KEYBOARD_LL 13
#define WH_MOUSE_LL 14
#define HC_ACTION 0

#define LLKHF_EXTENDED 0x01
#define LLKHF_INJECTED 0x10
#define LLKHF_ALTDOWN 0x20
#define LLKHF_UP 0x80

#define WM_XBUTTONDOWN 0x020B
#define WM_XBUTTONUP 0x020C
#define LLMHF_INJECTED 0x01

#ifndef ERROR_INVALID_HOOK_FILTER
#define ERROR_INVALID_HOOK_FILTER 1426L
#endif
#ifndef ERROR_INVALID_HOOK_HANDLE
#define ERROR_INVALID_HOOK_HANDLE 1404L
#endif
#ifndef ERROR_INVALID_FILTER_PROC
#define ERROR_INVALID_FILTER_PROC 1427L
#endif

struct HHOOK__;
typedef HHOOK__* HHOOK;

typedef struct tagKBDLLHOOKSTRUCT {
  DWORD vkCode;
  DWORD scanCode;
  DWORD flags;
  DWORD time;
  ULONG_PTR dwExtraInfo;
} KBDLLHOOKSTRUCT, *LPKBDLLHOOKSTRUCT, *PKBDLLHOOKSTRUCT;

typedef struct tagMSLLHOOKSTRUCT {
  POINT pt;  // screen coordinates
  DWORD mouseData;
  DWORD flags;
  DWORD time;
  ULONG_PTR dwExtraInfo;
} MSLLHOOKSTRUCT, *LPMSLLHOOKSTRUCT, *PMSLLHOOKSTRUCT;

typedef LRESULT(CALLBACK* HOOKPROC)(int code, WPARAM wParam, LPARAM lParam);

// Only the low-level hooks, for every thread (threadId 0); the module is not
// needed for them. Fails with ERROR_INVALID_HOOK_FILTER for other kinds.
HHOOK SetWindowsHookExA(int idHook, HOOKPROC proc, HINSTANCE module, DWORD threadId);
HHOOK SetWindowsHookExW(int idHook, HOOKPROC proc, HINSTANCE module, DWORD threadId);
BOOL UnhookWindowsHookEx(HHOOK hook);
// Passes the event to the next hook of the chain (on that hook's thread) and
// returns its result; 0 at the end of the chain. The handle is not needed.
LRESULT CallNextHookEx(HHOOK hook, int code, WPARAM wParam, LPARAM lParam);

#ifdef UNICODE
#define SetWindowsHookEx SetWindowsHookExW
#endif
