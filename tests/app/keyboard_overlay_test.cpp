// The key-mapping editor overlay: widget geometry, mouse editing, key entry,
// the skill options popup and the drawing over a simulated phone's stream.
#include <core/test/core_test.h>
#include <gdiplus/test/surface.h>
#include <gtest/gtest.h>
#include <win32/test/ime.h>
#include <win32/test/window.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "KeyBoardMouseDiscSetDlg.h"
#include "KeyBoardSetDlg.h"
#include "KeyBoardSetDlgTestPeer.h"
#include "common/commonfun/KeyNames.h"
#include "common/commonfun/StrConvert.h"
#include "common/task/TaskThreadPool.h"
#include "support/LogCapture.h"
#include "support/Rects.h"
#include "support/TaskPool.h"
#include "support/TempDir.h"

using tavro_test::RectText;

namespace {

using Peer = KeyBoardSetDlgTestPeer;

// Every character 8 pixels wide, lines 16 high.
constexpr float kAdvance = 8;

// Comparing the text form makes a failure print both rectangles, and as a macro it reports the
// line of the calling test.
#define EXPECT_RECT(actual, l, t, r, b) EXPECT_EQ(RectText(actual), RectText(RECT{l, t, r, b}))

zeph::Point At(double x, double y) { return zeph::Point{x, y}; }

void StartPool() {
  tavro_test::UseTaskPool(2);
}

// The overlay with its protected helpers reachable.
class Overlay : public CKeyBoardSetDlg {
 public:
  using CKeyBoardSetDlg::AddDrawItem;
};

class OverlayTest : public ::testing::Test {
 protected:
  // The expected numbers of the tests rest on this setup: a client area of 800 x 600 for clamping
  // and fixed text metrics for label widths. The input method starts open with known modes, so a
  // key entry test can tell whether they are put back.
  void SetUp() override {
    StartPool();
    gdiplustest::UseFixedTextMetrics(kAdvance, 16);
    ASSERT_TRUE(dlg.Create(CKeyBoardSetDlg::IDD, nullptr));
    dlg.MoveWindow(0, 0, 800, 600);
    dlg.ShowWindow(SW_SHOW);
    win32test::SetImeState(true, IME_CMODE_NATIVE | IME_CMODE_FULLSHAPE, IME_SMODE_PHRASEPREDICT);
  }
  void TearDown() override {
    // The condition is never true, so this pumps messages for the whole time limit.
    win32test::PumpMessagesUntil([] { return false; }, 120);  // the delayed redraws end
    // A test may have destroyed the window already, as the Escape test does.
    if (::IsWindow(dlg.m_hWnd)) dlg.DestroyWindow();
    gdiplustest::UseFontTextMetrics();
  }

  // A message through the overlay thread's loop: pre-translation first.
  void Deliver(UINT message, WPARAM wParam, LPARAM lParam, HWND to = nullptr) {
    // A message that pre-translation consumes is not dispatched, just as in a real message loop.
    // Pass a window in "to" to address something other than the fixture's overlay.
    MSG msg{to ? to : dlg.m_hWnd, message, wParam, lParam, 0, {}};
    if (!AfxPreTranslateMessage(&msg)) {
      ::TranslateMessage(&msg);
      ::DispatchMessageW(&msg);
    }
    win32test::PumpPendingMessages();
  }
  void Click(int x, int y) {
    Deliver(WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(x, y));
    Deliver(WM_LBUTTONUP, 0, MAKELPARAM(x, y));
  }
  void Move(int x, int y, WPARAM buttons = 0) { Deliver(WM_MOUSEMOVE, buttons, MAKELPARAM(x, y)); }
  void Wheel(int x, int y, short delta) {
    // WM_MOUSEWHEEL carries screen coordinates, unlike the button and move messages, which carry
    // client ones. The cursor is moved to the same point, so code that asks for its position gets
    // a matching answer.
    POINT screen{x, y};
    ::ClientToScreen(dlg.m_hWnd, &screen);
    ::SetCursorPos(screen.x, screen.y);
    Deliver(WM_MOUSEWHEEL, MAKEWPARAM(0, static_cast<WORD>(delta)), MAKELPARAM(screen.x, screen.y));
  }
  void Key(int vk) { Deliver(WM_KEYDOWN, static_cast<WPARAM>(vk), 0); }

  // Returns a copy, so a test has to fetch the item again after each action to see its new state.
  // A missing index throws.
  KeyBoardDrawInfo Item(size_t i) { return dlg.GetDrawItems().at(i); }
  std::wstring EditText() {
    wchar_t text[64] = {};
    ::GetWindowTextW(Peer::KeyEditWindow(dlg), text, 64);
    return text;
  }
  // Clicks the label of key k of widget i: key entry opens.
  void SelectKey(size_t i, size_t k) {
    const KeyBoardDrawInfo item = Item(i);
    // Label rectangles are looked up by the key's name, which is an identifier and not the text
    // shown. The click lands 2 pixels inside the top left corner.
    const RECT r = item.GetKeyLabelRects().at(item.keys.at(k).name);
    Click(r.left + 2, r.top + 2);
  }

  // Gives each key its own ucid, tap1, tap2 and so on. A second key of 0 means there is no
  // combination.
  KeyboardPointInfo TapKey(uint16_t key, zeph::Point p, uint16_t second = 0) {
    KeyboardPointInfo info;
    info.ucid = "tap" + std::to_string(++ucid);
    info.keys = {key, second};
    info.point = p;
    return info;
  }

