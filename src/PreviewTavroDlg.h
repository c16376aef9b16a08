// The preview the system makes for every phone: the title-row buttons, the
// right-hand column and their commands (PreviewTavroDlgCommands.cpp).
#pragma once
#include <windows.h>

#include <atomic>
#include <memory>

#include "PngButtonEx.h"
#include "PreviewBaseDlg.h"
#include "common/cef/DeviceInfo.h"
#include "common/json/CJsonObject.h"

enum class ToolbarButton : int;

class CPreviewTavroDlg : public CPreviewBaseDlg {
 public:
  CPreviewTavroDlg();
  ~CPreviewTavroDlg() override;
  void SetSyncState(bool running, bool inGroup, bool keepFlags) override;

 protected:
  BOOL OnInitDialog() override;
  void UpdateMaxRestoreButton(int) override;
  void DoDataExchange(CDataExchange* dx) override;
  DECLARE_MESSAGE_MAP()

 private:
  // The pictures of every button, once, from OnInitDialog.
  void LoadToolbarPictures();
  // Places button in the cell below prevCell, or, when it does not fit above
  // the home button, hides it and offers it (and the first time also the
  // previous one, whose cell becomes the overflow cell) in the floating group.
  void PlaceColumnButton(const RECT& prevCell, CPngButtonEx* prevButton, CPngButtonEx* button,
                         const std::string& prevKey, const std::string& key, const RECT& homeRect, RECT* cell,
                         RECT* overflow);
  // OnSize's phases: the title row while the key-mapping editor is shown, or
  // the title row's buttons and the right-hand column with its optional
  // buttons in the user's order.
  void LayoutEditorTitle(UINT sizeType, int clientWidth);
  void LayoutTitleButtons(UINT sizeType, int clientWidth);
  void LayoutRightColumn();
  void PlaceOptionalButtons(const RECT& latencyArea, const RECT& homeRect, RECT* overflow);
  CPngButtonEx* ToolbarButtonControl(ToolbarButton id);

  // Window messages; WM_LBUTTONDOWN and WM_MOVE go to the base's handlers.
  afx_msg void OnSize(UINT type, int cx, int cy);
  afx_msg void OnPaint();
  afx_msg HBRUSH OnCtlColor(CDC* dc, CWnd* wnd, UINT ctlColor);
  afx_msg void OnLButtonUp(UINT flags, CPoint point);
  afx_msg void OnWindowPosChanged(WINDOWPOS* pos);
  // WM_PREW_HOTKEY_CMD from the floating group: runs the toolbar command of
  // the code; always 1.
  afx_msg LRESULT OnHotkeyCmd(WPARAM code, LPARAM);
  // UpdateMaxRestoreButton asked from another thread; always 0.
  afx_msg LRESULT OnMaxRestoreMessage(WPARAM, LPARAM);

  // Button commands (PreviewTavroDlgCommands.cpp).
  afx_msg void OnCloseButton();
  afx_msg void OnBackButton();
  afx_msg void OnHomeButton();
  afx_msg void OnSelectButton();
  afx_msg void OnMaxButton();
  afx_msg void OnMinButton();
  afx_msg void OnReconnectButton();
  afx_msg void OnVolumeUpButton();
  afx_msg void OnVolumeDownButton();
  afx_msg void OnCaptureButton();
  afx_msg void OnRotateButton();
  afx_msg void OnTopMostButton();
  afx_msg void OnSyncButton();
  afx_msg void OnQualityButton();
  afx_msg void OnGroupButton();
  afx_msg void OnFloatingBallButton();
  afx_msg void OnArrangeButton();
  afx_msg void OnPrevButton();
  afx_msg void OnNextButton();

  // Function key k to the phone: needsRender makes a dead render child stop
  // the whole command; otherwise the broadcast and focus still run.
  void SendFunctionKey(int key, bool needsRender);
  // Repeats the action on the group when this phone leads a running group.
  void BroadcastToGroup(const std::shared_ptr<const DEVICEINFO>& device, const char* type, neb::CJsonObject data);
  // Keyboard focus back to the render child when it is a live window.
  void FocusRender();
  // SetSyncState's work on the window's own thread.
  afx_msg LRESULT OnSyncStateMessage(WPARAM bits, LPARAM);
  // Windows without an owner once the window closes.
  HWND NoticeOwner() const { return IsClosed() ? nullptr : m_hWnd; }

  // The title row's and the right-hand column's controls, on the window's thread.
  HICON m_hIcon = nullptr;
  CStatic m_iconStatic;
  CPngButtonEx m_sideBarButton;
  CPngButtonEx m_topMostButton;
  CPngButtonEx m_closeButton, m_maxButton, m_minButton, m_homeButton, m_selectButton, m_captureButton,
      m_rotateButton, m_syncButton, m_arrangeButton, m_prevButton, m_nextButton, m_groupButton,
      m_floatingBallButton;
  // A title-row button shows only while its left edge lies right of this.
  int m_titleButtonMinX = 50;
  int m_lButtonDown = 0;  // cleared when the left button comes up
  // UpdateMaxRestoreButton runs once at a time: changing the button can
  // bring further WM_WINDOWPOSCHANGED.
  std::atomic<bool> m_maxRestoreBusy{false};

  friend struct PreviewTestPeer;
};

// A window other threads may still use: not closing and with a handle.
inline bool UsablePreview(const std::shared_ptr<CPreviewTavroDlg>& preview) {
  return preview && !preview->IsClosed() && preview->GetSafeWindow();
}
