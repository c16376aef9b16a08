// Internal: the journal, the simulated phones and the library's threads.
#pragma once
#include <core/test/core_test.h>
#include <qv_core.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace core::detail {

std::string Text(const char* s);
// Journals the call while a test keeps the journal (coretest::KeepJournal).
void Record(const char* fn, std::vector<std::string> args);
bool JournalKept();
// One push as the library sends it: WM_COPYDATA with dwData = code.
LRESULT SendCopyData(HWND render, int code, const std::string& payload);
// Runs fn on a thread of the library; Reset waits until every such fn ended.
void StartLibraryThread(std::function<void()> fn);
void JoinLibraryThreads();
// A scripted answer of the request (SetRequestAnswer), if any.
int FunctionKeyResult();
bool ScriptedAnswer(const std::string& function, int* code, std::string* data);
// Returns once the test side no longer holds the function's answers.
void WaitWhileAnswersHeld(const std::string& function);
// Forgets every camera and microphone sink (media.cpp).
void ResetMediaSinks();

using coretest::PhoneInput;
using coretest::PhoneScript;
using coretest::PhoneState;

struct PendingPush {
  int code;
  std::string payload;
};

// One connection of a phone into a render window. Fields below `lock` are
// guarded by Sim().lock.
struct Phone {
  int deviceId = 0;
  std::string ip;
  int port = 0;  // stream port; requests come on port + 1
  HWND render = nullptr;
  PhoneScript script;
  HANDLE ended = nullptr;  // set by the thread as it ends
  std::thread thread;

  PhoneState state = PhoneState::Connecting;
  bool stop = false;     // the thread is asked to end
  bool closing = false;  // a close (or Reset) owns the ending
  bool ending = false;   // the stream ends once the outbox is sent
  PhoneState endState = PhoneState::Stopped;
  bool redraw = false;  // a change asks for a frame now
  bool landscape = false;
  bool touching = false;
  int64_t frames = 0;
  std::deque<PendingPush> outbox;
  std::condition_variable wake;

  ~Phone();
  bool Active() const {
    return !closing &&
           (state == PhoneState::Connecting || state == PhoneState::Fetching || state == PhoneState::Playing);
  }
  int PictureWidth() const { return landscape ? script.height : script.width; }
  int PictureHeight() const { return landscape ? script.width : script.height; }
};

// What the tests read of a device id, across its connections.
struct DeviceRecord {
  coretest::PhoneView view;
  const Phone* current = nullptr;  // the connection the view follows
};

struct Sim {
  std::mutex lock;
  std::condition_variable changed;             // any phone's state, frames or inputs
  std::vector<std::shared_ptr<Phone>> phones;  // connected and not yet closed
  std::map<int, DeviceRecord> devices;
  std::map<int, PhoneScript> scripts;
  PhoneScript defaultScript;
  std::map<HWND, WNDPROC> originalProcs;  // kept for messages already on their way in, until the window is gone
  size_t threads = 0;          // phone threads started and not joined yet
  bool holdConnects = false;   // qv_core_connect_phone_ex waits while set (coretest::HoldConnectCalls)
  size_t connectsHeld = 0;     // calls waiting in that hold
};
Sim& Sims();

// Lock held.
DeviceRecord& DeviceLocked(int deviceId);
void SetStateLocked(Phone& p, PhoneState state);
void JournalInputLocked(Phone& p, PhoneInput input);
std::shared_ptr<Phone> PhoneByWindowLocked(HWND render);
// The active phone a request block addresses: its ip and port + 1.
std::shared_ptr<Phone> PhoneByAddressLocked(const char* ip, int controlPort);
// Queues a push for the phone's thread to send.
void QueuePushLocked(Phone& p, int code, std::string payload);
// The phone's thread stops streaming after sending what is queued.
void EndStreamLocked(Phone& p, PhoneState state);

// Frames (frames.cpp).
struct FrameInfo {
  int deviceId = 0;
  int64_t frame = 0;
  bool landscape = false;
  PhoneState state = PhoneState::Connecting;
};
// Draws the frame into a DC of width x height.
void PaintFrame(HDC dc, int width, int height, const FrameInfo& info);
// The frame at width x height as PNG bytes; empty on failure.
std::string FramePng(const FrameInfo& info, int width, int height);
// Draws frames into a render window from the phone's thread: the frame is
// painted off-screen and copied onto the window in one blit.
class WindowPainter {
 public:
  ~WindowPainter();
  bool Paint(HWND render, const FrameInfo& info);

 private:
  void Drop();
  HDC m_dc = nullptr;
  HBITMAP m_bitmap = nullptr;
  HGDIOBJ m_old = nullptr;
  int m_width = 0, m_height = 0;
};

std::string IntBytes(int32_t value);
void StopAllPhones();

// Slow phones (replay_delay.cpp): a replay to one blocks for its time.
void WaitReplayDelay(const CoreDeviceAddr* addr);
void ClearReplayDelays();

}  // namespace core::detail
