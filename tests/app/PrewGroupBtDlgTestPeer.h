// The test side of the floating button group: whether its follower holds
// the popup open, and which buttons it offers.
#pragma once
#include "PrewGroupBtDlg.h"

struct PrewGroupBtDlgTestPeer {
  static int Shown(const CPrewGroupBtDlg& group) { return group.m_shown; }
  // The flag of the button at that place of the template's table.
  static int InGroup(const CPrewGroupBtDlg& group, int index) { return group.m_buttons[index].inGroup.load(); }
};
