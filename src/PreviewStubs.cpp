// Preview operations whose real bodies come with their own files; until then
// each does the least that keeps a preview window usable.
#include "MainDlgPreviews.h"
#include "common/xlog/XLog.h"

void CPreviewBaseDlg::RegisterOpenDevice() {}
void CPreviewBaseDlg::ClosePhone() {}
void CPreviewBaseDlg::SavePosAndClose() {}
void CPreviewBaseDlg::NotifyMainWnd(const int&, std::string, neb::CJsonObject) {}
bool CPreviewBaseDlg::StopMacroRecord(bool) { return false; }
void CPreviewBaseDlg::SavePrewPos(int, HWND, bool, bool) {}
