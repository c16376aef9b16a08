// The camera and microphone pass-through end to end: a simulated phone's push
// reaches the main window, the synthetic capture devices stream, and the
// frames and buffers arrive in the simulated core's sink of that phone.
#include <capture/test/capture_test.h>

#include <chrono>
#include <functional>
#include <future>
#include <vector>

#include "CameraSelectDlg.h"
#include "MainDlgPassThrough.h"
#include "PassThroughStarts.h"
#include "PreviewFixture.h"
#include "common/camera/CameraDSTestPeer.h"
#include "common/camera/MediaSampleLog.h"
#include "support/SqlTestPeer.h"
#include "support/TaskPool.h"

namespace {

using CapturePeer = CameraDSTestPeer;

const std::string kIpA = "10.0.0.7", kIpB = "10.0.0.8";
constexpr int kPort = 9000;
constexpr int kPhoneA = 7001;  // provider code 2
constexpr int kPhoneB = 1001;  // provider code 0

std::string CameraRequest(bool start, int width = 1280, int height = 720, int facing = 0) {
  return R"({"typestr":"camera","start":)" + std::to_string(start ? 1 : 0) + R"(,"width":)" + std::to_string(width) +
         R"(,"height":)" + std::to_string(height) + R"(,"facing":)" + std::to_string(facing) + "}";
}

size_t StopCalls(const char* function, const std::string& ip) {
  size_t n = 0;
  for (const auto& c : coretest::CallsOf(function)) n += c.args.size() == 2 && c.args[0] == ip && c.args[1] == "9000";
  return n;
}

// One kind of a phone's camera or microphone requests: its pushes (code 40
// JSON; "start audio" and "stop audio" without them) and what shows it.
struct RequestKind {
  const char* what;
  bool camera;
  bool json;
  std::string start, stop;  // JSON texts
  const char* started;      // the start's line
  const char* stopped;      // the core library's stop
};

const RequestKind kRequestKinds[] = {
    {"camera", true, true, CameraRequest(true, 640, 480), CameraRequest(false), "start camera succ, name:Cam A",
     "qv_core_stopCamera"},
    {"microphone", false, true,
     R"({"typestr":"microphone","start":1,"channels":1,"sample_rate":16000,"bits_per_sample":16,"devtype":5})",
     R"({"typestr":"microphone","start":0})", "start microphone succ :Mic", "qv_core_stopRecord"},
    {"start audio", false, false, "", "", "start microphone succ :Mic", "qv_core_stopRecord"},
};

class PassThroughTest : public PreviewTest {
 protected:
  void SetUp() override {
    PreviewTest::SetUp();
    PathMgr::Instance()->CreateAppDirs();
    ASSERT_TRUE(Sql::Instance()->Open(""));
    capturetest::Reset();
    SqlTestPeer::SetCanOpenCamera(*Sql::Instance(), true);
    SqlTestPeer::SetCanOpenMicrophone(*Sql::Instance(), true);
    gdiplustest::TakeDrawnText();
  }
  void TearDown() override {
    // Both streams end before the windows go.
    CCameraDS::GetInstance()->StopAndRelease(kLocalMediaVideo);
    CCameraDS::GetInstance()->StopAndRelease(kLocalMediaAudio);
    capturetest::Reset();
    PreviewTest::TearDown();
    Sql::Instance()->Close();
  }

  Running& Phone(int id, const std::string& ip) {
    DEVICEINFO info = ::Phone(id);
    info.ip = ip;
    return Start(info);
  }
  bool Logged(const std::string& text, int times = 1) {
    return Pump([&] { return logs.Count(text) >= times; });
  }
  // The shown window the preview owns: the chooser (it has the caption
  // label) or a box.
  HWND Owned(HWND owner, bool chooser, DWORD waitMs = 10000) {
    HWND found = nullptr;
    Pump(
        [&] {
      for (HWND w = ::GetWindow(owner, GW_HWNDFIRST); w; w = ::GetWindow(w, GW_HWNDNEXT))
        if (w != owner && ::GetWindow(w, GW_OWNER) == owner && ::IsWindowVisible(w) &&
            (::GetDlgItem(w, CCameraSelectDlg::kTitleLabelId) != nullptr) == chooser)
          return (found = w) != nullptr;
      return false;
        },
        waitMs);
    return found;
  }
  // Everything drawn as text so far, run together.
  std::wstring DrawnText() {
    for (const auto& t : gdiplustest::TakeDrawnText()) drawn += t.text;
    return drawn;
  }
  // A window shown by another thread may not have painted yet, and its
  // clickable rectangles are filled by painting: paint first.
  static void Click(HWND w, POINT p) {
    ::SendMessageW(w, WM_PAINT, 0, 0);
    ::SendMessageW(w, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(p.x, p.y));
  }
  static void ChooserOk(HWND w, int count) { Click(w, {262, 52 * count + 120 - 34}); }
  static void BoxOk(HWND w) { Click(w, {180, 168}); }  // ok.png's 118 x 40 default, centred
  bool Gone(HWND w) {
    return Pump([&] { return !::IsWindow(w); });
  }
  // A box is closed only once it painted its text: closing is queued before
  // a paint, so a box closed at once may never draw.
  bool Shown(const wchar_t* text) {
    return Pump([&] { return DrawnText().find(text) != std::wstring::npos; });
  }

