// The core library's push messages: sent by a simulated phone as WM_COPYDATA
// from a library thread to a real render window, queued by its window
// procedure and dispatched by the consumer thread to the preview in the main
// window's map, to key mapping, the camera/microphone pass-through and the page.
#include <capture/test/capture_test.h>
#include <core/test/core_test.h>
#include <gtest/gtest.h>
#include <win32/test/clock.h>
#include <win32/test/window.h>

#include <atomic>
#include <functional>
#include <future>
#include <thread>
#include <utility>
#include <vector>

#include "MainDlgFixture.h"
#include "PreviewTestPeer.h"
#include "PushMessages.h"
#include "common/ProcessLifetime.h"
#include "common/commonfun/KeyNames.h"
#include "common/sql/Sql.h"
#include "support/SqlTestPeer.h"

using namespace maindlg_test;

namespace {

constexpr int kPushPhoneId = 7001;  // provider code 2 by its first digit
constexpr int kBarrierId = 2;
constexpr auto kUntouchedLandscape = static_cast<Orientation>(9);

using Pushes = std::vector<std::pair<int, std::string>>;

// A preview's render thread: owns the "PrewndClass" windows and runs their loop.
class RenderThread {
 public:
  explicit RenderThread(int windows) {
    std::promise<void> ready;
    m_thread = std::thread([this, windows, &ready] {
      m_threadId = GetCurrentThreadId();
      for (int i = 0; i < windows; ++i)
        m_windows.push_back(
            CreateWindowExW(0, L"PrewndClass", L"", WS_POPUP, 0, 0, 100, 100, nullptr, nullptr, nullptr, nullptr));
      ready.set_value();
      MSG msg;
      while (GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
      for (HWND w : m_windows) DestroyWindow(w);
    });
    ready.get_future().wait();
  }
  ~RenderThread() {
    PostThreadMessageW(m_threadId, WM_QUIT, 0, 0);
    m_thread.join();
  }
  HWND operator[](size_t i) const { return m_windows[i]; }

 private:
  std::thread m_thread;
  DWORD m_threadId = 0;
  std::vector<HWND> m_windows;
};

LRESULT CALLBACK PreviewProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) { return DefWindowProcW(hwnd, msg, wp, lp); }

struct Posted {
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
};

class PushTest : public MainDlgTest {
 protected:
  void SetUp() override {
    MainDlgTest::SetUp();
    g_bAppRunning = true;
    WNDCLASSW wc{};
    wc.lpfnWndProc = PreviewProc;
    wc.lpszClassName = L"PushTestPreview";
    RegisterClassW(&wc);
    Open();
    ASSERT_NE(MainBrowser(), nullptr);
    render = std::make_unique<RenderThread>(3);
    barrier = AddPreview(kBarrierId, (*render)[1]);
  }
  void TearDown() override {
    dlg.reset();  // joins the consumer
    render.reset();
    MainDlgTest::TearDown();
  }

  std::shared_ptr<CPreviewTavroDlg> AddPreview(int id, HWND renderWnd) {
    auto preview = std::make_shared<CPreviewTavroDlg>();
    DEVICEINFO info;
    info.deviceId = id;
    info.ucid = "u" + std::to_string(id);
    info.ip = "10.0.0.7";
    info.port = 9000;
    info.authParams = "auth=1";
    info.landscape = kUntouchedLandscape;
    preview->SetDeviceInfo(info);
    preview->SubclassWindow(
        CreateWindowExW(0, L"PushTestPreview", L"", WS_POPUP, 0, 0, 50, 50, nullptr, nullptr, nullptr, nullptr));
    PreviewTestPeer::RenderInto(*preview, renderWnd);
    MainDlgTestPeer::Previews(*dlg).KeyPrewWnd(id, preview);
    return preview;
  }

  // Sends the pushes, then one to the barrier preview; the single consumer
  // keeps their order, so everything before it has been dispatched once it is.
  void Send(HWND renderWnd, const Pushes& pushes) {
    coretest::SendPushes(renderWnd, pushes);
    int mark = ++barrierCount;
    coretest::SendPush((*render)[1], 0, Int(mark));
    ASSERT_TRUE(Pump([&] { return PreviewTestPeer::LastLatency(*barrier) == mark; }, 5000));
  }

