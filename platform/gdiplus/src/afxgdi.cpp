// The window framework's drawing classes and CImage.
#include <afxwin.h>
#include <atlimage.h>
#include <stb_image.h>

#include <memory>
#include <unordered_map>

#include "gdi_internal.h"
#include "image_data.h"

// Thin wrappers that own or borrow GDI handles, and CImage, which decodes a picture file into a
// bitmap and blits it. Objects made here are released by their wrapper, while handles met along
// the way, such as a previously selected bitmap or a window's font, come back in per-thread
// temporary wrappers that later calls reuse. CImage pixels live in the cairo surface behind its
// HBITMAP, so direct access to them has to be bracketed by cairo's flush and mark-dirty calls.
IMPLEMENT_DYNAMIC(CBitmapButton, CButton)

BOOL CGdiObject::Attach(HGDIOBJ object) {
  // An occupied wrapper refuses a new handle, so the one it holds is not overwritten; Detach or
  // DeleteObject must come first.
  if (m_hObject || !object) return FALSE;
  m_hObject = object;
  return TRUE;
}

BOOL CGdiObject::DeleteObject() {
  if (!m_hObject) return FALSE;
  // The member is cleared as the handle is passed on, so a later call or the destructor finds null
  // and does not delete it twice.
  return ::DeleteObject(std::exchange(m_hObject, nullptr));
}

BOOL CBitmap::CreateCompatibleBitmap(CDC* dc, int width, int height) {
  return Attach(::CreateCompatibleBitmap(dc ? dc->m_hDC : nullptr, width, height));
}

BOOL CBrush::CreateSolidBrush(COLORREF color) { return Attach(::CreateSolidBrush(color)); }

CDC::~CDC() {
  // m_created is false in FromHandle's wrappers and in the paint and client DCs, whose handles are
  // not this destructor's to delete.
  if (m_created) DeleteDC();
}

CDC* CDC::FromHandle(HDC hdc) {
  if (!hdc) return nullptr;
  thread_local std::unordered_map<HDC, std::unique_ptr<CDC>> temporaries;
  // Clearing destroys the wrappers, not their HDCs, but pointers returned earlier on this thread
  // then dangle. Callers should use the result at once and not store it.
  if (temporaries.size() > 64) temporaries.clear();
  auto& slot = temporaries[hdc];
  if (!slot) {
    slot = std::make_unique<CDC>();
    slot->m_hDC = hdc;
  }
  return slot.get();
}

BOOL CDC::Attach(HDC hdc) {
  if (m_hDC || !hdc) return FALSE;
  m_hDC = hdc;
  return TRUE;
}

BOOL CDC::CreateCompatibleDC(CDC* dc) {
  if (m_hDC) return FALSE;
  m_hDC = ::CreateCompatibleDC(dc ? dc->m_hDC : nullptr);
  m_created = m_hDC != nullptr;
  return m_created;
}

BOOL CDC::DeleteDC() {
  if (!m_hDC) return FALSE;
  m_created = false;
  return ::DeleteDC(std::exchange(m_hDC, nullptr));
}

namespace {
// Selects the object; the one it replaces comes back in a temporary wrapper
// of the thread's own, as the framework's temporary objects do.
template <class Object>
Object* SelectReturningPrevious(HDC dc, Object* object) {
  HGDIOBJ old = ::SelectObject(dc, object ? object->m_hObject : nullptr);
  if (!old) return nullptr;
  // One wrapper per object type and thread: the next selection of the same type changes what an
  // earlier returned pointer refers to.
  thread_local Object previous;
  // Detach lets go of the handle from the previous call without deleting it; without this, Attach
  // would refuse the new one.
  previous.Detach();
  previous.Attach(old);
  return &previous;
}
}  // namespace

CBitmap* CDC::SelectObject(CBitmap* bitmap) { return SelectReturningPrevious(m_hDC, bitmap); }

CFont* CDC::SelectObject(CFont* font) { return SelectReturningPrevious(m_hDC, font); }

CSize CDC::GetTextExtent(const CString& text) const {
  SIZE size{0, 0};
  ::GetTextExtentPoint32W(m_hDC, text.GetString(), text.GetLength(), &size);
  return CSize(size.cx, size.cy);
}

void CWnd::SetFont(CFont* font, BOOL redraw) {
  ::SendMessageW(m_hWnd, WM_SETFONT, reinterpret_cast<WPARAM>(font ? font->m_hObject : nullptr), redraw);
}

CFont* CWnd::GetFont() const {
  HGDIOBJ font = reinterpret_cast<HGDIOBJ>(::SendMessageW(m_hWnd, WM_GETFONT, 0, 0));
  if (!font) return nullptr;
  thread_local CFont current;
  // The font belongs to whoever set it, so the old handle is dropped undeleted before the wrapper
  // is reused.
  current.Detach();
  current.Attach(font);
  return &current;
}

void CDC::FillSolidRect(LPCRECT rect, COLORREF color) {
  HBRUSH brush = ::CreateSolidBrush(color);
  ::FillRect(m_hDC, rect, brush);
  ::DeleteObject(brush);
}

void CDC::FillSolidRect(int x, int y, int cx, int cy, COLORREF color) {
  // Turns a size into edges: x 10, y 20, cx 30, cy 40 gives right 40 and bottom 60.
  RECT r{x, y, x + cx, y + cy};
  FillSolidRect(&r, color);
}

