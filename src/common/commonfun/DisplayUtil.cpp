/*
 * Finds monitor and work-area rectangles, works out the display scale for a window, and paints
 * images or text into windows with GDI+. The rectangle queries all end in MonitorRect; the list of
 * monitors comes from one shared enumerator behind a lock. The painters hand their drawing as a
 * lambda to a common frame, which draws off screen and copies the result to the window. Both text
 * painters measure and draw with the same TextTools, so what was counted as fitting matches what
 * is drawn. GDI+ must be started before a painter is called.
 */
#include "common/commonfun/DisplayUtil.h"

#include <gdiplus.h>
#include <shellscalingapi.h>

#include <algorithm>
#include <cmath>
#include <memory>

#include "common/commonfun/FileUtil.h"
#include "common/commonfun/SystemFacts.h"
#include "common/task/HeldLock.h"
#include "common/xlog/XLog.h"

namespace {

// The monitor handles of the enumeration in progress, which the system hands
// to a callback one at a time: one enumeration runs at a time.
class MonitorList {
 public:
  // The display monitors of the desktop; empty when there is none.
  std::vector<HMONITOR> Enumerate() {
    // Held across the clearing, the enumeration and the copy for the return value, so callers can
    // walk their own list without the lock.
    std::lock_guard<CheckedSection> lock(m_lock);
    m_monitors.clear();
    EnumDisplayMonitors(nullptr, nullptr, Collect, reinterpret_cast<LPARAM>(this));
    return m_monitors;
  }

 private:
  static BOOL CALLBACK Collect(HMONITOR monitor, HDC, LPRECT, LPARAM self) {
    auto* list = reinterpret_cast<MonitorList*>(self);
    // EnumDisplayMonitors calls back on the calling thread before it returns, so the lock taken in
    // Enumerate still covers this.
    list->m_lock.AssertHeld();
    list->m_monitors.push_back(monitor);
    return TRUE;
  }

  CheckedSection m_lock;
  std::vector<HMONITOR> m_monitors;
};

MonitorList& Monitors() {
  static MonitorList* const list = new MonitorList;  // used until the process ends
  return *list;
}

// On failure rect keeps the value the caller gave it.
bool MonitorRect(HMONITOR monitor, RECT& rect, bool workArea) {
  MONITORINFOEXW mi{};
  // The size tells GetMonitorInfoW that the larger structure, with the device name, is passed;
  // without it the call fails.
  mi.cbSize = sizeof(mi);
  if (!monitor || !GetMonitorInfoW(monitor, &mi)) return false;
  rect = workArea ? mi.rcWork : mi.rcMonitor;
  return true;
}

long long Percent(double scale) { return static_cast<long long>(scale * 100); }
// Cuts to tenths before comparing: 0.99 becomes 9 and is below one, 1.0 becomes 10 and is not.
bool BelowOne(double scale) { return static_cast<int>(scale * 10) < 10; }

// The characters that may not begin a line.
bool NoLineStart(wchar_t c) {
  return c == L'!' || c == L',' || c == L'.' || c == L'\x3002' || c == L'\xFF01' || c == L'\xFF0C';
}

// The shared frame of the painters: an off-screen bitmap cleared with the
// background, drawn by paint, then copied to the window as a cached bitmap.
template <class Paint>
bool PaintThroughBitmap(HWND hwnd, const RECT& rect, DWORD backColor, Paint paint) {
  const int width = rect.right - rect.left, height = rect.bottom - rect.top;
  if (!IsWindow(hwnd) || width <= 0 || height <= 0) return false;
  Gdiplus::Bitmap bitmap(width, height, PixelFormat32bppARGB);
  {
    // The inner scopes matter: this Graphics is gone before the bitmap is cached, and the one on
    // the window's DC is gone before ReleaseDC.
    Gdiplus::Graphics g(&bitmap);
    g.Clear(Gdiplus::Color(backColor));
    paint(g, width, height);
  }
  HDC dc = GetDC(hwnd);
  {
    Gdiplus::Graphics screen(dc);
    Gdiplus::CachedBitmap cached(&bitmap, &screen);
    // The rectangle's offset is applied only here, so paint draws in coordinates that start at
    // 0,0.
    screen.DrawCachedBitmap(&cached, rect.left, rect.top);
  }
  ReleaseDC(hwnd, dc);
  // True means that the frame ran, even when paint drew nothing and only the background shows.
  return true;
}

std::unique_ptr<Gdiplus::Font> TextFont(int fontSize) {
  auto font = std::make_unique<Gdiplus::Font>(L"微软雅黑", static_cast<Gdiplus::REAL>(fontSize),
                                              Gdiplus::FontStyleRegular, Gdiplus::UnitPixel);
  if (font->GetLastStatus() != Gdiplus::Ok)
    font =
        std::make_unique<Gdiplus::Font>(Gdiplus::FontFamily::GenericSansSerif(), static_cast<Gdiplus::REAL>(fontSize),
                                        Gdiplus::FontStyleRegular, Gdiplus::UnitPixel);
  return font;
}

// A mark that may not begin a line moves down with the character before it.
int KeepMarkWithWord(const std::wstring& text, int fitted) {
  // At least two characters must fit, so one is left for this line and the caller's loop still
  // advances. In "ab,c" with 2 fitting, the comma would start the next line, so 1 is returned and
  // that line starts with "b,".
  if (fitted >= 2 && static_cast<size_t>(fitted) < text.size() && NoLineStart(text[fitted])) return fitted - 1;
  return fitted;
}

// Font, brush and format of the text painters, and their measuring box of
// the rectangle's width by one line.
class TextTools {
 public:
  TextTools(Gdiplus::Graphics& g, int fontSize, DWORD textColor, int width)
      : g_(g), brush_(Gdiplus::Color(textColor)), font_(TextFont(fontSize)), width_(static_cast<float>(width)) {
    format_.SetAlignment(Gdiplus::StringAlignmentNear);
    format_.SetLineAlignment(Gdiplus::StringAlignmentNear);
    // The height is cut to whole pixels. As the box is one line high, Fitted counts the characters
    // of the first line and not of the whole text.
    lineHeight_ = static_cast<float>(static_cast<int>(font_->GetHeight(&g)));
  }
  // Characters of the text that fit in the box.
  int Fitted(const std::wstring& text) const {
    Gdiplus::RectF bounds;
    INT fitted = 0, lines = 0;
    g_.MeasureString(text.c_str(), static_cast<INT>(text.size()), font_.get(),
                     Gdiplus::RectF(0, 0, width_, lineHeight_), &format_, &bounds, &fitted, &lines);
    return fitted;
  }
  // The line's bounding width laid out as a path.
  float LineWidth(const std::wstring& line) const {
    // A path gives the bounds of the glyph outlines, without the padding that MeasureString adds,
    // which makes centring closer.
    Gdiplus::GraphicsPath path;
    Gdiplus::FontFamily family;
    font_->GetFamily(&family);
    path.AddString(line.c_str(), static_cast<INT>(line.size()), &family, font_->GetStyle(), font_->GetSize(),
                   Gdiplus::PointF(0, 0), &format_);
    Gdiplus::RectF bounds;
    path.GetBounds(&bounds);
    return bounds.Width;
  }
  void Draw(const std::wstring& line, float x, float y) {
    g_.DrawString(line.c_str(), static_cast<INT>(line.size()), font_.get(), Gdiplus::RectF(x, y, width_, lineHeight_),
                  &format_, &brush_);
  }

