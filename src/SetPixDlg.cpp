/*
 * Shows a small popup with up to four picture buttons for choosing a preview's video quality, and
 * tells the owner window about a change. Construction takes the rectangle, the current quality,
 * the owner and whether 1080p is offered; OnInitDialog then loads the pictures, places the window
 * and starts a timer. The popup ends in one of two ways: a button click goes through Choose, or a
 * timer tick finds another window in the foreground. Both post WM_CLOSE, and m_chosen keeps the
 * timer from posting a second one after a choice.
 */
#include "SetPixDlg.h"

#include <mutex>

#include "PreviewBaseDlgMessages.h"
#include "SkinControls.h"
#include "LoadSettings.h"
#include "common/cef/DeviceInfo.h"
#include "common/path_mgr/PathMgr.h"
#include "common/xlog/XLog.h"

namespace {

constexpr int kItemLeft = 20;
constexpr int kItemWidth = 24;
constexpr int kItemHeight = 12;
// Distance from one item's top to the next: 12 of height plus a gap of 21.
constexpr int kItemPitch = 33;
// The foreground watch: a click elsewhere closes the picker at once.
constexpr UINT_PTR kForegroundWatchTimer = 1;
// SetTimer raises a period below USER_TIMER_MINIMUM (10 ms) to that minimum, so ticks come no
// faster than that.
constexpr UINT kForegroundWatchMs = 3;

// Normal and active pictures of the four items (1080p, 720p, 480p, 360p) by
// the current quality code.
struct PictureRow {
  int quality;
  const wchar_t* pictures[4][2];
};
// In each row the current quality's item has the hot picture in both places, so it looks selected
// without the mouse over it: with kQuality720p the second item shows 720p_hot.png from the start.
constexpr PictureRow kPictureRows[] = {
    {kQuality1080p,
     {{L"1080p_hot.png", L"1080p_hot.png"},
      {L"720p.png", L"720p_hot.png"},
      {L"480p.png", L"480p_hot.png"},
      {L"360p.png", L"360p_hot.png"}}},
    {kQuality720p,
     {{L"1080p.png", L"1080p_hot.png"},
      {L"720p_hot.png", L"720p_hot.png"},
      {L"480p.png", L"480p_hot.png"},
      {L"360p.png", L"360p_hot.png"}}},
    {kQuality480p,
     {{L"1080p.png", L"1080p_hot.png"},
      {L"720p.png", L"720p_hot.png"},
      {L"480p_hot.png", L"480p_hot.png"},
      {L"360p.png", L"360p_hot.png"}}},
    {kQuality360p,
     {{L"1080p.png", L"1080p_hot.png"},
      {L"720p.png", L"720p_hot.png"},
      {L"480p.png", L"480p_hot.png"},
      {L"360p_hot.png", L"360p_hot.png"}}},
};

}  // namespace

IMPLEMENT_DYNAMIC(CSetPixDlg, CDialogEx)

BEGIN_MESSAGE_MAP(CSetPixDlg, CDialogEx)
ON_BN_CLICKED(CSetPixDlg::kItem1080Id, &CSetPixDlg::OnItem1080)
ON_BN_CLICKED(CSetPixDlg::kItem720Id, &CSetPixDlg::OnItem720)
ON_BN_CLICKED(CSetPixDlg::kItem480Id, &CSetPixDlg::OnItem480)
ON_BN_CLICKED(CSetPixDlg::kItem360Id, &CSetPixDlg::OnItem360)
ON_WM_PAINT()
ON_WM_SIZE()
ON_WM_CREATE()
ON_WM_LBUTTONDOWN()
ON_WM_LBUTTONUP()
ON_WM_MOUSEMOVE()
ON_WM_TIMER()
END_MESSAGE_MAP()

void CSetPixDlg::RegisterTemplate() {
  static std::once_flag once;
  std::call_once(once, [] {
    afx::DialogTemplate t;
    t.style = WS_POPUP;
    // Size and item positions here are dialog units and only initial: OnInitDialog moves the
    // window to m_rect, and OnPaint places the items in pixels.
    t.cx = 70;
    t.cy = 100;
    const DWORD button = WS_CHILD | WS_VISIBLE | BS_OWNERDRAW;
    t.items = {
        {L"BUTTON", L"超清1080p", kItem1080Id, button, 0, 7, 7, 24, 12},
        {L"BUTTON", L"高清720p", kItem720Id, button, 0, 7, 27, 24, 12},
        {L"BUTTON", L"普通480p", kItem480Id, button, 0, 7, 47, 24, 12},
        {L"BUTTON", L"流畅360p", kItem360Id, button, 0, 7, 67, 24, 12},
    };
    AfxRegisterDialogTemplate(IDD, t);
  });
}

CSetPixDlg::CSetPixDlg(const Options& options)
    : CDialogEx(IDD, nullptr),
      m_rect(options.rect),
      m_quality(options.quality),
      m_ownerWnd(options.ownerWnd),
      m_hdSupported(options.hdSupported) {
  RegisterTemplate();
}

CSetPixDlg::~CSetPixDlg() = default;

void CSetPixDlg::DoDataExchange(CDataExchange* dx) {
  CDialogEx::DoDataExchange(dx);
  DDX_Control(dx, kItem1080Id, m_item1080);
  DDX_Control(dx, kItem720Id, m_item720);
  DDX_Control(dx, kItem480Id, m_item480);
  DDX_Control(dx, kItem360Id, m_item360);
}

