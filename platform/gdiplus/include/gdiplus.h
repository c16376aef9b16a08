// <gdiplus.h>: the GDI+ subset the client draws with, over cairo. Images are
// decoded by stb_image (PNG, JPEG, BMP, GIF with all its frames); text uses
// fontconfig families ("微软雅黑" is an alias of the installed CJK family).
#pragma once
#include <windows.h>

#include <memory>
#include <string>
#include <vector>

// These are macros, so they are not scoped by the Gdiplus namespace. The second lowest byte holds
// the bits per pixel, which GetPixelFormatSize takes out.
#define PixelFormat8bppIndexed 0x00030803
#define PixelFormat24bppRGB 0x00021808
#define PixelFormat32bppRGB 0x00022009
#define PixelFormat32bppARGB 0x0026200A
#define PixelFormat32bppPARGB 0x000E200B

// Declared here so that users of this header need no cairo headers. The two typedefs have to stay
// identical to cairo's own, because a source file may include both.
typedef struct _cairo cairo_t;
typedef struct _cairo_surface cairo_surface_t;

namespace Gdiplus {

typedef float REAL;
typedef DWORD ARGB;
typedef INT PixelFormat;

// Ok is zero, so a status used as a condition is true on failure.
enum Status {
  Ok = 0,
  GenericError = 1,
  InvalidParameter = 2,
  OutOfMemory = 3,
  ObjectBusy = 4,
  InsufficientBuffer = 5,
  NotImplemented = 6,
  Win32Error = 7,
  WrongState = 8,
  Aborted = 9,
  FileNotFound = 10,
  ValueOverflow = 11,
  AccessDenied = 12,
  UnknownImageFormat = 13,
  FontFamilyNotFound = 14,
  FontStyleNotFound = 15,
  NotTrueTypeFont = 16,
  UnsupportedGdiplusVersion = 17,
  GdiplusNotInitialized = 18,
  PropertyNotFound = 19,
  PropertyNotSupported = 20,
};

// For PixelFormat24bppRGB, 0x00021808 >> 8 is 0x218 and the mask leaves 0x18, which is 24. The
// result is in bits, not bytes.
inline UINT GetPixelFormatSize(PixelFormat format) { return (format >> 8) & 0xFF; }

// The default values are ready to pass to GdiplusStartup; GDI+ expects version 1 here.
struct GdiplusStartupInput {
  UINT GdiplusVersion = 1;
  void* DebugEventCallback = nullptr;
  BOOL SuppressBackgroundThread = FALSE;
  BOOL SuppressExternalCodecs = FALSE;
};
struct GdiplusStartupOutput {
  void* NotificationHook = nullptr;
  void* NotificationUnhook = nullptr;
};
// Counted; drawing works either way here.
Status GdiplusStartup(ULONG_PTR* token, const GdiplusStartupInput* input, GdiplusStartupOutput* output);
void GdiplusShutdown(ULONG_PTR token);

// One 32-bit value with alpha in the top byte, then red, green and blue. The colour parts are not
// multiplied by alpha.
class Color {
 public:
  // Transparent is white with alpha 0, so dropping its alpha through ToCOLORREF gives white, not
  // black.
  enum : ARGB { Black = 0xFF000000, White = 0xFFFFFFFF, Transparent = 0x00FFFFFF };
  Color() : argb_(0xFF000000) {}
  // Takes alpha from the top byte, so 0x00FF0000 is a fully transparent red. A COLORREF also
  // converts here without a warning, but its red and blue are the other way round and its alpha
  // byte is 0; SetFromCOLORREF is the way to convert one.
  Color(ARGB argb) : argb_(argb) {}  // NOLINT: implicit as in GDI+
  // Without an alpha argument the colour is opaque.
  Color(BYTE r, BYTE g, BYTE b) : argb_(MakeARGB(255, r, g, b)) {}
  Color(BYTE a, BYTE r, BYTE g, BYTE b) : argb_(MakeARGB(a, r, g, b)) {}
  static ARGB MakeARGB(BYTE a, BYTE r, BYTE g, BYTE b) {
    // The casts come before the shifts because a BYTE is promoted to signed int, where an alpha of
    // 0x80 or more shifted by 24 would not fit. MakeARGB(0x80, 0xFF, 0x40, 0x00) gives 0x80FF4000.
    return (static_cast<ARGB>(a) << 24) | (static_cast<ARGB>(r) << 16) | (static_cast<ARGB>(g) << 8) | b;
  }
  BYTE GetA() const { return static_cast<BYTE>(argb_ >> 24); }
  BYTE GetR() const { return static_cast<BYTE>(argb_ >> 16); }
  BYTE GetG() const { return static_cast<BYTE>(argb_ >> 8); }
  BYTE GetB() const { return static_cast<BYTE>(argb_); }
  BYTE GetAlpha() const { return GetA(); }
  BYTE GetRed() const { return GetR(); }
  BYTE GetGreen() const { return GetG(); }
  BYTE GetBlue() const { return GetB(); }
  ARGB GetValue() const { return argb_; }
  void SetValue(ARGB argb) { argb_ = argb; }
  // A COLORREF keeps red in its lowest byte, so 0x000000FF becomes the opaque red 0xFFFF0000.
  void SetFromCOLORREF(COLORREF rgb) { argb_ = MakeARGB(255, GetRValue(rgb), GetGValue(rgb), GetBValue(rgb)); }
  // Alpha is lost, so a round trip through COLORREF returns an opaque colour.
  COLORREF ToCOLORREF() const { return RGB(GetR(), GetG(), GetB()); }

