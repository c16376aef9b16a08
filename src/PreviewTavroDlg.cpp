// The product preview: the preview window the main window makes for every
// phone, with its buttons and their layout.
#include "PreviewControls.h"
#include "PreviewTavroDlg.h"
#include "common/commonfun/ToolbarOrder.h"
#include "common/task/ScopedBusy.h"
#include "common/xlog/XLog.h"

namespace {

constexpr UINT kIconResource = 126;
// SWP_NOZORDER | SWP_FRAMECHANGED | the bit the system adds when a window is
// maximised or restored.
constexpr UINT kMaxRestoreFlags = 0x8024;

// Colours of the latency figure, chosen in OnCtlColor: 119 ms and below is green, 120 to 300
// yellow, 301 and above red.
constexpr COLORREF kLatencyGreen = RGB(18, 198, 2);
constexpr COLORREF kLatencyYellow = RGB(255, 120, 22);
constexpr COLORREF kLatencyRed = RGB(255, 58, 15);

// A rectangle without positive width and height. The right column's layout reads an empty overflow
// as "every button so far had room".
bool Empty(const RECT& r) { return r.right - r.left <= 0 || r.bottom - r.top <= 0; }

// Moves and shows a button; with a picture size it also draws at that size.
void PlaceButton(CPngButtonEx& b, int x, int y, int w, int h, bool pictureToo = true) {
  // Layout can run while a control has no window yet, so such a button is skipped rather than
  // moved.
  if (!b.m_hWnd) return;
  // The picture size is set before the move, so the repaint that MoveWindow asks for already draws
  // at the new size.
  if (pictureToo) b.SetImageSize(w, h);
  ::MoveWindow(b.m_hWnd, x, y, w, h, TRUE);
  ::ShowWindow(b.m_hWnd, SW_SHOW);
}

void Hide(CWnd& w) {
  if (w.m_hWnd) ::ShowWindow(w.m_hWnd, SW_HIDE);
}

}  // namespace

// kSyncStateMessage and kMaxRestoreMessage are this window's own: SetSyncState and
// UpdateMaxRestoreButton send them from other threads, so that the picture swaps run on the thread
// that owns the buttons.
BEGIN_MESSAGE_MAP(CPreviewTavroDlg, CPreviewBaseDlg)
ON_WM_SIZE()
ON_WM_PAINT()
ON_WM_CTLCOLOR()
ON_WM_LBUTTONDOWN()  // the base's handler
ON_WM_LBUTTONUP()
ON_WM_MOVE()  // the base's: default processing
ON_WM_WINDOWPOSCHANGED()
ON_BN_CLICKED(kCloseId, &CPreviewTavroDlg::OnCloseButton)
ON_BN_CLICKED(kBackId, &CPreviewTavroDlg::OnBackButton)
ON_BN_CLICKED(kHomeId, &CPreviewTavroDlg::OnHomeButton)
ON_BN_CLICKED(kSelectId, &CPreviewTavroDlg::OnSelectButton)
ON_BN_CLICKED(kMaxId, &CPreviewTavroDlg::OnMaxButton)
ON_BN_CLICKED(kMinId, &CPreviewTavroDlg::OnMinButton)
ON_BN_CLICKED(kReconnectId, &CPreviewTavroDlg::OnReconnectButton)
ON_BN_CLICKED(kVolumeUpId, &CPreviewTavroDlg::OnVolumeUpButton)
ON_BN_CLICKED(kVolumeDownId, &CPreviewTavroDlg::OnVolumeDownButton)
ON_BN_CLICKED(kCaptureId, &CPreviewTavroDlg::OnCaptureButton)
ON_BN_CLICKED(kRotateId, &CPreviewTavroDlg::OnRotateButton)
ON_BN_CLICKED(kTopMostId, &CPreviewTavroDlg::OnTopMostButton)
ON_BN_CLICKED(kSyncId, &CPreviewTavroDlg::OnSyncButton)
ON_BN_CLICKED(kQualityButtonId, &CPreviewTavroDlg::OnQualityButton)
ON_BN_CLICKED(kGroupId, &CPreviewTavroDlg::OnGroupButton)
ON_BN_CLICKED(kFloatingBallId, &CPreviewTavroDlg::OnFloatingBallButton)
ON_BN_CLICKED(kArrangeId, &CPreviewTavroDlg::OnArrangeButton)
ON_BN_CLICKED(kPrevId, &CPreviewTavroDlg::OnPrevButton)
ON_BN_CLICKED(kNextId, &CPreviewTavroDlg::OnNextButton)
ON_MESSAGE(WM_PREW_HOTKEY_CMD, &CPreviewTavroDlg::OnHotkeyCmd)
ON_MESSAGE(kSyncStateMessage, &CPreviewTavroDlg::OnSyncStateMessage)
ON_MESSAGE(kMaxRestoreMessage, &CPreviewTavroDlg::OnMaxRestoreMessage)
END_MESSAGE_MAP()

