/*
 * Shows an announcement in a popup that paints itself. SetContent stores title, text and type; the
 * paint handler reads them and wraps the text into the box between the title strip and the bottom
 * strip. A non-empty type turns the bottom strip into a link, and a click there sends the type to
 * the main page. Clicks hide the window, while Esc destroys it. The mouse handlers test the
 * rectangles of DetailsRect and CloseRect, which must stay in step with the positions the paint
 * methods use.
 */
#include "NoticeDlg.h"

#include <gdiplus.h>

#include <memory>
#include <mutex>
#include <vector>

#include "MainDlgServices.h"
#include "NoticePaint.h"
#include "common/json/CJsonObject.h"
#include "common/path_mgr/PathMgr.h"

namespace {

constexpr COLORREF kNoticeStripColor = RGB(49, 48, 47);
// The same colour as kNoticeStripColor, for GDI+: 49, 48, 47 is 0x31, 0x30, 0x2F behind an opaque
// alpha. Change both together, or the close picture's square shows against the strip.
constexpr Gdiplus::ARGB kStripArgb = 0xFF31302F;
constexpr int kStripHeight = 32;
constexpr int kDetailsHeight = 27;
constexpr int kLineStep = 18;

Gdiplus::Font TextFont() { return Gdiplus::Font(L"微软雅黑", 12, Gdiplus::FontStyleRegular, Gdiplus::UnitPixel); }

// No line may begin with one of these.
bool NoLineStart(wchar_t c) {
  return c == L',' || c == L'!' || c == L'.' || c == L'\xFF0C' || c == L'\xFF01' || c == L'\x3002';
}

// The announcement's lines for a box of that height; fit tells how many
// characters of a text fit on one line.
template <class Fit>
std::vector<std::wstring> WrapLines(const std::wstring& content, int height, Fit fit) {
  std::vector<std::wstring> lines;
  std::wstring rest = content;
  for (int n = 0; static_cast<size_t>(n) < content.size() && !rest.empty(); ++n) {
    // A negative count from fit becomes 0, and the next test then ends the wrapping; without it an
    // empty line could reach pop_back.
    size_t fitted = std::min(static_cast<size_t>(std::max(fit(rest), 0)), rest.size());
    if (fitted < 1 || kLineStep * (n + 1) >= height) break;
    // If 10 characters fit and the eleventh is a comma, the line takes 9 and the tenth moves down
    // with the comma. The test for 2 leaves at least one character on the line.
    if (fitted >= 2 && fitted < rest.size() && NoLineStart(rest[fitted])) --fitted;
    std::wstring line = rest.substr(0, fitted);
    if (kLineStep * (n + 2) >= height) {
      // The last line that fits ends in "..." whether or not text remains.
      line.pop_back();
      lines.push_back(line + L"...");
      break;
    }
    lines.push_back(line);
    rest.erase(0, fitted);
  }
  return lines;
}

}  // namespace

IMPLEMENT_DYNAMIC(CNoticeDlg, CDialogEx)

BEGIN_MESSAGE_MAP(CNoticeDlg, CDialogEx)
ON_WM_PAINT()
ON_WM_SIZE()
ON_WM_LBUTTONDOWN()
ON_WM_MOUSEMOVE()
END_MESSAGE_MAP()

void CNoticeDlg::RegisterTemplate() {
  static std::once_flag once;
  std::call_once(once, [] {
    afx::DialogTemplate t;
    t.style = WS_POPUP | WS_SYSMENU;
    t.cx = 190;
    t.cy = 163;
    t.items.push_back({L"STATIC", L"公告", kTitleLabelId, WS_CHILD | WS_VISIBLE, 0, 8, 5, 20, 10});
    // Kept from the form; they take no part.
    t.items.push_back({L"STATIC", L"", 1055, WS_CHILD | WS_DISABLED, 0, 0, 0, 10, 10});
    t.items.push_back({L"STATIC", L"", 1056, WS_CHILD | WS_DISABLED, 0, 0, 0, 10, 10});
    AfxRegisterDialogTemplate(IDD, t);
  });
}

CNoticeDlg::CNoticeDlg() : CDialogEx(IDD, nullptr) { RegisterTemplate(); }

CNoticeDlg::~CNoticeDlg() {
  // The window goes while the label member and its font still exist. WM_SETFONT doesn't hand the
  // font over, so it is deleted here, after its user.
  if (m_hWnd) DestroyWindow();
  if (m_titleFont) ::DeleteObject(m_titleFont);
}

void CNoticeDlg::DoDataExchange(CDataExchange* dx) {
  CDialogEx::DoDataExchange(dx);
  DDX_Control(dx, kTitleLabelId, m_titleLabel);
}

