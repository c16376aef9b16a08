// Least forms of preview operations whose real bodies come with their own
// work; each records nothing and changes nothing.
#include "MainDlgPreviews.h"

// ---- layout and frame ----
void CPreviewBaseDlg::DrawBackground() {}
void CPreviewBaseDlg::PaintBackgroundIfIdle() {}
void CPreviewBaseDlg::LayoutTitleRow(UINT) {}
void CPreviewBaseDlg::SavePrewPos(const int*, const HWND*, const bool*, const bool*) {}
bool CPreviewBaseDlg::LoadPrewPos(const int*, bool*, int*, int*, int*, int*, bool*) { return false; }
void CPreviewBaseDlg::FitToScreen(int*, int*, const int*, const int*) {}
void CPreviewBaseDlg::ToggleMaximise() {}
void CPreviewBaseDlg::RestoreWindow() {}
bool CPreviewBaseDlg::IsMaximised() const { return m_hWnd && ::IsZoomed(m_hWnd); }
void CPreviewBaseDlg::OnSizing(UINT edge, LPRECT rect) { CDialogEx::OnSizing(edge, rect); }
void CPreviewBaseDlg::OnGetMinMaxInfo(MINMAXINFO* info) { CDialogEx::OnGetMinMaxInfo(info); }
void CPreviewBaseDlg::OnLButtonDown(UINT flags, CPoint point) { CDialogEx::OnLButtonDown(flags, point); }
void CPreviewBaseDlg::OnLButtonUp(UINT flags, CPoint point) { CDialogEx::OnLButtonUp(flags, point); }
void CPreviewBaseDlg::OnLButtonDblClk(UINT flags, CPoint point) { CDialogEx::OnLButtonDblClk(flags, point); }
LRESULT CPreviewBaseDlg::OnNcHitTest(CPoint point) { return CDialogEx::OnNcHitTest(point); }
void CPreviewBaseDlg::OnNcLButtonDown(UINT hit, CPoint point) { CDialogEx::OnNcLButtonDown(hit, point); }
void CPreviewBaseDlg::OnNcLButtonUp(UINT hit, CPoint point) { CDialogEx::OnNcLButtonUp(hit, point); }
void CPreviewBaseDlg::OnSysCommand(UINT id, LPARAM lParam) { CDialogEx::OnSysCommand(id, lParam); }

// ---- switching to other phones ----
void CPreviewBaseDlg::OpenPrevDevice() {}
void CPreviewBaseDlg::OpenNextDevice() {}
