// Least forms of preview operations whose real bodies come with their own
// work; each records nothing and changes nothing.
#include "MainDlgPreviews.h"

// ---- quality and idle ----
LRESULT CPreviewBaseDlg::OnSwitchQuality(WPARAM, LPARAM) { return 1; }
void CPreviewBaseDlg::ShowQualityPicker() {}
void CPreviewBaseDlg::IdleClose() {}
int CPreviewBaseDlg::ApplyStandbyMode() { return 0; }
void CPreviewBaseDlg::OnDropFiles(HDROP drop) { CDialogEx::OnDropFiles(drop); }
void CPreviewBaseDlg::NotifyMacroStopped(int, bool) {}
bool CPreviewBaseDlg::StopMacroRecord(bool) { return false; }

// ---- switching to other phones ----
void CPreviewBaseDlg::OpenPrevDevice() {}
void CPreviewBaseDlg::OpenNextDevice() {}