 private:
  ARGB argb_;
};

struct Point {
  INT X = 0, Y = 0;
  Point() = default;
  Point(INT x, INT y) : X(x), Y(y) {}
};
struct PointF {
  REAL X = 0, Y = 0;
  PointF() = default;
  PointF(REAL x, REAL y) : X(x), Y(y) {}
};
struct Size {
  INT Width = 0, Height = 0;
  Size() = default;
  Size(INT w, INT h) : Width(w), Height(h) {}
};
struct SizeF {
  REAL Width = 0, Height = 0;
  SizeF() = default;
  SizeF(REAL w, REAL h) : Width(w), Height(h) {}
};
// Holds a position and a size, unlike the Windows RECT with its right and bottom edges; a RECT has
// to be converted by subtraction.
struct Rect {
  INT X = 0, Y = 0, Width = 0, Height = 0;
  Rect() = default;
  Rect(INT x, INT y, INT w, INT h) : X(x), Y(y), Width(w), Height(h) {}
  INT GetLeft() const { return X; }
  INT GetTop() const { return Y; }
  // The first column outside the rectangle: X 10 and Width 5 give 15, while the last column inside
  // is 14.
  INT GetRight() const { return X + Width; }
  INT GetBottom() const { return Y + Height; }
};
struct RectF {
  REAL X = 0, Y = 0, Width = 0, Height = 0;
  RectF() = default;
  RectF(REAL x, REAL y, REAL w, REAL h) : X(x), Y(y), Width(w), Height(h) {}
  REAL GetLeft() const { return X; }
  REAL GetTop() const { return Y; }
  REAL GetRight() const { return X + Width; }
  REAL GetBottom() const { return Y + Height; }
};

// Says what a Font's size is measured in. A point is 1/72 inch, so 12 points are 16 pixels at the
// 96 dpi that Graphics starts with.
enum Unit {
  UnitWorld = 0,
  UnitDisplay = 1,
  UnitPixel = 2,
  UnitPoint = 3,
  UnitInch = 4,
  UnitDocument = 5,
  UnitMillimeter = 6
};
// Bold and italic are bits, 1 | 2 = 3, which is why styles are passed as INT.
enum FontStyle { FontStyleRegular = 0, FontStyleBold = 1, FontStyleItalic = 2, FontStyleBoldItalic = 3 };
enum InterpolationMode {
  InterpolationModeDefault = 0,
  InterpolationModeLowQuality = 1,
  InterpolationModeHighQuality = 2,
  InterpolationModeBilinear = 3,
  InterpolationModeBicubic = 4,
  InterpolationModeNearestNeighbor = 5,
  InterpolationModeHighQualityBilinear = 6,
  InterpolationModeHighQualityBicubic = 7,
};
enum SmoothingMode {
  SmoothingModeDefault = 0,
  SmoothingModeHighSpeed = 1,
  SmoothingModeHighQuality = 2,
  SmoothingModeNone = 3,
  SmoothingModeAntiAlias = 4
};
enum TextRenderingHint {
  TextRenderingHintSystemDefault = 0,
  TextRenderingHintSingleBitPerPixelGridFit = 1,
  TextRenderingHintSingleBitPerPixel = 2,
  TextRenderingHintAntiAliasGridFit = 3,
  TextRenderingHintAntiAlias = 4,
  TextRenderingHintClearTypeGridFit = 5,
};
// SourceOver blends by alpha with what is already there; SourceCopy replaces it, alpha included.
enum CompositingMode { CompositingModeSourceOver = 0, CompositingModeSourceCopy = 1 };
enum PixelOffsetMode {
  PixelOffsetModeDefault = 0,
  PixelOffsetModeHighSpeed = 1,
  PixelOffsetModeHighQuality = 2,
  PixelOffsetModeNone = 3,
  PixelOffsetModeHalf = 4
};
// Near is left and Far is right for horizontal alignment of left-to-right text; for line alignment
// they are top and bottom.
enum StringAlignment { StringAlignmentNear = 0, StringAlignmentCenter = 1, StringAlignmentFar = 2 };
// Bits to be combined, so StringFormat takes them as INT and not as this enum.
enum StringFormatFlags { StringFormatFlagsNoWrap = 0x00001000, StringFormatFlagsNoClip = 0x00004000 };
enum StringTrimming {
  StringTrimmingNone = 0,
  StringTrimmingCharacter = 1,
  StringTrimmingWord = 2,
  StringTrimmingEllipsisCharacter = 3
};

// Declared early because Font and CachedBitmap name it in their parameters before its definition.
class Graphics;

// Drawing code needs only PaintColor, so it can take any brush by its base. The virtual destructor
// allows deletion through a Brush pointer.
class Brush {
 public:
  virtual ~Brush() = default;
  Status GetLastStatus() const { return Ok; }
  // Premultiplied-free ARGB the brush paints with.
  virtual ARGB PaintColor() const = 0;
};

// Keeps its own copy of the colour, so changing the Color passed in later has no effect; SetColor
// is the way to change it.
class SolidBrush : public Brush {
 public:
  explicit SolidBrush(const Color& color) : color_(color) {}
  Status GetColor(Color* color) const;
  Status SetColor(const Color& color);
  ARGB PaintColor() const override { return color_.GetValue(); }