  // Lines that end in the text (" count:600" is also in " count:6000").
  int LinesEndingIn(const std::string& text) {
    int n = 0;
    for (std::string line : logs.Lines()) {
      while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
      n += line.ends_with(text);
    }
    return n;
  }

  // ---- requests of one kind, for phone A ----
  static std::pair<int, std::string> PushOf(const RequestKind& kind, bool start) {
    if (kind.json) return {40, start ? kind.start : kind.stop};
    return {4, Int(start ? 12 : 13)};
  }
  void Request(Running& p, const RequestKind& kind, bool start) {
    const auto [code, payload] = PushOf(kind, start);
    coretest::SendPush(p.render, code, payload);
  }
  DeviceTarget TargetA() {
    DeviceTarget target;
    target.deviceId = kPhoneA;
    target.ip = kIpA;
    target.port = kPort;
    return target;
  }
  // A microphone start run as its pool task does, on a thread of the
  // test's: the pool's workers are held.
  std::future<void> StartMicrophoneNow(Running& p, const RequestKind& kind) {
    return std::async(std::launch::async, [this, &p, &kind, target = TargetA()] {
      if (kind.json)
        dlg->StartMicrophone({dlg.get(), p.hwnd, target, 1, 16000, 16, 5});
      else
        dlg->StartAudio({dlg.get(), p.hwnd, target, 2});
    });
  }
  // The kind's stop run as its task does, on this thread.
  void StopNow(const RequestKind& kind) {
    if (kind.camera)
      dlg->StopCamera({dlg.get(), TargetA(), 0, 0});
    else if (kind.json)
      dlg->StopMicrophone({dlg.get(), TargetA()});
    else
      dlg->StopAudio({dlg.get(), TargetA()});
  }
  static long Samples(const RequestKind& kind) {
    return kind.camera ? coretest::CameraSink(kIpA, kPort).samples : coretest::MicrophoneSink(kIpA, kPort).samples;
  }
  static bool WaitForSamples(const RequestKind& kind, long count) {
    return kind.camera ? coretest::WaitForCameraSamples(kIpA, kPort, count)
                       : coretest::WaitForMicrophoneSamples(kIpA, kPort, count);
  }
  static bool DeviceRuns(const RequestKind& kind) {
    return CapturePeer::Running(*CCameraDS::GetInstance(), kind.camera ? kLocalMediaVideo : kLocalMediaAudio);
  }

  std::wstring drawn;
};

// Frames reach the requesting phone's sink at the size asked for, with the
// facing flag and the fixed last argument; one log line for the first frame
// (not one per frame); the phone's stop ends exactly that stream.
TEST_F(PassThroughTest, CameraFramesReachThePhoneAndItsStopEndsThem) {
  capturetest::AddCamera(L"Cam A");
  auto& a = Phone(kPhoneA, kIpA);
  struct Case {
    int width, height, facing, flag;
  } cases[] = {{1280, 720, 1, 1}, {640, 480, 0, 0}, {1920, 1080, 5, 1}};
  int round = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.width);
    ++round;
    const long had = coretest::CameraSink(kIpA, kPort).samples;
    coretest::SendPush(a.render, 40, CameraRequest(true, c.width, c.height, c.facing));
    ASSERT_TRUE(Logged("start camera succ, name:Cam A", round));
    ASSERT_TRUE(coretest::WaitForCameraSamples(kIpA, kPort, had + 3));
    coretest::MediaSink sink = coretest::CameraSink(kIpA, kPort);
    EXPECT_EQ(sink.a, c.width);
    EXPECT_EQ(sink.b, c.height);
    EXPECT_EQ(sink.c, c.flag);
    EXPECT_EQ(sink.d, 1000000);
    EXPECT_EQ(sink.length, c.width * c.height * 3);
    EXPECT_TRUE(sink.uniform);
    EXPECT_TRUE(sink.increasing);
    EXPECT_TRUE(sink.streaming);
    coretest::SendPush(a.render, 40, CameraRequest(false));
    ASSERT_TRUE(Pump([&] { return StopCalls("qv_core_stopCamera", kIpA) == static_cast<size_t>(round); }));
    EXPECT_TRUE(Pump([] { return capturetest::RunningGraphs() == 0; }));
    EXPECT_FALSE(coretest::CameraSink(kIpA, kPort).streaming);
    EXPECT_EQ(logs.Count("stop camera succ, name:Cam A,7001"), round);
    ASSERT_LT(coretest::CameraSink(kIpA, kPort).samples - had, 300);
    EXPECT_EQ(logs.Count("视频数据，长度:"), round);  // the first frame of each stream
    // A stop while idle calls nothing.
    coretest::SendPush(a.render, 40, CameraRequest(false));
    coretest::SendPush(a.render, 0, Int(4242));
    ASSERT_TRUE(Pump([&] { return PreviewTestPeer::LastLatency(*a.dlg) == 4242; }));
  }
  std::string last;
  ASSERT_EQ(Sql::Instance()->Get("last_select_camera", &last), 0);
  EXPECT_EQ(last, "Cam A");
  EXPECT_EQ(StopCalls("qv_core_stopCamera", kIpA), 3u);
}

