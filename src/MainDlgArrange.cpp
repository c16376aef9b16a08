// Arrangement of the open previews in rows (six layouts: sizes kept or
// fitted into cells, on the earliest preview's monitor or across all
// monitors) and the cascade offset of a preview being placed.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <memory>
#include <new>
#include <thread>
#include <vector>

#include "MainDlg.h"
#include "PreviewTavroDlg.h"
#include "common/cef/ArrangeOptions.h"
#include "common/commonfun/DisplayUtil.h"
#include "common/ui/UiThreadDispatcher.h"
#include "common/xlog/XLog.h"

namespace {

// The two steps differ by one pixel, so the x and y offsets after n diagonal steps are n*40 and
// n*41; three steps give 120 and 123.
constexpr int kCascadeStepX = 40;
constexpr int kCascadeStepY = 41;

// Half away from zero.
int RoundToInt(double v) { return static_cast<int>(std::lround(v)); }

// Rounds up: 5 windows at 2 per row give (5 + 1) / 2 = 3 rows. perRow is a divisor here, so it
// must be above zero, which ArrangePrewWnds checks before it picks a layout.
int RowCount(int windows, int perRow) { return (windows + perRow - 1) / perRow; }

// The picture's displayed width over its height.
double Ratio(const PrewArrangeInfo& info, bool landscape) {
  // The video's width and height are taken as those of the upright picture, so a window lying on
  // its side uses the inverse. Callers decide that from the window's current shape, wider than
  // high, and not from the video.
  return landscape ? info.videoHeight / info.videoWidth : info.videoWidth / info.videoHeight;
}

// The width of a window cellHeight high whose picture keeps its shape.
int WidthForHeight(const PrewArrangeInfo& info, bool landscape, int cellHeight) {
  // Only the picture scales. The title comes off the height before the ratio is applied and the
  // toolbar is added to the width after it. A cell 640 high with title 40, toolbar 50 and ratio
  // 0.5 gives 600 * 0.5 + 50 = 350.
  return RoundToInt((cellHeight - info.titleHeight) * Ratio(info, landscape)) + info.toolbarWidth;
}

// The largest window of the picture's shape in a cell.
SIZE FittedSize(const PrewArrangeInfo& info, bool landscape, int cellWidth, int cellHeight) {
  // The full cell height is tried first; the width becomes the limit only when the result is too
  // wide.
  SIZE s{WidthForHeight(info, landscape, cellHeight), cellHeight};
  if (s.cx > cellWidth) {
    s.cx = cellWidth;
    // The inverse of WidthForHeight: toolbar off the width, back through the ratio, title added
    // again. With title 40, toolbar 50 and ratio 0.5, a cell 300 wide and 640 high first gives
    // 350, which is too wide, so the window becomes 300 by 250 / 0.5 + 40 = 540.
    s.cy = RoundToInt((cellWidth - info.toolbarWidth) / Ratio(info, landscape)) + info.titleHeight;
  }
  return s;
}

// HWND_TOP with no flags raises and activates the window as it moves it, so where windows overlap
// the one placed later lies above the earlier one.
void PlaceWindow(HWND wnd, int x, int y, int width, int height, bool foreground) {
  ::SetWindowPos(wnd, HWND_TOP, x, y, width, height, 0);
  if (foreground) ::SetForegroundWindow(wnd);
}

// Counts the windows of the current row; true when the row is complete.
class RowCounter {
 public:
  explicit RowCounter(int perRow) : m_perRow(perRow) {}
  bool Next() {
    // With three per row the calls return false, false, true. The count then starts again at zero,
    // so one counter serves all rows. Call it exactly once per placed window, after the placing.
    if (++m_placed < m_perRow) return false;
    m_placed = 0;
    return true;
  }

