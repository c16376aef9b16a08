// GDI over cairo: objects, device contexts, window surfaces, blits, regions.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <cstdint>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include "gdi_internal.h"
#include "gdiplus/test/surface.h"
#include "text.h"
#include "win32/windowgone.h"

struct HDC__ {
  HWND hwnd = nullptr;
  bool memory = false;
  cairo_surface_t* windowSurface = nullptr;  // window DCs: owned reference
  gdi::detail::GdiBitmap* bitmap = nullptr;  // memory DCs: the selected one
  HGDIOBJ brush = nullptr;
  HGDIOBJ pen = nullptr;
  HGDIOBJ font = nullptr;
  COLORREF textColor = 0;
  COLORREF bkColor = 0xFFFFFF;
  int bkMode = OPAQUE;
  POINT origin{};
};

using namespace gdi::detail;

namespace {

std::mutex& Lock() {
  static auto* m = new std::mutex;
  return *m;
}
// The pixels of window surfaces: a window may be drawn into by a thread that
// does not own it (the streaming library blits frames into its render
// window) while its own thread or a test reads it. Blits and the readers of
// the test side hold it; taken before Lock(), never while KernelLock is held.
std::recursive_mutex& PixelLock() {
  static auto* m = new std::recursive_mutex;
  return *m;
}
std::unordered_set<GdiObject*>& Objects() {
  static auto* s = new std::unordered_set<GdiObject*>;
  return *s;
}
std::unordered_set<HDC>& Dcs() {
  static auto* s = new std::unordered_set<HDC>;
  return *s;
}
std::unordered_map<HWND, cairo_surface_t*>& Surfaces() {
  static auto* m = new std::unordered_map<HWND, cairo_surface_t*>;
  return *m;
}
std::unordered_map<HWND, GdiRegion>& Regions() {
  static auto* m = new std::unordered_map<HWND, GdiRegion>;
  return *m;
}
std::atomic<bool> g_journalKept{false};

std::vector<std::wstring>& DebugLines() {
  static auto* v = new std::vector<std::wstring>;
  return *v;
}

// Pixel memory of the larger surfaces that went, kept for the next ones.
// Fresh pages are slow to touch (a fault each, and the system zeroes each
// page first, which made filling a new window's surface or a memory bitmap
// take milliseconds): blocks of a megabyte or more are whole huge pages where
// the system gives them, so a fresh block faults once per 2 MiB. Blocks come
// zeroed unless the caller writes every pixel itself.
// Mapped blocks are kept up to a larger bound (a hundred previews' worth),
// so that previews opened again soon reuse them without a fault or the
// system's zeroing. They are kept as they are: handing them to the system as
// free-when-needed (MADV_FREE) costs a flush of every core's address cache
// per block, about what a fresh block costs.
constexpr size_t kPooledBytes = 64 * 1024;
constexpr size_t kPoolCapacity = 128u << 20;  // bytes of heap blocks kept at most
constexpr size_t kHugePage = 2u << 20;
constexpr size_t kHugeFrom = 1u << 20;

// Bytes of mapped blocks kept at most: 1 GiB, or a quarter of the memory of
// a smaller machine.
size_t MappedCapacity() {
  static const size_t capacity = [] {
    const long pages = sysconf(_SC_PHYS_PAGES), page = sysconf(_SC_PAGESIZE);
    const size_t quarter = pages > 0 && page > 0 ? static_cast<size_t>(pages) * static_cast<size_t>(page) / 4 : 0;
    return std::max(kPoolCapacity, std::min<size_t>(size_t{1} << 30, quarter));
  }();
  return capacity;
}

// Zeroed memory of at least n bytes in whole huge pages, aligned to one;
// null when none can be mapped.
unsigned char* MapHugePages(size_t n, size_t* mapped) {
  const size_t length = (n + kHugePage - 1) / kHugePage * kHugePage;
  void* raw = mmap(nullptr, length + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) return nullptr;
  const uintptr_t at = reinterpret_cast<uintptr_t>(raw);
  const uintptr_t start = (at + kHugePage - 1) & ~(kHugePage - 1);
  // Nothing is touched yet: trimming the unaligned ends costs no fault.
  if (start > at) munmap(raw, start - at);
  if (const size_t tail = at + kHugePage - start) munmap(reinterpret_cast<void*>(start + length), tail);
  madvise(reinterpret_cast<void*>(start), length, MADV_HUGEPAGE);  // advice only: plain pages without it
  *mapped = length;
  return reinterpret_cast<unsigned char*>(start);
}

struct PixelBlock {
  explicit PixelBlock(size_t n) : bytes(n) {
    if (n >= kHugeFrom) memory = MapHugePages(n, &bytes);
    if (!memory) {
      bytes = n;
      memory = static_cast<unsigned char*>(calloc(n, 1));
    } else {
      mapped = true;
    }
  }
  ~PixelBlock() {
    if (mapped)
      munmap(memory, bytes);
    else
      free(memory);
  }
  PixelBlock(const PixelBlock&) = delete;
  PixelBlock& operator=(const PixelBlock&) = delete;
  unsigned char* data() { return memory; }
  size_t bytes;  // at least what was asked for
  unsigned char* memory = nullptr;
  bool mapped = false;
};

// Kept blocks go back to the system once none of them was taken for a while,
// as the Windows heap gives large blocks back when they are freed: a preview
// opened again soon, or the next one of a burst, still finds its pixels, and
// the memory of windows that went does not stay with the process.
constexpr std::chrono::milliseconds kKeepFor{5000};

class PixelPool {
  using Clock = std::chrono::steady_clock;
  struct Kept {
    PixelBlock* block;
    Clock::time_point since;  // when it was given back
  };

