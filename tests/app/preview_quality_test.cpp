// A preview's picture quality and its picker, the idle rules on the virtual
// clock, screenshots the core library delivers, dropped files and the end of
// a macro record.
#include <win32/test/clock.h>
#include <win32/test/dropfiles.h>
#include <win32/test/shell.h>

#include <cstring>
#include <thread>

#include "PreviewFixture.h"
#include "common/cef/SettingsHandshake.h"
#include "common/commonfun/FileUtil.h"
#include "common/commonfun/StrConvert.h"
#include "common/json/CJsonObject.h"
#include "support/Files.h"
#include "support/SqlTestPeer.h"

namespace {

constexpr UINT kItem1080 = 1033, kItem720 = 1030, kItem480 = 1031, kItem360 = 1032;
constexpr int kIdlePeriodMs = 1800000;

// The quality button's pictures, told apart by their widths.
struct ButtonPicture {
  const char* name;
  int width;
};
constexpr ButtonPicture kButtonPictures[] = {{"1080p1.png", 31}, {"1080p1_hot.png", 41}, {"720p1.png", 32},
                                             {"720p1_hot.png", 42},  {"480p1.png", 33},     {"480p1_hot.png", 43},
                                             {"360p1.png", 34},      {"360p1_hot.png", 44}};

std::vector<std::string> ArgsOf(const std::string& function) {
  std::vector<std::string> out;
  for (auto& c : coretest::CallsOf(function)) out.push_back(c.args.empty() ? "" : c.args[0]);
  return out;
}

class PreviewQualityTest : public PreviewTest {
 protected:
  void SetUp() override {
    PreviewTest::SetUp();
    for (const ButtonPicture& p : kButtonPictures) {
      Gdiplus::Bitmap bmp(p.width, 22);
      Gdiplus::Graphics(&bmp).Clear(Gdiplus::Color(0xFF808080));
      gdiplustest::SaveImagePng(&bmp, (exeDir / "res" / p.name).string());
    }
    // The picker's items are the shipped pictures.
    const fs::path shipped = tavro_test::SkinsDir();
    for (const char* q : {"1080p", "720p", "480p", "360p"})
      for (const std::string suffix : {".png", "_hot.png"})
        fs::copy_file(shipped / (q + suffix), exeDir / "res" / (q + suffix), fs::copy_options::overwrite_existing);
  }
  void TearDown() override {
    EXPECT_TRUE(Pump([] { return PreviewTestPeer::QualityPickersRunning() == 0; }));
    PreviewTest::TearDown();
    win32test::UseRealClock();
    SqlTestPeer::SetReduceBitrateMode(*Sql::Instance(), false);
  }

  LRESULT SetQuality(Running& p, int code, int mode = 0) {
    return SendMessageW(p.hwnd, WM_PREW_SET_QUALITY, static_cast<WPARAM>(code), mode);
  }
  int ButtonPictureWidth(Running& p) { return PreviewTestPeer::QualityButton(*p.dlg).GetImageWidth(); }
  // A window that records the macro "rec-1" for the page window "w1", its
  // clock at elapsed.
  Running& StartRecording(uint64_t elapsed) {
    DEVICEINFO info = Phone();
    info.isMacroRecord = true;
    info.macroRecordUcid = "rec-1";
    info.windowId = "w1";
    auto& p = Start(info);
    p.dlg->SetMacroRecordTime(elapsed);
    return p;
  }