  // Posts of the push path to a preview window since the last call.
  std::vector<Posted> PostsTo(HWND hwnd) {
    std::vector<Posted> out;
    for (auto& r : win32test::TakeMessageJournal())
      if (r.kind == win32test::MessageKind::Post && r.hwnd == hwnd &&
          (r.message == WM_PREW_SET_QUALITY || r.message == WM_PREW_CONTROL || r.message == WM_SIZE))
        out.push_back({r.message, r.wParam, r.lParam});
    return out;
  }

  bool LogSoon(const std::string& text) {
    return Pump([&] { return logs.Count(text) > 0; }, 5000);
  }

  std::unique_ptr<RenderThread> render;
  std::shared_ptr<CPreviewTavroDlg> barrier;
  int barrierCount = 0;
};

std::string Restart(bool onlyShow) {
  return std::string(R"(native2web({"type":"restart-device","deviceId":7001,"onlyShow":)") +
         (onlyShow ? "true" : "false") + R"(,"data":{}}))";
}

struct Case {
  const char* name;
  Pushes pushes;
  std::function<void(CPreviewTavroDlg&, CMainDlg&)> prepare;  // before the pushes
  // After them: the preview, its record, the posts to its window.
  std::function<void(CPreviewTavroDlg&, const DEVICEINFO&, const std::vector<Posted>&)> check;
};

// The preview keeps the status code; a text (the painter shows the state's
// picture, not the text) means the stream stopped.
void ExpectStatus(CPreviewTavroDlg& p, const DEVICEINFO& d, int state, int code, const std::wstring& text) {
  EXPECT_EQ(static_cast<int>(d.displayStatus), state);
  EXPECT_EQ(PreviewTestPeer::StatusCode(p), code);
  if (!text.empty()) {
    EXPECT_EQ(PreviewTestPeer::Playing(p), 0);
  }
}

// After a case that began fetching (its preparation's push): nothing came.
void ExpectNothing(CPreviewTavroDlg& p, const DEVICEINFO& d, const std::vector<Posted>& posts) {
  EXPECT_EQ(PreviewTestPeer::LastLatency(p), 0);
  // No state came, "connecting" neither: every state is marked in the record
  // before its status.
  EXPECT_EQ(d.displayStatus, PlayState::kFetching);
  EXPECT_EQ(PreviewTestPeer::StatusCode(p), 3);
  EXPECT_EQ(d.landscape, kUntouchedLandscape);
  EXPECT_FALSE(d.softwareDecode);
  EXPECT_EQ(PreviewTestPeer::Playing(p), 0);
  EXPECT_TRUE(PreviewTestPeer::PackageName(p).empty());
  EXPECT_EQ(PreviewTestPeer::MacroRecordElapsed(p), 0u);
  EXPECT_TRUE(PreviewTestPeer::GetHintText(p).empty());
  EXPECT_TRUE(posts.empty());
}

}  // namespace