 public:
  // A block of at least `bytes` (at most twice as large), zeroed unless the
  // caller writes every pixel (`zeroed` false), or null. Of the blocks of
  // one size, the one given back last: the others are left to go back.
  PixelBlock* Take(size_t bytes, bool zeroed) {
    PixelBlock* block = nullptr;
    {
      std::lock_guard<std::mutex> g(m_lock);
      auto it = m_free.lower_bound(bytes);
      if (it != m_free.end() && it->first <= 2 * bytes) {
        it = std::prev(m_free.upper_bound(it->first));
        block = it->second.block;
        (block->mapped ? m_keptMapped : m_kept) -= block->bytes;
        m_free.erase(it);
      }
    }
    if (block) {
      if (zeroed) memset(block->data(), 0, bytes);
      return block;
    }
    block = new PixelBlock(bytes);
    if (block->data()) return block;
    delete block;
    return nullptr;
  }
  void Give(PixelBlock* block) {
    bool startTrimmer = false;
    {
      std::lock_guard<std::mutex> g(m_lock);
      size_t& kept = block->mapped ? m_keptMapped : m_kept;
      if (kept + block->bytes <= (block->mapped ? MappedCapacity() : kPoolCapacity)) {
        kept += block->bytes;
        m_free.emplace(block->bytes, Kept{block, Clock::now()});
        startTrimmer = !std::exchange(m_trimming, true);
        block = nullptr;
      }
    }
    delete block;
    if (startTrimmer) StartTrimmer();
  }
  size_t KeptBytes() {
    std::lock_guard<std::mutex> g(m_lock);
    return m_kept + m_keptMapped;
  }
  void KeepFor(std::chrono::milliseconds keepFor) {
    std::lock_guard<std::mutex> g(m_lock);
    m_keepFor = keepFor;
    m_changed.notify_all();
  }

 private:
  // The trimmer runs only while blocks are kept.
  void StartTrimmer() {
    try {
      std::thread([this] { Trim(); }).detach();
    } catch (const std::system_error&) {
      std::lock_guard<std::mutex> g(m_lock);
      m_trimming = false;  // kept until a later block starts one
    }
  }
  void Trim() {
    pthread_setname_np(pthread_self(), "pixel trim");
    std::unique_lock<std::mutex> lk(m_lock);
    while (!m_free.empty()) {
      Clock::time_point oldest = Clock::time_point::max();
      for (const auto& [bytes, kept] : m_free) oldest = std::min(oldest, kept.since);
      if (Clock::now() < oldest + m_keepFor) {
        m_changed.wait_until(lk, oldest + m_keepFor);
        continue;
      }
      const Clock::time_point cut = Clock::now() - m_keepFor;
      std::vector<PixelBlock*> expired;
      for (auto it = m_free.begin(); it != m_free.end();) {
        if (it->second.since > cut) {
          ++it;
          continue;
        }
        (it->second.block->mapped ? m_keptMapped : m_kept) -= it->first;
        expired.push_back(it->second.block);
        it = m_free.erase(it);
      }
      lk.unlock();
      for (PixelBlock* block : expired) delete block;
      lk.lock();
    }
    m_trimming = false;
  }

  std::mutex m_lock;
  std::condition_variable m_changed;  // the keeping time changed
  std::multimap<size_t, Kept> m_free;
  size_t m_kept = 0;        // heap blocks
  size_t m_keptMapped = 0;  // mapped blocks
  bool m_trimming = false;  // a trimmer runs
  std::chrono::milliseconds m_keepFor = kKeepFor;
};

PixelPool& Pixels() {
  static auto* pool = new PixelPool;  // surfaces may go during static destruction
  return *pool;
}

const cairo_user_data_key_t g_pixelsKey{};

// Static controls are painted where GDI lives.
[[maybe_unused]] const bool g_staticPainterSet = (win32::SetStaticControlPainter(PaintStaticControl), true);

// A window that goes takes its surface and region along; DCs still open on
// it keep their own reference to the surface.
void ForgetWindow(HWND hwnd) {
  cairo_surface_t* surface = nullptr;
  {
    std::lock_guard<std::mutex> g(Lock());
    if (auto it = Surfaces().find(hwnd); it != Surfaces().end()) {
      surface = it->second;
      Surfaces().erase(it);
    }
    Regions().erase(hwnd);
  }
  if (surface) cairo_surface_destroy(surface);
}
[[maybe_unused]] const bool g_windowGoneSet = (win32::SetWindowGoneHandler(ForgetWindow), true);

HDC ValidDc(HDC hdc) {
  std::lock_guard<std::mutex> g(Lock());
  return Dcs().count(hdc) ? hdc : nullptr;
}

GdiObject* Stock(int index) {
  static GdiObject* stock[20] = {};
  static std::once_flag once;
  std::call_once(once, [] {
    auto brush = [](COLORREF c, bool hollow) {
      auto* b = new GdiBrush;
      b->color = c;
      b->hollow = hollow;
      return b;
    };
    stock[WHITE_BRUSH] = brush(0xFFFFFF, false);
    stock[BLACK_BRUSH] = brush(0, false);
    stock[NULL_BRUSH] = brush(0, true);
    auto* pen = new GdiPen;
    pen->hollow = true;
    stock[NULL_PEN] = pen;
    stock[DEFAULT_GUI_FONT] = new GdiFont;
    auto* bmp = new GdiBitmap;
    bmp->surface = NewSurface(1, 1);
    stock[19] = bmp;  // the default bitmap of memory DCs
    std::lock_guard<std::mutex> g(Lock());
    for (auto* o : stock) {
      if (!o) continue;
      o->stock = true;
      Objects().insert(o);
    }
  });
  return index >= 0 && index < 20 ? stock[index] : nullptr;
}

// Forgets the surfaces and regions of windows that went without ForgetWindow
// (a surface made while its window was being destroyed). Each look is a
// window look-up, so it runs only once the table has doubled since the last
// sweep: handles are never reused, so a gone window's entry only costs memory.
void SweepDeadWindowsLocked() {
  static size_t sweepAt = 64;
  if (Surfaces().size() < sweepAt) return;
  for (auto it = Surfaces().begin(); it != Surfaces().end();) {
    if (IsWindow(it->first)) {
      ++it;
    } else {
      cairo_surface_destroy(it->second);
      it = Surfaces().erase(it);
    }
  }
  for (auto it = Regions().begin(); it != Regions().end();)
    it = IsWindow(it->first) ? std::next(it) : Regions().erase(it);
  sweepAt = std::max<size_t>(64, 2 * Surfaces().size());
}

cairo_t* ContextOf(HDC hdc) {
  POINT origin{};
  cairo_surface_t* s = DcSurface(hdc, &origin);
  if (!s) return nullptr;
  cairo_t* cr = cairo_create(s);
  cairo_translate(cr, origin.x, origin.y);
  return cr;
}

}  // namespace

