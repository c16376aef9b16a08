// The test side of the device chooser: copies of what its painting and
// mouse handling keep, read on the chooser's thread by the caller.
#pragma once
#include <map>
#include <string>

#include "CameraSelectDlg.h"

struct CameraSelectDlgTestPeer {
  static std::map<std::wstring, RECT> ButtonRects(const CCameraSelectDlg& dlg) { return dlg.m_buttonRects; }
  static std::map<std::wstring, RECT> ItemRects(const CCameraSelectDlg& dlg) { return dlg.m_itemRects; }
  static std::wstring HoveredName(const CCameraSelectDlg& dlg) { return dlg.m_hoveredName; }
  static int SelectedIndex(const CCameraSelectDlg& dlg) { return dlg.m_selectedIndex; }
};
