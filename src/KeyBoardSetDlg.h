// The key-mapping editor: a borderless translucent window over a preview's
// stream area showing every mapping of the active plan as a widget. The user
// deletes, moves, scales, tunes and re-keys widgets and adds tap keys; the
// changes live in the widgets only (nothing is written back into a plan).
// The preview sets ownerWindow, creates the window, fills it (ClearKeys, the
// Add...Item converters, DrawKeys) and hides it.
#pragma once
#include <afxdialogex.h>
#include <imm.h>
#include <windows.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/task/HeldLock.h"
#include "common/ui/PublishingWindow.h"
#include "keyboard/KeyBoardDrawInfo.h"
#include "keyboard/PackageConfigsMp.h"

namespace Gdiplus {
class Graphics;
}

// Posted by the editor to itself, wParam a KeyEditStep.
inline constexpr UINT WM_KEYEDIT = WM_USER + 1009;
enum KeyEditStep : WPARAM {
  kKeyEditOpen = 0,    // open key entry on the selected key
  kKeyEditImeOff = 1,  // switch the input method off
};

// Drawing on pool threads reaches the window through PublishedWindow().
class CKeyBoardSetDlg : public PublishingWindow<CDialogEx> {
  DECLARE_DYNAMIC(CKeyBoardSetDlg)
 public:
  enum { IDD = 154 };
  enum : UINT { kKeyEditId = 1060 };

  CKeyBoardSetDlg();
  ~CKeyBoardSetDlg() override;
  // Dialog template 154 with the edit control (once per process).
  static void RegisterTemplate();

  // Drops every widget and record copy, then redraws.
  void ClearKeys();
  // Converters from plan records, called between ClearKeys and DrawKeys.
  void AddKeyboardPointItem(KeyboardPointInfo info);
  void AddKeyboardDiscItem(KeyboardDiscInfo info);
  void AddMouseTriggerItem(MouseTriggerInfo info);
  void AddMouseODiscItem(uint16_t key, MouseODiscInfo info);
  void AddMouseDragViewItem(MouseDragInfo info);
  void AddKeyboardDragItem(KeyboardDragInfo info);
  void AddMouseDiscItem(uint16_t key, MouseDiscInfo info);
  void AddCrosshairItem(uint16_t key, MouseDragInfo info);
  void AddMouseMDiscItem(MouseDiscInfo info);
  // Redraws the overlay from any thread; allLabels 0 leaves out the label of
  // the key being entered (the edit control covers it).
  void DrawKeys(int allLabels);
  // A copy of the widgets, taken under itemLock.
  std::vector<KeyBoardDrawInfo> GetDrawItems() const;
  // The skill-options popup's answer for the widget of that name.
  void SetSkillOptions(const std::wstring& name, bool castMode, bool waitRelease, bool noDirection);

  // The preview window, made the overlay's owner when it is created; set
  // before each opening.
  void SetOwnerWindow(HWND owner) { ownerWindow = owner; }

  // Key entry.
  BOOL PreTranslateMessage(MSG* msg) override;
  afx_msg LRESULT OnKeyEditMessage(WPARAM wParam, LPARAM lParam);
  afx_msg void OnKeyEditSetFocus();
  void EndKeyEntry();
  // Escape while no key is being entered: the window goes, not a dialog end.
  void OnCancel() override;

 protected:
  void DoDataExchange(CDataExchange* dx) override;
  BOOL OnInitDialog() override;

  afx_msg void OnPaint();
  afx_msg void OnMouseMove(UINT flags, CPoint point);
  afx_msg BOOL OnMouseWheel(UINT flags, short delta, CPoint point);
  afx_msg void OnLButtonDown(UINT flags, CPoint point);
  afx_msg void OnLButtonUp(UINT flags, CPoint point);
  afx_msg void OnTimer(UINT_PTR id);
  DECLARE_MESSAGE_MAP()

  // The window's own timers for what key entry does a little later: they run
  // on the window's thread and end with the window.
  enum : UINT_PTR { kImeOffTimer = 1, kKeyRefreshTimer = 2, kEntryEndTimer = 3 };
  // Runs once after elapseMs; a second request before then starts it again.
  void RunOnceAfter(UINT_PTR timer, UINT elapseMs);
  // Redraws the entered key's widget, hiding the edit over its label meanwhile.
  void RefreshEnteredKey();
  RECT m_refreshLabel{};  // the label under the edit when the refresh was asked

