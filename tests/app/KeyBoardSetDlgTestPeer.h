// The test side of the key-mapping editor: what a test sets or reads of its
// widgets, key entry and record copies, each under the editor's item lock.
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
};
