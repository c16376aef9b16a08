// Window objects: creation through the message map, binding and temporary
// wrappers, destruction from another thread, placement, controls, menus and
// notifications a control handles itself.
#include <afxcmn.h>
#include <afxwin.h>
#include <gtest/gtest.h>
#include <win32/test/menu.h>
#include <win32/test/monitor.h>
#include <win32/test/window.h>

#include <future>
#include <thread>

namespace {

// Probe window whose handlers count what reaches them and whose OnCreate result can be scripted.
// The counters are plain ints, so they are read on the window's thread or after it has been
// joined.
class CProbeWnd : public CWnd {
 public:
  // Returned from OnCreate. WM_CREATE treats -1 as a refusal, so -1 makes CreateEx fail and 0 lets
  // it go on.
  int createResult = 0;
  int creates = 0, destroys = 0, ncDestroys = 0, timers = 0;
  std::vector<UINT> commands;

 protected:
  afx_msg int OnCreate(LPCREATESTRUCTW cs) {
    ++creates;
    // The base class runs first, and its own -1 wins over createResult.
    if (CWnd::OnCreate(cs) == -1) return -1;
    return createResult;
  }
  afx_msg void OnDestroy() {
    ++destroys;
    CWnd::OnDestroy();
  }
  // The timer is not killed here, so it goes on firing for as long as messages are pumped and the
  // window lives.
  afx_msg void OnTimer(UINT_PTR) { ++timers; }
  afx_msg void OnMenuCommand(UINT id) { commands.push_back(id); }
  // Last call for a window. It counts and does not delete the object, which lets tests keep probes
  // on the stack.
  void PostNcDestroy() override { ++ncDestroys; }
  DECLARE_MESSAGE_MAP()
};

// The command range includes both ends: ids 21, 22, 24 and 25 used below fall inside 20 to 30,
// while the edit control's id 40 does not.
BEGIN_MESSAGE_MAP(CProbeWnd, CWnd)
ON_WM_CREATE()
ON_WM_DESTROY()
ON_WM_TIMER()
ON_COMMAND_RANGE(20, 30, &CProbeWnd::OnMenuCommand)
END_MESSAGE_MAP()

class WndTest : public ::testing::Test {
 protected:
  // Monitors and scripted menus outlive a single test, so they are reset here, which also runs
  // after a failed ASSERT.
  void TearDown() override {
    win32test::UseDefaultMonitors();
    win32test::ResetMenus();
  }
};

TEST_F(WndTest, CreationGoesThroughTheMessageMapFromTheFirstMessage) {
  CProbeWnd w;
  ASSERT_TRUE(w.CreateEx(0, nullptr, L"probe", WS_POPUP, 0, 0, 100, 80, nullptr, nullptr));
  EXPECT_EQ(w.creates, 1);
  EXPECT_EQ(CWnd::FromHandlePermanent(w.m_hWnd), &w);
  w.SetTimer(3, 10);
  // The pump has to test the condition after each message: the 10 ms timer repeats, and a second
  // tick would break the count of exactly 1 below.
  win32test::PumpMessagesUntil([&] { return w.timers > 0; }, 5000);
  EXPECT_EQ(w.timers, 1);
  // Kept aside because m_hWnd no longer holds the handle once the window is destroyed.
  HWND h = w.m_hWnd;
  EXPECT_TRUE(w.DestroyWindow());
  EXPECT_EQ(w.destroys, 1);
  EXPECT_EQ(w.ncDestroys, 1);
  EXPECT_EQ(CWnd::FromHandlePermanent(h), nullptr);

  CProbeWnd refused;
  refused.createResult = -1;  // OnCreate refuses: no window
  EXPECT_FALSE(refused.CreateEx(0, nullptr, L"", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr));
  EXPECT_EQ(refused.m_hWnd, nullptr);
  // The window already exists when WM_CREATE is sent, so a refusal still tears it down and
  // PostNcDestroy runs once.
  EXPECT_EQ(refused.ncDestroys, 1);
}

TEST_F(WndTest, WindowsWithoutObjectsGetTemporaryWrappers) {
  HWND plain = CreateWindowExW(0, L"STATIC", L"plain", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(CWnd::FromHandlePermanent(plain), nullptr);
  // FromHandlePermanent only looks up objects bound to a window, whereas FromHandle makes a
  // temporary wrapper when there is none.
  CWnd* temp = CWnd::FromHandle(plain);
  ASSERT_NE(temp, nullptr);
  EXPECT_EQ(temp, CWnd::FromHandle(plain));  // the same wrapper while the thread keeps it
  CString text;
  temp->GetWindowText(text);
  EXPECT_STREQ(text, L"plain");
  EXPECT_EQ(CWnd::FromHandle(nullptr), nullptr);
  EXPECT_TRUE(IsWindow(plain));
  DestroyWindow(plain);

  // Attach binds without taking the window procedure; Detach lets go.
  HWND other = CreateWindowExW(0, L"STATIC", L"", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  CWnd bound;
  ASSERT_TRUE(bound.Attach(other));
  CWnd second;
  EXPECT_FALSE(second.Attach(other));  // one object per window
  EXPECT_EQ(CWnd::FromHandle(other), &bound);
  // After Detach the window is the caller's again. Were it still bound, the destructor of bound
  // would destroy it.
  EXPECT_EQ(bound.Detach(), other);
  EXPECT_TRUE(IsWindow(other));
  DestroyWindow(other);
}

TEST_F(WndTest, AnObjectDeletedOnAnotherThreadTakesItsWindowOnTheWindowsThread) {
  // Two hand-overs order the threads: made passes the object to this thread, and deleted tells the
  // owner that the delete and its check are over.
  std::promise<CProbeWnd*> made;
  std::promise<void> deleted;
  DWORD destroyedOn = 0;
  std::thread owner([&] {
    auto* w = new CProbeWnd;
    w->CreateEx(0, nullptr, L"", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr);
    // Copied before set_value, since the other thread may delete w as soon as it has the pointer.
    HWND h = w->m_hWnd;
    made.set_value(w);
    auto gone = deleted.get_future();
    // The window's thread must keep pumping, because the deleting thread waits for it to carry out
    // the destruction.
    win32test::PumpMessagesUntil([&] { return !IsWindow(h); }, 5000);
    // Stays 0 if the wait ran out with the window still there. It is read only after join, so it
    // needs no lock.
    destroyedOn = IsWindow(h) ? 0 : GetCurrentThreadId();
    // Keeps the thread alive until the check is done. A thread's windows die with it, so an early
    // exit could hide a delete that left the window behind.
    gone.wait();
  });
  CProbeWnd* w = made.get_future().get();
  HWND h = w->m_hWnd;
  delete w;  // the window is destroyed by its own thread while this one waits
  EXPECT_FALSE(IsWindow(h));
  deleted.set_value();
  owner.join();
  EXPECT_NE(destroyedOn, 0u);
}

TEST_F(WndTest, CenterWindowUsesTheOwnerOrTheWorkArea) {
  // One 1920x1080 monitor with 40 taken off its height, which leaves a work area of 1920x1040.
  win32test::SetMonitors({win32test::MakeMonitor({0, 0, 1920, 1080}, 40)});
  CWnd owner, box;
  ASSERT_TRUE(owner.CreateEx(0, nullptr, L"", WS_POPUP | WS_VISIBLE, 100, 100, 600, 400, nullptr, nullptr));
  ASSERT_TRUE(box.CreateEx(0, nullptr, L"", WS_POPUP, 0, 0, 200, 100, owner.m_hWnd, nullptr));
  CRect r;
  box.CenterWindow();
  box.GetWindowRect(&r);
  // The owner spans 100 to 700 across and 100 to 500 down, so its centre, and now that of the box,
  // is (400, 300).
  EXPECT_EQ(r.CenterPoint(), CPoint(400, 300));
  owner.ShowWindow(SW_HIDE);  // a hidden owner: the work area
  box.CenterWindow();
  box.GetWindowRect(&r);
  // (1920 - 200) / 2 = 860 and (1040 - 100) / 2 = 470.
  EXPECT_EQ(r.TopLeft(), CPoint(860, 470));
  // A window larger than the work area is kept inside it from the top left.
  box.MoveWindow(0, 0, 3000, 500);
  box.CenterWindow();
  box.GetWindowRect(&r);
  // Plain centring would give (1920 - 3000) / 2 = -540, which is clamped to the left edge of the
  // work area.
  EXPECT_EQ(r.left, 0);
}

// Button that takes its own BN_CLICKED by reflection: the parent receives the notification, offers
// it back to the control, and its own map entry is skipped once the control has handled it.
class CSelfClickButton : public CButton {
 public:
  int selfClicks = 0;
  int draws = 0;
  // An owner-drawn button is painted through this override, which the parent reaches by passing on
  // WM_DRAWITEM.
  void DrawItem(LPDRAWITEMSTRUCT) override { ++draws; }

 protected:
  afx_msg void OnClicked() { ++selfClicks; }
  DECLARE_MESSAGE_MAP()
};
BEGIN_MESSAGE_MAP(CSelfClickButton, CButton)
ON_BN_CLICKED_REFLECT(&CSelfClickButton::OnClicked)
END_MESSAGE_MAP()

TEST_F(WndTest, ControlsKeepStateAndMayHandleTheirOwnNotifications) {
  CProbeWnd parent;
  ASSERT_TRUE(parent.CreateEx(0, nullptr, L"", WS_POPUP, 0, 0, 300, 200, nullptr, nullptr));
  CButton check;
  ASSERT_TRUE(check.Create(L"c", WS_CHILD | WS_VISIBLE | BS_AUTOCHECKBOX, CRect(0, 0, 50, 20), &parent, 21));
  check.SendMessage(BM_CLICK);
  EXPECT_EQ(check.GetCheck(), BST_CHECKED);
  // Setting the state from code sends no BN_CLICKED, so the parent's command count below is still
  // 1.
  check.SetCheck(BST_UNCHECKED);
  EXPECT_EQ(check.GetCheck(), BST_UNCHECKED);
  ASSERT_EQ(parent.commands.size(), 1u);  // the click reached the parent's range entry
  EXPECT_EQ(parent.commands[0], 21u);

  CSelfClickButton self;
  ASSERT_TRUE(self.Create(L"s", WS_CHILD | BS_OWNERDRAW, CRect(0, 30, 50, 50), &parent, 22));
  self.SendMessage(BM_CLICK);
  EXPECT_EQ(self.selfClicks, 1);
  EXPECT_EQ(parent.commands.size(), 1u);  // handled by the control itself
  // hwndItem is what leads the parent to the control. The device context may be null because
  // DrawItem only counts.
  DRAWITEMSTRUCT dis{ODT_BUTTON, 22, 0, ODA_DRAWENTIRE, 0, self.m_hWnd, nullptr, {0, 0, 50, 20}, 0};
  EXPECT_TRUE(parent.SendMessage(WM_DRAWITEM, 22, reinterpret_cast<LPARAM>(&dis)));
  EXPECT_EQ(self.draws, 1);

  CEdit edit;
  ASSERT_TRUE(edit.Create(WS_CHILD, CRect(0, 60, 100, 80), &parent, 40));
  edit.SetWindowText(L"hello");
  // The end is exclusive: 1 to 3 selects "el", which ReplaceSel turns into "EL".
  edit.SetSel(1, 3);
  int start = 0, end = 0;
  edit.GetSel(start, end);
  EXPECT_EQ(start, 1);
  EXPECT_EQ(end, 3);
  edit.ReplaceSel(L"EL");
  CString text;
  edit.GetWindowText(text);
  EXPECT_STREQ(text, L"hELlo");
  EXPECT_EQ(parent.GetDlgItem(40), &edit);
}

TEST_F(WndTest, MenusOfTheFrameworkShowAndDestroyTheirHandles) {
  CProbeWnd owner;
  ASSERT_TRUE(owner.CreateEx(0, nullptr, L"", WS_POPUP | WS_SYSMENU, 0, 0, 10, 10, nullptr, nullptr));
  // Taken after the owner is created, so that only menus made from here on count.
  const int before = win32test::LiveMenus();
  {
    CMenu tray;
    ASSERT_TRUE(tray.CreatePopupMenu());
    tray.AppendMenu(MF_STRING, 24, L"显示");
    tray.AppendMenu(MF_STRING, 25, L"退出");
    CString label;
    tray.GetMenuString(25, label, MF_BYCOMMAND);
    EXPECT_STREQ(label, L"退出");
    // The choice is scripted beforehand because TrackPopupMenu returns only once the menu has
    // closed.
    win32test::ScriptMenuChoice(25);
    EXPECT_TRUE(tray.TrackPopupMenu(TPM_LEFTBUTTON, 5, 5, &owner));
    // The chosen command is posted to the owner, not sent, so it arrives only when messages are
    // pumped.
    win32test::PumpPendingMessages();
    ASSERT_EQ(owner.commands.size(), 1u);
    EXPECT_EQ(owner.commands[0], 25u);
  }
  CMenu* sys = owner.GetSystemMenu(FALSE);  // a temporary: it does not destroy the window menu
  ASSERT_NE(sys, nullptr);
  sys->AppendMenu(MF_SEPARATOR);
  EXPECT_TRUE(IsMenu(sys->m_hMenu));
  // The one extra menu is the window's own copy of the system menu, made by GetSystemMenu(FALSE).
  // It goes when the window is destroyed.
  EXPECT_EQ(win32test::LiveMenus(), before + 1);  // the popup went with its object
  owner.DestroyWindow();
  EXPECT_EQ(win32test::LiveMenus(), before);
}

}  // namespace

// A tool tip is an owned pop-up that keeps its settings; relayed messages are
// taken without effect, and it goes with its owner.
TEST_F(WndTest, ToolTipKeepsItsSettingsAndGoesWithItsOwner) {
  CWnd owner;
  ASSERT_TRUE(owner.CreateEx(0, nullptr, L"owner", WS_POPUP, 0, 0, 200, 100, nullptr, nullptr));
  CToolTipCtrl tip;
  ASSERT_TRUE(tip.Create(&owner));
  EXPECT_EQ(::GetWindow(tip.m_hWnd, GW_OWNER), owner.m_hWnd);
  EXPECT_FALSE(tip.IsWindowVisible());
  EXPECT_NE(tip.GetExStyle() & WS_EX_TOPMOST, 0u);
  EXPECT_EQ(tip.GetDelayTime(TTDT_INITIAL), 500);
  tip.Activate(TRUE);
  // A COLORREF is laid out as 0x00BBGGRR, so this is pure blue.
  tip.SetTipTextColor(0x00FF0000);
  tip.SetDelayTime(150);
  EXPECT_EQ(tip.GetTipTextColor(), 0x00FF0000u);
  EXPECT_EQ(tip.GetDelayTime(TTDT_INITIAL), 150);
  // The one-argument SetDelayTime derives the other times from the initial one: ten times 150 is
  // 1500 for autopop, and a fifth of it is 30 for reshow.
  EXPECT_EQ(tip.GetDelayTime(TTDT_AUTOPOP), 1500);
  EXPECT_EQ(tip.GetDelayTime(TTDT_RESHOW), 30);
  MSG msg{owner.m_hWnd, WM_MOUSEMOVE, 0, MAKELPARAM(5, 5), 0, {5, 5}};
  tip.RelayEvent(&msg);
  HWND tipWindow = tip.m_hWnd;
  owner.DestroyWindow();
  EXPECT_FALSE(::IsWindow(tipWindow));
  EXPECT_EQ(tip.m_hWnd, nullptr);
}