TEST_F(PushTest, EveryPushCodeReachesThePreviewKeyMappingAndThePage) {
  const std::wstring kicked = L"已在其它电脑上打开，若非本人操作，请及时修改账号登录密码。";
  const auto nothing = [](CPreviewTavroDlg& p, const DEVICEINFO& d, const std::vector<Posted>& posts) {
    ExpectNothing(p, d, posts);
  };
  // Playing and touched, then, on the virtual clock (the loop goes back to
  // the real one after the case), thirty minutes without input: the idle
  // check the main window starts lowers the picture.
  const auto standby = [this](CPreviewTavroDlg& p, CMainDlg&) {
    win32test::UseVirtualClock(1700000000);
    Send((*render)[0], {{3, Int(0)}, {104, "down"}});
    ASSERT_EQ(PreviewTestPeer::Playing(p), 1);
    const bool standbyMode = Sql::Instance()->StandbyMode();
    SqlTestPeer::SetStandbyMode(*Sql::Instance(), true);
    SqlTestPeer::SetReduceBitrateMode(*Sql::Instance(), true);
    ASSERT_NE(p.StartIdleTimer(), 0);
    win32test::AdvanceClock(1800000);
    EXPECT_TRUE(Pump([&] { return PreviewTestPeer::QualityDropped(p) == 1; }));
    SqlTestPeer::SetReduceBitrateMode(*Sql::Instance(), false);
    SqlTestPeer::SetStandbyMode(*Sql::Instance(), standbyMode);
    ASSERT_EQ(PreviewTestPeer::QualityDropped(p), 1);
  };
  // A state with a status code of its own before the case's pushes; a state
  // one of them brought would show.
  const auto fetching = [this](CPreviewTavroDlg& p, CMainDlg&) {
    Send((*render)[0], {{110, Int(0)}});
    ASSERT_EQ(PreviewTestPeer::StatusCode(p), 3);
  };
  std::vector<Case> cases = {
      {"latency",
       {{0, Int(87)}},
       nullptr,
       [](auto& p, auto&, auto&) { EXPECT_EQ(PreviewTestPeer::LastLatency(p), 87); }},
      {"latency short payload ignored", {{0, "\x05\x00"}}, fetching, nothing},
      {"latency without data ignored", {{0, ""}}, fetching, nothing},
      {"disconnect asks for software decoding",
       {{2, Int(-3)}},
       nullptr,
       [](auto& p, auto& d, auto&) {
         ExpectStatus(p, d, 3, 1, L"连接已断开");
         EXPECT_TRUE(d.softwareDecode);
       }},
      {"disconnect -2 and -4 also",
       {{2, Int(-2)}},
       nullptr,
       [](auto&, auto& d, auto&) { EXPECT_TRUE(d.softwareDecode); }},
      {"disconnect -5 does not",
       {{2, Int(-5)}},
       nullptr,
       [](auto& p, auto& d, auto&) {
         ExpectStatus(p, d, 3, 1, L"连接已断开");
         EXPECT_FALSE(d.softwareDecode);
       }},
      {"disconnect -1 does not",
       {{2, Int(-1)}},
       nullptr,
       [](auto&, auto& d, auto&) { EXPECT_FALSE(d.softwareDecode); }},
      {"disconnect short payload ignored", {{2, "\xfd"}}, fetching, nothing},
      {"portrait 2 shows the picture and loads the launcher's keys",
       {{3, Int(2)}},
       fetching,
       [](auto& p, auto& d, auto&) {
         ExpectStatus(p, d, 2, 0, L"");
         EXPECT_EQ(PreviewTestPeer::Playing(p), 1);
         EXPECT_EQ(d.landscape, 0);
         EXPECT_EQ(PreviewTestPeer::PackageName(p), "com.android.launcher8");
       }},
      {"landscape 3", {{3, Int(3)}}, nullptr, [](auto&, auto& d, auto&) { EXPECT_EQ(d.landscape, 1); }},
      {"orientation 5 plays and leaves the orientation",
       {{3, Int(5)}},
       nullptr,
       [](auto& p, auto& d, auto&) {
         EXPECT_EQ(PreviewTestPeer::Playing(p), 1);
         EXPECT_EQ(d.landscape, kUntouchedLandscape);
       }},
      {"playing keeps a known package",
       {{40, R"({"package_name":"com.game.known"})"}, {3, Int(0)}},
       nullptr,
       [](auto& p, auto&, auto&) { EXPECT_EQ(PreviewTestPeer::PackageName(p), "com.game.known"); }},
      {"stop while playing leaves key mapping",
       {{3, Int(0)}, {109, ""}},
       [](auto& p, auto&) { PreviewTestPeer::GiveMappingWriter(p); },
       [](auto& p, auto& d, auto&) {
         ExpectStatus(p, d, 3, 1, L"连接已断开");
         EXPECT_EQ(PreviewTestPeer::Playing(p), 0);
         EXPECT_FALSE(PreviewTestPeer::HasMappingWriter(p));
       }},
      {"fetching",
       {{110, Int(0)}},
       [](auto& p, auto&) { PreviewTestPeer::GiveMappingWriter(p); },
       [](auto& p, auto& d, auto&) {
         ExpectStatus(p, d, 1, 3, L"正在获取...");
         EXPECT_TRUE(PreviewTestPeer::HasMappingWriter(p));  // key mapping stays
       }},
      {"110 other value is lost",
       {{110, Int(4)}},
       nullptr,
       [](auto& p, auto& d, auto&) { ExpectStatus(p, d, 3, 1, L"连接已断开"); }},
      {"auth failed",
       {{4, Int(17)}},
       nullptr,
       [](auto& p, auto& d, auto&) {
         ExpectStatus(p, d, 6, 2, L"认证失败");
         EXPECT_TRUE(d.authFailed);
       }},
      {"signed in elsewhere, then a disconnect offers no reconnect",
       {{4, Int(18)}, {2, Int(0)}},
       nullptr,
       [kicked](auto& p, auto& d, auto&) {
         ExpectStatus(p, d, 5, 2, kicked);
         EXPECT_TRUE(d.kickedOffline);
       }},
      {"authorisation cancelled, then 109 offers no reconnect",
       {{4, Int(20)}, {109, ""}},
       nullptr,
       [](auto& p, auto& d, auto&) {
         ExpectStatus(p, d, 7, 2, L"已被取消授权，无法继续使用");
         EXPECT_TRUE(d.authCancelled);
       }},
      {"video value 3 only logs",
       {{4, Int(3)}},
       fetching,
       [](auto& p, auto& d, auto& posts) {
         EXPECT_EQ(PreviewTestPeer::StatusCode(p), 3);
         EXPECT_EQ(d.displayStatus, PlayState::kFetching);
         EXPECT_TRUE(posts.empty());
       }},
      {"app in front loads its keys",
       {{40, R"({"package_name":"com.game.x"})"}},
       nullptr,
       [](auto& p, auto&, auto&) { EXPECT_EQ(PreviewTestPeer::PackageName(p), "com.game.x"); }},
      {"empty package name loads nothing", {{40, R"({"package_name":"","camera":1})"}}, fetching, nothing},
      {"input on a preview in standby asks for quality once",
       {{102, "t"}, {103, "k"}, {104, "down"}, {105, "mv"}},
       standby,
       [](auto& p, auto&, auto& posts) {
         ASSERT_EQ(posts.size(), 1u);
         EXPECT_EQ(posts[0].message, static_cast<UINT>(WM_PREW_SET_QUALITY));
         EXPECT_EQ(posts[0].wParam, 0u);
         EXPECT_EQ(posts[0].lParam, 2);
         EXPECT_EQ(PreviewTestPeer::QualityDropped(p), 0);
         EXPECT_NE(PreviewTestPeer::LastInputTick(p), 0u);
       }},
      {"input out of standby posts nothing",
       {{104, ""}},
       nullptr,
       [](auto& p, auto&, auto& posts) {
         EXPECT_TRUE(posts.empty());
         EXPECT_NE(PreviewTestPeer::LastInputTick(p), 0u);
       }},
      {"macro clock sign-extended",
       {{114, Int(-1)}},
       nullptr,
       [](auto& p, auto&, auto&) { EXPECT_EQ(PreviewTestPeer::MacroRecordElapsed(p), ~0ull); }},
      {"macro clock 115",
       {{115, Int(3661)}},
       nullptr,
       [](auto& p, auto&, auto&) { EXPECT_EQ(PreviewTestPeer::MacroRecordElapsed(p), 3661u); }},
      {"picture size",
       {{116, R"({"w":1080,"h":1920})"}},
       nullptr,
       [](auto&, auto&, auto& posts) {
         ASSERT_EQ(posts.size(), 1u);
         EXPECT_EQ(posts[0].message, static_cast<UINT>(WM_PREW_CONTROL));
         EXPECT_EQ(posts[0].wParam, 2u);
         EXPECT_EQ(posts[0].lParam, 1080 | 1920 << 16);
       }},
      {"picture size 0, a missing member or no JSON is ignored",
       {{116, R"({"w":0,"h":1920})"},
        {116, R"({"h":1920})"},
        {116, R"({"w":1080})"},
        {116, R"({"w":5,"h":65536})"},
        {116, "{\"w\":65536,\"h\":5}"},
        {116, "size"},
        {116, ""}},
       fetching,
       nothing},
      {"mouse hint",
       {{119, Int(0x11)}},
       nullptr,
       [](auto& p, auto&, auto& posts) {
         EXPECT_EQ(PreviewTestPeer::GetHintText(p), L"鼠标已隐藏，再按\"" + GetKeyName(0x11) + L"\"可显示鼠标");
         ASSERT_EQ(posts.size(), 1u);
         EXPECT_EQ(posts[0].message, static_cast<UINT>(WM_SIZE));
         EXPECT_EQ(posts[0].wParam, static_cast<WPARAM>(SIZE_RESTORED));
       }},
      {"mouse hint removed without data",
       {{119, ""}},
       [this](auto&, auto&) { Send((*render)[0], {{119, Int(0x11)}}); },
       [](auto& p, auto&, auto& posts) {
         EXPECT_TRUE(PreviewTestPeer::GetHintText(p).empty());
         EXPECT_EQ(posts.size(), 1u);
       }},
      {"mouse hint short payload ignored", {{119, "\x11"}}, fetching, nothing},
      {"unused codes do nothing",
       {{1, Int(2)},
        {5, Int(2)},
        {39, Int(2)},
        {41, Int(2)},
        {101, Int(2)},
        {106, Int(2)},
        {108, Int(2)},
        {111, Int(2)},
        {113, Int(2)},
        {117, Int(2)},
        {118, Int(2)},
        {120, Int(2)},
        {1000, Int(2)},
        {103 + 0x10000, Int(2)}},
       fetching,
       nothing},
  };

  win32test::StartMessageJournal();
  std::shared_ptr<CPreviewTavroDlg> preview;
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    preview = AddPreview(kPushPhoneId, (*render)[0]);  // a fresh preview per case
    if (c.prepare) c.prepare(*preview, *dlg);
    PostsTo(preview->m_hWnd);
    Send((*render)[0], c.pushes);
    c.check(*preview, *preview->Device(), PostsTo(preview->m_hWnd));
    win32test::UseRealClock();  // a case's preparation may have taken the virtual one
  }
  win32test::StopMessageJournal();

  // The render window follows the play state.
  Send((*render)[0], {{3, Int(0)}});
  EXPECT_TRUE(Pump([&] { return IsWindowVisible((*render)[0]) != FALSE; }, 5000));
  Send((*render)[0], {{2, Int(0)}});
  EXPECT_TRUE(Pump([&] { return !IsWindowVisible((*render)[0]); }, 5000));

  // The logs of the cases above.
  EXPECT_TRUE(LogSoon("已经被踢下线了:7001"));
  EXPECT_TRUE(LogSoon("已经被踢下线了，不展示重连, id:7001"));
  EXPECT_TRUE(LogSoon("已经被取消授权了，不展示重连, id:7001"));
  EXPECT_TRUE(LogSoon("video push value 3,deviceid:7001"));
  EXPECT_TRUE(LogSoon("load keboard,id:7001 at avn push msg, package name:com.game.x"));
  EXPECT_TRUE(LogSoon("load keboard,id:7001 at start playing, package name:"));
  EXPECT_EQ(logs.Count("package name:com.game.x"), 1);
  // A JSON push without "typestr" (a package push) asks the camera/microphone
  // handler for nothing.
  EXPECT_EQ(logs.Count("push msgex:7001:"), 0);

  // Audio start with the provider code of the id, and stop; both on the pool.
  capturetest::Reset();
  capturetest::AddMicrophone(L"Mic");
  SqlTestPeer::SetCanOpenMicrophone(*Sql::Instance(), true);
  Send((*render)[0], {{4, Int(12)}});
  EXPECT_TRUE(LogSoon("push msg: start audio,7001"));
  EXPECT_TRUE(LogSoon("other devices , open microphone 44100,2"));
  EXPECT_TRUE(LogSoon("start microphone succ :Mic"));
  Send((*render)[0], {{4, Int(13)}, {40, "not json"}});
  EXPECT_TRUE(LogSoon("push msg: stop audio,7001"));
  EXPECT_TRUE(LogSoon("stop microphone succ:7001"));
  EXPECT_TRUE(LogSoon("push msgex:not json ,json err"));
  EXPECT_EQ(logs.Count("push msgex:not json ,json err"), 1);  // once, by the push path
  SqlTestPeer::SetCanOpenMicrophone(*Sql::Instance(), false);
  capturetest::Reset();

  // The page hears of restarts, once each.
  Send((*render)[0], {{4, Int(1)}, {4, Int(6)}});
  ASSERT_TRUE(Pump([&] { return CountScripts(Restart(false)) == 1 && CountScripts(Restart(true)) == 1; }, 5000));
  int restarts = 0;
  for (auto& s : ceftest::Scripts()) restarts += s.code.find("restart-device") != std::string::npos;
  EXPECT_EQ(restarts, 2);

  // A render window of no open preview.
  Send((*render)[2], {{0, Int(5)}});
  EXPECT_TRUE(LogSoon("copy data has not found device id"));
}

