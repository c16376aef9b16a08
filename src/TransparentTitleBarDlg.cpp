/*
 * Runs a see-through strip that shows just a back and a close button over another window. The
 * constructor registers the dialog template, initialisation attaches the buttons, keys out the
 * background and loads the pictures, and painting puts the buttons in place. A click is only
 * posted to the owner window, which decides what happens; the strip does not close itself.
 */
#include "TransparentTitleBarDlg.h"

#include <mutex>

#include "MainDlgMessages.h"
#include "common/path_mgr/PathMgr.h"

IMPLEMENT_DYNAMIC(CTransparentTitleBarDlg, CDialogEx)

BEGIN_MESSAGE_MAP(CTransparentTitleBarDlg, CDialogEx)
ON_WM_PAINT()
ON_BN_CLICKED(CTransparentTitleBarDlg::kBackId, &CTransparentTitleBarDlg::OnBnClickedBack)
ON_BN_CLICKED(CTransparentTitleBarDlg::kCloseId, &CTransparentTitleBarDlg::OnBnClickedClose)
END_MESSAGE_MAP()

void CTransparentTitleBarDlg::RegisterTemplate() {
  static std::once_flag once;
  // Several strips may be constructed, even on different threads, but the template is registered
  // by the first alone and the others wait until that is done.
  std::call_once(once, [] {
    afx::DialogTemplate t;
    t.style = WS_POPUP | WS_SYSMENU;
    t.cx = 425;
    t.cy = 163;
    t.items.push_back({L"BUTTON", L"关闭", kCloseId, WS_CHILD | WS_VISIBLE | BS_OWNERDRAW, 0, 370, 7, 50, 14});
    t.items.push_back({L"BUTTON", L"返回", kBackId, WS_CHILD | WS_VISIBLE | BS_OWNERDRAW, 0, 7, 7, 50, 14});
    AfxRegisterDialogTemplate(IDD, t);
  });
}

CTransparentTitleBarDlg::CTransparentTitleBarDlg() : CDialogEx(IDD, nullptr) { RegisterTemplate(); }

// The framework destroys the strip's window, from whichever thread made it.
CTransparentTitleBarDlg::~CTransparentTitleBarDlg() = default;

void CTransparentTitleBarDlg::DoDataExchange(CDataExchange* dx) {
  CDialogEx::DoDataExchange(dx);
  DDX_Control(dx, kBackId, m_backButton);
  DDX_Control(dx, kCloseId, m_closeButton);
}

BOOL CTransparentTitleBarDlg::OnInitDialog() {
  // The base call runs DoDataExchange, which attaches the two button members; the picture loading
  // below needs their windows.
  CDialogEx::OnInitDialog();
  // Only the two pictures stay visible: the dialog's own background colour
  // is keyed out.
  ModifyStyleEx(0, WS_EX_LAYERED);
  // With LWA_COLORKEY alone the alpha value 100 has no effect. Mouse clicks on keyed-out pixels go
  // to the window beneath.
  SetLayeredWindowAttributes(GetSysColor(COLOR_BTNFACE), 100, LWA_COLORKEY);
  m_resDir = (PathMgr::Instance()->GetExeDir() + L"res\\").c_str();
  SetButtonPictures(m_closeButton, L"closebtn.png", L"closebtn_hot.png");
  SetButtonPictures(m_backButton, L"back_.png", L"backhot.png");
  return TRUE;
}

BOOL CTransparentTitleBarDlg::PreTranslateMessage(MSG* msg) {
  // Enter and Escape must not end the strip through the dialog manager.
  if (msg->message == WM_KEYDOWN && (msg->wParam == VK_RETURN || msg->wParam == VK_ESCAPE)) return TRUE;
  return CDialogEx::PreTranslateMessage(msg);
}

void CTransparentTitleBarDlg::SetButtonPictures(CPngButton& button, const wchar_t* normal, const wchar_t* active) {
  if (m_resDir.IsEmpty() || !button.m_hWnd) return;
  LoadButtonImage(button.m_normalImage, (m_resDir + normal).GetString());
  LoadButtonImage(button.m_hoverImage, (m_resDir + active).GetString());
}

void CTransparentTitleBarDlg::OnPaint() {
  CPaintDC dc(this);
  RECT rc{};
  GetClientRect(&rc);
  int s = m_buttonSize;
  // Placed from the current client size at each paint, which replaces the template's positions.
  // With a client width of 500 and a size of 30, the close button starts at 460 and ends 10 pixels
  // from the right edge.
  if (m_backButton.m_hWnd) m_backButton.MoveWindow(rc.left + 10, rc.top + 10, s, s, TRUE);
  if (m_closeButton.m_hWnd) m_closeButton.MoveWindow(rc.right - s - 10, rc.top + 10, s, s, TRUE);
}

void CTransparentTitleBarDlg::OnBnClickedBack() {
  // Posted rather than sent, so the click handler returns before the owner acts on it.
  if (m_ownerWnd) ::PostMessageW(m_ownerWnd, WM_TITLEBAR_CMD, kTitleBarBack, 0);
}

void CTransparentTitleBarDlg::OnBnClickedClose() {
  if (m_ownerWnd) ::PostMessageW(m_ownerWnd, WM_TITLEBAR_CMD, kTitleBarClose, 0);
}
