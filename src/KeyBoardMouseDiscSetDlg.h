// The skill key's options popup: three check options beside the widget's
// option button. It runs modally on the editor's popup thread; once another
// window comes to the front it hands the three values to its callback and
// closes.
#pragma once
#include <afxdialogex.h>
#include <windows.h>

#include <atomic>
#include <functional>
#include <map>
#include <string>
#include <thread>

#include "keyboard/KeyBoardDrawInfo.h"

class CKeyBoardSetDlg;

#define WM_DISC_REDRAW (WM_USER + 10)

class CKeyBoardMouseDiscSetDlg : public CDialogEx {
  DECLARE_DYNAMIC(CKeyBoardMouseDiscSetDlg)
 public:
  enum { IDD = 165 };

  CKeyBoardMouseDiscSetDlg();
  ~CKeyBoardMouseDiscSetDlg() override;
  // Dialog template 165, without controls (once per process).
  static void RegisterTemplate();
  // Body of the editor's popup thread: shows the popup for a copy of the
  // skill widget and stores its answer into the editor's widget of that name.
  static void RunPopup(CKeyBoardSetDlg* overlay, KeyBoardDrawInfo item, RECT placement);

  // Read by the watch thread when it reports.
  std::atomic<bool> castMode{false};
  std::atomic<bool> waitRelease{false};
  std::atomic<bool> noDirection{false};
  RECT placement{0, 0, 0, 0};  // screen coordinates
  std::function<void(bool castMode, bool waitRelease, bool noDirection)> onResult;
  std::wstring imageFolder;
  std::map<std::wstring, RECT> hitRects;  // option text -> its text; text + "png" -> its check box
  std::thread watchThread;
  // Where the popup announces its window while it shows (may be null).
  std::atomic<HWND>* shownIn = nullptr;

  BOOL PreTranslateMessage(MSG* msg) override;
  void WatchThread();
  void DrawOptions();

 protected:
  BOOL OnInitDialog() override;
  afx_msg void OnPaint();
  afx_msg void OnLButtonUp(UINT flags, CPoint point);
  afx_msg void OnMouseMove(UINT flags, CPoint point);
  DECLARE_MESSAGE_MAP()

  // Whether option i (0..2) shows its check.
  bool Checked(int option) const;
};
