// The streaming connection of a phone into a render window: the phone's
// thread (pushes and frames), the subclassed window's input, and the calls
// that address a connection by its render window.
#include <algorithm>
#include <chrono>
#include <cstdlib>

#include "core_internal.h"

using namespace core::detail;
using coretest::PhoneView;

namespace {

using Clock = std::chrono::steady_clock;

// Declared ahead because Subclass and Unsubclass compare a window's current procedure with it.
LRESULT CALLBACK PhoneWindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);

std::string SizeJson(int w, int h) { return "{\"w\":" + std::to_string(w) + ",\"h\":" + std::to_string(h) + "}"; }

FrameInfo FrameOfLocked(const Phone& p) { return {p.deviceId, p.frames, p.landscape, p.state}; }

// Sends a push unless the phone is being stopped; false then.
bool Push(Phone& p, int code, const std::string& payload) {
  {
    // The lock is released before sending. A sent message blocks until the window has handled it,
    // and the window's procedure takes this same lock, so sending under it would deadlock.
    std::lock_guard<std::mutex> g(Sims().lock);
    if (p.stop) return false;
  }
  SendCopyData(p.render, code, payload);
  return true;
}

void SetState(Phone& p, PhoneState state) {
  std::lock_guard<std::mutex> g(Sims().lock);
  SetStateLocked(p, state);
}

// Waits until the time or a stop request; false when stopping.
bool WaitUntil(Phone& p, Clock::time_point when) {
  std::unique_lock<std::mutex> lk(Sims().lock);
  // The predicate looks only at `stop`, so a wake for a queued push or a redraw does not cut the
  // delay short.
  p.wake.wait_until(lk, when, [&] { return p.stop; });
  return !p.stop;
}

// Draws one frame; false when the window is gone.
bool DrawFrame(Phone& p, WindowPainter& painter) {
  FrameInfo info;
  {
    std::lock_guard<std::mutex> g(Sims().lock);
    info = FrameOfLocked(p);
    // The number is painted before it is counted: with 4 frames drawn, the picture says 5 and
    // `frames` becomes 5 only once Paint succeeds. Painting runs without the lock, so other calls
    // are not held up.
    info.frame = p.frames + 1;
  }
  if (!painter.Paint(p.render, info)) return false;
  std::lock_guard<std::mutex> g(Sims().lock);
  p.frames = info.frame;
  auto& d = DeviceLocked(p.deviceId);
  // A newer connection of the same device id may have taken over the view; an older one must not
  // write into it.
  if (d.current == &p) d.view.framesDrawn = p.frames;
  Sims().changed.notify_all();
  return true;
}

// After a frame: the script's kick-off or stream stop, if due. True when the
// stream ended.
bool EndAfterFrames(Phone& p) {
  const auto& s = p.script;
  // `frames` is written only by DrawFrame on this same thread, so it is read here without the
  // lock. Zero turns a limit off, and the kick-off wins if both are due. The push precedes the
  // state, so whoever sees the state can rely on the push having been handled.
  if (s.kickOffAfterFrames > 0 && p.frames >= s.kickOffAfterFrames) {
    Push(p, 4, IntBytes(18));
    SetState(p, PhoneState::KickedOff);
    return true;
  }
  if (s.stopAfterFrames > 0 && p.frames >= s.stopAfterFrames) {
    if (s.stopCode)
      Push(p, 2, IntBytes(s.stopCode));
    else
      Push(p, 109, {});
    SetState(p, PhoneState::Stopped);
    return true;
  }
  return false;
}