  // The picker once it is up and in front: a click on the quality button
  // (1029) opens it while the phone plays (Play). Posted from this thread,
  // the click comes after the focus step Play saw posted, which brings the
  // window to the front: a picker opened before it would lose the front.
  HWND OpenPicker(Running& p) {
    PostMessageW(GetDlgItem(p.hwnd, 1029), BM_CLICK, 0, 0);
    HWND picker = nullptr;
    EXPECT_TRUE(Pump([&] {
      picker = GetForegroundWindow();
      return picker != p.hwnd && GetDlgItem(picker, kItem720) != nullptr;
    }));
    return picker;
  }
  bool PickerGone() {
    return Pump([] { return PreviewTestPeer::QualityPickersRunning() == 0; });
  }
  // Playing, as the phone's pushes report it, and the focus step done. The
  // step comes 100 ms after playing by the timers' clock: on the virtual
  // clock the test moves it on, again if playing had not armed it yet.
  void Play(Running& p) {
    win32test::StartMessageJournal();
    Push(p, {{3, Int(0)}});
    ASSERT_TRUE(Pump([&] { return PreviewTestPeer::Playing(*p.dlg) == 1; }));
    auto focusStep = [&] {
      for (auto& r : win32test::TakeMessageJournal())
        if (r.hwnd == p.hwnd && r.message == WM_PREW_CONTROL && r.wParam == 3) return true;
      return false;
    };
    bool done = false;
    for (int round = 0; round < 3 && !done; ++round) {
      if (win32test::IsVirtualClock()) win32test::AdvanceClock(100);
      done = Pump(focusStep);
    }
    ASSERT_TRUE(done);
    win32test::StopMessageJournal();
  }
  // The window's stop-stream command (16) on a playing phone: the stream
  // stops, its connection closes and the render thread destroys its child.
  void StopStream(Running& p) {
    SendMessageW(p.hwnd, WM_COMMAND, 16, 0);
    EXPECT_FALSE(IsWindow(p.render));
  }
  // Lets the UI thread's timers run after the clock moved.
  void Advance(uint64_t ms) {
    win32test::AdvanceClock(ms);
    Pump([] { return false; }, 100);
  }
};

TEST_F(PreviewQualityTest, ChosenQualitySetsThePicturesTheRecordAndTheStream) {
  struct Case {
    const char* name;
    int cardType, code;
    int stored;        // the record's quality and what the stream is asked for
    int pictureWidth;  // the opening's 720p (32) when the pictures stay
    const char* log;
  };
  const Case cases[] = {
      {"1080p on a phone that has it", 1, 3, 3, 31, "setpix： set pix : 3 succ!"},
      {"1080p asked of a phone without it", 2, 3, 2, 32, "setpix： set pix : 3 succ!"},
      {"480p", 2, 4, 4, 33, "setpix： set pix : 4 succ!"},
      {"360p", 2, 0, 0, 34, "setpix： set pix : 0 succ!"},
      {"a code of no picture is stored and passed on", 2, 7, 7, 32, "setpix： set pix : 7 fail!"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    coretest::ClearJournal();
    DEVICEINFO info = Phone();
    info.cardType = k.cardType;
    auto& p = Start(info);
    const int logs0 = logs.Count(k.log);
    EXPECT_EQ(SetQuality(p, k.code), 1);
    EXPECT_EQ(p.dlg->Device()->videoQuality, k.stored);
    EXPECT_EQ(ArgsOf("qv_core_switch_video_quality"), std::vector<std::string>{std::to_string(k.stored)});
    EXPECT_EQ(ButtonPictureWidth(p), k.pictureWidth);
    EXPECT_EQ(logs.Count(k.log), logs0 + 1);
    EXPECT_EQ(logs.Count("is not my value"), k.code == 7 ? 1 : 0);
    End(running.back());
  }
}

TEST_F(PreviewQualityTest, IdleDropAndReturnLeaveTheButtonAndNoRenderChildDoesNothing) {
  auto& p = Start(Phone());
  SetQuality(p, 4);
  coretest::ClearJournal();
  EXPECT_EQ(SetQuality(p, 0, 1), 1);
  EXPECT_EQ(SetQuality(p, 0, 2), 1);
  EXPECT_EQ(ArgsOf("qv_core_switch_video_quality"), (std::vector<std::string>{"0", "4"}));
  EXPECT_EQ(logs.Count("setpix：flag:1, set pix : 0 succ!"), 1);
  EXPECT_EQ(logs.Count("setpix：flag:2, set pix : 4 succ!"), 1);
  EXPECT_EQ(p.dlg->Device()->videoQuality, 4);
  EXPECT_EQ(ButtonPictureWidth(p), 33);

  // The stream stopped and its render child went: nothing at all.
  Play(p);
  StopStream(p);
  ASSERT_EQ(PreviewTestPeer::RenderWnd(*p.dlg), nullptr);
  coretest::ClearJournal();
  for (int mode : {0, 1, 2}) EXPECT_EQ(SetQuality(p, 0, mode), 1);
  EXPECT_TRUE(ArgsOf("qv_core_switch_video_quality").empty());
  EXPECT_EQ(p.dlg->Device()->videoQuality, 4);
  EXPECT_EQ(ButtonPictureWidth(p), 33);
}

// The picker opens under the quality button; without 1080p its first item
// is hidden and the others move up by 33 pixels. Losing the foreground
// closes it without a change.
TEST_F(PreviewQualityTest, PickerPlacementAndClosingWhenItLosesTheForeground) {
  for (int cardType : {1, 2}) {
    const bool hd = cardType == 1;
    SCOPED_TRACE(hd ? "with 1080p" : "without 1080p");
    DEVICEINFO info = Phone();
    info.cardType = cardType;
    auto& p = Start(info);
    Play(p);
    coretest::ClearJournal();
    const RECT b = WindowRect(PreviewTestPeer::QualityButton(*p.dlg).m_hWnd);
    HWND picker = OpenPicker(p);
    ASSERT_TRUE(picker);
    const RECT r = WindowRect(picker);
    EXPECT_EQ(r.left, b.left - 10);
    EXPECT_EQ(r.top, b.bottom);
    EXPECT_EQ(r.right, b.left + 53);
    EXPECT_EQ(r.bottom, b.bottom + (hd ? 155 : 122));
    const int y0 = hd ? 53 : 20;
    const std::pair<UINT, int> items[] = {{kItem720, y0}, {kItem480, y0 + 33}, {kItem360, y0 + 66}};
    for (auto [id, y] : items) {
      HWND item = GetDlgItem(picker, id);
      EXPECT_TRUE(Pump([&] { return ChildRect(item).top == y; })) << id;
      const RECT c = ChildRect(item);
      EXPECT_EQ(c.left, 20);
      EXPECT_EQ(c.right - c.left, 24);
      EXPECT_EQ(c.bottom - c.top, 12);
    }
    EXPECT_EQ(IsWindowVisible(GetDlgItem(picker, kItem1080)) != FALSE, hd);
    if (hd) {
      EXPECT_EQ(ChildRect(GetDlgItem(picker, kItem1080)).top, 20);
    }

    win32test::SetForegroundWindowRaw(p.hwnd);
    ASSERT_TRUE(PickerGone());
    EXPECT_FALSE(IsWindow(picker));
    EXPECT_TRUE(ArgsOf("qv_core_switch_video_quality").empty());
    End(running.back());
  }
}

TEST_F(PreviewQualityTest, PickerSendsANewChoiceAndNothingForTheCurrentOne) {
  auto& p = Start(Phone());
  Play(p);
  coretest::ClearJournal();
  win32test::StartMessageJournal();
  // The current quality (2) is clicked: the picker only closes.
  HWND picker = OpenPicker(p);
  ASSERT_TRUE(picker);
  PostMessageW(GetDlgItem(picker, kItem720), BM_CLICK, 0, 0);
  ASSERT_TRUE(PickerGone());
  int sends = 0;
  for (auto& r : win32test::TakeMessageJournal()) sends += r.message == WM_PREW_SET_QUALITY;
  EXPECT_EQ(sends, 0);
  EXPECT_TRUE(ArgsOf("qv_core_switch_video_quality").empty());

  picker = OpenPicker(p);
  ASSERT_TRUE(picker);
  PostMessageW(GetDlgItem(picker, kItem480), BM_CLICK, 0, 0);
  ASSERT_TRUE(PickerGone());
  std::vector<win32test::MessageRecord> sent;
  for (auto& r : win32test::TakeMessageJournal())
    if (r.message == WM_PREW_SET_QUALITY) sent.push_back(r);
  win32test::StopMessageJournal();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].kind, win32test::MessageKind::Send);
  EXPECT_EQ(sent[0].hwnd, p.hwnd);
  EXPECT_EQ(sent[0].wParam, 4u);
  EXPECT_EQ(sent[0].lParam, 0);
  EXPECT_EQ(ArgsOf("qv_core_switch_video_quality"), std::vector<std::string>{"4"});
  EXPECT_EQ(p.dlg->Device()->videoQuality, 4);
  EXPECT_EQ(ButtonPictureWidth(p), 33);
}