BOOL CSetPixDlg::PreTranslateMessage(MSG* msg) {
  if (IsFilteredDialogKey(msg)) return TRUE;
  return CDialogEx::PreTranslateMessage(msg);
}

BOOL CSetPixDlg::OnInitDialog() {
  // The base call runs DoDataExchange, which attaches the four button members to the template's
  // controls.
  CDialogEx::OnInitDialog();
  m_resDir = (PathMgr::Instance()->GetExeDir() + L"res\\").c_str();
  if (!m_resDir.IsEmpty())
    LoadItemPictures();
  else
    XLOG(LV_ERR, L"get resources dir fail");
  MoveWindow(m_rect.left, m_rect.top, m_rect.right - m_rect.left, m_rect.bottom - m_rect.top, TRUE);
  SetForegroundWindow();
  SetTimer(kForegroundWatchTimer, kForegroundWatchMs, nullptr);
  return TRUE;
}

void CSetPixDlg::LoadItemPictures() {
  CPngButton* items[4] = {&m_item1080, &m_item720, &m_item480, &m_item360};
  for (const PictureRow& row : kPictureRows) {
    // A quality without a row in the table leaves all four items without pictures.
    if (row.quality != m_quality) continue;
    for (int i = 0; i < 4; ++i) SetItemPictures(*items[i], row.pictures[i][0], row.pictures[i][1]);
  }
}

void CSetPixDlg::SetItemPictures(CPngButton& item, const wchar_t* normal, const wchar_t* active) {
  LoadButtonImage(item.m_normalImage, (m_resDir + normal).GetString());
  LoadButtonImage(item.m_hoverImage, (m_resDir + active).GetString());
}

void CSetPixDlg::OnTimer(UINT_PTR id) {
  if (id == kForegroundWatchTimer) return WatchForeground();
  CDialogEx::OnTimer(id);
}

void CSetPixDlg::WatchForeground() {
  // Nothing happens while the picker is in front and no choice was made. Otherwise the timer ends
  // first, so that WM_CLOSE is posted from here at most once.
  if (!m_chosen && ::GetForegroundWindow() == m_hWnd) return;
  KillTimer(kForegroundWatchTimer);
  if (!m_chosen) PostMessage(WM_CLOSE);
}

int CSetPixDlg::OnCreate(LPCREATESTRUCTW cs) { return OnCreateRoundCorners(this, cs); }

void CSetPixDlg::OnPaint() {
  CPaintDC dc(this);
  // Without 1080p the other items move up to fill its place: their tops are 53, 86 and 119 with
  // it, and 20, 53 and 86 without it.
  int y0 = 20;
  if (m_hdSupported) {
    if (m_item1080.m_hWnd) m_item1080.MoveWindow(kItemLeft, 20, kItemWidth, kItemHeight, TRUE);
    y0 = 20 + kItemPitch;
  } else if (m_item1080.m_hWnd) {
    m_item1080.ShowWindow(SW_HIDE);
  }
  CPngButton* rest[3] = {&m_item720, &m_item480, &m_item360};
  for (int i = 0; i < 3; ++i)
    if (rest[i]->m_hWnd) rest[i]->MoveWindow(kItemLeft, y0 + i * kItemPitch, kItemWidth, kItemHeight, TRUE);
}

// Windows 11 rounds the corners itself; before it the region does.
void CSetPixDlg::OnSize(UINT type, int cx, int cy) {
  CDialogEx::OnSize(type, cx, cy);
  if (g_osVersionCode >= 110) return;
  // The region's coordinates are relative to the window's own corner, so only the width and height
  // of the screen rectangle are used. After a successful SetWindowRgn the system owns the region,
  // which is why it is not deleted here.
  RECT r{};
  GetWindowRect(&r);
  ::SetWindowRgn(m_hWnd, ::CreateRoundRectRgn(0, 0, r.right - r.left, r.bottom - r.top, 5, 5), TRUE);
}

void CSetPixDlg::OnLButtonDown(UINT flags, CPoint point) { CDialogEx::OnLButtonDown(flags, point); }
void CSetPixDlg::OnLButtonUp(UINT flags, CPoint point) { CDialogEx::OnLButtonUp(flags, point); }
void CSetPixDlg::OnMouseMove(UINT flags, CPoint point) { CDialogEx::OnMouseMove(flags, point); }

void CSetPixDlg::Choose(int code) {
  // Set before the send below, so a timer tick handled while that call waits does not close the
  // picker on a foreground change.
  m_chosen = 1;
  // Choosing the quality already in use sends nothing and just closes the picker.
  if (code != m_quality) {
    m_quality = code;
    // Waits until the preview has switched.
    if (m_ownerWnd) ::SendMessageW(m_ownerWnd, WM_PREW_SET_QUALITY, static_cast<WPARAM>(code), 0);
  }
  PostMessage(WM_CLOSE);
}

void CSetPixDlg::OnItem1080() { Choose(kQuality1080p); }
void CSetPixDlg::OnItem720() { Choose(kQuality720p); }
void CSetPixDlg::OnItem480() { Choose(kQuality480p); }
void CSetPixDlg::OnItem360() { Choose(kQuality360p); }