  // OnLButtonDown's phases: what the click did to the widgets, then a new
  // tap key where it hit none.
  enum class ItemClick { kNone, kRedraw, kKeySelected };
  ItemClick ClickItems(POINT p, bool& bodyHit, std::optional<KeyBoardDrawInfo>& optionsOf);
  // A widget's own control (level arrows, slider thumbs, the skill disc's
  // options); true when it took the click.
  static bool PressItemControl(KeyBoardDrawInfo& item, POINT p, std::optional<KeyBoardDrawInfo>& optionsOf);
  // Starts a move of the widget, or selects the key whose label was hit
  // (true); under itemLock.
  bool PressItemBody(KeyBoardDrawInfo& item, POINT p);
  void AddTapKeyAt(POINT p);
  // Appends a widget, first dropping those it replaces, at a free place.
  void AddDrawItem(KeyBoardDrawInfo item, int32_t replaceKind);
  static POINT FindFreePosition(const RECT& rect, const std::vector<RECT>& occupied, int clientHeight);
  void ShowDiscSetDlg(const KeyBoardDrawInfo& item);
  // Closes the input method, keeping its modes for the end of key entry.
  void DisableInputMethod();
  // Closes the input method 20 ms from now (WM_KEYEDIT kKeyEditImeOff).
  void QueueImeOff();
  // Marks, unmarks and removes the widgets bound to the new binding.
  void ScanConflicts(int held, int code);

  // Drawing, one routine per widget kind.
  void DrawWasd(const KeyBoardDrawInfo& item, Gdiplus::Graphics& g, int allLabels);
  void DrawTapKey(const KeyBoardDrawInfo& item, Gdiplus::Graphics& g, int allLabels);
  void DrawLeftFire(const KeyBoardDrawInfo& item, Gdiplus::Graphics& g, int allLabels);
  void DrawObserveView(const KeyBoardDrawInfo& item, Gdiplus::Graphics& g, int allLabels);
  void DrawRightView(const KeyBoardDrawInfo& item, Gdiplus::Graphics& g, int allLabels);
  void DrawKeyboardView(const KeyBoardDrawInfo& item, Gdiplus::Graphics& g, int allLabels);
  void DrawSkillKey(const KeyBoardDrawInfo& item, Gdiplus::Graphics& g, int allLabels);
  void DrawCrosshair(const KeyBoardDrawInfo& item, Gdiplus::Graphics& g, int allLabels);
  void DrawRightWalk(const KeyBoardDrawInfo& item, Gdiplus::Graphics& g, int allLabels);
  void DrawTip(const KeyBoardDrawInfo& item, Gdiplus::Graphics& g, int drawnWidth);
  void DrawLevelTip(const KeyBoardDrawInfo& item, Gdiplus::Graphics& g, int left, int top, int right, int bottom);

 private:
  // The skill-options popup reports itself shown in m_popupWnd.
  friend class CKeyBoardMouseDiscSetDlg;

  std::wstring imageFolder;
  HWND ownerWindow = nullptr;
  bool selectionComboAllowed = true;
  CEdit keyEdit;
  bool keyEntryActive = false;
  int32_t pendingKey = 0;
  int32_t pendingSecondKey = 0;
  HIMC imeContext = nullptr;
  DWORD imeConversion = 0;
  DWORD imeSentence = 0;
  std::vector<int32_t> pressedKeys;
  std::thread popupThread;
  // The skill-options popup while it shows (set on its thread).
  std::atomic<HWND> m_popupWnd{nullptr};

  // The widgets are shared with pool threads (reloads) and the popup's
  // thread. itemLock is taken alone: nothing else is locked while it is
  // held; drawing runs on a copy outside it.
  mutable CheckedSection itemLock;
  std::vector<KeyBoardDrawInfo> drawItems;  // drawing and hit-test order
  // The key being entered (DrawKeys reads them on any thread).
  std::wstring selectedItemName;
  std::wstring selectedKeyName;
  // Copies of the records the converters were given.
  std::vector<KeyboardPointInfo> keyboardPoints;
  KeyboardDiscInfo keyboardDisc;
  MouseTriggerInfo mouseTrigger;
  MouseDragInfo mouseDragView;
  MouseDiscInfo mouseMDisc;
  std::vector<KeyboardDragInfo> keyboardDrags;
  std::map<uint16_t, MouseODiscInfo> mouseODiscs;
  std::map<uint16_t, MouseDragInfo> crosshairs;
  std::map<uint16_t, MouseDiscInfo> mouseDiscs;

  friend struct KeyBoardSetDlgTestPeer;
};