namespace gdi::detail {

bool JournalKept() { return g_journalKept; }

GdiBitmap::~GdiBitmap() {
  if (surface) cairo_surface_destroy(surface);
}

HGDIOBJ Register(GdiObject* object) {
  std::lock_guard<std::mutex> g(Lock());
  Objects().insert(object);
  return object;
}

GdiObject* Lookup(HGDIOBJ handle) {
  if (!handle) return nullptr;
  Stock(0);
  std::lock_guard<std::mutex> g(Lock());
  auto* o = static_cast<GdiObject*>(handle);
  return Objects().count(o) ? o : nullptr;
}

GdiBitmap* NewBitmap(int width, int height, int bitsPerPixel) {
  auto* b = new GdiBitmap;
  b->surface = NewSurface(width, height);
  b->bitsPerPixel = bitsPerPixel;
  Register(b);
  return b;
}

cairo_surface_t* NewSurface(int width, int height, bool zeroed) {
  width = std::max(width, 1);
  height = std::max(height, 1);
  const int stride = cairo_format_stride_for_width(CAIRO_FORMAT_ARGB32, width);
  const size_t bytes = stride > 0 ? static_cast<size_t>(stride) * static_cast<size_t>(height) : 0;
  if (bytes < kPooledBytes || bytes > kPoolCapacity) return cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
  auto* pixels = Pixels().Take(bytes, zeroed);
  if (!pixels) return cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
  cairo_surface_t* s = cairo_image_surface_create_for_data(pixels->data(), CAIRO_FORMAT_ARGB32, width, height, stride);
  if (cairo_surface_status(s) == CAIRO_STATUS_SUCCESS &&
      cairo_surface_set_user_data(s, &g_pixelsKey, pixels, [](void* p) { Pixels().Give(static_cast<PixelBlock*>(p)); }) ==
          CAIRO_STATUS_SUCCESS)
    return s;
  cairo_surface_destroy(s);
  Pixels().Give(pixels);
  return cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
}

void SetSourceColorRef(cairo_t* cr, COLORREF c) {
  cairo_set_source_rgb(cr, GetRValue(c) / 255.0, GetGValue(c) / 255.0, GetBValue(c) / 255.0);
}

void SetSourceArgb(cairo_t* cr, DWORD argb) {
  cairo_set_source_rgba(cr, ((argb >> 16) & 0xFF) / 255.0, ((argb >> 8) & 0xFF) / 255.0, (argb & 0xFF) / 255.0,
                        (argb >> 24) / 255.0);
}

DWORD ReadPixel(cairo_surface_t* s, int x, int y) {
  if (!s) return 0;
  cairo_surface_flush(s);
  const int w = cairo_image_surface_get_width(s), h = cairo_image_surface_get_height(s);
  if (x < 0 || y < 0 || x >= w || y >= h) return 0;
  const auto* row = cairo_image_surface_get_data(s) + static_cast<size_t>(y) * cairo_image_surface_get_stride(s);
  const uint32_t p = reinterpret_cast<const uint32_t*>(row)[x];
  const uint32_t a = p >> 24;
  if (a == 0) return 0;
  auto un = [a](uint32_t c) { return std::min<uint32_t>(255, (c * 255 + a / 2) / a); };
  return (a << 24) | (un((p >> 16) & 0xFF) << 16) | (un((p >> 8) & 0xFF) << 8) | un(p & 0xFF);
}

std::string ToUtf8(const std::wstring& text) {
  if (text.empty()) return {};
  const int n =
      WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(std::max(n, 0)), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n, nullptr, nullptr);
  return out;
}

cairo_surface_t* WindowSurface(HWND hwnd) {
  RECT rc{};
  if (!hwnd || !GetClientRect(hwnd, &rc)) return nullptr;
  const int w = std::max<int>(1, rc.right - rc.left), h = std::max<int>(1, rc.bottom - rc.top);
  auto fits = [w, h](cairo_surface_t* s) {
    return s && cairo_image_surface_get_width(s) == w && cairo_image_surface_get_height(s) == h;
  };
  {
    std::lock_guard<std::mutex> g(Lock());
    auto it = Surfaces().find(hwnd);
    if (it != Surfaces().end() && fits(it->second)) return cairo_surface_reference(it->second);
  }
  // A new window shows the dialog face colour until something paints it:
  // the opaque fill writes every pixel, so the block need not be zeroed.
  // Filled before any lock: fresh pixels are slow to touch, and every other
  // thread's drawing waits for Lock().
  cairo_surface_t* fresh = NewSurface(w, h, false);
  cairo_t* cr = cairo_create(fresh);
  SetSourceColorRef(cr, GetSysColor(COLOR_BTNFACE));
  cairo_paint(cr);
  std::lock_guard<std::recursive_mutex> pixels(PixelLock());  // the old surface is copied
  cairo_surface_t* old = nullptr;
  {
    std::lock_guard<std::mutex> g(Lock());
    auto it = Surfaces().find(hwnd);
    if (it != Surfaces().end() && fits(it->second)) {  // another thread made it meanwhile
      cairo_destroy(cr);
      cairo_surface_destroy(fresh);
      return cairo_surface_reference(it->second);
    }
    if (it != Surfaces().end() && it->second) old = cairo_surface_reference(it->second);
  }
  // Other surfaces are made and replaced under PixelLock only, so the slot
  // still holds `old` after the copy.
  if (old) {
    cairo_set_source_surface(cr, old, 0, 0);
    cairo_paint(cr);
  }
  cairo_destroy(cr);
  std::lock_guard<std::mutex> g(Lock());
  auto& slot = Surfaces()[hwnd];
  if (slot) cairo_surface_destroy(slot);
  if (old) cairo_surface_destroy(old);
  slot = fresh;
  if (!old) SweepDeadWindowsLocked();
  return cairo_surface_reference(fresh);
}

cairo_surface_t* ExistingWindowSurface(HWND hwnd) {
  std::lock_guard<std::mutex> g(Lock());
  auto it = Surfaces().find(hwnd);
  return it == Surfaces().end() ? nullptr : cairo_surface_reference(it->second);
}

cairo_surface_t* DcSurface(HDC hdc, POINT* origin) {
  if (!ValidDc(hdc)) return nullptr;
  if (origin) *origin = hdc->origin;
  if (hdc->memory) return hdc->bitmap ? hdc->bitmap->surface : nullptr;
  return hdc->windowSurface;
}

HWND DcWindow(HDC hdc) { return ValidDc(hdc) ? hdc->hwnd : nullptr; }

