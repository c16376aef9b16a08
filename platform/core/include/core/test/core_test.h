// Test side of the core library stand-in: the call journal, scripted decoder
// answers, push messages delivered from the library's own threads, and the
// simulated phones (scripts, their state, the input each one received).
#pragma once
#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace coretest {

struct Call {
  std::string function;
  std::vector<std::string> args;  // every argument as text (pointers as text or "null")
};

// The journals (this call journal and each phone's inputs, PhoneView::inputs)
// are kept only while a test asks for them: the product keeps none. Reset
// leaves the switch as it is.
void KeepJournal(bool keep);

std::vector<Call> Journal();
std::vector<Call> CallsOf(const std::string& function);
void ClearJournal();
// Stops every phone (its thread joined, the render window's procedure given
// back) and the library's request threads, then sets the journal, scripts,
// scripted answers and proxy state back to the start.
void Reset();
// Waits until the journal holds at least count calls of the function.
bool WaitForCalls(const std::string& function, size_t count, unsigned timeoutMs = 20000);

// What the decoder probes return and how long they block. Only the low byte
// tells support (1 and 0 as a bool gives them); the rest is noise a library
// may leave there. Both answer 1 after Reset.
void SetDecoders(int h264, int h265, unsigned delayMs = 0);
// Result code the library reports to a function-key callback.
void SetFunctionKeyResult(int code);

bool GlobalProxyEnabled();

// Sends a push message (WM_COPYDATA, dwData = code) to a render window from a
// thread of the library, as the real library does; returns the window
// procedure's result once it was handled.
LRESULT SendPush(HWND render, int code, const std::string& payload);

// Payload of an integer push: the value's four bytes, little-endian.
std::string IntPayload(int32_t value);

// A phone's stream of pushes: sent one after another from one thread of the
// library; beforeEach(i), when given, runs on that thread just before push i
// is sent. Returns once the last one was handled.
void SendPushes(HWND render, const std::vector<std::pair<int, std::string>>& pushes,
                const std::function<void(size_t)>& beforeEach = {});

// ---- simulated phones ------------------------------------------------------
//
// qv_core_connect_phone_ex starts a phone thread for the block's render
// window. Its pushes, in order:
//   4  (value 0)                 the connection is being set up
//   -- connectDelayMs --
//   failConnect: 110 (value 1)   the connection failed; the phone ends
//   110 (value 0)                fetching the stream
//   116 {"w":W,"h":H}            picture size of the current orientation
//   -- the first frame is drawn --
//   3  (0 portrait, 1 landscape) playing
//   0  (latencyMs)               then every latencyIntervalMs
// Later: 4 (value 18) when kicked off after kickOffAfterFrames frames; 109
// (or 2 with stopCode when that is not 0) when the stream stops after
// stopAfterFrames frames; 4 (value 20) after qv_core_send_authorize_cancel_msg;
// 116 and 3 again after qv_core_set_forcerotation. Each of these ends the
// phone's stream except the rotation.
//
// Input: the library subclasses the render window at connect. While a phone
// plays, left-button down, moves with the button held and up become touch
// events at phone coordinates (x * pictureWidth / clientWidth, y likewise,
// clamped to the picture), WM_KEYDOWN/WM_KEYUP key events and WM_CHAR text
// (UTF-8); each is journalled (PhoneInputs) and pushed back to the render
// window from the phone's thread: 104 touch down or up, 105 touch move,
// 103 key, 102 text. Payloads (little-endian 32-bit fields):
//   touch (104, 105): action (0 down, 1 up, 2 move), x, y, pictureWidth,
//                     pictureHeight: 20 bytes (TouchPayload)
//   key (103):        action (0 down, 1 up), virtual key code: 8 bytes
//   text (102):       the UTF-8 bytes
// qv_core_send_touch_updown_msg / _touch_move_msg / _key_event /
// qv_core_send_text_event replay such a record on the active phone whose ip
// and control port (its stream port + 1) the block names; touch points are
// scaled to that phone's picture. qv_core_close_phone stops the phone, joins
// its thread and gives the window its procedure back; the window itself is
// left alone.

