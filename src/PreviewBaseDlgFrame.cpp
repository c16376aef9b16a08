// The preview's frame: its size and place at creation, the remembered
// position per phone, fitting onto the monitors, hit-testing, sizing with the
// picture's aspect ratio, maximise and restore, and the re-layout pulse.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <mutex>
#include <string>
#include <vector>

#include "MainDlgServices.h"
#include "PreviewBaseDlg.h"
#include "PreviewControls.h"
#include "SkinControls.h"
#include "common/cef/NoticeWindows.h"
#include "common/commonfun/DisplayUtil.h"
#include "common/json/CJsonObject.h"
#include "common/sql/Sql.h"
#include "common/task/TaskThreadPool.h"
#include "common/ui/LiveWindow.h"
#include "common/xlog/XLog.h"

namespace {

constexpr int kPreviewFrameEdge = 5;
constexpr int kPreviewFrameCorner = 10;
// Least length of the window's short side, used for remembered sizes and as the drag minimum.
constexpr int kMinSide = 150;
constexpr int kMinLongSide = 267;  // rnd(150 x 16 / 9)

// SavePrewPos and LoadPrewPos must build the same key. Phone 42 is kept under "prew_pos_42".
std::string PositionKey(int deviceId) { return "prew_pos_" + std::to_string(deviceId); }

// The setting "prew_pos_id": the "|"-joined ids of the phones with a
// remembered position. Saves run on pool tasks of several previews, so its
// read-modify-write is one step under one lock.
class RememberedPositionIds {
 public:
  // The function-local static is built once even when several pool tasks arrive together, so all
  // previews share one lock.
  static RememberedPositionIds& Instance() {
    static RememberedPositionIds ids;
    return ids;
  }
  // Adds the id unless the list holds it already.
  void Add(Sql* sql, const std::string& id) {
    // Held from the Get to the Set. Otherwise two saves could read the same list and the later
    // write would drop the other's id.
    std::lock_guard<CheckedMutex> guard(m_lock);
    std::string list;
    sql->Get("prew_pos_id", &list);
    // The first id goes in without a separator: "12", then "12|34" once phone 34 is added.
    if (list.empty())
      list = id;
    else if (!Holds(list, id))
      list += "|" + id;
    // A failed write is only logged. SavePrewPos has written the position record itself before it
    // comes here.
    if (sql->Set("prew_pos_id", list.c_str()) == -1) XLOG(LV_ERR, L"save preview wnd pos-id fail set ret -1");
  }

 private:
  // Whether the list holds id as one whole entry.
  static bool Holds(const std::string& list, const std::string& id) {
    // Compares entry by entry, since a plain substring search would find "34" inside "12|345" and
    // leave phone 34 out of the list.
    size_t start = 0;
    // The last entry sets end to the list's size, so start becomes size + 1 and the loop ends. An
    // equal start is still legal for compare and stands for an empty last entry.
    while (start <= list.size()) {
      size_t end = list.find('|', start);
      if (end == std::string::npos) end = list.size();
      if (list.compare(start, end - start, id) == 0) return true;
      start = end + 1;
    }
    return false;
  }
  CheckedMutex m_lock;
};

}  // namespace

// ---- size and place at creation ----