void CNoticeDlg::SetContent(CString title, CString content, std::string type) {
  if (!title.IsEmpty()) m_title = title.GetString();
  m_content = content.GetString();
  m_type = std::move(type);
}

BOOL CNoticeDlg::OnInitDialog() {
  // The base call runs DoDataExchange, which attaches m_titleLabel to its control; the label's
  // handle is used below, so this comes first.
  CDialogEx::OnInitDialog();
  m_resDir = PathMgr::Instance()->GetExeDir() + L"res\\";
  ::SetClassLongPtrW(m_hWnd, GCL_STYLE, static_cast<LONG_PTR>(::GetClassLongPtrW(m_hWnd, GCL_STYLE) | CS_DROPSHADOW));
  if (!m_titleFont)
    m_titleFont = ::CreateFontW(20, 0, 0, 0, FW_BOLD, FALSE, FALSE, FALSE, DEFAULT_CHARSET, 0, 0, 0, 0, L"微软雅黑");
  ::SendMessageW(m_titleLabel.m_hWnd, WM_SETFONT, reinterpret_cast<WPARAM>(m_titleFont), TRUE);
  m_titleLabel.m_textColor = RGB(255, 255, 255);
  m_titleLabel.RedrawBackground();
  if (!m_title.empty()) m_titleLabel.SetWindowText(m_title.c_str());
  return TRUE;
}

// The base OnCancel calls EndDialog, which only hides a modeless dialog, so it isn't called here.
void CNoticeDlg::OnCancel() {
  // Esc ends the window; the browser client makes a new one when needed.
  DestroyWindow();
}

void CNoticeDlg::OnSize(UINT type, int cx, int cy) {
  CDialogEx::OnSize(type, cx, cy);
  if (m_titleLabel.m_hWnd) m_titleLabel.MoveWindow(12, 8, 30, 16, TRUE);
  ::SetWindowRgn(m_hWnd, ::CreateRoundRectRgn(0, 0, cx, cy, 3, 3), TRUE);
  ::RedrawWindow(m_hWnd, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW);
}

RECT CNoticeDlg::DetailsRect() const {
  RECT rc{};
  ::GetClientRect(m_hWnd, &rc);
  return {rc.left + 112, rc.bottom - kDetailsHeight, rc.right - 112, rc.bottom};
}

RECT CNoticeDlg::CloseRect() const {
  RECT rc{};
  ::GetClientRect(m_hWnd, &rc);
  return {rc.right - 30, 8, rc.right - 14, 24};
}

// Returns false only if the off-screen bitmap can't be made, and OnPaint then skips the steps
// after it. An empty type is no failure: the strip is painted plain white.
bool CNoticeDlg::PaintDetailsStrip(HDC dc, int width, int height) {
  if (m_type.empty()) {
    FillSolid(dc, 0, height - kDetailsHeight, width, height, RGB(255, 255, 255));
    return true;
  }
  Gdiplus::Bitmap strip(width, kDetailsHeight, PixelFormat32bppARGB);
  if (strip.GetLastStatus() != Gdiplus::Ok) return false;
  {
    Gdiplus::Graphics g(&strip);
    g.Clear(Gdiplus::Color(0xFFFFFFFF));
    Gdiplus::SolidBrush brush(Gdiplus::Color(0xFFFFB83D));
    const Gdiplus::Font font = TextFont();
    g.DrawString(L"查看详情", 4, &font, Gdiplus::PointF(118, 3), &brush);
  }
  Gdiplus::Graphics(dc).DrawImage(&strip, 0, height - kDetailsHeight);
  return true;
}

bool CNoticeDlg::PaintCloseGlyph(HDC dc, const RECT& rc) {
  const std::wstring path = m_resDir + L"closebtn16.png";
  // A missing picture counts as success, so the announcement text is still painted.
  if (m_resDir.empty() || ::GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES) return true;
  Gdiplus::Bitmap glyph(16, 16, PixelFormat32bppARGB);
  if (glyph.GetLastStatus() != Gdiplus::Ok) return false;
  {
    Gdiplus::Graphics g(&glyph);
    g.Clear(Gdiplus::Color(kStripArgb));
    Gdiplus::Image image(path.c_str());
    g.DrawImage(&image, 0, 0, 16, 16);
  }
  Gdiplus::Graphics(dc).DrawImage(&glyph, static_cast<INT>(rc.right - 30), 8);
  return true;
}