 private:
  Gdiplus::Graphics& g_;
  Gdiplus::SolidBrush brush_;
  std::unique_ptr<Gdiplus::Font> font_;
  Gdiplus::StringFormat format_;
  float width_;
  float lineHeight_ = 0;
};

}  // namespace

bool GetMonitorRects(std::vector<RECT>& rects, bool workArea) {
  rects.clear();
  const std::vector<HMONITOR> monitors = Monitors().Enumerate();
  if (monitors.empty()) {
    XLOG(LV_ERR, L"get screen wnd fail");
    return false;
  }
  for (HMONITOR m : monitors) {
    RECT r{};
    // A monitor that can no longer be queried is left out, so the list may be shorter than the
    // enumeration.
    if (MonitorRect(m, r, workArea)) rects.push_back(r);
  }
  // Orders the monitors from left to right; those with the same left edge keep their enumeration
  // order.
  std::stable_sort(rects.begin(), rects.end(), [](const RECT& a, const RECT& b) { return a.left < b.left; });
  return true;
}

bool GetDesktopWorkArea(RECT& rect) {
  HWND desktop = GetDesktopWindow();
  if (!desktop) return false;
  return MonitorRect(MonitorFromWindow(desktop, MONITOR_DEFAULTTONEAREST), rect, true);
}

bool GetWindowMonitorRect(HWND hwnd, RECT& rect, bool workArea) {
  if (!hwnd || !IsWindow(hwnd)) return false;
  return MonitorRect(MonitorFromWindow(hwnd, MONITOR_DEFAULTTONEAREST), rect, workArea);
}

