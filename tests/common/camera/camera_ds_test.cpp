/*
 * Drives the capture object against emulated cameras and microphones, from listing the devices to
 * samples arriving at a consumer. The fixture opens a device through the test peer, the test runs
 * the graph itself, and the graph's thread calls Consumer, which stores each sample in the
 * Received record that the test thread waits on. Faults set on a device, pacing and unplugging
 * bring about the failures. A test may leave its graphs running, because TearDown stops them,
 * destroys the capture object and then checks that no graph or object is left.
 */
#include "common/camera/CameraDS.h"
#include "common/camera/MediaSampleLog.h"

#include <capture/test/capture_test.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "CameraDSTestPeer.h"
#include "support/Eventually.h"
#include "support/LogCapture.h"

namespace {

using capturetest::Fault;
using capturetest::VideoCap;
using CapturePeer = CameraDSTestPeer;

// What the consumer received, in order.
struct Sample {
  LocalMediaInfo info;
  int status;
  double time;
  // Kept for comparing the address alone. The buffer belongs to the graph, so its bytes are copied
  // into head during the callback and not read through this pointer later.
  const BYTE* data;
  int length;
  std::vector<BYTE> head;  // the first bytes, and a few from the middle
  uint64_t hash = 0;       // of the whole sample
};

// Shared between the capture threads that add samples and the test thread that waits for them. The
// lock covers both samples and onSample, so a test takes it to change the hook as well.
struct Received {
  std::mutex lock;
  std::condition_variable more;
  std::vector<Sample> samples;
  std::function<void()> onSample;  // runs on the capture thread after each sample
};
// Consumer finds the record of the running test here. It is set before the capture object exists
// and cleared after that object is gone, so no sample meets a null pointer.
Received* g_received = nullptr;

// Runs on the graph's thread. It copies what it needs, as the pointers it is given are used only
// during the call, and then wakes the waiting test.
void Consumer(void*, LocalMediaInfo info, int* status, double* time, BYTE* data, int* length) {
  Sample s{info, *status, *time, data, *length, {}};
  if (*length > 0) {
    s.head.assign(data, data + std::min(*length, 64));
    // Takes up to 64 bytes from the middle. Limiting them to half the length keeps the read inside
    // the sample: with 10 bytes it copies 5, from offset 5 on.
    s.head.insert(s.head.end(), data + *length / 2, data + *length / 2 + std::min(*length / 2, 64));
    // The hash takes in each byte of the sample, so two frames that differ outside the few bytes
    // kept in head can still be told apart.
    s.hash = 1469598103934665603ull;
    for (int i = 0; i < *length; ++i) s.hash = (s.hash ^ data[i]) * 1099511628211ull;
  }
  std::function<void()> after;
  {
    std::lock_guard<std::mutex> g(g_received->lock);
    g_received->samples.push_back(std::move(s));
    // The hook is copied under the lock but called after the lock is released. One that sleeps or
    // stops the graph would otherwise keep the test thread from reading the samples.
    after = g_received->onSample;
  }
  g_received->more.notify_all();
  if (after) after();
}

// The fields follow from the id, so Phone(1) has port 9001 and ucid 1001. The fixture uses phone 1
// for the camera and phone 2 for the microphone, which makes a mix-up of the two visible.
DeviceTarget Phone(int id) {
  DeviceTarget t;
  t.deviceId = id;
  t.ucid = std::to_string(1000 + id);
  t.ip = "10.0.0." + std::to_string(id);
  t.port = 9000 + id;
  t.authParams = "auth" + std::to_string(id);
  return t;
}

class CameraDSTest : public ::testing::Test {
 protected:
  void SetUp() override {
    capturetest::Reset();
    // Without pacing the tests do not have to sit through real frame times; those that check the
    // timing switch it on again.
    capturetest::SetPaced(false);
    g_received = &m_received;
    m_ds = std::make_unique<CCameraDS>();
  }
  void TearDown() override {
    // The order matters: the graphs stop first, then the object goes, and only then can the counts
    // of running graphs and live objects be expected to be zero.
    StopAll();
    m_ds.reset();
    EXPECT_EQ(capturetest::RunningGraphs(), 0);
    EXPECT_EQ(capturetest::LiveObjects(), 0) << "the capture object releases what it creates";
    g_received = nullptr;
  }
  void StopAll() {
    // A kind that was not opened, or whose open failed, has no control interface and is passed
    // over.
    for (LocalMediaKind kind : {kLocalMediaVideo, kLocalMediaAudio})
      if (IMediaControl* control = CapturePeer::Control(*m_ds, kind)) control->Stop();
  }
  // Goes through a start up to the point of running. The listing comes first because the open
  // looks up the filter by name, and the target comes before the open because it holds the size
  // the camera must offer.
  bool OpenCamera(const std::wstring& name, int width, int height, int facing = 0) {
    m_ds->EnumerateDevices();
    CapturePeer::SetCameraTarget(*m_ds, Phone(1), facing, width, height);
    CapturePeer::InstallConsumer(*m_ds, kLocalMediaVideo, Consumer);
    return CapturePeer::Open(*m_ds, kLocalMediaVideo, name);
  }
  // The same steps as for the camera, with the sound format in place of the picture size.
  bool OpenMicrophone(const std::wstring& name, int rate, int channels, int bits, int deviceType = 0) {
    m_ds->EnumerateDevices();
    CapturePeer::SetMicrophoneTarget(*m_ds, Phone(2), rate, channels, bits, deviceType);
    CapturePeer::InstallConsumer(*m_ds, kLocalMediaAudio, Consumer);
    return CapturePeer::Open(*m_ds, kLocalMediaAudio, name);
  }
  IMediaControl* Camera() { return CapturePeer::Control(*m_ds, kLocalMediaVideo); }
  IMediaControl* Microphone() { return CapturePeer::Control(*m_ds, kLocalMediaAudio); }
  // Waits for a total since the record was last emptied, not for new samples, so a test that
  // already has some asks for SampleCount() plus the number it wants. After 30 seconds it returns
  // what there is, which is why callers check the size; it may also return more than was asked
  // for.
  std::vector<Sample> WaitSamples(size_t count) {
    std::unique_lock<std::mutex> g(m_received.lock);
    m_received.more.wait_for(g, std::chrono::seconds(30), [&] { return m_received.samples.size() >= count; });
    return m_received.samples;
  }
  size_t SampleCount() {
    std::lock_guard<std::mutex> g(m_received.lock);
    return m_received.samples.size();
  }