TEST_F(PreviewQualityTest, ATopMostPreviewStepsBackWhileItsPickerIsOpen) {
  auto& p = Start(Phone());
  Play(p);
  auto topMost = [&] { return (GetWindowLongW(p.hwnd, GWL_EXSTYLE) & WS_EX_TOPMOST) != 0; };
  // The keep-on-top button, as the user clicks it.
  SendMessageW(p.hwnd, WM_COMMAND, MAKEWPARAM(1025, BN_CLICKED), 0);
  ASSERT_EQ(PreviewTestPeer::TopMost(*p.dlg), 1);
  ASSERT_TRUE(topMost());
  ASSERT_TRUE(OpenPicker(p));
  EXPECT_FALSE(topMost());
  win32test::SetForegroundWindowRaw(p.hwnd);
  ASSERT_TRUE(PickerGone());
  EXPECT_TRUE(topMost());
}

// The current item shows its highlighted picture, the others their plain one.
TEST_F(PreviewQualityTest, PickerPicture) {
  DEVICEINFO info = Phone();
  info.cardType = 1;
  info.videoQuality = kQuality480p;
  auto& p = Start(info);
  Play(p);
  HWND picker = OpenPicker(p);
  ASSERT_TRUE(picker);
  auto accentIn = [&](const gdiplustest::WindowPicture& picture, UINT id) {
    const RECT c = ChildRect(GetDlgItem(picker, id));
    int n = 0;
    for (int y = c.top; y < c.bottom; ++y)
      for (int x = c.left; x < c.right; ++x) {
        const DWORD px = picture.Pixel(x, y);
        const int r = (px >> 16) & 0xFF, g = (px >> 8) & 0xFF, b = px & 0xFF;
        n += b > 0xB0 && r < 0x90 && g < 0xC0;  // the accent blue, also where text is anti-aliased
      }
    return n;
  };
  ASSERT_TRUE(Pump([&] {
    const gdiplustest::WindowPicture picture(picker);
    return accentIn(picture, kItem480) > 5 && ChildRect(GetDlgItem(picker, kItem360)).top == 53 + 66;
  }));
  const gdiplustest::WindowPicture picture(picker);
  for (UINT id : {kItem1080, kItem720, kItem360}) EXPECT_EQ(accentIn(picture, id), 0) << id;
  EXPECT_NE(picture.Pixel(30, 26), picture.Pixel(2, 2)) << "the 1080p item draws its label";
  EXPECT_TRUE(gdiplustest::SaveWindowPng(picker, (tmp.path() / "quality-picker.png").string()));
  win32test::SetForegroundWindowRaw(p.hwnd);
  ASSERT_TRUE(PickerGone());
}

