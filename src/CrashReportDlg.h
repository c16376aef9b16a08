// The crash dialog of the reporter process: the user may send the report and
// restart the program.
#pragma once
#include <afxcontrolbars.h>
#include <windows.h>

#include <string>

class CCrashReportDlg : public CDialogEx {
 public:
  enum { IDD = 162 };
  CCrashReportDlg();
  ~CCrashReportDlg() override;

  std::wstring m_caption;
  int* m_pSendReport = nullptr;  // check box 1068, read at opening, written on OK
  int* m_pRestart = nullptr;     // check box 1069
  // Test-only: the answer the dialog gives itself once shown, through its own
  // controls: "ok:<send><restart>" (digits 0 or 1) or "cancel". Empty waits
  // for the user.
  std::string m_scriptedAnswer;

 protected:
  void DoDataExchange(CDataExchange* dx) override;
  BOOL OnInitDialog() override;
  BOOL PreTranslateMessage(MSG* msg) override;
  afx_msg void OnBnClickedOk();
  afx_msg void OnBnClickedSendReport();
  afx_msg void OnBnClickedRestart();
  DECLARE_MESSAGE_MAP()

 private:
  void PlayScriptedAnswer();

  CButton m_sendReport;
  CButton m_restart;
  CStatic m_apology;
  CStatic m_request;
  CButton m_ok;
  CButton m_cancel;
};