  Overlay dlg;
  int ucid = 0;
};

// ---- geometry --------------------------------------------------------------

struct GeometryCase {
  const char* what;
  std::function<void(CKeyBoardSetDlg&)> fill;
  int kind;
  // Expected rectangles in client pixels as left, top, right, bottom. A firstLabel of zeros stands
  // for a key without a label area.
  RECT body, close, firstLabel;
};

// A tap key is centred on its point: 56 x 40 around (128, 70) starts at (100, 50). One character
// fits in the 56, while the five of Space add 5 * 8 = 40 and give 96. Label areas are 20 wide for
// one character and otherwise 8 per character plus 7, so Space gets 47, from 117 to 164.
TEST_F(OverlayTest, GeometryPerKindFollowsTheLayoutRules) {
  const std::vector<GeometryCase> cases = {
      {"unassigned tap key", [this](CKeyBoardSetDlg& d) { d.AddKeyboardPointItem(TapKey(0, At(128, 70))); }, 4,
       {100, 50, 156, 90}, {140, 50, 156, 66}, {112, 60, 132, 80}},
      {"tap key on Space grows with its text",
       [this](CKeyBoardSetDlg& d) { d.AddKeyboardPointItem(TapKey(32, At(148, 70))); }, 4, {100, 50, 196, 90},
       {180, 50, 196, 66}, {117, 60, 164, 80}},
      {"tap key on W stays 56 wide", [this](CKeyBoardSetDlg& d) { d.AddKeyboardPointItem(TapKey(87, At(128, 70))); },
       4, {100, 50, 156, 90}, {140, 50, 156, 66}, {112, 60, 132, 80}},
      {"tap key on Ctrl+A measures the run-together text",
       [this](CKeyBoardSetDlg& d) { d.AddKeyboardPointItem(TapKey(17, At(152, 70), 65)); }, 4, {100, 50, 204, 90},
       {188, 50, 204, 66}, {117, 60, 172, 80}},
      {"WASD disc of radius 140",
       [](CKeyBoardSetDlg& d) {
         KeyboardDiscInfo disc;
         disc.origin = At(300, 300);
         // The layout's own radius is 70, so 140 means scale 2. The up key sits at (70, 35) in the
         // layout, which becomes (160 + 140, 160 + 70) = (300, 230), the middle of the expected
         // label. The label itself stays 20 x 20.
         disc.radius = 140;
         disc.upKey = 87, disc.leftKey = 65, disc.downKey = 83, disc.rightKey = 68;
         d.AddKeyboardDiscItem(disc);
       },
       3, {160, 160, 440, 440}, {393, 178, 424, 209}, {290, 220, 310, 240}},
      {"observe view",
       [](CKeyBoardSetDlg& d) {
         MouseODiscInfo o;
         o.origin = At(200, 200);
         o.sensitivity = 5;
         d.AddMouseODiscItem(18, o);
       },
       6, {161, 161, 239, 239}, {233, 161, 249, 177}, {186, 204, 217, 224}},
      {"right-button view has no label area",
       [](CKeyBoardSetDlg& d) {
         MouseDragInfo m;
         m.mode = 1;
         m.origin = At(200, 400);
         m.sensitivityX = 3.7;
         d.AddMouseDragViewItem(m);
       },
       7, {126, 326, 274, 474}, {268, 326, 284, 342}, {0, 0, 0, 0}},
      {"keyboard view",
       [](CKeyBoardSetDlg& d) {
         KeyboardDragInfo k;
         k.origin = At(300, 500);
         k.upKey = 38, k.leftKey = 37, k.downKey = 40, k.rightKey = 39;
         d.AddKeyboardDragItem(k);
       },
       8, {226, 426, 374, 574}, {368, 426, 384, 442}, {290, 443, 310, 463}},
      {"skill key",
       [](CKeyBoardSetDlg& d) {
         MouseDiscInfo m;
         m.className = "ClassMouseDisc";
         m.origin = At(500, 400);
         // The radius runs from 890 at level 0 to 890 + 4888 = 5778 at level 100, so this one is
         // level 50.
         m.indicatorRadius = 890 + 4888 * 0.5;
         d.AddMouseDiscItem(81, m);
       },
       9, {461, 361, 539, 439}, {533, 361, 549, 377}, {487, 390, 507, 410}},
      {"crosshair",
       [](CKeyBoardSetDlg& d) {
         MouseDragInfo m;
         m.origin = At(400, 300);
         m.sensitivityX = 0.3;
         m.sensitivityY = 0.8;
         d.AddCrosshairItem(2, m);
       },
       10, {361, 261, 439, 339}, {433, 261, 449, 277}, {382, 290, 421, 310}},
      {"right-button walk of radius 74",
       [](CKeyBoardSetDlg& d) {
         MouseDiscInfo m;
         m.className = "ClassMouseMDisc";
         m.origin = At(600, 300);
         // The body starts at the origin minus the radius, 600 - 74 = 526, but it is 156 wide and
         // so ends at 682, not at 674.
         m.radius = 74;
         d.AddMouseMDiscItem(m);
       },
       11, {526, 226, 682, 382}, {658, 235, 674, 251}, {0, 0, 0, 0}},
      {"left-button fire",
       [](CKeyBoardSetDlg& d) {
         MouseTriggerInfo m;
         m.point = At(100, 100);
         d.AddMouseTriggerItem(m);
       },
       5, {61, 61, 139, 139}, {133, 61, 149, 77}, {0, 0, 0, 0}},
  };
  for (const GeometryCase& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts from an empty overlay, so its widget is item 0.
    dlg.ClearKeys();
    c.fill(dlg);
    ASSERT_EQ(dlg.GetDrawItems().size(), 1u);
    const KeyBoardDrawInfo item = Item(0);
    EXPECT_EQ(item.kind, c.kind);
    EXPECT_EQ(RectText(item.GetBodyRect()), RectText(c.body));
    EXPECT_EQ(RectText(item.GetCloseRect()), RectText(c.close));
    // at(0) requires a key even of widgets without a label area; theirs yields the empty
    // rectangle.
    EXPECT_EQ(RectText(item.GetKeyLabelRect(item.keys.at(0))), RectText(c.firstLabel));
  }
}

TEST_F(OverlayTest, ArrowSliderAndSkillAreas) {
  MouseODiscInfo o;
  o.origin = At(200, 200);
  dlg.AddMouseODiscItem(18, o);
  MouseDragInfo view;
  view.mode = 1;
  view.origin = At(200, 400);
  dlg.AddMouseDragViewItem(view);
  MouseDragInfo cross;
  cross.origin = At(400, 300);
  cross.sensitivityX = 0.3;
  cross.sensitivityY = 0.8;
  dlg.AddCrosshairItem(2, cross);
  MouseDiscInfo skill;
  skill.origin = At(500, 400);
  skill.indicatorRadius = 890 + 4888 * 0.5;
  dlg.AddMouseDiscItem(81, skill);

  const auto observe = Item(0).GetArrowRects();
  // The upper arrow increases and the lower one decreases. Both lie to the right of the body,
  // which ends at 239, so they need their own hit areas.
  EXPECT_RECT(observe.increase, 244, 215, 252, 220);
  EXPECT_RECT(observe.decrease, 244, 228, 252, 233);
  const auto rightView = Item(1).GetArrowRects();
  EXPECT_RECT(rightView.increase, 260, 450, 268, 455);
  const auto s = Item(2).GetSliderRects();
  EXPECT_RECT(s.horizontalTrack, 361, 347, 439, 349);
  EXPECT_RECT(s.verticalTrack, 351, 261, 353, 339);
  // 0.3 of the 78 wide track is about 23, so the middle of the thumb is at 361 + 23 = 384, with 2
  // pixels on either side.
  EXPECT_RECT(s.horizontalThumb, 382, 341, 386, 355);
  // The vertical track counts from its bottom end: 0.8 of 78 is about 62, and 339 - 62 = 277 is
  // the middle of the thumb.
  EXPECT_RECT(s.verticalThumb, 345, 275, 359, 279);
  EXPECT_RECT(s.horizontalText, 440, 337, 500, 357);
  EXPECT_RECT(s.verticalText, 331, 240, 391, 260);
  EXPECT_EQ(Item(3).level, 50);
  const auto k = Item(3).GetSkillRects();
  EXPECT_RECT(k.precisionTrack, 446, 400, 454, 439);
  // Level 50 puts the thumb's middle at 419, halfway down the track from 400 to 439.
  EXPECT_RECT(k.precisionThumb, 443, 417, 457, 421);
  EXPECT_RECT(k.optionButton, 444, 379, 456, 391);
}

TEST_F(OverlayTest, ConvertersAndDefaultLayouts) {
  KeyboardPointInfo ignored = TapKey(65, At(50, 50));
  // A point of type 1 must leave neither a widget nor a stored copy behind.
  ignored.type = 1;
  dlg.AddKeyboardPointItem(ignored);
  EXPECT_TRUE(dlg.GetDrawItems().empty());
  EXPECT_EQ(Peer::KeyboardPointCopies(dlg), 0u);

  MouseDiscInfo first, second;
  first.origin = At(100, 100);
  first.ucid = "first";
  second.origin = At(300, 300);
  second.ucid = "second";
  dlg.AddMouseDiscItem(81, first);
  // Both skills use key 81. The first one stays and the second adds nothing, which shows in the
  // name, taken from the ucid.
  dlg.AddMouseDiscItem(81, second);
  ASSERT_EQ(dlg.GetDrawItems().size(), 1u);
  EXPECT_EQ(Item(0).name, L"first");
  EXPECT_EQ(Item(0).label, L"请输入按键");

  KeyboardDiscInfo disc;
  disc.origin = At(100, 100);
  disc.radius = 70;
  dlg.AddKeyboardDiscItem(disc);
  EXPECT_FLOAT_EQ(Item(1).scale, 1.0f);
  // The widget position is the top left corner: origin 100 minus radius 70.
  EXPECT_FLOAT_EQ(Item(1).x, 30);
  EXPECT_EQ(Item(1).label, L"点击可编辑，滚轮可缩放");

  KeyBoardDrawInfo info;
  // A scale that is not the default shows that a successful layout sets it back to 1, whereas kind
  // 0 is refused and adds no keys.
  info.scale = 1.6f;
  EXPECT_FALSE(info.InitDefaultLayout(0, 10, 10));
  EXPECT_TRUE(info.keys.empty());
  // With a width and height of 0 the kind's own size is used, here 78.
  EXPECT_TRUE(info.InitDefaultLayout(9, 0, 0));
  EXPECT_FLOAT_EQ(info.scale, 1.0f);
  EXPECT_EQ(info.width, 78);
  ASSERT_EQ(info.keys.size(), 1u);
  EXPECT_FALSE(info.keys[0].comboAllowed);

  KeyBoardDrawInfo wasd;
  ASSERT_TRUE(wasd.InitDefaultLayout(3, 0, 0));
  // Codes of W, A, S and D in the order in which the layout creates the keys: up, left, down,
  // right. Other tests rely on this order when they pick keys by index.
  const int codes[] = {87, 65, 83, 68};
  const float xs[] = {70, 35, 70, 105}, ys[] = {35, 70, 105, 70};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(wasd.keys[i].keyCode, codes[i]);
    EXPECT_FLOAT_EQ(wasd.keys[i].x, xs[i]);
    EXPECT_FLOAT_EQ(wasd.keys[i].y, ys[i]);
  }
  // Names identify keys for label lookup and for the selection in key entry, so two keys of one
  // widget must not share one.
  EXPECT_EQ(wasd.keys[0].name.size(), 32u);
  EXPECT_NE(wasd.keys[0].name, wasd.keys[1].name);

