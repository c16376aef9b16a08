/*
 * Shows a short-lived popup in one of two forms: a message box with a close and an OK picture, or
 * a translucent toast placed over the owner window. SetInfo fills in the box; OnInitDialog then
 * places the window for its mode and starts the timer that closes it. PaintBox records in
 * m_hitRects where it drew the two pictures, and the mouse handlers look the pointer up there, so
 * no picture can be hit until the first paint. The pictures and the timer end the window by
 * posting WM_CLOSE.
 */
#include "NoticeNomalDlg.h"

#include <gdiplus.h>
#include <stb/stb_image.h>

#include <cstdio>
#include <mutex>

#include "NoticePaint.h"
#include "SkinControls.h"
#include "LoadSettings.h"
#include "common/commonfun/DisplayUtil.h"
#include "common/path_mgr/PathMgr.h"
#include "common/ui/LiveWindow.h"

namespace {

constexpr int kBoxWidth = 360;
constexpr int kBoxHeight = 216;
constexpr UINT kBoxCloseMs = 10000;
constexpr UINT kToastCloseMs = 1500;
// 178 of 255 is about 70 percent opaque.
constexpr BYTE kToastAlpha = 178;
constexpr int kNoticeDragBand = 45;

}  // namespace

IMPLEMENT_DYNAMIC(CNoticeNomalDlg, CDialogEx)

BEGIN_MESSAGE_MAP(CNoticeNomalDlg, CDialogEx)
ON_WM_CREATE()
ON_WM_PAINT()
ON_WM_SIZE()
ON_WM_TIMER()
ON_WM_LBUTTONDOWN()
ON_WM_LBUTTONUP()
ON_WM_MOUSEMOVE()
END_MESSAGE_MAP()

void CNoticeNomalDlg::RegisterTemplate() {
  static std::once_flag once;
  std::call_once(once, [] {
    afx::DialogTemplate t;
    t.style = WS_POPUP | WS_SYSMENU;
    // In dialog units, and only a starting size: OnInitDialog gives the window its size in pixels
    // in either mode.
    t.cx = 240;
    t.cy = 135;
    AfxRegisterDialogTemplate(IDD, t);
  });
}

CNoticeNomalDlg::CNoticeNomalDlg() : CDialogEx(IDD, nullptr) { RegisterTemplate(); }

CNoticeNomalDlg::~CNoticeNomalDlg() = default;

void CNoticeNomalDlg::SetInfo(const HWND& owner, const POINT& center, const std::wstring& title,
                              const std::wstring& text, std::function<void()> onOk) {
  // Call this before the window is created: OnInitDialog reads the mode, owner and point once to
  // place it.
  m_mode = kBoxMode;
  m_hOwner = owner;
  m_center = center;
  m_title = title;
  m_text = text;
  m_onOk = std::move(onOk);
}

int CNoticeNomalDlg::OnCreate(LPCREATESTRUCTW cs) { return OnCreateRoundCorners(this, cs); }

BOOL CNoticeNomalDlg::PreTranslateMessage(MSG* msg) {
  if (IsFilteredDialogKey(msg)) return TRUE;
  return CDialogEx::PreTranslateMessage(msg);
}

POINT CNoticeNomalDlg::CenterPoint() const {
  // The point 0, 0 stands for no point given. An owner spanning 100 to 900 across and 50 to 650
  // down then gives 500, 350, and the box starts at 320, 242.
  const bool noPoint = m_center.x == 0 && m_center.y == 0;
  if (!noPoint) return m_center;
  RECT r{};
  if (m_hOwner) {
    ::GetWindowRect(m_hOwner, &r);
  } else {
    GetWindowMonitorRect(m_hWnd, r, true);
  }
  return {(r.left + r.right) / 2, (r.top + r.bottom) / 2};
}

void CNoticeNomalDlg::PlaceToast() {
  ModifyStyleEx(0, WS_EX_LAYERED);
  ::SetLayeredWindowAttributes(m_hWnd, 0, kToastAlpha, LWA_ALPHA);
  SIZE text{};
  HDC dc = ::GetDC(m_hWnd);
  ::GetTextExtentPoint32W(dc, m_text.c_str(), static_cast<int>(m_text.size()), &text);
  ::ReleaseDC(m_hWnd, dc);
  // A toast without an owner gets the owner's (empty) rectangle.
  RECT owner{};
  ::GetWindowRect(m_hOwner, &owner);
  const int centerX = (owner.left + owner.right) / 2;
  // Three quarters of the way down the owner: top 100 and bottom 700 give 100 + 150 * 3 = 550.
  const int centerY = owner.top + ((owner.bottom - owner.top) / 4) * 3;
  // Text 100 wide gives 145 / 2 = 72 and so a window 144 wide, with equal halves around centerX.
  const int halfWidth = (text.cx + 45) / 2;
  const int height = text.cy + 15;
  MoveWindow(centerX - halfWidth, centerY - height / 2, 2 * halfWidth, height, TRUE);
}