// The pass-through logs a stream's first frame or buffer, then one line with
// the count every kSampleLogPeriod; each start is a new stream.
TEST_F(PassThroughTest, SamplesAreLoggedForTheFirstAndThenAsAPeriodicCount) {
  capturetest::SetPaced(false);  // samples as fast as they are taken
  capturetest::AddCamera(L"Cam A", {capturetest::VideoCap{160, 120}});
  capturetest::AddMicrophone(L"Mic");
  auto& a = Phone(kPhoneA, kIpA);
  auto& b = Phone(kPhoneB, kIpB);
  struct Kind {
    const char* line;  // the start every line of the kind has
    const std::string* ip;
    std::function<void(bool)> request;
    std::function<long()> samples;
    long lines = 0, counts = 0;  // lines so far, and those of them with a count
  } kinds[] = {
      {"视频数据，长度:57600，10.0.0.7:9000,160,120", &kIpA,
       [&](bool start) { coretest::SendPush(a.render, 40, CameraRequest(start, 160, 120)); },
       [] { return coretest::CameraSink(kIpA, kPort).samples; }},
      {"音频数据，长度:1920，10.0.0.8:9000,48000,1,16,0", &kIpB,
       [&](bool start) { coretest::SendPush(b.render, 4, Int(start ? 12 : 13)); },
       [] { return coretest::MicrophoneSink(kIpB, kPort).samples; }},
  };
  for (int round = 1; round <= 2; ++round) {
    SCOPED_TRACE(round);
    long had[2];
    for (int k = 0; k < 2; ++k) {
      had[k] = kinds[k].samples();
      kinds[k].request(true);
    }
    ASSERT_TRUE(coretest::WaitForCameraSamples(kIpA, kPort, had[0] + 2 * kSampleLogPeriod + 1));
    ASSERT_TRUE(coretest::WaitForMicrophoneSamples(kIpB, kPort, had[1] + 2 * kSampleLogPeriod + 1));
    for (auto& kind : kinds) kind.request(false);
    ASSERT_TRUE(Pump([&] {
      return StopCalls("qv_core_stopCamera", kIpA) == static_cast<size_t>(round) &&
             StopCalls("qv_core_stopRecord", kIpB) == static_cast<size_t>(round) && capturetest::RunningGraphs() == 0;
    }));
    for (int k = 0; k < 2; ++k) {
      Kind& kind = kinds[k];
      SCOPED_TRACE(kind.line);
      const long forwarded = kind.samples() - had[k];
      kind.lines += 1 + forwarded / kSampleLogPeriod;
      kind.counts += forwarded / kSampleLogPeriod;
      EXPECT_EQ(logs.Count(kind.line), kind.lines) << forwarded << " forwarded";
      EXPECT_EQ(logs.Count(kind.line + std::string(" count:")), kind.counts);
      EXPECT_EQ(LinesEndingIn(kind.line + std::string(" count:") + std::to_string(2 * kSampleLogPeriod)), round);
    }
  }
}

