// The skill key's options popup: three check options beside the widget's
// option button. It runs modally on the editor's popup thread; a timer on
// that thread redraws it while it is in front, and once another window comes
// to the front hands the three values to its callback and closes it.
#pragma once
#include <afxdialogex.h>
#include <windows.h>

#include <atomic>
#include <functional>
#include <map>
#include <string>

#include "keyboard/KeyBoardDrawInfo.h"

class CKeyBoardSetDlg;

// Posted by the popup to itself: draw the options again.
inline constexpr UINT WM_DISC_REDRAW = WM_USER + 10;

class CKeyBoardMouseDiscSetDlg : public CDialogEx {
  DECLARE_DYNAMIC(CKeyBoardMouseDiscSetDlg)
 public:
  enum { IDD = 165 };
  // The three options, top to bottom.
  enum Option : int { kCastModeOption = 0, kKeyDownOption = 1, kNoDirectionOption = 2, kOptionCount = 3 };

  CKeyBoardMouseDiscSetDlg();
  ~CKeyBoardMouseDiscSetDlg() override;
  // Dialog template 165, without controls (once per process).
  static void RegisterTemplate();
  // Body of the editor's popup thread: shows the popup for a copy of the
  // skill widget and stores its answer into the editor's widget of that name.
  static void RunPopup(CKeyBoardSetDlg* overlay, KeyBoardDrawInfo item, RECT placement);

  bool castMode = false;
  bool waitRelease = false;
  bool noDirection = false;
  RECT placement{0, 0, 0, 0};  // screen coordinates
  std::function<void(bool castMode, bool waitRelease, bool noDirection)> onResult;
  std::wstring imageFolder;
  std::map<std::wstring, RECT> hitRects;  // option text -> its text; text + "png" -> its check box
  // Where the popup announces its window while it shows (may be null).
  std::atomic<HWND>* shownIn = nullptr;

  BOOL PreTranslateMessage(MSG* msg) override;
  // The watch's tick: a redraw while the popup is in front; else the report
  // and the close.
  void WatchForeground();
  void DrawOptions();

 protected:
  BOOL OnInitDialog() override;
  afx_msg void OnPaint();
  afx_msg void OnLButtonUp(UINT flags, CPoint point);
  afx_msg void OnMouseMove(UINT flags, CPoint point);
  afx_msg void OnTimer(UINT_PTR id);
  DECLARE_MESSAGE_MAP()

  // Whether the option shows its check.
  bool Checked(int option) const;
};
