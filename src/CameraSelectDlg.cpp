/*
 * Shows a list of cameras or microphones as a custom-drawn modal dialog and records which one the
 * user takes. SetDeviceList must run before the dialog opens, because OnInitDialog takes the
 * caption, the owner and the number of rows from it. OnPaint draws the frame, buttons and rows and
 * fills the two rectangle maps, which the mouse handlers then search to find what lies under the
 * pointer. A press on a row moves the selection and redraws the rows directly; a press on a button
 * stores the choice and posts WM_CLOSE.
 */
#include "CameraSelectDlg.h"

#include <mutex>

#include "NoticePaint.h"
#include "SkinControls.h"
#include "common/commonfun/DisplayUtil.h"
#include "common/path_mgr/PathMgr.h"
#include "common/ui/LiveWindow.h"

namespace {

constexpr int kWidth = 360;
constexpr int kChooserDragBand = 45;
constexpr DWORD kWhite = 0xFFFFFFFF;
constexpr DWORD kSelectedBack = 0xFFF1F9FF;
constexpr DWORD kSelectedText = 0xFF19A3FE;
constexpr DWORD kHoverBack = 0xFFF7F7F8;
constexpr int kNameFontSize = 15;

// Each row adds 52, the pitch of ItemRect, and an empty list keeps the room of one row: 52 + 120 =
// 172. Three names give 276, so the third row ends at 218, just above the buttons at 276 - 52 =
// 224.
int ChooserHeight(size_t count) { return count < 2 ? 172 : 52 * static_cast<int>(count) + 120; }


}  // namespace

IMPLEMENT_DYNAMIC(CCameraSelectDlg, CDialogEx)

BEGIN_MESSAGE_MAP(CCameraSelectDlg, CDialogEx)
ON_WM_CREATE()
ON_WM_PAINT()
ON_WM_SIZE()
ON_WM_LBUTTONDOWN()
ON_WM_LBUTTONUP()
ON_WM_MOUSEMOVE()
END_MESSAGE_MAP()

void CCameraSelectDlg::RegisterTemplate() {
  static std::once_flag once;
  std::call_once(once, [] {
    afx::DialogTemplate t;
    t.style = WS_POPUP | WS_SYSMENU;
    t.cx = 240;
    t.cy = 115;
    t.items.push_back({L"STATIC", L"选择摄像头", kTitleLabelId, WS_CHILD | WS_VISIBLE, 0, 11, 8, 67, 13});
    AfxRegisterDialogTemplate(IDD, t);
  });
}

CCameraSelectDlg::CCameraSelectDlg() : CDialogEx(IDD, nullptr) { RegisterTemplate(); }

CCameraSelectDlg::~CCameraSelectDlg() {
  // The window goes first, so that the label is gone before the font it draws with is deleted.
  if (m_hWnd) DestroyWindow();
  if (m_titleFont) ::DeleteObject(m_titleFont);
}

void CCameraSelectDlg::DoDataExchange(CDataExchange* dx) {
  CDialogEx::DoDataExchange(dx);
  DDX_Control(dx, kTitleLabelId, m_titleLabel);
}

void CCameraSelectDlg::SetDeviceList(const HWND& owner, const std::vector<std::wstring>& names, bool isCamera,
                                     int selectedIndex) {
  m_isCamera = isCamera;
  if (!isCamera) m_caption = L"选择麦克风";
  m_selectedIndex = selectedIndex;
  m_hOwner = owner;
  for (const auto& name : names) {
    m_names.push_back(name);
    m_nameSet.insert(name);
  }
}

int CCameraSelectDlg::OnCreate(LPCREATESTRUCTW cs) { return OnCreateRoundCorners(this, cs); }

BOOL CCameraSelectDlg::PreTranslateMessage(MSG* msg) {
  if (IsFilteredDialogKey(msg)) return TRUE;
  return CDialogEx::PreTranslateMessage(msg);
}

BOOL CCameraSelectDlg::OnInitDialog() {
  // The base call runs DoDataExchange, which attaches m_titleLabel; the font and text below need
  // its handle.
  CDialogEx::OnInitDialog();
  if (!m_titleFont)
    m_titleFont = ::CreateFontW(20, 0, 0, 0, FW_BOLD, FALSE, FALSE, FALSE, DEFAULT_CHARSET, 0, 0, 0, 0, L"微软雅黑");
  ::SendMessageW(m_titleLabel.m_hWnd, WM_SETFONT, reinterpret_cast<WPARAM>(m_titleFont), TRUE);
  m_titleLabel.m_textColor = RGB(0, 0, 0);
  m_titleLabel.SetWindowText(m_caption.c_str());
  m_resDir = PathMgr::Instance()->GetExeDir() + L"res\\";

  const int height = ChooserHeight(m_names.size());
  RECT area{};
  if (m_hOwner) {
    ::GetWindowRect(m_hOwner, &area);
  } else {
    GetWindowMonitorRect(m_hWnd, area, true);
  }
  // With an owner spanning 100 to 900, cx is 500 and the chooser's left edge lands at 500 - 180 =
  // 320. Without an owner, the monitor's rectangle takes its place.
  const int cx = (area.left + area.right) / 2;
  const int cy = (area.top + area.bottom) / 2;
  MoveWindow(cx - kWidth / 2, cy - height / 2, kWidth, height, TRUE);
  Invalidate();
  if (IsLiveWindow(m_hOwner))
    ::SetWindowLongPtrW(m_hWnd, GWLP_HWNDPARENT, reinterpret_cast<LONG_PTR>(m_hOwner));
  return TRUE;
}

