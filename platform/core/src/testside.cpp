// Test side of the simulated phones: scripts, views, waits and the render
// windows tests and benchmarks connect phones into.
#include <cstring>
#include <deque>
#include <future>

#include "core_internal.h"

using namespace core::detail;

namespace coretest {

namespace {

// A thread message that only wakes Loop; the work itself waits in Impl::jobs.
const UINT kRunJobs = WM_APP + 0x51;

// Joins the values in argument order with no count or separator, so the reader has to know the
// layout.
std::string Int32s(std::initializer_list<int> values) {
  std::string out;
  for (int v : values) out += IntBytes(v);
  return out;
}

}  // namespace

void SetPhoneScript(int deviceId, const PhoneScript& script) {
  std::lock_guard<std::mutex> g(Sims().lock);
  Sims().scripts[deviceId] = script;
}

void SetDefaultPhoneScript(const PhoneScript& script) {
  std::lock_guard<std::mutex> g(Sims().lock);
  Sims().defaultScript = script;
}

const char* PhoneStateName(PhoneState state) {
  switch (state) {
    case PhoneState::None:
      return "none";
    case PhoneState::Connecting:
      return "connecting";
    case PhoneState::Fetching:
      return "fetching";
    case PhoneState::Playing:
      return "playing";
    case PhoneState::Failed:
      return "failed";
    case PhoneState::KickedOff:
      return "kicked off";
    case PhoneState::Stopped:
      return "stopped";
    case PhoneState::AuthCancelled:
      return "authorisation cancelled";
    case PhoneState::Closed:
      return "closed";
  }
  return "?";
}

// Returns a copy taken under the lock, so a test can inspect it at leisure while the phone carries
// on.
PhoneView Phone(int deviceId) {
  std::lock_guard<std::mutex> g(Sims().lock);
  return DeviceLocked(deviceId).view;
}

// Checks until at once and again whenever changed is notified; returns false if it still fails at
// the timeout. The predicate runs with the simulation's lock held, so it must look only at the
// view it is given: calling Phone() or another function here that takes the lock would deadlock.
bool WaitForPhone(int deviceId, const std::function<bool(const PhoneView&)>& until, unsigned timeoutMs) {
  std::unique_lock<std::mutex> lk(Sims().lock);
  return Sims().changed.wait_for(lk, std::chrono::milliseconds(timeoutMs),
                                 [&] { return until(DeviceLocked(deviceId).view); });
}

// Sees only the state present when the waiter wakes, so a state the phone passes through quickly
// can be missed.
bool WaitForState(int deviceId, PhoneState state, unsigned timeoutMs) {
  return WaitForPhone(
      deviceId, [state](const PhoneView& v) { return v.state == state; }, timeoutMs);
}

std::vector<PhoneInput> PhoneInputs(int deviceId) { return Phone(deviceId).inputs; }

int64_t FramesDrawn(int deviceId) { return Phone(deviceId).framesDrawn; }

std::vector<int> ActivePhones() {
  std::vector<int> ids;
  std::lock_guard<std::mutex> g(Sims().lock);
  // The list can also hold phones that are no longer active; OpenConnections counts those as well.
  for (auto& p : Sims().phones)
    if (p->Active()) ids.push_back(p->deviceId);
  return ids;
}

size_t OpenConnections() {
  std::lock_guard<std::mutex> g(Sims().lock);
  return Sims().phones.size();
}

size_t ConnectionThreads() {
  std::lock_guard<std::mutex> g(Sims().lock);
  return Sims().threads;
}

void HoldConnectCalls(bool hold) {
  std::lock_guard<std::mutex> g(Sims().lock);
  Sims().holdConnects = hold;
  // Wakes threads waiting on changed so that they look at the new flag.
  Sims().changed.notify_all();
}

size_t ConnectCallsHeld() {
  std::lock_guard<std::mutex> g(Sims().lock);
  return Sims().connectsHeld;
}

size_t KeptWindowProcedures() {
  std::lock_guard<std::mutex> g(Sims().lock);
  return Sims().originalProcs.size();
}

// A repeatable colour per device, with each channel in 40..189. Device 1 gives 40+53=93, 40+97=137
// and 40+151%150=41. Ids 150 apart share a colour. The unsigned id keeps the remainders from going
// negative.
COLORREF PhoneColor(int deviceId) {
  const unsigned id = static_cast<unsigned>(deviceId);
  return RGB(40 + (id * 53) % 150, 40 + (id * 97) % 150, 40 + (id * 151) % 150);
}

// Five integers, with the picture size last so that the receiver can scale the point to its own
// picture.
std::string TouchPayload(int action, int x, int y, int pictureWidth, int pictureHeight) {
  return Int32s({action, x, y, pictureWidth, pictureHeight});
}

std::string KeyPayload(int action, int virtualKey) { return Int32s({action, virtualKey}); }

// Needs at least 5 * 4 = 20 bytes and ignores any beyond. Checks the size only, not the action or
// the coordinates; out is untouched on failure.
bool ParseTouch(const std::string& payload, TouchRecord* out) {
  if (payload.size() < 20) return false;
  int32_t v[5];
  for (int i = 0; i < 5; ++i) {
    uint32_t u = 0;
    for (int b = 0; b < 4; ++b) u |= static_cast<uint32_t>(static_cast<unsigned char>(payload[i * 4 + b])) << (8 * b);
    v[i] = static_cast<int32_t>(u);
  }
  *out = {v[0], v[1], v[2], v[3], v[4]};
  return true;
}

// ---- render windows of tests --------------------------------------------

struct RenderHost::Impl {
  int width = 0, height = 0;
  std::vector<HWND> windows;
  // Written by Loop before it signals ready and not changed afterwards, which is why it is read
  // without the lock.
  DWORD tid = 0;
  std::thread thread;
  mutable std::mutex lock;
  std::condition_variable changed;
  // Runs parallel to windows: entry i holds what window i received.
  std::vector<std::vector<Push>> pushes;
  std::deque<std::function<void()>> jobs;