// A phone's camera and microphone requests reach their handlers, which log
// them with the phone's text; another "typestr" is ignored without a line.
TEST_F(PushTest, CameraAndMicrophoneRequestsReachTheirHandlers) {
  AddPreview(kPushPhoneId, (*render)[0]);
  const std::string camera = R"({"typestr":"camera","start":0,"width":640,"height":480})";
  const std::string microphone = R"({"typestr":"microphone","start":false})";
  const std::string other = R"({"typestr":"gps","start":1})";
  Send((*render)[0], {{40, camera}, {40, microphone}, {40, other}});
  EXPECT_TRUE(LogSoon("push msgex:7001:" + camera));
  EXPECT_TRUE(LogSoon("push msgex:7001:" + microphone));
  EXPECT_EQ(logs.Count("gps"), 0);
}

// The push consumer sets and clears the hint while the preview's thread reads
// it: every read sees one whole text.
TEST_F(PushTest, HintTextIsReadWholeWhilePushesChangeIt) {
  auto preview = AddPreview(kPushPhoneId, (*render)[0]);
  const std::wstring hint = L"鼠标已隐藏，再按\"" + GetKeyName(0x11) + L"\"可显示鼠标";
  std::atomic<bool> done{false};
  std::atomic<int> torn{0};
  std::promise<void> reading;
  std::thread reader([&] {
    bool first = true;
    do {
      const std::wstring seen = PreviewTestPeer::GetHintText(*preview);
      if (!seen.empty() && seen != hint) ++torn;
      if (std::exchange(first, false)) reading.set_value();
    } while (!done);
  });
  reading.get_future().wait();
  Pushes pushes;
  for (int i = 0; i < 200; ++i) pushes.push_back({119, i % 2 ? "" : Int(0x11)});
  Send((*render)[0], pushes);
  done = true;
  reader.join();
  EXPECT_EQ(torn.load(), 0);
  EXPECT_TRUE(PreviewTestPeer::GetHintText(*preview).empty());  // the last push cleared it
}