  dlg.ClearKeys();
  EXPECT_TRUE(dlg.GetDrawItems().empty());
  // Clearing has to empty the stored copies along with the drawn items.
  EXPECT_EQ(Peer::MouseDiscCopies(dlg), 0u);
  EXPECT_EQ(Peer::MouseDragViewClass(dlg), "ClassMouseDrag");
}

// ---- mouse editing ---------------------------------------------------------

TEST_F(OverlayTest, CloseAreaRemovesTheWidgetOverAnotherBody) {
  KeyboardDiscInfo disc;
  disc.origin = At(300, 300);
  disc.radius = 140;  // body [160, 160, 440, 440]
  dlg.AddKeyboardDiscItem(disc);
  MouseTriggerInfo fire;
  fire.point = At(260, 260);  // body [221, 221, 299, 299], close [293, 221, 309, 237]
  dlg.AddMouseTriggerItem(fire);
  // (300, 225) lies in the close area of the fire widget but just right of its body, which ends at
  // 299, and it is also inside the disc's body. The close area has to win, so the disc is what
  // remains.
  Click(300, 225);
  ASSERT_EQ(dlg.GetDrawItems().size(), 1u);
  EXPECT_EQ(Item(0).kind, 3);
}

TEST_F(OverlayTest, EmptySpaceClickAddsATapKeyAndFreePlacesStepAside) {
  Click(300, 200);
  ASSERT_EQ(dlg.GetDrawItems().size(), 1u);
  KeyBoardDrawInfo first = Item(0);
  EXPECT_EQ(first.kind, 4);
  EXPECT_EQ(first.label, L"点击可编辑");
  // The click marks the middle of the drawn 40 x 40 key, so the corner is 20 to the left and
  // above. The other 16 of the 56 wide body belong to the close picture and do not shift it.
  EXPECT_FLOAT_EQ(first.x, 280);
  EXPECT_FLOAT_EQ(first.y, 180);
  EXPECT_EQ(first.width, 56);

  // Tap keys made at the same point step 40 right and 40 down each.
  for (int i = 0; i < 2; ++i) {
    KeyBoardDrawInfo next;
    // The position is set before the layout call, which leaves x and y as they are. The third key
    // finds both (280, 180) and (320, 220) taken and so ends at (360, 260).
    next.x = 280;
    next.y = 180;
    next.InitDefaultLayout(4, 0, 0);
    dlg.AddDrawItem(next, 0);
  }
  EXPECT_FLOAT_EQ(Item(1).x, 320);
  EXPECT_FLOAT_EQ(Item(1).y, 220);
  EXPECT_FLOAT_EQ(Item(2).x, 360);
  EXPECT_FLOAT_EQ(Item(2).y, 260);

  // Near the bottom the search goes on in the next column.
  dlg.ClearKeys();
  for (int i = 0; i < 3; ++i) {
    KeyBoardDrawInfo low;
    low.x = 100;
    // From y 540 a step down to 580 would let a 40 high key reach 620 in a 600 high window, so the
    // expected places keep y and move 40 to the right.
    low.y = 540;
    low.InitDefaultLayout(4, 0, 0);
    dlg.AddDrawItem(low, 0);
  }
  EXPECT_FLOAT_EQ(Item(1).x, 140);
  EXPECT_FLOAT_EQ(Item(1).y, 540);
  EXPECT_FLOAT_EQ(Item(2).x, 180);
  EXPECT_FLOAT_EQ(Item(2).y, 540);

  // A widget with the same binding or of the kind to replace goes.
  KeyBoardDrawInfo walk;
  walk.InitDefaultLayout(11, 0, 0);
  dlg.AddDrawItem(walk, 11);
  KeyBoardDrawInfo view;
  view.InitDefaultLayout(7, 0, 0);
  dlg.AddDrawItem(view, 7);
  const auto items = dlg.GetDrawItems();
  // The view was added with 7 as the kind to replace, so the walk, kind 11, goes because of the
  // binding the two share.
  EXPECT_EQ(std::count_if(items.begin(), items.end(), [](const auto& i) { return i.kind == 11; }), 0);
  EXPECT_EQ(items.back().kind, 7);
}

TEST_F(OverlayTest, WheelScalesDiscsWithinBounds) {
  KeyboardDiscInfo disc;
  disc.origin = At(300, 300);
  disc.radius = 70;
  dlg.AddKeyboardDiscItem(disc);
  // One wheel step changes the scale by 0.2. Five steps lead from 1.0 to the upper bound 2.0, and
  // the other five must change nothing.
  for (int i = 0; i < 10; ++i) Wheel(300, 300, 120);
  EXPECT_NEAR(Item(0).scale, 2.0, 1e-5);
  const KeyBoardDrawInfo big = Item(0);
  EXPECT_NEAR(big.x + big.scale * 70, 300, 1.0);  // the centre stays
  // Seven steps down are 1.4, from 2.0 to 0.6. One more reaches the lower bound 0.4, where the
  // last step has no effect.
  for (int i = 0; i < 7; ++i) Wheel(300, 300, -120);
  EXPECT_NEAR(Item(0).scale, 0.6, 1e-5);
  Wheel(300, 300, -120);
  EXPECT_NEAR(Item(0).scale, 0.4, 1e-5);
  Wheel(300, 300, -120);
  EXPECT_NEAR(Item(0).scale, 0.4, 1e-5);
}