CPreviewTavroDlg::CPreviewTavroDlg() { m_hIcon = AfxGetApp() ? AfxGetApp()->LoadIcon(kIconResource) : nullptr; }

CPreviewTavroDlg::~CPreviewTavroDlg() = default;

void CPreviewTavroDlg::DoDataExchange(CDataExchange* dx) {
  CPreviewBaseDlg::DoDataExchange(dx);
  DDX_Control(dx, kTitleStaticId, m_titleStatic);
  DDX_Control(dx, kLatencyBadgeId, m_latencyBadge);
  DDX_Control(dx, kLatencyTextId, m_latencyText);
  DDX_Control(dx, kQualityButtonId, m_qualityButton);
  DDX_Control(dx, kHintStaticId, m_hintStatic);
  DDX_Control(dx, kSideBarId, m_sideBarButton);
  DDX_Control(dx, kTopMostId, m_topMostButton);
  DDX_Control(dx, kIconStaticId, m_iconStatic);
  // A button listed here gets its window handle from DDX_Control. Until that has run its m_hWnd is
  // null, and the placing and hiding helpers pass over it.
  const std::pair<UINT, CPngButtonEx*> buttons[] = {
      {kCloseId, &m_closeButton},     {kMaxId, &m_maxButton},       {kMinId, &m_minButton},
      {kHomeId, &m_homeButton},       {kSelectId, &m_selectButton}, {kCaptureId, &m_captureButton},
      {kRotateId, &m_rotateButton},   {kSyncId, &m_syncButton},     {kArrangeId, &m_arrangeButton},
      {kPrevId, &m_prevButton},       {kNextId, &m_nextButton},     {kGroupId, &m_groupButton},
      {kFloatingBallId, &m_floatingBallButton},
  };
  for (auto [id, button] : buttons) DDX_Control(dx, static_cast<int>(id), *button);
}

BOOL CPreviewTavroDlg::OnInitDialog() {
  CPreviewBaseDlg::OnInitDialog();
  // Both stay hidden and disabled: the layouts in this file may hide them again but do not show
  // them.
  for (CPngButtonEx* b : {&m_sideBarButton, &m_arrangeButton}) {
    if (!b->m_hWnd) continue;
    b->ShowWindow(SW_HIDE);
    b->EnableWindow(FALSE);
  }
  // Without the pictures' directory the window still opens, with its tooltips but with no toolbar
  // pictures and no sync state applied.
  if (m_resDir.IsEmpty()) {
    XLOG(LV_ERR, L"get resources dir fail");
  } else {
    LoadToolbarPictures();
    // The flags come from the record itself, so keepFlags is true and only the button is brought
    // in line with them.
    if (std::shared_ptr<const DEVICEINFO> device = Device()) SetSyncState(device->syncRunning, device->inSyncGroup, true);
  }
  EnableToolTips(TRUE);
  if (m_toolTip.m_hWnd) {
    const std::pair<CWnd*, const wchar_t*> tips[] = {{&m_topMostButton, L"窗口置顶"}, {&m_homeButton, L"主页"},
                                                     {&m_selectButton, L"选择"},      {&m_closeButton, L"关闭"},
                                                     {&m_maxButton, L"最大化"},       {&m_minButton, L"最小化"}};
    for (auto [control, text] : tips) m_toolTip.AddTool(control, text);
  }
  return TRUE;
}