struct PhoneScript {
  unsigned connectDelayMs = 0;
  bool failConnect = false;
  int kickOffAfterFrames = 0;         // 0: never
  int stopAfterFrames = 0;            // 0: never
  int stopCode = 0;                   // the stop is pushed as 2 with this value when not 0
  unsigned frameIntervalMs = 33;      // 0: draw only on a change (size, rotation, input)
  unsigned latencyIntervalMs = 1000;  // 0: latency is pushed once
  bool landscape = false;
  int latencyMs = 40;
  int width = 720;  // portrait picture size; landscape swaps them
  int height = 1280;
};
// Applies to the next connect of that device id (or of every device without
// a script of its own).
void SetPhoneScript(int deviceId, const PhoneScript& script);
void SetDefaultPhoneScript(const PhoneScript& script);

enum class PhoneState { None, Connecting, Fetching, Playing, Failed, KickedOff, Stopped, AuthCancelled, Closed };
const char* PhoneStateName(PhoneState state);

struct PhoneInput {
  enum Kind { TouchDown, TouchMove, TouchUp, KeyDown, KeyUp, Text, FunctionKey };
  Kind kind = TouchDown;
  int x = 0, y = 0;       // touch: phone coordinates
  int key = 0;            // virtual key code or function key code
  std::string text;       // UTF-8
  bool replayed = false;  // came through a replay request, not this phone's window
  bool operator==(const PhoneInput&) const = default;
};

// The block values of the last connect.
struct ConnectValues {
  std::string deviceId, ip, userId, token, language;
  int port = 0;
  int pictureLevel = 0;
  int muted = 0;
  int softwareDecode = 0;
  int h265 = 0;
  bool hasLanguage = false;
};

// A phone as the tests see it (the latest connection of the device id).
struct PhoneView {
  int deviceId = 0;
  PhoneState state = PhoneState::None;
  HWND render = nullptr;
  bool landscape = false;
  int pictureWidth = 0, pictureHeight = 0;  // of the current orientation
  int quality = -1;                         // last qv_core_switch_video_quality code
  int64_t framesDrawn = 0;                  // by this connection
  int connects = 0;                         // since Reset
  ConnectValues connect;
  std::vector<PhoneInput> inputs;  // since Reset, every connection
};
PhoneView Phone(int deviceId);
// Waits (on a condition, no polling) until until(view) holds; false when
// timeoutMs passed first. until runs with the library's lock held: it must
// not call into the library. Not on the thread of a render window whose phone
// is streaming: the phone's pushes wait for that thread's message loop.
bool WaitForPhone(int deviceId, const std::function<bool(const PhoneView&)>& until, unsigned timeoutMs = 20000);
bool WaitForState(int deviceId, PhoneState state, unsigned timeoutMs = 20000);
std::vector<PhoneInput> PhoneInputs(int deviceId);
int64_t FramesDrawn(int deviceId);
// Device ids whose phone thread runs (connecting, fetching or playing).
std::vector<int> ActivePhones();
// Connections made (qv_core_connect_phone_ex) and not closed yet
// (qv_core_close_phone, a later connect into the same window, Reset),
// whatever their state: one whose stream ended, or whose window went
// without a close, still counts.
size_t OpenConnections();
// Threads of the connections not joined yet. A connection's thread is
// joined when the connection is closed: one left open keeps its thread
// (and its stack), even once its stream ended.
size_t ConnectionThreads();
// While held, qv_core_connect_phone_ex waits before it begins, on its
// caller's thread (a library slow to set a connection up); releasing lets
// the waiting calls go on. Reset releases them.
void HoldConnectCalls(bool hold);
// Calls of qv_core_connect_phone_ex waiting in that hold.
size_t ConnectCallsHeld();
// Render windows whose own procedure the library keeps: those a phone took
// over, until they are gone.
size_t KeptWindowProcedures();
// The background colour of the phone's frames.
COLORREF PhoneColor(int deviceId);