int DcDpi(HDC hdc) {
  HWND w = DcWindow(hdc);
  UINT dpi = w ? GetDpiForWindow(w) : GetDpiForSystem();
  return dpi ? static_cast<int>(dpi) : USER_DEFAULT_SCREEN_DPI;
}

}  // namespace gdi::detail

// ---- device contexts ----------------------------------------------------

HDC GetDC(HWND hwnd) {
  cairo_surface_t* s = nullptr;
  if (hwnd) {
    s = WindowSurface(hwnd);
    if (!s) return nullptr;
  } else {
    s = NewSurface(1, 1);  // the screen: nothing to look at here
  }
  auto* dc = new HDC__;
  dc->hwnd = hwnd;
  dc->windowSurface = s;
  std::lock_guard<std::mutex> g(Lock());
  Dcs().insert(dc);
  return dc;
}

HDC GetWindowDC(HWND hwnd) { return GetDC(hwnd); }

int ReleaseDC(HWND, HDC hdc) {
  {
    std::lock_guard<std::mutex> g(Lock());
    if (!Dcs().count(hdc) || hdc->memory) return 0;
    Dcs().erase(hdc);
  }
  gdi::detail::ForgetPixelFormat(hdc);
  cairo_surface_flush(hdc->windowSurface);
  cairo_surface_destroy(hdc->windowSurface);
  delete hdc;
  return 1;
}

HDC BeginPaint(HWND hwnd, LPPAINTSTRUCT ps) {
  HDC dc = GetDC(hwnd);
  if (!dc) return nullptr;
  ValidateRect(hwnd, nullptr);
  if (ps) {
    *ps = PAINTSTRUCT{};
    ps->hdc = dc;
    ps->fErase = TRUE;
    GetClientRect(hwnd, &ps->rcPaint);
  }
  return dc;
}

BOOL EndPaint(HWND hwnd, const PAINTSTRUCT* ps) {
  if (ps && ps->hdc) ReleaseDC(hwnd, ps->hdc);
  return TRUE;
}

HDC CreateCompatibleDC(HDC) {
  auto* dc = new HDC__;
  dc->memory = true;
  dc->bitmap = static_cast<GdiBitmap*>(Stock(19));
  std::lock_guard<std::mutex> g(Lock());
  Dcs().insert(dc);
  return dc;
}

BOOL DeleteDC(HDC hdc) {
  {
    std::lock_guard<std::mutex> g(Lock());
    if (!Dcs().erase(hdc)) return FALSE;
  }
  gdi::detail::ForgetPixelFormat(hdc);
  if (hdc->bitmap && !hdc->bitmap->stock) hdc->bitmap->selectedIn = nullptr;
  if (hdc->windowSurface) cairo_surface_destroy(hdc->windowSurface);
  delete hdc;
  return TRUE;
}

HBITMAP CreateCompatibleBitmap(HDC, int cx, int cy) {
  if (cx < 0 || cy < 0) return nullptr;
  return reinterpret_cast<HBITMAP>(static_cast<GdiObject*>(NewBitmap(cx, cy, 32)));
}

HBITMAP CreateBitmap(int cx, int cy, UINT, UINT bitsPerPixel, const void* bits) {
  if (cx < 0 || cy < 0) return nullptr;
  GdiBitmap* b = NewBitmap(cx, cy, static_cast<int>(bitsPerPixel ? bitsPerPixel : 32));
  if (bits && bitsPerPixel == 32) {
    cairo_surface_flush(b->surface);
    auto* dst = cairo_image_surface_get_data(b->surface);
    const int stride = cairo_image_surface_get_stride(b->surface);
    for (int y = 0; y < cy; ++y)
      memcpy(dst + static_cast<size_t>(y) * stride, static_cast<const BYTE*>(bits) + static_cast<size_t>(y) * cx * 4,
             static_cast<size_t>(cx) * 4);
    cairo_surface_mark_dirty(b->surface);
  }
  return reinterpret_cast<HBITMAP>(static_cast<GdiObject*>(b));
}

HGDIOBJ SelectObject(HDC hdc, HGDIOBJ object) {
  GdiObject* o = Lookup(object);
  if (!ValidDc(hdc) || !o) return nullptr;
  switch (o->kind) {
    case GdiObject::kBitmap: {
      if (!hdc->memory) return nullptr;
      auto* b = static_cast<GdiBitmap*>(o);
      if (b->selectedIn && b->selectedIn != hdc && !b->stock) return nullptr;  // one DC at a time
      GdiBitmap* old = hdc->bitmap;
      // The stock bitmap is in every new memory DC, of any thread: it keeps no owner.
      if (old && !old->stock) old->selectedIn = nullptr;
      hdc->bitmap = b;
      if (!b->stock) b->selectedIn = hdc;
      return old;
    }
    case GdiObject::kBrush:
      return std::exchange(hdc->brush, object);
    case GdiObject::kPen:
      return std::exchange(hdc->pen, object);
    case GdiObject::kFont:
      return std::exchange(hdc->font, object);
    case GdiObject::kRegion:
      return reinterpret_cast<HGDIOBJ>(static_cast<intptr_t>(SIMPLEREGION));
  }
  return nullptr;
}

BOOL DeleteObject(HGDIOBJ object) {
  GdiObject* o = Lookup(object);
  if (!o) return FALSE;
  if (o->stock) return TRUE;
  if (o->kind == GdiObject::kBitmap && static_cast<GdiBitmap*>(o)->selectedIn) return FALSE;  // still selected
  {
    std::lock_guard<std::mutex> g(Lock());
    Objects().erase(o);
  }
  delete o;
  return TRUE;
}

HGDIOBJ GetStockObject(int index) {
  GdiObject* o = index == 19 ? nullptr : Stock(index);
  return o;
}

HBRUSH CreateSolidBrush(COLORREF color) {
  auto* b = new GdiBrush;
  b->color = color & 0xFFFFFF;
  return reinterpret_cast<HBRUSH>(Register(b));
}

HFONT CreateFontW(int height, int, int, int, int weight, DWORD, DWORD, DWORD, DWORD, DWORD, DWORD, DWORD, DWORD,
                  LPCWSTR face) {
  auto* f = new GdiFont;
  if (height != 0) f->height = std::abs(height);
  f->cell = height > 0;
  f->bold = weight >= FW_BOLD;
  if (face && *face) f->face = face;
  return reinterpret_cast<HFONT>(Register(f));
}

