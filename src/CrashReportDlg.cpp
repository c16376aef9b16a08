/*
 * Builds the dialog's template in memory and ties its controls to the handlers. Both check boxes
 * start from the integers the caller points to, and OK writes their states back before the dialog
 * ends; Cancel leaves those integers as they were. A scripted answer sends clicks to the real
 * buttons, so it ends in the same handlers as a user's answer.
 */
#include "CrashReportDlg.h"

#include <mutex>

#ifndef SS_ETCHEDHORZ
#define SS_ETCHEDHORZ 0x00000010L
#endif
#ifndef DS_SETFOREGROUND
#define DS_SETFOREGROUND 0x200L
#endif

namespace {
constexpr UINT kSendReport = 1068;
constexpr UINT kRestart = 1069;
constexpr UINT kApology = 1072;
constexpr UINT kRequest = 1071;
constexpr UINT kIcon = 1067;

void RegisterTemplate() {
  afx::DialogTemplate t;
  t.style = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SETFOREGROUND;
  t.cx = 319;
  t.cy = 161;
  t.title = L"错误汇报";
  t.items.push_back({L"BUTTON", L"确定", IDOK, WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_DEFPUSHBUTTON, 0, 209, 139, 50, 14});
  t.items.push_back({L"BUTTON", L"取消", IDCANCEL, WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON, 0, 263, 139, 50, 14});
  t.items.push_back({L"STATIC", L"遇到问题需要关闭，我们对此引起的不便表示抱歉！", kApology, WS_CHILD | WS_VISIBLE | SS_LEFT, 0,
                     12, 12, 263, 19});
  t.items.push_back({L"STATIC", L"", kIcon, WS_CHILD | WS_VISIBLE | SS_ICON, 0, 283, 9, 20, 20});
  t.items.push_back({L"STATIC", L"", 0xFFFF, WS_CHILD | WS_VISIBLE | SS_ETCHEDHORZ, 0, 7, 37, 305, 2});
  t.items.push_back({L"STATIC", L"我们已经产生了一个关于此错误的报告，请您发送此报告帮助我们改善产品质量。", kRequest,
                     WS_CHILD | WS_VISIBLE | SS_LEFT, 0, 10, 47, 289, 30});
  t.items.push_back({L"BUTTON", L"发送错误报告", kSendReport, WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_AUTOCHECKBOX, 0, 17,
                     94, 244, 10});
  t.items.push_back({L"BUTTON", L"重新启动程序", kRestart, WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_AUTOCHECKBOX, 0, 17,
                     112, 258, 10});
  AfxRegisterDialogTemplate(CCrashReportDlg::IDD, t);
}
}  // namespace

CCrashReportDlg::CCrashReportDlg() : CDialogEx(IDD) {
  static std::once_flag once;
  // The template must be registered before the dialog is created; the flag stops later dialogs of
  // the process from registering it again.
  std::call_once(once, RegisterTemplate);
}

CCrashReportDlg::~CCrashReportDlg() = default;

void CCrashReportDlg::DoDataExchange(CDataExchange* dx) {
  CDialogEx::DoDataExchange(dx);
  DDX_Control(dx, kSendReport, m_sendReport);
  DDX_Control(dx, kRestart, m_restart);
  DDX_Control(dx, kApology, m_apology);
  DDX_Control(dx, kRequest, m_request);
  DDX_Control(dx, IDOK, m_ok);
  DDX_Control(dx, IDCANCEL, m_cancel);
}

BEGIN_MESSAGE_MAP(CCrashReportDlg, CDialogEx)
ON_BN_CLICKED(IDOK, &CCrashReportDlg::OnBnClickedOk)
ON_BN_CLICKED(IDCANCEL, &CDialogEx::OnCancel)
ON_BN_CLICKED(kSendReport, &CCrashReportDlg::OnBnClickedSendReport)
ON_BN_CLICKED(kRestart, &CCrashReportDlg::OnBnClickedRestart)
END_MESSAGE_MAP()

BOOL CCrashReportDlg::OnInitDialog() {
  // The base call runs DoDataExchange, which attaches the button members, so SetCheck has to come
  // after it.
  CDialogEx::OnInitDialog();
  if (!m_caption.empty()) SetWindowText(m_caption.c_str());
  m_sendReport.SetCheck(m_pSendReport ? *m_pSendReport : 0);
  m_restart.SetCheck(m_pRestart ? *m_pRestart : 0);
  if (!m_scriptedAnswer.empty()) PlayScriptedAnswer();
  return TRUE;
}

// Enter and Escape press neither button.
BOOL CCrashReportDlg::PreTranslateMessage(MSG* msg) {
  // FALSE without the base call skips the dialog key handling that turns Enter into IDOK and
  // Escape into IDCANCEL; the focused control still gets the key.
  if (msg->message == WM_KEYDOWN && (msg->wParam == VK_RETURN || msg->wParam == VK_ESCAPE)) return FALSE;
  return CDialogEx::PreTranslateMessage(msg);
}

void CCrashReportDlg::OnBnClickedOk() {
  if (m_pSendReport) *m_pSendReport = m_sendReport.GetCheck();
  if (m_pRestart) *m_pRestart = m_restart.GetCheck();
  EndDialog(IDOK);
}

// The boxes are BS_AUTOCHECKBOX and toggle themselves, so a click needs no work here.
void CCrashReportDlg::OnBnClickedSendReport() {}
void CCrashReportDlg::OnBnClickedRestart() {}

// Sets the boxes and presses the button as a user would, through the
// controls' own messages.
void CCrashReportDlg::PlayScriptedAnswer() {
  if (m_scriptedAnswer == "cancel") {
    m_cancel.PostMessage(BM_CLICK, 0, 0);
    return;
  }
  // With both boxes clear, "ok:10" clicks the first box and leaves the second. SendMessage returns
  // after the toggle, so both states are settled before OK is handled; the posted OK waits until
  // OnInitDialog has returned. Text of another form presses nothing, and the dialog waits for the
  // user.
  if (m_scriptedAnswer.size() == 5 && m_scriptedAnswer.compare(0, 3, "ok:") == 0) {
    if ((m_sendReport.GetCheck() == BST_CHECKED) != (m_scriptedAnswer[3] == '1')) m_sendReport.SendMessage(BM_CLICK, 0, 0);
    if ((m_restart.GetCheck() == BST_CHECKED) != (m_scriptedAnswer[4] == '1')) m_restart.SendMessage(BM_CLICK, 0, 0);
    m_ok.PostMessage(BM_CLICK, 0, 0);
  }
}
