// The test side of the key-mapping editor: what a test sets or reads of its
// widgets, key entry and record copies, each under the editor's item lock;
// the key entry's state, the popup and the owner, read on the editor's
// thread.
#pragma once
#include <string>

#include "KeyBoardSetDlg.h"

struct KeyBoardSetDlgTestPeer {
  // Changes the widget at that place in drawing order.
  template <class Change>
  static void ChangeItem(CKeyBoardSetDlg& dlg, size_t index, Change change) {
    std::lock_guard<CheckedSection> lock(dlg.itemLock);
    change(dlg.drawItems.at(index));
  }
  static void SetSelectedKeyName(CKeyBoardSetDlg& dlg, std::wstring name) {
    std::lock_guard<CheckedSection> lock(dlg.itemLock);
    dlg.selectedKeyName = std::move(name);
  }
  static std::wstring SelectedKeyName(CKeyBoardSetDlg& dlg) {
    std::lock_guard<CheckedSection> lock(dlg.itemLock);
    return dlg.selectedKeyName;
  }
  static size_t KeyboardPointCopies(CKeyBoardSetDlg& dlg) {
    std::lock_guard<CheckedSection> lock(dlg.itemLock);
    return dlg.keyboardPoints.size();
  }
  static size_t MouseDiscCopies(CKeyBoardSetDlg& dlg) {
    std::lock_guard<CheckedSection> lock(dlg.itemLock);
    return dlg.mouseDiscs.size();
  }
  static std::string MouseDragViewClass(CKeyBoardSetDlg& dlg) {
    std::lock_guard<CheckedSection> lock(dlg.itemLock);
    return dlg.mouseDragView.className;
  }
  static bool KeyEntryActive(const CKeyBoardSetDlg& dlg) { return dlg.keyEntryActive; }
  static HWND KeyEditWindow(const CKeyBoardSetDlg& dlg) { return dlg.keyEdit.m_hWnd; }
  static HWND OwnerWindow(const CKeyBoardSetDlg& dlg) { return dlg.ownerWindow; }
  static HWND PopupWnd(const CKeyBoardSetDlg& dlg) { return dlg.m_popupWnd.load(); }
  static void JoinPopupThread(CKeyBoardSetDlg& dlg) { dlg.popupThread.join(); }
  // Skins from another folder, for a case of missing pictures.
  static void SetImageFolder(CKeyBoardSetDlg& dlg, std::wstring folder) { dlg.imageFolder = std::move(folder); }
};