HFONT CreateFontIndirectW(const LOGFONTW* lf) {
  if (!lf) return nullptr;
  return CreateFontW(lf->lfHeight, lf->lfWidth, lf->lfEscapement, lf->lfOrientation, lf->lfWeight, lf->lfItalic,
                     lf->lfUnderline, lf->lfStrikeOut, lf->lfCharSet, lf->lfOutPrecision, lf->lfClipPrecision,
                     lf->lfQuality, lf->lfPitchAndFamily, lf->lfFaceName);
}

namespace {

// The DC's font (the system font when none is selected) as a text spec.
Gdiplus::detail::FontSpec FontOf(HDC hdc) {
  GdiFont system;
  const auto* font = hdc->font ? dynamic_cast<GdiFont*>(Lookup(hdc->font)) : nullptr;
  if (!font) font = &system;
  Gdiplus::detail::FontSpec spec;
  spec.family = Gdiplus::detail::SystemFamily(font->face);
  spec.pixels = font->height;
  spec.bold = font->bold;
  if (font->cell) {
    // The cell holds ascent and descent: the character itself is smaller.
    const Gdiplus::detail::LineMetrics m = Gdiplus::detail::Metrics(spec);
    if (m.ascent + m.descent > 0) spec.pixels = font->height * font->height / (m.ascent + m.descent);
  }
  return spec;
}

// GDI lays text out in whole pixels. A bold face the family lacks is
// synthesised here, which widens the glyphs; the client's own font has a bold
// face as wide as its regular one, so the regular face is measured.
std::vector<double> PixelAdvances(Gdiplus::detail::FontSpec spec, const std::wstring& text) {
  if (spec.bold && !Gdiplus::detail::HasBoldFace(spec.family)) spec.bold = false;
  std::vector<double> advances = Gdiplus::detail::Advances(spec, text);
  for (double& a : advances) a = std::round(a);
  return advances;
}

double LineWidth(const Gdiplus::detail::FontSpec& spec, const std::wstring& line) {
  double width = 0;
  for (double a : PixelAdvances(spec, line)) width += a;
  return width;
}

// "&&" stands for "&"; a single "&" marks the next character (no underline
// is drawn here).
std::wstring WithoutPrefixes(const std::wstring& text) {
  std::wstring out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == L'&' && i + 1 < text.size()) ++i;
    out += text[i];
  }
  return out;
}

// Breaks one paragraph into lines no wider than width: after the last space
// that fits, else after the last character that fits (at least one).
void WrapParagraph(const Gdiplus::detail::FontSpec& spec, const std::wstring& text, double width,
                   std::vector<std::wstring>* lines) {
  const std::vector<double> advances = PixelAdvances(spec, text);
  size_t start = 0;
  while (start < text.size()) {
    double used = 0;
    size_t end = start, lastSpace = std::wstring::npos;
    while (end < text.size() && (end == start || used + advances[end] <= width)) {
      if (text[end] == L' ') lastSpace = end;
      used += advances[end++];
    }
    if (end < text.size() && lastSpace != std::wstring::npos && lastSpace > start) end = lastSpace + 1;
    std::wstring line = text.substr(start, end - start);
    while (!line.empty() && line.back() == L' ' && end < text.size()) line.pop_back();
    lines->push_back(line);
    start = end;
  }
  if (text.empty()) lines->push_back(std::wstring());
}

}  // namespace

BOOL GetTextExtentPoint32W(HDC hdc, LPCWSTR text, int count, LPSIZE size) {
  if (!ValidDc(hdc) || !size || count < 0 || (count > 0 && !text)) return FALSE;
  const Gdiplus::detail::FontSpec spec = FontOf(hdc);
  const std::wstring line(text ? text : L"", static_cast<size_t>(count));
  size->cx = static_cast<LONG>(std::lround(LineWidth(spec, line)));
  size->cy = static_cast<LONG>(std::lround(Gdiplus::detail::Metrics(spec).height));
  return TRUE;
}

int DrawTextW(HDC hdc, LPCWSTR text, int count, LPRECT rect, UINT format) {
  if (!ValidDc(hdc) || !rect || !text) return 0;
  std::wstring all = count < 0 ? std::wstring(text) : std::wstring(text, static_cast<size_t>(count));
  if (!(format & DT_NOPREFIX)) all = WithoutPrefixes(all);
  std::erase(all, L'\r');
  const Gdiplus::detail::FontSpec spec = FontOf(hdc);
  const double lineHeight = Gdiplus::detail::Metrics(spec).height;
  const double boxWidth = rect->right - rect->left;
  std::vector<std::wstring> lines;
  if (format & DT_SINGLELINE) {
    std::replace(all.begin(), all.end(), L'\n', L' ');
    lines.push_back(all);
  } else {
    size_t start = 0;
    for (;;) {
      const size_t end = all.find(L'\n', start);
      const std::wstring paragraph = all.substr(start, end == std::wstring::npos ? std::wstring::npos : end - start);
      if (format & DT_WORDBREAK)
        WrapParagraph(spec, paragraph, boxWidth, &lines);
      else
        lines.push_back(paragraph);
      if (end == std::wstring::npos) break;
      start = end + 1;
    }
  }
  const double textHeight = lineHeight * static_cast<double>(lines.size());
  double top = rect->top;
  if ((format & DT_SINGLELINE) && (format & DT_VCENTER)) top = rect->top + (rect->bottom - rect->top - lineHeight) / 2;
  if ((format & DT_SINGLELINE) && (format & DT_BOTTOM)) top = rect->bottom - lineHeight;
  if (format & DT_CALCRECT) {
    double widest = 0;
    for (const auto& line : lines) widest = std::max(widest, LineWidth(spec, line));
    rect->right = rect->left + static_cast<LONG>(std::ceil(widest));
    rect->bottom = rect->top + static_cast<LONG>(std::ceil(textHeight));
    return static_cast<int>(std::ceil(textHeight));
  }
  cairo_t* cr = ContextOf(hdc);
  if (!cr) return 0;
  if (!(format & DT_NOCLIP)) {
    cairo_rectangle(cr, rect->left, rect->top, boxWidth, rect->bottom - rect->top);
    cairo_clip(cr);
  }
  for (size_t i = 0; i < lines.size(); ++i) {
    const double width = LineWidth(spec, lines[i]);
    double x = rect->left;
    if (format & DT_CENTER) x = rect->left + (boxWidth - width) / 2;
    if (format & DT_RIGHT) x = rect->right - width;
    const double y = top + lineHeight * static_cast<double>(i);
    if (hdc->bkMode == OPAQUE) {
      SetSourceColorRef(cr, hdc->bkColor);
      cairo_rectangle(cr, x, y, width, lineHeight);
      cairo_fill(cr);
    }
    // Each character at its place in whole pixels, as it was measured.
    SetSourceColorRef(cr, hdc->textColor);
    const std::vector<double> advances = PixelAdvances(spec, lines[i]);
    for (size_t c = 0; c < lines[i].size(); x += advances[c++])
      Gdiplus::detail::ShowLine(cr, spec, lines[i].substr(c, 1), x, y);
  }
  cairo_destroy(cr);
  return static_cast<int>(std::lround(top - rect->top + textHeight));
}

