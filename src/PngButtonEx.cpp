/*
 * Paints a button from GDI+ pictures and swaps them as the mouse comes and goes. SetImages loads
 * the pictures and fixes the drawn size; mouse messages change only the hover flag and ask for
 * repaints. WM_PAINT goes through PaintOwnerDrawButton, while DrawItem picks a picture from the
 * flag and the item state. Destroying the window frees the pictures.
 */
#include "PngButtonEx.h"

#include "SkinControls.h"

BEGIN_MESSAGE_MAP(CPngButtonEx, CButton)
ON_WM_PAINT()
ON_WM_MOUSEMOVE()
ON_WM_MOUSEHOVER()
ON_WM_MOUSELEAVE()
ON_WM_SETCURSOR()
ON_MESSAGE(WM_ERASEBKGND, &CPngButtonEx::OnEraseBkgnd)
ON_MESSAGE(WM_LBUTTONDBLCLK, &CPngButtonEx::OnLButtonDblClk)
ON_WM_DESTROY()
END_MESSAGE_MAP()

CPngButtonEx::CPngButtonEx() = default;
CPngButtonEx::~CPngButtonEx() = default;

void CPngButtonEx::PreSubclassWindow() {
  ModifyStyle(0, BS_OWNERDRAW | WS_CLIPCHILDREN);
  CButton::PreSubclassWindow();
}

void CPngButtonEx::FreeImages() {
  m_normalImage.reset();
  m_hoverImage.reset();
  m_pressedImage.reset();
  m_fourthImage.reset();
}

void CPngButtonEx::SetImages(const CString& normal, const CString& hover, const CString& pressed,
                             const CString& fourth) {
  FreeImages();
  if (normal.IsEmpty()) return;
  m_normalImage = std::make_unique<Gdiplus::Image>(normal.GetString());
  auto load = [](const CString& path) {
    return path.IsEmpty() ? nullptr : std::make_unique<Gdiplus::Image>(path.GetString());
  };
  m_hoverImage = load(hover);
  m_pressedImage = load(pressed);
  m_fourthImage = load(fourth);
  m_imageWidth = static_cast<int>(m_normalImage->GetWidth());
  m_imageHeight = static_cast<int>(m_normalImage->GetHeight());
  // Before the window exists only the size is stored. SWP_NOMOVE makes the two zeros ignored, and
  // HWND_TOP also raises the button above its siblings.
  if (m_hWnd) ::SetWindowPos(m_hWnd, HWND_TOP, 0, 0, m_imageWidth, m_imageHeight, SWP_NOMOVE);
}

void CPngButtonEx::DrawItem(LPDRAWITEMSTRUCT drawItem) {
  try {
    const int width = drawItem->rcItem.right - drawItem->rcItem.left;
    const int height = drawItem->rcItem.bottom - drawItem->rcItem.top;
    Gdiplus::Bitmap bitmap(width, height, PixelFormat32bppARGB);
    {
      Gdiplus::Graphics g(&bitmap);
      g.Clear(Gdiplus::Color(m_clearColor));
      g.SetInterpolationMode(Gdiplus::InterpolationModeHighQualityBicubic);
      // Pressed wins over hover. A state without a picture shows the clear colour alone.
      Gdiplus::Image* image = (drawItem->itemState & ODS_SELECTED) ? m_pressedImage.get()
                              : m_hover                            ? m_hoverImage.get()
                                                                   : m_normalImage.get();
      // Scaled to the stored size, not to the item: after SetImageSize(20, 20) a 40 x 40 button
      // has its picture in the top left quarter.
      if (image) g.DrawImage(image, 0, 0, m_imageWidth, m_imageHeight);
    }
    HDC dc = ::GetDC(m_hWnd);
    {
      Gdiplus::Graphics screen(dc);
      Gdiplus::CachedBitmap cached(&bitmap, &screen);
      screen.DrawCachedBitmap(&cached, 0, 0);
    }
    ::ReleaseDC(m_hWnd, dc);
  } catch (...) {
    OutputDebugStringW(L"Png bt Ex DrawItem exception");
  }
}

void CPngButtonEx::OnPaint() { PaintOwnerDrawButton(this); }

void CPngButtonEx::OnMouseMove(UINT flags, CPoint point) {
  // A tracking request ends with the leave message, so one is made per visit; a failed one is
  // retried at the next move.
  if (!m_tracking) m_tracking = TrackHoverAndLeave(m_hWnd, 1);
  CButton::OnMouseMove(flags, point);
}

// Sets the flag without repainting; the next WM_SETCURSOR invalidates the button and brings the
// hover picture up.
void CPngButtonEx::OnMouseHover(UINT, CPoint) { m_hover = true; }

BOOL CPngButtonEx::OnSetCursor(CWnd* wnd, UINT hitTest, UINT message) {
  Invalidate(TRUE);
  if (!m_handCursor) return CButton::OnSetCursor(wnd, hitTest, message);
  ::SetCursor(::LoadCursorW(nullptr, IDC_HAND));
  return TRUE;
}

void CPngButtonEx::OnMouseLeave() {
  m_tracking = false;
  m_hover = false;
  Invalidate(TRUE);
  InvalidateParentArea(this);
}

// Claims the erase as done, since DrawItem fills the whole item and a separate erase would
// flicker.
LRESULT CPngButtonEx::OnEraseBkgnd(WPARAM, LPARAM) { return TRUE; }

// Two quick clicks are two clicks, not a click and a double click.
LRESULT CPngButtonEx::OnLButtonDblClk(WPARAM wParam, LPARAM lParam) {
  return DefWindowProc(WM_LBUTTONDOWN, wParam, lParam);
}

void CPngButtonEx::OnDestroy() {
  FreeImages();
  CButton::OnDestroy();
}
