/*
 * Describes a small captioned dialog in code and registers that template under the id already
 * passed to the base constructor.
 */
#include "AboutDlg.h"

#include <mutex>

CAboutDlg::CAboutDlg() : CDialogEx(IDD) {
  // The base constructor stores just the id, so registering here is early enough for a later
  // DoModal; further instances reuse the registration.
  static std::once_flag once;
  std::call_once(once, [] {
    afx::DialogTemplate t;
    t.style = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME;
    t.cx = 170;
    t.cy = 62;
    t.title = L"关于 Tavro";
    t.items.push_back({L"STATIC", L"", 0xFFFF, WS_CHILD | WS_VISIBLE | SS_ICON, 0, 14, 14, 21, 20});
    t.items.push_back({L"STATIC", L"Tavro", 0xFFFF, WS_CHILD | WS_VISIBLE, 0, 42, 14, 114, 8});
    t.items.push_back({L"STATIC", L"Copyright (C) 2026", 0xFFFF, WS_CHILD | WS_VISIBLE, 0, 42, 26, 114, 8});
    t.items.push_back({L"BUTTON", L"确定", IDOK, WS_CHILD | WS_VISIBLE | BS_DEFPUSHBUTTON, 0, 113, 41, 50, 14});
    AfxRegisterDialogTemplate(IDD, t);
  });
}

void CAboutDlg::DoDataExchange(CDataExchange* dx) { CDialogEx::DoDataExchange(dx); }

BEGIN_MESSAGE_MAP(CAboutDlg, CDialogEx)
END_MESSAGE_MAP()
