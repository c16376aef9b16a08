// Icons drawn from the pictures the program registered for them.
#include <vector>

#include "gdi_internal.h"
#include "image_data.h"

// Looks up the picture file of the icon, reads and decodes it anew on each call, and paints its
// first frame through cairo. Each missing piece ends in FALSE before a cairo context exists, so
// nothing is drawn or left to release.
BOOL DrawIcon(HDC hdc, int x, int y, HICON icon) {
  POINT origin{};
  cairo_surface_t* target = gdi::detail::DcSurface(hdc, &origin);
  const std::wstring file = icon ? win32::IconPictureFile(icon) : std::wstring();
  std::vector<unsigned char> bytes;
  if (!target || file.empty() || !Gdiplus::detail::ReadWholeFile(file, bytes)) return FALSE;
  auto picture = Gdiplus::detail::Decode(bytes.data(), bytes.size(), false);
  if (!picture || picture->frames.empty() || picture->width <= 0 || picture->height <= 0) return FALSE;
  // Drawn at the system's icon size, blended over what is there.
  const int cx = GetSystemMetrics(SM_CXICON), cy = GetSystemMetrics(SM_CYICON);
  cairo_t* cr = cairo_create(target);
  cairo_translate(cr, x + origin.x, y + origin.y);
  cairo_rectangle(cr, 0, 0, cx, cy);
  cairo_clip(cr);
  // The clip above was set before this scale, so it stays in target pixels. With cx 32, a
  // 64-pixel-wide picture gets the factor 0.5.
  cairo_scale(cr, static_cast<double>(cx) / picture->width, static_cast<double>(cy) / picture->height);
  cairo_set_source_surface(cr, picture->frames[0], 0, 0);
  cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_GOOD);
  cairo_paint(cr);
  cairo_destroy(cr);
  return TRUE;
}