// How the connection ended and the decoder request are raised in the record
// by the consumer while other threads read them (the modal thread as the
// window ends, a reconnect as it fills its connect block); a record handed
// out before stays as it was.
TEST_F(PushTest, RecordFlagsAreReadWhileTheConsumerRaisesThem) {
  auto preview = AddPreview(kPushPhoneId, (*render)[0]);
  const std::shared_ptr<const DEVICEINFO> before = preview->Device();
  std::atomic<bool> done{false};
  std::atomic<int> raised{0};
  std::promise<void> reading;
  std::thread reader([&] {
    // The read after the pushes were handled sees them all.
    for (bool first = true, last = false; !last; first = false) {
      last = done;
      const std::shared_ptr<const DEVICEINFO> record = preview->Device();
      raised = record->kickedOffline + record->authFailed + record->authCancelled + record->softwareDecode;
      if (first) reading.set_value();
    }
  });
  reading.get_future().wait();
  Send((*render)[0], {{4, Int(18)}, {4, Int(17)}, {4, Int(20)}, {2, Int(-4)}});
  done = true;
  reader.join();
  EXPECT_EQ(raised.load(), 4);
  EXPECT_FALSE(before->kickedOffline || before->authFailed || before->authCancelled || before->softwareDecode);
  const std::shared_ptr<const DEVICEINFO> record = preview->Device();
  EXPECT_TRUE(record->kickedOffline);
  EXPECT_TRUE(record->authFailed);
  EXPECT_TRUE(record->authCancelled);
  EXPECT_TRUE(record->softwareDecode);
}