 private:
  int m_perRow;
  int m_placed = 0;
};

// The render child fits its picture to the new size once the move is done.
void AsyncRefitRenderWindow(HWND render) {
  // The handle is captured by value because the task runs after this function has returned.
  // Without a dispatcher the refit is left out.
  if (g_uiThreadDispatcher)
    g_uiThreadDispatcher->PostLater(100, new FunctionRunable([render] { ::PostMessageW(render, WM_EXITSIZEMOVE, 0, 0); }));
}

// The layouts on one monitor work on the monitor of the earliest opened
// preview; false (logged) when there is none.
bool FirstWindowArea(const PrewArrangeMap& previews, const ArrangeOptions& options, RECT& area) {
  // The layout has no fallback to a later id: if the first one has no entry in the map, nothing is
  // moved. The map holds just the previews that passed the checks in ArrangePrewWnds.
  if (options.order.empty()) {
    XLOG(LV_INFO, L"arrange cp, sort 1, get devices id fail");
    return false;
  }
  const int first = options.order.front();
  auto it = previews.find(first);
  if (it == previews.end()) {
    XLOG(LV_INFO, L"arrange cp, sort 1, get hwnd fail id:{0}").Arg(first);
    return false;
  }
  if (!GetWindowMonitorRect(it->second.wnd, area, true)) {
    XLOG(LV_ERR, L"arrange cp,sort 1, get desktop rt fail");
    return false;
  }
  return true;
}

// Work areas of all monitors, left to right; false (logged) when none.
bool AllAreas(std::vector<RECT>& areas, const wchar_t* failure) {
  // Success promises at least one area. The layouts rely on that when they read areas[0], front()
  // and the last element without a check.
  if (!GetMonitorRects(areas, true) || areas.empty()) {
    XLOG(LV_ERR, failure);
    return false;
  }
  return true;
}

}  // namespace

// Takes the options by value because the opening order is appended to them here. The layouts then
// read the extended copy, and ids the caller had already put in the list stay in front.
void CMainDlg::ArrangePrewWnds(ArrangeOptions options) {
  if (const HWND self = PublishedWindow(); !self || !::IsWindow(self)) {
    XLOG(LV_ERR, L"arrange cp fail, main wnd is not exist");
    return;
  }
  const std::vector<int> order = OpenOrder();
  options.order.insert(options.order.end(), order.begin(), order.end());
  PrewArrangeMap previews;
  // Only geometry and handles are copied under the registry's lock. Moving a window waits for its
  // thread, which may itself need that lock, so the layouts run on this snapshot after it is
  // released.
  m_previewRegistry.WithPreviews([&](const PreviewMap& open) {
    for (auto& [id, preview] : open) {
      HWND wnd = preview->GetSafeWindow();
      if (!wnd || !::IsWindow(wnd) || !preview->Device()) continue;
      previews[id] = PrewArrangeInfo{preview->ArrangeGeometry(), wnd};
    }
  });
  if (previews.empty()) {
    XLOG(LV_ERR, L"arrange cp fail, cp windows is empty");
    return;
  }
  // This and the empty check above protect the divisions in the layouts: with at least one window
  // and one per row, the row count and the column count are both 1 or more.
  if (options.eachRowSize <= 0) {
    XLOG(LV_ERR, L"arrange cp fail, each row size low of 0");
    return;
  }
  // Kept sizes have two layouts, on one monitor or across them. notAllowExceScreen matters only
  // for fitted sizes, where it chooses between fitting both width and height and fitting the
  // height alone.
  if (!options.autoSize) {
    XLOG(LV_INFO, L"arrange cp, can not auto size");
    if (options.showAtMainWindow)
      ArrangeKeepSizeOnScreen(previews, options);
    else
      ArrangeKeepSizeAllScreens(previews, options);
  } else {
    XLOG(LV_INFO, L"arrange cp, can auto size");
    if (options.notAllowExceScreen)
      options.showAtMainWindow ? ArrangeFitOnScreen(previews, options) : ArrangeFitAllScreens(previews, options);
    else
      options.showAtMainWindow ? ArrangeFitHeightOnScreen(previews, options)
                               : ArrangeFitHeightAllScreens(previews, options);
  }
  // Goes over the whole snapshot and not the order list, and runs even when the layout gave up
  // early.
  for (auto& [id, info] : previews)
    if (info.renderWnd) AsyncRefitRenderWindow(info.renderWnd);
}

void CMainDlg::RestorePrewWnd(int deviceId) {
  // The shared pointer keeps the preview alive while it is being restored. An id the registry
  // finds no usable preview for is ignored.
  if (std::shared_ptr<CPreviewTavroDlg> preview = m_previewRegistry.FindUsable(deviceId)) preview->RestoreWindow();
}

