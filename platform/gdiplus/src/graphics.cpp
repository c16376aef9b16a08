// GDI+ objects over cairo.
#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>
#include <cstring>
#include <exception>
#include <mutex>
#include <utility>

#include "gdi_internal.h"
#include "gdiplus/test/surface.h"
#include "image_data.h"
#include "scaled_pictures.h"
#include "text.h"

namespace Gdiplus {

using detail::FontSpec;
using detail::ImageData;

namespace {

// Implements the GDI+ objects on cairo. An image holds a shared ImageData whose active frame is a
// cairo surface, and a Graphics holds a cairo context on such a frame or on the surface of a DC.
// The overloads of a drawing call convert their arguments and end in one that does the work inside
// a cairo save and restore, so colour, operator and clip do not leak into the next call. Text
// first becomes a FontSpec and a string, which the text helpers measure and show. While a Graphics
// on an image lives it counts as a writer of that image, which keeps scaled copies of it out of
// use. Texts and pictures drawn can be journalled for tests, which take them through the functions
// at the end.
std::atomic<int> g_startups{0};
// Guards the two journals, the file name and the pending error below. Hold it only for the access
// itself, as drawing code takes it in the middle of a call.
std::mutex g_drawnLock;
std::vector<gdiplustest::DrawnText> g_drawn;
std::vector<gdiplustest::DrawnImage> g_drawnImages;  // under g_drawnLock
std::wstring g_throwingFile;                         // under g_drawnLock
std::exception_ptr g_drawImageError;                 // under g_drawnLock

// The file name after the last separator.
std::wstring FileNameOf(const std::wstring& path) {
  // Both separators count, so a\b/c.png is cut at index 3 and gives c.png. A path that ends in a
  // separator gives an empty name.
  const size_t cut = path.find_last_of(L"\\/");
  return cut == std::wstring::npos ? path : path.substr(cut + 1);
}

// The error a test asked the draw of this picture to throw, taken once.
void ThrowIfAsked(const std::wstring& file) {
  std::exception_ptr error;
  {
    std::lock_guard<std::mutex> g(g_drawnLock);
    // Only the bare file name is compared, so the name a test sets must have no directory in it.
    if (!g_drawImageError || FileNameOf(file) != g_throwingFile) return;
    // Clearing the pending error under the lock makes it fire for one draw only, even if two
    // threads draw the picture at once.
    error = std::exchange(g_drawImageError, nullptr);
  }
  // Thrown after the guard's scope has ended, so handlers may use the journal functions, which
  // take the same lock.
  std::rethrow_exception(error);
}

void JournalImage(const std::wstring& file, double x, double y, double w, double h) {
  if (!gdi::detail::JournalKept()) return;
  std::lock_guard<std::mutex> g(g_drawnLock);
  // The cap bounds memory when nobody takes the journal: the first 10000 entries stay and later
  // ones are dropped until it is taken.
  if (g_drawnImages.size() < 10000)
    g_drawnImages.push_back({FileNameOf(file), static_cast<float>(x), static_cast<float>(y), static_cast<float>(w),
                             static_cast<float>(h)});
}

// Turns a font into what the text helpers take. Sizes go through PixelSize, so those helpers see
// pixels whatever unit the font was made with. Bold and italic are separate bits of the style and
// can both be set.
FontSpec SpecOf(const Font* font) {
  FontSpec s;
  s.family = font->Family().SystemName();
  s.pixels = font->PixelSize();
  s.bold = (font->GetStyle() & FontStyleBold) != 0;
  s.italic = (font->GetStyle() & FontStyleItalic) != 0;
  return s;
}

// A negative length means the text ends at its first zero. Otherwise exactly that many characters
// are copied, embedded zeros included, so the buffer must hold them. Null gives an empty string.
std::wstring TextOf(const WCHAR* text, INT length) {
  if (!text) return {};
  return length < 0 ? std::wstring(text) : std::wstring(text, static_cast<size_t>(length));
}

// A scaled draw at the target's origin is a copy of the same draw made
// before, while the picture is unchanged: the same pixman call over the same
// part of a transparent surface, composited 1:1 with the same operator,
// gives the same pixels. Elsewhere cairo's sampling would shift with the
// place, so other draws are made afresh. A new surface, or null to draw
// afresh.
cairo_surface_t* ScaledCopy(cairo_t* cr, const ImageData* data, cairo_surface_t* s, double x, double y, double w,
                            double h, cairo_filter_t filter) {
  // The size must be whole and fit an int because the key stores it as one. A picture with an open
  // Graphics is refused: its pixels can change at any moment, while that Graphics reports a change
  // only when it is made and when it goes.
  if (x != 0 || y != 0 || w != std::floor(w) || h != std::floor(h) || w > INT_MAX || h > INT_MAX ||
      data->writers.load() > 0)
    return nullptr;
  if (static_cast<int>(w) == cairo_image_surface_get_width(s) &&
      static_cast<int>(h) == cairo_image_surface_get_height(s))
    return nullptr;  // not scaled: already a copy
  cairo_surface_t* target = cairo_get_target(cr);
  if (cairo_surface_get_type(target) != CAIRO_SURFACE_TYPE_IMAGE ||
      cairo_image_surface_get_format(target) != CAIRO_FORMAT_ARGB32)
    return nullptr;
  // The place on the target depends on the matrix and on the surface's own offset and scale, so
  // all must be neutral. A DC whose origin is (5, 0) gives x0 = 5, for example, and is drawn
  // afresh.
  cairo_matrix_t m;
  cairo_get_matrix(cr, &m);
  double dx = 0, dy = 0, sx = 1, sy = 1;
  cairo_surface_get_device_offset(target, &dx, &dy);
  cairo_surface_get_device_scale(target, &sx, &sy);
  if (m.xx != 1 || m.yy != 1 || m.xy != 0 || m.yx != 0 || m.x0 != 0 || m.y0 != 0 || dx != 0 || dy != 0 || sx != 1 ||
      sy != 1)
    return nullptr;
  // Stamp and frame stand for the source pixels, the rest for the call. The cover is the part of
  // the draw the target can show: a 4000 x 100 draw on an 800 x 600 target has a cover of 800 x
  // 100. Anything new that affects the resulting pixels has to join the key, or a wrong copy would
  // be reused.
  detail::ScaleKey key;
  key.stamp = data->stamp.load(std::memory_order_relaxed);
  key.frame = data->active;
  key.width = static_cast<int>(w);
  key.height = static_cast<int>(h);
  key.coverWidth = std::min(key.width, cairo_image_surface_get_width(target));
  key.coverHeight = std::min(key.height, cairo_image_surface_get_height(target));
  key.filter = filter;
  return detail::ScaledPicture(key, s);
}

}  // namespace

const GUID FrameDimensionTime = {0x6aedbd6d, 0x3fb5, 0x418a, {0x83, 0xa6, 0x7f, 0x45, 0x22, 0x9d, 0xc8, 0x72}};

// The token is the startup count after this call, so the first is 1. It is non-zero, which
// GdiplusShutdown needs in order to count it back. The output structure is not filled in.
Status GdiplusStartup(ULONG_PTR* token, const GdiplusStartupInput* input, GdiplusStartupOutput*) {
  if (!token || !input) return InvalidParameter;
  if (input->GdiplusVersion != 1) return UnsupportedGdiplusVersion;
  *token = static_cast<ULONG_PTR>(++g_startups);
  return Ok;
}

// A zero token, as left by a startup that failed, does not change the count.
void GdiplusShutdown(ULONG_PTR token) {
  if (token) --g_startups;
}

Status SolidBrush::GetColor(Color* color) const {
  if (!color) return InvalidParameter;
  *color = color_;
  return Ok;
}
Status SolidBrush::SetColor(const Color& color) {
  color_ = color;
  return Ok;
}
Status Pen::SetColor(const Color& color) {
  color_ = color;
  return Ok;
}

// ---- fonts ----------------------------------------------------------------

FontFamily::FontFamily() = default;

// The system family is looked up once, here. The requested name is kept beside it, and that is the
// one GetFamilyName returns. A null name is looked up as an empty one.
FontFamily::FontFamily(const WCHAR* name, const FontCollection*) : name_(name ? name : L"") {
  system_ = detail::SystemFamily(name_);
  status_ = system_.empty() ? FontFamilyNotFound : Ok;
}

// Made on first use and not deleted, so the pointer stays valid even while other static objects
// are destroyed. Callers must not delete it.
const FontFamily* FontFamily::GenericSansSerif() {
  static const FontFamily* family = new FontFamily(L"Microsoft Sans Serif");
  return family;
}

Status FontFamily::GetFamilyName(WCHAR name[LF_FACESIZE], WORD) const {
  if (!name) return InvalidParameter;
  // The buffer must hold LF_FACESIZE characters. A longer name is cut to leave room for the
  // closing zero, and the name is written even when the returned status says the family was not
  // found.
  const size_t n = std::min<size_t>(name_.size(), LF_FACESIZE - 1);
  wmemcpy(name, name_.data(), n);
  name[n] = 0;
  return status_;
}

// A font that cannot be used is still constructed and tells so by its status. A missing family is
// reported ahead of a size that is not positive.
Font::Font(const WCHAR* family, REAL emSize, INT style, Unit unit, const FontCollection*)
    : family_(family), size_(emSize), style_(style), unit_(unit) {
  status_ = family_.GetLastStatus() != Ok ? FontFamilyNotFound : emSize > 0 ? Ok : InvalidParameter;
}

Font::Font(const FontFamily* family, REAL emSize, INT style, Unit unit) : size_(emSize), style_(style), unit_(unit) {
  // The family is copied, so the caller may destroy its own afterwards.
  if (family) family_ = *family;
  status_ = !family || family->GetLastStatus() != Ok ? FontFamilyNotFound : emSize > 0 ? Ok : InvalidParameter;
}

// Converts at a fixed 96 dpi, whatever Graphics the font is used with: 12 points give 12 * 96 / 72
// = 16 pixels. Units not listed are taken as pixels already.
REAL Font::PixelSize() const {
  switch (unit_) {
    case UnitPoint:
      return size_ * 96.0f / 72.0f;
    case UnitInch:
      return size_ * 96.0f;
    case UnitMillimeter:
      return size_ * 96.0f / 25.4f;
    case UnitDocument:
      return size_ * 96.0f / 300.0f;
    default:
      return size_;
  }
}

REAL Font::GetHeight(const Graphics*) const {
  if (status_ != Ok) return 0;
  return static_cast<REAL>(detail::Metrics(SpecOf(this)).height);
}

// The plain height is for 96 dpi, so it is scaled from there: 20 pixels become 40 at 192 dpi.
REAL Font::GetHeight(REAL dpi) const { return GetHeight(static_cast<const Graphics*>(nullptr)) * dpi / 96.0f; }

Status Font::GetFamily(FontFamily* family) const {
  if (!family) return InvalidParameter;
  *family = family_;
  return Ok;
}

const StringFormat* StringFormat::GenericDefault() {
  static const StringFormat* f = new StringFormat();
  return f;
}
// Differs from the default format by the no-clip flag, which DrawString tests before it clips to
// the box.
const StringFormat* StringFormat::GenericTypographic() {
  static const StringFormat* f = new StringFormat(StringFormatFlagsNoClip);
  return f;
}

// ---- images ---------------------------------------------------------------

Image::Image(const WCHAR* filename, BOOL) : file_(filename ? filename : L"") {
  std::vector<unsigned char> bytes;
  // Any failure to read gives FileNotFound, and bytes that cannot be decoded give
  // UnknownImageFormat. In both cases data_ stays null, and the getters below then return 0.
  if (!detail::ReadWholeFile(filename ? filename : L"", bytes)) {
    status_ = FileNotFound;
    return;
  }
  data_ = detail::DecodeFile(file_, std::move(bytes));
  status_ = data_ ? Ok : UnknownImageFormat;
}

Image::~Image() = default;

// Returns a new object even when loading fails, so callers must check its status as well as delete
// it.
Image* Image::FromFile(const WCHAR* filename, BOOL useIcm) { return new Image(filename, useIcm); }

UINT Image::GetWidth() { return data_ ? static_cast<UINT>(data_->width) : 0; }
UINT Image::GetHeight() { return data_ ? static_cast<UINT>(data_->height) : 0; }
PixelFormat Image::GetPixelFormat() { return data_ ? data_->format : 0; }
UINT Image::GetFrameDimensionsCount() { return data_ ? 1 : 0; }
// The dimension GUID is ignored here and in SelectActiveFrame: an image has a single list of
// frames.
UINT Image::GetFrameCount(const GUID*) { return data_ ? static_cast<UINT>(data_->frames.size()) : 0; }

Status Image::SelectActiveFrame(const GUID*, UINT index) {
  if (!data_ || index >= data_->frames.size()) return InvalidParameter;
  // The choice is stored in the shared data, so it holds for whoever shares that data. A Graphics
  // made earlier goes on drawing on the frame that was active when it was made.
  data_->active = index;
  return Ok;
}

// The pointer is borrowed: no reference is added, so it must not be destroyed by the caller or
// kept beyond the data. Null means no picture was loaded or the active index has no frame.
cairo_surface_t* Image::Surface() const {
  return data_ && data_->active < data_->frames.size() ? data_->frames[data_->active] : nullptr;
}

Bitmap::Bitmap(INT width, INT height, PixelFormat format) {
  if (width <= 0 || height <= 0) {
    status_ = InvalidParameter;
    return;
  }
  // One transparent frame with a delay of 0, so that frames and delays keep the same length. The
  // pixel format is only recorded and does not affect the surface.
  data_ = std::make_shared<ImageData>();
  data_->frames.push_back(gdi::detail::NewSurface(width, height));
  data_->delays.push_back(0);
  data_->width = width;
  data_->height = height;
  data_->format = format;
}

Bitmap::Bitmap(const WCHAR* filename, BOOL useIcm) : Image(filename, useIcm) {}

Bitmap* Bitmap::FromFile(const WCHAR* filename, BOOL useIcm) { return new Bitmap(filename, useIcm); }

Status Bitmap::GetPixel(INT x, INT y, Color* color) {
  // The range is checked here because ReadPixel gives 0 outside the surface, which a caller could
  // not tell from a transparent pixel.
  if (!Surface() || !color || x < 0 || y < 0 || x >= data_->width || y >= data_->height) return InvalidParameter;
  *color = Color(gdi::detail::ReadPixel(Surface(), x, y));
  return Ok;
}

Status Bitmap::SetPixel(INT x, INT y, const Color& color) {
  if (!Surface() || x < 0 || y < 0 || x >= data_->width || y >= data_->height) return InvalidParameter;
  // Must come before the surface is fetched for drawing, so that the write goes to the frame the
  // data holds after this call.
  data_->MakeOwn();
  cairo_t* cr = cairo_create(Surface());
  // Replaces the pixel with its alpha. With the default operator a fully transparent colour would
  // leave the old pixel as it was.
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  gdi::detail::SetSourceArgb(cr, color.GetValue());
  cairo_rectangle(cr, x, y, 1, 1);
  cairo_fill(cr);
  cairo_destroy(cr);
  // Told after the pixel is written, because ScaledCopy relies on the data's stamp to know whether
  // an older copy still fits.
  data_->Changed();
  return Ok;
}

// Paints the background first and the active frame over it, so part-transparent pixels blend with
// the background colour. Each call makes a new bitmap, independent of this one. The handle must be
// the address of the GdiObject base, hence the cast to it before the reinterpret_cast.
Status Bitmap::GetHBITMAP(const Color& background, HBITMAP* out) {
  if (!out || !Surface()) return InvalidParameter;
  gdi::detail::GdiBitmap* b = gdi::detail::NewBitmap(data_->width, data_->height, 32);
  cairo_t* cr = cairo_create(b->surface);
  gdi::detail::SetSourceArgb(cr, background.GetValue());
  cairo_paint(cr);
  cairo_set_source_surface(cr, Surface(), 0, 0);
  cairo_paint(cr);
  cairo_destroy(cr);
  *out = reinterpret_cast<HBITMAP>(static_cast<gdi::detail::GdiObject*>(b));
  return Ok;
}

// Takes a copy of the active frame as it is now, so later changes to the bitmap do not show in it.
// With no bitmap or no surface nothing is cached, and DrawCachedBitmap then returns
// InvalidParameter.
CachedBitmap::CachedBitmap(Bitmap* bitmap, Graphics*) {
  cairo_surface_t* s = bitmap ? bitmap->Surface() : nullptr;
  if (!s) return;
  surface_ = gdi::detail::NewSurface(cairo_image_surface_get_width(s), cairo_image_surface_get_height(s));
  cairo_t* cr = cairo_create(surface_);
  cairo_set_source_surface(cr, s, 0, 0);
  cairo_paint(cr);
  cairo_destroy(cr);
}

CachedBitmap::~CachedBitmap() {
  if (surface_) cairo_surface_destroy(surface_);
}

// ---- paths ----------------------------------------------------------------

Status GraphicsPath::AddString(const WCHAR* text, INT length, const FontFamily* family, INT style, REAL emSize,
                               const RectF& layoutRect, const StringFormat* format) {
  // Only the top left corner of the layout rectangle counts: the text is neither wrapped nor
  // aligned in it.
  return AddString(text, length, family, style, emSize, PointF(layoutRect.X, layoutRect.Y), format);
}

// Adds the rectangle the ink of the text covers, not its outlines, which is enough for GetBounds.
// The size is in pixels and the format is ignored.
Status GraphicsPath::AddString(const WCHAR* text, INT length, const FontFamily* family, INT style, REAL emSize,
                               const PointF& origin, const StringFormat*) {
  if (!text || !family || family->GetLastStatus() != Ok) return InvalidParameter;
  Font font(family, emSize, style, UnitPixel);
  double ink[4];
  detail::InkBounds(SpecOf(&font), TextOf(text, length), ink);
  // Text without ink, such as spaces, adds nothing, so it cannot stretch the bounds.
  if (ink[2] <= 0) return Ok;
  AddRectangle(RectF(origin.X + static_cast<REAL>(ink[0]), origin.Y + static_cast<REAL>(ink[1]),
                     static_cast<REAL>(ink[2]), static_cast<REAL>(ink[3])));
  return Ok;
}

Status GraphicsPath::AddRectangle(const RectF& r) {
  // The first rectangle is taken as it is. Joining it with the empty initial bounds would pull the
  // origin into the result.
  if (!any_) {
    bounds_ = r;
    any_ = true;
    return Ok;
  }
  // The path is kept only as the union of its rectangles: (10, 10, 5, 5) and (20, 0, 5, 5) give
  // left 10, top 0, right 25 and bottom 15, stored as (10, 0, 15, 15).
  const REAL l = std::min(bounds_.X, r.X), t = std::min(bounds_.Y, r.Y);
  const REAL rr = std::max(bounds_.GetRight(), r.GetRight()), b = std::max(bounds_.GetBottom(), r.GetBottom());
  bounds_ = RectF(l, t, rr - l, b - t);
  return Ok;
}

// The matrix and the pen are ignored, so the bounds are neither transformed nor widened. A path
// with nothing in it gives an empty rectangle.
Status GraphicsPath::GetBounds(RectF* bounds, const Matrix*, const Pen*) const {
  if (!bounds) return InvalidParameter;
  *bounds = any_ ? bounds_ : RectF();
  return Ok;
}

// ---- graphics -------------------------------------------------------------

Graphics::Graphics(HDC hdc) {
  POINT origin{};
  cairo_surface_t* s = gdi::detail::DcSurface(hdc, &origin);
  if (!s) {
    status_ = InvalidParameter;
    return;
  }
  // DcSurface adds no reference, but the cairo context takes its own on the surface. The
  // translation then makes (0, 0) the DC's origin for later calls.
  cr_ = cairo_create(s);
  cairo_translate(cr_, origin.x, origin.y);
  dpi_ = static_cast<REAL>(gdi::detail::DcDpi(hdc));
}

Graphics::Graphics(Image* image) {
  // As in SetPixel, this comes before the surface is fetched, so the context is on the frame the
  // data holds afterwards.
  if (image && image->data_) image->data_->MakeOwn();
  cairo_surface_t* s = image ? image->Surface() : nullptr;
  if (!s) {
    status_ = InvalidParameter;
    return;
  }
  cr_ = cairo_create(s);
  // Sharing the data keeps it alive if the Image is destroyed first. From the writer count on,
  // ScaledCopy refuses this picture.
  target_ = image->data_;
  ++target_->writers;
  target_->Changed();
}

Graphics::~Graphics() {
  // The order matters: drawing is finished first, then the change is reported, and only then does
  // the writer count drop. If the count dropped earlier, another draw could find no writers and
  // still use a copy made under the old stamp.
  if (cr_) {
    cairo_surface_flush(cairo_get_target(cr_));
    cairo_destroy(cr_);
  }
  if (target_) {
    target_->Changed();
    --target_->writers;
  }
}

void Graphics::Flush() const {
  if (cr_) cairo_surface_flush(cairo_get_target(cr_));
}

Status Graphics::SetInterpolationMode(InterpolationMode mode) {
  interpolation_ = mode;
  return Ok;
}

Status Graphics::Clear(const Color& color) {
  if (!cr_) return InvalidParameter;
  cairo_save(cr_);
  // Sets each pixel to the colour with its alpha, so clearing to a transparent colour really
  // empties the target instead of blending nothing over it.
  cairo_set_operator(cr_, CAIRO_OPERATOR_SOURCE);
  gdi::detail::SetSourceArgb(cr_, color.GetValue());
  cairo_paint(cr_);
  cairo_restore(cr_);
  return Ok;
}

// The one place where pictures are drawn from an Image. A width or height of zero or less draws
// nothing and still returns Ok, so pictures are not mirrored by negative sizes.
Status Graphics::PaintImage(Image* image, double x, double y, double w, double h) {
  cairo_surface_t* s = image ? image->Surface() : nullptr;
  if (!cr_ || !s) return InvalidParameter;
  const int sw = cairo_image_surface_get_width(s), sh = cairo_image_surface_get_height(s);
  if (w <= 0 || h <= 0 || sw <= 0 || sh <= 0) return Ok;
  // Nearest neighbour is tested first. Of the rest, the modes from
  // InterpolationModeHighQualityBilinear upward get the best filter and lower ones the good one.
  const cairo_filter_t filter = interpolation_ == InterpolationModeNearestNeighbor       ? CAIRO_FILTER_NEAREST
                                : interpolation_ >= InterpolationModeHighQualityBilinear ? CAIRO_FILTER_BEST
                                                                                         : CAIRO_FILTER_GOOD;
  cairo_save(cr_);
  if (compositing_ == CompositingModeSourceCopy) cairo_set_operator(cr_, CAIRO_OPERATOR_SOURCE);
  // The clip is needed for source copy: without it the paint would also replace everything outside
  // the picture with transparent pixels. The copy is a new reference and is released here.
  if (cairo_surface_t* copy = ScaledCopy(cr_, image->data_.get(), s, x, y, w, h, filter)) {
    cairo_rectangle(cr_, x, y, w, h);
    cairo_clip(cr_);
    cairo_set_source_surface(cr_, copy, x, y);
    cairo_paint(cr_);
    cairo_surface_destroy(copy);
  } else {
    detail::PaintScaled(cr_, s, x, y, w, h, filter);
  }
  cairo_restore(cr_);
  return Ok;
}

// Draws at the image's own size in pixels; its resolution plays no part.
Status Graphics::DrawImage(Image* image, INT x, INT y) {
  if (!image || !image->Surface()) return InvalidParameter;
  return DrawImage(image, x, y, static_cast<INT>(image->GetWidth()), static_cast<INT>(image->GetHeight()));
}
Status Graphics::DrawImage(Image* image, INT x, INT y, INT w, INT h) {
  // Before any drawing, so a draw that is asked to throw leaves the target and the journal as they
  // were.
  if (image) ThrowIfAsked(image->file_);
  const Status status = PaintImage(image, x, y, w, h);
  // An Ok status implies the image is not null. Draws of an empty size are journalled too, since
  // PaintImage returns Ok for them.
  if (status == Ok) JournalImage(image->file_, x, y, w, h);
  return status;
}
Status Graphics::DrawImage(Image* image, REAL x, REAL y, REAL w, REAL h) {
  if (image) ThrowIfAsked(image->file_);
  const Status status = PaintImage(image, x, y, w, h);
  if (status == Ok) JournalImage(image->file_, x, y, w, h);
  return status;
}
Status Graphics::DrawImage(Image* image, const Rect& r) { return DrawImage(image, r.X, r.Y, r.Width, r.Height); }
Status Graphics::DrawImage(Image* image, const RectF& r) { return DrawImage(image, r.X, r.Y, r.Width, r.Height); }

// Draws 1:1 and blends over the target. The compositing and interpolation modes are not consulted.
Status Graphics::DrawCachedBitmap(CachedBitmap* cached, INT x, INT y) {
  if (!cr_ || !cached || !cached->surface_) return InvalidParameter;
  cairo_save(cr_);
  cairo_set_source_surface(cr_, cached->surface_, x, y);
  cairo_paint(cr_);
  cairo_restore(cr_);
  return Ok;
}

// Blends the brush colour over the target whatever the compositing mode is. Edges at fractional
// positions are antialiased.
Status Graphics::FillRectangle(const Brush* brush, REAL x, REAL y, REAL w, REAL h) {
  if (!cr_ || !brush) return InvalidParameter;
  cairo_save(cr_);
  gdi::detail::SetSourceArgb(cr_, brush->PaintColor());
  cairo_rectangle(cr_, x, y, w, h);
  cairo_fill(cr_);
  cairo_restore(cr_);
  return Ok;
}
Status Graphics::FillRectangle(const Brush* b, INT x, INT y, INT w, INT h) {
  return FillRectangle(b, static_cast<REAL>(x), static_cast<REAL>(y), static_cast<REAL>(w), static_cast<REAL>(h));
}
Status Graphics::FillRectangle(const Brush* b, const Rect& r) { return FillRectangle(b, r.X, r.Y, r.Width, r.Height); }
Status Graphics::FillRectangle(const Brush* b, const RectF& r) { return FillRectangle(b, r.X, r.Y, r.Width, r.Height); }

Status Graphics::DrawRectangle(const Pen* pen, REAL x, REAL y, REAL w, REAL h) {
  if (!cr_ || !pen) return InvalidParameter;
  cairo_save(cr_);
  gdi::detail::SetSourceArgb(cr_, pen->PaintColor());
  cairo_set_line_width(cr_, pen->GetWidth());
  // Keeps the frame's edges hard. With a one-pixel pen, x = 0 and w = 10 the sides are centred on
  // 0.5 and 10.5 and fill columns 0 and 10, so the frame is 11 pixels wide.
  cairo_set_antialias(cr_, CAIRO_ANTIALIAS_NONE);
  // Pixel centres: a one-pixel pen covers x .. x + w inclusive.
  cairo_rectangle(cr_, x + 0.5, y + 0.5, w, h);
  cairo_stroke(cr_);
  cairo_restore(cr_);
  return Ok;
}
Status Graphics::DrawRectangle(const Pen* p, INT x, INT y, INT w, INT h) {
  return DrawRectangle(p, static_cast<REAL>(x), static_cast<REAL>(y), static_cast<REAL>(w), static_cast<REAL>(h));
}
Status Graphics::DrawRectangle(const Pen* p, const Rect& r) { return DrawRectangle(p, r.X, r.Y, r.Width, r.Height); }
Status Graphics::DrawRectangle(const Pen* p, const RectF& r) { return DrawRectangle(p, r.X, r.Y, r.Width, r.Height); }

Status Graphics::DrawLine(const Pen* pen, INT x1, INT y1, INT x2, INT y2) {
  if (!cr_ || !pen) return InvalidParameter;
  cairo_save(cr_);
  gdi::detail::SetSourceArgb(cr_, pen->PaintColor());
  cairo_set_line_width(cr_, pen->GetWidth());
  // The half pixel puts the line on pixel centres, so a horizontal one-pixel line fills row y1
  // instead of spreading over two rows. Antialiasing stays on here for slanted lines.
  cairo_move_to(cr_, x1 + 0.5, y1 + 0.5);
  cairo_line_to(cr_, x2 + 0.5, y2 + 0.5);
  cairo_stroke(cr_);
  cairo_restore(cr_);
  return Ok;
}

// Shows the text as a single line, without wrapping, placed in the box by its measured width and
// the line height.
Status Graphics::DrawString(const WCHAR* text, INT length, const Font* font, const RectF& box,
                            const StringFormat* format, const Brush* brush) {
  if (!cr_ || !text || !font || !brush || font->GetLastStatus() != Ok) return InvalidParameter;
  const std::wstring line = TextOf(text, length);
  const FontSpec spec = SpecOf(font);
  double width = 0;
  for (double a : detail::Advances(spec, line)) width += a;
  double x = box.X;
  const StringAlignment align = format ? format->GetAlignment() : StringAlignmentNear;
  // A width of 0 means a point, not a box, and skips alignment. With X = 10, width 100 and text 40
  // wide, centre starts at 10 + 30 = 40 and far at 10 + 60 = 70. Text wider than the box starts
  // left of it when centred.
  if (box.Width > 0 && align == StringAlignmentCenter) x += (box.Width - width) / 2;
  if (box.Width > 0 && align == StringAlignmentFar) x += box.Width - width;
  double y = box.Y;
  const StringAlignment lineAlign = format ? format->GetLineAlignment() : StringAlignmentNear;
  const double lineHeight = detail::Metrics(spec).height;
  if (box.Height > 0 && lineAlign == StringAlignmentCenter) y += (box.Height - lineHeight) / 2;
  if (box.Height > 0 && lineAlign == StringAlignmentFar) y += box.Height - lineHeight;
  cairo_save(cr_);
  // Clipping needs a box with both sides positive, so text drawn at a point is not cut off.
  if (box.Width > 0 && box.Height > 0 && !(format && (format->GetFormatFlags() & StringFormatFlagsNoClip))) {
    cairo_rectangle(cr_, box.X, box.Y, box.Width, box.Height);
    cairo_clip(cr_);
  }
  gdi::detail::SetSourceArgb(cr_, brush->PaintColor());
  detail::ShowLine(cr_, spec, line, x, y);
  // Records the position after alignment, in this Graphics' own coordinates, that is without the
  // DC origin. The cap works as in JournalImage.
  if (gdi::detail::JournalKept()) {
    std::lock_guard<std::mutex> g(g_drawnLock);
    if (g_drawn.size() < 10000) g_drawn.push_back({line, static_cast<float>(x), static_cast<float>(y)});
  }
  cairo_restore(cr_);
  return Ok;
}

// The empty box turns off both alignment and clipping.
Status Graphics::DrawString(const WCHAR* text, INT length, const Font* font, const PointF& origin, const Brush* brush) {
  return DrawString(text, length, font, RectF(origin.X, origin.Y, 0, 0), nullptr, brush);
}

Status Graphics::DrawString(const WCHAR* text, INT length, const Font* font, const PointF& origin,
                            const StringFormat* format, const Brush* brush) {
  return DrawString(text, length, font, RectF(origin.X, origin.Y, 0, 0), format, brush);
}

// Breaks the text into lines character by character, not at words, and stops when the text or the
// box's height runs out. With advances of 10 and a box 25 wide, abcde gives ab, cd and e: 3 lines,
// widest 20.
Status Graphics::MeasureString(const WCHAR* text, INT length, const Font* font, const RectF& box,
                               const StringFormat* format, RectF* bounding, INT* fitted, INT* lines) const {
  if (!text || !font || !bounding || font->GetLastStatus() != Ok) return InvalidParameter;
  const std::wstring s = TextOf(text, length);
  const FontSpec spec = SpecOf(font);
  // Indexed below with positions in the string, so it must hold one advance for each WCHAR.
  const std::vector<double> adv = detail::Advances(spec, s);
  const double lineHeight = detail::Metrics(spec).height;
  const bool wrap = box.Width > 0 && !(format && (format->GetFormatFlags() & StringFormatFlagsNoWrap));
  // A partly visible line still counts, as without StringFormatFlagsLineLimit.
  const long maxLines = box.Height > 0 ? static_cast<long>(std::ceil(box.Height / lineHeight)) : LONG_MAX;
  // The limit rounds up: a box 50 high with lines of 20 allows 3.
  long lineCount = 0;
  size_t i = 0;
  double widest = 0;
  while (i < s.size() && lineCount < maxLines) {
    double w = 0;
    size_t start = i;
    while (i < s.size() && s[i] != L'\n') {
      // The small tolerance keeps rounding in the summed advances from breaking a line that fits
      // exactly.
      if (wrap && w + adv[i] > box.Width + 1e-6 && i > start) break;
      if (wrap && w + adv[i] > box.Width + 1e-6) break;  // not even one character fits
      w += adv[i++];
    }
    // No progress and no line break means that not even one character fits. Without this exit the
    // loop would not end. An empty line passes, as it stands on a line break, and is counted.
    if (i == start && (i >= s.size() || s[i] != L'\n')) break;
    // The line break is consumed with its line, so it counts as fitted, and one right after a full
    // line adds no extra empty line.
    if (i < s.size() && s[i] == L'\n') ++i;
    widest = std::max(widest, w);
    ++lineCount;
  }
  // The index where the loop stopped, line breaks included. It is less than the text's length when
  // the box was too small.
  if (fitted) *fitted = static_cast<INT>(i);
  if (lines) *lines = static_cast<INT>(lineCount);
  *bounding = RectF(box.X, box.Y, static_cast<REAL>(widest), static_cast<REAL>(lineCount * lineHeight));
  return Ok;
}

// With an empty box there is no wrapping and no height limit, so only line breaks in the text
// start new lines.
Status Graphics::MeasureString(const WCHAR* text, INT length, const Font* font, const PointF& origin,
                               RectF* bounding) const {
  return MeasureString(text, length, font, RectF(origin.X, origin.Y, 0, 0), nullptr, bounding);
}

Status Graphics::MeasureString(const WCHAR* text, INT length, const Font* font, const PointF& origin,
                               const StringFormat* format, RectF* bounding) const {
  return MeasureString(text, length, font, RectF(origin.X, origin.Y, 0, 0), format, bounding);
}

}  // namespace Gdiplus

