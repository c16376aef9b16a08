/*
 * Runs the camera and microphone chooser as a real modal dialog and checks where it stands, what
 * it paints and which choice it leaves behind. Start gives the dialog its list, runs DoModal on a
 * second thread and waits for the window; the test thread then sends mouse messages and reads
 * pixels, or looks into the dialog on its own thread through On. Each chooser has to be ended, by
 * a button or by WM_CLOSE, before its Running goes. The coordinates in the tests follow from one
 * layout: a window 360 wide and 120 + 52 per name high, with rows from y = 66.
 */
#include <afxwin.h>
#include <gdiplus/test/surface.h>
#include <gtest/gtest.h>
#include <win32/test/module.h>
#include <win32/test/monitor.h>
#include <win32/test/window.h>

#include <functional>
#include <future>
#include <optional>

#include "CameraSelectDlg.h"
#include "CameraSelectDlgTestPeer.h"
#include "MainDlgFixture.h"
#include "NoticeScene.h"
#include "support/DialogProbe.h"

namespace {

// Skin colours the pictures are told apart by.
constexpr DWORD kSelectBk = 0xFF00FF00, kHotBk = 0xFFFF00FF;
constexpr DWORD kCameraSelect = 0xFFFF0000, kCameraNormal = 0xFF800000;
constexpr DWORD kMicSelect = 0xFF0000FF, kMicNormal = 0xFF000080;
constexpr DWORD kWhite = 0xFFFFFFFF;

using notice_scene::Owner;
using tavro_test::SameRect;
using TestChooser = tavro_test::DialogProbe<CCameraSelectDlg>;

// The chooser is run modally on a thread of its own, as the pass-through
// runs it.
class CameraSelectTest : public maindlg_test::MainDlgTest {
 protected:
  // Every skin is one solid colour, so a single pixel tells which picture was drawn. The work area
  // is 1040 high, the monitor's 1080 less 40, which the placement without an owner depends on.
  void SetUp() override {
    MainDlgTest::SetUp();
    win32test::SetMonitors({win32test::MakeMonitor({0, 0, 1920, 1080}, 40)});
    const auto res = exeDir / "res";
    std::filesystem::create_directories(res);
    const std::pair<const char*, DWORD> skins[] = {
        {"camera_select_bk.png", kSelectBk},  {"camera_hot_bk.png", kHotBk},        {"camera_select.png", kCameraSelect},
        {"camera_nomal.png", kCameraNormal},  {"microphone_select.png", kMicSelect}, {"microphone_nomal.png", kMicNormal},
        {"closebtn20.png", 0xFF111111},       {"cancel.png", 0xFF222222},           {"ok.png", 0xFF333333},
    };
    for (const auto& [file, colour] : skins) notice_scene::SolidPng(res / file, 8, 8, colour);
  }

