// An owner-drawn button painted with GDI+ from PNG state images: normal,
// hover and pressed (a fourth is kept but never drawn).
#pragma once
#include <afxwin.h>
#include <gdiplus.h>

#include <memory>

class CPngButtonEx : public CButton {
 public:
  CPngButtonEx();
  ~CPngButtonEx() override;

  // Frees the held images and loads the non-empty paths; the button takes
  // the normal image's size (0 x 0 when it cannot be read). An empty normal
  // path leaves the button without images and its size alone.
  void SetImages(const CString& normal, const CString& hover = L"", const CString& pressed = L"",
                 const CString& fourth = L"");
  void SetHandCursor(bool on) { m_handCursor = on; }
  bool IsHover() const { return m_hover; }
  int GetImageWidth() const { return m_imageWidth; }
  int GetImageHeight() const { return m_imageHeight; }
  // The size the pictures are drawn at (SetImages sets it to the normal picture's).
  void SetImageSize(int width, int height) {
    m_imageWidth = width;
    m_imageHeight = height;
  }
  bool GetHandCursor() const { return m_handCursor; }

  void DrawItem(LPDRAWITEMSTRUCT drawItem) override;

 protected:
  void PreSubclassWindow() override;
  afx_msg void OnPaint();
  afx_msg void OnMouseMove(UINT flags, CPoint point);
  afx_msg void OnMouseHover(UINT flags, CPoint point);
  afx_msg void OnMouseLeave();
  afx_msg BOOL OnSetCursor(CWnd* wnd, UINT hitTest, UINT message);
  afx_msg LRESULT OnEraseBkgnd(WPARAM wParam, LPARAM lParam);
  afx_msg LRESULT OnLButtonDblClk(WPARAM wParam, LPARAM lParam);
  afx_msg void OnDestroy();
  DECLARE_MESSAGE_MAP()

 private:
  void FreeImages();

  std::unique_ptr<Gdiplus::Image> m_normalImage;
  std::unique_ptr<Gdiplus::Image> m_hoverImage;
  std::unique_ptr<Gdiplus::Image> m_pressedImage;
  std::unique_ptr<Gdiplus::Image> m_fourthImage;
  bool m_handCursor = true;
  bool m_tracking = false;
  bool m_hover = false;
  int m_imageWidth = 0;
  int m_imageHeight = 0;
  Gdiplus::ARGB m_clearColor = 0xFFF0F0F0;
};