namespace {

// Visits the arranged windows in opening order, each restored and with its
// current size; ids without a window are skipped.
void ForEachWindow(CMainDlg* dlg, const PrewArrangeMap& previews, const ArrangeOptions& options,
                   const std::function<void(const PrewArrangeInfo&, SIZE)>& visit) {
  for (int id : options.order) {
    auto it = previews.find(id);
    if (it == previews.end()) continue;
    // Restoring comes before measuring, since the rectangle of a minimised window is not its
    // normal size. The layouts take both the kept size and the landscape test from this
    // measurement.
    dlg->RestorePrewWnd(id);
    RECT r{};
    ::GetWindowRect(it->second.wnd, &r);
    visit(it->second, SIZE{r.right - r.left, r.bottom - r.top});
  }
}

// The walk of the layouts across monitors: rows flow from the leftmost
// monitor rightwards, each monitor keeping its own row top and height.
void WalkAcrossMonitors(CMainDlg* dlg, const PrewArrangeMap& previews, const ArrangeOptions& options,
                        const std::vector<RECT>& areas, const std::function<SIZE(const PrewArrangeInfo&, SIZE)>& sizeOf) {
  const int M = static_cast<int>(areas.size());
  // The trailing parentheses zero the array, so each monitor starts with an empty row. A failed
  // allocation yields null instead of an exception, and the layout is then dropped before a window
  // has moved.
  std::unique_ptr<int[]> rowHeight(new (std::nothrow) int[M]());
  if (!rowHeight) {
    XLOG(LV_ERR, L"arrange cp,sort 2, new pmb fail");
    return;
  }
  std::unique_ptr<int[]> rowTop(new (std::nothrow) int[M]());
  if (!rowTop) {
    XLOG(LV_ERR, L"arrange cp,sort 2, new pmt fail");
    return;
  }
  for (int k = 0; k < M; ++k) rowTop[k] = areas[k].top;
  int x = areas[0].left, cur = 0;
  RowCounter row(options.eachRowSize);
  ForEachWindow(dlg, previews, options, [&](const PrewArrangeInfo& info, SIZE now) {
    const int k = cur < M ? cur : 0;
    const SIZE s = sizeOf(info, now);
    PlaceWindow(info.wnd, x, rowTop[k], s.cx, s.cy, true);
    // A window that starts at or beyond this monitor's right edge does not count towards the
    // height of its row.
    if (x < areas[k].right && s.cy > rowHeight[k]) rowHeight[k] = s.cy;
    if (row.Next()) {
      // The row top moves down only while the new top is still above the bottom edge. Otherwise
      // the next row is laid over this one, so that its windows still start on the monitor.
      if (rowTop[k] + rowHeight[k] < areas[k].bottom) rowTop[k] += rowHeight[k];
      rowHeight[k] = 0;
      cur = 0;
      x = areas[0].left;
      return;
    }
    const int nx = x + s.cx;
    if (nx > areas[k].right) {
      // The row moves on to the next monitor, so this one's row top advances now; the end of the
      // row advances only the monitor it ends on. With two monitors 1000 wide, three per row and
      // windows 600 by 400, the second window spans 600 to 1200, the first monitor's top drops by
      // 400, and the third window starts at 1200 on the second monitor. The last monitor is left
      // to the row's end, or it would advance twice.
      if (rowTop[k] + rowHeight[k] < areas[k].bottom && k < M - 1) rowTop[k] += rowHeight[k];
      cur = k + 1 < M ? k + 1 : k;
    } else {
      cur = k;
    }
    // At the right end of the last monitor x stops moving, so further windows of the row are
    // stacked at the same place instead of starting off screen.
    if (nx < areas[M - 1].right) x = nx;
  });
}

}  // namespace

void CMainDlg::ArrangeKeepSizeOnScreen(const PrewArrangeMap& previews, const ArrangeOptions& options) {
  XLOG(LV_INFO, L"arrange cp, sort 1");
  RECT area{};
  if (!FirstWindowArea(previews, options, area)) return;
  int x = area.left, y = area.top, rowMax = 0;
  RowCounter row(options.eachRowSize);
  ForEachWindow(this, previews, options, [&](const PrewArrangeInfo& info, SIZE s) {
    PlaceWindow(info.wnd, x, y, s.cx, s.cy, true);
    rowMax = std::max<int>(rowMax, s.cy);
    // On an area 1000 wide starting at 0, windows 400 wide go to 0, 400 and 800; 1200 would be
    // outside, so a fourth in the row is placed at 800 as well.
    if (x + s.cx < area.right) x += s.cx;
    if (row.Next()) {
      if (y + rowMax < area.bottom) y += rowMax;
      x = area.left;
      rowMax = 0;
    }
  });
}