BOOL CNoticeNomalDlg::OnInitDialog() {
  CDialogEx::OnInitDialog();
  m_resDir = PathMgr::Instance()->GetExeDir() + L"res\\";
  if (m_mode == kToastMode) {
    PlaceToast();
  } else {
    const POINT c = CenterPoint();
    MoveWindow(c.x - kBoxWidth / 2, c.y - kBoxHeight / 2, kBoxWidth, kBoxHeight, TRUE);
  }
  Invalidate();
  // GWLP_HWNDPARENT makes this popup owned, so it stays above the owner and is destroyed with it;
  // an owner that has gone is left out.
  if (IsLiveWindow(m_hOwner)) {
    ::SetWindowLongPtrW(m_hWnd, GWLP_HWNDPARENT, reinterpret_cast<LONG_PTR>(m_hOwner));
    ::SetWindowPos(m_hWnd, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
  }
  m_timerId = SetTimer(1, m_mode == kToastMode ? kToastCloseMs : kBoxCloseMs, nullptr);
  if (m_mode == kToastMode) ::SetForegroundWindow(m_hWnd);
  return TRUE;
}

void CNoticeNomalDlg::OnSize(UINT type, int cx, int cy) {
  CDialogEx::OnSize(type, cx, cy);
  // From Windows 11 on the system rounds the corners itself.
  if (g_osVersionCode < 110) ::SetWindowRgn(m_hWnd, ::CreateRoundRectRgn(0, 0, cx, cy, 5, 5), TRUE);
}

// Reads the size from the header of ok.png without decoding the picture; 118 by 40 stands when the
// file is missing or its header can't be read.
SIZE CNoticeNomalDlg::OkButtonSize() const {
  SIZE size{118, 40};
  FILE* file = _wfopen((m_resDir + L"ok.png").c_str(), L"rb");
  if (!file) return size;
  int w = 0, h = 0, channels = 0;
  if (stbi_info_from_file(file, &w, &h, &channels)) size = {w, h};
  fclose(file);
  return size;
}

void CNoticeNomalDlg::PaintBox(HDC dc, const RECT& rc) {
  const int l = rc.left, t = rc.top, r = rc.right, b = rc.bottom;
  FillSolid(dc, l, t, r, b, RGB(255, 255, 255));
  const COLORREF border = RGB(0xEF, 0xEF, 0xEF);
  FillSolid(dc, l, t, l + 2, b, border);
  FillSolid(dc, l, t, r, t + 2, border);
  FillSolid(dc, r - 3, t, r, b, border);
  FillSolid(dc, l, b - 3, r, b, border);

  const RECT close{r - 32, 12, r - 12, 32};
  DrawImageToWindow(m_hWnd, close, m_resDir + L"closebtn20.png", m_backColor);
  // The key must match the name OnLButtonDown compares; a repaint overwrites the entry.
  m_hitRects[L"closebtn20"] = close;

  DrawTextToWindow(m_hWnd, RECT{l + 50, t + 24, r - 50, t + 54}, m_title, 20, m_titleColor, m_backColor, 1);
  DrawTextToWindow(m_hWnd, RECT{l + 40, t + 72, r - 40, t + 140}, m_text, 16, m_textColor, m_backColor, 1);

  const SIZE ok = OkButtonSize();
  // In the 360 by 216 box a 118 by 40 picture spans 121 to 239 across and 148 to 188 down. The
  // text area ends at y 140, so a picture taller than 48 would overlap it.
  const int okLeft = l + (r - l - ok.cx) / 2;
  const RECT okRect{okLeft, b - 28 - ok.cy, okLeft + ok.cx, b - 28};
  DrawImageToWindow(m_hWnd, okRect, m_resDir + L"ok.png", m_backColor);
  m_hitRects[L"ok"] = okRect;
}

void CNoticeNomalDlg::PaintToast(HDC dc, const RECT& rc) {
  FillSolid(dc, rc.left, rc.top, rc.right, rc.bottom, RGB(0, 0, 0));
  DrawTextEllipsisToWindow(m_hWnd, RECT{rc.left, rc.top + 3, rc.right, rc.bottom}, m_text, 16, 0xFFFFFFFF, 0xFF000000,
                           1);
}

void CNoticeNomalDlg::OnPaint() {
  PAINTSTRUCT ps;
  HDC dc = ::BeginPaint(m_hWnd, &ps);
  RECT rc{};
  ::GetClientRect(m_hWnd, &rc);
  if (m_mode == kToastMode) {
    PaintToast(dc, rc);
  } else {
    PaintBox(dc, rc);
  }
  ::EndPaint(m_hWnd, &ps);
}

// The result points at the key inside m_hitRects, so it holds only while that entry stays; null
// means no picture is under the point.
const std::wstring* CNoticeNomalDlg::HitAt(POINT pt) const {
  for (const auto& [name, rect] : m_hitRects) {
    if (CRect(rect).PtInRect(pt)) return &name;
  }
  return nullptr;
}

void CNoticeNomalDlg::OnLButtonDown(UINT flags, CPoint point) {
  // The close picture, at y 12 to 32, lies inside this 45-pixel band, so the press goes on to the
  // hit test.
  if (point.y < kNoticeDragBand) {
    HandCursor();
    ::PostMessageW(m_hWnd, WM_NCLBUTTONDOWN, HTCAPTION, MAKELPARAM(point.x, point.y));
  }
  if (const std::wstring* name = HitAt(point)) {
    if (*name == L"closebtn20") {
      ::PostMessageW(m_hWnd, WM_CLOSE, 0, 0);
    } else if (*name == L"ok") {
      // The close request goes first; the box ends once the callback returns.
      ::PostMessageW(m_hWnd, WM_CLOSE, 0, 0);
      // A box without a callback just closes; calling an empty std::function would throw.
      if (m_onOk) m_onOk();
    }
    HandCursor();
  }
  CDialogEx::OnLButtonDown(flags, point);
}

void CNoticeNomalDlg::OnLButtonUp(UINT flags, CPoint point) {
  if (HitAt(point)) HandCursor();
  CDialogEx::OnLButtonUp(flags, point);
}

void CNoticeNomalDlg::OnMouseMove(UINT flags, CPoint point) {
  if (HitAt(point)) HandCursor();
  CDialogEx::OnMouseMove(flags, point);
}

void CNoticeNomalDlg::OnTimer(UINT_PTR id) {
  if (id == m_timerId) {
    ::PostMessageW(m_hWnd, WM_CLOSE, 0, 0);
    return;
  }
  CDialogEx::OnTimer(id);
}
