// The floating button group of a preview. Its window and buttons come with
// the product preview's commands; until then no window is ever made.
#pragma once
#include <afxdialogex.h>

class CPrewGroupBtDlg : public CDialogEx {
 public:
  CPrewGroupBtDlg() = default;
};