 private:
  Color color_;
};

// Like the brush it copies its colour. The width defaults to 1.
class Pen {
 public:
  explicit Pen(const Color& color, REAL width = 1.0f) : color_(color), width_(width) {}
  Status GetLastStatus() const { return Ok; }
  Status SetColor(const Color& color);
  REAL GetWidth() const { return width_; }
  ARGB PaintColor() const { return color_.GetValue(); }

 private:
  Color color_;
  REAL width_;
};

// Counts the terminating zero, which leaves 31 characters for a name.
#define LF_FACESIZE 32
// Only declared in this header; the constructors take it as an optional pointer that defaults to
// null.
class FontCollection;
// Keeps two names: a wide one, and the narrow fontconfig name that text is drawn with.
class FontFamily {
 public:
  FontFamily();
  explicit FontFamily(const WCHAR* name, const FontCollection* collection = nullptr);
  // "Microsoft Sans Serif"'s role: the system's sans-serif family.
  static const FontFamily* GenericSansSerif();
  BOOL IsAvailable() const { return status_ == Ok; }
  Status GetLastStatus() const { return status_; }
  // The array parameter is really a pointer, so the compiler does not check its size; the caller
  // must provide room for LF_FACESIZE characters.
  Status GetFamilyName(WCHAR name[LF_FACESIZE], WORD language = 0) const;
  // The fontconfig family drawn with.
  const std::string& SystemName() const { return system_; }

