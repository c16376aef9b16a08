// The simulated phone connection: its pushes, frames, ends and close.
#include <gdiplus/test/surface.h>
#include <windows.h>

#include <chrono>
#include <future>
#include <thread>

#include "phone_fixture.h"
#include "support/Eventually.h"
#include "support/TempDir.h"

using coretest::PhoneScript;
using coretest::PhoneState;
using coretest::RenderHost;

namespace {

// Builds the size text that a push of code 116 carries. It is compared byte for byte, so spacing
// and key order matter.
std::string Size(int w, int h) { return "{\"w\":" + std::to_string(w) + ",\"h\":" + std::to_string(h) + "}"; }

}  // namespace

// Runs the same connect upright and turned. The script keeps its 720 by 1280 picture in both
// cases, and the landscape flag alone makes the phone report 1280 by 720 and orientation 1.
TEST_F(PhoneTest, ConnectPushesItsStatesInOrderFromALibraryThread) {
  struct Case {
    bool landscape;
    std::string size;
    int orientation;
  };
  for (const Case& c : {Case{false, Size(720, 1280), 0}, Case{true, Size(1280, 720), 1}}) {
    coretest::Reset();
    PhoneScript s = Quiet();
    s.landscape = c.landscape;
    s.latencyMs = 55;
    coretest::SetPhoneScript(7, s);
    RenderHost host(1);
    ASSERT_EQ(host.Connect(0, 7), 0);
    ASSERT_TRUE(coretest::WaitForState(7, PhoneState::Playing));  // after its first pushes
    auto pushes = host.Pushes(0);
    // The order is part of the check. The payloads below show that 116 carries the picture size, 3
    // the orientation and 0 the scripted latency, which is reported once here although Quiet turns
    // the repeated reports off.
    ASSERT_EQ(Codes(pushes), (std::vector<int>{4, 110, 116, 3, 0}));
    EXPECT_EQ(pushes[0].payload, coretest::IntPayload(0));
    EXPECT_EQ(pushes[1].payload, coretest::IntPayload(0));
    EXPECT_EQ(pushes[2].payload, c.size);
    EXPECT_EQ(pushes[3].payload, coretest::IntPayload(c.orientation));
    EXPECT_EQ(pushes[4].payload, coretest::IntPayload(55));
    for (auto& p : pushes) EXPECT_EQ(p.thread, host.ThreadId());  // handled by the window's own loop
    auto view = coretest::Phone(7);
    EXPECT_EQ(view.state, PhoneState::Playing);
    EXPECT_EQ(view.landscape, c.landscape);
    EXPECT_EQ(view.framesDrawn, 1);
    EXPECT_EQ(view.connect.deviceId, "7");
    EXPECT_EQ(coretest::ActivePhones(), std::vector<int>{7});
  }
}

TEST_F(PhoneTest, ConnectBlockValuesAreKeptAndABadWindowIsRefused) {
  RenderHost host(1);
  HWND render = host.Window(0);
  // The connect runs on the window's own thread here, and the result of the lambda comes back
  // through Run.
  const int r = host.Run([&] {
    CoreConnectParams b{};
    b.deviceId = "31";
    b.ip = "10.1.2.3";
    b.port = 9000;
    b.userId = "u1";
    b.token = "t1";
    b.renderWnd = render;
    b.pictureLevel = 4;
    b.muted = 1;
    b.softwareDecode = 1;
    // A null language must stay distinguishable from a given one, which is why the record has
    // hasLanguage instead of just a text.
    b.language = nullptr;
    b.h265 = 1;
    return qv_core_connect_phone_ex(&b);
  });
  ASSERT_EQ(r, 0);
  auto v = coretest::Phone(31).connect;
  EXPECT_EQ(v.ip, "10.1.2.3");
  EXPECT_EQ(v.port, 9000);
  EXPECT_EQ(v.userId, "u1");
  EXPECT_EQ(v.token, "t1");
  EXPECT_EQ(v.pictureLevel, 4);
  EXPECT_EQ(v.muted, 1);
  EXPECT_EQ(v.softwareDecode, 1);
  EXPECT_FALSE(v.hasLanguage);
  EXPECT_EQ(v.h265, 1);

  CoreConnectParams bad{};
  bad.deviceId = "32";
  // A made-up handle value that is meant to name no window. It is refused with -1 like a null
  // block, and the refusal leaves no record behind: phone 32 stays at None.
  bad.renderWnd = reinterpret_cast<HWND>(0x7777);
  EXPECT_EQ(qv_core_connect_phone_ex(&bad), -1);
  EXPECT_EQ(qv_core_connect_phone_ex(nullptr), -1);
  EXPECT_EQ(coretest::Phone(32).state, PhoneState::None);
}