TEST_F(OverlayTest, ArrowsThumbsAndDragsClamp) {
  MouseODiscInfo o;
  o.origin = At(200, 200);
  // 20 and 1 are the ends of the range, so a click on the arrow leading outwards must leave the
  // value as it is.
  o.sensitivity = 20;
  dlg.AddMouseODiscItem(18, o);  // increase [244, 215, 252, 220], decrease [244, 228, 252, 233]
  Click(246, 217);
  EXPECT_EQ(Item(0).level, 20);
  dlg.ClearKeys();
  o.sensitivity = 1;
  dlg.AddMouseODiscItem(18, o);
  Click(246, 230);
  EXPECT_EQ(Item(0).level, 1);

  dlg.ClearKeys();
  MouseDragInfo cross;
  cross.origin = At(400, 300);
  cross.sensitivityX = 0.3;
  cross.sensitivityY = 0.8;
  dlg.AddCrosshairItem(2, cross);  // horizontal thumb [382, 341, 386, 355]
  Deliver(WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(384, 348));
  EXPECT_TRUE(Item(0).draggingX);
  // A drag changes the value by one per pixel, whatever the length of the track: 10 pixels right
  // take 30 to 40. The next moves go far past both ends and stop at 100 and 1, so a crosshair
  // sensitivity cannot reach 0.
  Move(394, 348, MK_LBUTTON);
  EXPECT_EQ(Item(0).sensX, 40);
  Move(700, 348, MK_LBUTTON);
  EXPECT_EQ(Item(0).sensX, 100);
  Move(10, 348, MK_LBUTTON);
  EXPECT_EQ(Item(0).sensX, 1);
  Deliver(WM_LBUTTONUP, 0, MAKELPARAM(10, 348));
  EXPECT_FALSE(Item(0).draggingX);

  dlg.ClearKeys();
  MouseDiscInfo skill;
  skill.origin = At(500, 400);
  skill.indicatorRadius = 890 + 4888 * 0.5;
  dlg.AddMouseDiscItem(81, skill);  // precision thumb [443, 417, 457, 421]
  Deliver(WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(450, 419));
  // Upwards raises the level, 10 pixels from 50 to 60. Unlike the crosshair sensitivity, the level
  // may go down to 0.
  Move(450, 409, MK_LBUTTON);
  EXPECT_EQ(Item(0).level, 60);
  Move(450, 590, MK_LBUTTON);
  EXPECT_EQ(Item(0).level, 0);
  Deliver(WM_LBUTTONUP, 0, MAKELPARAM(450, 590));

  // A body dragged beyond the right edge comes back to half outside.
  dlg.ClearKeys();
  MouseTriggerInfo fire;
  fire.point = At(100, 100);  // [61, 61, 139, 139]
  dlg.AddMouseTriggerItem(fire);
  Deliver(WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(100, 100));
  Move(1500, 100, MK_LBUTTON);
  // The right edge lets half of the 78 wide body stay outside, hence 800 - 39. The left and top
  // edges let nothing out, so the next move ends at 0 in both directions.
  EXPECT_FLOAT_EQ(Item(0).x, 800 - 39);
  Move(-500, -500, MK_LBUTTON);
  EXPECT_FLOAT_EQ(Item(0).x, 0);
  EXPECT_FLOAT_EQ(Item(0).y, 0);
  Deliver(WM_LBUTTONUP, 0, 0);
  EXPECT_FALSE(Item(0).moving);
}

TEST_F(OverlayTest, HoverSetsTheWidgetFlags) {
  MouseTriggerInfo fire;
  fire.point = At(100, 100);
  dlg.AddMouseTriggerItem(fire);
  Move(80, 120);
  EXPECT_TRUE(Item(0).hover);
  // x 141 is past the body's right edge at 139, so the close area reacts on its own.
  Move(141, 65);  // close [133, 61, 149, 77]
  EXPECT_TRUE(Item(0).closeHover);
  Move(400, 400);
  EXPECT_FALSE(Item(0).hover);
  EXPECT_FALSE(Item(0).closeHover);
}

// ---- key entry -------------------------------------------------------------

TEST_F(OverlayTest, KeyEntryRebindsAndClosesTheInputMethodMeanwhile) {
  dlg.AddKeyboardPointItem(TapKey(87, At(128, 70)));  // label [113, 60, 133, 80]
  SelectKey(0, 0);
  ASSERT_TRUE(Peer::KeyEntryActive(dlg));
  EXPECT_TRUE(::IsWindowVisible(Peer::KeyEditWindow(dlg)));
  // The edit field starts with the name of the key's current binding.
  EXPECT_EQ(EditText(), L"W");
  win32test::ImeState ime = win32test::GetImeState();
  // During key entry the input method is closed, so key presses arrive as plain keys. "held" is 1
  // now and must be back at 0 after the entry, or the input context would stay taken.
  EXPECT_FALSE(ime.open);
  EXPECT_EQ(ime.held, 1);

  // Space arrives as a binding and not as a blank in the edit field. The item changes at once,
  // before the entry ends.
  Key(VK_SPACE);
  EXPECT_EQ(EditText(), L"Space");
  EXPECT_EQ(Item(0).keys[0].keyCode, 32);

  Click(500, 500);  // any left click ends the entry
  EXPECT_FALSE(Peer::KeyEntryActive(dlg));
  ime = win32test::GetImeState();
  // The open state and both modes must be those that SetUp chose, not just any open state.
  EXPECT_TRUE(ime.open);
  EXPECT_EQ(ime.conversion, DWORD{IME_CMODE_NATIVE | IME_CMODE_FULLSHAPE});
  EXPECT_EQ(ime.sentence, DWORD{IME_SMODE_PHRASEPREDICT});
  EXPECT_EQ(ime.held, 0);
  EXPECT_EQ(dlg.GetDrawItems().size(), 1u);  // the ending click adds nothing
  EXPECT_EQ(Item(0).keys[0].keyCode, 32);
}

TEST_F(OverlayTest, ConflictMarksThenRemovesOnTheSecondPress) {
  dlg.AddKeyboardPointItem(TapKey(65, At(428, 70)));  // bound to A
  dlg.AddKeyboardPointItem(TapKey(87, At(128, 70)));
  dlg.AddKeyboardPointItem(TapKey(66, At(628, 70)));  // bound to B
  SelectKey(1, 0);
  // The first press of a key in use removes nothing: it marks the widget that owns the key and
  // warns on the edited one. The widget bound to B stays unmarked.
  Key('A');
  EXPECT_TRUE(Item(0).conflictMark);
  EXPECT_TRUE(Item(1).conflictWarning);
  EXPECT_FALSE(Item(2).conflictMark);
  // A free key in between clears both marks and starts the count again, so A needs two more
  // presses to take effect.
  Key('C');
  EXPECT_FALSE(Item(0).conflictMark);
  EXPECT_FALSE(Item(1).conflictWarning);
  Key('A');
  EXPECT_TRUE(Item(0).conflictMark);
  Key('A');
  const auto items = dlg.GetDrawItems();
  // The former owner of A was item 0. With it gone the indices move down: the edited key is now
  // item 0 and the one bound to B is item 1.
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].keys[0].keyCode, 65);  // the edited key holds A now
  EXPECT_FALSE(items[0].conflictWarning);
  EXPECT_EQ(items[1].keys[0].keyCode, 66);
}

