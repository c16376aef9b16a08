// A see-through strip over the top of the main window with a back and a
// close button; a press is posted to the window it reports to.
#pragma once
#include <afxdialogex.h>
#include <windows.h>

#include "PngButton.h"

class CTransparentTitleBarDlg : public CDialogEx {
  DECLARE_DYNAMIC(CTransparentTitleBarDlg)
 public:
  enum { IDD = 146 };
  static constexpr UINT kBackId = 1051;
  static constexpr UINT kCloseId = 1036;

  CTransparentTitleBarDlg();
  ~CTransparentTitleBarDlg() override;

  // Registers the strip's dialog template (once per process).
  static void RegisterTemplate();
  void SetButtonPictures(CPngButton& button, const wchar_t* normal, const wchar_t* active);

  // The window a press is posted to; set before the strip is created (the
  // main window's handle does not exist when the strip is constructed).
  void SetOwnerWnd(HWND owner) { m_ownerWnd = owner; }
  HWND OwnerWnd() const { return m_ownerWnd; }

 protected:
  void DoDataExchange(CDataExchange* dx) override;
  BOOL OnInitDialog() override;
  BOOL PreTranslateMessage(MSG* msg) override;
  afx_msg void OnPaint();
  afx_msg void OnBnClickedBack();
  afx_msg void OnBnClickedClose();
  DECLARE_MESSAGE_MAP()

 private:
  friend struct TransparentTitleBarDlgTestPeer;

  CString m_resDir;
  CPngButton m_backButton;
  CPngButton m_closeButton;
  HWND m_ownerWnd = nullptr;
  int m_buttonSize = 16;
};
