// A child web window: a borderless pop-up dialog, owned by the main window,
// that hosts one browser on the main page address followed by a route.
#pragma once
#include <afxdialogex.h>

#include <functional>
#include <memory>
#include <string>

#include "common/cef/CefWebClient.h"
#include "common/task/SerialTaskQueue.h"

class CChildWebDlg : public CDialogEx {
  DECLARE_DYNAMIC(CChildWebDlg)
 public:
  enum { IDD = 160 };
  // The template the window is created from (modeless).
  static constexpr UINT kCreateTemplate = 158;

  explicit CChildWebDlg(CWnd* parent = nullptr);
  ~CChildWebDlg() override;

  CefRefPtr<CefWebClient> m_client;
  std::string m_route;  // UTF-8, appended to the main page address
  int m_width = 0;      // browser area, already scaled
  int m_height = 0;
  // The page's sends, run one at a time in the order they were made. It goes
  // with the window; a drain still running holds it until it ends.
  std::shared_ptr<SerialTaskQueue> m_sends = std::make_shared<SerialTaskQueue>();

 protected:
  void DoDataExchange(CDataExchange* dx) override;
  BOOL PreTranslateMessage(MSG* msg) override;
  BOOL OnInitDialog() override;
  void OnCancel() override;
  afx_msg int OnCreate(LPCREATESTRUCTW cs);
  afx_msg void OnSize(UINT type, int cx, int cy);
  afx_msg void OnDestroy();
  DECLARE_MESSAGE_MAP()

 private:
  void OnPageLoadEnd();
  void FitBrowser();
};

// Runs a script text in a child window's page; queued on the task pool. With
// asMessage the page's native2web receives the text as a bridge message;
// without isUtf8 the text is converted from the ANSI code page first.
void ExeJsFun(CChildWebDlg* dlg, std::string text, bool asMessage, bool isUtf8);

// Test side: runs at the start of every child window's OnInitDialog with its
// handle, so that a test can hold a window in its making. Empty in the client.
void SetChildWebInitProbe(std::function<void(HWND)> probe);