// An old window of the phone that closes and a new one: a push reaches the
// window whose render child it came from only while that window is not
// closed; one that closed after the push path found it gets no play state.
TEST_F(PushTest, APlayStateReachesOnlyAPreviewThatIsNotClosed) {
  auto closing = AddPreview(kPushPhoneId, (*render)[2]);
  Send((*render)[2], {{110, Int(0)}});  // fetching, before its close began
  ASSERT_EQ(PreviewTestPeer::StatusCode(*closing), 3);
  PreviewTestPeer::BeginClose(*closing);
  auto fresh = AddPreview(kPushPhoneId, (*render)[0]);  // takes the phone's entry
  win32test::StartMessageJournal();
  Send((*render)[2], {{3, Int(0)}, {4, Int(18)}});
  ExpectNothing(*closing, *closing->Device(), PostsTo(closing->m_hWnd));
  Send((*render)[0], {{3, Int(0)}});
  EXPECT_EQ(PreviewTestPeer::Playing(*fresh), 1);
  EXPECT_EQ(fresh->Device()->displayStatus, PlayState::kPlaying);

  int id = 0;
  ASSERT_EQ(dlg->FindPrewWndByRender((*render)[0], &id), fresh);
  PreviewTestPeer::BeginClose(*fresh);  // closes after the look-up
  for (PlayState state :
       {PlayState::kConnecting, PlayState::kFetching, PlayState::kConnectionLost, PlayState::kReconnecting,
        PlayState::kKickedOffline, PlayState::kAuthFailed, PlayState::kAuthCancelled})
    dlg->UpdatePlayState(*fresh, id, (*render)[0], state);
  win32test::StopMessageJournal();
  const std::shared_ptr<const DEVICEINFO> record = fresh->Device();
  EXPECT_EQ(PreviewTestPeer::StatusCode(*fresh), 0);  // playing's, no later state's
  EXPECT_EQ(record->displayStatus, PlayState::kPlaying);
  EXPECT_FALSE(record->kickedOffline || record->authFailed || record->authCancelled);
  EXPECT_EQ(PreviewTestPeer::Playing(*fresh), 1);
}

