/*
 * Colours a static text by answering the colour request that MFC reflects from the parent back to
 * the control. Each request reads the colour fields afresh, so a changed colour shows at the next
 * repaint.
 */
#include "StaticTrans.h"

IMPLEMENT_DYNAMIC(CStaticTrans, CStatic)

BEGIN_MESSAGE_MAP(CStaticTrans, CStatic)
ON_MESSAGE(WM_REFLECT_BASE + WM_CTLCOLORSTATIC, &CStaticTrans::OnCtlColorReflect)
END_MESSAGE_MAP()

CStaticTrans::~CStaticTrans() {
  if (m_brush) ::DeleteObject(m_brush);
}

LRESULT CStaticTrans::OnCtlColorReflect(WPARAM wParam, LPARAM) {
  HDC dc = reinterpret_cast<HDC>(wParam);
  // The control paints with the brush after the handler returns, so it is freed only at the next
  // request or in the destructor. The stock brush never enters m_brush.
  if (m_brush) ::DeleteObject(m_brush);
  m_brush = nullptr;
  HBRUSH brush = nullptr;
  if (m_backColor == static_cast<COLORREF>(-1)) {
    brush = static_cast<HBRUSH>(::GetStockObject(NULL_BRUSH));
    ::SetBkMode(dc, TRANSPARENT);
  } else {
    m_brush = ::CreateSolidBrush(m_backColor);
    brush = m_brush;
    ::SetBkColor(dc, m_backColor);
  }
  ::SetTextColor(dc, m_textColor);
  return reinterpret_cast<LRESULT>(brush);
}

void CStaticTrans::RedrawBackground() {
  HWND parent = ::GetParent(m_hWnd);
  if (!parent) return;
  RECT r{};
  ::GetWindowRect(m_hWnd, &r);
  POINT corners[2] = {{r.left, r.top}, {r.right, r.bottom}};
  ::ScreenToClient(parent, &corners[0]);
  ::ScreenToClient(parent, &corners[1]);
  RECT inParent = {corners[0].x, corners[0].y, corners[1].x, corners[1].y};
  ::InvalidateRect(parent, &inParent, TRUE);
}