  // The order of the members matters: result is destroyed before dlg, and a future from std::async
  // waits in its destructor for DoModal to return. The dialog therefore outlives the thread using
  // it, but a chooser left open would block there.
  struct Running {
    std::unique_ptr<TestChooser> dlg = std::make_unique<TestChooser>();
    std::future<INT_PTR> result;
    HWND hwnd = nullptr;
  };
  // The list is set before the thread starts, so the two threads never touch it at once. When no
  // window appears within 5 seconds hwnd stays null, which is why the tests assert it first. The
  // UpdateWindow call paints the window before pixels are read.
  std::unique_ptr<Running> Start(HWND owner, std::vector<std::wstring> names, bool camera, int selected) {
    auto run = std::make_unique<Running>();
    run->dlg->SetDeviceList(owner, names, camera, selected);
    TestChooser* dlg = run->dlg.get();
    run->result = std::async(std::launch::async, [dlg] { return dlg->DoModal(); });
    Pump([dlg] { return dlg->hwnd.load() != nullptr; }, 5000);
    run->hwnd = dlg->hwnd;
    if (run->hwnd) On(*run, [dlg] { dlg->UpdateWindow(); });
    return run;
  }
  // Runs fn on the thread that owns the dialog, so its members are not read while that thread
  // changes them. Callers capture locals by reference and use them right after, so this relies on
  // fn having finished on return.
  static void On(Running& run, std::function<void()> fn) { tavro_test::OnDialogThread(run.hwnd, std::move(fn)); }
  // Asks the future with a zero wait, so the test thread keeps pumping instead of blocking while
  // the dialog closes.
  bool Ended(Running& run) {
    return Pump([&] { return run.result.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready; }, 3000);
  }
  // SendMessageW returns only after the dialog's thread has handled the message, so a test can
  // check the effect on the next line. Points are in client coordinates.
  static void Send(Running& run, UINT message, POINT p) {
    ::SendMessageW(run.hwnd, message, message == WM_MOUSEMOVE ? 0 : MK_LBUTTON, MAKELPARAM(p.x, p.y));
  }
  // The item background's colour (left of the icon) and the icon's colour.
  static std::pair<DWORD, DWORD> ItemLook(Running& run, int i) {
    std::pair<DWORD, DWORD> look;
    On(run, [&] {
      // Row i starts at y = 66 + 52 * i and is 48 high, so y = 70 is just inside the top edge and
      // y = 90 is the middle, where the icon is. For i = 2 the two points are at y = 174 and y =
      // 194.
      look = {gdiplustest::WindowPixel(run.hwnd, 28, 70 + 52 * i), gdiplustest::WindowPixel(run.hwnd, 44, 90 + 52 * i)};
    });
    return look;
  }
  void Close(Running& run) {
    ::PostMessageW(run.hwnd, WM_CLOSE, 0, 0);
    // A failed ASSERT leaves only this helper; the test that called it goes on.
    ASSERT_TRUE(Ended(run));
  }
};

// Each wanted rectangle is the window centred on its owner or on the work area. With one name the
// height is 120 + 52 = 172, and around the owner's centre (500, 400) that gives 320..680 by
// 314..486. With two names and no owner it is 224 high, so the top is (1040 - 224) / 2 = 408.
TEST_F(CameraSelectTest, PlacementCaptionAndRectangles) {
  Owner owner({100, 100, 900, 700});
  struct Case {
    const char* what;
    bool withOwner;
    size_t count;
    bool camera;
    RECT want;
    const wchar_t* caption;
  } cases[] = {
      {"one name: 172 high, on the owner", true, 1, true, {320, 314, 680, 486}, L"选择摄像头"},
      {"three names: 276 high", true, 3, false, {320, 262, 680, 538}, L"选择麦克风"},
      {"no owner: the work area's centre", false, 2, true, {780, 408, 1140, 632}, L"选择摄像头"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::wstring> names;
    // The names have to differ, because the item rectangles come back in a map keyed by name and
    // are counted below.
    for (size_t i = 0; i < c.count; ++i) names.push_back(L"Cam " + std::to_wstring(i));
    auto run = Start(c.withOwner ? owner.m_hWnd : nullptr, names, c.camera, 0);
    ASSERT_TRUE(run->hwnd);
    RECT r{};
    ::GetWindowRect(run->hwnd, &r);
    EXPECT_TRUE(SameRect(r, c.want)) << r.left << "," << r.top << "," << r.right << "," << r.bottom;
    EXPECT_EQ(::GetWindow(run->hwnd, GW_OWNER), c.withOwner ? owner.m_hWnd : nullptr);
    EXPECT_EQ(::GetWindowLongW(run->hwnd, GWL_EXSTYLE) & WS_EX_TOPMOST, 0);
    wchar_t caption[16] = {};
    ::GetDlgItemTextW(run->hwnd, CCameraSelectDlg::kTitleLabelId, caption, 16);
    EXPECT_STREQ(caption, c.caption);
    RECT label{};
    ::GetWindowRect(::GetDlgItem(run->hwnd, CCameraSelectDlg::kTitleLabelId), &label);
    EXPECT_TRUE(SameRect(label, {r.left + 16, r.top + 12, r.left + 116, r.top + 32}));
    int ew = 0, eh = 0;
    std::map<std::wstring, RECT> buttons, items;
    On(*run, [&] {
      EXPECT_TRUE(gdiplustest::WindowRegionCorners(run->hwnd, &ew, &eh));
      buttons = CameraSelectDlgTestPeer::ButtonRects(*run->dlg);
      items = CameraSelectDlgTestPeer::ItemRects(*run->dlg);
    });
    EXPECT_EQ(ew, 5);
    // Buttons hang from the bottom edge while rows count from the top, so only the buttons move
    // with the number of names: ok spans 120..156 in a window 172 high and 224..260 in one 276
    // high.
    const LONG b = r.bottom - r.top;
    EXPECT_TRUE(SameRect(buttons[L"closebtn20"], {328, 12, 348, 32}));
    EXPECT_TRUE(SameRect(buttons[L"cancel"], {24, b - 52, 172, b - 16}));
    EXPECT_TRUE(SameRect(buttons[L"ok"], {188, b - 52, 336, b - 16}));
    ASSERT_EQ(items.size(), c.count);
    EXPECT_TRUE(SameRect(items[L"Cam 0"], {24, 66, 336, 114}));
    if (c.count > 1) {
      EXPECT_TRUE(SameRect(items[L"Cam 1"], {24, 118, 336, 166}));
    }
    Close(*run);
  }
}

// Ok, close and cancel make the chooser's choice, which it returns to the
// start that runs it; DoModal answers cancel whatever the user did.
TEST_F(CameraSelectTest, OkCloseAndCancelMakeTheChoice) {
  const std::vector<std::wstring> names{L"A", L"B", L"C"};
  struct Case {
    const char* what;
    bool camera;
    int selected;
    int clickItem;          // -1: none
    const wchar_t* button;  // null: closed otherwise
    // No value means that no choice was made, which differs from an empty name: cancel and the
    // close button do choose, namely the empty name.
    std::optional<std::wstring> choice;
  } cases[] = {
      {"ok without a click keeps the given position", true, 1, -1, L"ok", L"B"},
      {"a clicked item is chosen", true, 0, 2, L"ok", L"C"},
      {"a position beyond the list chooses an empty name", true, 7, -1, L"ok", L""},
      {"cancel in a microphone chooser", false, 0, 1, L"cancel", L""},
      {"close of a camera chooser", true, 0, 1, L"closebtn20", L""},
      {"ok in a microphone chooser", false, 2, -1, L"ok", L"C"},
      {"closed otherwise: no choice", true, 0, 1, nullptr, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto run = Start(nullptr, names, c.camera, c.selected);
    ASSERT_TRUE(run->hwnd);
    if (c.clickItem >= 0) Send(*run, WM_LBUTTONDOWN, {100, 90 + 52 * c.clickItem});
    if (c.button) {
      std::map<std::wstring, RECT> buttons;
      On(*run, [&] { buttons = CameraSelectDlgTestPeer::ButtonRects(*run->dlg); });
      const RECT& b = buttons[c.button];
      // The click goes to the button's middle; for ok in this window of three names that is (262,
      // 242).
      Send(*run, WM_LBUTTONDOWN, {(b.left + b.right) / 2, (b.top + b.bottom) / 2});
    } else {
      ::PostMessageW(run->hwnd, WM_CLOSE, 0, 0);
    }
    ASSERT_TRUE(Ended(*run));
    EXPECT_EQ(run->result.get(), IDCANCEL);
    // The choice is read only after get has returned, when the dialog's thread is done with it. A
    // future gives its result once, so get cannot be called again.
    EXPECT_EQ(run->dlg->Choice(), c.choice);
  }
}

TEST_F(CameraSelectTest, WithoutAMainWindowOkOnlyCloses) {
  auto run = Start(nullptr, {L"A", L"B"}, true, 0);
  ASSERT_TRUE(run->hwnd);
  // Two names make the window 224 high, so ok spans 188..336 by 172..208 and the point (250, 194)
  // lies inside it.
  Send(*run, WM_LBUTTONDOWN, {250, 224 - 30});
  ASSERT_TRUE(Ended(*run));
  EXPECT_EQ(run->result.get(), IDCANCEL);
}

// Selected, hovered and plain items by their background and icon colours;
// each kind keeps its own icons, also after a chooser of the other kind.
TEST_F(CameraSelectTest, ItemStylesFollowClicksAndThePointer) {
  for (bool camera : {true, false, true}) {
    SCOPED_TRACE(camera ? "camera" : "microphone");
    const DWORD sel = camera ? kCameraSelect : kMicSelect, normal = camera ? kCameraNormal : kMicNormal;
    auto run = Start(nullptr, {L"A", L"B", L"C"}, camera, 0);
    ASSERT_TRUE(run->hwnd);
    EXPECT_EQ(ItemLook(*run, 0), std::make_pair(kSelectBk, sel));
    EXPECT_EQ(ItemLook(*run, 1), std::make_pair(kWhite, normal));

    Send(*run, WM_MOUSEMOVE, {100, 90});  // over the selected item: nothing repainted
    Send(*run, WM_MOUSEMOVE, {100, 142});  // from it to B: B hovered, A unchanged
    EXPECT_EQ(ItemLook(*run, 1), std::make_pair(kHotBk, normal));
    EXPECT_EQ(ItemLook(*run, 0), std::make_pair(kSelectBk, sel));
    Send(*run, WM_MOUSEMOVE, {100, 194});  // on to C: B back to normal
    EXPECT_EQ(ItemLook(*run, 1), std::make_pair(kWhite, normal));
    EXPECT_EQ(ItemLook(*run, 2), std::make_pair(kHotBk, normal));
    // The first row starts at y = 66, so y = 20 is above all items.
    Send(*run, WM_MOUSEMOVE, {100, 20});  // off the items: every unselected one normal
    EXPECT_EQ(ItemLook(*run, 2), std::make_pair(kWhite, normal));
    // Starts as a value the dialog would not give, so that the empty name checked below must have
    // come from the dialog.
    std::wstring hovered = L"x";
    On(*run, [&] { hovered = CameraSelectDlgTestPeer::HoveredName(*run->dlg); });
    EXPECT_EQ(hovered, L"");

    Send(*run, WM_LBUTTONDOWN, {100, 194});  // click C
    EXPECT_EQ(ItemLook(*run, 2), std::make_pair(kSelectBk, sel));
    EXPECT_EQ(ItemLook(*run, 0), std::make_pair(kWhite, normal));
    // Covered and uncovered: the clicked item stays selected.
    On(*run, [&] { run->dlg->RedrawWindow(nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW); });
    EXPECT_EQ(ItemLook(*run, 2), std::make_pair(kSelectBk, sel));
    EXPECT_EQ(ItemLook(*run, 0), std::make_pair(kWhite, normal));
    int index = -1;
    On(*run, [&] { index = CameraSelectDlgTestPeer::SelectedIndex(*run->dlg); });
    EXPECT_EQ(index, 2);
    Close(*run);
  }
}

// A plain MFC dialog ends on Enter and Esc, and Space presses the focused button. DoModal must
// still be running after all three keys.
TEST_F(CameraSelectTest, EnterEscAndSpaceDoNothing) {
  auto run = Start(nullptr, {L"A"}, true, 0);
  ASSERT_TRUE(run->hwnd);
  for (WPARAM key : {VK_RETURN, VK_ESCAPE, VK_SPACE}) win32test::InjectMessage(run->hwnd, WM_KEYDOWN, key, 0);
  // An empty round trip through the dialog's thread, made before the test looks whether the dialog
  // ended.
  On(*run, [] {});
  EXPECT_EQ(run->result.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
  EXPECT_TRUE(::IsWindow(run->hwnd));
  Close(*run);
}

// Pictures with the real skins: two cameras, the second selected, and one
// microphone; a few pixels are checked.
TEST_F(CameraSelectTest, PicturesOfTwoCamerasAndOneMicrophone) {
  win32test::SetModuleFileName(L"");  // the real skins beside the test program
  struct Case {
    const char* file;
    std::vector<std::wstring> names;
    bool camera;
    int selected;
  } cases[] = {
      {"camera_chooser.png", {L"USB 高清摄像头", L"Integrated Webcam"}, true, 1},
      {"microphone_chooser.png", {L"麦克风 (Realtek Audio)"}, false, 0},
  };
  for (const auto& c : cases) {
    auto run = Start(nullptr, c.names, c.camera, c.selected);
    ASSERT_TRUE(run->hwnd);
    On(*run, [&] {
      // The whole window, not only the label: a slow machine may not have
      // painted the chooser yet.
      ::RedrawWindow(run->hwnd, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW | RDW_ALLCHILDREN);
      const std::string path = (tmp.path() / c.file).string();
      EXPECT_TRUE(gdiplustest::SaveWindowPng(run->hwnd, path));
      std::printf("picture: %s\n", path.c_str());
      const HWND w = run->hwnd;
      EXPECT_EQ(gdiplustest::WindowPixel(w, 0, 100), 0xFFEFEFEFu);   // left border
      EXPECT_EQ(gdiplustest::WindowPixel(w, 180, 43), 0xFFEFEFEFu);  // separator
      EXPECT_EQ(gdiplustest::WindowPixel(w, 180, 30), kWhite);
      const int sel = c.selected;
      // The selected item's pale blue background and blue name ink.
      EXPECT_EQ(gdiplustest::WindowPixel(w, 300, 70 + 52 * sel), 0xFFF1F9FFu);
      // Counts only pixels of exactly the ink colour, since smoothed glyph edges have other
      // shades. The area is the 18 pixel lines around the row's middle, y = 133..150 for the
      // second row, and the low limit keeps the check independent of the exact glyph shapes.
      int ink = 0;
      for (int y = 81 + 52 * sel; y < 99 + 52 * sel; ++y)
        for (int x = 68; x < 200; ++x) ink += gdiplustest::WindowPixel(w, x, y) == 0xFF19A3FEu;
      EXPECT_GT(ink, 10);
    });
    Close(*run);
  }
}

}  // namespace