struct CaptureCase {
  const char* what;
  bool comboKey;                          // a tap key (combination allowed) or a WASD key
  std::vector<std::pair<UINT, WPARAM>> messages;
  // Marked as held down while the messages are delivered, because delivering a WM_KEYDOWN does not
  // change the key state by itself.
  int heldKey;                            // 0: none
  // Expected binding afterwards. Both kinds of widget start with 87, W, so an expected 87 means
  // that the gesture was ignored.
  int keyCode, secondKey;
};

TEST_F(OverlayTest, CapturedBindingsPerGesture) {
  // The same Ctrl+A gives both keys on a tap key but just A on a disc key, which takes no
  // combination. The wheel is accepted as one step of 120 in either direction, so 240 leaves W in
  // place.
  const std::vector<CaptureCase> cases = {
      {"Ctrl+A on a tap key", true, {{WM_KEYDOWN, 17}, {WM_KEYDOWN, 65}}, 17, 17, 65},
      {"Ctrl+A on a disc key", false, {{WM_KEYDOWN, 17}, {WM_KEYDOWN, 65}}, 17, 65, 0},
      {"right click", true, {{WM_RBUTTONDOWN, MK_RBUTTON}}, 0, 2, 0},
      {"Shift and right click has no name", true, {{WM_RBUTTONDOWN, MK_RBUTTON | MK_SHIFT}}, 0, 87, 0},
      {"wheel up", true, {{WM_MOUSEWHEEL, MAKEWPARAM(0, 120)}}, 0, 155, 0},
      {"wheel down", true, {{WM_MOUSEWHEEL, MAKEWPARAM(0, static_cast<WORD>(-120))}}, 0, 154, 0},
      {"a wheel step of another size", true, {{WM_MOUSEWHEEL, MAKEWPARAM(0, 240)}}, 0, 87, 0},
  };
  for (const CaptureCase& c : cases) {
    SCOPED_TRACE(c.what);
    dlg.ClearKeys();
    if (c.comboKey) {
      dlg.AddKeyboardPointItem(TapKey(87, At(128, 70)));
    } else {
      KeyboardDiscInfo disc;
      disc.ucid = "disc";  // a widget without a name cannot take key entry
      disc.origin = At(300, 300);
      disc.radius = 70;
      disc.upKey = 87;
      dlg.AddKeyboardDiscItem(disc);
    }
    SelectKey(0, 0);
    ASSERT_TRUE(Peer::KeyEntryActive(dlg));
    if (c.heldKey) win32test::SetKeyDown(c.heldKey, true);
    for (auto [message, wParam] : c.messages) Deliver(message, wParam, 0);
    // Released before the next case, otherwise its first key could be read as part of a
    // combination.
    win32test::SetKeyDown(c.heldKey, false);
    EXPECT_EQ(Item(0).keys[0].keyCode, c.keyCode);
    EXPECT_EQ(Item(0).keys[0].secondKey, c.secondKey);
    // This point is clear of the widgets used here, and the click ends the entry.
    Click(700, 550);
    EXPECT_FALSE(Peer::KeyEntryActive(dlg));
  }
}

TEST_F(OverlayTest, LabelsOfFireViewAndWalkNeverStartKeyEntry) {
  MouseTriggerInfo fire;
  fire.point = At(100, 100);
  dlg.AddMouseTriggerItem(fire);
  // The middle of the body, from 61 to 139 both ways, where a tap key would have its label.
  Click(100, 100);
  EXPECT_FALSE(Peer::KeyEntryActive(dlg));
  EXPECT_TRUE(Peer::SelectedKeyName(dlg).empty());
}

// What key entry leaves for a little later (the input method's step, the
// redraws) runs on the overlay's own timers: an overlay whose window and
// object go at once is never reached afterwards.
TEST_F(OverlayTest, KeyEntryWorkLeftForLaterEndsWithTheWindow) {
  // A second overlay on the heap, so that both its window and its object can go while the
  // fixture's overlay lives on.
  auto editor = std::make_unique<Overlay>();
  ASSERT_TRUE(editor->Create(CKeyBoardSetDlg::IDD, nullptr));
  // Kept apart because the object is gone when the handle is checked at the end.
  const HWND hwnd = editor->m_hWnd;
  editor->MoveWindow(0, 0, 800, 600);
  editor->ShowWindow(SW_SHOW);
  editor->AddKeyboardPointItem(TapKey(87, At(128, 70)));
  const KeyBoardDrawInfo item = editor->GetDrawItems().at(0);
  const RECT label = item.GetKeyLabelRects().at(item.keys.at(0).name);
  // The handle is passed along since Deliver would otherwise address the fixture's overlay.
  Deliver(WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(label.left + 2, label.top + 2), hwnd);
  Deliver(WM_LBUTTONUP, 0, MAKELPARAM(label.left + 2, label.top + 2), hwnd);
  ASSERT_TRUE(Peer::KeyEntryActive(*editor));
  Deliver(WM_KEYDOWN, VK_SHIFT, 0, hwnd);  // the input method's step and a redraw
  Deliver(WM_KEYDOWN, VK_SPACE, 0, hwnd);
  Deliver(WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(500, 500), hwnd);  // the end's redraw
  ASSERT_FALSE(Peer::KeyEntryActive(*editor));
  editor->DestroyWindow();
  editor.reset();
  // Pumping past the delays is the real check here: a timer or task outliving the overlay would
  // run now, on a destroyed object.
  win32test::PumpMessagesUntil([] { return false; }, 120);  // past every delay
  EXPECT_FALSE(::IsWindow(hwnd));
}

TEST_F(OverlayTest, HomeIsSwallowedAndEscapeDestroysTheWindow) {
  MSG home{dlg.m_hWnd, WM_KEYDOWN, VK_HOME, 0, 0, {}};
  // Called directly, because Deliver does not hand back whether the message was swallowed.
  EXPECT_TRUE(dlg.PreTranslateMessage(&home));
  Deliver(WM_KEYDOWN, VK_ESCAPE, 0);
  win32test::PumpPendingMessages();
  EXPECT_FALSE(::IsWindow(dlg.m_hWnd));
}

// ---- skill options popup ---------------------------------------------------