 private:
  std::wstring name_;
  std::string system_;
  // Starts as not found, so a family counts as available only once a constructor has set Ok.
  Status status_ = FontFamilyNotFound;
};

// Holds its family by value, so a font does not depend on the lifetime of a FontFamily object
// passed to it. Callers should check GetLastStatus or IsAvailable after construction, because a
// constructor cannot return a status.
class Font {
 public:
  // An unknown family leaves the font with FontFamilyNotFound.
  Font(const WCHAR* family, REAL emSize, INT style = FontStyleRegular, Unit unit = UnitPoint,
       const FontCollection* collection = nullptr);
  Font(const FontFamily* family, REAL emSize, INT style = FontStyleRegular, Unit unit = UnitPoint);
  Status GetLastStatus() const { return status_; }
  BOOL IsAvailable() const { return status_ == Ok; }
  // Line spacing in pixels.
  REAL GetHeight(const Graphics* graphics) const;
  REAL GetHeight(REAL dpi) const;
  // The size in the unit the font was made with, so it means little without GetUnit; PixelSize
  // gives pixels.
  REAL GetSize() const { return size_; }
  Unit GetUnit() const { return unit_; }
  INT GetStyle() const { return style_; }
  Status GetFamily(FontFamily* family) const;
  // The em size in pixels.
  REAL PixelSize() const;
  const FontFamily& Family() const { return family_; }

 private:
  FontFamily family_;
  REAL size_;
  INT style_;
  Unit unit_;
  Status status_;
};

// A plain holder of layout settings. The setters accept any value and return Ok; the settings take
// effect when the format is passed to a drawing or measuring call.
class StringFormat {
 public:
  // The language is accepted for GDI+ callers and ignored.
  explicit StringFormat(INT flags = 0, WORD language = 0) : flags_(flags) { (void)language; }
  // These two return pointers to const, so callers read them but build a StringFormat of their own
  // to change settings.
  static const StringFormat* GenericDefault();
  static const StringFormat* GenericTypographic();
  Status SetAlignment(StringAlignment a) {
    align_ = a;
    return Ok;
  }
  Status SetLineAlignment(StringAlignment a) {
    lineAlign_ = a;
    return Ok;
  }
  StringAlignment GetAlignment() const { return align_; }
  StringAlignment GetLineAlignment() const { return lineAlign_; }
  // Replaces the whole set. To add a flag, combine it with GetFormatFlags(): NoWrap and NoClip
  // together are 0x1000 | 0x4000 = 0x5000.
  Status SetFormatFlags(INT flags) {
    flags_ = flags;
    return Ok;
  }
  INT GetFormatFlags() const { return flags_; }
  Status SetTrimming(StringTrimming t) {
    trimming_ = t;
    return Ok;
  }
  StringTrimming GetTrimming() const { return trimming_; }

 private:
  INT flags_;
  // Near in both directions puts text at the top left of its box.
  StringAlignment align_ = StringAlignmentNear;
  StringAlignment lineAlign_ = StringAlignmentNear;
  StringTrimming trimming_ = StringTrimmingNone;
};

// Names the time dimension, along which the frames of an animated picture lie, for GetFrameCount
// and SelectActiveFrame.
extern const GUID FrameDimensionTime;

namespace detail {
// Left incomplete so that the decoded picture's layout stays out of this header; a shared_ptr can
// hold an incomplete type.
struct ImageData;
}

class Image {
 public:
  explicit Image(const WCHAR* filename, BOOL useIcm = FALSE);
  virtual ~Image();
  Image(const Image&) = delete;
  Image& operator=(const Image&) = delete;
  // Returns a raw pointer that the caller has to delete, as in GDI+. A file that fails to load is
  // seen through GetLastStatus.
  static Image* FromFile(const WCHAR* filename, BOOL useIcm = FALSE);
  UINT GetWidth();
  UINT GetHeight();
  PixelFormat GetPixelFormat();
  Status GetLastStatus() const { return status_; }
  UINT GetFrameDimensionsCount();
  UINT GetFrameCount(const GUID* dimension);
  // Changes the image itself: Surface() returns the chosen frame from then on, for every user of
  // this object.
  Status SelectActiveFrame(const GUID* dimension, UINT index);
  // The active frame as a cairo surface (premultiplied ARGB), or null.
  cairo_surface_t* Surface() const;