// ---- idle rules, on the virtual clock ----

TEST_F(PreviewQualityTest, ANeverClickedWindowIsClosedThirtyMinutesAfterOpeningAndStaysOpen) {
  win32test::UseVirtualClock(1700000000);
  DEVICEINFO info = Phone();
  info.isMacroRecord = true;  // the idle close stops the record too, without closing the window
  info.macroRecordUcid = "rec-1";
  auto& p = Start(info);
  p.dlg->SetMacroRecordTime(100);
  EXPECT_TRUE(g_uiThreadDispatcher->IsTimerSet(&PreviewTestPeer::IdleTimer(*p.dlg)));
  EXPECT_EQ(PreviewTestPeer::IdlePeriodMs(*p.dlg), kIdlePeriodMs);
  Play(p);
  Advance(kIdlePeriodMs - 1000);
  EXPECT_EQ(PreviewTestPeer::Playing(*p.dlg), 1);
  EXPECT_TRUE(coretest::CallsOf("qv_core_close_phone").empty());

  Advance(1000);
  ASSERT_TRUE(Pump([&] { return PreviewTestPeer::StatusCode(*p.dlg) == 1; }));
  EXPECT_EQ(PreviewTestPeer::Playing(*p.dlg), 0);
  EXPECT_EQ(p.dlg->Device()->displayStatus, PlayState::kIdleClosed);
  EXPECT_EQ(coretest::CallsOf("qv_core_close_phone").size(), 1u);
  EXPECT_EQ(logs.Count("start close phone id:7001 "), 1);
  EXPECT_EQ(logs.Count("end close phone id:7001 "), 1);
  Advance(50);  // the page hears of the stopped record a little later
  EXPECT_TRUE(Pump([&] { return logs.Count("close macro record:") == 1; }));
  EXPECT_TRUE(Pump([&] { return PreviewTestPeer::MacroRecordElapsed(*p.dlg) == 0u; }));
  EXPECT_FALSE(p.dlg->Device()->isMacroRecord);

  // The timer stays harmless, and the window open.
  Advance(2 * kIdlePeriodMs);
  EXPECT_EQ(coretest::CallsOf("qv_core_close_phone").size(), 1u);
  EXPECT_FALSE(Ended(p));
  EXPECT_TRUE(IsWindow(p.hwnd));
}

TEST_F(PreviewQualityTest, ReduceBitrateDropsTheStreamOnceAndAClickBringsItBack) {
  win32test::UseVirtualClock(1700000000);
  SqlTestPeer::SetReduceBitrateMode(*Sql::Instance(), true);
  auto& p = Start(Phone());
  Play(p);
  SetQuality(p, 4);
  coretest::ClearJournal();
  Advance(kIdlePeriodMs);
  ASSERT_TRUE(Pump([&] { return !ArgsOf("qv_core_switch_video_quality").empty(); }));
  EXPECT_EQ(PreviewTestPeer::QualityDropped(*p.dlg), 1);
  Advance(kIdlePeriodMs);
  EXPECT_EQ(ArgsOf("qv_core_switch_video_quality"), std::vector<std::string>{"0"});
  EXPECT_EQ(ButtonPictureWidth(p), 33);

  PostMessageW(p.hwnd, WM_LBUTTONDOWN, 0, MAKELPARAM(5, 5));
  ASSERT_TRUE(Pump([&] { return ArgsOf("qv_core_switch_video_quality").size() == 2; }));
  EXPECT_EQ(ArgsOf("qv_core_switch_video_quality"), (std::vector<std::string>{"0", "4"}));
  EXPECT_EQ(PreviewTestPeer::QualityDropped(*p.dlg), 0);
  EXPECT_EQ(p.dlg->Device()->videoQuality, 4);
  EXPECT_EQ(ButtonPictureWidth(p), 33);
  EXPECT_TRUE(coretest::CallsOf("qv_core_close_phone").empty());
}

