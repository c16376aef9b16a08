// Where the render child goes inside the preview for every size, maximised
// state and orientation; the strips around it, the background picture with
// its status overlay, the title row, and the turn of the window when the
// phone turns.
#include <gdiplus.h>

#include <cmath>
#include <exception>
#include <memory>
#include <type_traits>

#include "MainDlgServices.h"
#include "PreviewBaseDlg.h"
#include "PreviewControls.h"
#include "common/commonfun/FileUtil.h"
#include "common/sql/Sql.h"
#include "common/task/ThreadStarter.h"
#include "common/ui/LiveWindow.h"
#include "common/xlog/XLog.h"

namespace {

// Layout starts by choosing the render child's rectangle from the client size, the video size and
// the orientation, then moves the child if that rectangle differs from its present one. Painting
// works from the same strip widths and title height, so the strips and the background picture meet
// the child's edges. The background is composed off screen and copied below the title, and it also
// sets the click rectangle of the status button. A change of orientation updates the device record
// first, then reshapes the window or leaves it, and ends by starting the relayout timer.
constexpr COLORREF kPreviewStripColor = RGB(240, 240, 240);

// One brush for the strips of every preview, made once.
HBRUSH StripBrush() {
  // The brush is shared by later calls, so a caller must not delete it.
  static HBRUSH brush = ::CreateSolidBrush(kPreviewStripColor);
  return brush;
}

// Owners of the background's GDI objects.
struct WindowDcRelease {
  // ReleaseDC needs the window the DC was taken from, so this deleter carries the handle.
  HWND hwnd;
  void operator()(HDC dc) const { ::ReleaseDC(hwnd, dc); }
};
struct MemoryDcDelete {
  // A DC from CreateCompatibleDC is ended with DeleteDC, not ReleaseDC, hence a deleter of its
  // own.
  void operator()(HDC dc) const { ::DeleteDC(dc); }
};
struct GdiObjectDelete {
  void operator()(HBITMAP object) const { ::DeleteObject(object); }
};
// Selects the object into the DC for its lifetime, then puts back the one it replaced.
class SelectedObject {
 public:
  SelectedObject(HDC dc, HGDIOBJ object) : m_dc(dc), m_previous(::SelectObject(dc, object)) {}
  ~SelectedObject() { ::SelectObject(m_dc, m_previous); }
  // A copy would select the previous object back a second time, perhaps into a DC that is already
  // deleted.
  SelectedObject(const SelectedObject&) = delete;
  SelectedObject& operator=(const SelectedObject&) = delete;