// Two cameras: the chooser opens owned by the preview with the camera chosen
// last time preselected; ok streams it, cancel ends the start.
TEST_F(PassThroughTest, TwoCamerasGoThroughTheChooser) {
  capturetest::AddCamera(L"Cam A");
  capturetest::AddCamera(L"Cam B");
  ASSERT_EQ(Sql::Instance()->Set("last_select_camera", "Cam B"), 0);
  auto& a = Phone(kPhoneA, kIpA);
  coretest::SendPush(a.render, 40, CameraRequest(true));
  HWND chooser = Owned(a.hwnd, true);
  ASSERT_TRUE(chooser);
  ChooserOk(chooser, 2);
  ASSERT_TRUE(Logged("start camera succ, name:Cam B"));
  EXPECT_TRUE(coretest::WaitForCameraSamples(kIpA, kPort, 1));
  EXPECT_EQ(MainDlgTestPeer::SelectedDeviceName(*dlg, true), L"Cam B");

  // Another start: the first item clicked, then cancel.
  coretest::SendPush(a.render, 40, CameraRequest(true));
  ASSERT_TRUE(Gone(chooser));
  chooser = Owned(a.hwnd, true);
  ASSERT_TRUE(chooser);
  Click(chooser, {100, 90});
  Click(chooser, {98, 52 * 2 + 120 - 34});  // cancel
  ASSERT_TRUE(Logged("open camera name fail, has not select camera name!"));
  EXPECT_FALSE(CapturePeer::Running(*CCameraDS::GetInstance(), kLocalMediaVideo));
  std::string last;
  Sql::Instance()->Get("last_select_camera", &last);
  EXPECT_EQ(last, "Cam B");
}

// A stop acts only on the phone its stream belongs to; a start from another
// phone takes the camera over, and the old phone's stop then does nothing.
TEST_F(PassThroughTest, AStopActsOnlyOnThePhoneOfTheStream) {
  capturetest::AddCamera(L"Cam A");
  auto& a = Phone(kPhoneA, kIpA);
  auto& b = Phone(kPhoneB, kIpB);
  coretest::SendPush(a.render, 40, CameraRequest(true));
  ASSERT_TRUE(coretest::WaitForCameraSamples(kIpA, kPort, 1));
  coretest::SendPush(b.render, 40, CameraRequest(false));
  ASSERT_TRUE(Logged("stop camera skipped, id:1001 is not the stream's phone 7001"));
  const long before = coretest::CameraSink(kIpA, kPort).samples;
  EXPECT_TRUE(coretest::WaitForCameraSamples(kIpA, kPort, before + 2));
  EXPECT_EQ(StopCalls("qv_core_stopCamera", kIpB), 0u);

  coretest::SendPush(b.render, 40, CameraRequest(true, 640, 480));
  ASSERT_TRUE(Logged("start camera succ, name:Cam A", 2));
  ASSERT_TRUE(coretest::WaitForCameraSamples(kIpB, kPort, 1));
  EXPECT_EQ(coretest::CameraSink(kIpB, kPort).a, 640);
  coretest::SendPush(a.render, 40, CameraRequest(false));
  ASSERT_TRUE(Logged("stop camera skipped, id:7001 is not the stream's phone 1001"));
  coretest::SendPush(b.render, 40, CameraRequest(false));
  ASSERT_TRUE(Pump([&] { return StopCalls("qv_core_stopCamera", kIpB) == 1; }));
  EXPECT_EQ(StopCalls("qv_core_stopCamera", kIpA), 0u);
}

// "start audio" opens the microphone in the format of the phone's provider;
// a JSON request in the format it gives; the phone's stop ends it.
TEST_F(PassThroughTest, MicrophoneFormatsByProviderAndByRequest) {
  capturetest::AddMicrophone(L"Mic");
  auto& a = Phone(kPhoneA, kIpA);
  auto& b = Phone(kPhoneB, kIpB);
  struct Case {
    Running* phone;
    const std::string* ip;
    std::string request;  // empty: push code 4 value 12, then 13
    int rate, channels, bits, type;
  } cases[] = {
      {&a, &kIpA, "", 44100, 2, 16, 2},
      {&b, &kIpB, "", 48000, 1, 16, 0},
      {&a, &kIpA, R"({"typestr":"microphone","start":1,"channels":1,"sample_rate":16000,"bits_per_sample":16,"devtype":5})",
       16000, 1, 16, 5},
  };
  int round = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rate);
    ++round;
    if (c.request.empty())
      coretest::SendPush(c.phone->render, 4, Int(12));
    else
      coretest::SendPush(c.phone->render, 40, c.request);
    ASSERT_TRUE(Logged("start microphone succ :Mic", round));
    const long had = coretest::MicrophoneSink(*c.ip, kPort).samples;
    ASSERT_TRUE(coretest::WaitForMicrophoneSamples(*c.ip, kPort, had + 2));
    const coretest::MediaSink sink = coretest::MicrophoneSink(*c.ip, kPort);
    EXPECT_EQ(std::make_tuple(sink.a, sink.b, sink.c, sink.d), std::make_tuple(c.rate, c.channels, c.bits, c.type));
    EXPECT_EQ(sink.length, c.rate * c.channels * c.bits / 8 / 50);  // 20 ms buffers
    EXPECT_TRUE(sink.uniform && sink.increasing);
    const size_t stops = StopCalls("qv_core_stopRecord", *c.ip);
    if (c.request.empty())
      coretest::SendPush(c.phone->render, 4, Int(13));
    else
      coretest::SendPush(c.phone->render, 40, R"({"typestr":"microphone","start":0})");
    ASSERT_TRUE(Pump([&] { return StopCalls("qv_core_stopRecord", *c.ip) == stops + 1; }));
  }
  EXPECT_EQ(logs.Count("other devices , open microphone 44100,2"), 1);
  EXPECT_EQ(logs.Count("provider0_ devices , open microphone 48000"), 1);
}