TEST_F(PreviewQualityTest, NoIdleTimerWithTheDebugFileOrWithStandbyOff) {
  win32test::UseVirtualClock(1700000000);
  for (bool debugFile : {true, false}) {
    SCOPED_TRACE(debugFile ? "debug1.txt" : "standby off");
    coretest::ClearJournal();  // the end of the case before closed its window's connection
    if (debugFile) tavro_test::WriteFileBytes(root / "debug1.txt", "{}");
    SqlTestPeer::SetStandbyMode(*Sql::Instance(), debugFile);
    auto& p = Start(Phone());
    EXPECT_FALSE(g_uiThreadDispatcher->IsTimerSet(&PreviewTestPeer::IdleTimer(*p.dlg)));
    Play(p);
    Advance(2 * kIdlePeriodMs);
    EXPECT_EQ(PreviewTestPeer::Playing(*p.dlg), 1);
    EXPECT_TRUE(coretest::CallsOf("qv_core_close_phone").empty());
    End(running.back());
    fs::remove(root / "debug1.txt");
  }
}

// Turned off, the setting pins a playing phone to 360p; turned on again it
// only restarts the idle check.
TEST_F(PreviewQualityTest, StandbyOffPinsThePhoneTo360pAndOnRestartsTheTimerOnly) {
  auto& p = Start(Phone());
  Play(p);
  SetQuality(p, 4);
  ASSERT_TRUE(g_uiThreadDispatcher->IsTimerSet(&PreviewTestPeer::IdleTimer(*p.dlg)));
  coretest::ClearJournal();
  SqlTestPeer::SetStandbyMode(*Sql::Instance(), false);
  EXPECT_EQ(p.dlg->ApplyStandbyMode(), 0);
  EXPECT_FALSE(g_uiThreadDispatcher->IsTimerSet(&PreviewTestPeer::IdleTimer(*p.dlg)));
  EXPECT_EQ(p.dlg->Device()->videoQuality, 0);
  EXPECT_EQ(ButtonPictureWidth(p), 34);
  EXPECT_EQ(ArgsOf("qv_core_switch_video_quality"), std::vector<std::string>{"0"});
  EXPECT_EQ(logs.Count("setpix： set pix : 0 succ!"), 1);

  SqlTestPeer::SetStandbyMode(*Sql::Instance(), true);
  EXPECT_NE(p.dlg->ApplyStandbyMode(), 0);
  EXPECT_TRUE(g_uiThreadDispatcher->IsTimerSet(&PreviewTestPeer::IdleTimer(*p.dlg)));
  EXPECT_EQ(p.dlg->Device()->videoQuality, 0);
  EXPECT_EQ(ArgsOf("qv_core_switch_video_quality").size(), 1u);
}

// ---- screenshots ----

TEST_F(PreviewQualityTest, ScreenshotsLandInTheScreenshotFolderUnderTheirName) {
  win32test::UseVirtualClock(1700000000);
  win32test::ResetShell();
  SYSTEMTIME st{};
  GetLocalTime(&st);
  char time[32] = {};
  std::snprintf(time, sizeof time, "%02d%02d%02d%02d%02d", st.wMonth, st.wDay, st.wHour, st.wMinute, st.wSecond);
  const fs::path folder = root / "pictures";

  // A real picture from a streaming phone, under the request's name.
  coretest::SetPhoneScript(1, coretest::PhoneScript{});
  coretest::RenderHost host(1);
  ASSERT_TRUE(host.ConnectAll(1));
  auto request = [&](const char* name, const char* ip) {
    char* buffer = nullptr;
    if (name) {
      buffer = new char[129]();
      std::strncpy(buffer, name, 128);
    }
    CoreDeviceAddr addr;
    addr.Clear();
    addr.ip = ip;
    addr.port = 1;
    addr.context = buffer;
    if (qv_core_send_screencap_msg(&addr, CPreviewBaseDlg::CaptureCallback) < 0) delete[] buffer;
  };
  const int succ0 = logs.Count("capture callback succ id:");
  request("手机A", "127.0.0.1");
  ASSERT_TRUE(Pump([&] { return logs.Count("capture callback succ id:") == succ0 + 1; }));
  const fs::path first = folder / (std::string("手机A_") + time + ".png");
  const std::wstring firstPath = WinPath(folder, true) + Utf8ToWide(std::string("手机A_") + time + ".png");
  ASSERT_TRUE(fs::exists(first));
  EXPECT_EQ(tavro_test::ReadFileBytes(first).substr(0, 4), "\x89PNG");
  EXPECT_EQ(logs.Count("capture callback succ id:手机A path:" + WideToUtf8(firstPath)), 1);
  ASSERT_EQ(win32test::FolderSelections().size(), 1u);
  EXPECT_EQ(win32test::FolderSelections()[0], firstPath);

  // The other forms of the name; the same name within a second is written
  // over, and a shorter picture leaves nothing of the longer one.
  struct Case {
    const char* name;
    const char* ip;
    std::string answer;
    std::string file;
  };
  const std::string hostForm = std::string("127.0.0.1_1_") + time + ".png";
  const Case cases[] = {
      {"", "127.0.0.1", "long picture bytes", hostForm},
      {nullptr, "127.0.0.1", "short", hostForm},
      {"a/b", "127.0.0.1", "a name that is no file name", hostForm},
      {"x:y", nullptr, "neither", std::string(time) + ".png"},
      {nullptr, nullptr, "bare", std::string(time) + ".png"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.answer);
    coretest::SetRequestAnswer("qv_core_send_screencap_msg", 0, k.answer);
    const int succ = logs.Count("capture callback succ id:");
    request(k.name, k.ip);
    ASSERT_TRUE(Pump([&] { return logs.Count("capture callback succ id:") == succ + 1; }));
    EXPECT_EQ(tavro_test::ReadFileBytes(folder / k.file), k.answer);
  }
  EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 3);

  // Failures are logged only; the name buffer is released all the same.
  coretest::SetRequestAnswer("qv_core_send_screencap_msg", -5, "screencap failed");
  request("手机B", "127.0.0.1");
  ASSERT_TRUE(Pump([&] { return logs.Count("capture_callback err code:-5") == 1; }));
  coretest::SetRequestAnswer("qv_core_send_screencap_msg", 0, "");
  request("手机B", "127.0.0.1");
  ASSERT_TRUE(Pump([&] { return logs.Count("response == nullptr || length <= 0") == 1; }));
  EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 3);
}

