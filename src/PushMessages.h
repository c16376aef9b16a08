// The core library's push messages: the render windows' procedure queues
// them, one consumer thread dispatches them to the previews, key mapping,
// camera/microphone pass-through and the web page.
#pragma once
#include <windows.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>

#include "qv_core.h"

class CMainDlg;

// One queued WM_COPYDATA of a render window.
struct PushMessage {
  HWND renderWindow = nullptr;
  uint32_t code = 0;    // dwData
  uint32_t length = 0;  // cbData
  // The cbData bytes followed by one NUL byte; null when cbData is 0.
  std::unique_ptr<char[]> data;
};

extern std::deque<PushMessage> g_pushQueue;
extern std::mutex g_pushQueueMutex;
extern std::condition_variable g_pushQueueCond;

// The consumer thread's body; returns once g_bAppRunning is clear (or
// StopPushConsumer asked it to).
void ConsumePushMessages(CMainDlg* dlg);
// Starts the consumer on a thread of its own that StopPushConsumer joins.
void StartPushConsumer(CMainDlg* dlg);
// Ends the consumer and joins it; the main window calls it before it goes.
void StopPushConsumer();

// Window procedure of the "PrewndClass" render windows.
LRESULT CALLBACK PrewndProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
// Acts on one push message; on the consumer thread.
void DispatchPushMessage(HWND renderWindow, unsigned code, const void* data, int length);
// Acknowledgement of a key replayed to a sync group (qv_core_send_function_key).
void OnSyncCommandResult(CoreDeviceAddr* request, void* unused, int code);