void CPreviewTavroDlg::LoadToolbarPictures() {
  SetButtonPictures(&m_closeButton, L"closebtn.png", L"closebtn_hot.png", L"");
  SetButtonPictures(&m_maxButton, L"maxbtn.png", L"maxbtn_hot.png", L"");
  SetButtonPictures(&m_minButton, L"minbtn.png", L"minbtn_hot.png", L"");
  SetButtonPictures(&m_homeButton, L"home.png", L"home_hot.png", L"");
  SetButtonPictures(&m_selectButton, L"appselect.png", L"appselect_hot.png", L"");
  SetButtonPictures(&m_latencyBadge, L"latency.png", L"latency.png", L"");
  m_latencyBadge.SetHandCursor(false);
  if (m_latencyBadge.m_hWnd) {
    m_latencyBadge.SetImageSize(20, 20);
    m_latencyBadge.SetWindowPos(nullptr, 0, 0, 20, 20, SWP_NOMOVE | SWP_NOZORDER);
  }
  SetButtonPictures(&m_captureButton, L"capture.png", L"capture_hot.png", L"");
  SetButtonPictures(&m_rotateButton, L"rotate.png", L"rotate_hot.png", L"");
  SetButtonPictures(&m_topMostButton, L"top.png", L"top.png", L"");
  std::shared_ptr<const DEVICEINFO> device = Device();
  // Without a device record the quality button starts at 360p.
  const int recorded = device ? device->videoQuality : kQuality360p;
  int quality = recorded;
  // SetQualityPictures takes the quality by pointer and may change it, so the recorded value is
  // kept apart to compare with afterwards.
  if (!SetQualityPictures(&quality, device ? device->cardType : 0)) {
    // A code that is none of the four shows the lowest quality.
    int lowest = kQuality360p;
    // Only the picture falls back: the record keeps the code it had.
    SetQualityPictures(&lowest, 0);
  } else if (device && quality != recorded) {
    // 1080p on a card without it is 720p.
    UpdateDevice([quality](DEVICEINFO& record) { record.videoQuality = static_cast<VideoQuality>(quality); });
  }
  SetButtonPictures(&m_prevButton, L"prev_dev.png", L"prev_dev_hot.png", L"");
  SetButtonPictures(&m_nextButton, L"next_dev.png", L"next_dev_hot.png", L"");
  SetButtonPictures(&m_groupButton, L"group.png", L"group_hot.png", L"");
  SetButtonPictures(&m_floatingBallButton, L"floatingball.png", L"floatingball_hot.png", L"");
  Hide(m_standbyButton);
  m_standbyButton.SetHandCursor(false);
}

// Writes the flags to the record unless keepFlags, then brings the button in line on the window's
// thread. The record goes first because the relayout at the end reads inSyncGroup from it: with
// the old value there, LayoutTitleButtons would hide a button just shown. A window without a
// handle, or without the sync button, still gets its record changed.
void CPreviewTavroDlg::SetSyncState(bool running, bool inGroup, bool keepFlags) {
  if (!keepFlags) {
    UpdateDevice([running, inGroup](DEVICEINFO& record) {
      record.inSyncGroup = inGroup;
      record.syncRunning = running;
    });
  }
  HWND hwnd = GetSafeWindow();
  if (!hwnd || !m_syncButton.m_hWnd) return;
  // The button and its pictures belong to the window's thread: a caller on
  // another thread (the group's batch control) has it done there.
  const WPARAM bits = (running ? 1 : 0) | (inGroup ? 2 : 0);
  // The send blocks until the window's thread has handled it, so a caller on another thread must
  // not hold a lock that thread may want meanwhile.
  if (::GetWindowThreadProcessId(hwnd, nullptr) != ::GetCurrentThreadId()) {
    ::SendMessageW(hwnd, kSyncStateMessage, bits, 0);
    return;
  }
  OnSyncStateMessage(bits, 0);
}

// Bit 1 is running, bit 2 is membership of the group: 3 shows the suspend picture, 2 the continue
// picture, and 0 or 1 hides the button.
LRESULT CPreviewTavroDlg::OnSyncStateMessage(WPARAM bits, LPARAM) {
  // Checked again here, since the window may have begun to close between the caller's look and
  // this message.
  if (IsClosed() || !m_hWnd || !m_syncButton.m_hWnd) return 0;
  if (!(bits & 2)) {
    Hide(m_syncButton);
    return 0;
  }
  m_syncButton.ShowWindow(SW_SHOW);
  if (bits & 1)
    SetButtonPictures(&m_syncButton, L"suspend_syn.png", L"suspend_syn.png", L"");
  else
    SetButtonPictures(&m_syncButton, L"continue_syn.png", L"continue_syn.png", L"");
  // Runs the layout at once to give the button its place. The zero size in the message does no
  // harm to it: OnSize measures the client area itself.
  SendMessage(WM_SIZE, SIZE_RESTORED, 0);
  return 1;
}