// The stream after the first frame: frames at the script's rate, latency
// reports, queued pushes (input echoes, rotation), until an end.
void Stream(Phone& p, WindowPainter& painter) {
  const auto frameEvery = std::chrono::milliseconds(p.script.frameIntervalMs);
  const auto latencyEvery = std::chrono::milliseconds(p.script.latencyIntervalMs);
  auto nextFrame = Clock::now() + frameEvery;
  auto nextLatency = Clock::now() + latencyEvery;
  for (;;) {
    std::deque<PendingPush> out;
    bool draw = false, ending = false;
    PhoneState endState{};
    {
      std::unique_lock<std::mutex> lk(Sims().lock);
      // All the reasons to wake before a deadline. A request made while the thread was busy
      // sending or drawing is still seen, because the predicate is checked before sleeping.
      auto ready = [&] { return p.stop || p.redraw || p.ending || !p.outbox.empty(); };
      const bool timedFrames = p.script.frameIntervalMs > 0, timedLatency = p.script.latencyIntervalMs > 0;
      if (timedFrames || timedLatency) {
        // Sleeps to the nearer deadline: with frames every 100 ms and latency every 250 ms, it
        // wakes at about 100, 200 and 250. With both intervals at zero or less, only requests wake
        // it.
        auto until =
            timedFrames && timedLatency ? std::min(nextFrame, nextLatency) : (timedFrames ? nextFrame : nextLatency);
        p.wake.wait_until(lk, until, ready);
      } else {
        p.wake.wait(lk, ready);
      }
      // A stop drops what is still queued and sets no state; Finish sets Closed once the thread
      // has ended.
      if (p.stop) return;
      // Taking the whole queue under the lock lets the pushes go out without it, in their order.
      // `ending` is read under the same lock, so pushes queued before EndStreamLocked are sent
      // before the stream ends.
      out.swap(p.outbox);
      draw = p.redraw || (timedFrames && Clock::now() >= nextFrame);
      // Cleared before drawing, so a change that comes in during the paint asks for another frame
      // rather than being lost.
      p.redraw = false;
      ending = p.ending;
      endState = p.endState;
    }
    for (auto& push : out) Push(p, push.code, push.payload);
    if (ending) {
      SetState(p, endState);
      return;
    }
    if (draw) {
      if (!DrawFrame(p, painter)) {
        SetState(p, PhoneState::Stopped);  // the window went without a close
        return;
      }
      // Counted from the end of the drawing, so a slow paint or an extra redraw delays the next
      // frame instead of building up a backlog.
      nextFrame = Clock::now() + frameEvery;
      if (EndAfterFrames(p)) return;
    }
    if (p.script.latencyIntervalMs > 0 && Clock::now() >= nextLatency) {
      Push(p, 0, IntBytes(p.script.latencyMs));
      nextLatency = Clock::now() + latencyEvery;
    }
  }
}

// The opening order is 4, then 110 with 1 on failure or 0 on success, then 116 with the size, the
// first frame, 3 with the orientation and 0 with the latency. Most Push results are ignored
// because after a stop the later ones send nothing; the last one is checked, so a stopped phone
// does not become Playing.
void RunPhone(Phone& p) {
  WindowPainter painter;
  const auto& s = p.script;
  Push(p, 4, IntBytes(0));
  if (s.connectDelayMs && !WaitUntil(p, Clock::now() + std::chrono::milliseconds(s.connectDelayMs))) return;
  if (s.failConnect) {
    Push(p, 110, IntBytes(1));
    SetState(p, PhoneState::Failed);
    return;
  }
  SetState(p, PhoneState::Fetching);
  Push(p, 110, IntBytes(0));
  int w, h;
  bool landscape;
  {
    // Size and orientation are read together, so pushes 116 and 3 agree even if
    // qv_core_set_forcerotation comes between them. That call queues its own pair, which Stream
    // sends later.
    std::lock_guard<std::mutex> g(Sims().lock);
    w = p.PictureWidth();
    h = p.PictureHeight();
    landscape = p.landscape;
  }
  Push(p, 116, SizeJson(w, h));
  if (!DrawFrame(p, painter)) {
    SetState(p, PhoneState::Stopped);
    return;
  }
  Push(p, 3, IntBytes(landscape ? 1 : 0));
  // Playing once the first pushes of the stream are out: a test that sees
  // the state also sees them.
  if (!Push(p, 0, IntBytes(s.latencyMs))) return;
  SetState(p, PhoneState::Playing);
  // The first frame already counts: a script with a limit of 1 ends here, after Playing was set,
  // and never reaches Stream.
  if (EndAfterFrames(p)) return;
  Stream(p, painter);
}