 protected:
  // For Bitmap, which can also be made from a size without a file.
  Image() = default;
  // Shared with a Graphics that draws into this image, so the pixels last as long as either of
  // them needs them.
  std::shared_ptr<detail::ImageData> data_;
  Status status_ = Ok;
  std::wstring file_;  // the file it was loaded from, for the test side's journal
  friend class Graphics;
};

class Bitmap : public Image {
 public:
  // The default format carries an alpha channel.
  Bitmap(INT width, INT height, PixelFormat format = PixelFormat32bppARGB);
  explicit Bitmap(const WCHAR* filename, BOOL useIcm = FALSE);
  static Bitmap* FromFile(const WCHAR* filename, BOOL useIcm = FALSE);
  Status GetPixel(INT x, INT y, Color* color);
  Status SetPixel(INT x, INT y, const Color& color);
  // A 32-bit GDI bitmap of the picture over the background colour.
  Status GetHBITMAP(const Color& background, HBITMAP* out);
};

// Cannot be copied, since a copy would hold the same raw surface pointer and both destructors
// would deal with it.
class CachedBitmap {
 public:
  CachedBitmap(Bitmap* bitmap, Graphics* graphics);
  ~CachedBitmap();
  CachedBitmap(const CachedBitmap&) = delete;
  CachedBitmap& operator=(const CachedBitmap&) = delete;
  // There is no separate status field: a null surface is the mark of a failed construction.
  Status GetLastStatus() const { return surface_ ? Ok : InvalidParameter; }

 private:
  cairo_surface_t* surface_ = nullptr;
  friend class Graphics;
};

// Only declared here, so code that includes just this header can pass no more than a null matrix
// to GetBounds.
class Matrix;
// Keeps a flag and one rectangle instead of outlines. It can therefore answer where the added text
// and rectangles lie, but holds no shape that could be filled or stroked.
class GraphicsPath {
 public:
  GraphicsPath() = default;
  Status AddString(const WCHAR* text, INT length, const FontFamily* family, INT style, REAL emSize,
                   const RectF& layoutRect, const StringFormat* format);
  Status AddString(const WCHAR* text, INT length, const FontFamily* family, INT style, REAL emSize,
                   const PointF& origin, const StringFormat* format);
  Status AddRectangle(const RectF& rect);
  // The ink bounds of everything added.
  Status GetBounds(RectF* bounds, const Matrix* matrix = nullptr, const Pen* pen = nullptr) const;
  Status GetLastStatus() const { return Ok; }

 private:
  // Tells a path with nothing added from one whose bounds happen to be the zero rectangle.
  bool any_ = false;
  RectF bounds_;
};

// Draws through one cairo context onto a device context or into an image. The modes set on it are
// state of this object and apply to later calls, so code that changes one for a single drawing
// should set it back. Copying is disabled because the context is a raw pointer.
class Graphics {
 public:
  explicit Graphics(HDC hdc);
  explicit Graphics(Image* image);
  ~Graphics();
  Graphics(const Graphics&) = delete;
  Graphics& operator=(const Graphics&) = delete;
  // The caller deletes the result. It is never null, so failure has to be read from GetLastStatus.
  static Graphics* FromHDC(HDC hdc) { return new Graphics(hdc); }
  static Graphics* FromImage(Image* image) { return new Graphics(image); }
  Status GetLastStatus() const { return status_; }

