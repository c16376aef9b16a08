// The predefined static control's painting: background and text in the
// colours its parent chooses through WM_CTLCOLORSTATIC, as Windows draws it.
#include <string>

#include "gdi_internal.h"

using namespace gdi::detail;

namespace {

// Every window has a surface of its own here: a background left unpainted
// (a hollow brush) is made see-through, so the parent shows under the text
// as it does on a shared screen.
void ClearToTransparent(HDC dc, const RECT& rc) {
  POINT origin{};
  cairo_surface_t* s = DcSurface(dc, &origin);
  if (!s) return;
  cairo_t* cr = cairo_create(s);
  cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
  cairo_rectangle(cr, rc.left + origin.x, rc.top + origin.y, rc.right - rc.left, rc.bottom - rc.top);
  cairo_fill(cr);
  cairo_destroy(cr);
}

UINT TextFormat(DWORD style) {
  UINT format = (style & SS_NOPREFIX) ? DT_NOPREFIX : 0;
  switch (style & SS_TYPEMASK) {
    case SS_CENTER:
      format |= DT_CENTER | DT_WORDBREAK;
      break;
    case SS_RIGHT:
      format |= DT_RIGHT | DT_WORDBREAK;
      break;
    case SS_SIMPLE:
    case SS_LEFTNOWORDWRAP:
      format |= DT_SINGLELINE;
      break;
    default:
      format |= DT_WORDBREAK;
      break;
  }
  if (style & SS_CENTERIMAGE) format = (format & ~static_cast<UINT>(DT_WORDBREAK)) | DT_SINGLELINE | DT_VCENTER;
  return format;
}

bool IsTextStatic(DWORD style) {
  switch (style & SS_TYPEMASK) {
    case SS_LEFT:
    case SS_CENTER:
    case SS_RIGHT:
    case SS_SIMPLE:
    case SS_LEFTNOWORDWRAP:
      return true;
    default:
      return false;
  }
}

}  // namespace

namespace gdi::detail {

void PaintStaticControl(HWND hwnd) {
  PAINTSTRUCT ps{};
  HDC dc = BeginPaint(hwnd, &ps);
  if (!dc) return;
  RECT rc{};
  GetClientRect(hwnd, &rc);
  const DWORD style = static_cast<DWORD>(GetWindowLongW(hwnd, GWL_STYLE));
  // The colours DefWindowProc answers with; the parent may change them.
  SetTextColor(dc, GetSysColor(COLOR_WINDOWTEXT));
  SetBkColor(dc, GetSysColor(COLOR_BTNFACE));
  SetBkMode(dc, OPAQUE);
  HWND parent = GetParent(hwnd);
  auto brush = parent ? reinterpret_cast<HBRUSH>(SendMessageW(parent, WM_CTLCOLORSTATIC, reinterpret_cast<WPARAM>(dc),
                                                                reinterpret_cast<LPARAM>(hwnd)))
                      : nullptr;
  auto* b = dynamic_cast<GdiBrush*>(Lookup(brush));
  if (!b) brush = GetSysColorBrush(COLOR_BTNFACE);
  if (b && b->hollow)
    ClearToTransparent(dc, rc);
  else
    FillRect(dc, &rc, brush);
  if (IsTextStatic(style)) {
    const int length = GetWindowTextLengthW(hwnd);
    std::wstring text(static_cast<size_t>(length) + 1, L'\0');
    text.resize(static_cast<size_t>(GetWindowTextW(hwnd, text.data(), length + 1)));
    HGDIOBJ font = reinterpret_cast<HGDIOBJ>(SendMessageW(hwnd, WM_GETFONT, 0, 0));
    HGDIOBJ oldFont = font ? SelectObject(dc, font) : nullptr;
    if (style & WS_DISABLED) SetTextColor(dc, GetSysColor(COLOR_GRAYTEXT));
    DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &rc, TextFormat(style));
    if (oldFont) SelectObject(dc, oldFont);
  }
  EndPaint(hwnd, &ps);
}

}  // namespace gdi::detail