// The library keeps a render window's own procedure while it may still get
// messages, not for every window a phone ever played in: previews opened and
// closed all day must not pile them up.
TEST_F(PhoneTest, RenderWindowsThatWentLeaveNothingKept) {
  // Ten windows come and go here, each with a device id of its own (40 to 44 and 50 to 54). If
  // their procedures were kept, the count of 1 expected further down would be higher.
  for (int round = 0; round < 5; ++round) {
    RenderHost host(2);
    ASSERT_EQ(host.Connect(0, 40 + round), 0);
    ASSERT_EQ(host.Connect(1, 50 + round), 0);
    EXPECT_EQ(host.Close(0), 0);  // one closed before its window goes, one with it
  }
  RenderHost host(1);
  ASSERT_EQ(host.Connect(0, 60), 0);
  ASSERT_TRUE(coretest::WaitForState(60, PhoneState::Playing));
  EXPECT_EQ(coretest::KeptWindowProcedures(), 1u);
  // The window still reaches its own procedure through the phone's.
  EXPECT_EQ(host.Close(0), 0);
  // The host's push list goes on across connections, so the reconnect is proved by growth beyond
  // this size and not by the list being non-empty.
  const size_t before = host.Pushes(0).size();
  ASSERT_EQ(host.Connect(0, 61), 0);
  ASSERT_TRUE(coretest::WaitForState(61, PhoneState::Playing));
  EXPECT_EQ(coretest::KeptWindowProcedures(), 1u);
  EXPECT_TRUE(host.WaitForPushes(0, [before](auto& p) { return p.size() > before; }));
}

TEST_F(PhoneTest, ConnectDelayHoldsTheStreamUntilItPassesOrTheCloseComes) {
  PhoneScript slow = Quiet();
  slow.connectDelayMs = 600000;  // longer than any test: only the close ends it
  coretest::SetPhoneScript(1, slow);
  PhoneScript brief = Quiet();
  brief.connectDelayMs = 50;
  coretest::SetPhoneScript(2, brief);
  RenderHost host(2);
  ASSERT_EQ(host.Connect(0, 1), 0);
  ASSERT_EQ(host.Connect(1, 2), 0);
  // Phone 2 playing shows that a short delay does pass, so phone 1 still connecting is due to its
  // own long delay and not to a library that never gets going.
  ASSERT_TRUE(coretest::WaitForState(2, PhoneState::Playing));
  ASSERT_TRUE(host.WaitForPushes(0, [](auto& p) { return !p.empty(); }));
  EXPECT_EQ(coretest::Phone(1).state, PhoneState::Connecting);
  EXPECT_EQ(host.Close(0), 0);
  // Only the first push of a connect went out. Code 110, which follows it both on success and on
  // failure, had not been sent when the close cut the delay short.
  EXPECT_EQ(Codes(host.Pushes(0)), std::vector<int>{4});
  EXPECT_EQ(coretest::Phone(1).state, PhoneState::Closed);
  EXPECT_EQ(coretest::FramesDrawn(1), 0);
}

TEST_F(PhoneTest, FailedConnectPushesTheLostStateAndEnds) {
  PhoneScript s = Quiet();
  s.failConnect = true;
  coretest::SetPhoneScript(5, s);
  RenderHost host(1);
  ASSERT_EQ(host.Connect(0, 5), 0);
  ASSERT_TRUE(coretest::WaitForState(5, PhoneState::Failed));
  auto pushes = host.Pushes(0);
  ASSERT_EQ(Codes(pushes), (std::vector<int>{4, 110}));
  // The same code 110 carries 0 when a connect succeeds; here the 1 tells the window that it
  // failed.
  EXPECT_EQ(pushes[1].payload, coretest::IntPayload(1));
  EXPECT_EQ(coretest::FramesDrawn(5), 0);
  EXPECT_TRUE(coretest::ActivePhones().empty());
  EXPECT_EQ(host.Close(0), 0);  // a phone that already ended closes all the same
}

