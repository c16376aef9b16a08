#include "KeyBoardSetDlg.h"

#include "common/commonfun/ScopedLock.h"

IMPLEMENT_DYNAMIC(CKeyBoardSetDlg, CDialogEx)

BEGIN_MESSAGE_MAP(CKeyBoardSetDlg, CDialogEx)
ON_WM_PAINT()
ON_WM_MOUSEMOVE()
ON_WM_MOUSEWHEEL()
ON_WM_LBUTTONDOWN()
ON_WM_LBUTTONUP()
ON_MESSAGE(WM_KEYEDIT, &CKeyBoardSetDlg::OnKeyEditMessage)
END_MESSAGE_MAP()

void CKeyBoardSetDlg::RegisterTemplate() {}

CKeyBoardSetDlg::CKeyBoardSetDlg() : CDialogEx(IDD, nullptr) {
  RegisterTemplate();
  InitializeCriticalSectionAndSpinCount(&itemLock, 2000);
}

CKeyBoardSetDlg::~CKeyBoardSetDlg() {
  if (popupThread.joinable()) popupThread.join();
  DeleteCriticalSection(&itemLock);
}

std::vector<KeyBoardDrawInfo> CKeyBoardSetDlg::GetDrawItems() const {
  ScopedLock lock(&itemLock);
  return drawItems;
}

void CKeyBoardSetDlg::ClearKeys() {}
void CKeyBoardSetDlg::AddKeyboardPointItem(KeyboardPointInfo) {}
void CKeyBoardSetDlg::AddKeyboardDiscItem(KeyboardDiscInfo) {}
void CKeyBoardSetDlg::AddMouseTriggerItem(MouseTriggerInfo) {}
void CKeyBoardSetDlg::AddMouseODiscItem(uint16_t, MouseODiscInfo) {}
void CKeyBoardSetDlg::AddMouseDragViewItem(MouseDragInfo) {}
void CKeyBoardSetDlg::AddKeyboardDragItem(KeyboardDragInfo) {}
void CKeyBoardSetDlg::AddMouseDiscItem(uint16_t, MouseDiscInfo) {}
void CKeyBoardSetDlg::AddCrosshairItem(uint16_t, MouseDragInfo) {}
void CKeyBoardSetDlg::AddMouseMDiscItem(MouseDiscInfo) {}
void CKeyBoardSetDlg::DrawKeys(int) {}

BOOL CKeyBoardSetDlg::PreTranslateMessage(MSG* msg) { return CDialogEx::PreTranslateMessage(msg); }
LRESULT CKeyBoardSetDlg::OnKeyEditMessage(WPARAM, LPARAM) { return 1; }
void CKeyBoardSetDlg::OnKeyEditSetFocus() {}
void CKeyBoardSetDlg::EndKeyEntry() {}
void CKeyBoardSetDlg::DelayedKeyRefresh(RECT) {}
void CKeyBoardSetDlg::DoDataExchange(CDataExchange* dx) { CDialogEx::DoDataExchange(dx); }
BOOL CKeyBoardSetDlg::OnInitDialog() { return CDialogEx::OnInitDialog(); }
void CKeyBoardSetDlg::OnPaint() { CDialogEx::OnPaint(); }
void CKeyBoardSetDlg::OnMouseMove(UINT flags, CPoint point) { CDialogEx::OnMouseMove(flags, point); }
BOOL CKeyBoardSetDlg::OnMouseWheel(UINT flags, short delta, CPoint point) {
  return CDialogEx::OnMouseWheel(flags, delta, point);
}
void CKeyBoardSetDlg::OnLButtonDown(UINT flags, CPoint point) { CDialogEx::OnLButtonDown(flags, point); }
void CKeyBoardSetDlg::OnLButtonUp(UINT flags, CPoint point) { CDialogEx::OnLButtonUp(flags, point); }
void CKeyBoardSetDlg::AddDrawItem(KeyBoardDrawInfo, int32_t) {}
POINT CKeyBoardSetDlg::FindFreePosition(const RECT&, const std::vector<RECT>&, int) { return POINT{}; }
void CKeyBoardSetDlg::ShowDiscSetDlg(const KeyBoardDrawInfo&) {}
void CKeyBoardSetDlg::DisableInputMethod() {}
void CKeyBoardSetDlg::DrawWasd(const KeyBoardDrawInfo&, Gdiplus::Graphics&, int) {}
void CKeyBoardSetDlg::DrawTapKey(const KeyBoardDrawInfo&, Gdiplus::Graphics&, int) {}
void CKeyBoardSetDlg::DrawLeftFire(const KeyBoardDrawInfo&, Gdiplus::Graphics&, int) {}
void CKeyBoardSetDlg::DrawObserveView(const KeyBoardDrawInfo&, Gdiplus::Graphics&, int) {}
void CKeyBoardSetDlg::DrawRightView(const KeyBoardDrawInfo&, Gdiplus::Graphics&, int) {}
void CKeyBoardSetDlg::DrawKeyboardView(const KeyBoardDrawInfo&, Gdiplus::Graphics&, int) {}
void CKeyBoardSetDlg::DrawSkillKey(const KeyBoardDrawInfo&, Gdiplus::Graphics&, int) {}
void CKeyBoardSetDlg::DrawCrosshair(const KeyBoardDrawInfo&, Gdiplus::Graphics&, int) {}
void CKeyBoardSetDlg::DrawRightWalk(const KeyBoardDrawInfo&, Gdiplus::Graphics&, int) {}
void CKeyBoardSetDlg::DrawTip(const KeyBoardDrawInfo&, Gdiplus::Graphics&, int) {}
void CKeyBoardSetDlg::DrawLevelTip(const KeyBoardDrawInfo&, Gdiplus::Graphics&, int, int, int, int) {}