// A camera for one phone and the microphone for another stream at once.
TEST_F(PassThroughTest, CameraForOnePhoneAndMicrophoneForAnotherAtOnce) {
  capturetest::AddCamera(L"Cam A");
  capturetest::AddMicrophone(L"Mic");
  auto& a = Phone(kPhoneA, kIpA);
  auto& b = Phone(kPhoneB, kIpB);
  coretest::SendPush(a.render, 40, CameraRequest(true));
  coretest::SendPush(b.render, 4, Int(12));
  ASSERT_TRUE(coretest::WaitForCameraSamples(kIpA, kPort, 5));
  ASSERT_TRUE(coretest::WaitForMicrophoneSamples(kIpB, kPort, 5));
  EXPECT_EQ(coretest::MicrophoneSink(kIpA, kPort).samples, 0);
  EXPECT_EQ(coretest::CameraSink(kIpB, kPort).samples, 0);
  coretest::SendPush(b.render, 4, Int(13));
  ASSERT_TRUE(Pump([&] { return StopCalls("qv_core_stopRecord", kIpB) == 1; }));
  const long frames = coretest::CameraSink(kIpA, kPort).samples;
  EXPECT_TRUE(coretest::WaitForCameraSamples(kIpA, kPort, frames + 3));  // the camera goes on
}

// A device unplugged or failing mid-stream ends its stream: the graph is
// stopped and released and the phone hears the stop.
TEST_F(PassThroughTest, ADeviceLostMidStreamEndsItsStreamAndTellsThePhone) {
  struct Case {
    const char* what;
    bool camera;
    bool unplug;
  } cases[] = {
      {"camera unplugged", true, true},
      {"camera stream fails", true, false},
      {"microphone unplugged", false, true},
      {"microphone stream fails", false, false},
  };
  auto& a = Phone(kPhoneA, kIpA);
  size_t round[2] = {0, 0};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    capturetest::Reset();
    // A fresh name each time: a name keeps the filter bound first.
    const std::wstring name = std::wstring(c.camera ? L"Cam " : L"Mic ") + std::to_wstring(round[0] + round[1]);
    const int id = c.camera ? capturetest::AddCamera(name) : capturetest::AddMicrophone(name);
    const char* stop = c.camera ? "qv_core_stopCamera" : "qv_core_stopRecord";
    const size_t n = ++round[c.camera ? 0 : 1];
    if (c.camera) {
      coretest::SendPush(a.render, 40, CameraRequest(true, 640, 480));
      ASSERT_TRUE(coretest::WaitForCameraSamples(kIpA, kPort, coretest::CameraSink(kIpA, kPort).samples + 2));
    } else {
      coretest::SendPush(a.render, 4, Int(12));
      ASSERT_TRUE(
          coretest::WaitForMicrophoneSamples(kIpA, kPort, coretest::MicrophoneSink(kIpA, kPort).samples + 2));
    }
    if (c.unplug)
      capturetest::RemoveDevice(id);
    else
      capturetest::FailStream(id);
    ASSERT_TRUE(Pump([&] { return StopCalls(stop, kIpA) == n; }));
    EXPECT_TRUE(Pump([] { return capturetest::RunningGraphs() == 0; }));
    CCameraDS* ds = CCameraDS::GetInstance();
    const LocalMediaKind kind = c.camera ? kLocalMediaVideo : kLocalMediaAudio;
    EXPECT_FALSE(CapturePeer::Running(*ds, kind));
    EXPECT_EQ(CapturePeer::Graph(*ds, kind), nullptr);
  }
  EXPECT_EQ(logs.Count("camera stream ended by its device"), 2);
  EXPECT_EQ(logs.Count("microphone stream ended by its device"), 2);
}

