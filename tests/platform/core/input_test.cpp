// Input of the simulated phones: the render window's mouse and keys become
// touch, key and text events, journalled and pushed back for replays, and
// replays reach the phone their block addresses.
#include <windows.h>

#include <algorithm>
#include <chrono>

#include "phone_fixture.h"

using coretest::PhoneInput;
using coretest::PhoneScript;
using coretest::PhoneState;
using coretest::RenderHost;

namespace {

PhoneInput Touch(PhoneInput::Kind kind, int x, int y, bool replayed = false) {
  PhoneInput in;
  in.kind = kind;
  in.x = x;
  in.y = y;
  in.replayed = replayed;
  return in;
}

PhoneInput Key(PhoneInput::Kind kind, int key, bool replayed = false) {
  PhoneInput in;
  in.kind = kind;
  in.key = key;
  in.replayed = replayed;
  return in;
}

PhoneInput TextIn(const std::string& text, bool replayed = false) {
  PhoneInput in;
  in.kind = PhoneInput::Text;
  in.text = text;
  in.replayed = replayed;
  return in;
}

// Pushes of input codes only (the stream's own are left out).
std::vector<coretest::RenderHost::Push> InputPushes(const RenderHost& host, int i) {
  std::vector<coretest::RenderHost::Push> out;
  for (auto& p : host.Pushes(i))
    if (p.code >= 102 && p.code <= 105) out.push_back(p);
  return out;
}

bool IsKeyEcho(const coretest::RenderHost::Push& p) { return p.code == 103; }

bool InputsAtLeast(int deviceId, size_t n) {
  return coretest::WaitForPhone(deviceId, [n](auto& v) { return v.inputs.size() >= n; });
}

}  // namespace

TEST_F(PhoneTest, ADragBecomesTouchesAtPhoneCoordinates) {
  struct Case {
    const char* name;
    bool landscape;
    int clientW, clientH;
    POINT down, move, up;
    POINT phoneDown, phoneMove, phoneUp;
    int pictureW, pictureH;
  };
  const Case cases[] = {
      {"portrait", false, 360, 640, {36, 64}, {180, 320}, {359, 639}, {72, 128}, {360, 640}, {718, 1278}, 720, 1280},
      {"landscape", true, 640, 360, {64, 36}, {320, 180}, {700, -5}, {128, 72}, {640, 360}, {1279, 0}, 1280, 720},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    coretest::Reset();
    coretest::SetPhoneScript(3, Quiet(c.landscape));
    RenderHost host(1, c.clientW, c.clientH);
    HWND w = host.Window(0);
    ASSERT_EQ(host.Connect(0, 3), 0);
    ASSERT_TRUE(coretest::WaitForState(3, PhoneState::Playing));
    PostMessageW(w, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(c.down.x, c.down.y));
    PostMessageW(w, WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(c.move.x, c.move.y));
    PostMessageW(w, WM_MOUSEMOVE, 0, MAKELPARAM(10, 10));  // no button held: no touch
    PostMessageW(w, WM_LBUTTONUP, 0, MAKELPARAM(c.up.x, c.up.y));
    PostMessageW(w, WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(20, 20));  // after the up: no touch
    ASSERT_TRUE(InputsAtLeast(3, 3));
    host.Run([] { return 0; });  // every posted message went through the window
    EXPECT_EQ(coretest::PhoneInputs(3),
              (std::vector<PhoneInput>{Touch(PhoneInput::TouchDown, c.phoneDown.x, c.phoneDown.y),
                                       Touch(PhoneInput::TouchMove, c.phoneMove.x, c.phoneMove.y),
                                       Touch(PhoneInput::TouchUp, c.phoneUp.x, c.phoneUp.y)}));
    ASSERT_TRUE(host.WaitForPushes(0, [](auto& p) { return p.size() >= 8; }));  // 5 of the stream, 3 echoes
    auto echoes = InputPushes(host, 0);
    ASSERT_EQ(Codes(echoes), (std::vector<int>{104, 105, 104}));
    EXPECT_EQ(echoes[0].payload, coretest::TouchPayload(0, c.phoneDown.x, c.phoneDown.y, c.pictureW, c.pictureH));
    EXPECT_EQ(echoes[1].payload, coretest::TouchPayload(2, c.phoneMove.x, c.phoneMove.y, c.pictureW, c.pictureH));
    EXPECT_EQ(echoes[2].payload, coretest::TouchPayload(1, c.phoneUp.x, c.phoneUp.y, c.pictureW, c.pictureH));
  }
}