HPEN CreatePen(int style, int width, COLORREF color) {
  auto* p = new GdiPen;
  p->color = color & 0xFFFFFF;
  p->width = std::max(width, 1);
  p->hollow = style == 5;  // PS_NULL
  return reinterpret_cast<HPEN>(Register(p));
}

DWORD GetSysColor(int index) {
  switch (index) {
    case COLOR_MENU:
    case COLOR_BTNFACE:
      return RGB(240, 240, 240);
    case COLOR_WINDOW:
      return RGB(255, 255, 255);
    case COLOR_GRAYTEXT:
      return RGB(109, 109, 109);
    default:
      return 0;
  }
}

HBRUSH GetSysColorBrush(int index) {
  static std::unordered_map<int, HBRUSH>* brushes = new std::unordered_map<int, HBRUSH>;
  static std::mutex m;
  std::lock_guard<std::mutex> g(m);
  auto& b = (*brushes)[index];
  if (!b) {
    b = CreateSolidBrush(GetSysColor(index));
    static_cast<GdiObject*>(static_cast<void*>(b))->stock = true;
  }
  return b;
}

// ---- drawing --------------------------------------------------------------

int FillRect(HDC hdc, const RECT* rect, HBRUSH brush) {
  auto* b = dynamic_cast<GdiBrush*>(Lookup(brush));
  cairo_t* cr = rect && b ? ContextOf(hdc) : nullptr;
  if (!cr) return 0;
  if (!b->hollow) {
    SetSourceColorRef(cr, b->color);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_rectangle(cr, rect->left, rect->top, rect->right - rect->left, rect->bottom - rect->top);
    cairo_fill(cr);
  }
  cairo_destroy(cr);
  return 1;
}

int FrameRect(HDC hdc, const RECT* rect, HBRUSH brush) {
  auto* b = dynamic_cast<GdiBrush*>(Lookup(brush));
  cairo_t* cr = rect && b ? ContextOf(hdc) : nullptr;
  if (!cr) return 0;
  if (!b->hollow) {
    SetSourceColorRef(cr, b->color);
    cairo_set_line_width(cr, 1);
    cairo_rectangle(cr, rect->left + 0.5, rect->top + 0.5, rect->right - rect->left - 1, rect->bottom - rect->top - 1);
    cairo_stroke(cr);
  }
  cairo_destroy(cr);
  return 1;
}

namespace {

BOOL Blit(HDC dest, int x, int y, int cx, int cy, HDC src, int xs, int ys, int cxs, int cys, cairo_operator_t op,
          double alpha) {
  std::lock_guard<std::recursive_mutex> pixels(PixelLock());
  POINT so{};
  cairo_surface_t* ss = src ? DcSurface(src, &so) : nullptr;
  cairo_t* cr = ContextOf(dest);
  if (!cr) return FALSE;
  if (src && !ss) {
    cairo_destroy(cr);
    return FALSE;
  }
  cairo_rectangle(cr, x, y, cx, cy);
  cairo_clip(cr);
  cairo_set_operator(cr, op);
  if (cxs && cys && cx && cy) {
    cairo_translate(cr, x, y);
    cairo_scale(cr, static_cast<double>(cx) / cxs, static_cast<double>(cy) / cys);
    cairo_set_source_surface(cr, ss, -(xs + so.x), -(ys + so.y));
    if (cx != cxs || cy != cys) cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_GOOD);
    cairo_paint_with_alpha(cr, alpha);
  }
  cairo_destroy(cr);
  return TRUE;
}

}  // namespace

BOOL BitBlt(HDC dest, int x, int y, int cx, int cy, HDC src, int x1, int y1, DWORD rop) {
  if (rop == BLACKNESS || rop == WHITENESS) {
    cairo_t* cr = ContextOf(dest);
    if (!cr) return FALSE;
    SetSourceColorRef(cr, rop == BLACKNESS ? 0 : 0xFFFFFF);
    cairo_rectangle(cr, x, y, cx, cy);
    cairo_fill(cr);
    cairo_destroy(cr);
    return TRUE;
  }
  return Blit(dest, x, y, cx, cy, src, x1, y1, cx, cy, CAIRO_OPERATOR_SOURCE, 1.0);
}

BOOL StretchBlt(HDC dest, int x, int y, int cx, int cy, HDC src, int xs, int ys, int cxs, int cys, DWORD) {
  return Blit(dest, x, y, cx, cy, src, xs, ys, cxs, cys, CAIRO_OPERATOR_SOURCE, 1.0);
}

BOOL AlphaBlend(HDC dest, int x, int y, int cx, int cy, HDC src, int xs, int ys, int cxs, int cys,
                BLENDFUNCTION blend) {
  // Cairo's OVER on premultiplied pixels is exactly per-pixel alpha
  // blending; without AC_SRC_ALPHA the source counts as opaque.
  if (!(blend.AlphaFormat & AC_SRC_ALPHA)) {
    POINT so{};
    cairo_surface_t* ss = DcSurface(src, &so);
    if (!ss) return FALSE;
    cairo_surface_t* opaque = NewSurface(cxs, cys);
    cairo_t* c = cairo_create(opaque);
    cairo_set_source_surface(c, ss, -(xs + so.x), -(ys + so.y));
    cairo_paint(c);
    cairo_set_operator(c, CAIRO_OPERATOR_DEST_OVER);
    cairo_set_source_rgb(c, 0, 0, 0);
    cairo_paint(c);
    cairo_destroy(c);
    cairo_t* cr = ContextOf(dest);
    cairo_translate(cr, x, y);
    cairo_scale(cr, static_cast<double>(cx) / std::max(cxs, 1), static_cast<double>(cy) / std::max(cys, 1));
    cairo_set_source_surface(cr, opaque, 0, 0);
    cairo_paint_with_alpha(cr, blend.SourceConstantAlpha / 255.0);
    cairo_destroy(cr);
    cairo_surface_destroy(opaque);
    return TRUE;
  }
  return Blit(dest, x, y, cx, cy, src, xs, ys, cxs, cys, CAIRO_OPERATOR_OVER, blend.SourceConstantAlpha / 255.0);
}