// Gives the scale as a factor, 1.0 for 96 DPI and 1.5 for 144. Up to Windows 8 it comes from the
// device context, later from the DPI of the window's nearest monitor. If something throws, the
// last value worked out is returned.
double GetScreenScale(HWND hwnd) {
  double scale = 1.0;
  try {
    std::string name;
    const int code = GetOsVersionName(name);
    XLOG(LV_INFO, L"screen dpi win {0}:{1}").Arg(code).Arg(name);
    if (code <= kOsVersionWindows8) {
      HDC dc = GetDC(hwnd);
      const int x = GetDeviceCaps(dc, LOGPIXELSX), y = GetDeviceCaps(dc, LOGPIXELSY);
      ReleaseDC(hwnd, dc);
      scale = x / 96.0;
      XLOG(LV_INFO, L"screen DPI X:{0},DPI Y:{1},dpi :{2}").Arg(x).Arg(y).Arg(Percent(scale));
      if (BelowOne(scale)) scale = 1.0;
    } else {
      HMONITOR monitor = MonitorFromWindow(hwnd, MONITOR_DEFAULTTONEAREST);
      UINT dpiX = 0, dpiY = 0;
      GetDpiForMonitor(monitor, MDT_EFFECTIVE_DPI, &dpiX, &dpiY);
      scale = dpiX / 96.0;
      XLOG(LV_INFO, L"screen dpi 1 :{0}, DpiX:{1}").Arg(Percent(scale)).Arg(static_cast<long long>(dpiX));
      // A DPI that stayed at 0 also lands here, since its scale is 0.
      if (BelowOne(scale)) {
        // Scaling switched off: compare the display mode with the monitor.
        MONITORINFOEXW mi{};
        mi.cbSize = sizeof(mi);
        GetMonitorInfoW(monitor, &mi);
        DEVMODEW mode{};
        mode.dmSize = sizeof(mode);
        EnumDisplaySettingsW(mi.szDevice, ENUM_CURRENT_SETTINGS, &mode);
        const LONG monitorWidth = mi.rcMonitor.right - mi.rcMonitor.left;
        // A mode 1920 pixels wide on a monitor reported as 1280 wide gives 1.5; an empty monitor
        // rectangle gives 1.0 instead of a division by zero.
        scale = monitorWidth > 0 ? static_cast<double>(mode.dmPelsWidth) / monitorWidth : 1.0;
        XLOG(LV_INFO, L"screen dpi 2 :{0}").Arg(Percent(scale));
        if (BelowOne(scale)) scale = 1.0;
      }
    }
  } catch (...) {
    XLOG(LV_INFO, L"get screen dpi except :{0}").Arg(Percent(scale));
  }
  XLOG(LV_INFO, L"screen end dpi :{0}").Arg(Percent(scale));
  return scale;
}

// Zoom levels are powers of 1.2: scale 1.0 gives level 0, 1.2 gives 1 and 1.44 gives 2.
double GetDpiZoomLevel(HWND hwnd) { return std::log(GetScreenScale(hwnd)) / std::log(1.2); }

bool DrawImageToWindow(HWND hwnd, const RECT& rect, const std::wstring& imagePath, DWORD backColor) {
  return PaintThroughBitmap(hwnd, rect, backColor, [&](Gdiplus::Graphics& g, int width, int height) {
    if (!imagePath.empty() && FileExists(imagePath)) {
      Gdiplus::Image image(imagePath.c_str());
      g.DrawImage(&image, 0, 0, width, height);
    } else {
      // The outline has the background's own colour, so without an image file the area looks
      // plainly filled. Width and height are one less because DrawRectangle includes the right and
      // bottom edges.
      Gdiplus::Pen pen(Gdiplus::Color(backColor), 1);
      g.DrawRectangle(&pen, 0, 0, width - 1, height - 1);
    }
  });
}

bool DrawTextToWindow(HWND hwnd, const RECT& rect, const std::wstring& text, int fontSize, DWORD textColor,
                      DWORD backColor, int center) {
  if (text.empty()) return false;
  return PaintThroughBitmap(hwnd, rect, backColor, [&](Gdiplus::Graphics& g, int width, int height) {
    const int lineStep = fontSize + 2;
    TextTools t(g, fontSize, textColor, width);
    std::wstring rest = text;
    int drawn = 0;
    // Each round that goes on removes at least one character, so the text's length is enough as a
    // limit on the rounds.
    for (size_t round = 0; round < text.size() && !rest.empty(); ++round) {
      int fitted = t.Fitted(rest);
      // A line is drawn only if its step ends above the bottom edge. With font size 14 the step is
      // 16, so a height of 40 takes two lines, ending at 16 and 32; the third would end at 48.
      // Text left over is dropped.
      if (fitted < 1 || (drawn + 1) * lineStep >= height) break;
      fitted = KeepMarkWithWord(rest, fitted);
      const std::wstring line = rest.substr(0, static_cast<size_t>(fitted));
      rest.erase(0, static_cast<size_t>(fitted));
      const float x = center ? (width - t.LineWidth(line)) / 2 : 0;
      t.Draw(line, x, static_cast<float>(drawn * lineStep));
      ++drawn;
      if ((drawn + 1) * lineStep >= height) break;
    }
  });
}

bool DrawTextEllipsisToWindow(HWND hwnd, const RECT& rect, const std::wstring& text, int fontSize, DWORD textColor,
                              DWORD backColor, int center) {
  if (text.empty()) return false;
  return PaintThroughBitmap(hwnd, rect, backColor, [&](Gdiplus::Graphics& g, int width, int height) {
    // Returning early still leaves the cleared background to be copied to the window.
    if (fontSize + 2 >= height) return;
    TextTools t(g, fontSize, textColor, width);
    int fitted = t.Fitted(text);
    if (fitted < 1) return;
    fitted = KeepMarkWithWord(text, fitted);
    std::wstring line = text.substr(0, static_cast<size_t>(fitted));
    const float x = center ? (width - t.LineWidth(line)) / 2 : 0;
    // The last character kept gives way to the dots: "abcdef" with 4 fitting becomes "abc...".
    if (line.size() < text.size()) line = line.substr(0, line.size() - 1) + L"...";
    t.Draw(line, x, 0);
  });
}