void CMainDlg::ArrangeKeepSizeAllScreens(const PrewArrangeMap& previews, const ArrangeOptions& options) {
  XLOG(LV_INFO, L"arrange cp, sort 2");
  std::vector<RECT> areas;
  if (!AllAreas(areas, L"arrange cp,sort 2, get screen rt fail")) return;
  // Returning the measured size unchanged is what makes this the layout that keeps sizes; the walk
  // itself is shared with the fitted one.
  WalkAcrossMonitors(this, previews, options, areas, [](const PrewArrangeInfo&, SIZE now) { return now; });
}

void CMainDlg::ArrangeFitOnScreen(const PrewArrangeMap& previews, const ArrangeOptions& options) {
  XLOG(LV_INFO, L"arrange cp, sort 3");
  RECT area{};
  if (!FirstWindowArea(previews, options, area)) return;
  const int N = static_cast<int>(previews.size()), E = options.eachRowSize;
  const int cellHeight = (area.bottom - area.top) / RowCount(N, E);
  // A row that cannot be filled gets wider cells. On an area 1920 by 1040, five windows at three
  // per row get cells of 640 by 520, while two windows get 960 by 1040.
  const int cellWidth = (area.right - area.left) / (N < E ? N : E);
  int x = area.left, y = area.top, rowMax = 0;
  RowCounter row(E);
  ForEachWindow(this, previews, options, [&](const PrewArrangeInfo& info, SIZE now) {
    const SIZE s = FittedSize(info, now.cx > now.cy, cellWidth, cellHeight);
    PlaceWindow(info.wnd, x, y, s.cx, s.cy, false);
    rowMax = std::max<int>(rowMax, s.cy);
    // Steps by the fitted width, which is at most the cell width, so narrow windows stand side by
    // side without gaps and the spare room stays at the right.
    x += s.cx;
    if (row.Next()) {
      y += rowMax;
      x = area.left;
      rowMax = 0;
    }
  });
}

namespace {
struct AllAreasExtent {
  int totalWidth = 0;
  int minHeight = 0;
};
// Needs a non-empty list. Work areas of 1920 by 1040 and 1280 by 984 give a total width of 3200
// and a minimum height of 984.
AllAreasExtent ExtentOf(const std::vector<RECT>& areas) {
  AllAreasExtent e;
  e.minHeight = areas.front().bottom - areas.front().top;
  for (const RECT& a : areas) {
    e.totalWidth += a.right - a.left;
    e.minHeight = std::min<int>(e.minHeight, a.bottom - a.top);
  }
  return e;
}
}  // namespace

void CMainDlg::ArrangeFitAllScreens(const PrewArrangeMap& previews, const ArrangeOptions& options) {
  XLOG(LV_INFO, L"arrange cp, sort 4");
  std::vector<RECT> areas;
  if (!AllAreas(areas, L"arrange cp,sort 4, get screen rt fail")) return;
  const AllAreasExtent e = ExtentOf(areas);
  const int N = static_cast<int>(previews.size()), E = options.eachRowSize;
  // The lowest monitor sets the cell height, so the same number of rows has room on the higher
  // ones too.
  const int cellHeight = e.minHeight / RowCount(N, E);
  const int cellWidth = e.totalWidth / (N < E ? N : E);
  WalkAcrossMonitors(this, previews, options, areas, [&](const PrewArrangeInfo& info, SIZE now) {
    return FittedSize(info, now.cx > now.cy, cellWidth, cellHeight);
  });
}

void CMainDlg::ArrangeFitHeightOnScreen(const PrewArrangeMap& previews, const ArrangeOptions& options) {
  XLOG(LV_INFO, L"arrange cp, sort 5");
  RECT area{};
  if (!FirstWindowArea(previews, options, area)) return;
  const int cellHeight = (area.bottom - area.top) / RowCount(static_cast<int>(previews.size()), options.eachRowSize);
  int x = area.left, y = area.top;
  RowCounter row(options.eachRowSize);
  ForEachWindow(this, previews, options, [&](const PrewArrangeInfo& info, SIZE now) {
    // Width follows from height with no upper limit, so a row may run past the right edge; the
    // test below only stops x from leaving the area.
    const int width = WidthForHeight(info, now.cx > now.cy, cellHeight);
    PlaceWindow(info.wnd, x, y, width, cellHeight, true);
    if (x + width < area.right) x += width;
    if (row.Next()) {
      y += cellHeight;
      x = area.left;
    }
  });
}