TEST_F(PhoneTest, KeysAndCharactersBecomeKeyAndTextEvents) {
  coretest::SetPhoneScript(4, Quiet());
  RenderHost host(1);
  HWND w = host.Window(0);
  ASSERT_EQ(host.Connect(0, 4), 0);
  ASSERT_TRUE(coretest::WaitForState(4, PhoneState::Playing));
  PostMessageW(w, WM_KEYDOWN, 0x41, 0);
  PostMessageW(w, WM_CHAR, L'a', 0);
  PostMessageW(w, WM_CHAR, 0x4E2D, 0);  // a CJK character goes as its UTF-8 bytes
  PostMessageW(w, WM_CHAR, 0x08, 0);    // backspace is a key, not text
  PostMessageW(w, WM_KEYUP, 0x41, 0);
  ASSERT_TRUE(InputsAtLeast(4, 4));
  host.Run([] { return 0; });
  EXPECT_EQ(coretest::PhoneInputs(4), (std::vector<PhoneInput>{Key(PhoneInput::KeyDown, 0x41), TextIn("a"),
                                                               TextIn("\xE4\xB8\xAD"), Key(PhoneInput::KeyUp, 0x41)}));
  ASSERT_TRUE(host.WaitForPushes(0, [](auto& p) { return p.back().code == 103 && p.size() >= 9; }));
  auto echoes = InputPushes(host, 0);
  ASSERT_EQ(Codes(echoes), (std::vector<int>{103, 102, 102, 103}));
  EXPECT_EQ(echoes[0].payload, coretest::KeyPayload(0, 0x41));
  EXPECT_EQ(echoes[1].payload, "a");
  EXPECT_EQ(echoes[2].payload, "\xE4\xB8\xAD");
  EXPECT_EQ(echoes[3].payload, coretest::KeyPayload(1, 0x41));
}

// The product keeps no journal: while no test asks for it, calls and a
// phone's input leave nothing behind, and the phone still gets its input.
TEST_F(PhoneTest, NothingIsJournalledWhileNoTestAsksForIt) {
  coretest::KeepJournal(false);
  coretest::SetPhoneScript(5, Quiet());
  RenderHost host(1);
  HWND w = host.Window(0);
  ASSERT_EQ(host.Connect(0, 5), 0);
  ASSERT_TRUE(coretest::WaitForState(5, PhoneState::Playing));
  PostMessageW(w, WM_KEYDOWN, 0x41, 0);
  PostMessageW(w, WM_KEYUP, 0x41, 0);
  // Both keys came back from the phone: it had them.
  ASSERT_TRUE(host.WaitForPushes(0, [](auto& p) { return std::count_if(p.begin(), p.end(), IsKeyEcho) == 2; }));
  qv_core_stopCamera("10.0.0.1", 9001);
  EXPECT_TRUE(coretest::Journal().empty());
  EXPECT_TRUE(coretest::PhoneInputs(5).empty());

  coretest::KeepJournal(true);  // as every test program has it
  PostMessageW(w, WM_KEYDOWN, 0x42, 0);
  ASSERT_TRUE(InputsAtLeast(5, 1));
  qv_core_stopCamera("10.0.0.1", 9001);
  EXPECT_EQ(coretest::PhoneInputs(5), (std::vector<PhoneInput>{Key(PhoneInput::KeyDown, 0x42)}));
  EXPECT_EQ(coretest::CallsOf("qv_core_stopCamera").size(), 1u);
}

