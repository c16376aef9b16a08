// A preview's key-mapping plan chooser: a small pop-up hosting the key-plan
// page of one phone. The preview answers the page's plan requests through
// ExecuteJs.
#pragma once
#include <afxdialogex.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "common/cef/CefWebClient.h"
#include "common/task/HeldLock.h"
#include "common/task/SerialTaskQueue.h"

class CKeyBoardSelectPlanDlg : public CDialogEx {
 public:
  enum { IDD = 156 };
  CKeyBoardSelectPlanDlg();
  ~CKeyBoardSelectPlanDlg() override;
  // Dialog template 156 (once per process).
  static void RegisterTemplate();

  // Runs the script in the page on a pool task and returns at once: wrap
  // runs native2web(script), utf8 false converts from the ANSI code page.
  // Scripts reach the page in the order they were given.
  void ExecuteJs(std::string script, bool wrap, bool utf8);
  // Run by the client at every load end of the page.
  void OnPageLoaded();
  // The page's client, or null before the window exists.
  CefRefPtr<CefWebClient> Client() const;

  int deviceId = 0;
  std::atomic<int> pageLoaded{0};

 protected:
  BOOL OnInitDialog() override;
  afx_msg int OnCreate(LPCREATESTRUCTW cs);
  afx_msg void OnSize(UINT type, int cx, int cy);
  afx_msg void OnPaint();
  DECLARE_MESSAGE_MAP()

 private:
  mutable CheckedMutex m_clientLock;
  CefRefPtr<CefWebClient> m_client;  // under m_clientLock
  std::shared_ptr<SerialTaskQueue> m_scripts = std::make_shared<SerialTaskQueue>();
};
