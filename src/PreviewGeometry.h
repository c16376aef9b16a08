// What the arrangement reads of a preview, taken at once
// (CPreviewBaseDlg::ArrangeGeometry).
#pragma once
#include <windows.h>

struct PreviewGeometry {
  HWND renderWnd = nullptr;  // null unless the stream plays
  int titleHeight = 0, toolbarWidth = 0;
  double videoWidth = 0, videoHeight = 0;  // the picture's shape is their ratio
};
