// The floating button group: template 142, its eleven buttons, the popup's
// grid and the follower that closes it when the user turns away.
#include "PrewGroupBtDlg.h"

#include <mutex>

#include "MainDlgServices.h"
#include "PreviewBaseDlgMessages.h"
#include "SkinControls.h"
#include "LoadSettings.h"
#include "common/commonfun/SystemFacts.h"
#include "common/commonfun/ToolbarOrder.h"
#include "common/path_mgr/PathMgr.h"
#include "common/task/ThreadStarter.h"
#include "common/ui/LiveWindow.h"

namespace {

// Ties a control to its pictures, to the key by which the preview offers it in the group, and to
// the code posted when it is pressed.
struct GroupButton {
  UINT id;
  const wchar_t* caption;
  const wchar_t *normal, *hot, *pressed;  // null: no pictures
  const char* key;
  GroupCommand code;  // posted to the preview
  // True closes the popup after a press. Volume and phone switching leave it open, ready for the
  // next press.
  bool hides;
};

// In member order.
using GroupButtonId = CPrewGroupBtDlg::ButtonId;
// A row's index is also its index in m_buttons, and it sets the button's place in the dialog
// template.
constexpr GroupButton kButtons[CPrewGroupBtDlg::kButtonCount] = {
    {GroupButtonId::kKeyMappingButton, L"wasd设置", L"keyboard.png", L"keyboard_hot.png", L"keyboard.png",
     "show-wasd-bt", kGroupKeyMapping, true},
    {GroupButtonId::kVolumeUpButton, L"音量+", L"vol+.png", L"vol_hot+.png", L"vol+.png", "show-vol-up-bt",
     kGroupVolumeUp, false},
    {GroupButtonId::kVolumeDownButton, L"音量-", L"vol-.png", L"vol_hot-.png", L"volt-.png", "show-vol-down-bt",
     kGroupVolumeDown, false},
    {GroupButtonId::kInstallButton, L"安装", L"install.png", L"install_hot.png", L"install.png", "show-install-bt",
     kGroupInstall, true},
    {GroupButtonId::kRotateButton, L"旋转", L"rotate.png", L"rotate_hot.png", L"rotate.png",
     ToolbarGroupKey(ToolbarButton::kRotate), kGroupRotate, true},
    {GroupButtonId::kShakeButton, L"摇一摇", L"shake.png", L"shake_hot.png", L"shake.png", "show-shake-bt", kGroupShake,
     true},
    {GroupButtonId::kCaptureButton, L"截图", L"capture.png", L"capture_hot.png", L"capture.png",
     ToolbarGroupKey(ToolbarButton::kCapture), kGroupScreenshot, true},
    {GroupButtonId::kPrevDeviceButton, L"上一台", L"prev_dev.png", L"prev_dev_hot.png", L"prev_dev.png",
     ToolbarGroupKey(ToolbarButton::kPreviousPhone), kGroupPreviousPhone, false},
    {GroupButtonId::kNextDeviceButton, L"下一台", L"next_dev.png", L"next_dev_hot.png", L"next_dev.png",
     ToolbarGroupKey(ToolbarButton::kNextPhone), kGroupNextPhone, false},
    {GroupButtonId::kArrangeButton, L"排列", L"sort_preview.png", L"sort_preview_hot.png", L"sort_preview.png",
     "show-sortwnd-bt", kGroupArrange, false},
    {GroupButtonId::kFloatingBallButton, L"悬浮球", nullptr, nullptr, nullptr,
     ToolbarGroupKey(ToolbarButton::kFloatingBall), kGroupFloatingBall, false},
};

// Gives -1 for an id without a row. OnGroupCommand and SetButtonPictures allow for that, but
// CollectGroupButtonsLocked uses the index unchecked, so an id added to kCellOrder needs a row in
// kButtons.
int ButtonIndexOf(UINT id) {
  for (int i = 0; i < CPrewGroupBtDlg::kButtonCount; ++i)
    if (kButtons[i].id == id) return i;
  return -1;
}

// Pictures given at initialisation and the order of the popup's cells.
constexpr UINT kPictureOrder[] = {GroupButtonId::kVolumeUpButton,   GroupButtonId::kVolumeDownButton,
                                  GroupButtonId::kCaptureButton,    GroupButtonId::kRotateButton,
                                  GroupButtonId::kInstallButton,    GroupButtonId::kShakeButton,
                                  GroupButtonId::kArrangeButton,    GroupButtonId::kKeyMappingButton,
                                  GroupButtonId::kPrevDeviceButton, GroupButtonId::kNextDeviceButton};
// Earlier ids get earlier cells, filled downwards and then column by column. The floating ball is
// in this list but not in the picture list, since its row has no pictures.
constexpr UINT kCellOrder[] = {
    GroupButtonId::kFloatingBallButton, GroupButtonId::kKeyMappingButton, GroupButtonId::kVolumeUpButton,
    GroupButtonId::kVolumeDownButton,   GroupButtonId::kInstallButton,    GroupButtonId::kRotateButton,
    GroupButtonId::kArrangeButton,      GroupButtonId::kShakeButton,      GroupButtonId::kCaptureButton,
    GroupButtonId::kPrevDeviceButton,   GroupButtonId::kNextDeviceButton};

// With these flags SetWindowPos ignores its position and size arguments, so the calls change only
// the Z-order.
constexpr UINT kNoMoveNoSize = SWP_NOMOVE | SWP_NOSIZE;

HWND MainWindow() {
  MainDlgRef main;
  return main.PublishedWindow();
}

// Whether `lower` is met walking the windows below `upper`.
bool BelowInZOrder(HWND upper, HWND lower) {
  // GW_HWNDNEXT steps to the next window down, so the walk ends with null at the bottom of the
  // Z-order.
  for (HWND h = ::GetWindow(upper, GW_HWNDNEXT); h; h = ::GetWindow(h, GW_HWNDNEXT))
    if (h == lower) return true;
  return false;
}

// The user turned away from the open popup: a window went, the preview came
// above it, or the front window is another process's or the main window.
bool UserTurnedAway(HWND popup, HWND owner, HWND main) {
  // Null handles count as gone too, so the popup cannot stay open without its preview or the main
  // window.
  if (!::IsWindow(popup) || !owner || !::IsWindow(owner) || !main || !::IsWindow(main)) return true;
  if (!BelowInZOrder(popup, owner)) return true;
  const HWND front = ::GetForegroundWindow();
  DWORD process = 0;
  if (front) ::GetWindowThreadProcessId(front, &process);
  // No foreground window at all also counts as turning away. The preview itself may be in front
  // without closing the popup, as long as it stays below it in the Z-order.
  return !front || process != ::GetCurrentProcessId() || front == main;
}

}  // namespace