// Only the size, unless the group's opener or the remembered position gives
// a place too.
void CPreviewBaseDlg::SetInitialRect() {
  // Sources are tried in order: the group opener's rectangle, the remembered record, then the
  // default size. m_hasInitialRect is set only when a place is known too, and PlaceWindow centres
  // the window without it.
  std::shared_ptr<const DEVICEINFO> device = Device();
  const int id = device ? device->deviceId : 0;
  if (device && device->inSyncGroup && device->initialRect.right - device->initialRect.left > 0) {
    const RECT& r = device->initialRect;
    // Turns edges into place and size: left 100, top 50, right 500, bottom 800 become 100, 50,
    // 400, 750.
    m_initialRect = {static_cast<int>(r.left), static_cast<int>(r.top), static_cast<int>(r.right - r.left),
                     static_cast<int>(r.bottom - r.top)};
    m_hasInitialRect = 1;
    return;
  }
  if (!Sql::Instance()->PositionRemember()) {
    XLOG(LV_INFO, L"not remember window,id:{0}").Arg(id);
    SetDefaultInitialSize();
    return;
  }
  XLOG(LV_INFO, L"remember window,id:{0}").Arg(id);
  bool maximised = false, rotate = false;
  int x = 0, y = 0, width = 0, height = 0;
  // On failure some of these variables may already be written, so none of them is used on that
  // path.
  if (!LoadPrewPos(&id, &maximised, &x, &y, &width, &height, &rotate)) {
    SetDefaultInitialSize();
    XLOG(LV_INFO, L"get remember window pos fail,id:{0}").Arg(id);
    return;
  }
  m_startMaximised = maximised ? 1 : 0;
  std::vector<RECT> monitors;
  if (!GetMonitorRects(monitors, true) || monitors.empty()) return;
  const RECT* monitor = nullptr;
  for (const RECT& m : monitors) {
    // Only the horizontal position picks the monitor, and the first match wins. With a monitor
    // from 0 to 1920, x -100 and width 400 match through the right edge at 300. The monitor's own
    // right edge, 1920, is already outside.
    auto within = [&m](int v) { return v >= m.left && v < m.right; };
    if (within(x) || within(x + width)) {
      monitor = &m;
      break;
    }
  }
  if (!monitor || monitor->bottom - monitor->top <= 0) {
    // The phone was last shown on a monitor that is gone, or beyond every monitor's sides: start
    // at the first monitor's left edge. y is kept and left to FitToScreen.
    monitor = &monitors.front();
    x = monitor->left;
  }
  const int H = monitor->bottom - monitor->top;
  if (!rotate) {
    if (width < kMinSide || height < kMinLongSide) {
      width = kMinSide;
      height = kMinLongSide;
    } else {
      // The stored height serves only the minimum test above; the height used is derived from the
      // width, so the picture is 16:9 again. A picture 360 wide gets 640 rows plus the title.
      height = Rnd((width - kPreviewToolbar) / 9.0 * 16) + kPreviewTitle;
    }
  } else if (height < kMinSide || width < kMinLongSide) {
    width = kMinLongSide;
    height = kMinSide;
  } else {
    height = Rnd((width - kPreviewToolbar) * 9.0 / 16) + kPreviewTitle;
  }
  if (H > 0 && height > H) {
    height = H;
    width = rotate ? Rnd((H - kPreviewTitle) / 9.0 * 16) : Rnd((H - kPreviewTitle) * 9.0 / 16);
  }
  // Runs after the size is final, because its limits depend on the width and height. It changes
  // only x and y.
  FitToScreen(&x, &y, &width, &height);
  m_initialRect = {x, y, width, height};
  m_hasInitialRect = 1;
  XLOG(LV_INFO, L"get remember window pos succ,id:{0}").Arg(id);
}

// Takes the configured size as the picture's width and leaves m_hasInitialRect alone. A size of
// 360 gives a portrait picture 640 high; a size of 320 gives a landscape picture 180 high.
void CPreviewBaseDlg::SetDefaultInitialSize() {
  Sql* sql = Sql::Instance();
  const int size = std::clamp<int>(sql->CloudphoneSize(), 150, 999);
  // Writes the clamped value back, so a setting outside 150 to 999 is corrected for later readers
  // as well.
  sql->SetCloudphoneSize(size);
  std::shared_ptr<const DEVICEINFO> device = Device();
  const bool landscape = device && device->landscape != kPortrait;
  m_initialRect.width = size + kPreviewToolbar;
  m_initialRect.height = Rnd(landscape ? size * 9.0 / 16 : size * 16.0 / 9) + kPreviewTitle;
}

