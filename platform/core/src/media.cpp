// Camera frames and microphone buffers a phone receives from the client: one
// sink per phone address and kind.
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>

#include "core_internal.h"

namespace core::detail {
namespace {

using Clock = std::chrono::steady_clock;

// One stream's tally. `lock` guards `state` and `lastArrival`, and `arrived` wakes waiters after a
// counted buffer. Sinks are handed out as shared pointers, so a call still using one keeps it
// alive after ResetMediaSinks has emptied the map.
struct Sink {
  std::mutex lock;
  std::condition_variable arrived;
  coretest::MediaSink state;
  Clock::time_point lastArrival{};
};

// This lock guards only the map. SinkOf releases it before its caller takes the sink's own lock,
// so a slow copy into one sink does not hold up lookups of others.
struct Sinks {
  std::mutex lock;
  std::map<std::string, std::shared_ptr<Sink>> byKey;  // "c|ip:port" or "m|ip:port"
};

Sinks& AllSinks() {
  static Sinks* sinks = new Sinks;  // outlives the library's threads
  return *sinks;
}

std::string Key(char kind, const char* ip, int port) {
  return std::string(1, kind) + "|" + Text(ip) + ":" + std::to_string(port);
}

// Creates the sink on first use, so a test may wait for or read an address before anything has
// been delivered to it.
std::shared_ptr<Sink> SinkOf(const std::string& key) {
  auto& all = AllSinks();
  std::lock_guard<std::mutex> g(all.lock);
  auto& sink = all.byKey[key];
  if (!sink) sink = std::make_shared<Sink>();
  return sink;
}

void Deliver(char kind, const char* ip, int port, const uint8_t* data, int length, int a, int b, int c, int d) {
  std::shared_ptr<Sink> sink = SinkOf(Key(kind, ip, port));
  const Clock::time_point now = Clock::now();
  std::lock_guard<std::mutex> g(sink->lock);
  coretest::MediaSink& s = sink->state;
  if (!data || length <= 0) return;
  // The first buffer after the start or after a Stop opens a new run: it is not compared with the
  // previous format. A camera that goes from 640x480 to 1280x720 with a stop between stays
  // uniform; without the stop it does not.
  if (!s.streaming) {
    s.uniform = true;
  } else if (length != s.length || a != s.a || b != s.b || c != s.c || d != s.d) {
    s.uniform = false;
  }
  // `samples` survives a Stop, so arrival times are compared across runs too. An equal time also
  // counts as not increasing.
  if (s.samples > 0 && now <= sink->lastArrival) s.increasing = false;
  sink->lastArrival = now;
  s.streaming = true;
  ++s.samples;
  s.bytes += length;
  s.length = length;
  s.a = a;
  s.b = b;
  s.c = c;
  s.d = d;
  // Only the newest buffer is kept, as a copy; `samples` and `bytes` keep the totals.
  s.last.assign(data, data + length);
  sink->arrived.notify_all();
}

void Stop(char kind, const char* ip, int port) {
  std::shared_ptr<Sink> sink = SinkOf(Key(kind, ip, port));
  std::lock_guard<std::mutex> g(sink->lock);
  ++sink->state.stops;
  sink->state.streaming = false;
}

coretest::MediaSink Read(char kind, const std::string& ip, int port) {
  std::shared_ptr<Sink> sink = SinkOf(Key(kind, ip.c_str(), port));
  std::lock_guard<std::mutex> g(sink->lock);
  return sink->state;
}

// `count` is the sink's total, not the number arriving during the call, so a total already reached
// returns true at once. False means the time ran out.
bool Wait(char kind, const std::string& ip, int port, long count, unsigned timeoutMs) {
  std::shared_ptr<Sink> sink = SinkOf(Key(kind, ip.c_str(), port));
  std::unique_lock<std::mutex> g(sink->lock);
  return sink->arrived.wait_for(g, std::chrono::milliseconds(timeoutMs),
                                [&] { return sink->state.samples >= count; });
}

}  // namespace

void ResetMediaSinks() {
  auto& all = AllSinks();
  std::lock_guard<std::mutex> g(all.lock);
  all.byKey.clear();
}

}  // namespace core::detail

using namespace core::detail;

extern "C" {

int qv_core_startCamera(const char* ip, int port, const uint8_t* data, int length, int facing, int width, int height,
                        int reserved) {
  // For a camera, a to d hold width, height, facing and reserved; a change in one of them ends
  // uniformity just as a new length does.
  Deliver('c', ip, port, data, length, width, height, facing, reserved);
  return 0;
}

int qv_core_startRecord(const char* ip, int port, const uint8_t* data, int length, int sampleRate, int channels,
                        int bitsPerSample, int deviceType) {
  Deliver('m', ip, port, data, length, sampleRate, channels, bitsPerSample, deviceType);
  return 0;
}

int qv_core_stopCamera(const char* ip, int port) {
  Record("qv_core_stopCamera", {Text(ip), std::to_string(port)});
  Stop('c', ip, port);
  return 0;
}

int qv_core_stopRecord(const char* ip, int port) {
  Record("qv_core_stopRecord", {Text(ip), std::to_string(port)});
  Stop('m', ip, port);
  return 0;
}

}  // extern "C"

namespace coretest {

MediaSink CameraSink(const std::string& ip, int port) { return Read('c', ip, port); }
MediaSink MicrophoneSink(const std::string& ip, int port) { return Read('m', ip, port); }
bool WaitForCameraSamples(const std::string& ip, int port, long count, unsigned timeoutMs) {
  return Wait('c', ip, port, count, timeoutMs);
}
bool WaitForMicrophoneSamples(const std::string& ip, int port, long count, unsigned timeoutMs) {
  return Wait('m', ip, port, count, timeoutMs);
}

}  // namespace coretest