bool CNoticeDlg::PaintContent(HDC dc, int width, int height) {
  // In a 400 by 300 client area the box is 361 by 214. Drawn at 25, 56, it ends at y 270, 3 pixels
  // above the details strip, which starts at 273.
  const int boxWidth = width - 39, boxHeight = height - 86;
  if (boxWidth <= 0 || boxHeight <= 0) return false;
  Gdiplus::Bitmap box(boxWidth, boxHeight, PixelFormat32bppARGB);
  if (box.GetLastStatus() != Gdiplus::Ok) return false;
  {
    Gdiplus::Graphics g(&box);
    g.Clear(Gdiplus::Color(0xFFF0F0F0));
    const Gdiplus::Font font = TextFont();
    Gdiplus::SolidBrush brush(Gdiplus::Color(0xFF666666));
    Gdiplus::StringFormat format;
    format.SetAlignment(Gdiplus::StringAlignmentNear);
    format.SetLineAlignment(Gdiplus::StringAlignmentNear);
    const auto lineHeight = static_cast<Gdiplus::REAL>(font.GetHeight(&g));
    const Gdiplus::RectF oneLine(0, 0, static_cast<Gdiplus::REAL>(boxWidth), lineHeight);
    // The layout is one line high, so fitted is the number of characters from the start of the
    // text that fit on a single line.
    auto fit = [&](const std::wstring& text) {
      Gdiplus::RectF bounds;
      INT fitted = 0, lines = 0;
      g.MeasureString(text.c_str(), static_cast<INT>(text.size()), &font, oneLine, &format, &bounds, &fitted, &lines);
      return static_cast<int>(fitted);
    };
    const std::vector<std::wstring> lines = WrapLines(m_content, boxHeight, fit);
    for (size_t n = 0; n < lines.size(); ++n) {
      const Gdiplus::RectF at(0, static_cast<Gdiplus::REAL>(kLineStep * n), static_cast<Gdiplus::REAL>(boxWidth),
                              lineHeight);
      g.DrawString(lines[n].c_str(), static_cast<INT>(lines[n].size()), &font, at, &format, &brush);
    }
  }
  Gdiplus::Graphics(dc).DrawImage(&box, 25, 56);
  return true;
}

void CNoticeDlg::OnPaint() {
  PAINTSTRUCT ps;
  HDC dc = ::BeginPaint(m_hWnd, &ps);
  RECT rc{};
  ::GetClientRect(m_hWnd, &rc);
  const int l = rc.left, t = rc.top, r = rc.right, b = rc.bottom, height = b - t;
  const COLORREF white = RGB(255, 255, 255);
  FillSolid(dc, l, t, r, t + kStripHeight, kNoticeStripColor);
  FillSolid(dc, l, t + kStripHeight, r, t + 45, white);
  FillSolid(dc, l, t + 45, l + 12, height - kDetailsHeight, white);
  FillSolid(dc, r - 12, t + 45, r, height - kDetailsHeight, white);
  if (PaintDetailsStrip(dc, r - l, height) && PaintCloseGlyph(dc, rc)) PaintContent(dc, r - l, height);
  ::EndPaint(m_hWnd, &ps);
}

void CNoticeDlg::ShowDetails() {
  // Held for the whole call, so the main window can't be destroyed between the test and the last
  // use of its handle. Without a main window the notice is still hidden.
  MainDlgRef dlg;
  if (const HWND main = dlg.PublishedWindow(); ::IsWindow(main)) {
    neb::CJsonObject message;
    message.Add("type", m_type);
    PostToWeb(true, false, message.ToString());
    ::SetForegroundWindow(main);
  }
  ShowWindow(SW_HIDE);
}

void CNoticeDlg::OnLButtonDown(UINT flags, CPoint point) {
  // There is no return in this branch: the close square, at y 8 to 24, lies inside the 32-pixel
  // strip and must still be tested below.
  if (point.y < kStripHeight) {
    HandCursor();
    ::PostMessageW(m_hWnd, WM_NCLBUTTONDOWN, HTCAPTION, MAKELPARAM(point.x, point.y));
  }
  if (!m_type.empty() && CRect(DetailsRect()).PtInRect(point)) {
    ShowDetails();
  } else if (CRect(CloseRect()).PtInRect(point)) {
    ShowWindow(SW_HIDE);
  }
  CDialogEx::OnLButtonDown(flags, point);
}

void CNoticeDlg::OnMouseMove(UINT flags, CPoint point) {
  if ((!m_type.empty() && CRect(DetailsRect()).PtInRect(point)) || CRect(CloseRect()).PtInRect(point)) HandCursor();
  CDialogEx::OnMouseMove(flags, point);
}