int SetBkMode(HDC hdc, int mode) { return ValidDc(hdc) ? std::exchange(hdc->bkMode, mode) : 0; }
int GetBkMode(HDC hdc) { return ValidDc(hdc) ? hdc->bkMode : 0; }
COLORREF SetBkColor(HDC hdc, COLORREF c) { return ValidDc(hdc) ? std::exchange(hdc->bkColor, c) : CLR_INVALID; }
COLORREF GetBkColor(HDC hdc) { return ValidDc(hdc) ? hdc->bkColor : CLR_INVALID; }
COLORREF SetTextColor(HDC hdc, COLORREF c) { return ValidDc(hdc) ? std::exchange(hdc->textColor, c) : CLR_INVALID; }
COLORREF GetTextColor(HDC hdc) { return ValidDc(hdc) ? hdc->textColor : CLR_INVALID; }

COLORREF GetPixel(HDC hdc, int x, int y) {
  POINT o{};
  cairo_surface_t* s = DcSurface(hdc, &o);
  if (!s) return CLR_INVALID;
  const int w = cairo_image_surface_get_width(s), h = cairo_image_surface_get_height(s);
  if (x + o.x < 0 || y + o.y < 0 || x + o.x >= w || y + o.y >= h) return CLR_INVALID;
  DWORD argb = ReadPixel(s, x + o.x, y + o.y);
  return RGB((argb >> 16) & 0xFF, (argb >> 8) & 0xFF, argb & 0xFF);
}

COLORREF SetPixel(HDC hdc, int x, int y, COLORREF color) {
  cairo_t* cr = ContextOf(hdc);
  if (!cr) return CLR_INVALID;
  SetSourceColorRef(cr, color);
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  cairo_rectangle(cr, x, y, 1, 1);
  cairo_fill(cr);
  cairo_destroy(cr);
  return color;
}

int GetDeviceCaps(HDC hdc, int index) {
  if (!ValidDc(hdc)) return 0;
  switch (index) {
    case LOGPIXELSX:
    case LOGPIXELSY:
      return DcDpi(hdc);
    case BITSPIXEL:
      return 32;
    case HORZRES:
      return GetSystemMetrics(SM_CXSCREEN);
    case VERTRES:
      return GetSystemMetrics(SM_CYSCREEN);
    default:
      return 0;
  }
}

BOOL SetViewportOrgEx(HDC hdc, int x, int y, LPPOINT old) {
  if (!ValidDc(hdc)) return FALSE;
  if (old) *old = hdc->origin;
  hdc->origin = {x, y};
  return TRUE;
}

// ---- regions --------------------------------------------------------------

HRGN CreateRectRgn(int left, int top, int right, int bottom) {
  return CreateRoundRectRgn(left, top, right, bottom, 0, 0);
}

HRGN CreateRoundRectRgn(int left, int top, int right, int bottom, int w, int h) {
  auto* r = new GdiRegion;
  r->box = {std::min(left, right), std::min(top, bottom), std::max(left, right), std::max(top, bottom)};
  r->ellipseWidth = std::abs(w);
  r->ellipseHeight = std::abs(h);
  return reinterpret_cast<HRGN>(Register(r));
}

int SetWindowRgn(HWND hwnd, HRGN region, BOOL redraw) {
  if (!IsWindow(hwnd)) return 0;
  auto* r = dynamic_cast<GdiRegion*>(Lookup(region));
  {
    std::lock_guard<std::mutex> g(Lock());
    if (r)
      Regions()[hwnd] = *r;
    else
      Regions().erase(hwnd);
  }
  if (r) DeleteObject(region);  // the system owns it now
  if (redraw) InvalidateRect(hwnd, nullptr, TRUE);
  return 1;
}

int GetWindowRgn(HWND hwnd, HRGN region) {
  auto* r = dynamic_cast<GdiRegion*>(Lookup(region));
  if (!r) return ERROR;
  std::lock_guard<std::mutex> g(Lock());
  auto it = Regions().find(hwnd);
  if (it == Regions().end()) return ERROR;
  r->box = it->second.box;
  r->ellipseWidth = it->second.ellipseWidth;
  r->ellipseHeight = it->second.ellipseHeight;
  return r->ellipseWidth || r->ellipseHeight ? COMPLEXREGION : SIMPLEREGION;
}

int GetRgnBox(HRGN region, LPRECT rect) {
  auto* r = dynamic_cast<GdiRegion*>(Lookup(region));
  if (!r || !rect) return ERROR;
  *rect = r->box;
  return r->ellipseWidth || r->ellipseHeight ? COMPLEXREGION : SIMPLEREGION;
}

// ---- odds and ends --------------------------------------------------------

void OutputDebugStringW(LPCWSTR text) {
  if (!gdi::detail::JournalKept()) return;
  std::lock_guard<std::mutex> g(Lock());
  if (DebugLines().size() < 1000) DebugLines().push_back(text ? text : L"");
}

void OutputDebugStringA(LPCSTR text) {
  std::wstring w;
  for (const char* p = text; p && *p; ++p) w += static_cast<wchar_t>(static_cast<unsigned char>(*p));
  OutputDebugStringW(w.c_str());
}

int MulDiv(int number, int numerator, int denominator) {
  if (denominator == 0) return -1;
  const long long p = static_cast<long long>(number) * numerator;
  long long q = p / denominator, r = p % denominator;
  if (2 * std::llabs(r) >= std::llabs(static_cast<long long>(denominator)))
    q += ((p < 0) != (denominator < 0)) ? -1 : 1;
  if (q > INT32_MAX || q < INT32_MIN) return -1;
  return static_cast<int>(q);
}

// ---- test side ------------------------------------------------------------