// A camera that opens but does not run logs and shows nothing; a camera
// without the size asked for shows its error, and a confirmed box tries again.
TEST_F(PassThroughTest, CamerasThatRefuseToStart) {
  const int cam = capturetest::AddCamera(L"Cam A");
  auto& a = Phone(kPhoneA, kIpA);
  capturetest::SetFault(cam, capturetest::Fault::RunFails);
  coretest::SendPush(a.render, 40, CameraRequest(true));
  ASSERT_TRUE(Logged("start camera fail, name:Cam A"));
  EXPECT_FALSE(CapturePeer::Running(*CCameraDS::GetInstance(), kLocalMediaVideo));
  EXPECT_EQ(CapturePeer::Graph(*CCameraDS::GetInstance(), kLocalMediaVideo), nullptr);

  capturetest::SetFault(cam, capturetest::Fault::None);
  coretest::SendPush(a.render, 40, CameraRequest(true, 800, 600));
  HWND box = Owned(a.hwnd, false);
  ASSERT_TRUE(box);
  EXPECT_TRUE(Logged("open camera fail, name:Cam A"));
  BoxOk(box);  // try again: the only camera opens again, and fails again
  ASSERT_TRUE(Gone(box));
  ASSERT_TRUE(Logged("open camera fail, name:Cam A", 2));
  box = Owned(a.hwnd, false);
  ASSERT_TRUE(box);
  EXPECT_TRUE(Shown(L"800*600"));
  ::PostMessageW(box, WM_CLOSE, 0, 0);
  ASSERT_TRUE(Gone(box));
  EXPECT_FALSE(CapturePeer::Running(*CCameraDS::GetInstance(), kLocalMediaVideo));
  EXPECT_EQ(logs.Count("open camera fail, name:Cam A"), 2);
}

// With the setting off the notice shows once per preview window; without a
// device the start ends with its box.
TEST_F(PassThroughTest, PermissionNoticeOncePerPreviewAndNoDeviceBoxes) {
  auto& a = Phone(kPhoneA, kIpA);
  SqlTestPeer::SetCanOpenCamera(*Sql::Instance(), false);
  StartCameraArgs args{dlg.get(), a.hwnd, {}, 1280, 720, 0};
  args.target.deviceId = kPhoneA;
  args.target.ip = kIpA;
  args.target.port = kPort;
  auto first = std::async(std::launch::async, [&] { dlg->StartCamera(args); });
  HWND box = Owned(a.hwnd, false);
  ASSERT_TRUE(box);
  EXPECT_TRUE(Shown(L"摄像头权限未开启"));
  ::PostMessageW(box, WM_CLOSE, 0, 0);
  ASSERT_TRUE(Pump([&] { return first.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready; }));
  EXPECT_FALSE(PreviewTestPeer::CameraNoticePending(*a.dlg));
  dlg->StartCamera(args);  // silent now: returns at once
  EXPECT_EQ(Owned(a.hwnd, false, 100), nullptr);

  // Allowed, but the PC has no camera, and no microphone.
  SqlTestPeer::SetCanOpenCamera(*Sql::Instance(), true);
  auto none = std::async(std::launch::async, [&] { dlg->StartCamera(args); });
  box = Owned(a.hwnd, false);
  ASSERT_TRUE(box);
  EXPECT_TRUE(Shown(L"没有检测到摄像头"));
  ::PostMessageW(box, WM_CLOSE, 0, 0);
  ASSERT_TRUE(Pump([&] { return none.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready; }));
  EXPECT_EQ(logs.Count("open camera name fail, has not camera device!"), 1);
  coretest::SendPush(a.render, 4, Int(12));
  box = Owned(a.hwnd, false);
  ASSERT_TRUE(box);
  EXPECT_TRUE(Shown(L"没有检测到麦克风"));
  ::PostMessageW(box, WM_CLOSE, 0, 0);
  ASSERT_TRUE(Gone(box));
  EXPECT_EQ(logs.Count("get microphone fail, open microphone fail!"), 1);
}

