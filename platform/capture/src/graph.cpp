// Capture graphs: the filter graph with its media control and events, the
// capture graph builder, the sample grabber, the null renderer, and the
// capture thread that produces the synthetic samples.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <deque>
#include <numbers>
#include <thread>

#include "filters.h"

namespace capture::detail {
namespace {

// Builds a capture graph from a device filter, a sample grabber and an optional null renderer, and
// runs it on one thread that makes the samples. Filters are added first; RenderStream then records
// the connection, and Run copies it into a job for the thread. The thread paces itself, draws a
// picture or a tone into a pooled buffer and passes it to the grabber, which calls the callback.
// Failures reach the client through an event queue shared by graph and thread. A stream that ended
// by itself still needs Stop before the next Run.
#define VFW_E_NOT_IN_GRAPH ((HRESULT)0x8004025FL)

// Holds a media type and its own copy of the format block.
struct OwnedType {
  AM_MEDIA_TYPE mt{};
  std::vector<BYTE> format;
  void Set(const AM_MEDIA_TYPE& from) {
    mt = from;
    mt.pUnk = nullptr;
    // A null block yields an empty copy whatever cbFormat says, and the length is then taken from
    // the copy, so pointer and size cannot disagree.
    format.assign(from.pbFormat, from.pbFormat + (from.pbFormat ? from.cbFormat : 0));
    mt.cbFormat = static_cast<ULONG>(format.size());
    mt.pbFormat = format.empty() ? nullptr : format.data();
  }
  // A copy whose format block the receiver frees (FreeMediaType).
  void CopyTo(AM_MEDIA_TYPE* out) const {
    *out = mt;
    // Cleared first, as the plain copy points into this object's vector, which the receiver must
    // not free.
    out->pbFormat = nullptr;
    if (!format.empty()) {
      out->pbFormat = static_cast<BYTE*>(CoTaskMemAlloc(format.size()));
      std::memcpy(out->pbFormat, format.data(), format.size());
    }
  }
};

// A sample of the capture thread, handed to SampleCB.
class MediaSample final : public IMediaSample, RefCount {
 public:
  TAVRO_COM_REFCOUNT
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (riid == IID_IUnknown || riid == IID_IMediaSample) return Hand(this, out);
    return E_NOINTERFACE;
  }
  HRESULT STDMETHODCALLTYPE GetPointer(BYTE** buffer) override {
    if (!buffer) return E_POINTER;
    *buffer = data;
    return S_OK;
  }
  long STDMETHODCALLTYPE GetSize() override { return size; }
  long STDMETHODCALLTYPE GetActualDataLength() override { return length; }
  HRESULT STDMETHODCALLTYPE GetTime(REFERENCE_TIME* start, REFERENCE_TIME* end) override {
    if (!start || !end) return E_POINTER;
    *start = startTime;
    *end = endTime;
    return S_OK;
  }

