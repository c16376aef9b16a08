// An owner-drawn bitmap button that blends a normal or a hover picture over
// a copy of its parent's pixels (title-bar overlay, picture-quality picker).
#pragma once
#include <afxext.h>
#include <afxwin.h>
#include <atlimage.h>

// Multiplies blue, green and red of every pixel by its alpha / 255 (the
// remainder dropped), in place, for per-pixel alpha blending. False for no
// image or one that is not 32 bits per pixel.
bool PremultiplyAlpha(CImage* image);
// The owners' way to load a state picture: the old bitmap goes, the PNG is
// loaded and, when that gave a bitmap, premultiplied.
void LoadButtonImage(CImage& image, LPCTSTR path);

class CPngButton : public CBitmapButton {
 public:
  CPngButton();
  ~CPngButton() override;

  void DrawItem(LPDRAWITEMSTRUCT drawItem) override;
  bool IsHover() const { return m_hover; }
  bool IsPressed() const { return m_pressed; }
  void SetHandCursor(bool on) { m_handCursor = on; }

  bool m_pressed = false;
  CImage m_hoverImage;
  CImage m_normalImage;

 protected:
  void PreSubclassWindow() override;
  afx_msg void OnPaint();
  afx_msg void OnMouseMove(UINT flags, CPoint point);
  afx_msg void OnMouseHover(UINT flags, CPoint point);
  afx_msg void OnMouseLeave();
  afx_msg BOOL OnSetCursor(CWnd* wnd, UINT hitTest, UINT message);
  afx_msg void OnLButtonDown(UINT flags, CPoint point);
  afx_msg void OnLButtonUp(UINT flags, CPoint point);
  DECLARE_MESSAGE_MAP()

 private:
  CDC m_background;  // the parent's pixels under the button, taken once
  CBitmap m_backgroundBitmap;
  CBitmap* m_backgroundOld = nullptr;
  bool m_captureBackground = true;
  bool m_handCursor = true;
  bool m_hover = false;
  bool m_tracking = false;
};