namespace gdiplustest {

DWORD WindowPixel(HWND hwnd, int x, int y) {
  std::lock_guard<std::recursive_mutex> pixels(PixelLock());
  cairo_surface_t* s = ExistingWindowSurface(hwnd);
  if (!s) s = WindowSurface(hwnd);
  DWORD p = ReadPixel(s, x, y);
  if (s) cairo_surface_destroy(s);
  return p;
}

namespace {
void Compose(cairo_t* cr, HWND hwnd, int x, int y) {
  cairo_surface_t* s = ExistingWindowSurface(hwnd);
  if (!s) s = WindowSurface(hwnd);
  if (!s) return;
  cairo_save(cr);
  cairo_set_source_surface(cr, s, x, y);
  cairo_paint(cr);
  cairo_restore(cr);
  cairo_surface_destroy(s);
  std::vector<HWND> children;
  for (HWND c = GetWindow(hwnd, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) children.push_back(c);
  // The first child is on top: draw the bottom ones first.
  for (auto it = children.rbegin(); it != children.rend(); ++it) {
    if (!IsWindowVisible(*it)) continue;
    RECT rc{};
    GetWindowRect(*it, &rc);
    POINT p{rc.left, rc.top};
    ScreenToClient(hwnd, &p);
    Compose(cr, *it, x + p.x, y + p.y);
  }
}


// The window as it shows: its surface with its visible children over it
// (new surface), or null.
cairo_surface_t* Composed(HWND hwnd) {
  std::lock_guard<std::recursive_mutex> pixels(PixelLock());
  cairo_surface_t* s = WindowSurface(hwnd);
  if (!s) return nullptr;
  cairo_surface_t* out = NewSurface(cairo_image_surface_get_width(s), cairo_image_surface_get_height(s));
  cairo_surface_destroy(s);
  cairo_t* cr = cairo_create(out);
  Compose(cr, hwnd, 0, 0);
  cairo_destroy(cr);
  return out;
}

// Windows stacked as the screen shows them over the first one's client area,
// each opaque; a layered window with a constant alpha is blended at that
// alpha (new surface), or null.
cairo_surface_t* ComposedStack(const std::vector<HWND>& stack) {
  if (stack.empty()) return nullptr;
  std::lock_guard<std::recursive_mutex> pixels(PixelLock());
  cairo_surface_t* out = Composed(stack.front());
  if (!out) return nullptr;
  POINT origin{0, 0};
  ClientToScreen(stack.front(), &origin);
  cairo_t* cr = cairo_create(out);
  for (size_t i = 1; i < stack.size(); ++i) {
    if (!IsWindowVisible(stack[i])) continue;
    POINT p{0, 0};
    ClientToScreen(stack[i], &p);
    COLORREF key = 0;
    BYTE alpha = 255;
    DWORD flags = 0;
    if (!GetLayeredWindowAttributes(stack[i], &key, &alpha, &flags) || !(flags & LWA_ALPHA)) alpha = 255;
    RECT rc{};
    GetClientRect(stack[i], &rc);
    cairo_push_group(cr);
    // A window's pixels are opaque whatever alpha its drawing left in them.
    cairo_rectangle(cr, p.x - origin.x, p.y - origin.y, rc.right, rc.bottom);
    cairo_set_source_rgb(cr, 0, 0, 0);
    cairo_fill(cr);
    Compose(cr, stack[i], p.x - origin.x, p.y - origin.y);
    cairo_pop_group_to_source(cr);
    cairo_paint_with_alpha(cr, alpha / 255.0);
  }
  cairo_destroy(cr);
  return out;
}

bool WritePng(cairo_surface_t* out, const std::string& path) {
  bool ok = cairo_surface_write_to_png(out, path.c_str()) == CAIRO_STATUS_SUCCESS;
  // A copy for a look by eye, when the run keeps the pictures of windows.
  if (const char* keep = getenv("TAVRO_TEST_PICTURES"); ok && keep && *keep) {
    const size_t slash = path.find_last_of('/');
    const std::string copy = std::string(keep) + "/" + (slash == std::string::npos ? path : path.substr(slash + 1));
    ok = cairo_surface_write_to_png(out, copy.c_str()) == CAIRO_STATUS_SUCCESS;
  }
  cairo_surface_destroy(out);
  return ok;
}
}  // namespace

bool SaveStackPng(const std::vector<HWND>& bottomToTop, const std::string& path) {
  cairo_surface_t* out = ComposedStack(bottomToTop);
  return out && WritePng(out, path);
}

void WindowPicture::Take(void* composedSurface) {
  auto* out = static_cast<cairo_surface_t*>(composedSurface);
  if (!out) return;
  m_width = cairo_image_surface_get_width(out);
  m_height = cairo_image_surface_get_height(out);
  m_pixels.reserve(static_cast<size_t>(m_width) * m_height);
  for (int y = 0; y < m_height; ++y)
    for (int x = 0; x < m_width; ++x) m_pixels.push_back(ReadPixel(out, x, y));
  cairo_surface_destroy(out);
}

WindowPicture::WindowPicture(const std::vector<HWND>& bottomToTop) { Take(ComposedStack(bottomToTop)); }

bool SaveWindowPng(HWND hwnd, const std::string& path) {
  cairo_surface_t* out = Composed(hwnd);
  return out && WritePng(out, path);
}

WindowPicture::WindowPicture(HWND hwnd) { Take(Composed(hwnd)); }

DWORD WindowPicture::Pixel(int x, int y) const {
  if (x < 0 || y < 0 || x >= m_width || y >= m_height) return 0;
  return m_pixels[static_cast<size_t>(y) * m_width + x];
}

size_t KeptPixelBytes() { return Pixels().KeptBytes(); }
void KeepFreedPixelsFor(std::chrono::milliseconds keepFor) { Pixels().KeepFor(keepFor); }

void KeepJournal(bool keep) { g_journalKept = keep; }

std::vector<std::wstring> TakeDebugOutput() {
  std::lock_guard<std::mutex> g(Lock());
  return std::exchange(DebugLines(), {});
}

bool WindowRegionCorners(HWND hwnd, int* w, int* h) {
  std::lock_guard<std::mutex> g(Lock());
  auto it = Regions().find(hwnd);
  if (it == Regions().end()) return false;
  if (w) *w = it->second.ellipseWidth;
  if (h) *h = it->second.ellipseHeight;
  return true;
}

}  // namespace gdiplustest
