// The test side of the title-bar strip: its two picture buttons.
#pragma once
#include "TransparentTitleBarDlg.h"

struct TransparentTitleBarDlgTestPeer {
  static CPngButton& BackButton(CTransparentTitleBarDlg& bar) { return bar.m_backButton; }
  static CPngButton& CloseButton(CTransparentTitleBarDlg& bar) { return bar.m_closeButton; }
};
