// The floating button group of a preview: a small popup beside the preview
// that offers the optional toolbar buttons its column has no room for. Its
// buttons post WM_PREW_HOTKEY_CMD to the preview; a follower thread closes it
// as soon as the user turns to something else.
#pragma once
#include <afxdialogex.h>

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "PngButtonEx.h"

// Posted by the group's buttons to their preview; wParam is the command code.
#define WM_PREW_HOTKEY_CMD (WM_USER + 1005)

class CPrewGroupBtDlg : public CDialogEx {
 public:
  enum { IDD = 142 };
  static constexpr int kButtonCount = 11;

  CPrewGroupBtDlg();
  ~CPrewGroupBtDlg() override;
  // Dialog template 142 (once per process).
  static void RegisterTemplate();

  // The button of that key is offered (inGroup 1) or not; 0 also closes an
  // open popup.
  void SetButtonInGroup(std::string key, int inGroup);
  // Shows the popup beside its preview, or hides it.
  void ShowGroup(int show);
  // Runs the popup modally on a detached thread unless one runs already;
  // the destructor waits for it.
  void StartModal();
  // The offered buttons by position; returns their number.
  int CollectGroupButtons();
  void LayoutGroup();
  // The follower thread's body: hides the popup once the user turns away.
  void FollowOwner(HWND popup, bool ownerWasTopMost);
  void SetButtonPictures(int index);
  // The popup's window for other threads; null before its first opening.
  HWND PopupWindow() const { return m_popup.load(); }

  BOOL PreTranslateMessage(MSG* msg) override;
  BOOL OnInitDialog() override;
  afx_msg int OnCreate(LPCREATESTRUCTW cs);
  afx_msg void OnPaint();
  afx_msg void OnSize(UINT type, int cx, int cy);
  afx_msg void OnGroupCommand(UINT id);

  struct Entry {
    CPngButtonEx button;
    std::atomic<int> inGroup{0};
  };

  std::atomic<int> m_shown{0};
  CString m_resDir;
  Entry m_buttons[kButtonCount];  // in the order of the template's table
  std::atomic<int> m_anchorX{0}, m_anchorY{0};
  std::atomic<HWND> m_ownerWnd{nullptr};
  std::atomic<int> m_showRequested{0};
  std::map<int, RECT> m_cells;                      // under m_layoutLock
  std::map<int, CPngButtonEx*> m_visibleButtons;    // under m_layoutLock
  std::thread m_followThread;                       // under m_layoutLock

 protected:
  void DoDataExchange(CDataExchange* dx) override;
  DECLARE_MESSAGE_MAP()

 private:
  // Parks the popup at (-100, -100), 10 x 10, hidden.
  void Park(HWND popup);
  std::recursive_mutex m_layoutLock;  // shows, layouts and the follower thread
  // The popup's handle for other threads, from OnInitDialog on.
  std::atomic<HWND> m_popup{nullptr};
  std::atomic<bool> m_ending{false};
  std::mutex m_modalLock;
  std::condition_variable m_modalEnded;
  int m_modalRunning = 0;  // under m_modalLock
};