BEGIN_MESSAGE_MAP(CPrewGroupBtDlg, CDialogEx)
ON_WM_CREATE()
ON_WM_PAINT()
ON_WM_SIZE()
ON_WM_TIMER()
ON_WM_DESTROY()
ON_MESSAGE(kShowGroupMessage, &CPrewGroupBtDlg::OnShowGroupMessage)
ON_COMMAND_RANGE(kVolumeUpButton, kFloatingBallButton, &CPrewGroupBtDlg::OnGroupCommand)
END_MESSAGE_MAP()

void CPrewGroupBtDlg::RegisterTemplate() {
  // Each constructor comes here; the first registers the template for the whole process, and a
  // second thread arriving meanwhile waits until that is done.
  static std::once_flag once;
  std::call_once(once, [] {
    afx::DialogTemplate t;
    t.style = WS_POPUP | WS_CLIPCHILDREN;
    t.exStyle = WS_EX_TOOLWINDOW;
    t.cx = 156;
    t.cy = 129;
    for (int i = 0; i < kButtonCount; ++i) {
      // Five rows to a column: button 7 is in column 1, row 2, at x = 54, y = 52. LayoutGroup
      // later moves the buttons of the group to its own grid.
      const int x = 4 + (i / 5) * 50, y = 4 + (i % 5) * 24;
      t.items.push_back(
          {L"BUTTON", kButtons[i].caption, kButtons[i].id, WS_CHILD | WS_VISIBLE | BS_OWNERDRAW, 0, x, y, 46, 22});
    }
    AfxRegisterDialogTemplate(IDD, t);
  });
}

CPrewGroupBtDlg::CPrewGroupBtDlg() : CDialogEx(IDD, nullptr) { RegisterTemplate(); }

// The popup's modal loop ends before the object goes: nothing else ends it.
CPrewGroupBtDlg::~CPrewGroupBtDlg() {
  // Set before the popup is looked up, while OnInitDialog stores m_popup before it reads m_ending.
  // A popup made at this very moment is therefore closed by one side or the other.
  m_ending = true;
  m_shown = 0;
  if (HWND popup = m_popup.load(); IsLiveWindow(popup)) ::SendMessageW(popup, WM_CLOSE, 0, 0);
  std::unique_lock<CheckedMutex> lock(m_modalLock);
  // The wait lets go of the lock while it sleeps, so the ending run can take it to count itself
  // off. With no run going it returns at once.
  m_modalEnded.wait(lock, [this] {
    m_modalLock.AssertHeld();
    return m_modalRunning == 0;
  });
}