// The thread holds its own reference, so the Phone outlives it. The lock is still needed after the
// event is set, so whoever joins the thread must not hold that lock.
void PhoneThread(std::shared_ptr<Phone> p) {
  RunPhone(*p);
  SetEvent(p->ended);
  std::lock_guard<std::mutex> g(Sims().lock);
  Sims().changed.notify_all();
}

// ---- the render window's procedure --------------------------------------

// Drops the procedures kept for render windows that are gone: no message
// reaches a window once it is gone, and handles are never reused, so the
// entries would otherwise pile up with every window a phone played in.
void ForgetGoneWindows() {
  std::vector<HWND> kept;
  {
    std::lock_guard<std::mutex> g(Sims().lock);
    for (const auto& [hwnd, proc] : Sims().originalProcs) kept.push_back(hwnd);
  }
  std::vector<HWND> gone;
  for (HWND hwnd : kept)
    if (!IsWindow(hwnd)) gone.push_back(hwnd);
  if (gone.empty()) return;
  std::lock_guard<std::mutex> g(Sims().lock);
  for (HWND hwnd : gone) Sims().originalProcs.erase(hwnd);
}

WNDPROC OriginalProc(HWND hwnd) {
  std::lock_guard<std::mutex> g(Sims().lock);
  auto it = Sims().originalProcs.find(hwnd);
  return it == Sims().originalProcs.end() ? nullptr : it->second;
}

void Subclass(HWND render) {
  auto current = reinterpret_cast<WNDPROC>(GetWindowLongPtrW(render, GWLP_WNDPROC));
  // A window that already has our procedure is left alone. Saving PhoneWindowProc as its own
  // original would make it call itself without end.
  if (!current || current == PhoneWindowProc) return;
  ForgetGoneWindows();
  {
    std::lock_guard<std::mutex> g(Sims().lock);
    // Stored before the swap, because a message can arrive as soon as the procedure is in place
    // and must find the original to pass on to.
    Sims().originalProcs[render] = current;
  }
  SetWindowLongPtrW(render, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(PhoneWindowProc));
}

// Gives the window its procedure back, unless someone subclassed it after us.
void Unsubclass(HWND render) {
  // With another procedure on top, restoring ours would cut that one out of the chain. The saved
  // original stays in the map, so messages passed down to us still reach it.
  if (reinterpret_cast<WNDPROC>(GetWindowLongPtrW(render, GWLP_WNDPROC)) != PhoneWindowProc) return;
  if (WNDPROC original = OriginalProc(render))
    SetWindowLongPtrW(render, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(original));
}

// Maps a client coordinate to a picture pixel, multiplying in 64 bits to avoid overflow. With a
// picture of 720 and a client of 360, 150 gives 300, while 360 gives 720 and is clamped to 719.
// Negative values become 0, as does any value when either size is empty.
int Scale(int v, int picture, int client) {
  if (client <= 0 || picture <= 0) return 0;
  const long long s = static_cast<long long>(v) * picture / client;
  return static_cast<int>(std::clamp<long long>(s, 0, picture - 1));
}

std::string Utf8OfChar(WPARAM ch) {
  wchar_t w[2] = {static_cast<wchar_t>(ch), 0};
  char out[8] = {};
  int n = WideCharToMultiByte(CP_UTF8, 0, w, 1, out, sizeof(out), nullptr, nullptr);
  return std::string(out, n > 0 ? static_cast<size_t>(n) : 0);
}

