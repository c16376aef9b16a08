// The core library's push messages: the render windows' procedure queues
// them, one consumer thread dispatches them to the previews, key mapping,
// camera/microphone pass-through and the web page.
#pragma once
#include <windows.h>

#include <chrono>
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

// The render windows' push messages waiting for the consumer. Its lock is
// taken last: nothing else is locked while it is held.
class PushQueue {
 public:
  // Any thread; wakes the consumer.
  void Push(PushMessage&& entry);
  // The consumer: waits up to `wait` for a message. False once a stop was
  // asked; entry stays empty (no render window) when the wait ran out.
  bool WaitPop(PushMessage& entry, std::chrono::milliseconds wait);
  // A stop wakes the consumer; a new consumer clears it first.
  void SetStopped(bool stopped);
  // Empties the queue, for a test that looks at what nobody consumed.
  std::deque<PushMessage> TakeAll();

 private:
  std::mutex m_lock;
  std::condition_variable m_queued;
  std::deque<PushMessage> m_entries;  // under m_lock
  bool m_stopped = false;             // under m_lock
};

extern PushQueue g_pushQueue;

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