// ---- dropped files ----

TEST_F(PreviewQualityTest, DroppedFilesAreLoggedOnlyWhilePlaying) {
  auto& p = Start(Phone());
  const std::vector<std::wstring> files = {L"", L"Z:\\tmp\\第二.txt", L"Z:\\tmp\\c.txt"};
  ASSERT_TRUE(win32test::DropFiles(p.hwnd, files));
  ASSERT_TRUE(Pump([&] { return logs.Count("WM_DROPFILES: end") == 1; }));
  EXPECT_EQ(logs.Count("WM_DROPFILES: index:"), 0);

  Play(p);
  ASSERT_TRUE(win32test::DropFiles(p.render, files));  // the render child passes it to its parent
  ASSERT_TRUE(Pump([&] { return logs.Count("WM_DROPFILES: end") == 2; }));
  EXPECT_EQ(logs.Count("WM_DROPFILES: index:"), 1);
  EXPECT_EQ(logs.Count("WM_DROPFILES: index:1,path:Z:\\tmp\\第二.txt"), 1);
  EXPECT_EQ(win32test::LiveDropHandles(), 0);

  // A window that does not take files gets nothing.
  EXPECT_FALSE(win32test::DropFiles(dlg->m_hWnd, files));
}

// ---- the end of a macro record ----

std::string StopNotice(int id, bool success, uint64_t elapsed, const std::string& ucid) {
  return R"({"type":"notify-stop-macro-record","data":{"deviceId":)" + std::to_string(id) +
         R"(,"isMacroRecordSucc":)" + (success ? "true" : "false") + R"(,"macroRecordTimeLen":)" +
         std::to_string(elapsed) + R"(,"macroRecordUcid":")" + ucid + R"("}})";
}

// Closing a recording window tells the page first and then closes it.
TEST_F(PreviewQualityTest, ClosingARecordingWindowSendsTheStopNoticeBeforeTheClose) {
  auto& p = StartRecording(5000);
  const std::string notice = StopNotice(kDeviceId, false, 5000, "rec-1");
  p.dlg->ClosePrewWnd(1, 1, 1);
  ASSERT_TRUE(Pump([&] { return Ended(p); }));
  EXPECT_EQ(logs.Count("close macro record:" + notice), 1);
  EXPECT_TRUE(Pump([&] { return CountScripts("native2web(" + notice + ")") == 1; }));
  EXPECT_FALSE(p.dlg->Device()->isMacroRecord);
  EXPECT_EQ(PreviewTestPeer::MacroRecordElapsed(*p.dlg), 0u);
  // The notice came before the connection closed.
  const auto lines = logs.Lines();
  auto at = [&](const std::string& text) {
    for (size_t i = 0; i < lines.size(); ++i)
      if (lines[i].find(text) != std::string::npos) return i;
    return lines.size();
  };
  EXPECT_LT(at("close macro record:"), at("start close phone id:7001 "));
  EXPECT_LT(at("start close phone id:7001 "), lines.size());
}