// The answer of a request that reports through a callback (function name as
// in qv_core.h), in place of the simulated one, until Reset.
void SetRequestAnswer(const std::string& function, int code, const std::string& data);
// While held, the function's answers wait on the library's threads (a phone
// slow to answer); releasing lets them go. An empty name releases every one;
// Reset releases them too.
void HoldRequestAnswers(const std::string& function, bool hold);

std::string TouchPayload(int action, int x, int y, int pictureWidth, int pictureHeight);
std::string KeyPayload(int action, int virtualKey);
struct TouchRecord {
  int action = 0, x = 0, y = 0, width = 0, height = 0;
};
bool ParseTouch(const std::string& payload, TouchRecord* out);

// Render windows for tests and benchmarks, in place of the previews: count
// visible top-level windows (client width x height) on a thread of their own
// that runs their message loop, as a preview's render thread does. Each
// window keeps the pushes it receives. A bare loop of input round trips:
//   RenderHost host(n); host.ConnectAll(1);
//   PostMessageW(host.Window(0), WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(x, y));
//   WaitForPhone(1, [k](const PhoneView& v) { return v.inputs.size() >= k; });
class RenderHost {
 public:
  explicit RenderHost(int count, int width = 360, int height = 640);
  ~RenderHost();  // closes their phones and destroys the windows on their thread
  RenderHost(const RenderHost&) = delete;
  RenderHost& operator=(const RenderHost&) = delete;

  int Count() const;
  HWND Window(int i) const;
  DWORD ThreadId() const;
  // Runs fn on the windows' thread and returns its result.
  int Run(const std::function<int()>& fn);
  // qv_core_connect_phone_ex for window i on the windows' thread, as a render
  // thread calls it; port is the stream port.
  int Connect(int i, int deviceId, const std::string& ip = "127.0.0.1", int port = 0);
  // Connects window i as phone firstId + i for every window and waits until
  // all of them play.
  bool ConnectAll(int firstId, unsigned timeoutMs = 60000);
  int Close(int i);  // qv_core_close_phone on the calling thread

  struct Push {
    int code = 0;
    std::string payload;
    DWORD thread = 0;  // the thread it was handled on
  };
  std::vector<Push> Pushes(int i) const;
  bool WaitForPushes(int i, const std::function<bool(const std::vector<Push>&)>& until, unsigned timeoutMs = 20000);

 private:
  struct Impl;
  std::unique_ptr<Impl> m_impl;
};

// ---- slow phones ----
// A replay (touch, key, text, function key) addressed to the device's phone
// blocks its caller for that many milliseconds of real time; 0 ends it. Until
// Reset.
void SetReplayDelay(int deviceId, unsigned milliseconds);

// ---- camera and microphone sinks ---------------------------------------------
//
// qv_core_startCamera / qv_core_startRecord deliver frames and buffers into
// the sink of the phone at ip:port, which takes a copy of each (the caller's
// buffer lives for the call only); qv_core_stopCamera / qv_core_stopRecord
// end its stream and are journalled as calls. A sink lives until Reset.
struct MediaSink {
  long samples = 0;       // calls with data since the sink was made
  long long bytes = 0;
  long stops = 0;         // stop calls for this address
  bool streaming = false; // a sample came after the last stop
  // Of the last call (camera: width, height, facing, reserved; microphone:
  // sampleRate, channels, bitsPerSample, deviceType).
  int length = 0;
  int a = 0, b = 0, c = 0, d = 0;
  bool uniform = true;     // every sample of the stream had its first's length and format
  bool increasing = true;  // arrival times strictly increased
  std::vector<uint8_t> last;  // copy of the last sample
};
MediaSink CameraSink(const std::string& ip, int port);
MediaSink MicrophoneSink(const std::string& ip, int port);
// Waits until the sink has received at least count samples.
bool WaitForCameraSamples(const std::string& ip, int port, long count, unsigned timeoutMs = 20000);
bool WaitForMicrophoneSamples(const std::string& ip, int port, long count, unsigned timeoutMs = 20000);

}  // namespace coretest