// The argument is not used; the picture follows from whether the window is zoomed when the
// window's own thread looks.
void CPreviewTavroDlg::UpdateMaxRestoreButton(int) {
  // The button's pictures belong to the window's thread, which paints them:
  // a caller on another thread (a maximise task, the arrangement) has the
  // swap done there.
  HWND hwnd = PublishedWindow();
  if (!hwnd) return;
  if (::GetWindowThreadProcessId(hwnd, nullptr) != ::GetCurrentThreadId()) {
    ::SendMessageW(hwnd, kMaxRestoreMessage, 0, 0);
    return;
  }
  {
    // A call that finds the mark taken leaves without swapping pictures or starting the timer. The
    // block ends the mark's life before the relayout timer is started.
    const ScopedBusy<bool> busy(m_maxRestoreBusy);
    if (!busy.Taken()) return;
    std::shared_ptr<const DEVICEINFO> device = Device();
    const int id = device ? device->deviceId : 0;
    if (m_hWnd && ::IsZoomed(m_hWnd)) {
      SetButtonPictures(&m_maxButton, L"resizebtn.png", L"resizebtn_hot.png", L"");
      XLOG(LV_DEBUG, L"max restore button shows restore, id:{0}").Arg(id);
    } else {
      SetButtonPictures(&m_maxButton, L"maxbtn.png", L"maxbtn_hot.png", L"");
      XLOG(LV_DEBUG, L"max restore button shows maximise, id:{0}").Arg(id);
    }
  }
  StartRelayoutTimer(2, 100);
}

// The message carries no state, so one handled late still shows the window as it is now. On this
// thread the call below does the swap directly and sends nothing.
LRESULT CPreviewTavroDlg::OnMaxRestoreMessage(WPARAM, LPARAM) {
  UpdateMaxRestoreButton(1);
  return 0;
}

// cx and cy go only to the base; the layouts work from the measured client area. While the key
// editor shows, its title layout hides the right column's buttons, so LayoutRightColumn must not
// run after it and show them again.
void CPreviewTavroDlg::OnSize(UINT type, int cx, int cy) {
  CDialogEx::OnSize(type, cx, cy);
  if (!m_hWnd) return;
  RECT client{};
  GetClientRect(&client);
  if (m_keyboardSetShown) return LayoutEditorTitle(type, client.right);
  LayoutTitleButtons(type, client.right);
  LayoutRightColumn();
}

void CPreviewTavroDlg::LayoutEditorTitle(UINT type, int W) {
  // Room for the editor's side panel: only the close button stays.
  PlaceButton(m_closeButton, W - 30, 12, 16, 16);
  // The title ends left of the side panel: in a client 800 wide the close button is at 770 and the
  // title's right limit at 475. The limit is set before LayoutTitleRow uses the row.
  SetTitleRight(W - 325);
  LayoutTitleRow(type);
  for (CWnd* w : std::initializer_list<CWnd*>{
           &m_maxButton, &m_minButton, &m_topMostButton, &m_qualityButton, &m_syncButton, &m_sideBarButton,
           &m_selectButton, &m_homeButton, &m_latencyBadge, &m_latencyText, &m_captureButton, &m_rotateButton,
           &m_arrangeButton, &m_prevButton, &m_nextButton, &m_groupButton, &m_floatingBallButton})
    Hide(*w);
}

