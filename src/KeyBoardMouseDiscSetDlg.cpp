/*
 * Shows a half-transparent popup with three options for one key item, drawn by hand instead of
 * built from child controls. RunPopup copies the item's flags into the popup and runs it modally;
 * clicks change only these copies. A timer keeps redrawing while the popup is in front, and once
 * it loses the foreground the flags go back through onResult and the popup closes. DrawOptions
 * also records the rectangles that the mouse handlers test, so nothing can be hit before the first
 * drawing.
 */
#include "KeyBoardMouseDiscSetDlg.h"

#include <gdiplus.h>

#include <memory>
#include <mutex>

#include "KeyBoardSetDlg.h"
#include "OverlayCanvas.h"
#include "common/commonfun/DisplayUtil.h"
#include "common/path_mgr/PathMgr.h"

namespace {

// The texts also serve as keys of hitRects, with "png" added for the check box, so no two may be
// equal.
const wchar_t* const kOptionTexts[CKeyBoardMouseDiscSetDlg::kOptionCount] = {L"智能施法模式", L"按键按下时触发",
                                                                             L"无方向技能"};
constexpr Gdiplus::ARGB kGrey = 0xFF999999, kHoverWhite = 0xFFFFFFFF;
// Label colours, shared by every popup (one shows at a time).
std::atomic<Gdiplus::ARGB> g_optionColours[CKeyBoardMouseDiscSetDlg::kOptionCount] = {kGrey, kGrey, kGrey};
// Redraws while in front and the watch for the foreground's loss.
constexpr UINT_PTR kWatchTimer = 1;
constexpr UINT kWatchMs = 20;

// Rows are 22 pixels apart. In a client area starting at 0,0, row 2 has its text from y 52 to 66
// and its box from y 53 to 65.
RECT TextRect(const RECT& c, int i) { return RECT{c.left + 29, c.top + 8 + 22 * i, c.right, c.top + 22 + 22 * i}; }
RECT CheckRect(const RECT& c, int i) {
  return RECT{c.left + 8, c.top + 9 + 22 * i, c.left + 20, c.top + 21 + 22 * i};
}

std::unique_ptr<Gdiplus::Font> OptionFont() {
  auto font = std::make_unique<Gdiplus::Font>(L"微软雅黑", 10.0f, Gdiplus::FontStyleRegular, Gdiplus::UnitPixel);
  // A missing font family shows up only as a failed status, hence the fallback to the generic sans
  // serif.
  if (font->GetLastStatus() != Gdiplus::Ok)
    font = std::make_unique<Gdiplus::Font>(Gdiplus::FontFamily::GenericSansSerif(), 10.0f, Gdiplus::FontStyleRegular,
                                           Gdiplus::UnitPixel);
  return font;
}

}  // namespace

IMPLEMENT_DYNAMIC(CKeyBoardMouseDiscSetDlg, CDialogEx)

BEGIN_MESSAGE_MAP(CKeyBoardMouseDiscSetDlg, CDialogEx)
ON_WM_PAINT()
ON_WM_LBUTTONUP()
ON_WM_MOUSEMOVE()
ON_WM_TIMER()
END_MESSAGE_MAP()

void CKeyBoardMouseDiscSetDlg::RegisterTemplate() {
  static std::once_flag once;
  std::call_once(once, [] {
    afx::DialogTemplate t;
    t.style = WS_POPUP | WS_SYSMENU;
    // This size is provisional: OnInitDialog moves the window to the placement rectangle.
    t.cx = 303;
    t.cy = 172;
    AfxRegisterDialogTemplate(IDD, t);
  });
}

CKeyBoardMouseDiscSetDlg::CKeyBoardMouseDiscSetDlg() : CDialogEx(IDD, nullptr) { RegisterTemplate(); }

CKeyBoardMouseDiscSetDlg::~CKeyBoardMouseDiscSetDlg() = default;

void CKeyBoardMouseDiscSetDlg::RunPopup(CKeyBoardSetDlg* overlay, KeyBoardDrawInfo item, RECT placement) {
  CKeyBoardMouseDiscSetDlg popup;
  popup.placement = placement;
  popup.castMode = item.castMode;
  popup.waitRelease = item.waitRelease;
  popup.noDirection = item.noDirection;
  // OnInitDialog stores the popup's handle through this pointer, and it is cleared after DoModal,
  // so the overlay object must outlive the modal loop.
  popup.shownIn = &overlay->m_popupWnd;
  // The item is named by a copied string, and the result is dropped if the overlay's window is
  // gone by then.
  popup.onResult = [overlay, name = item.name](bool cast, bool wait, bool noDir) {
    if (::IsWindow(overlay->m_hWnd)) overlay->SetSkillOptions(name, cast, wait, noDir);
  };
  popup.DoModal();
  overlay->m_popupWnd = nullptr;
}

BOOL CKeyBoardMouseDiscSetDlg::OnInitDialog() {
  CDialogEx::OnInitDialog();
  imageFolder = PathMgr::Instance()->GetExeDir() + L"res\\" + L"keyboardpng\\";
  // The layered style must be set before the alpha; 178 of 255 is about 70 percent opaque.
  ModifyStyleEx(0, WS_EX_LAYERED);
  ::SetLayeredWindowAttributes(m_hWnd, 0, 178, LWA_ALPHA);
  MoveWindow(placement.left, placement.top, placement.right - placement.left, placement.bottom - placement.top, TRUE);
  Invalidate(TRUE);
  // The popup should be in front by the first timer tick, because WatchForeground takes any other
  // foreground window as the end of the popup.
  SetForegroundWindow();
  if (shownIn) *shownIn = m_hWnd;
  ::PostMessageW(m_hWnd, WM_DISC_REDRAW, 0, 0);
  SetTimer(kWatchTimer, kWatchMs, nullptr);
  return TRUE;
}