// WM_SIZE can arrive before OnInitDialog has attached the label, hence the handle test. The region
// belongs to the system after SetWindowRgn and must not be deleted here.
void CCameraSelectDlg::OnSize(UINT type, int cx, int cy) {
  CDialogEx::OnSize(type, cx, cy);
  ::SetWindowRgn(m_hWnd, ::CreateRoundRectRgn(0, 0, cx, cy, 5, 5), TRUE);
  if (m_titleLabel.m_hWnd) m_titleLabel.MoveWindow(16, 12, 100, 20, TRUE);
}

// Rows are 48 high at a pitch of 52: row 0 spans y 66 to 114 and row 1 starts at 118. The 4 pixels
// between them belong to no row. IconRect and NameRect build on the same n, so the three must
// change together.
RECT CCameraSelectDlg::ItemRect(int i) {
  const int n = 99 + 52 * i;
  return {24, n - 33, 336, n + 15};
}

RECT CCameraSelectDlg::IconRect(int i) {
  const int n = 99 + 52 * i;
  return {32, n - 21, 56, n + 3};
}

RECT CCameraSelectDlg::NameRect(int i) {
  const int n = 99 + 52 * i;
  return {68, n - 18, 328, n};
}

void CCameraSelectDlg::PaintItem(int i, ItemStyle style) {
  const std::wstring& name = m_names[static_cast<size_t>(i)];
  const wchar_t* normalIcon = m_isCamera ? L"camera_nomal.png" : L"microphone_nomal.png";
  switch (style) {
    case ItemStyle::kNormal:
      DrawImageToWindow(m_hWnd, ItemRect(i), L"", kWhite);
      DrawImageToWindow(m_hWnd, IconRect(i), Skin(normalIcon), kWhite);
      DrawTextToWindow(m_hWnd, NameRect(i), name, kNameFontSize, m_textColor, kWhite, 0);
      break;
    case ItemStyle::kHover:
      DrawImageToWindow(m_hWnd, ItemRect(i), Skin(L"camera_hot_bk.png"), kWhite);
      DrawImageToWindow(m_hWnd, IconRect(i), Skin(normalIcon), kHoverBack);
      DrawTextToWindow(m_hWnd, NameRect(i), name, kNameFontSize, 0xFF000000, kHoverBack, 0);
      break;
    case ItemStyle::kSelected:
      DrawImageToWindow(m_hWnd, ItemRect(i), Skin(L"camera_select_bk.png"), kWhite);
      DrawImageToWindow(m_hWnd, IconRect(i), Skin(m_isCamera ? L"camera_select.png" : L"microphone_select.png"),
                        kSelectedBack);
      DrawTextToWindow(m_hWnd, NameRect(i), name, kNameFontSize, kSelectedText, kSelectedBack, 0);
      break;
  }
}

