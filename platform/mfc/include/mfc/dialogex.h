// CDialogEx: a dialog with a background colour of its own (kept, not drawn).
#pragma once
#include "mfc/dialog.h"

class CDialogEx : public CDialog {
  DECLARE_DYNAMIC(CDialogEx)
 public:
  CDialogEx() = default;
  explicit CDialogEx(UINT templateId, CWnd* parent = nullptr) : CDialog(templateId, parent) {}
  void SetBackgroundColor(COLORREF color, BOOL repaint = TRUE);
  COLORREF GetBackgroundColor() const { return m_backgroundColor; }

 protected:
  DECLARE_MESSAGE_MAP()

 private:
  COLORREF m_backgroundColor = 0xF0F0F0;
};
