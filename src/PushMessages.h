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

#include "common/task/HeldLock.h"
#include "qv_core.h"

// The core library's push codes: a render window's WM_COPYDATA dwData. Codes
// not named here are not acted on.
enum class PushCode : uint32_t {
  kLatency = 0,         // integer: milliseconds
  kConnectionLost = 2,  // integer: a code that may ask for software decoding
  kOrientation = 3,     // integer: the stream plays, turned this way
  kVideoEvent = 4,      // integer: a VideoEvent
  kPhoneJson = 40,      // JSON text: the app in front, camera and microphone requests
  kInputText = 102,     // 102 to 105: input made on this phone, its bytes
  kInputKey = 103,
  kInputTouch = 104,
  kInputTouchMove = 105,
  kStreamEnded = 109,      // no data
  kFetchResult = 110,      // integer: 0 still fetching, else lost
  kMacroRecordTime = 114,  // 114 and 115: integer, the running macro record's elapsed time
  kMacroRecordTimeAlt = 115,
  kPictureSize = 116,  // JSON text {"w": width, "h": height}
  kMouseHint = 119,    // integer key code, or no data to remove the hint
};

// The values of a kVideoEvent push.
enum class VideoEvent : int {
  kRestartDevice = 1,
  kRestartDeviceShowOnly = 6,  // the page only shows the restart
  kStartAudio = 12,
  kStopAudio = 13,
  kAuthFailed = 17,
  kKickedOffline = 18,
  kAuthCancelled = 20,
};

// The values of a kOrientation push.
enum class PushedOrientation : int {
  kPortrait = 0,
  kLandscape = 1,
  kPortraitUpsideDown = 2,
  kLandscapeReversed = 3,
};

// kConnectionLost codes from kFirstSoftwareDecodeCode to kLastSoftwareDecodeCode
// ask the next connection to decode in software.
constexpr int kFirstSoftwareDecodeCode = -4;
constexpr int kLastSoftwareDecodeCode = -2;
// kFetchResult's value while the phone is still being fetched.
constexpr int kStillFetching = 0;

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
  CheckedMutex m_lock;
  std::condition_variable_any m_queued;
  std::deque<PushMessage> m_entries;  // under m_lock
  bool m_stopped = false;             // under m_lock
};

extern PushQueue g_pushQueue;

// The consumer thread's body; returns once g_bAppRunning is clear (or
// StopAndJoinPushConsumer asked it to).
void ConsumePushMessages();
// Starts the consumer on a thread of its own that StopAndJoinPushConsumer joins.
void StartPushConsumer();
// Ends the consumer and joins it; the main window calls it before it goes.
void StopAndJoinPushConsumer();

// Window procedure of the "PrewndClass" render windows.
LRESULT CALLBACK PrewndProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
// Acts on one push message; on the consumer thread, holding the main window
// (MainDlgRef) for the call.
void DispatchPushMessage(HWND renderWindow, unsigned code, const void* data, int length);
// Acknowledgement of a key replayed to a sync group (qv_core_send_function_key).
void OnSyncCommandResult(CoreDeviceAddr* request, void* unused, int code);