  // Takes no lock; the caller must hold it.
  int IndexOf(HWND h) const {
    for (size_t i = 0; i < windows.size(); ++i)
      if (windows[i] == h) return static_cast<int>(i);
    return -1;
  }

  static LRESULT CALLBACK Proc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    auto* self = reinterpret_cast<Impl*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    // The user data is set only after CreateWindowExW returns, so self is null for messages sent
    // during creation.
    if (msg == WM_COPYDATA && self) {
      auto* cds = reinterpret_cast<COPYDATASTRUCT*>(lParam);
      Push p;
      p.code = static_cast<int>(cds->dwData);
      // The sender's buffer is only valid while this message is handled, so the bytes are copied.
      if (cds->lpData) p.payload.assign(static_cast<const char*>(cds->lpData), cds->cbData);
      p.thread = GetCurrentThreadId();
      std::lock_guard<std::mutex> g(self->lock);
      int i = self->IndexOf(hwnd);
      if (i >= 0) self->pushes[static_cast<size_t>(i)].push_back(std::move(p));
      self->changed.notify_all();
      // The sender gets this as the result of its SendMessage; 1 says the data was taken.
      return 1;
    }
    return DefWindowProcW(hwnd, msg, wParam, lParam);
  }

  void Loop(int count, std::promise<void>& ready) {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof(wc);
    wc.lpfnWndProc = Proc;
    wc.lpszClassName = L"CoreTestRender";
    RegisterClassExW(&wc);  // a second host finds it registered
    MSG m;
    PeekMessageW(&m, nullptr, 0, 0, PM_NOREMOVE);  // the thread's queue exists before anyone posts
    tid = GetCurrentThreadId();
    {
      std::lock_guard<std::mutex> g(lock);
      for (int i = 0; i < count; ++i) {
        HWND h = CreateWindowExW(0, L"CoreTestRender", L"", WS_POPUP | WS_VISIBLE, 10 * i, 10 * i, width, height,
                                 nullptr, nullptr, nullptr, nullptr);
        SetWindowLongPtrW(h, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
        windows.push_back(h);
        pushes.emplace_back();
      }
    }
    // Lets the constructor go on, now that all windows exist. ready is a local of the constructor
    // and must not be used after this.
    ready.set_value();
    // Ends on WM_QUIT, which gives 0, and on an error, which gives -1.
    while (GetMessageW(&m, nullptr, 0, 0) > 0) {
      if (!m.hwnd && m.message == kRunJobs) {
        // Empties the whole queue, so one message can serve several jobs and a later message may
        // find nothing left.
        for (;;) {
          std::function<void()> job;
          {
            std::lock_guard<std::mutex> g(lock);
            if (jobs.empty()) break;
            job = std::move(jobs.front());
            jobs.pop_front();
          }
          // Runs without the lock, so the job may call Count or Window and Proc can record pushes
          // meanwhile.
          job();
        }
        continue;
      }
      TranslateMessage(&m);
      DispatchMessageW(&m);
    }
    // Windows can only be destroyed by the thread that created them, hence here and not in the
    // destructor.
    for (HWND h : windows) DestroyWindow(h);
  }
};

RenderHost::RenderHost(int count, int width, int height) : m_impl(std::make_unique<Impl>()) {
  m_impl->width = width;
  m_impl->height = height;
  std::promise<void> ready;
  m_impl->thread = std::thread([this, count, &ready] { m_impl->Loop(count, ready); });
  // Keeps the by-reference capture of ready valid and guarantees that the windows and the thread
  // id are set when the constructor returns.
  ready.get_future().wait();
}

RenderHost::~RenderHost() {
  // Phones are closed while the message loop still runs, and only then is the thread told to quit
  // and joined.
  for (int i = 0; i < Count(); ++i) qv_core_close_phone(Window(i));
  PostThreadMessageW(m_impl->tid, WM_QUIT, 0, 0);
  m_impl->thread.join();
}

int RenderHost::Count() const {
  std::lock_guard<std::mutex> g(m_impl->lock);
  return static_cast<int>(m_impl->windows.size());
}

// An index out of range gives null, whereas Pushes and WaitForPushes throw for it.
HWND RenderHost::Window(int i) const {
  std::lock_guard<std::mutex> g(m_impl->lock);
  return i >= 0 && static_cast<size_t>(i) < m_impl->windows.size() ? m_impl->windows[static_cast<size_t>(i)] : nullptr;
}

DWORD RenderHost::ThreadId() const { return m_impl->tid; }

// Runs fn on the windows' thread and blocks until its result is there, which is what makes
// capturing fn and done by reference valid. Calling it from that same thread would wait forever,
// because the loop could not reach the job.
int RenderHost::Run(const std::function<int()>& fn) {
  std::promise<int> done;
  {
    std::lock_guard<std::mutex> g(m_impl->lock);
    m_impl->jobs.push_back([&] { done.set_value(fn()); });
  }
  PostThreadMessageW(m_impl->tid, kRunJobs, 0, 0);
  return done.get_future().get();
}

int RenderHost::Connect(int i, int deviceId, const std::string& ip, int port) {
  HWND render = Window(i);
  const std::string id = std::to_string(deviceId);
  // Port 0 asks for a port derived from the id: device 7 gets 10014, and so does device 20007,
  // since the ids wrap at 20000.
  if (port == 0) port = 10000 + 2 * (deviceId % 20000);
  return Run([&] {
    CoreConnectParams b{};
    // The block borrows the texts of id and ip, which outlive the call because Run blocks.
    b.deviceId = id.c_str();
    b.ip = ip.c_str();
    b.port = port;
    b.renderWnd = render;
    b.pictureLevel = 2;
    return qv_core_connect_phone_ex(&b);
  });
}

// Starts every connection before waiting, so the phones connect side by side. The timeout applies
// to each wait separately, so the total can be longer. Returning false leaves the phones connected
// so far open.
bool RenderHost::ConnectAll(int firstId, unsigned timeoutMs) {
  for (int i = 0; i < Count(); ++i)
    if (Connect(i, firstId + i) != 0) return false;
  for (int i = 0; i < Count(); ++i)
    if (!WaitForState(firstId + i, PhoneState::Playing, timeoutMs)) return false;
  return true;
}

int RenderHost::Close(int i) { return qv_core_close_phone(Window(i)); }

std::vector<RenderHost::Push> RenderHost::Pushes(int i) const {
  std::lock_guard<std::mutex> g(m_impl->lock);
  return m_impl->pushes.at(static_cast<size_t>(i));
}

// until runs with the host's lock held, so it must not call Count, Window or Pushes.
bool RenderHost::WaitForPushes(int i, const std::function<bool(const std::vector<Push>&)>& until, unsigned timeoutMs) {
  std::unique_lock<std::mutex> lk(m_impl->lock);
  return m_impl->changed.wait_for(lk, std::chrono::milliseconds(timeoutMs),
                                  [&] { return until(m_impl->pushes.at(static_cast<size_t>(i))); });
}

}  // namespace coretest