namespace gdiplustest {
int GdiplusStartups() { return Gdiplus::g_startups.load(); }
// Writes the active frame. False means no image, no surface or a failed write.
bool SaveImagePng(Gdiplus::Image* image, const std::string& path) {
  cairo_surface_t* s = image ? image->Surface() : nullptr;
  return s && cairo_surface_write_to_png(s, path.c_str()) == CAIRO_STATUS_SUCCESS;
}
// Empties the journal in the same locked step, so each text is handed out once and the next call
// returns only what was drawn since.
std::vector<DrawnText> TakeDrawnText() {
  std::lock_guard<std::mutex> g(Gdiplus::g_drawnLock);
  return std::exchange(Gdiplus::g_drawn, {});
}
std::vector<DrawnImage> TakeDrawnImages() {
  std::lock_guard<std::mutex> g(Gdiplus::g_drawnLock);
  return std::exchange(Gdiplus::g_drawnImages, {});
}
// Name and error are set together under the lock, so a draw cannot see one without the other. A
// second call replaces an error still pending, and a null error cancels it.
void ThrowInDrawImageOf(const std::wstring& file, std::exception_ptr error) {
  std::lock_guard<std::mutex> g(Gdiplus::g_drawnLock);
  Gdiplus::g_throwingFile = file;
  Gdiplus::g_drawImageError = std::move(error);
}
}  // namespace gdiplustest
