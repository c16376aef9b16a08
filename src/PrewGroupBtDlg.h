// The floating button group of a preview: a small popup beside the preview
// that offers the optional toolbar buttons its column has no room for. Its
// buttons post WM_PREW_HOTKEY_CMD to the preview; a follower (a timer of the
// popup) closes it as soon as the user turns to something else.
#pragma once
#include <afxdialogex.h>

#include <atomic>
#include <condition_variable>
#include <map>
#include <string>

#include "PngButtonEx.h"
#include "common/task/HeldLock.h"

class CPrewGroupBtDlg : public CDialogEx {
 public:
  enum { IDD = 142 };
  static constexpr int kButtonCount = 11;
  // The buttons' control ids in template 142.
  enum ButtonId : UINT {
    kVolumeUpButton = 1044,
    kVolumeDownButton = 1045,
    kInstallButton = 1046,
    kRotateButton = 1047,
    kShakeButton = 1049,
    kCaptureButton = 1050,
    kKeyMappingButton = 1051,
    kPrevDeviceButton = 1063,
    kNextDeviceButton = 1064,
    kArrangeButton = 1065,
    kFloatingBallButton = 1066,
  };

  CPrewGroupBtDlg();
  ~CPrewGroupBtDlg() override;
  // Dialog template 142 (once per process).
  static void RegisterTemplate();

  // The button of that key is offered (inGroup 1) or not; 0 also closes an
  // open popup.
  void SetButtonInGroup(std::string key, int inGroup);
  // Shows the popup beside its preview, or hides it. A show from another
  // thread is sent to the popup's, where its follower runs.
  void ShowGroup(int show);
  // Runs the popup modally on a detached thread unless one runs already;
  // the destructor waits for it.
  void StartModal();
  // The offered buttons by position; returns their number.
  int CollectGroupButtons();
  void LayoutGroup();
  // The follower's tick, every kFollowPeriodMs on the popup's thread while the
  // popup is open: hides it once the user turns away.
  void FollowOwner();
  void SetButtonPictures(int index);
  // The popup's window for other threads; null before its first opening.
  HWND PopupWindow() const { return m_popup.load(); }

  BOOL PreTranslateMessage(MSG* msg) override;
  BOOL OnInitDialog() override;
  afx_msg int OnCreate(LPCREATESTRUCTW cs);
  afx_msg void OnPaint();
  afx_msg void OnSize(UINT type, int cx, int cy);
  afx_msg void OnGroupCommand(UINT id);
  afx_msg void OnTimer(UINT_PTR id);
  afx_msg void OnDestroy();
  afx_msg LRESULT OnShowGroupMessage(WPARAM, LPARAM);

  // Where the next show goes and whom it follows, given by the preview
  // before a show.
  struct ShowOptions {
    int anchorX = 0;  // the popup's left is anchorX + 2
    int anchorY = 0;  // the popup's top
    HWND ownerWnd = nullptr;
  };
  // Takes the options and asks for a show, which OnInitDialog makes when
  // the popup's window does not exist yet.
  void RequestShow(const ShowOptions& options);

  static constexpr UINT kFollowPeriodMs = 10;

 protected:
  void DoDataExchange(CDataExchange* dx) override;
  DECLARE_MESSAGE_MAP()

 private:
  friend struct PrewGroupBtDlgTestPeer;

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

  // ShowGroup(1) sent by another thread to the popup's.
  static constexpr UINT kShowGroupMessage = WM_APP + 1;
  static constexpr UINT_PTR kFollowTimer = 1;
  // Parks the popup at (-100, -100), 10 x 10, hidden.
  void Park(HWND popup);
  // ShowGroup's show, on the popup's thread.
  void ShowBesideOwner(HWND popup, HWND owner);
  void StartFollowing(HWND popup, bool ownerWasTopMost);
  // The popup is parked unless it is going; a top-most owner is in front and
  // top-most again.
  void EndFollowing(HWND popup, bool park);
  int CollectGroupButtonsLocked();

  // The popup's grid: LayoutGroup and CollectGroupButtons may run on any thread.
  CheckedMutex m_layoutLock;
  std::map<int, RECT> m_cells;                    // under m_layoutLock
  std::map<int, CPngButtonEx*> m_visibleButtons;  // under m_layoutLock
  // The follower's state: the popup's thread's only.
  bool m_following = false;
  bool m_followTicked = false;
  bool m_ownerWasTopMost = false;
  HWND m_followMain = nullptr;  // the main window when the follower began
  // The popup's handle for other threads, from OnInitDialog on.
  std::atomic<HWND> m_popup{nullptr};
  std::atomic<bool> m_ending{false};
  CheckedMutex m_modalLock;
  std::condition_variable_any m_modalEnded;
  int m_modalRunning = 0;  // under m_modalLock
};