// Each button needs its left edge beyond m_titleButtonMinX. As x only falls, the first that does
// not fit hides all those left of it too, so the order here is their priority; close is placed
// regardless. With W = 400 and room for all: close 368, maximise 340, minimise 312, topmost 280,
// quality 230, sync 124. Each button placed pulls the title's right limit to its left, here down
// to 119.
void CPreviewTavroDlg::LayoutTitleButtons(UINT type, int W) {
  std::shared_ptr<const DEVICEINFO> device = Device();
  // From the right; x steps left whether or not a button shows.
  int x = W - 32;
  PlaceButton(m_closeButton, x, 12, 16, 16);
  SetTitleRight(x - 5);
  for (auto [button, step] : {std::pair{&m_maxButton, 28}, {&m_minButton, 28}, {&m_topMostButton, 32}}) {
    x -= step;
    if (x > m_titleButtonMinX) {
      PlaceButton(*button, x, 12, 16, 16);
      SetTitleRight(x - 5);
    } else {
      Hide(*button);
    }
  }
  x -= 50;
  if (x > m_titleButtonMinX) {
    PlaceButton(m_qualityButton, x, 9, 40, 22);
    SetTitleRight(x - 5);
  } else {
    Hide(m_qualityButton);
  }
  // The sync button needs the record's group flag as well as room, so a phone outside a group
  // leaves that space to the title.
  if (device && device->inSyncGroup && x - 106 > m_titleButtonMinX) {
    PlaceButton(m_syncButton, x - 106, 8, 91, 26);
    SetTitleRight(x - 111);
  } else {
    Hide(m_syncButton);
  }
  LayoutTitleRow(type);
}

void CPreviewTavroDlg::LayoutRightColumn() {
  // Top down above home and select; the title row's layout may have changed
  // the client area.
  RECT client{};
  GetClientRect(&client);
  const int W = client.right, H = client.bottom;
  PlaceButton(m_selectButton, W - 30, H - 30, 20, 20);
  PlaceButton(m_homeButton, W - 30, H - 66, 20, 20);
  const RECT homeRect{W - 30, H - 66, W - 10, H - 46};
  const int G = client.top + m_titleHeight;
  RECT overflow{0, 0, 0, 0};
  // The cell of badge and text together, 46 high like the optional buttons' cells, so the first of
  // those can be measured from it.
  const RECT latencyArea{W - 41, G, W - 1, G + 46};
  // Five pixels stay free above the home button. With G = 40 the badge needs a client height of at
  // least 131, and the text below it at least 149.
  const bool badgeFits = G + 20 <= (H - 66) - 5;
  if (!badgeFits) {
    Hide(m_latencyBadge);
    // Marks the overflow as begun at the latency place, so the optional buttons that follow go
    // into the group and the group button is put here.
    overflow = latencyArea;
  } else {
    PlaceButton(m_latencyBadge, W - 30, G, 20, 20);
    m_latencyBadgeRect = RECT{W - 30, G, W - 10, G + 20};
  }
  if (!badgeFits || G + 38 > (H - 66) - 5) {
    Hide(m_latencyText);
  } else if (m_latencyText.m_hWnd) {
    ::MoveWindow(m_latencyText.m_hWnd, W - 40, G + 20, 40, 18, TRUE);
    ::ShowWindow(m_latencyText.m_hWnd, SW_SHOW);
  }
  PlaceOptionalButtons(latencyArea, homeRect, &overflow);

  if (Empty(overflow)) {
    Hide(m_groupButton);
    return;
  }
  const POINT badgePoint{W - 20, G + 10};
  // The overflow can also start at the latency cell when the badge had room but the first optional
  // button had not. The group button then covers that cell, so badge and text both go.
  if (::PtInRect(&overflow, badgePoint)) {
    Hide(m_latencyBadge);
    Hide(m_latencyText);
  }
  PlaceButton(m_groupButton, overflow.left, overflow.top, overflow.right - overflow.left, overflow.bottom - overflow.top);
}

void CPreviewTavroDlg::PlaceOptionalButtons(const RECT& latencyArea, const RECT& homeRect, RECT* overflow) {
  // Keyed by position, so walking the map gives the order from top to bottom. When it is empty,
  // each button's id serves as its position.
  std::map<int, int> order = GetPreviewToolbarOrder();
  if (order.empty())
    for (const ToolbarButtonRow& row : kToolbarButtons) order[static_cast<int>(row.id)] = static_cast<int>(row.id);
  RECT prevCell = latencyArea;
  CPngButtonEx* prevButton = &m_latencyBadge;
  std::string prevKey;
  for (const auto& [position, id] : order) {
    const ToolbarButtonRow* row = ToolbarButtonOf(id);
    if (!row) continue;
    CPngButtonEx* button = ToolbarButtonControl(row->id);
    // A button without a window leaves no gap, since prevCell does not move on. If the latency
    // badge itself has none, no optional button is placed.
    if (!button->m_hWnd || !prevButton->m_hWnd) continue;
    RECT cell{};
    PlaceColumnButton(prevCell, prevButton, button, prevKey, row->groupKey, homeRect, &cell, overflow);
    prevButton = button;
    prevKey = row->groupKey;
    // Moves on even when the button did not fit, so each later cell lies lower still and overflows
    // too.
    prevCell = cell;
  }
}