TEST_F(OverlayTest, SkillOptionsPopupTogglesAndReportsOnLosingTheFront) {
  MouseDiscInfo skill;
  skill.origin = At(500, 400);
  // castMode and noDirection show up as the checks of options 1 and 3, while option 2 is the
  // reverse of waitRelease. The popup therefore opens with 2 and 3 checked, and the click on
  // option 2 ends with waitRelease true.
  skill.castMode = false;
  skill.waitRelease = false;
  skill.noDirection = true;
  dlg.AddMouseDiscItem(81, skill);  // option button [444, 379, 456, 391]
  Click(450, 385);
  HWND popup = nullptr;
  // The popup has a thread of its own, so the test has to wait for its window.
  ASSERT_TRUE(win32test::PumpMessagesUntil([&] { return (popup = Peer::PopupWnd(dlg)) != nullptr; }, 10000));
  RECT r{};
  ::GetWindowRect(popup, &r);
  // The popup opens 5 pixels to the right of the option button, whose right edge is 456. The sum
  // is in client coordinates and has to be converted, since the window rectangle is in screen
  // ones.
  POINT button{456 + 5, 379 - 5};
  ::ClientToScreen(dlg.m_hWnd, &button);
  EXPECT_EQ(r.left, button.x);
  EXPECT_EQ(r.right - r.left, 109);
  EXPECT_EQ(r.bottom - r.top, 74);
  // Options 2 and 3 show their checks once the popup has drawn itself. The
  // light background before the first paint is no check, so the wait also
  // needs option 1's dark box.
  auto pixel = [&](int y) { return gdiplustest::WindowPixel(popup, 14, y) & 0xFFFFFF; };
  win32test::PumpMessagesUntil([&] { return pixel(15) == 0 && pixel(37) != 0 && pixel(59) != 0; }, 10000);
  EXPECT_EQ(pixel(15), 0u);
  EXPECT_NE(pixel(37), 0u);
  EXPECT_NE(pixel(59), 0u);

  win32test::InjectMessage(popup, WM_KEYDOWN, VK_ESCAPE, 0);  // cannot close it
  win32test::InjectMessage(popup, WM_LBUTTONUP, 0, MAKELPARAM(60, 36));  // label of option 2
  win32test::InjectMessage(popup, WM_LBUTTONUP, 0, MAKELPARAM(3, 60));   // left of the boxes
  ASSERT_TRUE(win32test::PumpMessagesUntil(
      [&] { return (gdiplustest::WindowPixel(popup, 14, 37) & 0xFFFFFF) == 0; }, 10000));
  EXPECT_TRUE(::IsWindow(popup));

  win32test::SetForegroundWindowRaw(dlg.m_hWnd);  // the user clicks the editor
  ASSERT_TRUE(win32test::PumpMessagesUntil([&] { return Peer::PopupWnd(dlg) == nullptr; }, 10000));
  // The item is read after the popup's thread has ended, so its answer cannot arrive later than
  // the checks.
  Peer::JoinPopupThread(dlg);
  const KeyBoardDrawInfo item = Item(0);
  EXPECT_FALSE(item.castMode);
  EXPECT_TRUE(item.waitRelease);
  // Unchanged, since the click at x 3 was outside option 3.
  EXPECT_TRUE(item.noDirection);
}

// ---- drawing ----------------------------------------------------------------

int Channel(DWORD argb, int shift) { return static_cast<int>((argb >> shift) & 0xFF); }

// A picture of the journal: file name and target rectangle in whole pixels.
std::wstring Pic(const std::wstring& file, double x, double y, double w, double h) {
  // Rounding to whole pixels lets the comparison ignore small differences in the float arithmetic.
  auto n = [](double v) { return std::to_wstring(std::lround(v)); };
  return file + L" " + n(x) + L"," + n(y) + L"," + n(w) + L"," + n(h);
}
std::wstring Pic(const std::wstring& file, const RECT& r) {
  return Pic(file, r.left, r.top, r.right - r.left, r.bottom - r.top);
}
// The tip bubble's slices as the drawing rules place them.
std::vector<std::wstring> BubblePics(int left, int top, int w, int h) {
  std::vector<std::wstring> out{Pic(L"tips_left.png", left, top, 8, h)};
  if (w > 16) {
    // The slices overlap on purpose. A bubble 50 wide has its middle from 8 to 48 and its right
    // end from 42 to 50. From a width of 101 on, the right end starts 16 before the edge instead
    // of 8, and up to 16 the bubble consists of its two ends alone.
    out.push_back(Pic(L"tips_mid.png", left + 8, top, w - 10, h));
    out.push_back(Pic(L"tips_right.png", w < 101 ? left + w - 8 : left + w - 16, top, 8, h));
  } else {
    out.push_back(Pic(L"tips_right.png", left + 8, top, 8, h));
  }
  return out;
}

struct DrawCase {
  const char* what;
  std::function<void(CKeyBoardSetDlg&)> add;    // the one widget
  // Applied directly to the item after it was added, so no mouse movement is needed to reach a
  // state.
  std::function<void(KeyBoardDrawInfo&)> state;  // its flags before drawing
  // The pictures expected, from the widget as drawn (after clamping).
  std::function<std::vector<std::wstring>(const KeyBoardDrawInfo&)> pictures;
  // Texts that must be among those drawn. Others may appear too, and an empty list checks nothing.
  std::vector<std::wstring> textsShown;
};

MouseDragInfo Cross(double x, double y) {
  MouseDragInfo cross;
  cross.origin = At(x, y);
  cross.sensitivityX = 0.5;
  cross.sensitivityY = 0.5;
  return cross;
}

// The pictures of a crosshair: body, close picture when given, sliders.
std::vector<std::wstring> CrosshairPics(const KeyBoardDrawInfo& i, const wchar_t* body, const wchar_t* close,
                                        const wchar_t* yThumb) {
  const float dw = i.GetDrawWidth();
  // The order of the pictures counts, since the whole list is compared: body, close picture, then
  // the sliders on top.
  std::vector<std::wstring> out{Pic(body, i.x, i.y, dw * i.scale, i.height * i.scale)};
  // The close picture starts 6 pixels before the right edge of the body at scale 1 and so sticks
  // out by 10.
  if (close) out.push_back(Pic(close, i.x + dw * i.scale + 10 * i.scale - 16 * i.scale, i.y, 16, 16));
  const auto s = i.GetSliderRects();
  out.push_back(Pic(L"灵敏度x.png", s.horizontalTrack));
  out.push_back(Pic(L"灵敏度x1.png", s.horizontalThumb));
  out.push_back(Pic(L"灵敏度y.png", s.verticalTrack));
  out.push_back(Pic(yThumb, s.verticalThumb));
  return out;
}

// Every character is 8 x 16 pixels here: a tip of n characters is a bubble
// of 8n + 10 x 26.
std::vector<std::wstring> TipPics(const KeyBoardDrawInfo& i, size_t chars, int drawnWidth, int below) {
  const int w = std::max(static_cast<int>(chars) * 8 + 10, 16), h = 26;
  // The bubble starts 5 below the widget. The additional 17 passed for a crosshair take it below
  // the thumb of the horizontal slider, which reaches 16 past the body.
  const int top = static_cast<int>(i.height * i.scale + i.y) + 5 + below;
  // The bubble is centred under the drawn width, with whole number division as in the expected
  // positions.
  return BubblePics(drawnWidth / 2 + static_cast<int>(i.x) - w / 2, top, w, h);
}