void TouchLocked(Phone& p, PhoneInput::Kind kind, int action, LPARAM lParam, const RECT& client) {
  const int pw = p.PictureWidth(), ph = p.PictureHeight();
  PhoneInput in;
  in.kind = kind;
  // GET_X_LPARAM keeps the sign, so a drag that leaves the window on the left or top arrives
  // negative and ends at the picture's edge.
  in.x = Scale(GET_X_LPARAM(lParam), pw, client.right - client.left);
  in.y = Scale(GET_Y_LPARAM(lParam), ph, client.bottom - client.top);
  JournalInputLocked(p, in);
  QueuePushLocked(p, kind == PhoneInput::TouchMove ? 105 : 104, coretest::TouchPayload(action, in.x, in.y, pw, ph));
}

// The window's input as the phone gets it, on the window's own thread.
void OnWindowMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  // Other messages, the phone's own WM_COPYDATA pushes among them, leave here without taking the
  // lock.
  switch (msg) {
    case WM_LBUTTONDOWN:
    case WM_MOUSEMOVE:
    case WM_LBUTTONUP:
    case WM_KEYDOWN:
    case WM_KEYUP:
    case WM_CHAR:
    case WM_SIZE:
      break;
    default:
      return;
  }
  RECT client{};
  GetClientRect(hwnd, &client);
  std::lock_guard<std::mutex> g(Sims().lock);
  auto p = PhoneByWindowLocked(hwnd);
  if (!p || p->stop) return;
  if (msg == WM_SIZE) {
    // Only asks for the frame; the phone's thread draws it. This is accepted before Playing too,
    // unlike the input below.
    p->redraw = true;
    p->wake.notify_all();
    return;
  }
  if (p->state != PhoneState::Playing || p->ending) return;
  switch (msg) {
    case WM_LBUTTONDOWN:
      p->touching = true;
      TouchLocked(*p, PhoneInput::TouchDown, 0, lParam, client);
      break;
    case WM_MOUSEMOVE:
      // A move counts only within a touch that began in this window and while the button is still
      // down. Plain hovering sends nothing.
      if (p->touching && (wParam & MK_LBUTTON)) TouchLocked(*p, PhoneInput::TouchMove, 2, lParam, client);
      break;
    case WM_LBUTTONUP:
      if (!p->touching) break;
      p->touching = false;
      TouchLocked(*p, PhoneInput::TouchUp, 1, lParam, client);
      break;
    case WM_KEYDOWN:
    case WM_KEYUP: {
      PhoneInput in;
      in.kind = msg == WM_KEYDOWN ? PhoneInput::KeyDown : PhoneInput::KeyUp;
      in.key = static_cast<int>(wParam);
      JournalInputLocked(*p, in);
      QueuePushLocked(*p, 103, coretest::KeyPayload(msg == WM_KEYDOWN ? 0 : 1, in.key));
      break;
    }
    case WM_CHAR: {
      // Enter, for example, comes both as WM_KEYDOWN and as the character 0x0D; leaving it out
      // here keeps it from being journalled twice.
      if (wParam < 0x20 || wParam == 0x7F) break;  // control characters come as keys
      PhoneInput in;
      in.kind = PhoneInput::Text;
      in.text = Utf8OfChar(wParam);
      JournalInputLocked(*p, in);
      QueuePushLocked(*p, 102, in.text);
      break;
    }
  }
}

LRESULT CALLBACK PhoneWindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  OnWindowMessage(hwnd, msg, wParam, lParam);
  // The window's own procedure gets the message whether or not the phone used it. The lookup
  // releases the lock before the call, since that procedure may call back into the library.
  WNDPROC original = OriginalProc(hwnd);
  return original ? CallWindowProcW(original, hwnd, msg, wParam, lParam) : DefWindowProcW(hwnd, msg, wParam, lParam);
}

