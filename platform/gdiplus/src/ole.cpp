// Streams over global memory and OLE pictures decoded by stb_image.
#include "win32/ole.h"

#include <win32/comserver.h>

#include <atomic>
#include <cstring>
#include <memory>

#include "gdi_internal.h"
#include "image_data.h"

// Turns picture bytes held in global memory into an object that reports its size in HIMETRIC and
// paints itself through cairo. A stream reads the memory from a position that only moves forward,
// so OleLoadPicture starts where earlier reads stopped. It decodes one frame and hands that to a
// picture object, which keeps it for as long as it lives.
const IID IID_IStream = {0x0000000c, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
const IID IID_IPicture = {0x7BF80980, 0xBF32, 0x101A, {0x8B, 0xBB, 0x00, 0xAA, 0x00, 0x30, 0x0C, 0xAB}};

namespace {

// One interface and IUnknown.
template <class Interface>
class ComObject : public win32::ComObject<Interface> {
 public:
  explicit ComObject(const IID& iid) : iid_(iid) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    return this->Answer(riid, out, {&IID_IUnknown, &iid_});
  }

 private:
  // Kept by reference, so the IID given to the constructor must outlive the object; both used here
  // are globals.
  const IID& iid_;
};

class HGlobalStream final : public ComObject<IStream> {
 public:
  HGlobalStream(HGLOBAL mem, bool owns) : ComObject(IID_IStream), mem_(mem), owns_(owns) {}
  ~HGlobalStream() override {
    // Without ownership the block stays the caller's, who must keep it allocated while the stream
    // is in use.
    if (owns_) GlobalFree(mem_);
  }
  HRESULT STDMETHODCALLTYPE Read(void* buffer, ULONG size, ULONG* read) override {
    const SIZE_T total = GlobalSize(mem_);
    // With 10 bytes left and 16 asked for, n is 10 and the result S_FALSE; at the end n is 0 and
    // the memory is not locked.
    const SIZE_T n = pos_ < total ? std::min<SIZE_T>(size, total - pos_) : 0;
    if (n) {
      auto* p = static_cast<const BYTE*>(GlobalLock(mem_));
      if (!p) return E_FAIL;
      memcpy(buffer, p + pos_, n);
      GlobalUnlock(mem_);
      pos_ += n;
    }
    if (read) *read = static_cast<ULONG>(n);
    return n == size ? S_OK : S_FALSE;
  }
  HRESULT STDMETHODCALLTYPE Write(const void*, ULONG, ULONG*) override { return E_NOTIMPL; }
  SIZE_T Remaining() const {
    const SIZE_T total = GlobalSize(mem_);
    return pos_ < total ? total - pos_ : 0;
  }

 private:
  HGLOBAL mem_;
  bool owns_;
  SIZE_T pos_ = 0;
};

int SystemDpi() {
  UINT dpi = GetDpiForSystem();
  return dpi ? static_cast<int>(dpi) : USER_DEFAULT_SCREEN_DPI;
}

class Picture final : public ComObject<IPicture> {
 public:
  explicit Picture(std::shared_ptr<Gdiplus::detail::ImageData> img) : ComObject(IID_IPicture), img_(std::move(img)) {}
  // An inch is 2540 HIMETRIC units, so 96 pixels at 96 DPI give 2540.
  HRESULT STDMETHODCALLTYPE get_Width(OLE_XSIZE_HIMETRIC* w) override {
    if (!w) return E_POINTER;
    *w = MulDiv(img_->width, 2540, SystemDpi());
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Height(OLE_YSIZE_HIMETRIC* h) override {
    if (!h) return E_POINTER;
    *h = MulDiv(img_->height, 2540, SystemDpi());
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Render(HDC hdc, LONG x, LONG y, LONG cx, LONG cy, OLE_XPOS_HIMETRIC xSrc,
                                   OLE_YPOS_HIMETRIC ySrc, OLE_XSIZE_HIMETRIC cxSrc, OLE_YSIZE_HIMETRIC cySrc,
                                   LPCRECT) override {
    POINT origin{};
    cairo_surface_t* target = gdi::detail::DcSurface(hdc, &origin);
    if (!target) return E_INVALIDARG;
    if (cx == 0 || cy == 0 || cxSrc == 0 || cySrc == 0) return E_INVALIDARG;
    OLE_XSIZE_HIMETRIC hmW = 0;
    OLE_YSIZE_HIMETRIC hmH = 0;
    get_Width(&hmW);
    get_Height(&hmH);
    // Both values are divisors below, and MulDiv gives -1 on overflow.
    if (hmW <= 0 || hmH <= 0) return E_FAIL;
    // HIMETRIC runs upwards: a negative source height is the upright picture.
    const double sx = static_cast<double>(xSrc) * img_->width / hmW;
    const double sw = static_cast<double>(cxSrc) * img_->width / hmW;
    // For a picture 100 pixels high at 96 DPI hmH is 2646: ySrc 2646 with cySrc -2646 gives top 0
    // and sh 100, upright. ySrc 0 with cySrc 2646 gives top 100 and sh -100, which flips it.
    const double top = static_cast<double>(hmH - ySrc) * img_->height / hmH;
    const double sh = static_cast<double>(-cySrc) * img_->height / hmH;
    cairo_t* cr = cairo_create(target);
    cairo_translate(cr, origin.x, origin.y);
    cairo_rectangle(cr, x, y, cx, cy);
    cairo_clip(cr);
    cairo_translate(cr, x, y);
    // Cairo applies the latest transform first: the source corner (sx, top) moves to zero, is
    // scaled, then lands on x, y. The zero extents refused earlier would make sw or sh a zero
    // divisor here.
    cairo_scale(cr, cx / sw, cy / sh);
    cairo_translate(cr, -sx, -top);
    cairo_set_source_surface(cr, img_->frames.front(), 0, 0);
    cairo_paint(cr);
    cairo_destroy(cr);
    return S_OK;
  }

 private:
  std::shared_ptr<Gdiplus::detail::ImageData> img_;
};

}  // namespace

HRESULT CreateStreamOnHGlobal(HGLOBAL mem, BOOL deleteOnRelease, LPSTREAM* stream) {
  if (!stream) return E_INVALIDARG;
  *stream = nullptr;
  if (!mem) {
    mem = GlobalAlloc(GMEM_MOVEABLE, 0);
    // The caller never gets this handle, so the stream has to free it whatever was asked.
    deleteOnRelease = TRUE;
    if (!mem) return E_OUTOFMEMORY;
  }
  *stream = new HGlobalStream(mem, deleteOnRelease != FALSE);
  return S_OK;
}

HRESULT OleLoadPicture(LPSTREAM stream, LONG size, BOOL, REFIID riid, LPVOID* out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (!stream) return E_POINTER;
  auto* own = dynamic_cast<HGlobalStream*>(stream);
  // A size of zero or less means the rest of the stream, which is known only for HGlobalStream.
  // For another stream want stays 0, nothing is read, and Decode refuses the empty data.
  SIZE_T want = size > 0 ? static_cast<SIZE_T>(size) : own ? own->Remaining() : 0;
  std::vector<unsigned char> bytes(want);
  ULONG got = 0;
  if (want && FAILED(stream->Read(bytes.data(), static_cast<ULONG>(want), &got))) return E_FAIL;
  // A short read returns S_FALSE, which FAILED lets through, so the buffer is cut to what really
  // arrived.
  bytes.resize(got);
  auto img = Gdiplus::detail::Decode(bytes.data(), bytes.size(), false);
  if (!img) return E_FAIL;  // CTL_E_INVALIDPICTURE's role
  auto* picture = new Picture(std::move(img));
  HRESULT hr = picture->QueryInterface(riid, out);
  // Drops this function's own reference; after a successful QueryInterface the caller's reference
  // keeps the picture alive.
  picture->Release();
  return hr;
}