 private:
  HDC m_dc;
  HGDIOBJ m_previous;
};

// The status overlay of each display state that has one.
struct StatusOverlay {
  PlayState displayStatus;
  const wchar_t* picture;
};
constexpr StatusOverlay kStatusOverlays[] = {
    {PlayState::kConnectionLost, L"prew_reconnect3.png"},
    {PlayState::kKickedOffline, L"prew_close3.png"},
    {PlayState::kAuthFailed, L"prew_close4.png"},
    {PlayState::kAuthCancelled, L"prew_close2.png"},
    {PlayState::kIdleClosed, L"prew_reconnect2.png"},
};

// Status overlays by the device's displayStatus; null for none.
const wchar_t* OverlayPicture(PlayState displayStatus) {
  for (const StatusOverlay& overlay : kStatusOverlays)
    if (overlay.displayStatus == displayStatus) return overlay.picture;
  return nullptr;
}

bool SameRect(const RECT& a, const RECT& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

}  // namespace

CPreviewBaseDlg::Geometry CPreviewBaseDlg::ArrangeGeometry() const {
  // Outside play renderWnd keeps its default value, even if the child window still exists.
  Geometry geometry;
  if (m_playing) geometry.renderWnd = m_renderWnd;
  geometry.titleHeight = m_titleHeight;
  geometry.toolbarWidth = m_toolbarWidth;
  const SIZE video = VideoSize();
  geometry.videoWidth = video.cx;
  geometry.videoHeight = video.cy;
  return geometry;
}

SIZE CPreviewBaseDlg::VideoSize() const {
  // Both numbers are read under one lock, so a width is never paired with the height of another
  // update.
  std::lock_guard<CheckedMutex> guard(m_videoSizeLock);
  return SIZE{m_videoWidth, m_videoHeight};
}

// The render child, the strips and the background all take the width from here, so opening the
// keyboard editor shifts them together.
int CPreviewBaseDlg::RightStripWidth() const { return m_keyboardSetShown ? kPreviewEditorPanel : kPreviewToolbar; }

RECT CPreviewBaseDlg::RenderChildPlace(int clientWidth, int clientHeight, bool maximised, int landscape,
                                       int macroStrip) const {
  // W and H are what remains after the right strip, the title and the macro strip. Results are in
  // the preview's client coordinates, so vertical places start at kPreviewTitle.
  const int W = clientWidth - RightStripWidth(), H = clientHeight - kPreviewTitle - macroStrip;
  const SIZE video = VideoSize();
  const int vw = video.cx, vh = video.cy;
  RECT whole{0, kPreviewTitle, W, kPreviewTitle + H};
  // A picture without a size keeps the whole area: nothing to divide by.
  if (!maximised || vw <= 0 || vh <= 0) return whole;
  if (landscape == kPortrait) {
    // Portrait fits the height and derives the width: H = 1000 with a 1080x1920 video gives w =
    // 562. The picture is centred in the client width less the toolbar and is not limited to W
    // here.
    const int w = H * vw / vh;
    const int x = (clientWidth - kPreviewToolbar) / 2 - w / 2;
    return {x, kPreviewTitle, x + w, kPreviewTitle + H};
  }
  // The video size stays that of the upright phone, so in landscape vh runs along the width. 1920
  // / 1080 * 10000 is 17777.8, rounded to 17778: a 16:9 picture fills the whole area without bars.
  if (Rnd(static_cast<double>(vh) / vw * 10000) == 17778) return whole;
  // Tries the full width first. With W = 1800, H = 1000 and a 1080x2400 video, h = 810, which
  // leaves 95 pixels above the picture.
  const int h = vw * W / vh;
  if (h < H) {
    const int y = kPreviewTitle + Rnd((H - h) * 0.5);
    return {0, y, W - 1, y + h};
  }
  // The full width was too tall, so the height is fitted instead. With W = 2400, H = 900 and the
  // same video, h would be 1080, so w = 2000 and x = 200.
  const int w = vh * H / vw;
  if (w < W) {
    const int x = Rnd((W - w) * 0.5);
    return {x, kPreviewTitle, x + w, kPreviewTitle + H};
  }
  return whole;
}

bool CPreviewBaseDlg::PlaceRenderChild() {
  HWND render = m_renderWnd;
  const bool keyboardSetExists = IsLiveWindow(m_keyboardSetDlg.m_hWnd);
  // With nothing playing there is no place to work out: the keyboard set and a still visible child
  // are hidden, and the call counts as done.
  if (!m_playing || !IsLiveWindow(render)) {
    if (keyboardSetExists) m_keyboardSetDlg.ShowWindow(SW_HIDE);
    if (IsLiveWindow(render) && ::IsWindowVisible(render)) HideRenderWhenIdle();
    return true;
  }
  RECT c{};
  GetClientRect(&c);
  const int cw = c.right - c.left, ch = c.bottom - c.top;
  // A client area no larger than the title, or absurdly large, gives no usable rectangle. False
  // tells the caller that nothing was placed.
  if (cw <= kPreviewTitle || cw >= 20000 || ch <= kPreviewTitle || ch >= 20000) return false;
  std::shared_ptr<const DEVICEINFO> device = Device();
  if (!device) return false;
  // The strip is reserved only if some height is left below the title after it, so H stays
  // positive.
  const int macroStrip = device->isMacroRecord && ch > kPreviewTitle + kPreviewMacroStrip ? kPreviewMacroStrip : 0;
  const bool maximised = IsMaximised();
  if (!maximised) {
    RequestRelayoutRepaint();
  } else if (m_relayoutRepaint) {
    // The first four maximised layouts after a change repaint the background.
    if (++m_relayoutRepaintCount > 3) m_relayoutRepaint = 0;
    DrawBackground();
  }
  const RECT to = RenderChildPlace(cw, ch, maximised, device->landscape, macroStrip);
  // The child's rectangle is read in screen coordinates and mapped as two points into client
  // coordinates, the ones RenderChildPlace answers in. Without the mapping the comparison would
  // depend on where the window stands.
  RECT now{};
  ::GetWindowRect(render, &now);
  ::MapWindowPoints(nullptr, m_hWnd, reinterpret_cast<POINT*>(&now), 2);
  // Unchanged places send nothing to the render thread, which owns the child.
  if (!SameRect(now, to) || !::IsWindowVisible(render))
    ::SetWindowPos(render, nullptr, to.left, to.top, to.right - to.left, to.bottom - to.top,
                   SWP_NOZORDER | SWP_NOACTIVATE | SWP_SHOWWINDOW);
  if (!keyboardSetExists) return true;
  // Two cases act here: maximised portrait hides the keyboard set, and a normal window with the
  // set open lays it over the picture. In other cases its visibility and place stay as they are.
  if (maximised && device->landscape == kPortrait) {
    m_keyboardSetDlg.ShowWindow(SW_HIDE);
  } else if (!maximised && m_keyboardSetShown) {
    RECT w{};
    GetWindowRect(&w);
    m_keyboardSetDlg.ShowWindow(SW_SHOW);
    // The place is built from the window's screen rectangle, leaving the title above and the
    // editor panel on the right uncovered.
    m_keyboardSetDlg.MoveWindow(w.left, w.top + kPreviewTitle, w.right - w.left - kPreviewEditorPanel,
                                w.bottom - w.top - kPreviewTitle, TRUE);
  }
  return true;
}

void CPreviewBaseDlg::PaintStrips(UINT message) {
  RECT c{};
  GetClientRect(&c);
  std::shared_ptr<const DEVICEINFO> device = Device();
  {
    CClientDC dc(this);
    ::SetBkMode(dc.GetSafeHdc(), TRANSPARENT);
    // The macro strip must stay last, because the count below drops it by stopping at two.
    RECT strips[3] = {{c.left, c.top, c.right, c.top + kPreviewTitle},
                      {c.right - RightStripWidth(), kPreviewTitle, c.right, c.bottom},
                      {c.left, c.bottom - kPreviewMacroStrip, c.right - kPreviewToolbar, c.bottom}};
    const int count = device && device->isMacroRecord ? 3 : 2;
    for (int i = 0; i < count; ++i) {
      ::FillRect(dc.GetSafeHdc(), &strips[i], StripBrush());
      ::InvalidateRect(m_hWnd, &strips[i], TRUE);
    }
  }
  HWND render = m_renderWnd;
  // A size change without dragging, such as maximising, has no WM_EXITSIZEMOVE of its own, so the
  // child is sent one. Posting it avoids waiting for the render thread.
  if (message == WM_SIZE && !m_ncDragging && m_playing && IsLiveWindow(render))
    ::PostMessageW(render, WM_EXITSIZEMOVE, 0, 0);
}

void CPreviewBaseDlg::DrawBackground() {
  const CString path = m_resDir + L"bk.jpg";
  if (!FileExists(path.GetString())) {
    XLOG(LV_INFO, L"bk.jpg图片路径不存在:{0}").Arg(std::wstring(path.GetString()));
    return;
  }
  HWND hwnd = m_hWnd;
  RECT c{};
  if (!::IsWindow(hwnd) || !::GetClientRect(hwnd, &c)) return;
  const int cw = c.right - c.left, ch = c.bottom - c.top;
  if (cw <= 0 || ch <= 0) return;
  std::shared_ptr<const DEVICEINFO> device = Device();
  // When maximised, the picture reaches 5 pixels into the right strip.
  const int w = cw - RightStripWidth() + (IsMaximised() ? 5 : 0);
  const int h = ch - kPreviewTitle - (device && device->isMacroRecord ? kPreviewMacroStrip : 0);
  // Zero or huge sizes stop here, before a bitmap of w by h is asked for.
  if (w <= 0 || w > 20000 || h <= 0 || h > 20000) return;
  try {
    // Released however the drawing ends, a throw included.
    std::unique_ptr<std::remove_pointer_t<HDC>, WindowDcRelease> windowDc(::GetDC(hwnd), WindowDcRelease{hwnd});
    if (!windowDc) return;
    std::unique_ptr<std::remove_pointer_t<HDC>, MemoryDcDelete> memDc(::CreateCompatibleDC(windowDc.get()));
    if (!memDc) return;
    std::unique_ptr<std::remove_pointer_t<HBITMAP>, GdiObjectDelete> bitmap(
        ::CreateCompatibleBitmap(windowDc.get(), w, h));
    if (!bitmap) return;
    // Declared after the bitmap and the memory DC, so it is destroyed first: a bitmap cannot be
    // deleted while it is still selected into a DC.
    const SelectedObject selected(memDc.get(), bitmap.get());
    {
      // The inner scope ends the Graphics object before BitBlt, so its drawing has reached the
      // bitmap when that is copied.
      Gdiplus::Graphics g(memDc.get());
      g.SetInterpolationMode(Gdiplus::InterpolationModeHighQualityBicubic);
      g.Clear(Gdiplus::Color(255, 240, 240, 240));
      Gdiplus::Image background(path.GetString());
      g.DrawImage(&background, 0, 0, w, h);
      const wchar_t* overlayName = device ? OverlayPicture(device->displayStatus) : nullptr;
      const int status = m_statusCode;
      // The status code and the display state must both call for an overlay. A width above 10
      // keeps G positive.
      if ((status == kStatusOfferReconnect || status == kStatusOfferClose) && overlayName && w > 10 &&
          FileExists((m_resDir + overlayName).GetString())) {
        // The overlay shrinks with an area narrower than itself; its button
        // area (the click target) with it.
        const float G = w - 10 >= 368 ? 368.0f : static_cast<float>(w - 10);
        const float F = G * 134 / 368, bx = G * 94 / 368, by = G * 72 / 368, bw = G * 180 / 368,
                    bh = G * 38 / 368;
        const float px = w / 2.0f - G / 2, py = h / 2.0f - F / 2;
        RECT button{};
        button.left = static_cast<LONG>(px + bx);
        // The bitmap is copied to y = kPreviewTitle, so the title height is added to turn a bitmap
        // place into a client one for the click test.
        button.top = static_cast<LONG>(py + by + kPreviewTitle);
        button.right = static_cast<LONG>(button.left + bw);
        button.bottom = static_cast<LONG>(button.top + bh);
        m_statusButtonRect = button;
        Gdiplus::Image overlay((m_resDir + overlayName).GetString());
        g.DrawImage(&overlay, px, py, G, F);
      }
    }
    ::BitBlt(windowDc.get(), 0, kPreviewTitle, w, h, memDc.get(), 0, 0, SRCCOPY);
  } catch (...) {
    LogCaught({LV_INFO, L"gdi Draw back, except:{0}", L"gdi Draw back, except"});
  }
}

void CPreviewBaseDlg::PaintBackgroundIfIdle() {
  // A live child during play covers this area, so the background is drawn only without one.
  if (m_playing && IsLiveWindow(m_renderWnd)) return;
  DrawBackground();
}

void CPreviewBaseDlg::LayoutTitleRow(UINT sizeType) {
  if (sizeType == SIZE_MAXIMIZED) {
    MONITORINFO mi{};
    mi.cbSize = sizeof mi;
    if (::GetMonitorInfoW(::MonitorFromWindow(m_hWnd, MONITOR_DEFAULTTONEAREST), &mi)) {
      const RECT& m = mi.rcMonitor;
      const RECT& a = mi.rcWork;
      // The taskbar is the monitor less its work area (empty when it hides);
      // the window grows by a pixel on every side but the taskbar's.
      RECT bar{};
      if (a.bottom < m.bottom)
        bar = {m.left, a.bottom, m.right, m.bottom};
      else if (a.top > m.top)
        bar = {m.left, m.top, m.right, a.top};
      else if (a.left > m.left)
        bar = {m.left, m.top, a.left, m.bottom};
      else if (a.right < m.right)
        bar = {a.right, m.top, m.right, m.bottom};
      // For a 1920x1080 monitor with a 40 pixel taskbar below, the bar is 1920 by 40 and the
      // window becomes -1, -1, 1921, 1040. A hidden taskbar leaves both sizes 0, so neither branch
      // runs and all four sides grow.
      const int barW = bar.right - bar.left, barH = bar.bottom - bar.top;
      RECT grown{a.left - 1, a.top - 1, a.right + 1, a.bottom + 1};
      if (barW > barH) {
        if (bar.bottom == m.bottom) grown.bottom = a.bottom;
        if (bar.top == m.top) grown.top = a.top;
      } else if (barH > barW) {
        if (bar.right == m.right) grown.right = a.right;
        if (bar.left == m.left) grown.left = a.left;
      }
      MoveWindow(&grown, TRUE);
    }
  }
  // Default handling of the message, and any move above, come before the client area is read, so
  // the controls are placed by the final size.
  Default();
  RECT c{};
  GetClientRect(&c);
  if (m_standbyButton.m_hWnd) m_standbyButton.ShowWindow(SW_HIDE);
  if (m_titleStatic.m_hWnd) {
    const int left = c.left + 3;
    // The right end is held at the left one or beyond, so the width never turns negative:
    // m_titleRight = 2 with left = 3 gives width 0. A negative m_titleRight hides the title
    // instead.
    const int e = m_titleRight < left ? left : m_titleRight;
    if (m_titleRight < 0) {
      m_titleStatic.ShowWindow(SW_HIDE);
    } else {
      m_titleStatic.ShowWindow(SW_SHOW);
      m_titleStatic.MoveWindow(left, c.top + 10, e - left, 20, TRUE);
    }
  }
  if (!m_hintStatic.m_hWnd) return;
  const std::wstring hint = GetHintText();
  m_hintStatic.SetWindowText(hint.c_str());
  if (hint.empty()) {
    m_hintStatic.ShowWindow(SW_HIDE);
    return;
  }
  // The hint is as wide as its measured text, so it can be centred: 120 pixels of text in an 800
  // pixel client area starts at 340. Without a DC the extent stays zero.
  SIZE extent{};
  if (HDC dc = ::GetDC(m_hWnd)) {
    ::GetTextExtentPoint32W(dc, hint.c_str(), static_cast<int>(hint.size()), &extent);
    ::ReleaseDC(m_hWnd, dc);
  }
  m_hintStatic.MoveWindow((c.right - c.left) / 2 - extent.cx / 2, 10, extent.cx, 20, TRUE);
  m_hintStatic.ShowWindow(SW_SHOW);
}

void CPreviewBaseDlg::SetOrientation(Orientation landscape) {
  if (m_playing) CloseKeyboardSet();
  std::shared_ptr<const DEVICEINFO> device = Device();
  if (!device) return;
  // Compared before the record is updated, while the old orientation is still at hand.
  if (landscape != device->landscape) RequestRelayoutRepaint();
  UpdateDevice([landscape](DEVICEINFO& record) { record.landscape = landscape; });
  HWND hwnd = GetSafeWindow();
  if (!hwnd) return;
  // A maximised window keeps its size, so only its contents are laid out again. The repaints are
  // spread over 150 ms, and each one first checks that the window still exists.
  if (::IsZoomed(hwnd)) {
    StartRelayoutTimer(3, 100);
    for (UINT ms : {50u, 100u, 150u}) {
      RunLater(ms, [](const std::shared_ptr<CPreviewBaseDlg>& self) {
        if (HWND window = self->GetSafeWindow()) ::InvalidateRect(window, nullptr, TRUE);
      });
    }
    return;
  }
  RECT r{};
  ::GetWindowRect(hwnd, &r);
  const int w = r.right - r.left, h = r.bottom - r.top;
  // The window already has the right shape, or the value is neither portrait nor landscape, so its
  // size stays. A square window counts as not turned and goes on.
  const bool turned = (landscape == kPortrait && w < h) || (landscape == kLandscape && w > h) ||
                      (landscape != kPortrait && landscape != kLandscape);
  if (turned) {
    StartRelayoutTimer(3, 100);
    ::InvalidateRect(hwnd, nullptr, TRUE);
    return;
  }
  // The macro strip stays at the bottom and takes no part in the swap: it comes off the old height
  // and is added to the new one. Without it, 400x900 becomes 900x400 around the same centre, 250
  // pixels further left and 250 lower.
  const int macroStrip = device->isMacroRecord ? kPreviewMacroStrip : 0;
  const int newW = h - macroStrip, newH = w + macroStrip;
  int x = r.left + w / 2 - newW / 2, y = r.top + h / 2 - w / 2;
  // The sizes are const, so the fit can shift the window but not resize it.
  FitToScreen(&x, &y, &newW, &newH);
  ::SendMessageW(hwnd, WM_PREW_SHOW, 0, 0);
  ::MoveWindow(hwnd, x, y, newW, newH, TRUE);
  ::SendMessageW(hwnd, WM_PREW_SHOW, 1, 0);
  bool cascade = false;
  // Cascading needs the centre setting to be off and a main window to ask for the offset.
  if (!Sql::Instance()->PositionCentre()) {
    MainDlgRef main;
    cascade = static_cast<bool>(main);
  }
  if (!cascade) {
    StartRelayoutTimer(3, 50);
    return;
  }
  // The id is copied, so the delayed call does not hold on to this device record.
  const int id = device->deviceId;
  RunLater(20, [id](const std::shared_ptr<CPreviewBaseDlg>& self) {
    HWND window = self->GetSafeWindow();
    if (!window) return;
    int dx = 0, dy = 0;
    if (MainDlgRef main; main) main.CalcPlayRect(id, window, dx, dy);
    if (dx != 0 || dy != 0) {
      RECT now{};
      ::GetWindowRect(window, &now);
      ::MoveWindow(window, now.left + dx, now.top + dy, now.right - now.left, now.bottom - now.top, TRUE);
    }
    // The relayout starts after the shift, so it works from the window's final place, and it runs
    // even when the offset was zero.
    self->StartRelayoutTimer(3, 50);
  });
}