// Waits for the phone's thread to end. Sent messages to this thread are
// answered meanwhile: the phone may be in the middle of a push to a window of
// this thread.
void AwaitEnd(Phone& p) {
  for (;;) {
    // Returns WAIT_OBJECT_0 once the thread has set its event and one more than that when a sent
    // message is pending. PeekMessageW then delivers sent messages, while PM_NOREMOVE leaves
    // posted ones in the queue.
    DWORD r = MsgWaitForMultipleObjects(1, &p.ended, FALSE, INFINITE, QS_SENDMESSAGE);
    if (r != WAIT_OBJECT_0 + 1) break;
    MSG m;
    PeekMessageW(&m, nullptr, 0, 0, PM_NOREMOVE);
  }
  if (!p.thread.joinable()) return;
  p.thread.join();
  std::lock_guard<std::mutex> g(Sims().lock);
  --Sims().threads;
  Sims().changed.notify_all();
}

// Ends the phones that a close owns (closing set) and forgets them.
void Finish(const std::vector<std::shared_ptr<Phone>>& phones) {
  // Callers have already set `stop` on the phones, so the threads wind down side by side while
  // this waits for them in turn. The lock is not held meanwhile, as they need it to finish. Closed
  // is set after the join, so no late state from the thread can overwrite it.
  for (auto& p : phones) Unsubclass(p->render);
  for (auto& p : phones) AwaitEnd(*p);
  std::lock_guard<std::mutex> g(Sims().lock);
  auto& all = Sims().phones;
  for (auto& p : phones) {
    all.erase(std::remove(all.begin(), all.end(), p), all.end());
    SetStateLocked(*p, PhoneState::Closed);
  }
}

// Closes the connection of the window; false when it has none.
bool CloseWindowPhone(HWND render) {
  std::shared_ptr<Phone> p;
  {
    std::lock_guard<std::mutex> g(Sims().lock);
    p = PhoneByWindowLocked(render);
    if (!p) return false;
    // PhoneByWindowLocked skips closing phones, so a second close of the window finds none and the
    // thread is joined by one caller only.
    p->closing = true;
    p->stop = true;
    p->wake.notify_all();
  }
  Finish({p});
  return true;
}

// A connect call waits here while a test holds them (a library slow to set
// a connection up blocks its caller).
void WaitWhileConnectsHeld() {
  std::unique_lock<std::mutex> lk(Sims().lock);
  auto& s = Sims();
  if (!s.holdConnects) return;
  ++s.connectsHeld;
  // Tells a waiting test that the count rose. The wait below releases the lock, and its predicate
  // is needed because `changed` is also signalled for frames, states and inputs.
  s.changed.notify_all();
  s.changed.wait(lk, [&] { return !s.holdConnects; });
  --s.connectsHeld;
}

// Reads the leading decimal number: "12" gives 12, and null or text without a number gives 0.
int DeviceIdOf(const char* text) { return text ? static_cast<int>(strtol(text, nullptr, 10)) : 0; }

coretest::ConnectValues ValuesOf(const CoreConnectParams& b) {
  coretest::ConnectValues v;
  v.deviceId = b.deviceId ? b.deviceId : "";
  v.ip = b.ip ? b.ip : "";
  v.userId = b.userId ? b.userId : "";
  v.token = b.token ? b.token : "";
  // Null strings are stored as empty ones, so this flag is what tells a missing language from an
  // empty one.
  v.hasLanguage = b.language != nullptr;
  v.language = b.language ? b.language : "";
  v.port = b.port;
  v.pictureLevel = b.pictureLevel;
  v.muted = b.muted;
  v.softwareDecode = b.softwareDecode;
  v.h265 = b.h265;
  return v;
}

}  // namespace

