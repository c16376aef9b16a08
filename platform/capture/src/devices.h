// Internal: the synthetic devices, the streams that run on them and the
// stand-in's object count.
#pragma once
#include <capture/test/capture_test.h>
#include <win32/comserver.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace capture::detail {

struct Device {
  int id = 0;
  bool camera = true;
  std::wstring name;
  std::vector<capturetest::VideoCap> caps;
  std::atomic<bool> present{true};
  std::atomic<capturetest::Fault> fault{capturetest::Fault::None};
  std::atomic<long> delivered{0};
  std::atomic<long> dropped{0};
};

// The capture thread of one running graph; its owner (the graph) joins it.
struct Stream {
  std::shared_ptr<Device> device;
  std::mutex lock;
  std::condition_variable wake;
  bool stop = false;     // under lock
  bool failed = false;   // under lock: FailStream asked for an abort
  std::atomic<long> delivered{0};  // since the graph ran
  std::atomic<long> dropped{0};
};

struct State {
  std::mutex lock;
  std::vector<std::shared_ptr<Device>> devices;  // present ones, in plug-in order
  std::vector<Stream*> streams;                  // running ones
  std::vector<std::shared_ptr<Device>> everyDevice;  // for the counts of removed ones
  int nextId = 1;
  std::atomic<bool> paced{true};
  std::atomic<int> audioBuffersPerSecond{50};
  std::atomic<int> liveObjects{0};
  std::atomic<int> running{0};
};
State& Capture();

// Present devices of one kind, in order.
std::vector<std::shared_ptr<Device>> DevicesOf(bool camera);
void AddStream(Stream* stream);
void RemoveStream(Stream* stream);
// Wakes the streams of a device (or every stream for id 0) so they see a
// change of the device or a stop.
void WakeStreams(int id);

class RefCount : public win32::ComRefCount {
 public:
  RefCount() : ComRefCount(Capture().liveObjects) {}
};
constexpr auto Hand = win32::HandOut;

IUnknown* NewDeviceEnumerator();
IUnknown* NewFilterGraph();
IUnknown* NewCaptureGraphBuilder();
IUnknown* NewSampleGrabber();
IUnknown* NewNullRenderer();

}  // namespace capture::detail
