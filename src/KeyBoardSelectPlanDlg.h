// A preview's key-mapping plan chooser. Its window comes with key mapping;
// until then no window is ever made.
#pragma once
#include <afxdialogex.h>

class CKeyBoardSelectPlanDlg : public CDialogEx {
 public:
  CKeyBoardSelectPlanDlg() = default;
};