// Requests that come together, each start on a thread of its own (camera
// starts have one each, microphone starts a pool worker): with the setting
// off, the first takes the window's notice and shows it, the others end
// silently once it is closed.
TEST_F(PassThroughTest, StartsTogetherShowThePermissionNoticeOnce) {
  auto& a = Phone(kPhoneA, kIpA);
  SqlTestPeer::SetCanOpenCamera(*Sql::Instance(), false);
  SqlTestPeer::SetCanOpenMicrophone(*Sql::Instance(), false);
  DeviceTarget target;
  target.deviceId = kPhoneA;
  target.ip = kIpA;
  target.port = kPort;
  const StartCameraArgs camera{dlg.get(), a.hwnd, target, 1280, 720, 0};
  const StartMicrophoneArgs microphone{dlg.get(), a.hwnd, target, 1, 48000, 16, 0};
  struct Kind {
    const char* name;
    std::function<void()> start;
    std::function<bool()> pending;  // the window's notice is still to be shown
    const wchar_t* text;
  } kinds[] = {
      {"camera", [&] { dlg->StartCamera(camera); }, [&] { return PreviewTestPeer::CameraNoticePending(*a.dlg); },
       L"摄像头权限未开启"},
      {"microphone", [&] { dlg->StartMicrophone(microphone); },
       [&] { return PreviewTestPeer::MicrophoneNoticePending(*a.dlg); }, L"麦克风权限未开启"},
  };
  constexpr int kStarts = 4;
  for (const Kind& kind : kinds) {
    SCOPED_TRACE(kind.name);
    std::promise<void> go;
    std::shared_future<void> gate = go.get_future().share();
    std::vector<std::future<void>> starts;
    for (int i = 0; i < kStarts; ++i)
      starts.push_back(std::async(std::launch::async, [&kind, gate] {
        gate.wait();
        kind.start();
      }));
    auto ended = [&] {
      int n = 0;
      for (auto& f : starts) n += f.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready;
      return n;
    };
    // A failed check leaves no start waiting in a box: every box goes first.
    struct CloseBoxes {
      std::function<void()> run;
      ~CloseBoxes() { run(); }
    } closeBoxes{[&] {
      Pump([&] {
        while (HWND w = Owned(a.hwnd, false, 0)) ::SendMessageW(w, WM_CLOSE, 0, 0);
        return ended() == kStarts;
      });
    }};
    go.set_value();
    ASSERT_TRUE(Pump([&] { return !kind.pending(); }));
    HWND box = Owned(a.hwnd, false);
    ASSERT_TRUE(box);
    EXPECT_TRUE(Shown(kind.text));
    ::PostMessageW(box, WM_CLOSE, 0, 0);
    // The others end without a box of their own (one would hold its start).
    ASSERT_TRUE(Pump([&] { return ended() == kStarts; }));
  }
}

// A phone whose preview has gone: its next frame queues the stop of its
// stream, which stops the camera and tells the core library once.
TEST_F(PassThroughTest, AStreamWhosePreviewWentStopsOnce) {
  capturetest::AddCamera(L"Cam A");
  auto& a = Phone(kPhoneA, kIpA);
  coretest::SendPush(a.render, 40, CameraRequest(true, 640, 480));
  ASSERT_TRUE(coretest::WaitForCameraSamples(kIpA, kPort, 2));
  Forget(a);
  ASSERT_TRUE(Pump([&] { return StopCalls("qv_core_stopCamera", kIpA) == 1; }));
  EXPECT_TRUE(Pump([] { return capturetest::RunningGraphs() == 0; }));
  EXPECT_TRUE(Logged("视频数据关闭，长度:"));
  win32test::PumpPendingMessages();
  EXPECT_EQ(StopCalls("qv_core_stopCamera", kIpA), 1u);
}

// A phone's stop and then its start, whose tasks run the other way round
// (the stop waits behind busy pool workers): the stop leaves the stream of
// the start that came after it alone.
TEST_F(PassThroughTest, AStopThatCameBeforeAStartLeavesItsStreamRunning) {
  capturetest::AddCamera(L"Cam A");
  capturetest::AddMicrophone(L"Mic");
  auto& a = Phone(kPhoneA, kIpA);
  int micStarts = 0;
  for (const RequestKind& kind : kRequestKinds) {
    SCOPED_TRACE(kind.what);
    const int starts = kind.camera ? 1 : ++micStarts;
    const long had = Samples(kind);
    {
      tavro_test::BusyPool pool(tavro_test::PoolWorkers());
      Push(a, {PushOf(kind, false)});  // the push consumer has handled it
      // The camera's start has a thread of its own; a microphone's would
      // wait behind the held workers too, so it runs here, after the stop.
      std::future<void> start;
      if (kind.camera)
        Request(a, kind, true);
      else
        start = StartMicrophoneNow(a, kind);
      ASSERT_TRUE(Logged(kind.started, starts));
      ASSERT_TRUE(WaitForSamples(kind, had + 2));
    }
    ASSERT_TRUE(PoolWorkDone());  // the stop has run
    EXPECT_EQ(StopCalls(kind.stopped, kIpA), 0u);
    EXPECT_TRUE(DeviceRuns(kind));
    EXPECT_TRUE(WaitForSamples(kind, Samples(kind) + 3));
    // The phone's next stop ends it.
    Request(a, kind, false);
    ASSERT_TRUE(Pump([&] { return StopCalls(kind.stopped, kIpA) == 1; }));
    EXPECT_TRUE(Pump([] { return capturetest::RunningGraphs() == 0; }));
    coretest::ClearJournal();
  }
  EXPECT_EQ(logs.Count("stop camera skipped, id:7001 asked before the stream's start"), 1);
  EXPECT_EQ(logs.Count("stop microphone skipped, id:7001 asked before the stream's start"), 2);
}