BOOL CKeyBoardMouseDiscSetDlg::PreTranslateMessage(MSG* msg) {
  if (msg->message == WM_KEYDOWN &&
      (msg->wParam == VK_RETURN || msg->wParam == VK_ESCAPE || msg->wParam == VK_SPACE))
    return TRUE;
  // The redraw message has no message map entry and is caught here, so it must be posted: a sent
  // message does not pass through PreTranslateMessage.
  if (msg->message == WM_DISC_REDRAW) DrawOptions();
  return CDialogEx::PreTranslateMessage(msg);
}

void CKeyBoardMouseDiscSetDlg::OnTimer(UINT_PTR id) {
  if (id == kWatchTimer) return WatchForeground();
  CDialogEx::OnTimer(id);
}

void CKeyBoardMouseDiscSetDlg::WatchForeground() {
  if (::GetForegroundWindow() == m_hWnd) {
    ::PostMessageW(m_hWnd, WM_DISC_REDRAW, 0, 0);
    return;
  }
  // Stopping the timer first keeps a further tick from reporting the result again before WM_CLOSE
  // is handled.
  KillTimer(kWatchTimer);
  if (onResult) onResult(castMode, waitRelease, noDirection);
  ::PostMessageW(m_hWnd, WM_CLOSE, 0, 0);
}

bool CKeyBoardMouseDiscSetDlg::Checked(int option) const {
  switch (option) {
    case kCastModeOption:
      return castMode;
    case kKeyDownOption:
      // The flag is the reverse of its label: waitRelease true leaves the box empty, and a click
      // makes it false and shows the mark.
      return !waitRelease;  // "按键按下时触发": fires on key down
    default:
      return noDirection;
  }
}

void CKeyBoardMouseDiscSetDlg::DrawOptions() {
  if (!::IsWindow(m_hWnd)) return;
  RECT client{};
  GetClientRect(&client);
  {
    OverlayCanvas canvas(m_hWnd, client);
    Gdiplus::Graphics& g = canvas.Graphics();
    const auto font = OptionFont();
    const std::wstring checkPath = imageFolder + L"技能键_勾选.png";
    for (int i = 0; i < kOptionCount; ++i) {
      const std::wstring text = kOptionTexts[i];
      Gdiplus::SolidBrush brush{Gdiplus::Color(g_optionColours[i].load())};
      const RECT t = TextRect(client, i), c = CheckRect(client, i);
      g.DrawString(text.c_str(), static_cast<INT>(text.size()), font.get(),
                   Gdiplus::PointF(static_cast<float>(t.left), static_cast<float>(t.top)), &brush);
      // Both rectangles are recorded before the unchecked case is skipped, so an empty box can
      // still be clicked.
      hitRects[text] = t;
      hitRects[text + L"png"] = c;
      if (!Checked(i)) continue;
      std::unique_ptr<Gdiplus::Image> check(Gdiplus::Image::FromFile(checkPath.c_str()));
      if (check && check->GetLastStatus() == Gdiplus::Ok) g.DrawImage(check.get(), c.left, c.top, 12, 12);
    }
  }
}

// Paints the background only; the labels return with the next posted redraw.
void CKeyBoardMouseDiscSetDlg::OnPaint() {
  CPaintDC dc(this);
  RECT client{};
  GetClientRect(&client);
  FillBlack(dc.m_hDC, client);
}

void CKeyBoardMouseDiscSetDlg::OnLButtonUp(UINT flags, CPoint point) {
  const POINT p{point.x, point.y};
  for (int i = 0; i < kOptionCount; ++i) {
    const std::wstring text = kOptionTexts[i];
    auto t = hitRects.find(text), c = hitRects.find(text + L"png");
    const bool hit = (t != hitRects.end() && ::PtInRect(&t->second, p)) ||
                     (c != hitRects.end() && ::PtInRect(&c->second, p));
    if (!hit) continue;
    if (i == kCastModeOption) castMode = !castMode;
    if (i == kKeyDownOption) waitRelease = !waitRelease;
    if (i == kNoDirectionOption) noDirection = !noDirection;
    // A newly set option needs just its mark drawn; clearing one takes a full redraw, which leaves
    // the mark out.
    if (Checked(i) && c != hitRects.end())
      DrawImageToWindow(m_hWnd, c->second, imageFolder + L"技能键_勾选.png", 0xFF000000);
    else
      DrawOptions();
    break;
  }
  CDialogEx::OnLButtonUp(flags, point);
}

void CKeyBoardMouseDiscSetDlg::OnMouseMove(UINT flags, CPoint point) {
  const POINT p{point.x, point.y};
  bool changed = false;
  for (int i = 0; i < kOptionCount; ++i) {
    const std::wstring text = kOptionTexts[i];
    auto t = hitRects.find(text), c = hitRects.find(text + L"png");
    const bool over = (t != hitRects.end() && ::PtInRect(&t->second, p)) ||
                      (c != hitRects.end() && ::PtInRect(&c->second, p));
    const Gdiplus::ARGB colour = over ? kHoverWhite : kGrey;
    // Windows restores the class cursor on mouse moves, so the hand is set again each time.
    if (over) ::SetCursor(::LoadCursorW(nullptr, IDC_HAND));
    // The exchange stands left of the || so that it runs for every option. Moving from row 0 to
    // row 1 must both grey the first label and whiten the second; with changed tested first, the
    // second store would be skipped.
    changed = g_optionColours[i].exchange(colour) != colour || changed;
  }
  if (changed) DrawOptions();
  CDialogEx::OnMouseMove(flags, point);
}