CPngButtonEx* CPreviewTavroDlg::ToolbarButtonControl(ToolbarButton id) {
  switch (id) {
    case ToolbarButton::kFloatingBall:
      return &m_floatingBallButton;
    case ToolbarButton::kRotate:
      return &m_rotateButton;
    case ToolbarButton::kCapture:
      return &m_captureButton;
    case ToolbarButton::kPreviousPhone:
      return &m_prevButton;
    case ToolbarButton::kNextPhone:
      break;
  }
  // The next button is also the answer for a value outside the enum, so the caller, which uses the
  // pointer unchecked, gets no null.
  return &m_nextButton;
}

// Cells are 40 by 46 with 8 between them. With H = 400 and G = 40 the limit is 329: cells end at
// 140, 194, 248 and 302, and a fifth would end at 356. The fourth then gives its cell, 256 to 302,
// to the group button and joins the fifth in the group.
void CPreviewTavroDlg::PlaceColumnButton(const RECT& prevCell, CPngButtonEx* prevButton, CPngButtonEx* button,
                                         const std::string& prevKey, const std::string& key, const RECT& homeRect,
                                         RECT* cell, RECT* overflow) {
  RECT client{};
  GetClientRect(&client);
  const int W = client.right;
  *cell = RECT{W - 40, prevCell.bottom + 8, W, prevCell.bottom + 54};
  if (cell->bottom > homeRect.top - 5) {
    Hide(*button);
    // Only the first button that does not fit displaces its predecessor. That one was told 0 when
    // it was placed, and the 1 here overrides it; its key is empty when it is the latency badge.
    if (Empty(*overflow)) {
      *overflow = prevCell;
      Hide(*prevButton);
      m_groupBtDlg.SetButtonInGroup(prevKey, 1);
    }
    m_groupBtDlg.SetButtonInGroup(key, 1);
    return;
  }
  // The button takes the whole cell as its area, while its picture keeps its own size.
  PlaceButton(*button, cell->left, cell->top, cell->right - cell->left, cell->bottom - cell->top, false);
  m_groupBtDlg.SetButtonInGroup(key, 0);
}

void CPreviewTavroDlg::OnPaint() {
  // Its construction validates the update region, even when nothing is painted below; without it
  // Windows would keep sending WM_PAINT.
  CPaintDC dc(this);
  PaintBackgroundIfIdle();
}

HBRUSH CPreviewTavroDlg::OnCtlColor(CDC* dc, CWnd* wnd, UINT ctlColor) {
  HBRUSH brush = CDialogEx::OnCtlColor(dc, wnd, ctlColor);
  // Controls other than the latency text keep the base's colours and brush.
  if (!dc || !wnd || !m_latencyText.m_hWnd || wnd->m_hWnd != m_latencyText.m_hWnd) return brush;
  const int ms = m_lastLatency;
  dc->SetTextColor(ms <= 119 ? kLatencyGreen : ms <= 300 ? kLatencyYellow : kLatencyRed);
  dc->SetBkMode(TRANSPARENT);
  static const HBRUSH face = ::CreateSolidBrush(RGB(240, 240, 240));  // one for the process
  RECT r{};
  m_latencyText.GetClientRect(&r);
  ::FillRect(dc->m_hDC, &r, face);
  return brush;
}

void CPreviewTavroDlg::OnLButtonUp(UINT flags, CPoint point) {
  // Cleared before the base's handler, which thus runs with the button already counted as up.
  m_lButtonDown = 0;
  CPreviewBaseDlg::OnLButtonUp(flags, point);
}

void CPreviewTavroDlg::OnWindowPosChanged(WINDOWPOS* pos) {
  // The default processing sends WM_SIZE and WM_MOVE; without it OnSize would not run and the
  // buttons would stay where they were.
  CDialogEx::OnWindowPosChanged(pos);
  // The flags are compared whole: a change of position that carries one flag more or less does not
  // swap the picture.
  if (pos && pos->flags == kMaxRestoreFlags) UpdateMaxRestoreButton(1);
}
