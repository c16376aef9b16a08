// A static text whose owner picks the text and background colours; the
// background is transparent unless a colour is set.
#pragma once
#include <afxwin.h>

class CStaticTrans : public CStatic {
  DECLARE_DYNAMIC(CStaticTrans)
 public:
  CStaticTrans() = default;
  ~CStaticTrans() override;

  // Has the parent repaint the area under the label with erasing, so new
  // text lands on a fresh background.
  void RedrawBackground();

  COLORREF m_textColor = 0;
  COLORREF m_backColor = static_cast<COLORREF>(-1);

 protected:
  afx_msg LRESULT OnCtlColorReflect(WPARAM wParam, LPARAM lParam);
  DECLARE_MESSAGE_MAP()

 private:
  HBRUSH m_brush = nullptr;
};
