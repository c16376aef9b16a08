// Preview operations whose real bodies come with their own files; until then
// each does the least that keeps a preview window usable.
#include "MainDlgPreviews.h"
#include "common/xlog/XLog.h"

bool CPreviewBaseDlg::LoadPrewPos(int, RECT*, bool*) { return false; }
void CPreviewBaseDlg::Reconnect() {}
void CPreviewBaseDlg::DestroyRenderWnd() {}
