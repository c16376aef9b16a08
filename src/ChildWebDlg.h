// A child web window: a borderless pop-up dialog, owned by the main window,
// that hosts one browser on the main page address followed by a route. Sends
// from the pool and the browser's thread reach it while its own thread makes
// and ends it: they read its handle through PublishedWindow() and its client
// through Client(), never m_hWnd or m_client.
#pragma once
#include <afxdialogex.h>

#include <functional>
#include <memory>
#include <string>

#include "common/cef/CefWebClient.h"
#include "common/task/HeldLock.h"
#include "common/task/SerialTaskQueue.h"
#include "common/ui/PublishingWindow.h"

class CChildWebDlg : public PublishingWindow<CDialogEx> {
  DECLARE_DYNAMIC(CChildWebDlg)
 public:
  enum { IDD = 160 };
  // The template the window is created from (modeless).
  static constexpr UINT kCreateTemplate = 158;

  CChildWebDlg() : CChildWebDlg(std::string(), 0, 0) {}
  // The route (UTF-8) follows the main page address; the browser area's size
  // is already scaled.
  CChildWebDlg(std::string route, int width, int height);
  ~CChildWebDlg() override;

  CefRefPtr<CefWebClient> Client() const;
  int Width() const { return m_width; }
  int Height() const { return m_height; }
  // The page's sends, run one at a time in the order they were made. It goes
  // with the window; a drain still running holds it until it ends.
  const std::shared_ptr<SerialTaskQueue>& Sends() const { return m_sends; }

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

  mutable CheckedMutex m_clientLock;  // taken under no other lock of its own
  CefRefPtr<CefWebClient> m_client;   // under m_clientLock
  const std::string m_route;
  const int m_width;
  const int m_height;
  const std::shared_ptr<SerialTaskQueue> m_sends = std::make_shared<SerialTaskQueue>();
};

// Runs a script text in a child window's page; queued on the task pool. With
// asMessage the page's native2web receives the text as a bridge message;
// without isUtf8 the text is converted from the ANSI code page first.
void ExeJsFun(CChildWebDlg* dlg, std::string text, bool asMessage, bool isUtf8);

// Test side: runs at the start of every child window's OnInitDialog with its
// handle, so that a test can hold a window in its making. Empty in the client.
void SetChildWebInitProbe(std::function<void(HWND)> probe);