TEST_F(PhoneTest, KickOffAndStreamStopEndTheStreamAfterTheirFrames) {
  // kickOff and stopAfter are frame counts, and 0 leaves that ending out. With a stopCode of 0 the
  // last push is 109 without payload; any other value, such as the -3 here, is sent as the payload
  // of code 2.
  struct Case {
    const char* name;
    int kickOff, stopAfter, stopCode;
    PhoneState end;
    int lastCode;
    std::string lastPayload;
  };
  const Case cases[] = {
      {"kicked off", 3, 0, 0, PhoneState::KickedOff, 4, coretest::IntPayload(18)},
      {"stream lost", 0, 2, 0, PhoneState::Stopped, 109, ""},
      {"decoder failed", 0, 2, -3, PhoneState::Stopped, 2, coretest::IntPayload(-3)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    coretest::Reset();
    PhoneScript s;
    s.frameIntervalMs = 1;
    s.kickOffAfterFrames = c.kickOff;
    s.stopAfterFrames = c.stopAfter;
    s.stopCode = c.stopCode;
    coretest::SetPhoneScript(9, s);
    RenderHost host(1);
    ASSERT_EQ(host.Connect(0, 9), 0);
    ASSERT_TRUE(coretest::WaitForState(9, c.end));
    // Closing first makes the push list final, so back() below really is the last push of the
    // connection.
    EXPECT_EQ(host.Close(0), 0);
    auto pushes = host.Pushes(0);
    ASSERT_FALSE(pushes.empty());
    EXPECT_EQ(pushes.back().code, c.lastCode);
    EXPECT_EQ(pushes.back().payload, c.lastPayload);
    // The count is exact: the kicked-off phone draws 3 frames and the other two draw 2, with none
    // drawn after the end.
    EXPECT_EQ(coretest::FramesDrawn(9), c.kickOff ? c.kickOff : c.stopAfter);
  }
}

TEST_F(PhoneTest, FramesShowThePhoneInItsWindowAndKeepComing) {
  coretest::SetPhoneScript(12, Quiet());
  PhoneScript fast;
  fast.frameIntervalMs = 2;
  coretest::SetPhoneScript(13, fast);
  RenderHost host(2, 300, 500);
  ASSERT_EQ(host.Connect(0, 12), 0);
  ASSERT_EQ(host.Connect(1, 13), 0);
  ASSERT_TRUE(coretest::WaitForState(12, PhoneState::Playing));
  // A COLORREF keeps red in its lowest byte, while the pixel read from the window has blue there
  // and alpha on top. The channels are therefore put together anew: a COLORREF of 0x00332211
  // becomes 0xFF112233.
  const DWORD color = 0xFF000000 | (GetRValue(coretest::PhoneColor(12)) << 16) |
                      (GetGValue(coretest::PhoneColor(12)) << 8) | GetBValue(coretest::PhoneColor(12));
  HWND w = host.Window(0);
  EXPECT_EQ(gdiplustest::WindowPixel(w, 2, 497), color);      // the bottom rows: the phone's colour
  EXPECT_EQ(gdiplustest::WindowPixel(w, 2, 2), 0xFFFFFFFFu);  // the band with the id
  tavro_test::TempDir dir;
  EXPECT_TRUE(gdiplustest::SaveWindowPng(w, (dir.path() / "core-phone-frame.png").string()));
  // The other phone streams at its rate while a test reads its window.
  ASSERT_TRUE(coretest::WaitForPhone(13, [](auto& v) { return v.framesDrawn >= 20; }));
  EXPECT_NE(gdiplustest::WindowPixel(host.Window(1), 2, 497), 0u);
  EXPECT_EQ(coretest::FramesDrawn(12), 1);  // draws only on a change
}

// A quiet phone draws once and then only on a change, so the second frame waited for here can be
// put down to the new size.
TEST_F(PhoneTest, AResizedWindowGetsAFrameOfItsNewSize) {
  coretest::SetPhoneScript(14, Quiet());
  RenderHost host(1, 200, 300);
  ASSERT_EQ(host.Connect(0, 14), 0);
  ASSERT_TRUE(coretest::WaitForState(14, PhoneState::Playing));
  HWND w = host.Window(0);
  host.Run([&] { return MoveWindow(w, 0, 0, 260, 420, TRUE); });
  ASSERT_TRUE(coretest::WaitForPhone(14, [](auto& v) { return v.framesDrawn >= 2; }));
  // Row 417 lies below the old height of 300, so only a frame drawn at the new size can have
  // coloured it. The mask drops the alpha byte before comparing.
  EXPECT_EQ(gdiplustest::WindowPixel(w, 2, 417) & 0xFFFFFF,
            static_cast<DWORD>((GetRValue(coretest::PhoneColor(14)) << 16) |
                               (GetGValue(coretest::PhoneColor(14)) << 8) | GetBValue(coretest::PhoneColor(14))));
}

TEST_F(PhoneTest, CloseFromAnotherThreadStopsThePhoneAndGivesTheProcedureBack) {
  PhoneScript busy;
  busy.frameIntervalMs = 1;
  busy.latencyIntervalMs = 1;  // pushes all the time
  coretest::SetPhoneScript(21, busy);
  coretest::SetPhoneScript(22, busy);
  RenderHost host(2);
  HWND a = host.Window(0), b = host.Window(1);
  // Read before the connect, which puts the phone's procedure in its place; the close must bring
  // back exactly this value.
  const LONG_PTR procA = GetWindowLongPtrW(a, GWLP_WNDPROC);
  ASSERT_EQ(host.Connect(0, 21), 0);
  ASSERT_EQ(host.Connect(1, 22), 0);
  EXPECT_NE(GetWindowLongPtrW(a, GWLP_WNDPROC), procA);  // subclassed
  ASSERT_TRUE(coretest::WaitForPhone(21, [](auto& v) { return v.framesDrawn >= 5; }));
  ASSERT_TRUE(coretest::WaitForPhone(22, [](auto& v) { return v.framesDrawn >= 5; }));

  // Neither the window's thread nor the test's: the preview's UI thread.
  int closed = -9;
  std::thread ui([&] { closed = qv_core_close_phone(a); });
  ui.join();
  EXPECT_EQ(closed, 0);
  EXPECT_EQ(coretest::Phone(21).state, PhoneState::Closed);
  EXPECT_EQ(GetWindowLongPtrW(a, GWLP_WNDPROC), procA);
  EXPECT_TRUE(IsWindow(a));  // the window stays: its thread destroys it
  // Taken once the close has returned. Both numbers are compared again after the second phone's
  // close, which gives a stray push or frame time to turn up.
  const size_t pushesAtClose = host.Pushes(0).size();
  const int64_t framesAtClose = coretest::FramesDrawn(21);
  EXPECT_EQ(qv_core_close_phone(a), -1);  // closing again is harmless

  // On the window's own thread while its phone is in the middle of pushes.
  EXPECT_EQ(host.Run([&] { return qv_core_close_phone(b); }), 0);
  EXPECT_EQ(coretest::Phone(22).state, PhoneState::Closed);
  EXPECT_TRUE(coretest::ActivePhones().empty());
  EXPECT_EQ(host.Pushes(0).size(), pushesAtClose);  // nothing after a close returned
  EXPECT_EQ(coretest::FramesDrawn(21), framesAtClose);
}

TEST_F(PhoneTest, AWindowHoldsOneConnectionAndReconnectsAfresh) {
  coretest::SetPhoneScript(41, Quiet());
  coretest::SetPhoneScript(42, Quiet());
  RenderHost host(1);
  ASSERT_EQ(host.Connect(0, 41), 0);
  ASSERT_TRUE(coretest::WaitForState(41, PhoneState::Playing));
  ASSERT_EQ(host.Connect(0, 42), 0);  // without a close: the old connection ends
  ASSERT_TRUE(coretest::WaitForState(42, PhoneState::Playing));
  EXPECT_EQ(coretest::Phone(41).state, PhoneState::Closed);
  EXPECT_EQ(coretest::ActivePhones(), std::vector<int>{42});
  EXPECT_EQ(host.Close(0), 0);
  ASSERT_EQ(host.Connect(0, 42), 0);
  ASSERT_TRUE(coretest::WaitForState(42, PhoneState::Playing));
  // Connects are counted per device id and survive a close: one from replacing phone 41 and one
  // from the connect after the close. Phone 41's own connect is not among them.
  EXPECT_EQ(coretest::Phone(42).connects, 2);
}

TEST_F(PhoneTest, ResetStopsEveryPhoneAndLeavesTheWindows) {
  PhoneScript busy;
  busy.frameIntervalMs = 1;
  busy.latencyIntervalMs = 5;
  // Sets the script for ids that have none of their own, so the three phones that ConnectAll
  // starts from id 50 are all busy when the reset comes.
  coretest::SetDefaultPhoneScript(busy);
  RenderHost host(3);
  const LONG_PTR proc = GetWindowLongPtrW(host.Window(0), GWLP_WNDPROC);
  ASSERT_TRUE(host.ConnectAll(50));
  EXPECT_EQ(coretest::ActivePhones().size(), 3u);
  coretest::Reset();
  EXPECT_TRUE(coretest::ActivePhones().empty());
  for (int i = 0; i < 3; ++i) {
    EXPECT_TRUE(IsWindow(host.Window(i)));
    // Every window of the host starts with the same procedure, so the one read from window 0
    // serves for all three.
    EXPECT_EQ(GetWindowLongPtrW(host.Window(i), GWLP_WNDPROC), proc);
  }
  EXPECT_EQ(coretest::Phone(50).state, PhoneState::None);  // the records went with the reset
}

TEST_F(PhoneTest, RotationAndQualityActOnTheOpenConnection) {
  coretest::SetPhoneScript(60, Quiet());
  RenderHost host(1);
  HWND w = host.Window(0);
  EXPECT_EQ(qv_core_switch_video_quality(w, 3), -1);  // nothing connected yet
  ASSERT_EQ(host.Connect(0, 60), 0);
  ASSERT_TRUE(coretest::WaitForState(60, PhoneState::Playing));
  EXPECT_EQ(qv_core_switch_video_quality(w, 3), 0);
  // A refused quality returns -1 and leaves the accepted one in place, as the 3 read on the next
  // line shows.
  EXPECT_EQ(qv_core_switch_video_quality(w, 7), -1);
  EXPECT_EQ(coretest::Phone(60).quality, 3);
  // Also the index of the first push that the rotation causes, so pushes[before] and pushes[before
  // + 1] are the new size and the new orientation, in that order.
  const size_t before = host.Pushes(0).size();
  EXPECT_EQ(qv_core_set_forcerotation(w, 1), 0);
  ASSERT_TRUE(host.WaitForPushes(0, [&](auto& p) { return p.size() >= before + 2; }));
  auto pushes = host.Pushes(0);
  EXPECT_EQ(pushes[before].code, 116);
  EXPECT_EQ(pushes[before].payload, Size(1280, 720));
  EXPECT_EQ(pushes[before + 1].code, 3);
  EXPECT_EQ(pushes[before + 1].payload, coretest::IntPayload(1));
  ASSERT_TRUE(coretest::WaitForPhone(60, [](auto& v) { return v.framesDrawn >= 2; }));  // redrawn turned
  EXPECT_TRUE(coretest::Phone(60).landscape);
  tavro_test::TempDir dir;
  EXPECT_TRUE(gdiplustest::SaveWindowPng(w, (dir.path() / "core-phone-landscape.png").string()));
  EXPECT_EQ(qv_core_record_macro(w, 2, 0, 0), 0);
  EXPECT_EQ(qv_core_send_function_key_by_hwnd(w, 158), 0);
  auto in = coretest::PhoneInputs(60);
  // The macro call succeeded too but is not an input of the phone; only the function key is
  // recorded.
  ASSERT_EQ(in.size(), 1u);
  EXPECT_EQ(in[0].kind, coretest::PhoneInput::FunctionKey);
  EXPECT_EQ(in[0].key, 158);
}

TEST_F(PhoneTest, AWindowDestroyedUnderItsPhoneEndsTheStream) {
  PhoneScript s;
  s.frameIntervalMs = 1;
  coretest::SetPhoneScript(70, s);
  RenderHost host(1);
  HWND w = host.Window(0);
  ASSERT_EQ(host.Connect(0, 70), 0);
  ASSERT_TRUE(coretest::WaitForState(70, PhoneState::Playing));
  // Windows lets only the thread that created a window destroy it, hence the detour through the
  // host's thread. The phone learns of it at its next frame, 1 ms apart here.
  host.Run([&] { return DestroyWindow(w); });
  ASSERT_TRUE(coretest::WaitForState(70, PhoneState::Stopped));
  EXPECT_TRUE(coretest::ActivePhones().empty());
  // Returns 0 and not the -1 of a second close: the stream has ended, but the connection was still
  // open until now.
  EXPECT_EQ(qv_core_close_phone(w), 0);  // the close that comes late finds nothing to undo
}

// A connection stays open, and keeps its thread, until it is closed: also
// when its stream ended because its window went without a close. The close
// (with the window's handle, gone or not) joins its thread.
TEST_F(PhoneTest, AConnectionLeftOpenShowsUntilItsCloseJoinsItsThread) {
  struct Case {
    const char* name;
    bool windowGoesFirst;
  } cases[] = {{"closed while it plays", false}, {"its window went without a close", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PhoneScript drawing = Quiet();
    drawing.frameIntervalMs = 1;  // the next frame finds the window gone
    coretest::SetPhoneScript(80, drawing);
    RenderHost host(1);
    HWND w = host.Window(0);
    ASSERT_EQ(host.Connect(0, 80), 0);
    ASSERT_TRUE(coretest::WaitForState(80, PhoneState::Playing));
    EXPECT_EQ(coretest::OpenConnections(), 1u);
    EXPECT_EQ(coretest::ConnectionThreads(), 1u);
    if (c.windowGoesFirst) {
      host.Run([&] { return DestroyWindow(w); });
      ASSERT_TRUE(coretest::WaitForState(80, PhoneState::Stopped));
      EXPECT_TRUE(coretest::ActivePhones().empty());
      EXPECT_EQ(coretest::OpenConnections(), 1u);    // ended, not closed
      EXPECT_EQ(coretest::ConnectionThreads(), 1u);  // its thread is not joined yet
    }
    // The handle is the key to the connection even when its window no longer exists, so both cases
    // close in the same way and leave neither a connection nor a thread.
    EXPECT_EQ(qv_core_close_phone(w), 0);
    EXPECT_EQ(coretest::OpenConnections(), 0u);
    EXPECT_EQ(coretest::ConnectionThreads(), 0u);
    // Clears the record of phone 80. Otherwise the next case would begin with the state that this
    // one left under the same id.
    coretest::Reset();
  }
}

// A held connect waits on its caller's thread before it begins, and goes on
// once released; Reset releases the hold as well.
TEST_F(PhoneTest, AHeldConnectWaitsOnItsCallersThreadUntilReleased) {
  coretest::SetPhoneScript(81, Quiet());
  RenderHost host(1);
  coretest::HoldConnectCalls(true);
  int connected = -9;
  // The held connect blocks whoever calls it, so it needs a thread of its own; this one has to
  // stay free to release it.
  std::thread caller([&] { connected = host.Connect(0, 81); });
  ASSERT_TRUE(tavro_test::Eventually([] { return coretest::ConnectCallsHeld() == 1; }));
  // The hold comes before any work: the call has been made, yet no connect is counted and no
  // connection is open.
  EXPECT_EQ(coretest::Phone(81).connects, 0);
  EXPECT_EQ(coretest::OpenConnections(), 0u);
  coretest::HoldConnectCalls(false);
  caller.join();
  EXPECT_EQ(connected, 0);
  EXPECT_EQ(coretest::ConnectCallsHeld(), 0u);
  EXPECT_TRUE(coretest::WaitForState(81, PhoneState::Playing));

  coretest::HoldConnectCalls(true);
  std::thread again([&] { connected = host.Connect(0, 81); });
  ASSERT_TRUE(tavro_test::Eventually([] { return coretest::ConnectCallsHeld() == 1; }));
  coretest::Reset();
  // This join returning is the proof that Reset let the caller go; with the hold still on, the
  // test would hang here.
  again.join();
  EXPECT_EQ(connected, 0);
}