TEST_F(PhoneTest, InputBeforePlayingOrAfterCloseReachesNoPhone) {
  PhoneScript slow = Quiet();
  slow.connectDelayMs = 600000;
  coretest::SetPhoneScript(6, slow);
  RenderHost host(1);
  HWND w = host.Window(0);
  ASSERT_EQ(host.Connect(0, 6), 0);
  PostMessageW(w, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(5, 5));
  PostMessageW(w, WM_KEYDOWN, 0x41, 0);
  host.Run([] { return 0; });
  EXPECT_TRUE(coretest::PhoneInputs(6).empty());
  EXPECT_EQ(host.Close(0), 0);
  PostMessageW(w, WM_KEYDOWN, 0x41, 0);
  host.Run([] { return 0; });
  EXPECT_TRUE(coretest::PhoneInputs(6).empty());
  EXPECT_TRUE(InputPushes(host, 0).empty());
}

TEST_F(PhoneTest, ReplaysReachThePhoneAtTheBlocksAddressScaledToItsPicture) {
  coretest::SetPhoneScript(1, Quiet());
  coretest::SetPhoneScript(2, Quiet(false, 1080, 1920));
  RenderHost host(2);
  ASSERT_TRUE(host.ConnectAll(1));
  HWND main = host.Window(0);
  PostMessageW(main, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(36, 64));
  PostMessageW(main, WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(180, 320));
  PostMessageW(main, WM_LBUTTONUP, 0, MAKELPARAM(180, 320));
  PostMessageW(main, WM_KEYDOWN, 0x0D, 0);
  PostMessageW(main, WM_CHAR, L'z', 0);
  ASSERT_TRUE(host.WaitForPushes(0, [](auto& p) { return p.back().code == 102; }));

  // What a sync group does with the main phone's pushes.
  CoreDeviceAddr to = AddressOf(2);
  for (auto& p : InputPushes(host, 0)) {
    const int len = static_cast<int>(p.payload.size());
    int r = -9;
    switch (p.code) {
      case 104:
        r = qv_core_send_touch_updown_msg(&to, p.payload.data(), len, 0);
        break;
      case 105:
        r = qv_core_send_touch_move_msg(&to, p.payload.data(), len, 0);
        break;
      case 103:
        r = qv_core_send_key_event(&to, p.payload.data(), len, 0);
        break;
      case 102:
        r = qv_core_send_text_event(&to, p.payload.data(), len, 0);
        break;
    }
    EXPECT_EQ(r, 0) << p.code;
  }
  EXPECT_EQ(coretest::PhoneInputs(2),
            (std::vector<PhoneInput>{
                Touch(PhoneInput::TouchDown, 108, 192, true), Touch(PhoneInput::TouchMove, 540, 960, true),
                Touch(PhoneInput::TouchUp, 540, 960, true), Key(PhoneInput::KeyDown, 0x0D, true), TextIn("z", true)}));
  EXPECT_EQ(coretest::PhoneInputs(1).size(), 5u);  // the main phone's own, not the replays

  // No phone at that address (the stream port itself is not the control port).
  CoreDeviceAddr nowhere = AddressOf(2);
  nowhere.port = StreamPort(2);
  const std::string down = coretest::TouchPayload(0, 1, 1, 720, 1280);
  EXPECT_EQ(qv_core_send_touch_updown_msg(&nowhere, down.data(), static_cast<int>(down.size()), 0), -2);
  EXPECT_EQ(qv_core_send_touch_updown_msg(&to, down.data(), 7, 0), -1);  // too short to be a touch
  EXPECT_EQ(coretest::PhoneInputs(2).size(), 5u);
  EXPECT_EQ(coretest::CallsOf("qv_core_send_touch_updown_msg").size(), 4u);
}

// A slow phone: a replay to it blocks its caller for the phone's time and
// still arrives.
TEST_F(PhoneTest, AReplayToASlowPhoneBlocksItsCallerForThePhonesTime) {
  coretest::SetPhoneScript(1, Quiet());
  RenderHost host(1);
  ASSERT_TRUE(host.ConnectAll(1));
  coretest::SetReplayDelay(1, 120);
  CoreDeviceAddr to = AddressOf(1);
  const std::string down = coretest::TouchPayload(0, 1, 1, 720, 1280);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(qv_core_send_touch_updown_msg(&to, down.data(), static_cast<int>(down.size()), 0), 0);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(120));
  EXPECT_EQ(coretest::PhoneInputs(1), (std::vector<PhoneInput>{Touch(PhoneInput::TouchDown, 1, 1, true)}));
}