CPaintDC::CPaintDC(CWnd* wnd) : m_hWnd(wnd->GetSafeHwnd()) { m_hDC = ::BeginPaint(m_hWnd, &m_ps); }
CPaintDC::~CPaintDC() {
  ::EndPaint(m_hWnd, &m_ps);
  // BeginPaint's DC ends with EndPaint, so the handle is forgotten before the base destructor
  // runs.
  m_hDC = nullptr;
}

// A null wnd is accepted here, unlike in CPaintDC, and yields the desktop's DC.
CClientDC::CClientDC(CWnd* wnd) : m_hWnd(wnd ? wnd->GetSafeHwnd() : nullptr) { m_hDC = ::GetDC(m_hWnd); }
CClientDC::~CClientDC() {
  ::ReleaseDC(m_hWnd, m_hDC);
  m_hDC = nullptr;
}

// ---- CImage ---------------------------------------------------------------

namespace {
cairo_surface_t* SurfaceOf(HBITMAP bitmap) {
  // A handle of another kind fails the cast and gives null. The surface is borrowed from the
  // bitmap and must not be destroyed by callers.
  auto* b = dynamic_cast<gdi::detail::GdiBitmap*>(gdi::detail::Lookup(bitmap));
  return b ? b->surface : nullptr;
}
}  // namespace

HRESULT CImage::Load(LPCWSTR fileName) {
  // The old picture goes first, so a file that cannot be read or decoded leaves the image empty.
  Destroy();
  std::vector<unsigned char> bytes;
  if (!Gdiplus::detail::ReadWholeFile(fileName ? fileName : L"", bytes) || bytes.size() > INT32_MAX) return E_FAIL;
  int w = 0, h = 0, comp = 0;
  unsigned char* rgba = stbi_load_from_memory(bytes.data(), static_cast<int>(bytes.size()), &w, &h, &comp, 4);
  if (!rgba) return E_FAIL;
  // comp is the channel count stored in the file, although the output is forced to 4: 2 is grey
  // with alpha, 4 is RGBA.
  const bool alpha = comp == 2 || comp == 4;
  Create(w, h, alpha ? 32 : 24, alpha ? createAlphaChannel : 0);
  // The DIB keeps the colours as stored: blue, green, red, alpha.
  for (int y = 0; y < h; ++y) {
    auto* row = static_cast<BYTE*>(GetPixelAddress(0, y));
    for (int x = 0; x < w; ++x) {
      const unsigned char* p = rgba + (static_cast<size_t>(y) * w + x) * 4;
      row[x * 4 + 0] = p[2];
      row[x * 4 + 1] = p[1];
      row[x * 4 + 2] = p[0];
      row[x * 4 + 3] = alpha ? p[3] : 255;
    }
  }
  stbi_image_free(rgba);
  return S_OK;
}

BOOL CImage::Create(int width, int height, int bitsPerPixel, DWORD flags) {
  Destroy();
  if (width <= 0 || height == 0 || (bitsPerPixel != 24 && bitsPerPixel != 32)) return FALSE;
  // Only the size of a negative height is kept: -50 gives 50 rows, with row 0 still at the start
  // of the memory.
  height = height < 0 ? -height : height;
  m_bitmap = ::CreateBitmap(width, height, 1, static_cast<UINT>(bitsPerPixel), nullptr);
  if (!m_bitmap) return FALSE;
  m_width = width;
  m_height = height;
  m_bpp = bitsPerPixel;
  m_hasAlpha = bitsPerPixel == 32 && (flags & createAlphaChannel);
  return TRUE;
}

void CImage::Destroy() {
  if (m_bitmap) ::DeleteObject(m_bitmap);
  m_bitmap = nullptr;
  m_width = m_height = m_bpp = 0;
  m_hasAlpha = false;
}

int CImage::GetPitch() const {
  cairo_surface_t* s = SurfaceOf(m_bitmap);
  return s ? cairo_image_surface_get_stride(s) : 0;
}

void* CImage::GetBits() { return GetPixelAddress(0, 0); }

void* CImage::GetPixelAddress(int x, int y) {
  cairo_surface_t* s = SurfaceOf(m_bitmap);
  if (!s || x < 0 || y < 0 || x >= m_width || y >= m_height) return nullptr;
  // Flush completes pending cairo drawing before the memory is touched; mark-dirty makes cairo
  // drop what it cached about the pixels.
  cairo_surface_flush(s);
  cairo_surface_mark_dirty(s);
  return cairo_image_surface_get_data(s) + static_cast<size_t>(y) * cairo_image_surface_get_stride(s) + x * 4;
}

BOOL CImage::Draw(HDC dest, const RECT& rect) const {
  cairo_surface_t* s = SurfaceOf(m_bitmap);
  if (!s) return FALSE;
  // Callers write through GetPixelAddress after its own mark-dirty has run, so the surface is
  // marked again before it is used as a source.
  cairo_surface_mark_dirty(s);
  HDC mem = ::CreateCompatibleDC(dest);
  HGDIOBJ old = ::SelectObject(mem, m_bitmap);
  const int w = rect.right - rect.left, h = rect.bottom - rect.top;
  BOOL ok;
  if (m_hasAlpha) {
    BLENDFUNCTION blend{AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
    ok = ::AlphaBlend(dest, rect.left, rect.top, w, h, mem, 0, 0, m_width, m_height, blend);
  } else {
    ok = ::StretchBlt(dest, rect.left, rect.top, w, h, mem, 0, 0, m_width, m_height, SRCCOPY);
  }
  ::SelectObject(mem, old);
  ::DeleteDC(mem);
  return ok;
}