void CPrewGroupBtDlg::DoDataExchange(CDataExchange* dx) {
  CDialogEx::DoDataExchange(dx);
  for (int i = 0; i < kButtonCount; ++i) DDX_Control(dx, static_cast<int>(kButtons[i].id), m_buttons[i].button);
}

void CPrewGroupBtDlg::StartModal() {
  {
    // A second press before the popup's window exists finds the first
    // still starting: that one shows the popup.
    std::lock_guard<CheckedMutex> lock(m_modalLock);
    if (m_modalRunning > 0) return;
    // Counted before the thread starts. If the thread counted itself, the destructor could find 0
    // and finish while the thread was still on its way to using this object.
    ++m_modalRunning;
  }
  // Counted: the destructor waits until no modal run holds this.
  auto ended = [this] {
    std::lock_guard<CheckedMutex> lock(m_modalLock);
    --m_modalRunning;
    // Notified with the lock held: the destructor cannot leave its wait before the lock is
    // released, so the condition variable still exists during this call.
    m_modalEnded.notify_all();
  };
  const bool started = StartDetachedThread(L"group buttons", [this, ended] {
    // The local's destructor counts the run off once DoModal has returned, as the last use of this
    // object on the thread.
    struct Ended {
      decltype(ended) end;
      ~Ended() { end(); }
    } count{ended};
    DoModal();
  });
  // The lambda never ran, so its count is taken back here. Otherwise the destructor would wait
  // forever and later presses would return at the check above.
  if (!started) ended();
}

int CPrewGroupBtDlg::OnCreate(LPCREATESTRUCTW cs) { return OnCreateRoundCorners(this, cs); }

BOOL CPrewGroupBtDlg::OnInitDialog() {
  CDialogEx::OnInitDialog();
  // From here on other threads can reach the popup through m_popup.
  m_popup = m_hWnd;
  if (m_ending) {  // its preview went while the popup was being made
    EndDialog(IDCANCEL);
    return TRUE;
  }
  // Must be set before the pictures are loaded, since SetButtonPictures does nothing while the
  // folder is empty.
  m_resDir = CString(PathMgr::Instance()->GetExeDir().c_str()) + L"res\\";
  for (UINT id : kPictureOrder) SetButtonPictures(ButtonIndexOf(id));
  // Carries out the request that RequestShow stored before the popup existed. This is already the
  // popup's thread, so the group is shown directly, without a message.
  ShowGroup(m_showRequested);
  return TRUE;
}

void CPrewGroupBtDlg::SetButtonPictures(int index) {
  // Skips unknown ids, buttons without a window and the floating ball, whose row has no pictures.
  if (index < 0 || m_resDir.IsEmpty() || !m_buttons[index].button.m_hWnd || !kButtons[index].normal) return;
  const GroupButton& b = kButtons[index];
  m_buttons[index].button.SetImages(m_resDir + b.normal, m_resDir + b.hot, m_resDir + b.pressed, m_resDir + b.normal);
}

BOOL CPrewGroupBtDlg::PreTranslateMessage(MSG* msg) {
  // Swallowed before the dialog sees them: Enter and Escape would otherwise act as OK and Cancel
  // and could end the modal loop, and Space would press the focused button.
  if (msg->message == WM_KEYDOWN && (msg->wParam == VK_RETURN || msg->wParam == VK_ESCAPE || msg->wParam == VK_SPACE))
    return TRUE;
  return CDialogEx::PreTranslateMessage(msg);
}

// Nothing is drawn, but CPaintDC validates the window; without it WM_PAINT would keep coming.
void CPrewGroupBtDlg::OnPaint() { CPaintDC dc(this); }

void CPrewGroupBtDlg::OnSize(UINT type, int cx, int cy) {
  CDialogEx::OnSize(type, cx, cy);
  if (g_osVersionCode >= kOsVersionWindows11 || !m_hWnd) return;
  // The region is in window coordinates, so it is built from the whole window's size and not from
  // the client size in cx and cy. The system owns the region after SetWindowRgn, so it is not
  // deleted here.
  RECT r{};
  GetWindowRect(&r);
  ::SetWindowRgn(m_hWnd, ::CreateRoundRectRgn(0, 0, r.right - r.left, r.bottom - r.top, 5, 5), TRUE);
}

