// Least forms of preview operations whose real bodies come with their own
// work; each records nothing and changes nothing.
#include "MainDlgPreviews.h"

// ---- switching to other phones ----
void CPreviewBaseDlg::OpenPrevDevice() {}
void CPreviewBaseDlg::OpenNextDevice() {}