TEST_F(PushTest, PushesBeforeTheMainWindowOrAfterTheConsumerEndedAreNotActedOn) {
  auto preview = AddPreview(kPushPhoneId, (*render)[0]);
  CMainDlg* main = MainDlgRef().get();
  UnpublishMainDlg(main);  // as before the main window exists
  EXPECT_EQ(coretest::SendPush((*render)[0], 0, Int(33)), 0);
  PublishMainDlg(main);
  Send((*render)[0], {});
  EXPECT_EQ(PreviewTestPeer::LastLatency(*preview), 0);

  StopAndJoinPushConsumer();  // joined: nothing takes from the queue any more
  coretest::SendPush((*render)[0], 0, Int(44));
  const std::deque<PushMessage> queued = g_pushQueue.TakeAll();
  ASSERT_EQ(queued.size(), 1u);
  EXPECT_EQ(queued.front().renderWindow, (*render)[0]);
  EXPECT_EQ(queued.front().length, 4u);
  EXPECT_EQ(std::string(queued.front().data.get(), 5), Int(44) + '\0');
  EXPECT_EQ(PreviewTestPeer::LastLatency(*preview), 0);
}

TEST_F(PushTest, SyncKeyAcknowledgementIsLoggedWhileTestSynRecvIsOn) {
  // The request's heap copy of its GUID, which the acknowledgement takes back.
  auto uuid = [] {
    static const char text[] = "6f1c-uuid";
    char* copy = new char[sizeof(text)];
    memcpy(copy, text, sizeof(text));
    return copy;
  };
  CoreDeviceAddr addr{};
  addr.Clear();
  addr.ip = "10.0.0.8";
  addr.context = uuid();
  Sql::Instance()->SetTestSynRecv(false);
  OnSyncCommandResult(&addr, nullptr, 8);  // off: nothing
  addr.context = uuid();
  Sql::Instance()->SetTestSynRecv(true);
  coretest::SetFunctionKeyResult(7);
  qv_core_send_function_key(&addr, 3, OnSyncCommandResult);  // acknowledged on a library thread
  EXPECT_TRUE(Pump([&] { return logs.Count("--syncmd,recv,uuid:6f1c-uuid,code:7") > 0; }, 5000));
  addr.context = nullptr;
  OnSyncCommandResult(&addr, nullptr, 9);
  Sql::Instance()->SetTestSynRecv(false);
  EXPECT_EQ(logs.Count("--syncmd,recv,uuid:,code:9"), 1);
  EXPECT_EQ(logs.Count("--syncmd,recv"), 2);
}