void CPrewGroupBtDlg::OnGroupCommand(UINT id) {
  const int index = ButtonIndexOf(id);
  if (index < 0) return;
  // Posted, not sent, so the popup's thread does not wait while the preview runs the command.
  if (HWND owner = m_ownerWnd.load())
    ::PostMessageW(owner, WM_PREW_HOTKEY_CMD, kButtons[index].code, 0);
  if (!kButtons[index].hides) return;
  // The follower sees the popup closed and parks it.
  m_shown = 0;
  ShowWindow(SW_HIDE);
}

void CPrewGroupBtDlg::Park(HWND popup) {
  ::SetWindowPos(popup, nullptr, -100, -100, 10, 10, SWP_NOZORDER | SWP_NOACTIVATE);
  ::ShowWindow(popup, SW_HIDE);
}

// Taking a button out closes the popup, which is laid out anew when next shown. Adding one leaves
// an open popup as it is until the next LayoutGroup.
void CPrewGroupBtDlg::SetButtonInGroup(std::string key, int inGroup) {
  for (int i = 0; i < kButtonCount; ++i)
    if (key == kButtons[i].key) m_buttons[i].inGroup = inGroup;
  if (inGroup) return;
  m_shown = 0;
  if (HWND popup = m_popup.load(); IsLiveWindow(popup)) Park(popup);
}

// Takes the lock for callers that do not hold it. LayoutGroup holds it already and calls the
// Locked form directly.
int CPrewGroupBtDlg::CollectGroupButtons() {
  std::lock_guard<CheckedMutex> guard(m_layoutLock);
  return CollectGroupButtonsLocked();
}

int CPrewGroupBtDlg::CollectGroupButtonsLocked() {
  m_layoutLock.AssertHeld();
  m_visibleButtons.clear();
  int n = 0;
  for (UINT id : kCellOrder) {
    const int index = ButtonIndexOf(id);
    // Positions are packed, so a button outside the group leaves no gap: with only volume up and
    // capture offered, they get positions 0 and 1.
    if (m_buttons[index].inGroup) m_visibleButtons[n++] = &m_buttons[index].button;
  }
  return n;
}

void CPrewGroupBtDlg::LayoutGroup() {
  std::lock_guard<CheckedMutex> guard(m_layoutLock);
  HWND popup = m_popup.load();
  const int n = CollectGroupButtonsLocked();
  // One, two or three columns of 44 plus a margin of 4, with at most five rows of 50. Three
  // buttons give 48 by 154, seven give 92 by 254.
  const int width = n <= 5 ? 48 : n <= 10 ? 92 : 136;
  const int height = n <= 5 ? n * 50 + 4 : 254;
  if (popup) ::SetWindowPos(popup, nullptr, m_anchorX + 2, m_anchorY, width, height, SWP_NOZORDER | SWP_NOREDRAW);
  // Hidden first, so that a button no longer in the group does not stay visible from the last
  // layout.
  for (Entry& e : m_buttons)
    if (e.button.m_hWnd) ::ShowWindow(e.button.m_hWnd, SW_HIDE);
  m_cells.clear();
  for (int p = 0; p < kButtonCount; ++p) {
    // Position 7 is column 1, row 2: left 48, top 104, right 88, bottom 150.
    const int left = (p / 5) * 44 + 4, top = (p % 5) * 50 + 4;
    m_cells[p] = RECT{left, top, left + 40, top + 46};
  }
  for (const auto& [position, button] : m_visibleButtons) {
    auto cell = m_cells.find(position);
    // A button without a window is passed over but keeps its position, so its cell stays empty.
    if (position < 0 || !button->m_hWnd || cell == m_cells.end()) continue;
    const RECT& c = cell->second;
    ::MoveWindow(button->m_hWnd, c.left, c.top, c.right - c.left, c.bottom - c.top, TRUE);
    ::ShowWindow(button->m_hWnd, SW_SHOW);
  }
}

// Only stores where to show the group and for which window; ShowGroup or a new popup's
// OnInitDialog does the showing.
void CPrewGroupBtDlg::RequestShow(const ShowOptions& options) {
  m_anchorX = options.anchorX;
  m_anchorY = options.anchorY;
  m_ownerWnd = options.ownerWnd;
  m_showRequested = 1;
}