// A page's settings handshake answered on the browser's thread, as the
// bridge does: the answered block's sweep sets its timer on the UI
// dispatcher from that thread.
void AnswerAHandshakeOnAnotherThread() {
  const std::string name = CreateGuidString();
  HANDLE event = CreateEventW(nullptr, TRUE, FALSE, AnsiToWide(name).c_str());
  ASSERT_NE(event, nullptr);
  neb::CJsonObject message;
  message.Add("type", "get_sql_path");
  message.Add("eventName", name);
  std::thread([&message] { AnswerSettingsHandshake(message, message.ToString()); }).join();
  EXPECT_EQ(WaitForSingleObject(event, 0), static_cast<DWORD>(WAIT_OBJECT_0));
  CloseHandle(event);  // its render side read the block
}

// A stop whose notice cannot be timed (the UI dispatcher's timer is
// refused) tells the page at once and goes on closing: the window ends, also
// when the user closes it again meanwhile. The handshake's sweep, timed on
// another thread meanwhile, does not take the failure meant for the notice.
TEST_F(PreviewQualityTest, AStopWhoseNoticeCannotBeTimedStillClosesTheWindow) {
  auto& p = StartRecording(5000);
  const std::string notice = StopNotice(kDeviceId, false, 5000, "rec-1");
  ASSERT_TRUE(PoolWorkDone());  // nothing of the opening sets a timer meanwhile
  win32test::FailNextTimers(1);  // this thread's, where the stop times its notice
  AnswerAHandshakeOnAnotherThread();
  p.dlg->ClosePrewWnd(1, 0, 1);
  p.dlg->ClosePrewWnd(1, 0, 1);
  EXPECT_TRUE(Pump([&] { return Ended(p); }));
  EXPECT_EQ(logs.Count("macro record stop notice not timed, sent now, id:7001"), 1);
  EXPECT_EQ(logs.Count("close macro record:" + notice), 1);
  EXPECT_TRUE(Pump([&] { return CountScripts("native2web(" + notice + ")") == 1; }));
  EXPECT_FALSE(p.dlg->Device()->isMacroRecord);
}

// Two stops before the first one's notice ran (a close clicked twice, or
// the idle close and a close) make one stop with one notice, which closes
// the window when either asked for it.
TEST_F(PreviewQualityTest, StopsBeforeTheNoticeRanMakeOneNotice) {
  struct Case {
    const char* name;
    bool firstCloses, secondCloses;
  };
  const Case cases[] = {
      {"closed twice", true, true},
      {"the idle close, then a close", false, true},
      {"a close, then the idle close", true, false},
  };
  const std::string notice = StopNotice(kDeviceId, false, 5000, "rec-1");
  win32test::UseVirtualClock(1700000000);
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    ceftest::ClearJournal();
    auto& p = StartRecording(5000);
    Play(p);
    const int notices = logs.Count("close macro record:");
    const int sameNotices = logs.Count("close macro record:" + notice);
    // The notice comes 50 ms after the first stop by the timers' clock: both
    // stops come before it. The idle check is due from thirty minutes on;
    // it runs once this thread looks at its messages.
    if (!k.firstCloses || !k.secondCloses) win32test::AdvanceClock(kIdlePeriodMs);
    for (bool closes : {k.firstCloses, k.secondCloses}) {
      if (closes)
        p.dlg->ClosePrewWnd(1, 0, 1);
      else
        EXPECT_TRUE(Pump([&] { return PreviewTestPeer::StatusCode(*p.dlg) == 1; }));  // the idle close ran
    }
    win32test::AdvanceClock(50);
    ASSERT_TRUE(Pump([&] { return Ended(p); }));
    EXPECT_TRUE(Pump([&] { return CountScripts("native2web(" + notice + ")") == 1; }));
    EXPECT_FALSE(Pump([&] { return logs.Count("close macro record:") > notices + 1; }, 200));
    EXPECT_EQ(logs.Count("close macro record:" + notice), sameNotices + 1);
    EXPECT_FALSE(p.dlg->Device()->isMacroRecord);
    End(running.back());
  }
}