void CCameraSelectDlg::OnPaint() {
  PAINTSTRUCT ps;
  HDC dc = ::BeginPaint(m_hWnd, &ps);
  RECT rc{};
  ::GetClientRect(m_hWnd, &rc);
  const int l = rc.left, t = rc.top, r = rc.right, b = rc.bottom;
  const COLORREF line = RGB(0xEF, 0xEF, 0xEF);
  FillSolid(dc, l, t, r, t + 43, RGB(255, 255, 255));
  FillSolid(dc, l, t + 43, r, t + 44, line);
  FillSolid(dc, l, t + 44, r, b, RGB(255, 255, 255));
  FillSolid(dc, l, t, l + 2, b, line);
  FillSolid(dc, l, t, r, t + 2, line);
  FillSolid(dc, r - 3, t, r, b, line);
  FillSolid(dc, l, b - 3, r, b, line);

  // In a 360 by 276 client area ok becomes {188, 224, 336, 260}. The names are the keys
  // OnLButtonDown gets back from NameAt, and only ok is told apart there.
  const struct {
    const wchar_t* name;
    const wchar_t* file;
    RECT rect;
  } buttons[] = {
      {L"closebtn20", L"closebtn20.png", {r - 32, 12, r - 12, 32}},
      {L"cancel", L"cancel.png", {l + 24, b - 52, l + 172, b - 16}},
      {L"ok", L"ok.png", {r - 172, b - 52, r - 24, b - 16}},
  };
  for (const auto& button : buttons) {
    DrawImageToWindow(m_hWnd, button.rect, Skin(button.file), m_backColor);
    m_buttonRects[button.name] = button.rect;
  }

  for (int i = 0; i < static_cast<int>(m_names.size()); ++i) {
    m_itemRects[m_names[static_cast<size_t>(i)]] = ItemRect(i);
    if (i == m_selectedIndex) {
      // Takes the name from the index, so the two must change together; an index outside the list
      // leaves the name as it was and no row highlighted.
      m_selectedName = m_names[static_cast<size_t>(i)];
      PaintItem(i, ItemStyle::kSelected);
    } else {
      // An unselected item has no background picture: the white of the page.
      DrawImageToWindow(m_hWnd, IconRect(i), Skin(m_isCamera ? L"camera_nomal.png" : L"microphone_nomal.png"), kWhite);
      DrawTextToWindow(m_hWnd, NameRect(i), m_names[static_cast<size_t>(i)], kNameFontSize, m_textColor, kWhite, 0);
    }
  }
  ::EndPaint(m_hWnd, &ps);
}

const std::wstring* CCameraSelectDlg::NameAt(const std::map<std::wstring, RECT>& rects, POINT pt) {
  for (const auto& [name, rect] : rects)
    if (::PtInRect(&rect, pt)) return &name;
  return nullptr;
}

void CCameraSelectDlg::RepaintUnselected(const std::wstring* hover, const std::wstring* normal) {
  for (int i = 0; i < static_cast<int>(m_names.size()); ++i) {
    const std::wstring& name = m_names[static_cast<size_t>(i)];
    if (name == m_selectedName) continue;
    if (hover && name == *hover) {
      PaintItem(i, ItemStyle::kHover);
    } else if (!normal || name == *normal) {
      PaintItem(i, ItemStyle::kNormal);
    }
  }
}

void CCameraSelectDlg::OnLButtonDown(UINT flags, CPoint point) {
  // The window has no caption bar, so a press in the top band is passed on as one on a caption,
  // which starts a move. The close button lies in this band too, so the button test still follows.
  if (point.y < kChooserDragBand) {
    HandCursor();
    ::PostMessageW(m_hWnd, WM_NCLBUTTONDOWN, HTCAPTION, MAKELPARAM(point.x, point.y));
  }
  if (const std::wstring* button = NameAt(m_buttonRects, point)) {
    m_choice = *button == L"ok" ? m_selectedName : std::wstring();
    ::PostMessageW(m_hWnd, WM_CLOSE, 0, 0);
    HandCursor();
  } else if (const std::wstring* item = NameAt(m_itemRects, point)) {
    if (m_nameSet.count(*item)) {
      m_selectedName = *item;
      for (size_t i = 0; i < m_names.size(); ++i) {
        if (m_names[i] == m_selectedName) {
          m_selectedIndex = static_cast<int>(i);
          break;
        }
      }
      for (int i = 0; i < static_cast<int>(m_names.size()); ++i)
        if (m_names[static_cast<size_t>(i)] != m_selectedName) PaintItem(i, ItemStyle::kNormal);
      PaintItem(m_selectedIndex, ItemStyle::kSelected);
    }
    HandCursor();
  }
  CDialogEx::OnLButtonDown(flags, point);
}

void CCameraSelectDlg::OnLButtonUp(UINT flags, CPoint point) {
  if (NameAt(m_buttonRects, point) || NameAt(m_itemRects, point)) HandCursor();
  CDialogEx::OnLButtonUp(flags, point);
}

void CCameraSelectDlg::OnMouseMove(UINT flags, CPoint point) {
  if (NameAt(m_buttonRects, point)) HandCursor();
  const std::wstring* item = NameAt(m_itemRects, point);
  if (item) {
    if (!(m_overItem && m_hoveredName == *item)) {
      if (*item != m_selectedName) {
        // Going from row A straight to row B paints A normal and B in hover style; a selected row
        // is left alone by RepaintUnselected.
        const std::wstring previous = m_hoveredName;
        RepaintUnselected(item, &previous);
      }
      m_hoveredName = *item;
    }
    HandCursor();
  } else {
    m_hoveredName.clear();
    // m_overItem still tells of the previous move here, so the rows are reset once on leaving, not
    // on every move over blank space.
    if (m_overItem) RepaintUnselected(nullptr, nullptr);
  }
  m_overItem = item != nullptr;
  CDialogEx::OnMouseMove(flags, point);
}
