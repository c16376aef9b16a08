/*
 * Draws a button from two images with alpha, one normal and one for hovering or pressing, over a
 * copy of the parent's pixels taken at the first draw. Mouse messages set the m_hover and
 * m_pressed flags, and DrawItem picks the image from them. LoadButtonImage prepares images for
 * that drawing.
 */
#include "PngButton.h"

#include "SkinControls.h"

bool PremultiplyAlpha(CImage* image) {
  if (!image || image->IsNull() || image->GetBPP() != 32) return false;
  for (int y = 0; y < image->GetHeight(); ++y) {
    auto* p = static_cast<BYTE*>(image->GetPixelAddress(0, y));
    for (int x = 0; x < image->GetWidth(); ++x, p += 4) {
      const unsigned alpha = p[3];
      // Alpha blending in GDI expects colours already scaled by alpha: 200 at alpha 128 becomes
      // 100. A second run on the same image would darken it again.
      p[0] = static_cast<BYTE>(p[0] * alpha / 255);
      p[1] = static_cast<BYTE>(p[1] * alpha / 255);
      p[2] = static_cast<BYTE>(p[2] * alpha / 255);
    }
  }
  return true;
}

void LoadButtonImage(CImage& image, LPCTSTR path) {
  // CImage must be empty before it loads. After a failed load it stays null, and DrawItem then
  // shows the background alone.
  if (!image.IsNull()) image.Destroy();
  image.Load(path);
  if (!image.IsNull()) PremultiplyAlpha(&image);
}

BEGIN_MESSAGE_MAP(CPngButton, CBitmapButton)
ON_WM_PAINT()
ON_WM_MOUSEMOVE()
ON_WM_MOUSEHOVER()
ON_WM_MOUSELEAVE()
ON_WM_SETCURSOR()
ON_WM_LBUTTONDOWN()
ON_WM_LBUTTONUP()
END_MESSAGE_MAP()

CPngButton::CPngButton() = default;

CPngButton::~CPngButton() {
  if (m_background.GetSafeHdc() && m_backgroundOld) m_background.SelectObject(m_backgroundOld->GetSafeHandle());
}

// A bitmap button is drawn by its owner.
void CPngButton::PreSubclassWindow() {
  ModifyStyle(BS_TYPEMASK, BS_OWNERDRAW);
  CBitmapButton::PreSubclassWindow();
}

void CPngButton::DrawItem(LPDRAWITEMSTRUCT drawItem) {
  const CRect item(drawItem->rcItem);
  if (m_captureBackground) {
    // Later changes of the parent do not reach this copy.
    CWnd* parent = GetParent();
    CPoint origin(0, 0);
    ::MapWindowPoints(m_hWnd, parent->GetSafeHwnd(), &origin, 1);
    CClientDC parentDC(parent);
    m_background.CreateCompatibleDC(&parentDC);
    m_backgroundBitmap.CreateCompatibleBitmap(&parentDC, item.Width(), item.Height());
    m_backgroundOld = m_background.SelectObject(&m_backgroundBitmap);
    m_background.BitBlt(0, 0, item.Width(), item.Height(), &parentDC, origin.x, origin.y, SRCCOPY);
    m_captureBackground = false;
  }
  CDC* dc = CDC::FromHandle(drawItem->hDC);
  // Wipes the image drawn before, which would otherwise show through the translucent parts of the
  // new one.
  dc->BitBlt(0, 0, item.Width(), item.Height(), &m_background, 0, 0, SRCCOPY);
  const CImage& image = (m_pressed || m_hover) ? m_hoverImage : m_normalImage;
  if (!image.IsNull()) image.Draw(drawItem->hDC, item);
}

void CPngButton::OnPaint() { PaintOwnerDrawButton(this); }

void CPngButton::OnMouseMove(UINT flags, CPoint point) {
  // Tracking ends once the mouse leaves, so OnMouseLeave clears the flag and the next move asks
  // again.
  if (!m_tracking) m_tracking = TrackHoverAndLeave(m_hWnd, HOVER_DEFAULT);
  CBitmapButton::OnMouseMove(flags, point);
}

void CPngButton::OnMouseHover(UINT, CPoint) {
  m_hover = true;
  Invalidate(TRUE);
}

void CPngButton::OnMouseLeave() {
  m_tracking = false;
  m_hover = false;
  Invalidate(TRUE);
}

BOOL CPngButton::OnSetCursor(CWnd*, UINT, UINT) {
  if (m_handCursor) ::SetCursor(::LoadCursorW(nullptr, IDC_HAND));
  // Shows the hover image at once, ahead of the hover delay. Returning TRUE keeps the default
  // handling from replacing the cursor.
  m_hover = true;
  Invalidate(TRUE);
  return TRUE;
}

void CPngButton::OnLButtonDown(UINT flags, CPoint point) {
  m_pressed = true;
  CBitmapButton::OnLButtonDown(flags, point);
}

void CPngButton::OnLButtonUp(UINT flags, CPoint point) {
  // Cleared before the base class handles the release, which is when the click is reported.
  m_pressed = false;
  CBitmapButton::OnLButtonUp(flags, point);
}