void CPrewGroupBtDlg::ShowGroup(int show) {
  HWND popup = m_popup.load();
  HWND owner = m_ownerWnd.load();
  // A missing owner or main window turns a request to show into hiding.
  if (!show || !owner || !MainWindow()) {
    m_shown = 0;
    if (popup) ::ShowWindow(popup, SW_HIDE);
    return;
  }
  // The popup is not made yet; its OnInitDialog will show the group.
  if (!popup) return;
  // Showing sets a timer and the follower's state, which belong to the popup's thread. A call from
  // another thread is therefore sent there as a message and waits until it has been handled.
  if (::GetWindowThreadProcessId(popup, nullptr) != ::GetCurrentThreadId()) {
    ::SendMessageW(popup, kShowGroupMessage, 0, 0);
    return;
  }
  ShowBesideOwner(popup, owner);
}

LRESULT CPrewGroupBtDlg::OnShowGroupMessage(WPARAM, LPARAM) {
  // The owner, main window and popup are checked again, since they may have changed before the
  // message was handled.
  ShowGroup(1);
  return 0;
}

void CPrewGroupBtDlg::ShowBesideOwner(HWND popup, HWND owner) {
  // An open popup's follower ends first, as the user turning away ends it.
  m_shown = 0;
  // This also has to precede the style check below: ending the old follower gives the owner its
  // top-most place back, so the check sees the owner's real state and remembers it for the new
  // follower.
  if (m_following) EndFollowing(popup, true);
  bool ownerWasTopMost = false;
  // A top-most owner would lie above the popup once that drops to the normal windows, and the
  // follower would take this for the user turning away. EndFollowing restores the place.
  if (::GetWindowLongW(owner, GWL_EXSTYLE) & WS_EX_TOPMOST) {
    ::SetWindowPos(owner, HWND_NOTOPMOST, 0, 0, 0, 0, kNoMoveNoSize);
    ownerWasTopMost = true;
  }
  LayoutGroup();
  ::ShowWindow(popup, SW_HIDE);
  ::ShowWindow(popup, SW_SHOW);
  // Lifted above every window without staying top-most.
  ::SetWindowPos(popup, HWND_TOPMOST, 0, 0, 0, 0, kNoMoveNoSize);
  ::SetWindowPos(popup, HWND_NOTOPMOST, 0, 0, 0, 0, kNoMoveNoSize);
  ::SetForegroundWindow(popup);
  StartFollowing(popup, ownerWasTopMost);
}

void CPrewGroupBtDlg::StartFollowing(HWND popup, bool ownerWasTopMost) {
  m_ownerWasTopMost = ownerWasTopMost;
  m_followTicked = false;
  // True only while a timer is running; FollowOwner and OnDestroy act only then.
  m_following = ::SetTimer(popup, kFollowTimer, kFollowPeriodMs, nullptr) != 0;
}

void CPrewGroupBtDlg::OnTimer(UINT_PTR id) {
  if (id == kFollowTimer) {
    FollowOwner();
    return;
  }
  CDialogEx::OnTimer(id);
}

void CPrewGroupBtDlg::FollowOwner() {
  if (!m_following) return;  // a tick that was due when the follower ended
  const HWND popup = m_hWnd;
  if (!m_followTicked) {
    // The popup counts as open from the first tick on.
    m_followTicked = true;
    // ShowBesideOwner left this at 0. Without setting it here, the check below would end the
    // follower on its first tick.
    m_shown = 1;
    m_followMain = MainWindow();
  }
  // A command that closes the popup, or a button taken out of the group, only clears m_shown; the
  // next tick notices it and ends the follower.
  if (!m_shown || UserTurnedAway(popup, m_ownerWnd.load(), m_followMain)) EndFollowing(popup, true);
}

void CPrewGroupBtDlg::EndFollowing(HWND popup, bool park) {
  ::KillTimer(popup, kFollowTimer);
  // KillTimer does not remove a WM_TIMER already in the queue; this flag makes FollowOwner ignore
  // it.
  m_following = false;
  // OnDestroy passes false, since a window being destroyed need not be moved away.
  if (park && ::IsWindow(popup)) Park(popup);
  const HWND owner = m_ownerWnd.load();
  // Only an owner that was top-most when the popup opened is brought to the front and made
  // top-most again; otherwise the foreground is left as the user chose it.
  if (m_ownerWasTopMost && IsLiveWindow(owner)) {
    ::SetForegroundWindow(owner);
    ::SetWindowPos(owner, HWND_TOPMOST, 0, 0, 0, 0, kNoMoveNoSize);
  }
  m_shown = 0;
}

void CPrewGroupBtDlg::OnDestroy() {
  // A popup that goes while open gives its owner its place back.
  if (m_following) EndFollowing(m_hWnd, false);
  CDialogEx::OnDestroy();
}