  Status Clear(const Color& color);
  Status DrawImage(Image* image, INT x, INT y);
  Status DrawImage(Image* image, INT x, INT y, INT width, INT height);
  // The arguments must be all INT or all REAL: with a mix such as 0, 0, 10, 1.5f neither overload
  // fits better and the call does not compile.
  Status DrawImage(Image* image, REAL x, REAL y, REAL width, REAL height);
  Status DrawImage(Image* image, const Rect& rect);
  Status DrawImage(Image* image, const RectF& rect);
  Status DrawCachedBitmap(CachedBitmap* cached, INT x, INT y);
  Status FillRectangle(const Brush* brush, INT x, INT y, INT width, INT height);
  Status FillRectangle(const Brush* brush, REAL x, REAL y, REAL width, REAL height);
  Status FillRectangle(const Brush* brush, const Rect& rect);
  Status FillRectangle(const Brush* brush, const RectF& rect);
  // The outline covers x..x+width and y..y+height inclusive, as GDI+ does.
  Status DrawRectangle(const Pen* pen, INT x, INT y, INT width, INT height);
  Status DrawRectangle(const Pen* pen, REAL x, REAL y, REAL width, REAL height);
  Status DrawRectangle(const Pen* pen, const Rect& rect);
  Status DrawRectangle(const Pen* pen, const RectF& rect);
  Status DrawLine(const Pen* pen, INT x1, INT y1, INT x2, INT y2);
  // One line, from the box's top (aligned within the box's width as the
  // format says); a length of -1 means up to the terminating zero.
  Status DrawString(const WCHAR* text, INT length, const Font* font, const RectF& layoutRect,
                    const StringFormat* format, const Brush* brush);
  Status DrawString(const WCHAR* text, INT length, const Font* font, const PointF& origin, const Brush* brush);
  Status DrawString(const WCHAR* text, INT length, const Font* font, const PointF& origin, const StringFormat* format,
                    const Brush* brush);
  // Characters of the text that fit on the first line of the box (whole
  // characters, each of its advance width) when the box holds a line;
  // linesFilled is 1 then, else 0. The bounding box is the fitted text's.
  Status MeasureString(const WCHAR* text, INT length, const Font* font, const RectF& layoutRect,
                       const StringFormat* format, RectF* boundingBox, INT* codepointsFitted = nullptr,
                       INT* linesFilled = nullptr) const;
  Status MeasureString(const WCHAR* text, INT length, const Font* font, const PointF& origin, RectF* boundingBox) const;
  Status MeasureString(const WCHAR* text, INT length, const Font* font, const PointF& origin,
                       const StringFormat* format, RectF* boundingBox) const;

  Status SetInterpolationMode(InterpolationMode mode);
  InterpolationMode GetInterpolationMode() const { return interpolation_; }
  Status SetSmoothingMode(SmoothingMode mode) {
    smoothing_ = mode;
    return Ok;
  }
  SmoothingMode GetSmoothingMode() const { return smoothing_; }
  // Accepted and dropped: the hint is not stored, so it does not change how text looks. Returning
  // Ok lets callers written for GDI+ carry on.
  Status SetTextRenderingHint(TextRenderingHint hint) {
    (void)hint;
    return Ok;
  }
  Status SetCompositingMode(CompositingMode mode) {
    compositing_ = mode;
    return Ok;
  }
  // Ignored in the same way as the text rendering hint.
  Status SetPixelOffsetMode(PixelOffsetMode mode) {
    (void)mode;
    return Ok;
  }
  // Both directions share one value, which starts at 96.
  REAL GetDpiX() const { return dpi_; }
  REAL GetDpiY() const { return dpi_; }
  void Flush() const;

 private:
  // Takes doubles because they hold every INT and every REAL exactly, so neither kind of
  // coordinate is rounded on the way in.
  Status PaintImage(Image* image, double x, double y, double width, double height);
  cairo_t* cr_ = nullptr;
  // Being shared, it keeps the pixels alive even if the Image is destroyed before this object.
  std::shared_ptr<detail::ImageData> target_;  // the picture drawn into, if one is
  Status status_ = Ok;
  REAL dpi_ = 96;
  InterpolationMode interpolation_ = InterpolationModeDefault;
  SmoothingMode smoothing_ = SmoothingModeDefault;
  CompositingMode compositing_ = CompositingModeSourceOver;
};

}  // namespace Gdiplus