  // Points into a frame of the pool. Deliver sets it before SampleCB, and since one sample object
  // serves the whole run, a receiver that wants the bytes later must copy them during the call.
  BYTE* data = nullptr;
  long size = 0;
  long length = 0;
  REFERENCE_TIME startTime = 0;
  REFERENCE_TIME endTime = 0;
};

using Frame = std::shared_ptr<std::vector<BYTE>>;

// Settings come from client threads while Deliver runs on the capture thread. Types and the
// current frame are guarded by m_lock; flags and callback are atomic, so Deliver can call out
// without holding the lock and a callback may use the grabber's methods.
class SampleGrabber final : public IBaseFilter, public ISampleGrabber, public RefCount {
 public:
  TAVRO_COM_REFCOUNT
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (riid == IID_IUnknown || riid == IID_IBaseFilter) return Hand(static_cast<IBaseFilter*>(this), out);
    if (riid == IID_ISampleGrabber) return Hand(static_cast<ISampleGrabber*>(this), out);
    return E_NOINTERFACE;
  }
  HRESULT STDMETHODCALLTYPE EnumPins(IEnumPins** pins) override {
    return EnumPinsOf(this, {{PINDIR_INPUT, L"Input", false}, {PINDIR_OUTPUT, L"Output", false}}, pins);
  }
  HRESULT STDMETHODCALLTYPE SetOneShot(BOOL oneShot) override {
    m_oneShot = oneShot != FALSE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetMediaType(const AM_MEDIA_TYPE* mt) override {
    if (!mt) return E_POINTER;
    std::lock_guard<std::mutex> g(m_lock);
    m_wanted.Set(*mt);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetConnectedMediaType(AM_MEDIA_TYPE* mt) override {
    if (!mt) return E_POINTER;
    std::lock_guard<std::mutex> g(m_lock);
    if (!m_connected) return VFW_E_NOT_CONNECTED;
    m_connectedType.CopyTo(mt);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetBufferSamples(BOOL buffer) override {
    m_buffer = buffer != FALSE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetCurrentBuffer(long* size, long* buffer) override {
    if (!size) return E_POINTER;
    std::lock_guard<std::mutex> g(m_lock);
    // Answers only while buffering is on and a frame has come in; ForgetCurrent clears the frame
    // when the thread ends.
    if (!m_buffer || !m_current) return VFW_E_WRONG_STATE;
    const long have = static_cast<long>(m_currentLength);
    // A null buffer asks for the size in bytes. The usual order is a first call for the size and a
    // second with a buffer; if that is too small, nothing is copied.
    if (!buffer) {
      *size = have;
      return S_OK;
    }
    if (*size < have) return E_OUTOFMEMORY;
    std::memcpy(buffer, m_current->data(), static_cast<size_t>(have));
    *size = have;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetCurrentSample(IMediaSample** sample) override {
    if (sample) *sample = nullptr;
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE SetCallback(ISampleGrabberCB* callback, long whichMethod) override {
    if (whichMethod != 0 && whichMethod != 1) return E_INVALIDARG;
    // Stored before the callback, so a capture thread that sees a newly set callback also finds
    // its method. The callback object must live until it can no longer be called, which a Stop
    // from another thread ensures by joining.
    m_which = whichMethod;
    m_callback = callback;
    return S_OK;
  }

  // pbFormat in the result points into m_wanted, where the next SetMediaType replaces it;
  // RenderStream therefore takes the bytes from WantedFormat.
  AM_MEDIA_TYPE Wanted() {
    std::lock_guard<std::mutex> g(m_lock);
    return m_wanted.mt;
  }
  std::vector<BYTE> WantedFormat() {
    std::lock_guard<std::mutex> g(m_lock);
    return m_wanted.format;
  }
  void Connect(const AM_MEDIA_TYPE& type) {
    std::lock_guard<std::mutex> g(m_lock);
    m_connectedType.Set(type);
    m_connected = true;
  }
  // A buffer of the pool the grabber does not hold as its current sample.
  Frame FreeFrame(std::vector<Frame>& pool, size_t bytes) {
    std::lock_guard<std::mutex> g(m_lock);
    // A count of 1 means only the pool holds the frame. The one other holder is m_current, which
    // changes under the same lock, so the test is reliable. With buffering on, the pool settles at
    // two frames that take turns; with it off, one is enough.
    for (auto& f : pool)
      if (f.use_count() == 1) return f;
    pool.push_back(std::make_shared<std::vector<BYTE>>(bytes));
    return pool.back();
  }
  void Deliver(double time, const Frame& frame, long length, MediaSample* sample) {
    // With one-shot on, nothing passes once a sample has been delivered; the capture thread still
    // goes on producing and counting.
    if (m_oneShot && m_delivered) return;
    m_delivered = true;
    if (m_buffer) {
      std::lock_guard<std::mutex> g(m_lock);
      m_current = frame;
      m_currentLength = static_cast<size_t>(std::max(0L, length));
    }
    // Loaded once, so a SetCallback(nullptr) between the test and the call cannot turn it into a
    // null call.
    ISampleGrabberCB* cb = m_callback;
    if (!cb) return;
    if (m_which == 1) {
      cb->BufferCB(time, frame->data(), length);
    } else {
      sample->data = frame->data();
      sample->size = static_cast<long>(frame->size());
      sample->length = length;
      cb->SampleCB(time, sample);
    }
  }
  void ForgetCurrent() {
    std::lock_guard<std::mutex> g(m_lock);
    m_current.reset();
  }

 private:
  std::mutex m_lock;
  OwnedType m_wanted;
  OwnedType m_connectedType;
  bool m_connected = false;
  Frame m_current;
  size_t m_currentLength = 0;
  std::atomic<bool> m_oneShot{false};
  std::atomic<bool> m_buffer{false};
  std::atomic<bool> m_delivered{false};
  std::atomic<long> m_which{0};
  std::atomic<ISampleGrabberCB*> m_callback{nullptr};
};

// Ends the chain in form only: RenderStream accepts no other type as renderer, but the thread
// hands samples to the grabber alone.
class NullRenderer final : public IBaseFilter, RefCount {
 public:
  TAVRO_COM_REFCOUNT
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (riid == IID_IUnknown || riid == IID_IBaseFilter) return Hand(this, out);
    return E_NOINTERFACE;
  }
  HRESULT STDMETHODCALLTYPE EnumPins(IEnumPins** pins) override {
    return EnumPinsOf(this, {{PINDIR_INPUT, L"In", false}}, pins);
  }
};

// Events of one graph; shared with its capture thread, which may outlive a
// graph released from that very thread.
struct EventQueue {
  struct Event {
    long code;
    LONG_PTR p1, p2;
  };
  std::mutex lock;
  std::condition_variable arrived;
  std::deque<Event> events;
  // A manual-reset event, signalled while the queue holds something: Push sets it and GetEvent
  // resets it on taking the last entry, both under lock.
  HANDLE handle = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HWND window = nullptr;
  long message = 0;
  LONG_PTR instance = 0;
  ~EventQueue() { CloseHandle(handle); }

  void Push(long code, LONG_PTR p1, LONG_PTR p2) {
    HWND notify = nullptr;
    long msg = 0;
    LONG_PTR param = 0;
    {
      std::lock_guard<std::mutex> g(lock);
      events.push_back({code, p1, p2});
      SetEvent(handle);
      notify = window;
      msg = message;
      param = instance;
    }
    arrived.notify_all();
    // Sent after the lock is released. The message carries only the instance value, so the
    // receiver has to fetch the events with GetEvent, and one message may find several or none.
    if (notify) PostMessageW(notify, static_cast<UINT>(msg), 0, param);
  }
};

// ---- synthetic camera picture ---------------------------------------------------

// Colour bars, bottom-up BGR rows as an RGB24 bitmap lies in memory.
std::vector<BYTE> Bars(int width, int height) {
  static const BYTE kBars[8][3] = {{235, 235, 235}, {16, 235, 235}, {235, 235, 16}, {16, 235, 16},
                                   {235, 16, 235},  {16, 16, 235},  {235, 16, 16},  {16, 16, 16}};
  const size_t stride = static_cast<size_t>(width) * 3;
  std::vector<BYTE> out(stride * static_cast<size_t>(height));
  // Fills the first row in memory; the others are copies of it. x * 8 / width picks the bar: at
  // width 640 each is 80 pixels wide, so x = 79 gives 0 and x = 80 gives 1. The width must be
  // above 0, which RenderStream checks.
  for (int x = 0; x < width; ++x) std::memcpy(&out[static_cast<size_t>(x) * 3], kBars[x * 8 / width], 3);
  for (int y = 1; y < height; ++y) std::memcpy(&out[stride * y], out.data(), stride);
  return out;
}

struct Rect {
  int x, y, w, h;
};

void Fill(std::vector<BYTE>& px, int width, int height, Rect r, BYTE b, BYTE g, BYTE red) {
  const int x0 = std::max(0, r.x), x1 = std::min(width, r.x + r.w);
  const int y0 = std::max(0, r.y), y1 = std::min(height, r.y + r.h);
  for (int y = y0; y < y1; ++y) {
    BYTE* row = &px[(static_cast<size_t>(height - 1 - y) * width) * 3];  // y counts from the top
    for (int x = x0; x < x1; ++x) {
      row[x * 3] = b;
      row[x * 3 + 1] = g;
      row[x * 3 + 2] = red;
    }
  }
}

void Restore(std::vector<BYTE>& px, const std::vector<BYTE>& background, int width, int height, Rect r) {
  const int x0 = std::max(0, r.x), x1 = std::min(width, r.x + r.w);
  const int y0 = std::max(0, r.y), y1 = std::min(height, r.y + r.h);
  // Without this, a rectangle wholly outside would give a negative width, which becomes a huge
  // size_t in memcpy.
  if (x1 <= x0) return;
  for (int y = y0; y < y1; ++y) {
    const size_t at = (static_cast<size_t>(height - 1 - y) * width + x0) * 3;
    std::memcpy(&px[at], &background[at], static_cast<size_t>(x1 - x0) * 3);
  }
}

// Digits as 3x5 cells.
void DrawNumber(std::vector<BYTE>& px, int width, int height, Rect at, long long value) {
  static const char* kGlyphs[10] = {"111101101101111", "010110010010111", "111001111100111", "111001111001111",
                                    "101101111001001", "111100111001111", "111100111101111", "111001001001001",
                                    "111101111101111", "111101111001111"};
  const std::string text = std::to_string(value);
  // A stamp 26 pixels high gives cells of 5 pixels; a digit takes three cells and a one-cell gap,
  // so each moves x on by 20.
  const int cell = std::max(1, at.h / 5);
  Fill(px, width, height, at, 0, 0, 0);
  int x = at.x + cell;
  for (char c : text) {
    // Only digits have glyphs, so value must not be negative: a minus sign would index before the
    // table.
    const char* glyph = kGlyphs[c - '0'];
    for (int gy = 0; gy < 5; ++gy)
      for (int gx = 0; gx < 3; ++gx)
        if (glyph[gy * 3 + gx] == '1') Fill(px, width, height, {x + gx * cell, at.y + gy * cell, cell, cell}, 255, 255, 255);
    x += 4 * cell;
  }
}

// ---- capture thread ----------------------------------------------------------------

struct CaptureJob {
  std::shared_ptr<Stream> stream;
  std::shared_ptr<EventQueue> events;
  DeviceFilter* source = nullptr;   // holds a reference
  SampleGrabber* grabber = nullptr;  // holds a reference
  bool camera = true;
  capturetest::VideoCap cap;
  WAVEFORMATEX wave{};
};

// Waits until the deadline (paced) or not at all; false when the stream is to end.
bool WaitTurn(CaptureJob& job, std::chrono::steady_clock::time_point deadline, long* failure) {
  Stream& s = *job.stream;
  std::unique_lock<std::mutex> g(s.lock);
  // present is atomic and not under this lock, but RemoveDevice and Reset notify while holding it,
  // so the change cannot slip in between this test and the sleep.
  auto ends = [&] { return s.stop || s.failed || !s.device->present; };
  if (Capture().paced) s.wake.wait_until(g, deadline, ends);
  // Stop comes before the failures: an ending the client asked for leaves failure at 0, and no
  // event is sent.
  if (s.stop) return false;
  if (s.failed || !s.device->present) {
    *failure = s.failed ? EC_ERRORABORT : EC_DEVICE_LOST;
    return false;
  }
  return true;
}

// Draws each frame by undoing what the same buffer showed before and adding the new marks, so the
// full background is copied only once per buffer.
void RunCamera(CaptureJob& job, MediaSample* sample, long* failure) {
  const int w = job.cap.width, h = job.cap.height;
  const size_t bytes = static_cast<size_t>(w) * h * 3;
  const std::vector<BYTE> background = Bars(w, h);
  std::vector<Frame> pool;
  std::vector<std::pair<std::vector<BYTE>*, std::vector<Rect>>> drawn;  // what each buffer holds beyond the bars
  const REFERENCE_TIME interval = FrameInterval(job.cap);
  const auto start = std::chrono::steady_clock::now();
  const int box = std::max(4, h / 6);
  for (long long index = 0;; ++index) {
    if (Capture().paced && index > 0) {
      // Frames that fell due while the receiver was busy are dropped, as a camera does.
      const auto elapsed = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
      // elapsed is in microseconds and interval in 100 ns units, hence the factor 10. At 30 fps,
      // 100000 us give 1000000 / 333333 = 3; if index is 1, frames 1 and 2 count as dropped and
      // frame 3 comes next.
      const long long due = elapsed.count() * 10 / interval;
      if (due > index) {
        job.stream->dropped += static_cast<long>(due - index);
        job.source->device()->dropped += static_cast<long>(due - index);
        index = due;
      }
    }
    // Deadlines are computed from the start and the index, not from the previous frame, so waiting
    // errors do not add up.
    if (!WaitTurn(job, start + std::chrono::microseconds(interval * index / 10), failure)) return;
    Frame frame = job.grabber->FreeFrame(pool, bytes);
    auto it = std::find_if(drawn.begin(), drawn.end(), [&](auto& d) { return d.first == frame.get(); });
    if (it == drawn.end()) {
      *frame = background;
      drawn.push_back({frame.get(), {}});
      it = drawn.end() - 1;
    }
    // Two buffers take turns when buffering is on, so the marks to remove are those of this
    // buffer's last use, not of the previous frame.
    for (const Rect& r : it->second) Restore(*frame, background, w, h, r);
    // At least 1, as it is a divisor in the next line. At 640x480 box is 80, so travel is 560 and
    // the square starts over after 70 frames of 8 pixels.
    const int travel = std::max(1, w - box);
    const Rect moving{static_cast<int>((index * 8) % travel), (h - box) / 2, box, box};
    const REFERENCE_TIME at = index * interval;
    const Rect stamp{0, 0, std::min(w, box * 3), std::max(5, box / 3)};
    Fill(*frame, w, h, moving, 40, 200, 255);
    DrawNumber(*frame, w, h, stamp, at / 10000);  // milliseconds since the start
    it->second = {moving, stamp};
    const bool empty = job.source->device()->fault == capturetest::Fault::EmptySamples;
    sample->startTime = at;
    sample->endTime = at + interval;
    job.grabber->Deliver(static_cast<double>(at) / 1e7, frame, empty ? 0 : static_cast<long>(bytes), sample);
    ++job.stream->delivered;
    ++job.source->device()->delivered;
  }
}

// Produces a 440 Hz sine at a quarter of full scale. Unlike the camera it drops nothing: after a
// slow callback the deadlines have already passed, so buffers follow at once until it has caught
// up.
void RunMicrophone(CaptureJob& job, MediaSample* sample, long* failure) {
  const WAVEFORMATEX& f = job.wave;
  // At 48000 Hz and 50 buffers per second this is 960 frames, or 3840 bytes in 16-bit stereo. At
  // least one frame keeps the loop advancing.
  const long frames = std::max<long>(1, static_cast<long>(f.nSamplesPerSec) / Capture().audioBuffersPerSecond);
  const size_t bytes = static_cast<size_t>(frames) * f.nBlockAlign;
  std::vector<Frame> pool;
  const auto start = std::chrono::steady_clock::now();
  const double step = 2.0 * std::numbers::pi * 440.0 / f.nSamplesPerSec;
  long long produced = 0;
  for (;;) {
    const auto due = start + std::chrono::microseconds(produced * 1000000 / f.nSamplesPerSec);
    if (!WaitTurn(job, due, failure)) return;
    Frame frame = job.grabber->FreeFrame(pool, bytes);
    BYTE* out = frame->data();
    for (long i = 0; i < frames; ++i) {
      // The phase comes from the running frame count, so the tone continues without a jump from
      // buffer to buffer.
      const double v = 0.25 * std::sin(step * static_cast<double>(produced + i));
      for (int c = 0; c < f.nChannels; ++c) {
        switch (f.wBitsPerSample) {
          case 8: *out++ = static_cast<BYTE>(128 + std::lround(v * 127)); break;
          case 16: {
            const int16_t s = static_cast<int16_t>(std::lround(v * 32767));
            std::memcpy(out, &s, 2);
            out += 2;
            break;
          }
          default: {
            const int32_t s = static_cast<int32_t>(std::lround(v * 2147483647.0));
            // Takes the upper bytes of a little-endian 32-bit value: for 24 bits the offset is 4 -
            // 3 = 1 and three bytes are copied, for 32 bits the offset is 0.
            std::memcpy(out, reinterpret_cast<const BYTE*>(&s) + (4 - f.wBitsPerSample / 8), f.wBitsPerSample / 8);
            out += f.wBitsPerSample / 8;
          }
        }
      }
    }
    const REFERENCE_TIME at = produced * 10000000 / f.nSamplesPerSec;
    produced += frames;
    sample->startTime = at;
    // The same formula as the next start, so neighbouring samples meet without a gap or overlap
    // despite the integer division.
    sample->endTime = produced * 10000000 / f.nSamplesPerSec;
    const bool empty = job.source->device()->fault == capturetest::Fault::EmptySamples;
    job.grabber->Deliver(static_cast<double>(at) / 1e7, frame, empty ? 0 : static_cast<long>(bytes), sample);
    ++job.stream->delivered;
    ++job.source->device()->delivered;
  }
}

void CaptureThread(CaptureJob job) {
  auto* sample = new MediaSample();
  long failure = 0;
  try {
    if (job.camera)
      RunCamera(job, sample, &failure);
    else
      RunMicrophone(job, sample, &failure);
  } catch (...) {
    // An exception leaving a thread function would terminate the process, so it is reported as an
    // aborted stream instead.
    failure = EC_ERRORABORT;
  }
  if (failure) job.events->Push(failure, failure == EC_ERRORABORT ? E_FAIL : 0, 0);
  job.grabber->ForgetCurrent();
  sample->Release();
  job.grabber->Release();
  job.source->Release();
  // Has to come before job.stream goes away at the end of this function, since the list holds only
  // a bare pointer.
  RemoveStream(job.stream.get());
  --Capture().running;
}

class FilterGraph final : public IGraphBuilder,
                          public IMediaControl,
                          public IMediaEventEx,
                          public IVideoWindow,
                          public RefCount {
 public:
  ~FilterGraph() override {
    // Ends the thread before the filters are released. If the last release came from that thread
    // itself it is detached, and its job's own references keep source and grabber alive.
    Stop();
    for (auto& f : m_filters) f->Release();
  }
  TAVRO_COM_REFCOUNT
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (riid == IID_IUnknown || riid == IID_IGraphBuilder) return Hand(static_cast<IGraphBuilder*>(this), out);
    if (riid == IID_IMediaControl) return Hand(static_cast<IMediaControl*>(this), out);
    if (riid == IID_IMediaEvent || riid == IID_IMediaEventEx) return Hand(static_cast<IMediaEventEx*>(this), out);
    if (riid == IID_IVideoWindow) return Hand(static_cast<IVideoWindow*>(this), out);
    return E_NOINTERFACE;
  }

  // IGraphBuilder
  HRESULT STDMETHODCALLTYPE AddFilter(IBaseFilter* filter, LPCWSTR) override {
    if (!filter) return E_POINTER;
    std::lock_guard<std::mutex> g(m_lock);
    if (std::find(m_filters.begin(), m_filters.end(), filter) != m_filters.end()) return S_OK;
    filter->AddRef();
    m_filters.push_back(filter);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE RemoveFilter(IBaseFilter* filter) override {
    std::lock_guard<std::mutex> g(m_lock);
    auto it = std::find(m_filters.begin(), m_filters.end(), filter);
    if (it == m_filters.end()) return VFW_E_NOT_FOUND;
    if (m_state != State_Stopped) return VFW_E_NOT_STOPPED;
    // Both are cleared together, before the release below can destroy the filter; Run then answers
    // VFW_E_NOT_CONNECTED until RenderStream is called again.
    if (filter == m_source || filter == m_grabber) m_source = nullptr, m_grabber = nullptr;
    m_filters.erase(it);
    filter->Release();
    return S_OK;
  }

  bool Holds(IBaseFilter* filter) {
    std::lock_guard<std::mutex> g(m_lock);
    return std::find(m_filters.begin(), m_filters.end(), filter) != m_filters.end();
  }
  void Connect(DeviceFilter* source, SampleGrabber* grabber, bool camera, capturetest::VideoCap cap,
               WAVEFORMATEX wave) {
    std::lock_guard<std::mutex> g(m_lock);
    // Borrowed pointers, kept valid by the references in m_filters. Run copies these values, so a
    // running stream does not change with them, and a later SetFormat counts only after another
    // RenderStream.
    m_source = source;
    m_grabber = grabber;
    m_camera = camera;
    m_cap = cap;
    m_wave = wave;
  }

  // IMediaControl
  HRESULT STDMETHODCALLTYPE Run() override {
    std::lock_guard<std::mutex> g(m_lock);
    if (m_state == State_Running) return S_OK;
    if (!m_source || !m_grabber) return VFW_E_NOT_CONNECTED;
    const auto& device = m_source->device();
    if (!device->present) return VFW_E_NO_CAPTURE_HARDWARE;
    if (device->fault == capturetest::Fault::RunFails) return E_FAIL;
    CaptureJob job;
    job.stream = std::make_shared<Stream>();
    job.stream->device = device;
    job.events = m_events;
    job.source = m_source;
    job.grabber = m_grabber;
    job.camera = m_camera;
    job.cap = m_cap;
    job.wave = m_wave;
    m_source->AddRef();
    m_grabber->AddRef();
    m_stream = job.stream;
    m_source->Ran(job.stream);
    // The stream is listed and counted before the thread starts, because the thread undoes both
    // itself; started first, a short-lived one could leave a dangling pointer in the list.
    AddStream(job.stream.get());
    ++Capture().running;
    m_thread = std::thread(CaptureThread, std::move(job));
    m_state = State_Running;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Pause() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Stop() override {
    std::thread thread;
    {
      std::lock_guard<std::mutex> g(m_lock);
      m_state = State_Stopped;
      if (m_stream) {
        std::lock_guard<std::mutex> sg(m_stream->lock);
        m_stream->stop = true;
        m_stream->wake.notify_all();
      }
      m_stream.reset();
      // Moved out so that the join happens without m_lock. A callback in progress may call a graph
      // method that takes this lock, and joining under it would deadlock.
      thread = std::move(m_thread);
    }
    if (!thread.joinable()) return S_OK;
    // A stop from a sample callback cannot wait for its own thread.
    if (thread.get_id() == std::this_thread::get_id())
      thread.detach();
    else
      thread.join();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetState(LONG, OAFilterState* state) override {
    if (!state) return E_POINTER;
    std::lock_guard<std::mutex> g(m_lock);
    *state = m_state;
    return S_OK;
  }

  // IMediaEventEx
  HRESULT STDMETHODCALLTYPE GetEventHandle(OAEVENT* event) override {
    if (!event) return E_POINTER;
    *event = reinterpret_cast<OAEVENT>(m_events->handle);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetEvent(long* code, LONG_PTR* p1, LONG_PTR* p2, long timeoutMs) override {
    if (!code || !p1 || !p2) return E_POINTER;
    EventQueue& q = *m_events;
    std::unique_lock<std::mutex> g(q.lock);
    auto some = [&] { return !q.events.empty(); };
    // A negative timeout waits without limit, 0 only looks, and E_ABORT means the time ran out
    // with nothing queued.
    if (timeoutMs < 0)
      q.arrived.wait(g, some);
    else
      q.arrived.wait_for(g, std::chrono::milliseconds(timeoutMs), some);
    if (q.events.empty()) return E_ABORT;
    const auto e = q.events.front();
    q.events.pop_front();
    if (q.events.empty()) ResetEvent(q.handle);
    *code = e.code;
    *p1 = e.p1;
    *p2 = e.p2;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE FreeEventParams(long, LONG_PTR, LONG_PTR) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE SetNotifyWindow(OAHWND window, long message, LONG_PTR instance) override {
    std::lock_guard<std::mutex> g(m_events->lock);
    m_events->window = reinterpret_cast<HWND>(window);
    m_events->message = message;
    m_events->instance = instance;
    return S_OK;
  }

  // IVideoWindow: no window is ever shown here.
  HRESULT STDMETHODCALLTYPE put_AutoShow(long autoShow) override {
    m_autoShow = autoShow;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_AutoShow(long* autoShow) override {
    if (!autoShow) return E_POINTER;
    *autoShow = m_autoShow;
    return S_OK;
  }

 private:
  std::mutex m_lock;
  std::vector<IBaseFilter*> m_filters;  // each holds a reference
  DeviceFilter* m_source = nullptr;
  SampleGrabber* m_grabber = nullptr;
  bool m_camera = true;
  capturetest::VideoCap m_cap;
  WAVEFORMATEX m_wave{};
  OAFilterState m_state = State_Stopped;
  std::shared_ptr<Stream> m_stream;
  std::thread m_thread;
  std::shared_ptr<EventQueue> m_events = std::make_shared<EventQueue>();
  std::atomic<long> m_autoShow{-1};
};

// Checks what RunMicrophone relies on: a sample rate that is not 0, a bit depth its branches
// write, and a block size equal to the bytes written per frame. 24-bit stereo at 48000 Hz needs
// nBlockAlign 6 and nAvgBytesPerSec 288000.
bool ValidPcm(const std::vector<BYTE>& format) {
  if (format.size() < sizeof(WAVEFORMATEX)) return false;
  WAVEFORMATEX f;
  std::memcpy(&f, format.data(), sizeof f);
  const bool bits = f.wBitsPerSample == 8 || f.wBitsPerSample == 16 || f.wBitsPerSample == 24 || f.wBitsPerSample == 32;
  return f.wFormatTag == WAVE_FORMAT_PCM && f.nChannels >= 1 && f.nChannels <= 8 && bits &&
         f.nSamplesPerSec >= 8000 && f.nSamplesPerSec <= 192000 &&
         f.nBlockAlign == f.nChannels * f.wBitsPerSample / 8 && f.nAvgBytesPerSec == f.nBlockAlign * f.nSamplesPerSec;
}

class CaptureGraphBuilder final : public ICaptureGraphBuilder2, RefCount {
 public:
  ~CaptureGraphBuilder() override {
    if (m_graph) m_graph->Release();
  }
  TAVRO_COM_REFCOUNT
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (riid == IID_IUnknown || riid == IID_ICaptureGraphBuilder2) return Hand(this, out);
    return E_NOINTERFACE;
  }
  HRESULT STDMETHODCALLTYPE SetFiltergraph(IGraphBuilder* graph) override {
    if (!graph) return E_POINTER;
    if (m_graph) return E_UNEXPECTED;
    m_graph = graph;
    m_graph->AddRef();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetFiltergraph(IGraphBuilder** graph) override {
    if (!graph) return E_POINTER;
    *graph = m_graph;
    if (!m_graph) return E_UNEXPECTED;
    m_graph->AddRef();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE FindInterface(const GUID* category, const GUID* type, IBaseFilter* filter, REFIID riid,
                                          void** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (!filter) return E_POINTER;
    if (category && *category != PIN_CATEGORY_CAPTURE && *category != PIN_CATEGORY_PREVIEW) return E_NOINTERFACE;
    // A device answers only for its own media type; other filters are asked whatever the type is.
    // The interface is looked up on the filter itself, not on its pins.
    if (auto* device = dynamic_cast<DeviceFilter*>(filter); device && type) {
      const GUID& own = device->device()->camera ? MEDIATYPE_Video : MEDIATYPE_Audio;
      if (*type != own) return E_NOINTERFACE;
    }
    return filter->QueryInterface(riid, out);
  }
  HRESULT STDMETHODCALLTYPE RenderStream(const GUID* category, const GUID* type, IUnknown* source,
                                         IBaseFilter* intermediate, IBaseFilter* renderer) override {
    auto* graph = dynamic_cast<FilterGraph*>(m_graph);
    if (!graph) return E_UNEXPECTED;
    if (!source) return E_POINTER;
    if (category && *category != PIN_CATEGORY_CAPTURE && *category != PIN_CATEGORY_PREVIEW) return E_INVALIDARG;
    IBaseFilter* sourceFilter = nullptr;
    if (FAILED(source->QueryInterface(IID_IBaseFilter, reinterpret_cast<void**>(&sourceFilter)))) return E_INVALIDARG;
    sourceFilter->Release();  // the graph holds it
    auto* device = dynamic_cast<DeviceFilter*>(sourceFilter);
    auto* grabber = dynamic_cast<SampleGrabber*>(intermediate);
    if (!device || !grabber) return VFW_E_CANNOT_CONNECT;
    if (!graph->Holds(device) || !graph->Holds(grabber) || (renderer && !graph->Holds(renderer)))
      return VFW_E_NOT_IN_GRAPH;
    if (renderer && !dynamic_cast<NullRenderer*>(renderer)) return VFW_E_CANNOT_CONNECT;
    const bool camera = device->device()->camera;
    if (type && *type != (camera ? MEDIATYPE_Video : MEDIATYPE_Audio)) return VFW_E_CANNOT_CONNECT;
    const AM_MEDIA_TYPE want = grabber->Wanted();
    if (camera) {
      // Whatever the camera's own format, converters deliver RGB24.
      if ((want.majortype != GUID_NULL && want.majortype != MEDIATYPE_Video) ||
          (want.subtype != GUID_NULL && want.subtype != MEDIASUBTYPE_RGB24))
        return VFW_E_CANNOT_CONNECT;
      const capturetest::VideoCap cap = device->Format();
      // Bars divides by the width and needs a buffer that is not empty, so sizes of zero or less
      // stop here.
      if (cap.width <= 0 || cap.height <= 0) return VFW_E_CANNOT_CONNECT;
      AM_MEDIA_TYPE* connected = VideoTypeOf(cap, MEDIASUBTYPE_RGB24);
      grabber->Connect(*connected);
      DeleteMediaType(connected);
      graph->Connect(device, grabber, true, cap, {});
      return S_OK;
    }
    const std::vector<BYTE> format = grabber->WantedFormat();
    // For sound the grabber must name the full PCM format; unlike for the camera, GUID_NULL is not
    // accepted, because the thread has no other source for rate and depth.
    if (want.majortype != MEDIATYPE_Audio || want.subtype != MEDIASUBTYPE_PCM ||
        want.formattype != FORMAT_WaveFormatEx || !ValidPcm(format))
      return VFW_E_CANNOT_CONNECT;
    AM_MEDIA_TYPE connected = want;
    // want points into the grabber's storage; the local copy replaces it and only has to last
    // until Connect has copied it.
    connected.pbFormat = const_cast<BYTE*>(format.data());
    connected.cbFormat = static_cast<ULONG>(format.size());
    grabber->Connect(connected);
    WAVEFORMATEX wave;
    std::memcpy(&wave, format.data(), sizeof wave);
    graph->Connect(device, grabber, false, {}, wave);
    return S_OK;
  }

 private:
  IGraphBuilder* m_graph = nullptr;
};

}  // namespace

// The cast goes through the base that QueryInterface returns for IID_IUnknown, since the class has
// several IUnknown bases.
IUnknown* NewFilterGraph() { return static_cast<IGraphBuilder*>(new FilterGraph()); }
IUnknown* NewCaptureGraphBuilder() { return new CaptureGraphBuilder(); }
IUnknown* NewSampleGrabber() { return static_cast<IBaseFilter*>(new SampleGrabber()); }
IUnknown* NewNullRenderer() { return new NullRenderer(); }

}  // namespace capture::detail