void CMainDlg::ArrangeFitHeightAllScreens(const PrewArrangeMap& previews, const ArrangeOptions& options) {
  XLOG(LV_INFO, L"arrange cp, sort 6");
  std::vector<RECT> areas;
  if (!AllAreas(areas, L"arrange cp,sort 6, get screen rt fail")) return;
  const AllAreasExtent e = ExtentOf(areas);
  const int cellHeight = e.minHeight / RowCount(static_cast<int>(previews.size()), options.eachRowSize);
  const int left = areas[0].left;
  // Unlike the walk across monitors, this layout keeps a single row top for all of them, starting
  // at the top of the leftmost monitor.
  int x = left, y = areas[0].top;
  RowCounter row(options.eachRowSize);
  ForEachWindow(this, previews, options, [&](const PrewArrangeInfo& info, SIZE now) {
    const int width = WidthForHeight(info, now.cx > now.cy, cellHeight);
    PlaceWindow(info.wnd, x, y, width, cellHeight, true);
    // Treats the monitors as one strip. The left edge is part of the limit because it can be
    // negative: from -1280 with a total width of 3200 the strip ends at 1920.
    if (x + width < left + e.totalWidth) x += width;
    if (row.Next()) {
      y += cellHeight;
      x = left;
    }
  });
}

// ---- the cascade ----

namespace {
// Steps diagonally from the window's own corner while that corner meets
// another preview's, starting a new column 40 pixels further right, back at
// its own height, when it would come within 41 pixels of the bottom.
void FindCascadeOffset(const RECT& rect, const std::vector<RECT>& others, LONG bottom, int& dx, int& dy, int column) {
  for (;;) {
    // With the top at 100 and the bottom at 200, offsets 0 and 41 pass, but 82 gives 100 + 82 + 41
    // = 223, so the search goes on at dx 40, dy 0, and the next column will be 80. The column
    // replaces dx, it is not added to it.
    if (rect.top + dy + kCascadeStepY > bottom) {
      dx = column * kCascadeStepX;
      dy = 0;
      ++column;
    }
    const LONG x = rect.left + dx, y = rect.top + dy;
    bool taken = false;
    // Only an identical top-left corner counts as taken; windows that merely overlap do not.
    for (const RECT& o : others) taken = taken || (o.left == x && o.top == y);
    if (!taken) return;
    dx += kCascadeStepX;
    dy += kCascadeStepY;
  }
}
}  // namespace

void CMainDlg::CalcPlayRect(const int& deviceId, const HWND& wnd, int& dx, int& dy) {
  // On a missing window or a non-positive id the caller's offsets stay as they were.
  if (!wnd || deviceId <= 0) return;
  RECT rect{};
  ::GetWindowRect(wnd, &rect);
  XLOG(LV_INFO, L"start lock calc play rect id:{0} ").Arg(deviceId);
  std::vector<RECT> others;
  m_previewRegistry.WithPreviews([&](const PreviewMap& previews) {
    for (auto& [id, preview] : previews) {
      // The window's own entry must be left out, or its corner would always count as taken by
      // itself.
      if (id == deviceId || preview->IsClosed()) continue;
      if (HWND other = preview->GetSafeWindow()) {
        RECT r{};
        ::GetWindowRect(other, &r);
        others.push_back(r);
      }
    }
  });
  XLOG(LV_INFO, L"end lock calc play rect id:{0} ").Arg(deviceId);
  RECT work{};
  // The limit comes from the main window's monitor, not the preview's. If it cannot be read, the
  // bottom is 0, and a window at or below the top of the primary screen then moves only sideways,
  // a column at a time.
  const LONG bottom = GetWindowMonitorRect(PublishedWindow(), work, true) ? work.bottom : 0;
  XLOG(LV_INFO, L"start calc play rect ex id:{0} ").Arg(deviceId);
  // dx and dy go in as the starting offset and come out as the offset from the window's present
  // corner, not as a screen position. The window is not moved here.
  FindCascadeOffset(rect, others, bottom, dx, dy, 1);
  XLOG(LV_INFO, L"end calc play rect ex id:{0} ").Arg(deviceId);
}