namespace core::detail {

// A std::thread destroyed while joinable terminates the process, so a started connection has to
// pass through AwaitEnd before its last reference goes.
Phone::~Phone() {
  if (ended) CloseHandle(ended);
}

Sim& Sims() {
  static auto* s = new Sim;  // phone threads may outlive static destruction
  return *s;
}

// Creates the record on first use. The reference stays valid while other devices are added, as map
// nodes do not move, but not past the clear in StopAllPhones.
DeviceRecord& DeviceLocked(int deviceId) {
  auto& d = Sims().devices[deviceId];
  d.view.deviceId = deviceId;
  return d;
}

void SetStateLocked(Phone& p, PhoneState state) {
  p.state = state;
  auto& d = DeviceLocked(p.deviceId);
  if (d.current == &p) d.view.state = state;
  Sims().changed.notify_all();
}

void JournalInputLocked(Phone& p, PhoneInput input) {
  // Inputs are kept only while the journal is, but waiters are woken either way.
  if (JournalKept()) DeviceLocked(p.deviceId).view.inputs.push_back(std::move(input));
  Sims().changed.notify_all();
}

std::shared_ptr<Phone> PhoneByWindowLocked(HWND render) {
  for (auto& p : Sims().phones)
    if (p->render == render && !p->closing) return p;
  return nullptr;
}

std::shared_ptr<Phone> PhoneByAddressLocked(const char* ip, int controlPort) {
  if (!ip) return nullptr;
  // A phone streaming on port 5000 is found by control port 5001. Phones that failed, stopped or
  // are closing are not Active and do not match.
  for (auto& p : Sims().phones)
    if (p->Active() && p->ip == ip && p->port + 1 == controlPort) return p;
  return nullptr;
}

// The caller holds the lock, so nothing can be sent from here. Pushes queued before the stream
// runs wait in the outbox until Stream takes them.
void QueuePushLocked(Phone& p, int code, std::string payload) {
  p.outbox.push_back({code, std::move(payload)});
  p.wake.notify_all();
}

// The phone's state does not change yet: its thread sets `state` after sending the queue.
void EndStreamLocked(Phone& p, PhoneState state) {
  p.ending = true;
  p.endState = state;
  p.wake.notify_all();
}

void StopAllPhones() {
  std::vector<std::shared_ptr<Phone>> mine;
  {
    std::lock_guard<std::mutex> g(Sims().lock);
    for (auto& p : Sims().phones) {
      // A phone already closing belongs to another caller, which joins its thread and forgets it.
      if (p->closing) continue;
      p->closing = true;
      p->stop = true;
      p->wake.notify_all();
      mine.push_back(p);
    }
  }
  Finish(mine);
  std::lock_guard<std::mutex> g(Sims().lock);
  Sims().holdConnects = false;
  Sims().changed.notify_all();
  // Cleared only after Finish, whose SetStateLocked goes through DeviceLocked and would otherwise
  // create the records again.
  Sims().devices.clear();
  Sims().scripts.clear();
  Sims().defaultScript = PhoneScript{};
}

}  // namespace core::detail