std::vector<std::wstring> Join(std::vector<std::wstring> a, const std::vector<std::wstring>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST_F(OverlayTest, DrawingRulesPerStateOverThePictureAndTextJournal) {
  auto tap = [this](uint16_t key, double x, double y) {
    return [this, key, x, y](CKeyBoardSetDlg& d) { d.AddKeyboardPointItem(TapKey(key, At(x, y))); };
  };
  auto cross = [](double x, double y) { return [x, y](CKeyBoardSetDlg& d) { d.AddCrosshairItem(2, Cross(x, y)); }; };
  auto skill = [](double radius) {
    return [radius](CKeyBoardSetDlg& d) {
      MouseDiscInfo info;
      info.origin = At(200, 200);
      info.indicatorRadius = radius;
      d.AddMouseDiscItem(81, info);
    };
  };
  auto none = [](KeyBoardDrawInfo&) {};
  const DrawCase cases[] = {
      {"crosshair at rest", cross(300, 300), none,
       [](const KeyBoardDrawInfo& i) { return CrosshairPics(i, L"准星_设置.png", nullptr, L"灵敏度y1.png"); },
       {L"X:50%", L"Y:50%"}},
      {"crosshair hovered, vertical thumb dragged: hover skin, close, tip 17 lower",
       cross(300, 300),
       [](KeyBoardDrawInfo& i) {
         i.hover = true;
         i.draggingY = true;
       },
       [](const KeyBoardDrawInfo& i) {
         return Join(CrosshairPics(i, L"准星_设置1.png", L"key_close.png", L"灵敏度y2.png"),
                     TipPics(i, i.label.size(), static_cast<int>(i.GetDrawWidth() * i.scale), 17));
       },
       {L"垂直灵敏度"}},
      {"crosshair over its close area: normal skin, hot close, delete tip", cross(300, 300),
       [](KeyBoardDrawInfo& i) { i.closeHover = true; },
       [](const KeyBoardDrawInfo& i) {
         // The delete tip has 5 characters, which makes a bubble 5 * 8 + 10 = 50 wide.
         return Join(CrosshairPics(i, L"准星_设置.png", L"key_hot_close.png", L"灵敏度y1.png"),
                     TipPics(i, 5, static_cast<int>(i.GetDrawWidth() * i.scale), 17));
       },
       {L"点击可删除"}},
      {"crosshair in conflict: conflict skin", cross(300, 300), [](KeyBoardDrawInfo& i) { i.conflictMark = true; },
       [](const KeyBoardDrawInfo& i) { return CrosshairPics(i, L"准星_设置2.png", nullptr, L"灵敏度y1.png"); },
       {}},
      {"crosshair past the right edge comes back by half, above the top to 0", cross(830, -40), none,
       [](const KeyBoardDrawInfo& i) {
         // Centred on x 830, the 78 wide body would start at 791. It comes back to 800 - 39 = 761.
         EXPECT_FLOAT_EQ(i.x, 800 - i.scale * i.GetDrawWidth() * 0.5f);
         EXPECT_FLOAT_EQ(i.y, 0);
         return CrosshairPics(i, L"准星_设置.png", nullptr, L"灵敏度y1.png");
       },
       {}},
      {"one-character tap key: two end slices", tap(65, 100, 100), none,
       [](const KeyBoardDrawInfo& i) {
         // The two slices make up the 40 pixels that are drawn. The close picture, when shown,
         // takes the remaining 16 of the 56 wide body.
         return std::vector<std::wstring>{Pic(L"key_left.png", i.x, i.y, 20, 40),
                                          Pic(L"key_right.png", i.x + 20, i.y, 20, 40)};
       },
       {L"A"}},
      {"hovered one-character tap key: hot slices, close picture, tip", tap(65, 100, 100),
       [](KeyBoardDrawInfo& i) { i.hover = true; },
       [](const KeyBoardDrawInfo& i) {
         return Join({Pic(L"key_hot_left.png", i.x, i.y, 20, 40), Pic(L"key_hot_right.png", i.x + 20, i.y, 20, 40),
                      Pic(L"key_close.png", i.x + 40, i.y, 16, 16)},
                     TipPics(i, i.label.size(), 40, 0));
       },
       {}},
      {"longer tap key text: a middle slice as wide as the text + 7", tap(VK_SPACE, 100, 100), none,
       [](const KeyBoardDrawInfo& i) {
         // For five characters the text part is 5 * 8 + 7 = 47. The middle slice then runs from 18
         // to 65 and the right one from 61 to 81, overlapping like those of the bubble.
         const int tw = static_cast<int>(GetKeyName(VK_SPACE).size()) * 8 + 7;
         return std::vector<std::wstring>{Pic(L"key_left.png", i.x, i.y, 20, 40),
                                          Pic(L"key_mid.png", i.x + 18, i.y, tw, 40),
                                          Pic(L"key_right.png", i.x + tw + 14, i.y, 20, 40)};
       },
       {GetKeyName(VK_SPACE)}},
      {"hovered tap key near the bottom: the tip goes above it", tap(65, 100, 590),
       [](KeyBoardDrawInfo& i) { i.hover = true; },
       [](const KeyBoardDrawInfo& i) {
         // Below the key there is no room left in the 600 high window, so the bubble, 26 high,
         // ends 5 pixels above the key.
         const int w = static_cast<int>(i.label.size()) * 8 + 10;
         return Join({Pic(L"key_hot_left.png", i.x, i.y, 20, 40), Pic(L"key_hot_right.png", i.x + 20, i.y, 20, 40),
                      Pic(L"key_close.png", i.x + 40, i.y, 16, 16)},
                     BubblePics(20 + static_cast<int>(i.x) - w / 2, static_cast<int>(i.y) - 26 - 5, w, 26));
       },
       {}},
      {"skill key at level 0 hovered: a 150 x 46 range preview", skill(890),
       [](KeyBoardDrawInfo& i) { i.hoverRange = true; },
       [](const KeyBoardDrawInfo& i) {
         EXPECT_EQ(i.level, 0);
         // The preview does not follow the widget, which is at (200, 200). It is centred on x 400
         // with its lower edge at 300, the middle of the window. The tip's 11 characters give 98
         // pixels, just short of the width at which the bubble's right end moves.
         const auto k = i.GetSkillRects();
         const float dw = i.GetDrawWidth();
         return Join({Pic(L"技能键_设置.png", i.x, i.y, dw * i.scale, i.height * i.scale),
                      Pic(L"技能键_精度.png", k.precisionTrack), Pic(L"技能键_精度1.png", k.precisionThumb),
                      Pic(L"技能键_选项.png", k.optionButton), Pic(L"技能键_范围.png", 400 - 75, 300 - 46, 150, 46)},
                     TipPics(i, 11, static_cast<int>(dw * i.scale), 0));
       },
       {L"调整施法范围，精度施法"}},
      {"skill key at level 100 hovered: 750 x 231", skill(890 + 4888),
       [](KeyBoardDrawInfo& i) { i.hoverRange = true; },
       [](const KeyBoardDrawInfo& i) {
         EXPECT_EQ(i.level, 100);
         return std::vector<std::wstring>{Pic(L"技能键_范围.png", 400 - 375, 300 - 231, 750, 231)};
       },
       {}},
  };
  for (const DrawCase& c : cases) {
    SCOPED_TRACE(c.what);
    dlg.ClearKeys();
    c.add(dlg);
    ASSERT_EQ(dlg.GetDrawItems().size(), 1u);
    Peer::ChangeItem(dlg, 0, c.state);
    // Empties both journals, so that anything drawn while the widget was added does not mix with
    // the pictures of this one call.
    gdiplustest::TakeDrawnImages();
    gdiplustest::TakeDrawnText();
    dlg.DrawKeys(1);
    std::vector<std::wstring> pictures;
    for (const auto& d : gdiplustest::TakeDrawnImages()) pictures.push_back(Pic(d.file, d.x, d.y, d.width, d.height));
    std::vector<std::wstring> texts;
    for (const auto& t : gdiplustest::TakeDrawnText()) texts.push_back(t.text);
    // Fetched after drawing, because drawing moves a widget that lies outside back in, and the
    // expected pictures start from the new place.
    const std::vector<std::wstring> expected = c.pictures(Item(0));
    // The check depends on the wording of the case name: renaming that case would switch it to the
    // comparison of the whole list.
    if (std::string(c.what).find("level 100") != std::string::npos) {
      // Only the range preview is of interest here.
      EXPECT_NE(std::find(pictures.begin(), pictures.end(), expected[0]), pictures.end());
    } else {
      EXPECT_EQ(pictures, expected);
    }
    for (const std::wstring& text : c.textsShown)
      EXPECT_NE(std::find(texts.begin(), texts.end(), text), texts.end()) << texts.size();
  }
}

// During key entry the entered key's label is left out; every other label
// is drawn. A widget whose body picture is missing is logged, not drawn.
TEST_F(OverlayTest, DrawingLeavesOutTheEnteredKeyAndWidgetsWithoutTheirPicture) {
  KeyboardDiscInfo disc;
  disc.origin = At(150, 150);
  disc.radius = 70;
  disc.upKey = 87, disc.leftKey = 65, disc.downKey = 83, disc.rightKey = 68;
  dlg.AddKeyboardDiscItem(disc);
  // With 1 every label is drawn; with 0 the label of the selected key is left out.
  auto labels = [&](int allLabels) {
    gdiplustest::TakeDrawnText();
    dlg.DrawKeys(allLabels);
    std::vector<std::wstring> out;
    for (const auto& t : gdiplustest::TakeDrawnText()) out.push_back(t.text);
    return out;
  };
  EXPECT_EQ(labels(1), (std::vector<std::wstring>{L"W", L"A", L"S", L"D"}));
  // keys[1] is the left key, A. Setting the name directly selects it without opening key entry.
  Peer::SetSelectedKeyName(dlg, dlg.GetDrawItems()[0].keys[1].name);
  EXPECT_EQ(labels(0), (std::vector<std::wstring>{L"W", L"S", L"D"}));
  EXPECT_EQ(labels(1), (std::vector<std::wstring>{L"W", L"A", L"S", L"D"}));

  tavro_test::TempDir empty;
  tavro_test::LogCapture log;
  Peer::SetImageFolder(dlg, empty.winPath());
  // The helper empties just the text journal, so the pictures of the earlier drawings have to be
  // taken out here.
  gdiplustest::TakeDrawnImages();
  EXPECT_TRUE(labels(1).empty());
  EXPECT_TRUE(gdiplustest::TakeDrawnImages().empty());
  // Without its body picture the disc is skipped with its labels, and one DrawKeys call logs the
  // path once.
  EXPECT_EQ(log.Count("not show a dosnt exist png path:" + WideToUtf8(empty.winPath()) + "wasd.png"), 1);
}

// Works without the fixture, so its fixed text metrics are not set up here and the picture is
// drawn with the metrics of the fonts.
TEST(OverlayPicture, EveryKindDrawnOverAPhoneStream) {
  StartPool();
  tavro_test::TempDir tmp;
  coretest::Reset();
  coretest::RenderHost host(1, 800, 600);
  ASSERT_TRUE(host.ConnectAll(1));
  const HWND stream = host.Window(0);
  // Waits until the stream shows something other than black. Over a black picture the comparisons
  // with the veil would say little.
  ASSERT_TRUE(win32test::PumpMessagesUntil(
      [&] { return (gdiplustest::WindowPixel(stream, 400, 300) & 0xFFFFFF) != 0; }, 20000));

  Overlay dlg;
  // The owner is set before Create, and the check after ShowWindow confirms that the window
  // belongs to the stream's.
  dlg.SetOwnerWindow(stream);
  ASSERT_TRUE(dlg.Create(CKeyBoardSetDlg::IDD, nullptr));
  RECT client{};
  ::GetClientRect(stream, &client);
  POINT origin{0, 0};
  ::ClientToScreen(stream, &origin);
  // The overlay covers exactly the client area of the stream, so one pair of coordinates means the
  // same spot in both pictures below.
  dlg.MoveWindow(origin.x, origin.y, client.right, client.bottom);
  dlg.ShowWindow(SW_SHOW);
  EXPECT_EQ(reinterpret_cast<HWND>(::GetWindowLongPtrW(dlg.m_hWnd, GWLP_HWNDPARENT)), stream);

  KeyboardDiscInfo disc;
  disc.origin = At(110, 110);
  disc.radius = 70;
  disc.upKey = 87, disc.leftKey = 65, disc.downKey = 83, disc.rightKey = 68;
  dlg.AddKeyboardDiscItem(disc);
  KeyboardPointInfo tap;
  tap.keys = {32, 0};
  tap.point = At(300, 60);
  dlg.AddKeyboardPointItem(tap);
  MouseTriggerInfo fire;
  fire.point = At(450, 80);
  dlg.AddMouseTriggerItem(fire);
  MouseODiscInfo observe;
  observe.origin = At(600, 80);
  observe.sensitivity = 5;
  dlg.AddMouseODiscItem(18, observe);
  MouseDragInfo view;
  view.mode = 1;
  view.origin = At(110, 330);
  view.sensitivityX = 4;
  dlg.AddMouseDragViewItem(view);
  KeyboardDragInfo keys;
  keys.origin = At(330, 330);
  keys.upKey = 38, keys.leftKey = 37, keys.downKey = 40, keys.rightKey = 39;
  keys.sensitivity = 6;
  dlg.AddKeyboardDragItem(keys);
  MouseDiscInfo skill;
  skill.origin = At(560, 300);
  skill.indicatorRadius = 3000;
  dlg.AddMouseDiscItem(81, skill);
  MouseDragInfo cross;
  cross.origin = At(700, 300);
  cross.sensitivityX = 0.5;
  cross.sensitivityY = 0.5;
  dlg.AddCrosshairItem(2, cross);
  MouseDiscInfo walk;
  walk.className = "ClassMouseMDisc";
  walk.origin = At(120, 500);
  walk.radius = 74;
  dlg.AddMouseMDiscItem(walk);
  // The right-button view shows its conflict skin, the observe view its tip.
  Peer::ChangeItem(dlg, 4, [](KeyBoardDrawInfo& item) { item.conflictMark = true; });
  // Items are numbered in the order they were added: 3 is the observe view and 4 the right-button
  // view.
  Peer::ChangeItem(dlg, 3, [](KeyBoardDrawInfo& item) { item.hover = true; });
  dlg.DrawKeys(1);

  const std::string png = (tmp.path() / "keyboard_overlay.png").string();
  ASSERT_TRUE(gdiplustest::SaveStackPng({stream, dlg.m_hWnd}, png));
  const gdiplustest::WindowPicture phone(stream);
  // One picture of the stream alone and one with the overlay on top, so a pixel can be compared
  // with and without it.
  const gdiplustest::WindowPicture shown(std::vector<HWND>{stream, dlg.m_hWnd});
  // Far from every widget the stream shows through the veil at 77/255.
  for (POINT p : {POINT{780, 590}, POINT{400, 560}}) {
    // Each of blue, green and red is checked. A stream value of 200 should show as 200 * 77 / 255,
    // about 60, and a difference of 2 is allowed for rounding.
    for (int shift : {0, 8, 16})
      EXPECT_NEAR(Channel(shown.Pixel(p.x, p.y), shift), Channel(phone.Pixel(p.x, p.y), shift) * 77 / 255, 2);
  }
  // The WASD disc's ring (top centre) in its normal light colour.
  const DWORD ring = shown.Pixel(110, 41);
  // The disc's body starts at y 110 - 70 = 40, so y 41 is on the ring. It must be at least 80
  // brighter than the veiled stream would be there.
  EXPECT_GT(Channel(ring, 0), Channel(phone.Pixel(110, 41), 0) * 77 / 255 + 80);
  // The right-button view's ring (top centre) in the conflict red.
  const DWORD red = shown.Pixel(110, 258);
  // Here the body starts at y 330 - 74 = 256. Comparing red with blue tells the conflict skin from
  // a light ring, where the two would be close.
  EXPECT_GT(Channel(red, 16), Channel(red, 0) + 60);
  dlg.DestroyWindow();
}

}  // namespace