TEST_F(PreviewQualityTest, MacroStopOutcomes) {
  struct Case {
    const char* name;
    bool macroRecord;
    int screenRecording;
    uint64_t elapsed;
    std::string ucid, windowId;
    bool stops, success, sent;
  };
  const Case cases[] = {
      {"nothing to stop", false, 0, 100, "rec-1", "w1", false, false, false},
      {"no screen recording: the result stays a failure", true, 0, 100, "rec-1", "w1", true, false, true},
      {"a screen recording ended by the library", true, 1, 100, "rec-1", "w1", true, true, true},
      {"an elapsed time of 0", true, 1, 0, "rec-1", "w1", true, false, true},
      {"no record id", true, 1, 100, "", "w1", true, false, true},
      {"no window id: nothing is sent", true, 1, 100, "rec-1", "", true, true, false},
  };
  win32test::UseVirtualClock(1700000000);
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    coretest::ClearJournal();
    ceftest::ClearJournal();
    DEVICEINFO info = Phone();
    info.isMacroRecord = k.macroRecord;
    info.macroRecordUcid = k.ucid;
    info.windowId = k.windowId;
    auto& p = Start(info);
    PreviewTestPeer::StartScreenRecording(*p.dlg, k.screenRecording);
    p.dlg->SetMacroRecordTime(k.elapsed);
    Play(p);
    const int notices = logs.Count("close macro record:");
    // Earlier cases may have logged the same notice: count this stop's own.
    const std::string notice = StopNotice(kDeviceId, k.success, k.elapsed, k.ucid);
    const int sameNotices = logs.Count("close macro record:" + notice);
    // Thirty minutes without input: the idle close stops what records, and
    // its notice comes 50 ms later.
    Advance(kIdlePeriodMs);
    ASSERT_TRUE(Pump([&] { return PreviewTestPeer::StatusCode(*p.dlg) == 1; }));
    EXPECT_EQ(PreviewTestPeer::ScreenRecording(*p.dlg), k.stops ? 0 : k.screenRecording);
    Advance(50);
    if (k.stops) {
      ASSERT_TRUE(Pump([&] { return logs.Count("close macro record:" + notice) == sameNotices + 1; }));
      // The notice's last step clears the elapsed time: its flag is clear by then.
      if (k.elapsed) {
        EXPECT_TRUE(Pump([&] { return PreviewTestPeer::MacroRecordElapsed(*p.dlg) == 0u; }));
        EXPECT_FALSE(p.dlg->Device()->isMacroRecord);
      }
      // A loaded machine may take a while to deliver the script; its absence
      // is only checked after a pause.
      if (k.sent) {
        EXPECT_TRUE(Pump([&] { return CountScripts("native2web(" + notice + ")") == 1; }));
      } else {
        Pump([] { return false; }, 100);
        EXPECT_EQ(CountScripts("native2web(" + notice + ")"), 0);
      }
    } else {
      Pump([] { return false; }, 100);
      EXPECT_EQ(logs.Count("close macro record:"), notices);
    }
    const size_t ended = k.screenRecording && k.stops ? 1u : 0u;
    EXPECT_EQ(ArgsOf("qv_core_record_macro"), std::vector<std::string>(ended, "2"));
    auto adb = coretest::CallsOf("qv_core_send_adb_command_msg");
    ASSERT_EQ(adb.size(), 2 * ended);
    if (ended) {
      // On the phone's control channel: its port plus 1.
      EXPECT_EQ(adb[0].args, (std::vector<std::string>{"null", "10.0.0.7", "9001",
                                                       "ime set com.android.adbkeyboard/.AdbIME", "0", "0"}));
      EXPECT_EQ(adb[1].args[3], "settings put system show_touches 0");
    }
    EXPECT_FALSE(Ended(p));
    End(running.back());
  }
}

}  // namespace

namespace {

// ---- provider code and reconnect ----

TEST_F(PreviewQualityTest, ProviderCodeFromTheFirstDigitOfTheIdAndTheCardType) {
  struct Case {
    int deviceId, cardType, provider;
  };
  const Case cases[] = {{1001, 0, 0}, {2001, 31, 0}, {5001, 0, 0}, {3001, 0, 1}, {4001, 0, 1}, {7001, 0, 2},
                        {6001, 0, 3}, {8001, 52, 1}, {8001, 31, 1}, {9001, 2, 0}, {-5, 54, 1}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.deviceId);
    CPreviewTavroDlg preview;
    DEVICEINFO info;
    info.deviceId = k.deviceId;
    info.cardType = k.cardType;
    preview.SetDeviceInfo(info);
    int provider = -1;
    EXPECT_TRUE(preview.GetDevProvider(&provider));
    EXPECT_EQ(provider, k.provider);
  }
  CPreviewTavroDlg none;
  int provider = -1;
  EXPECT_FALSE(none.GetDevProvider(&provider));
  EXPECT_EQ(provider, -1);
  EXPECT_EQ(logs.Count("get dev provider fail, the prev info ptr is null"), 1);
}

TEST_F(PreviewQualityTest, ReconnectWithoutARenderChildOnlyLogs) {
  auto& p = Start(Phone());
  Play(p);
  StopStream(p);
  coretest::ClearJournal();
  p.dlg->Reconnect();
  EXPECT_EQ(logs.Count("设备(7001)连接异常，请关闭窗口重新连接！"), 1);
  EXPECT_TRUE(coretest::CallsOf("qv_core_connect_phone_ex").empty());
  EXPECT_TRUE(coretest::CallsOf("qv_core_close_phone").empty());
}

}  // namespace