void CPreviewBaseDlg::PlaceWindow() {
  std::shared_ptr<const DEVICEINFO> device = Device();
  const int id = device ? device->deviceId : 0;
  const auto& r = m_initialRect;
  if (m_hasInitialRect) {
    XLOG(LV_INFO, L"move window pos,id:{0} x:{1},y:{2}").Arg(id).Arg(r.x).Arg(r.y);
    // A place of exactly 0,0 takes the other branch, which shows the window and lifts it above the
    // ordinary windows by making it topmost for a moment.
    if (r.x != 0 || r.y != 0) {
      ::SetWindowPos(m_hWnd, nullptr, r.x, r.y, r.width, r.height, SWP_NOZORDER);
    } else {
      ::SetWindowPos(m_hWnd, HWND_TOPMOST, 0, 0, r.width, r.height, SWP_SHOWWINDOW);
      ::SetWindowPos(m_hWnd, HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    }
    return;
  }
  XLOG(LV_INFO, L"move window pos,CenterWindow id:{0} ").Arg(id);
  // Centres the window at its old size first, then resizes it around that centre. With edges at
  // 100 and 500 the centre is 300, so a new width of 360 puts the left edge at 120.
  CenterWindow();
  RECT now{};
  GetWindowRect(&now);
  const int cx = (now.left + now.right) / 2, cy = (now.top + now.bottom) / 2;
  ::SetWindowPos(m_hWnd, nullptr, cx - r.width / 2, cy - r.height / 2, r.width, r.height, SWP_NOZORDER);
  if (Sql::Instance()->PositionCentre()) return;
  // Off the corner of every other preview.
  if (MainDlgRef main; main) {
    int dx = 0, dy = 0;
    // dx and dy are an offset from the centred place. If both stay 0 the window is not moved
    // again.
    main.CalcPlayRect(id, m_hWnd, dx, dy);
    if (dx != 0 || dy != 0)
      ::SetWindowPos(m_hWnd, nullptr, cx - r.width / 2 + dx, cy - r.height / 2 + dy, 0, 0, SWP_NOZORDER | SWP_NOSIZE);
  }
}

// ---- remembered position ----

void CPreviewBaseDlg::SavePrewPos(const int* deviceId, const HWND* window, const bool* isMaxWnd, const bool* rotate) {
  // Only the window is tested here. The other three pointers are read without a test, so callers
  // must pass valid ones.
  if (!window || !*window) {
    XLOG(LV_ERR, L"save preview wnd pos fail hwnd is null");
    return;
  }
  RECT r{};
  ::GetWindowRect(*window, &r);
  // A top edge above the screen's origin is stored as 0: a window at -30 comes back at 0.
  // LoadPrewPos applies the same floor to old records.
  const int y = std::max<int>(r.top, 0);
  const int width = r.right - r.left, height = r.bottom - r.top;
  // A minimised or far-off window has no place worth remembering.
  if (r.left < -5000 || width < 120 || height < 120) {
    // Windows parks a minimised window near -32000, which the left-edge limit of -5000 catches.
    // The record saved earlier stays as it was.
    XLOG(LV_INFO, L"窗口坐标获取异常：ID:{0} x:{1},y:{2},w:{3},h:{4}")
        .Arg(*deviceId)
        .Arg(static_cast<long long>(r.left))
        .Arg(y)
        .Arg(width)
        .Arg(height);
    return;
  }
  neb::CJsonObject record;
  record.Add("deviceId", *deviceId);
  record.Add("x", static_cast<int>(r.left));
  record.Add("y", y);
  record.Add("width", width);
  record.Add("height", height);
  // The flag comes from the caller, not from the window. The closing paths pass false;
  // ToggleMaximise passes true while the window still has its normal size, so the record holds the
  // restored rectangle together with the wish to start maximised.
  record.Add("isMaxWnd", *isMaxWnd);
  record.Add("rotate", *rotate);
  Sql* sql = Sql::Instance();
  sql->Set(PositionKey(*deviceId).c_str(), record.ToString().c_str());
  RememberedPositionIds::Instance().Add(sql, std::to_string(*deviceId));
}

// Returns true only when remembering is on and a readable record for this very phone exists. x, y
// and the two flags are written before the id is checked, width and height after it, so callers
// may use the outputs only on true.
bool CPreviewBaseDlg::LoadPrewPos(const int* deviceId, bool* isMaxWnd, int* x, int* y, int* width, int* height,
                                  bool* rotate) {
  Sql* sql = Sql::Instance();
  if (!sql->PositionRemember()) return false;
  std::string text;
  const int ret = sql->Get(PositionKey(*deviceId).c_str(), &text);
  if (ret == -1 || text.empty()) {
    XLOG(LV_ERR, L"get preview wnd pos fail set nRet:{0}, ret:{1}").Arg(ret).Arg(text);
    return false;
  }
  XLOG(LV_INFO, L"get preview wnd pos:{0},info:{1}").Arg(*deviceId).Arg(text);
  neb::CJsonObject record;
  if (!record.Parse(text) || !record.IsObject()) {
    XLOG(LV_ERR, L"get preview wnd pos: parse json error,id:{0}").Arg(*deviceId);
    return false;
  }
  *x = record.GetInt("x", 0);
  *y = std::max(record.GetInt("y", 0), 0);
  *isMaxWnd = record.GetBool("isMaxWnd", false);
  *rotate = record.GetBool("rotate", false);
  // A record without an id reads as 0 and is refused for any other phone id.
  const int recordId = record.GetInt("deviceId", 0);
  if (recordId != *deviceId) {
    XLOG(LV_ERR, L"get preview wnd pos: id is not the same,id:{0},deviceId:{1}").Arg(*deviceId).Arg(recordId);
    return false;
  }
  *width = record.GetInt("width", 0);
  *height = record.GetInt("height", 0);
  return true;
}

// Moves the rectangle without resizing it, so that at least 40 pixels stay within reach on each
// axis. If the monitors can't be read, x and y stay unchanged.
void CPreviewBaseDlg::FitToScreen(int* x, int* y, const int* width, const int* height) {
  std::vector<RECT> monitors;
  if (!GetMonitorRects(monitors, true) || monitors.empty()) {
    XLOG(LV_ERR, L"at create prev wnd, get screen rt fail");
    return;
  }
  // The first entry's left edge and the last entry's right edge serve as the ends of the desktop,
  // which presumes a list ordered from left to right.
  const RECT& first = monitors.front();
  const RECT& last = monitors.back();
  const RECT* monitor = &first;
  // With the desktop starting at 0, a window 400 wide at x -500 ends at -100. It is moved to -360,
  // so its right edge lies at 40.
  if (*x + *width < first.left + 40) {
    *x = first.left + 40 - *width;  // 40 pixels stay visible
  } else if (*x > last.right - 40) {
    *x = last.right - 40;
    // The window now sits at the right end, so the vertical limits below must come from that
    // monitor.
    monitor = &last;
  } else {
    // The monitor under the window's centre gives the vertical limits. If the centre falls on
    // none, the first monitor stays chosen.
    const int centre = *x + *width / 2;
    for (const RECT& m : monitors)
      if (centre >= m.left && centre < m.right) monitor = &m;
  }
  // On a monitor whose bottom is 1080, y can be at most 1040, which keeps the title's top within
  // reach.
  if (*y > monitor->bottom - 40) *y = monitor->bottom - 40;
  if (*y + *height < monitor->top + 40) *y = monitor->top + 40 - *height;
}

// ---- sizing ----

int CPreviewBaseDlg::MacroStripHeight() const {
  // Callers use the result both as a height to subtract and as a test for a running macro
  // recording, so it must be 0 when there is none.
  std::shared_ptr<const DEVICEINFO> device = Device();
  return device && device->isMacroRecord ? kPreviewMacroStrip : 0;
}

// Edits the proposed rectangle in place, and the system then uses the edited one. One dimension
// follows the dragged edge and the other is computed from the picture's ratio, with toolbar, title
// and macro strip kept out of the ratio.
void CPreviewBaseDlg::OnSizing(UINT edge, LPRECT rect) {
  CDialogEx::OnSizing(edge, rect);
  std::shared_ptr<const DEVICEINFO> device = Device();
  const bool portrait = !device || device->landscape == kPortrait;
  const int v = MacroStripHeight();
  const SIZE video = VideoSize();
  // cy is the picture's long side and cx its short side in both orientations, so the formulas
  // below switch on portrait instead of swapping the sizes.
  const long long lng = video.cy, shrt = video.cx;
  if (lng > 0 && shrt > 0) {
    // Left, right and both left corners let the width decide. Top, bottom and both right corners
    // go to the other branch, where the height decides.
    if (edge == WMSZ_LEFT || edge == WMSZ_RIGHT || edge == WMSZ_TOPLEFT || edge == WMSZ_BOTTOMLEFT) {
      // The width decides; the picture never grows past the work area's height.
      RECT area{};
      const int A = GetWindowMonitorRect(m_hWnd, area, true) ? area.bottom - area.top : ::GetSystemMetrics(SM_CYSCREEN);
      const long long limit = A - 40 - kPreviewTitle - v;
      const long long width = rect->right - rect->left;
      // For a 720 by 1280 picture, a picture width of 360 gives a height of 640 in portrait and
      // 202 in landscape, as the division drops the fraction.
      long long p = portrait ? (width - kPreviewToolbar) * lng / shrt : (width - kPreviewToolbar) * shrt / lng;
      if (p > limit) {
        p = limit;
        const long long newWidth = kPreviewToolbar + (portrait ? limit * shrt / lng : limit * lng / shrt);
        // The edge opposite the dragged one must stay put: a right drag keeps the left edge, and
        // the other three cases keep the right edge.
        if (edge == WMSZ_RIGHT)
          rect->right = static_cast<LONG>(rect->left + newWidth);
        else
          rect->left = static_cast<LONG>(rect->right - newWidth);
      }
      rect->bottom = static_cast<LONG>(rect->top + kPreviewTitle + p + v);
    } else {
      // The height decides; the picture stops at its native size.
      const long long p = rect->bottom - rect->top - kPreviewTitle - v;
      long long w = portrait ? p * shrt / lng : p * lng / shrt;
      // Either side reaching its native length stops the growth. For 720 by 1280 in portrait, a
      // height of 1400 would give a width of 787, so the picture is set to 720 by 1280.
      if (portrait ? (w >= shrt || p >= lng) : (w >= lng || p >= shrt)) {
        rect->bottom = static_cast<LONG>(rect->top + kPreviewTitle + (portrait ? lng : shrt) + v);
        w = portrait ? shrt : lng;
      }
      rect->right = static_cast<LONG>(rect->left + kPreviewToolbar + w);
    }
  }
  HWND render = m_renderWnd;
  // Without a playing picture the child window is hidden rather than resized.
  if (!m_playing || !IsLiveWindow(render)) {
    if (IsLiveWindow(render)) HideRenderWhenIdle();
    return;
  }
  RECT c{};
  GetClientRect(&c);
  int width = std::max(0, static_cast<int>(c.right - c.left) - kPreviewToolbar);
  int height = std::max(0, static_cast<int>(c.bottom - c.top) - kPreviewTitle);
  if (v && height > kPreviewMacroStrip) height -= kPreviewMacroStrip;
  // A maximised window is wider than a portrait picture needs, so the child's width is taken from
  // its height: 960 high gives 540 wide at 720 by 1280.
  if (IsMaximised() && portrait && lng > 0) width = static_cast<int>(height * shrt / lng);
  ::SetWindowPos(render, nullptr, 0, kPreviewTitle, width, height, SWP_NOZORDER | SWP_NOACTIVATE);
}

void CPreviewBaseDlg::OnGetMinMaxInfo(MINMAXINFO* info) {
  MONITORINFO mi{};
  mi.cbSize = sizeof mi;
  // Yields null while the window touches no monitor; the primary monitor then supplies the limits.
  HMONITOR monitor = ::MonitorFromWindow(m_hWnd, MONITOR_DEFAULTTONULL);
  if (!monitor) monitor = ::MonitorFromWindow(nullptr, MONITOR_DEFAULTTOPRIMARY);
  if (::GetMonitorInfoW(monitor, &mi)) {
    const LONG w = mi.rcWork.right - mi.rcWork.left, h = mi.rcWork.bottom - mi.rcWork.top;
    // The work area excludes the taskbar, so a maximised window leaves it visible. The same limit
    // holds for dragging.
    info->ptMaxSize = {w, h};
    info->ptMaxTrackSize = {w, h};
    info->ptMaxPosition = {0, 0};
  }
  std::shared_ptr<const DEVICEINFO> device = Device();
  const bool landscape = device && device->landscape != kPortrait;
  const SIZE video = VideoSize();
  const int lng = video.cy, shrt = video.cx;
  // Until the picture's size is known there is no ratio to derive a minimum from, so the system's
  // own minimum stands.
  if (lng > 0 && shrt > 0) {
    const int pictureW = landscape ? lng : shrt, pictureH = landscape ? shrt : lng;
    const LONG other = (kMinSide - kPreviewTitle) * lng / shrt + kPreviewTitle;
    if (pictureH > pictureW)
      info->ptMinTrackSize = {kMinSide, other};
    else
      info->ptMinTrackSize = {other, kMinSide};
  }
  CDialogEx::OnGetMinMaxInfo(info);
}

// ---- the frame: hit-testing, presses and the drags they start ----

bool CPreviewBaseDlg::FrameSizable() const { return !IsMaximised() && !m_keyboardSetShown && !MacroStripHeight(); }

void CPreviewBaseDlg::NoteFrameInput() {
  m_lastInputTick = GetTickCount64();
  // exchange reads and clears the flag in one step, so one quality drop leads to one request to
  // return, however many presses follow.
  if (m_qualityDropped.exchange(0) && !IsClosed()) PostMessage(WM_PREW_SET_QUALITY, 0, kQualityIdleReturn);
}

LRESULT CPreviewBaseDlg::OnNcHitTest(CPoint point) {
  if (FrameSizable()) {
    RECT r{};
    GetWindowRect(&r);
    // HTNOWHERE means the point is on no sizing edge or corner, and the base class then decides.
    if (LRESULT hit = FrameHitTest(r, point, kPreviewFrameEdge, kPreviewFrameCorner); hit != HTNOWHERE) return hit;
  }
  return CDialogEx::OnNcHitTest(point);
}

void CPreviewBaseDlg::OnNcLButtonDown(UINT hitTest, CPoint point) {
  NoteFrameInput();
  // Stays set until OnNcLButtonUp, which for a sizing drag is reached through the message
  // OnSysCommand posts.
  m_ncDragging = 1;
  // The hit codes from HTLEFT (10) to HTBOTTOMRIGHT (17) run in the same order as the sizing
  // directions 1 to 8, so HTBOTTOMRIGHT becomes SC_SIZE + 8.
  if (FrameSizable() && hitTest >= HTLEFT && hitTest <= HTBOTTOMRIGHT)
    SendMessage(WM_SYSCOMMAND, SC_SIZE + (hitTest - HTLEFT + 1), MAKELPARAM(point.x, point.y));
  CDialogEx::OnNcLButtonDown(hitTest, point);
}

// The sizing loop swallows the button's release: the frame's own release
// follows it.
void CPreviewBaseDlg::OnSysCommand(UINT id, LPARAM lParam) {
  // Returns only when the sizing loop has ended, so the release posted below comes after the whole
  // drag.
  CDialogEx::OnSysCommand(id, lParam);
  // The low four bits carry the sizing direction and must be masked off before comparing.
  if ((id & 0xFFF0) == SC_SIZE) PostMessage(WM_NCLBUTTONUP, id, lParam);
}

void CPreviewBaseDlg::OnNcLButtonUp(UINT hitTest, CPoint point) {
  m_ncDragging = 0;
  if (m_playing && IsLiveWindow(m_renderWnd)) {
    // Three pulses, 100 ms apart, tell the render window that sizing has ended.
    StartRelayoutTimer(3, 100);
    ::OutputDebugStringA("----------------OnNcLButtonUp-----------------\n");
  }
  CDialogEx::OnNcLButtonUp(hitTest, point);
}

bool CPreviewBaseDlg::OnStrips(CPoint point) const {
  RECT c{};
  ::GetClientRect(m_hWnd, &c);
  return point.y < kPreviewTitle || point.x > c.right - kPreviewToolbar;
}

// The title and toolbar strips drag the window, maximised too.
void CPreviewBaseDlg::OnLButtonDown(UINT flags, CPoint point) {
  NoteFrameInput();
  // Posing as a caption press hands the drag to the system's move loop. HTCAPTION lies below
  // HTLEFT, so OnNcLButtonDown starts no sizing for it.
  if (OnStrips(point)) PostMessage(WM_NCLBUTTONDOWN, HTCAPTION, MAKELPARAM(point.x, point.y));
  CDialogEx::OnLButtonDown(flags, point);
}

void CPreviewBaseDlg::OnLButtonUp(UINT flags, CPoint point) { CDialogEx::OnLButtonUp(flags, point); }

void CPreviewBaseDlg::OnLButtonDblClk(UINT flags, CPoint point) {
  if (OnStrips(point) && !m_keyboardSetShown) ToggleMaximise();
  CDialogEx::OnLButtonDblClk(flags, point);
}

// ---- maximise and restore ----

bool CPreviewBaseDlg::IsMaximised() const {
  HWND hwnd = GetSafeWindow();
  return hwnd && ::IsZoomed(hwnd);
}

// Restoring happens at once. Maximising goes through a pool task that saves the position and then
// posts the change to the UI thread; maximising first would make the save read the maximised
// rectangle.
void CPreviewBaseDlg::ToggleMaximise() {
  std::shared_ptr<const DEVICEINFO> device = Device();
  HWND hwnd = GetSafeWindow();
  if (!device || !hwnd) return;
  if (device->isMacroRecord) {
    ShowNoticeAsync(kMacroRecordingToast, hwnd);
    return;
  }
  if (IsMaximised()) {
    ::ShowWindow(hwnd, SW_RESTORE);
    UpdateMaxRestoreButton(1);
    SetOrientation(device->landscape);
  } else {
    // The place before maximising is the one to remember.
    std::weak_ptr<CPreviewBaseDlg> weak = weak_from_this();
    // Copied now, so the record describes the phone shown at the click even if the window changes
    // before the task runs.
    const int id = device->deviceId;
    const bool rotate = device->landscape != kPortrait;
    PostAsyncTask([weak, id, rotate] {
      std::shared_ptr<CPreviewBaseDlg> self = weak.lock();
      HWND window = self ? self->GetSafeWindow() : nullptr;
      if (!window) return;
      const bool maximised = true;
      self->SavePrewPos(&id, &window, &maximised, &rotate);
      if (!g_uiThreadDispatcher) return;
      g_uiThreadDispatcher->Post(self->m_uiTaskOwner.Key(), new FunctionRunable([weak] {
                                   std::shared_ptr<CPreviewBaseDlg> preview = weak.lock();
                                   HWND h = preview ? preview->GetSafeWindow() : nullptr;
                                   if (!h) return;
                                   ::ShowWindow(h, SW_SHOWMAXIMIZED);
                                   preview->UpdateMaxRestoreButton(1);
                                 }));
    });
  }
  // When maximising, this runs before the window has grown, since that step is still queued.
  HWND render = m_renderWnd;
  if (IsLiveWindow(render)) ::SetFocus(render);
}

// Brings a minimised or maximised window back to normal size and leaves a normal one alone. Only
// the maximised case needs the button and orientation refreshed.
void CPreviewBaseDlg::RestoreWindow() {
  HWND hwnd = GetSafeWindow();
  if (!hwnd) return;
  if (!IsMaximised()) {
    if (::IsIconic(hwnd)) ::ShowWindow(hwnd, SW_RESTORE);
    return;
  }
  ::ShowWindow(hwnd, SW_RESTORE);
  UpdateMaxRestoreButton(1);
  if (std::shared_ptr<const DEVICEINFO> device = Device()) SetOrientation(device->landscape);
}

// ---- the re-layout pulse ----

void CPreviewBaseDlg::StartRelayoutTimer(int count, int elapseMs) {
  if (!g_uiThreadDispatcher) return;
  // Started from the window's, the push consumer's and pool threads: one
  // start at a time, or two could each see no pulse and arm one, leaving a
  // timer nobody kills.
  std::lock_guard<CheckedMutex> start(m_timerStartLock);
  // A pulse already running is neither restarted nor lengthened; the new count is dropped.
  if (g_uiThreadDispatcher->IsTimerSet(&m_relayoutTimer)) return;
  // Each window counts its own ticks: pulses of other windows at the same
  // time leave this one's whole.
  m_relayoutLeft = count;
  // With a zero interval the count is set but no timer is armed.
  if (elapseMs == 0) return;
  // The timer holds only a weak reference, so a waiting pulse does not keep a closed preview
  // alive.
  std::weak_ptr<CPreviewBaseDlg> weak = weak_from_this();
  g_uiThreadDispatcher->SetTimer(&m_relayoutTimer, static_cast<UINT>(elapseMs), new FunctionRunable([weak] {
                                   // A window going away kills its timer itself.
                                   std::shared_ptr<CPreviewBaseDlg> self = weak.lock();
                                   if (!self) return;
                                   // Copied once, so the test and the post use the same handle
                                   // even if the member changes in between.
                                   HWND render = self->m_renderWnd;
                                   if (self->m_playing && IsLiveWindow(render))
                                     ::PostMessageW(render, WM_EXITSIZEMOVE, 0, 0);
                                   // fetch_sub returns the value before the subtraction. A count
                                   // of 3 yields 3, 2 and 1, so the third tick still posts its
                                   // message and then ends the timer.
                                   if (self->m_relayoutLeft.fetch_sub(1) <= 1)
                                     g_uiThreadDispatcher->KillTimer(&self->m_relayoutTimer);
                                 }));
}
