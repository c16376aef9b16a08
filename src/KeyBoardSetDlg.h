// The key-mapping editor beside a preview's stream. Its window and controls
// come with key mapping; until then no window is ever made.
#pragma once
#include <afxdialogex.h>

class CKeyBoardSetDlg : public CDialogEx {
 public:
  CKeyBoardSetDlg() = default;
};