extern "C" {

int qv_core_connect_phone_ex(CoreConnectParams* params) {
  if (!params) return -1;
  // A held call waits before it is journalled, so the journal shows it only once the hold is
  // lifted.
  WaitWhileConnectsHeld();
  Record("qv_core_connect_phone_ex", {Text(params->deviceId), Text(params->ip), std::to_string(params->port)});
  HWND render = params->renderWnd;
  if (!render || !IsWindow(render)) return -1;
  CloseWindowPhone(render);  // one connection per window
  auto p = std::make_shared<Phone>();
  p->deviceId = DeviceIdOf(params->deviceId);
  p->ip = params->ip ? params->ip : "";
  p->port = params->port;
  p->render = render;
  // Manual reset: once set, the event stays set, so a wait that begins after the thread has ended
  // returns at once.
  p->ended = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  {
    std::lock_guard<std::mutex> g(Sims().lock);
    auto& s = Sims();
    auto it = s.scripts.find(p->deviceId);
    // The script is copied, so later changes to the scripts do not affect this connection.
    p->script = it != s.scripts.end() ? it->second : s.defaultScript;
    p->landscape = p->script.landscape;
    auto& d = DeviceLocked(p->deviceId);
    // From here the view follows this connection. Quality, frame count and picture are set afresh,
    // while `connects` and the journalled inputs carry on across connections of the device.
    d.current = p.get();
    d.view.state = PhoneState::Connecting;
    d.view.render = render;
    d.view.landscape = p->landscape;
    d.view.pictureWidth = p->PictureWidth();
    d.view.pictureHeight = p->PictureHeight();
    d.view.quality = -1;
    d.view.framesDrawn = 0;
    d.view.connects++;
    d.view.connect = ValuesOf(*params);
    s.changed.notify_all();
  }
  // Done before the thread starts, so the procedure is in place when the first push reaches the
  // window.
  Subclass(render);
  p->thread = std::thread(PhoneThread, p);
  std::lock_guard<std::mutex> g(Sims().lock);
  ++Sims().threads;  // joined when the connection is closed, and only then
  Sims().phones.push_back(p);
  return 0;
}

int qv_core_close_phone(HWND render) {
  Record("qv_core_close_phone", {});
  return CloseWindowPhone(render) ? 0 : -1;
}

int qv_core_send_function_key_by_hwnd(HWND render, int keyCode) {
  Record("qv_core_send_function_key_by_hwnd", {std::to_string(keyCode)});
  std::lock_guard<std::mutex> g(Sims().lock);
  auto p = PhoneByWindowLocked(render);
  if (!p || !p->Active()) return -1;
  PhoneInput in;
  in.kind = PhoneInput::FunctionKey;
  in.key = keyCode;
  // Unlike keys typed into the window, this one is not echoed with a push, and it is accepted
  // while the phone is still connecting.
  JournalInputLocked(*p, in);
  return 0;
}

int qv_core_switch_video_quality(HWND render, int quality) {
  Record("qv_core_switch_video_quality", {std::to_string(quality)});
  // The call is journalled before this check, so a refused quality shows up in the journal too.
  if (quality != 0 && quality != 2 && quality != 3 && quality != 4) return -1;
  std::lock_guard<std::mutex> g(Sims().lock);
  auto p = PhoneByWindowLocked(render);
  if (!p || !p->Active()) return -1;
  auto& d = DeviceLocked(p->deviceId);
  if (d.current == p.get()) d.view.quality = quality;
  Sims().changed.notify_all();
  return 0;
}

int qv_core_set_forcerotation(HWND render, int landscape) {
  Record("qv_core_set_forcerotation", {std::to_string(landscape)});
  std::lock_guard<std::mutex> g(Sims().lock);
  auto p = PhoneByWindowLocked(render);
  if (!p || !p->Active()) return -1;
  p->landscape = landscape != 0;
  auto& d = DeviceLocked(p->deviceId);
  if (d.current == p.get()) {
    d.view.landscape = p->landscape;
    d.view.pictureWidth = p->PictureWidth();
    d.view.pictureHeight = p->PictureHeight();
  }
  // Size first, then orientation, as in RunPhone. A 720x1280 script turned to landscape reports
  // 1280x720 and then 1. The pair goes out and a frame is redrawn even if the orientation was
  // already the one asked for.
  QueuePushLocked(*p, 116, SizeJson(p->PictureWidth(), p->PictureHeight()));
  QueuePushLocked(*p, 3, IntBytes(p->landscape ? 1 : 0));
  p->redraw = true;
  Sims().changed.notify_all();
  return 0;
}

// Nothing is recorded or played back: the operation is journalled, the last two arguments are
// ignored, and the result tells only whether an active phone is in the window.
int qv_core_record_macro(HWND render, int operation, int, int) {
  Record("qv_core_record_macro", {std::to_string(operation)});
  std::lock_guard<std::mutex> g(Sims().lock);
  auto p = PhoneByWindowLocked(render);
  return p && p->Active() ? 0 : -1;
}

}  // extern "C"
