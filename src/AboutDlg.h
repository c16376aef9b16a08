// The application's "About" box.
#pragma once
#include <afxdialogex.h>

class CAboutDlg : public CDialogEx {
 public:
  // The base constructor and the template registration must use the same id.
  enum { IDD = 100 };
  CAboutDlg();

 protected:
  void DoDataExchange(CDataExchange* dx) override;
  DECLARE_MESSAGE_MAP()
};