  Received m_received;
  std::unique_ptr<CCameraDS> m_ds;
  tavro_test::LogCapture m_log;
};

TEST(CameraDSReceiver, AnswersItsOwnInterfacesWithoutAReference) {
  SplGrabberCB_ receiver;
  void* out = nullptr;
  EXPECT_EQ(receiver.QueryInterface(IID_ISampleGrabberCB, &out), S_OK);
  EXPECT_EQ(out, static_cast<ISampleGrabberCB*>(&receiver));
  EXPECT_EQ(receiver.QueryInterface(IID_IUnknown, &out), S_OK);
  // The pointer still holds the receiver from the call before, so the null afterwards shows that a
  // refused request clears it.
  EXPECT_EQ(receiver.QueryInterface(IID_IBaseFilter, &out), E_NOINTERFACE);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(receiver.QueryInterface(IID_IUnknown, nullptr), E_POINTER);
  EXPECT_EQ(receiver.AddRef(), 0u);
  EXPECT_EQ(receiver.Release(), 0u);
  EXPECT_EQ(receiver.SampleCB(0.0, nullptr), E_POINTER);
  // Without a consumer a sample is dropped.
  BYTE frame[12] = {1};
  EXPECT_EQ(receiver.BufferCB(0.0, frame, sizeof frame), S_OK);
}

TEST_F(CameraDSTest, EnumerationListsFriendlyNamesInOrderAndBindsEachNameOnce) {
  capturetest::AddCamera(L"USB Cam");
  capturetest::AddCamera(L"Intel Virtual Camera");
  capturetest::AddCamera(L"Intel Virtual Camera Pro");
  capturetest::AddCamera(L"USB Cam");
  capturetest::AddMicrophone(L"Line In");

  // The old entry shows that the list is replaced and not added to.
  std::vector<std::wstring> cameras{L"stale"}, microphones;
  EXPECT_TRUE(m_ds->GetCameraDevices(cameras));
  // "Intel Virtual Camera" is left out, but the name that merely begins with it stays, so the
  // whole name is compared. Two devices of the same name are both listed.
  EXPECT_EQ(cameras, (std::vector<std::wstring>{L"USB Cam", L"Intel Virtual Camera Pro", L"USB Cam"}));
  // Three names are listed but two filters are bound, since "USB Cam" occurs twice and the map has
  // one place per name.
  EXPECT_EQ(CapturePeer::Filters(*m_ds, kLocalMediaVideo).size(), 2u);
  EXPECT_TRUE(m_ds->GetMicrophoneDevices(microphones));
  EXPECT_EQ(microphones, std::vector<std::wstring>{L"Line In"});

  EXPECT_EQ(m_log.Count("get video devices size:3"), 1);
  EXPECT_EQ(m_log.Count("get video devices name:USB Cam"), 2);
  EXPECT_EQ(m_log.Count("get video devices name:Intel Virtual Camera Pro"), 1);
  EXPECT_EQ(m_log.Count("get microphone devices size:1"), 1);
  EXPECT_EQ(m_log.Count("get microphone devices name:Line In"), 1);

  // A device whose filter cannot be bound is listed but cannot be opened.
  capturetest::SetFault(capturetest::AddCamera(L"Unbound Cam"), Fault::BindFails);
  EXPECT_TRUE(m_ds->GetCameraDevices(cameras));
  EXPECT_EQ(cameras.back(), L"Unbound Cam");
  EXPECT_EQ(CapturePeer::Filters(*m_ds, kLocalMediaVideo).count(L"Unbound Cam"), 0u);
  CapturePeer::SetCameraTarget(*m_ds, Phone(1), 0, 640, 480);
  EXPECT_FALSE(CapturePeer::Open(*m_ds, kLocalMediaVideo, L"Unbound Cam"));
}

TEST_F(CameraDSTest, AnEmptyCategoryGivesAnEmptyListAndFalse) {
  std::vector<std::wstring> names{L"stale"};
  EXPECT_FALSE(m_ds->GetCameraDevices(names));
  EXPECT_TRUE(names.empty());
  EXPECT_FALSE(m_ds->GetMicrophoneDevices(names));
  EXPECT_EQ(m_log.Count("get video devices size:0"), 1);
  EXPECT_EQ(m_log.Count("get microphone devices size:0"), 1);
}

TEST_F(CameraDSTest, AnUnpluggedCameraIsNoLongerListedButKeepsItsFilterAndDoesNotRun) {
  const int gone = capturetest::AddCamera(L"Gone Cam");
  capturetest::AddCamera(L"Desk Cam");
  m_ds->EnumerateDevices();
  // The pointer is remembered to show that a second listing keeps the bound filter instead of
  // dropping or rebinding it.
  IBaseFilter* bound = CapturePeer::Filters(*m_ds, kLocalMediaVideo).at(L"Gone Cam");
  capturetest::RemoveDevice(gone);
  m_ds->EnumerateDevices();
  EXPECT_EQ(CapturePeer::Names(*m_ds, kLocalMediaVideo), std::vector<std::wstring>{L"Desk Cam"});
  EXPECT_EQ(CapturePeer::Filters(*m_ds, kLocalMediaVideo).at(L"Gone Cam"), bound);

  CapturePeer::SetCameraTarget(*m_ds, Phone(1), 0, 640, 480);
  // The open still succeeds, because it needs the kept filter and not the device. The loss shows
  // only when the graph is run.
  ASSERT_TRUE(CapturePeer::Open(*m_ds, kLocalMediaVideo, L"Gone Cam"));
  EXPECT_TRUE(FAILED(Camera()->Run()));
}

// One camera with its formats, the size asked for and the outcome expected of the open.
struct CameraOpenCase {
  const char* what;
  std::vector<VideoCap> caps;
  int width, height;
  bool opens;
  const wchar_t* error;  // the camera error after a failed open
};

TEST_F(CameraDSTest, CameraOpensOnlyForACapabilityOfTheRequestedSize) {
  const std::vector<CameraOpenCase> cases{
      {"rgb24 of that size", capturetest::DefaultCaps(), 1280, 720, true, L""},
      {"compressed only", {{640, 480, MEDIASUBTYPE_RGB24}, {1280, 720, MEDIASUBTYPE_MJPG}}, 1280, 720, true, L""},
      {"yuy2 only", {{320, 240, MEDIASUBTYPE_YUY2}}, 320, 240, true, L""},
      {"no such size", {{640, 480, MEDIASUBTYPE_RGB24}}, 1280, 720, false,
       L"摄像头不支持1280*720格式大小，请更换摄像头，或者更换其他类型的设备"},
      {"height differs", {{1280, 800, MEDIASUBTYPE_RGB24}}, 1280, 720, false,
       L"摄像头不支持1280*720格式大小，请更换摄像头，或者更换其他类型的设备"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    capturetest::Reset();
    capturetest::AddCamera(L"Cam", c.caps);
    capturetest::AddMicrophone(L"Mic");
    m_ds = std::make_unique<CCameraDS>();
    ASSERT_TRUE(OpenMicrophone(L"Mic", 48000, 1, 16));
    EXPECT_EQ(OpenCamera(L"Cam", c.width, c.height), c.opens);
    EXPECT_EQ(CapturePeer::Built(*m_ds, kLocalMediaVideo), c.opens);
    EXPECT_EQ(m_ds->TakeCameraError(), c.error);
    // Taking the error clears it, so an old text cannot be shown for a later open.
    EXPECT_EQ(m_ds->TakeCameraError(), L"");
    EXPECT_TRUE(CapturePeer::Built(*m_ds, kLocalMediaAudio)) << "a camera open leaves the microphone alone";
    if (c.opens) {
      const LocalMediaInfo stream = CapturePeer::StreamInfo(*m_ds, kLocalMediaVideo);
      EXPECT_EQ(stream.width, c.width);
      EXPECT_EQ(stream.height, c.height);
      // The consumer is promised RGB24 even where the camera offers only MJPG or YUY2 at that
      // size; the graph converts in between.
      EXPECT_EQ(stream.subtype, MEDIASUBTYPE_RGB24);
    } else {
      EXPECT_EQ(CapturePeer::Graph(*m_ds, kLocalMediaVideo), nullptr);
      EXPECT_EQ(Camera(), nullptr);
    }
  }
  // Two of the cases open at 1280 by 720, the RGB24 one and the compressed one. The YUY2 case
  // opens at 320 by 240 and has its own line, and the two cases that fail leave the "has not
  // found" line.
  EXPECT_EQ(m_log.Count("camera:Cam at end put out pix width:1280,height:720, "
                        "subtype:E436EB7D-524F-11CE-9F53-0020AF0BA770"),
            2);
  EXPECT_EQ(m_log.Count("set camera:Cam pix succ, width:320,height:240"), 1);
  EXPECT_EQ(m_log.Count("has not found camera:Cam pix, width:1280,height:720"), 2);
}

TEST_F(CameraDSTest, EmptyOrUnknownNamesDoNotOpen) {
  capturetest::AddCamera(L"Cam");
  EXPECT_FALSE(OpenCamera(L"", 640, 480));
  EXPECT_EQ(m_ds->TakeCameraError(), L"没有获取到摄像头设备");
  EXPECT_FALSE(OpenCamera(L"Other", 640, 480));
  EXPECT_EQ(m_ds->TakeCameraError(), L"") << "only the empty name and the size leave a text";
  EXPECT_FALSE(OpenMicrophone(L"", 48000, 1, 16));
  EXPECT_FALSE(OpenMicrophone(L"Other", 48000, 1, 16));
}

TEST_F(CameraDSTest, OpeningABuiltGraphKeepsTheOldDeviceAndFormat) {
  capturetest::AddCamera(L"Cam");
  ASSERT_TRUE(OpenCamera(L"Cam", 640, 480));
  IGraphBuilder* graph = CapturePeer::Graph(*m_ds, kLocalMediaVideo);
  // The second open reports success without building anything: the graph is the same object and
  // the new size has no effect until the graph is released.
  EXPECT_TRUE(OpenCamera(L"Cam", 1280, 720));
  EXPECT_EQ(CapturePeer::Graph(*m_ds, kLocalMediaVideo), graph);
  AM_MEDIA_TYPE connected{};
  ASSERT_EQ(CapturePeer::CameraGrabber(*m_ds)->GetConnectedMediaType(&connected), S_OK);
  // The width is read from the connection itself, because the stored target already says 1280.
  EXPECT_EQ(reinterpret_cast<VIDEOINFOHEADER*>(connected.pbFormat)->bmiHeader.biWidth, 640);
  // GetConnectedMediaType allocates the format block for the caller, who has to free it.
  FreeMediaType(connected);
}

TEST_F(CameraDSTest, CameraFramesReachTheConsumerAsRgb24OfTheConnectedSizeWithRisingTimes) {
  const int cam = capturetest::AddCamera(L"Cam");
  ASSERT_TRUE(OpenCamera(L"Cam", 640, 480, 1));
  ASSERT_EQ(Camera()->Run(), S_OK);
  auto samples = WaitSamples(6);
  ASSERT_GE(samples.size(), 6u);
  for (size_t i = 0; i < samples.size(); ++i) {
    const Sample& s = samples[i];
    EXPECT_EQ(s.status, 0);
    // Three bytes per pixel make 921600 bytes. A row of 640 pixels is 1920 bytes, already a
    // multiple of four, so no padding is added.
    EXPECT_EQ(s.length, 640 * 480 * 3);
    EXPECT_EQ(s.info.kind, 0);
    EXPECT_EQ(s.info.width, 640);
    EXPECT_EQ(s.info.height, 480);
    EXPECT_EQ(s.info.facing, 1);
    EXPECT_EQ(s.info.subtype, MEDIASUBTYPE_RGB24);
    EXPECT_EQ(s.info.target.deviceId, 1);
    EXPECT_EQ(s.info.target.ip, "10.0.0.1");
    EXPECT_EQ(s.info.target.port, 9001);
    EXPECT_EQ(s.info.target.authParams, "auth1");
    if (i > 0) {
      EXPECT_GT(s.time, samples[i - 1].time);
      EXPECT_NE(s.hash, samples[i - 1].hash) << "the picture moves and its timestamp changes";
    }
  }
  EXPECT_EQ(Camera()->Stop(), S_OK);
  // Counted after Stop has returned, so a sample that was still under way is included and whatever
  // comes later would be an error.
  const size_t after = SampleCount();
  EXPECT_EQ(capturetest::RunningGraphs(), 0);
  EXPECT_TRUE(tavro_test::ExpectNothingWithin(std::chrono::milliseconds(20), [&] { return SampleCount() != after; }))
      << "no sample after Stop returned";
  // What the device says it delivered equals what the consumer stored, so no sample got lost in
  // between.
  EXPECT_EQ(capturetest::SamplesDelivered(cam), static_cast<long>(after));
}

TEST_F(CameraDSTest, PacedCameraDeliversAtItsFrameRate) {
  // The last number is the frame rate: at 50 frames a second the frames lie 0.02 seconds apart.
  capturetest::AddCamera(L"Cam", {{320, 240, MEDIASUBTYPE_RGB24, 50}});
  capturetest::SetPaced(true);
  ASSERT_TRUE(OpenCamera(L"Cam", 320, 240));
  ASSERT_EQ(Camera()->Run(), S_OK);
  auto samples = WaitSamples(5);
  ASSERT_GE(samples.size(), 5u);
  // Times on the frame grid, rising; a busy machine may make the camera drop frames.
  EXPECT_EQ(samples[0].time, 0.0);
  for (size_t i = 1; i < 5; ++i) {
    EXPECT_GT(samples[i].time, samples[i - 1].time);
    // A time divided by the frame length must be a whole number, but gaps are allowed: 0.00, 0.02,
    // 0.06 passes, with one frame dropped.
    const double frames = samples[i].time / 0.02;
    EXPECT_NEAR(frames, std::round(frames), 1e-6);
  }
}

TEST_F(CameraDSTest, ACameraDropsTheFramesThatFallDueWhileItsReceiverIsBusy) {
  const int cam = capturetest::AddCamera(L"Cam", {{320, 240, MEDIASUBTYPE_RGB24, 50}});
  capturetest::SetPaced(true);
  ASSERT_TRUE(OpenCamera(L"Cam", 320, 240));
  {
    std::lock_guard<std::mutex> g(m_received.lock);
    // A receiver slower than the frames fall due (every 20 ms) is the case.
    m_received.onSample = [] { std::this_thread::sleep_for(std::chrono::milliseconds(70)); };
  }
  ASSERT_EQ(Camera()->Run(), S_OK);
  // The list is taken before the stop, so the counters read later may cover more samples than it
  // holds.
  auto samples = WaitSamples(3);
  Camera()->Stop();
  ASSERT_GE(samples.size(), 3u);
  // While the receiver sleeps 70 ms the frames due after 20, 40 and 60 ms pass, so the next sample
  // lies at least 0.06 seconds further on.
  EXPECT_GE(samples[1].time - samples[0].time, 0.06) << "three or more frame times passed in the receiver";
  IAMDroppedFrames* counts = nullptr;
  ASSERT_EQ(CapturePeer::Filters(*m_ds, kLocalMediaVideo).at(L"Cam")->QueryInterface(IID_PPV_ARGS(&counts)), S_OK);
  long dropped = 0, delivered = 0;
  EXPECT_EQ(counts->GetNumDropped(&dropped), S_OK);
  EXPECT_EQ(counts->GetNumNotDropped(&delivered), S_OK);
  // QueryInterface added a reference. Without this release the check for live objects in TearDown
  // would fail.
  counts->Release();
  // A gap of three frame times has at least two dropped frames inside it, and n samples have n - 1
  // gaps between them: three samples mean at least four drops.
  EXPECT_GE(dropped, 2 * (static_cast<long>(samples.size()) - 1));
  EXPECT_EQ(dropped, capturetest::FramesDropped(cam));
  EXPECT_EQ(delivered, capturetest::SamplesDelivered(cam));
}

struct MicrophoneCase {
  int rate, channels, bits;
  bool opens;
};

TEST_F(CameraDSTest, MicrophoneDeliversPcmInTheRequestedFormat) {
  const std::vector<MicrophoneCase> cases{
      {48000, 1, 16, true}, {44100, 2, 16, true}, {16000, 1, 8, true}, {0, 0, 0, false}, {48000, 2, 12, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.rate << "/" << c.channels << "/" << c.bits);
    capturetest::Reset();
    capturetest::SetPaced(false);
    capturetest::AddMicrophone(L"Mic");
    m_ds = std::make_unique<CCameraDS>();
    {
      // The record outlives the capture object of each round, so it is emptied here; otherwise
      // samples in the previous format would be checked against this one.
      std::lock_guard<std::mutex> g(m_received.lock);
      m_received.samples.clear();
    }
    ASSERT_EQ(OpenMicrophone(L"Mic", c.rate, c.channels, c.bits, 3), c.opens);
    if (!c.opens) {
      EXPECT_EQ(CapturePeer::Graph(*m_ds, kLocalMediaAudio), nullptr);
      continue;
    }
    ASSERT_EQ(Microphone()->Run(), S_OK);
    auto samples = WaitSamples(3);
    Microphone()->Stop();
    ASSERT_GE(samples.size(), 3u);
    // Bytes for one moment over the channels: 16-bit stereo gives 2 * 16 / 8 = 4.
    const int block = c.channels * c.bits / 8;
    for (size_t i = 0; i < samples.size(); ++i) {
      const Sample& s = samples[i];
      EXPECT_EQ(s.status, 0);
      // A buffer holds a fiftieth of a second. At 44100 Hz in 16-bit stereo that is 882 * 4 = 3528
      // bytes.
      EXPECT_EQ(s.length, c.rate / 50 * block);
      EXPECT_EQ(s.info.kind, 1);
      EXPECT_EQ(s.info.sampleRate, c.rate);
      EXPECT_EQ(s.info.channels, c.channels);
      EXPECT_EQ(s.info.bitsPerSample, c.bits);
      EXPECT_EQ(s.info.deviceType, 3);
      EXPECT_EQ(s.info.subtype, GUID_NULL);
      EXPECT_EQ(s.info.target.deviceId, 2);
      EXPECT_DOUBLE_EQ(s.time, 0.02 * static_cast<double>(i));
    }
    // A tone: the middle of the first buffer is not silence.
    const auto& mid = samples[0].head;
    // The first 64 bytes of head are the start of the buffer and the rest its middle. Silence is
    // 128 in 8-bit sound and 0 in 16-bit sound, so the test fails only if the whole middle part
    // has that value.
    EXPECT_NE(std::count(mid.begin() + std::min<size_t>(mid.size(), 64), mid.end(), c.bits == 8 ? 128 : 0),
              static_cast<long>(mid.size() - std::min<size_t>(mid.size(), 64)));
  }
}

TEST_F(CameraDSTest, MicrophoneWithoutAnInputPinOrMixerDoesNotOpen) {
  for (Fault fault : {Fault::NoInputPin, Fault::NoMixer}) {
    capturetest::Reset();
    const int mic = capturetest::AddMicrophone(L"Mic");
    capturetest::SetFault(mic, fault);
    m_ds = std::make_unique<CCameraDS>();
    m_ds->EnumerateDevices();
    // The pin check alone already refuses the device, which is why the open that follows fails
    // before a graph is left behind.
    EXPECT_TRUE(FAILED(CheckAudioInputPins(CapturePeer::Filters(*m_ds, kLocalMediaAudio).at(L"Mic"))));
    EXPECT_FALSE(OpenMicrophone(L"Mic", 48000, 1, 16));
    EXPECT_EQ(Microphone(), nullptr);
  }
  // An ordinary microphone passes the same check, so the failures above come from the faults and
  // not from the check itself.
  capturetest::AddMicrophone(L"Good");
  m_ds->EnumerateDevices();
  EXPECT_EQ(CheckAudioInputPins(CapturePeer::Filters(*m_ds, kLocalMediaAudio).at(L"Good")), S_OK);
}

TEST_F(CameraDSTest, EmptySamplesReachTheConsumerWithStatusMinusOneAndTheZeroBlock) {
  const int cam = capturetest::AddCamera(L"Cam");
  const int mic = capturetest::AddMicrophone(L"Mic");
  capturetest::SetFault(cam, Fault::EmptySamples);
  capturetest::SetFault(mic, Fault::EmptySamples);
  ASSERT_TRUE(OpenCamera(L"Cam", 640, 480));
  ASSERT_TRUE(OpenMicrophone(L"Mic", 48000, 1, 16));
  ASSERT_EQ(Camera()->Run(), S_OK);
  ASSERT_EQ(Microphone()->Run(), S_OK);
  bool sawCamera = false, sawMicrophone = false;
  // The two graphs run freely and their samples arrive in no fixed mix. The number waited for
  // doubles, 4, 8, 16 and so on, until both kinds have been seen, and the upper bound keeps a
  // silent device from looping without end.
  for (size_t n = 4; !(sawCamera && sawMicrophone) && n < 100000; n *= 2) {
    for (const Sample& s : WaitSamples(n)) {
      EXPECT_EQ(s.status, -1);
      EXPECT_EQ(s.length, 0);
      // The address is compared, not just the content: an empty sample must point at the
      // receiver's own block, so the consumer never gets a null pointer.
      EXPECT_EQ(s.data, CapturePeer::EmptyData(*m_ds, s.info.kind));
      (s.info.kind == 0 ? sawCamera : sawMicrophone) = true;
    }
  }
  EXPECT_TRUE(sawCamera && sawMicrophone);
  const BYTE zero[1024] = {};
  EXPECT_EQ(std::memcmp(CapturePeer::EmptyData(*m_ds, kLocalMediaVideo), zero, sizeof zero), 0);
}

TEST_F(CameraDSTest, AGraphThatDoesNotRunReportsFailure) {
  const int cam = capturetest::AddCamera(L"Cam");
  capturetest::SetFault(cam, Fault::RunFails);
  // The open does not notice this fault, so a caller that checks only the open would miss it; the
  // result of Run has to be checked too.
  ASSERT_TRUE(OpenCamera(L"Cam", 640, 480));
  EXPECT_TRUE(FAILED(Camera()->Run()));
  EXPECT_EQ(capturetest::RunningGraphs(), 0);
}

// A device unplugged or failing mid-stream ends the stream; the graph's event
// says why and reaches the window given, so the owner can end the phone's stream.
TEST_F(CameraDSTest, ADeviceLostOrFailingMidStreamEndsTheStreamWithAnEvent) {
  // A message-only window is not shown but can receive posted messages. They go to the thread that
  // created it, so this thread has to fetch them itself.
  HWND window = CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
  ASSERT_NE(window, nullptr);
  const UINT kMessage = WM_APP + 19;
  struct Case {
    bool unplug;
    long code;
  };
  for (Case c : {Case{true, EC_DEVICE_LOST}, Case{false, EC_ERRORABORT}}) {
    SCOPED_TRACE(c.code);
    capturetest::Reset();
    capturetest::SetPaced(false);
    const int cam = capturetest::AddCamera(L"Cam");
    m_ds = std::make_unique<CCameraDS>();
    ASSERT_TRUE(OpenCamera(L"Cam", 640, 480));
    // The window is registered before the graph runs, so an event early in the stream already has
    // somewhere to go.
    ASSERT_EQ(CapturePeer::NotifyGraphEvents(*m_ds, kLocalMediaVideo, window, kMessage), S_OK);
    EXPECT_EQ(CapturePeer::TakeGraphFailure(*m_ds, kLocalMediaVideo), 0);
    ASSERT_EQ(Camera()->Run(), S_OK);
    // The record is not emptied between the two cases, so the wait is for three samples beyond
    // those already there.
    WaitSamples(SampleCount() + 3);
    if (c.unplug)
      capturetest::RemoveDevice(cam);
    else
      capturetest::FailStream(cam);
    MSG msg{};
    // The event is raised while the stream is ending on another thread, so the queue is polled
    // until the message has come. The filter on kMessage leaves other messages alone.
    tavro_test::Eventually([&] { return PeekMessageW(&msg, window, kMessage, kMessage, PM_REMOVE); });
    EXPECT_EQ(msg.message, kMessage);
    EXPECT_EQ(msg.lParam, kLocalMediaVideo);
    EXPECT_EQ(CapturePeer::TakeGraphFailure(*m_ds, kLocalMediaVideo), c.code);
    EXPECT_EQ(CapturePeer::TakeGraphFailure(*m_ds, kLocalMediaVideo), 0) << "taken once";
    // Taken after the failure was reported and before the stop, so a late sample from either side
    // would change the count.
    const size_t ended = SampleCount();
    EXPECT_EQ(Camera()->Stop(), S_OK) << "stopping an ended stream returns";
    EXPECT_EQ(capturetest::RunningGraphs(), 0);
    EXPECT_EQ(SampleCount(), ended) << "no sample after the event";
  }
  DestroyWindow(window);
}

TEST_F(CameraDSTest, StopFromTheConsumerOrAReleaseWithoutStopDoesNotHang) {
  capturetest::AddCamera(L"Cam");
  ASSERT_TRUE(OpenCamera(L"Cam", 640, 480));
  IMediaControl* control = Camera();
  {
    std::lock_guard<std::mutex> g(m_received.lock);
    // The stop runs on the graph's own thread, where waiting for that thread to end would never
    // return.
    m_received.onSample = [control] { control->Stop(); };
  }
  ASSERT_EQ(control->Run(), S_OK);
  WaitSamples(1);
  // Consumer wakes the test before it calls the hook, so the stop may not have happened yet when
  // WaitSamples returns.
  tavro_test::Eventually([] { return capturetest::RunningGraphs() == 0; });
  EXPECT_EQ(capturetest::RunningGraphs(), 0);
  {
    std::lock_guard<std::mutex> g(m_received.lock);
    // The hook has to go before the next run, which would otherwise stop again at its first
    // sample.
    m_received.onSample = nullptr;
  }
  // Released while running (the graph's last reference): its thread ends with it.
  ASSERT_EQ(control->Run(), S_OK);
  WaitSamples(SampleCount() + 2);
  CapturePeer::ReleaseCameraGraph(*m_ds);
  EXPECT_EQ(capturetest::RunningGraphs(), 0);
}

TEST_F(CameraDSTest, OpensAndRunsFromAThreadThatNeverInitialisedCom) {
  capturetest::AddCamera(L"Cam");
  capturetest::AddMicrophone(L"Mic");
  bool camera = false, microphone = false;
  // Starts as a failure, so a camera that did not open cannot pass the check of the run below.
  HRESULT run = E_FAIL;
  // A fresh thread that makes no CoInitialize call itself. It is joined before the checks, while
  // the graph runs on without it and is stopped from the test's own thread.
  std::thread([&] {
    camera = OpenCamera(L"Cam", 1920, 1080);
    microphone = OpenMicrophone(L"Mic", 44100, 2, 16);
    if (camera) run = Camera()->Run();
  }).join();
  EXPECT_TRUE(camera);
  EXPECT_TRUE(microphone);
  EXPECT_EQ(run, S_OK);
  // A picture of 1920 by 1080 has 6220800 bytes. If no sample came, at() throws and the test fails
  // instead of reading past the end.
  EXPECT_EQ(WaitSamples(1).at(0).length, 1920 * 1080 * 3);
}

TEST_F(CameraDSTest, TwoCameraObjectsStreamTwoCamerasAtOnce) {
  capturetest::AddCamera(L"Left");
  capturetest::AddCamera(L"Right");
  auto second = std::make_unique<CCameraDS>();
  ASSERT_TRUE(OpenCamera(L"Left", 640, 480));
  second->EnumerateDevices();
  // Both objects feed the same consumer from threads of their own, so the phone's id is what tells
  // their samples apart.
  CapturePeer::SetCameraTarget(*second, Phone(7), 0, 1280, 720);
  CapturePeer::InstallConsumer(*second, kLocalMediaVideo, Consumer);
  ASSERT_TRUE(CapturePeer::Open(*second, kLocalMediaVideo, L"Right"));
  ASSERT_EQ(Camera()->Run(), S_OK);
  ASSERT_EQ(CapturePeer::Control(*second, kLocalMediaVideo)->Run(), S_OK);
  bool left = false, right = false;
  for (size_t n = 4; !(left && right) && n < 100000; n *= 2)
    for (const Sample& s : WaitSamples(n)) (s.info.target.deviceId == 1 ? left : right) |= s.length > 0;
  // The fixture knows only its own capture object, so the second one has to be stopped and
  // destroyed here, before TearDown counts what is left.
  CapturePeer::Control(*second, kLocalMediaVideo)->Stop();
  second.reset();
  EXPECT_TRUE(left && right);
}

}  // namespace

namespace {

// Calls the logging function directly and runs no graph. The counting starts anew with a new
// target, which is why SetCameraTarget and SetMicrophoneTarget are called before the first sample.
TEST_F(CameraDSTest, ForwardedSamplesAreLoggedForTheFirstAndThenAsAPeriodicCount) {
  LocalMediaInfo camera;
  camera.kind = kLocalMediaVideo;
  camera.target = Phone(1);
  camera.width = 640;
  camera.height = 480;
  LocalMediaInfo microphone;
  microphone.kind = kLocalMediaAudio;
  microphone.target = Phone(2);
  microphone.sampleRate = 48000;
  microphone.channels = 1;
  microphone.bitsPerSample = 16;
  CapturePeer::SetCameraTarget(*m_ds, camera.target, 0, 640, 480);
  CapturePeer::SetMicrophoneTarget(*m_ds, microphone.target, 48000, 1, 16, 0);
  // One sample more than two periods, so the first sample, number 300 and number 600 each leave a
  // line and the one after them does not.
  for (long long i = 0; i < 2 * kSampleLogPeriod + 1; ++i) {
    LogLocalMediaSample(camera, 921600);
    LogLocalMediaSample(microphone, 1920);
  }
  // The lines with a count begin with the same text, so this finds three: the first one and both
  // counts.
  EXPECT_EQ(m_log.Count("视频数据，长度:921600，10.0.0.1:9001,640,480"), 3);
  EXPECT_EQ(m_log.Count("视频数据，长度:921600，10.0.0.1:9001,640,480 count:300"), 1);
  EXPECT_EQ(m_log.Count("视频数据，长度:921600，10.0.0.1:9001,640,480 count:600"), 1);
  EXPECT_EQ(m_log.Count("音频数据，长度:1920，10.0.0.2:9002,48000,1,16,0"), 3);
  EXPECT_EQ(m_log.Count("音频数据，长度:1920，10.0.0.2:9002,48000,1,16,0 count:600"), 1);

  // Another phone, or a new start for the same one, is a new stream.
  camera.target = Phone(3);
  LogLocalMediaSample(camera, 921600);
  CapturePeer::SetCameraTarget(*m_ds, camera.target, 0, 640, 480);
  // The same phone after a new start is logged again as a first sample, while the call after it is
  // the second of that stream and stays silent. That makes two lines from three calls.
  LogLocalMediaSample(camera, 921600);
  LogLocalMediaSample(camera, 921600);
  EXPECT_EQ(m_log.Count("10.0.0.3:9003,640,480"), 2);
  EXPECT_EQ(m_log.Count(" count:"), 4) << "300 and 600 of both streams, none of the new ones";
}

}  // namespace