// A phone's start and then its stop, which acts while the start waits for
// the chooser: the start then starts nothing, and the phone hears no stop of
// a stream that never ran.
TEST_F(PassThroughTest, AStartThatALaterStopOvertookStartsNothing) {
  capturetest::AddCamera(L"Cam A");
  capturetest::AddCamera(L"Cam B");
  capturetest::AddMicrophone(L"Mic");
  capturetest::AddMicrophone(L"Mic B");
  auto& a = Phone(kPhoneA, kIpA);
  for (const RequestKind& kind : kRequestKinds) {
    SCOPED_TRACE(kind.what);
    const char* overtaken = kind.camera ? "start camera skipped, id:7001 was overtaken by a later request"
                                        : "start microphone skipped, id:7001 was overtaken by a later request";
    const int before = logs.Count(overtaken);
    Request(a, kind, true);
    HWND chooser = Owned(a.hwnd, true);
    ASSERT_TRUE(chooser);
    StopNow(kind);
    ChooserOk(chooser, 2);
    ASSERT_TRUE(Pump([&] { return logs.Count(overtaken) > before || logs.Count(kind.started) > 0; }));
    EXPECT_EQ(logs.Count(kind.started), 0);
    EXPECT_FALSE(DeviceRuns(kind));
    EXPECT_EQ(capturetest::RunningGraphs(), 0);
    EXPECT_EQ(StopCalls(kind.stopped, kIpA), 0u);
    ASSERT_TRUE(Gone(chooser));
  }
  EXPECT_EQ(coretest::CameraSink(kIpA, kPort).samples + coretest::MicrophoneSink(kIpA, kPort).samples, 0);
}

// A stream whose preview went queues its stops; a start of that phone that
// comes before they run (its preview is back) keeps its new stream.
TEST_F(PassThroughTest, StreamStopsQueuedBeforeANewStartLeaveItsStreamRunning) {
  capturetest::AddCamera(L"Cam A");
  capturetest::AddMicrophone(L"Mic");
  auto& a = Phone(kPhoneA, kIpA);
  const RequestKind* kinds[] = {&kRequestKinds[0], &kRequestKinds[2]};
  for (const RequestKind* kind : kinds) {
    SCOPED_TRACE(kind->what);
    Request(a, *kind, true);
    ASSERT_TRUE(Logged(kind->started));
    ASSERT_TRUE(WaitForSamples(*kind, Samples(*kind) + 2));
    {
      tavro_test::BusyPool pool(tavro_test::PoolWorkers());
      PreviewRegistry& registry = MainDlgTestPeer::Previews(*dlg);
      registry.ForgetPrewWnd(kPhoneA, a.dlg, [] { return true; });
      ASSERT_TRUE(Logged(kind->camera ? "视频数据关闭，长度:" : "音频数据结束，长度:"));
      registry.KeyPrewWnd(kPhoneA, a.dlg);  // the preview is back
      std::future<void> start;
      if (kind->camera)
        Request(a, *kind, true);
      else
        start = StartMicrophoneNow(a, *kind);
      ASSERT_TRUE(Logged(kind->started, 2));
      ASSERT_TRUE(WaitForSamples(*kind, Samples(*kind) + 2));
    }
    ASSERT_TRUE(PoolWorkDone());  // the stream's stops have run
    EXPECT_EQ(StopCalls(kind->stopped, kIpA), 0u);
    EXPECT_TRUE(DeviceRuns(*kind));
    EXPECT_TRUE(WaitForSamples(*kind, Samples(*kind) + 3));
    Request(a, *kind, false);
    ASSERT_TRUE(Pump([&] { return StopCalls(kind->stopped, kIpA) == 1; }));
    coretest::ClearJournal();
  }
}

// The device chosen for a start is that start's: read and written only under
// its kind's start lock (the other kind's does not do).
TEST(PassThroughStartsTest, TheChosenDeviceIsTouchedOnlyUnderItsKindsStartLock) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  PassThroughStarts starts;
  {
    const auto camera = starts.HoldStart(true);
    starts.SetSelectedDeviceName(true, L"Cam A");
    EXPECT_EQ(starts.SelectedDeviceName(true), L"Cam A");
    EXPECT_DEATH(starts.SelectedDeviceName(false), "not held by this thread");
  }
  EXPECT_DEATH(starts.SelectedDeviceName(true), "not held by this thread");
  EXPECT_DEATH(starts.SetSelectedDeviceName(false, L"Mic"), "not held by this thread");
}

}  // namespace
