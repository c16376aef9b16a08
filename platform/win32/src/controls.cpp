// The predefined control classes "STATIC", "BUTTON" and "EDIT", the tool-tip
// class and the dialog class "#32770": state kept in the window's extra
// bytes, notifications sent to the parent as WM_COMMAND.
#include <algorithm>
#include <atomic>
#include <cwctype>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <commctrl.h>

#include "window_internal.h"

using namespace win32::detail;

namespace {

// Extra-byte slots.
constexpr int kStaticFont = 0;
// Offsets count within one class's own extra bytes, so several classes reuse 0. The size given to
// ClassOf must cover the highest slot: the edit limit at 16 ends at byte 24, which is 3 * 8.
constexpr int kButtonState = 0;
constexpr int kEditSelStart = 0;
constexpr int kEditSelEnd = 8;
constexpr int kEditLimit = 16;
constexpr int kDialogDefId = 24;
constexpr int kTipActive = 0;
constexpr int kTipTextColor = 8;
constexpr int kTipInitialMs = 16;
constexpr LONG_PTR kTipDefaultInitialMs = 500;
constexpr LONG_PTR kDefaultEditLimit = 30000;

// SendMessageW returns only after the parent has handled the command, and that handler may query
// or change this control, so callers store their new state first. A control without a parent
// notifies no one.
void Notify(HWND control, WORD code) {
  HWND parent = GetParent(control);
  if (!parent) return;
  SendMessageW(parent, WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(control), code), reinterpret_cast<LPARAM>(control));
}

LONG_PTR ButtonState(HWND h) { return GetWindowLongPtrW(h, kButtonState); }
void SetButtonState(HWND h, LONG_PTR s) { SetWindowLongPtrW(h, kButtonState, s); }
DWORD ButtonType(HWND h) { return static_cast<DWORD>(GetWindowLongW(h, GWL_STYLE)) & BS_TYPEMASK; }

// A click: automatic check boxes and radio buttons change first, then the
// parent hears of it. Disabled buttons take no clicks.
void Click(HWND h) {
  if (!IsWindowEnabled(h)) return;
  LONG_PTR s = ButtonState(h);
  // The low two bits hold the check value, 0 to 2; BST_PUSHED is a separate bit with the value 4.
  LONG_PTR check = s & 3;
  switch (ButtonType(h)) {
    case BS_AUTOCHECKBOX:
      check = check == BST_CHECKED ? BST_UNCHECKED : BST_CHECKED;
      break;
    case BS_AUTO3STATE:
      check = (check + 1) % 3;
      break;
    case BS_AUTORADIOBUTTON:
      check = BST_CHECKED;
      break;
    default:
      break;
  }
  // Stored before the notification, so a parent that asks for BM_GETCHECK while handling
  // BN_CLICKED reads the new value. A pressed and checked automatic check box goes from 5 to 0.
  SetButtonState(h, (s & ~static_cast<LONG_PTR>(3 | BST_PUSHED)) | check);
  Notify(h, BN_CLICKED);
}

// A press, by mouse or space bar, only sets BST_PUSHED; the release calls Click if that bit is
// set. BM_CLICK goes to Click without a press.
LRESULT CALLBACK ButtonProc(HWND h, UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case BM_GETCHECK:
      return ButtonState(h) & 3;
    case BM_SETCHECK:
      // Only the check bits change, so a press in progress survives; the parent is not notified.
      SetButtonState(h, (ButtonState(h) & ~static_cast<LONG_PTR>(3)) | static_cast<LONG_PTR>(wParam & 3));
      return 0;
    case BM_GETSTATE:
      return ButtonState(h);
    case BM_SETSTATE: {
      LONG_PTR s = ButtonState(h) & ~static_cast<LONG_PTR>(BST_PUSHED);
      SetButtonState(h, wParam ? (s | BST_PUSHED) : s);
      return 0;
    }
    case BM_SETSTYLE: {
      DWORD style = static_cast<DWORD>(GetWindowLongW(h, GWL_STYLE));
      // Button styles live in the low 16 bits; the high half, with window styles such as
      // WS_VISIBLE, must survive a change of type.
      SetWindowLongW(h, GWL_STYLE, static_cast<LONG>((style & ~0xFFFFu) | (wParam & 0xFFFF)));
      if (lParam) InvalidateRect(h, nullptr, TRUE);
      return 0;
    }
    case BM_CLICK:
      Click(h);
      return 0;
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK:  // a second click, not a double click
      SetButtonState(h, ButtonState(h) | BST_PUSHED);
      return 0;
    case WM_LBUTTONUP: {
      if (!(ButtonState(h) & BST_PUSHED)) return 0;
      RECT r{};
      GetClientRect(h, &r);
      // The macros sign-extend, so a release left of or above the button is negative and fails the
      // test. Right and bottom are exclusive: a width of 80 accepts x from 0 to 79.
      const int x = GET_X_LPARAM(lParam), y = GET_Y_LPARAM(lParam);
      if (x >= r.left && x < r.right && y >= r.top && y < r.bottom)
        Click(h);
      else
        SetButtonState(h, ButtonState(h) & ~static_cast<LONG_PTR>(BST_PUSHED));
      return 0;
    }
    case WM_KEYDOWN:
      if (wParam == VK_SPACE) SetButtonState(h, ButtonState(h) | BST_PUSHED);
      return 0;
    case WM_KEYUP:
      if (wParam == VK_SPACE && (ButtonState(h) & BST_PUSHED)) Click(h);
      return 0;
    case WM_GETDLGCODE:
      if (ButtonType(h) == BS_DEFPUSHBUTTON) return DLGC_BUTTON | DLGC_DEFPUSHBUTTON;
      return DLGC_BUTTON | (ButtonType(h) == BS_PUSHBUTTON ? DLGC_UNDEFPUSHBUTTON : 0);
    default:
      return DefWindowProcW(h, msg, wParam, lParam);
  }
}

// Atomic, so that setting the painter on one thread and painting on another is no data race. While
// it is null, WM_PAINT goes to DefWindowProcW.
std::atomic<void (*)(HWND)> g_staticPainter{nullptr};

// The static control keeps its font and repaints on a new text or font; its
// painting belongs to the drawing layer.
LRESULT CALLBACK StaticProc(HWND h, UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case WM_SETFONT:
      SetWindowLongPtrW(h, kStaticFont, static_cast<LONG_PTR>(wParam));
      if (LOWORD(lParam)) InvalidateRect(h, nullptr, TRUE);
      return 0;
    case WM_GETFONT:
      return GetWindowLongPtrW(h, kStaticFont);
    case WM_SETTEXT: {
      // The text is stored before the invalidation, so the repaint it causes finds the new text.
      const LRESULT r = DefWindowProcW(h, msg, wParam, lParam);
      InvalidateRect(h, nullptr, TRUE);
      return r;
    }
    case WM_PAINT:
      if (auto paint = g_staticPainter.load()) {
        paint(h);
        return 0;
      }
      return DefWindowProcW(h, msg, wParam, lParam);
    default:
      return DefWindowProcW(h, msg, wParam, lParam);
  }
}

std::wstring TextOf(HWND h) {
  // The extra character is for the terminator, which GetWindowTextW writes but does not count; the
  // resize then trims the string to the characters really copied.
  std::wstring s(static_cast<size_t>(GetWindowTextLengthW(h)) + 1, L'\0');
  s.resize(static_cast<size_t>(GetWindowTextW(h, s.data(), static_cast<int>(s.size()))));
  return s;
}

struct Sel {
  size_t start, end;
};
// The stored ends may be reversed or lie past a text that has since become shorter, so they are
// ordered and clamped on each read. Stored 8 and 3 with a text of 5 characters give 3 to 5.
Sel GetSel(HWND h, size_t len) {
  auto clamp = [len](LONG_PTR v) { return std::min(static_cast<size_t>(std::max<LONG_PTR>(0, v)), len); };
  size_t a = clamp(GetWindowLongPtrW(h, kEditSelStart)), b = clamp(GetWindowLongPtrW(h, kEditSelEnd));
  return {std::min(a, b), std::max(a, b)};
}
void PutSel(HWND h, size_t start, size_t end) {
  SetWindowLongPtrW(h, kEditSelStart, static_cast<LONG_PTR>(start));
  SetWindowLongPtrW(h, kEditSelEnd, static_cast<LONG_PTR>(end));
}

// Replaces the selection with what fits under the limit; the caret ends
// after the inserted text.
void ReplaceSelection(HWND h, std::wstring insert, bool fromUser) {
  std::wstring text = TextOf(h);
  Sel sel = GetSel(h, text.size());
  const size_t limit = static_cast<size_t>(GetWindowLongPtrW(h, kEditLimit));
  // Room is the limit less what remains once the selection is gone: limit 10, 9 characters, 2
  // selected leave 7, so 3 fit. The inner min stops the unsigned subtraction from wrapping when
  // the text is already over the limit.
  const size_t room = limit - std::min(limit, text.size() - (sel.end - sel.start));
  const bool cut = insert.size() > room;
  if (cut) insert.resize(room);
  if (cut && fromUser && insert.empty() && sel.start == sel.end) {
    Notify(h, EN_MAXTEXT);  // the keystroke is refused; the text stays as it is
    return;
  }
  text.replace(sel.start, sel.end - sel.start, insert);
  // Goes to DefWindowProcW directly: sending WM_SETTEXT would run the case in EditProc, which
  // moves the caret to the end and sends its own EN_CHANGE.
  DefWindowProcW(h, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()));
  PutSel(h, sel.start + insert.size(), sel.start + insert.size());
  if (cut && fromUser) Notify(h, EN_MAXTEXT);
  Notify(h, EN_CHANGE);
}

LRESULT CALLBACK EditProc(HWND h, UINT msg, WPARAM wParam, LPARAM lParam) {
  const DWORD style = static_cast<DWORD>(GetWindowLongW(h, GWL_STYLE));
  switch (msg) {
    case WM_NCCREATE:
      // Must be set before any insertion, since a limit of zero would leave no room for text.
      SetWindowLongPtrW(h, kEditLimit, kDefaultEditLimit);
      return DefWindowProcW(h, msg, wParam, lParam);
    case WM_SETTEXT: {
      LRESULT r = DefWindowProcW(h, msg, wParam, lParam);
      // WM_SETTEXT does not apply the limit; only ReplaceSelection does. The length is read back
      // from the window, and the caret goes to the end.
      size_t len = TextOf(h).size();
      PutSel(h, len, len);
      Notify(h, EN_CHANGE);
      return r;
    }
    case EM_GETSEL: {
      Sel sel = GetSel(h, TextOf(h).size());
      if (wParam) *reinterpret_cast<DWORD*>(wParam) = static_cast<DWORD>(sel.start);
      if (lParam) *reinterpret_cast<DWORD*>(lParam) = static_cast<DWORD>(sel.end);
      // Each half of the packed result is capped at 65535; for longer texts only the two pointers
      // give exact positions.
      return MAKELONG(std::min<size_t>(sel.start, 0xFFFF), std::min<size_t>(sel.end, 0xFFFF));
    }
    case EM_SETSEL: {
      const size_t len = TextOf(h).size();
      // The cast through int makes a 32-bit -1 that arrives zero-extended as 0xFFFFFFFF negative
      // again; a negative start drops the selection and leaves the caret at its end.
      const LONG_PTR start = static_cast<LONG_PTR>(static_cast<int>(wParam)), end = lParam;
      if (start < 0) {
        Sel cur = GetSel(h, len);
        PutSel(h, cur.end, cur.end);
      } else {
        // A negative end means the end of the text, so 0 and -1 select everything. A start past
        // the text is stored as it is and clamped later by GetSel.
        PutSel(h, static_cast<size_t>(start), end < 0 ? len : std::min(static_cast<size_t>(end), len));
      }
      return 0;
    }
    case EM_REPLACESEL:
      ReplaceSelection(h, lParam ? reinterpret_cast<LPCWSTR>(lParam) : L"", false);
      return 0;
    case EM_LIMITTEXT:
      // Zero asks for the largest limit. Text already longer than a new limit is kept; the limit
      // only bounds later insertions.
      SetWindowLongPtrW(h, kEditLimit, wParam ? static_cast<LONG_PTR>(wParam) : 0x7FFFFFFE);
      return 0;
    case EM_GETLIMITTEXT:
      return GetWindowLongPtrW(h, kEditLimit);
    case EM_SCROLLCARET:  // the whole text always shows
      return TRUE;
    case WM_SETFOCUS:
      Notify(h, EN_SETFOCUS);
      return 0;
    case EM_SETREADONLY:
      SetWindowLongW(h, GWL_STYLE, static_cast<LONG>(wParam ? (style | ES_READONLY) : (style & ~ES_READONLY)));
      return TRUE;
    case WM_CHAR: {
      if (style & ES_READONLY) return 0;
      const wchar_t c = static_cast<wchar_t>(wParam);
      if (c == VK_BACK) {
        std::wstring text = TextOf(h);
        Sel sel = GetSel(h, text.size());
        // With no selection, backspace selects the character before the caret and lets
        // ReplaceSelection delete it: caret 4 becomes the selection 3 to 4, and the caret ends at
        // 3.
        if (sel.start == sel.end && sel.start > 0) PutSel(h, sel.start - 1, sel.end);
        ReplaceSelection(h, L"", true);
        return 0;
      }
      // Backspace is itself below the space character, so it has to be handled before this filter.
      // ES_NUMBER restricts typed characters only; EM_REPLACESEL does not pass here.
      if (c < L' ' || ((style & ES_NUMBER) && (c < L'0' || c > L'9'))) return 0;
      ReplaceSelection(h, std::wstring(1, c), true);
      return 0;
    }
    case WM_GETDLGCODE:
      return DLGC_HASSETSEL | DLGC_WANTCHARS | DLGC_WANTARROWS;
    default:
      return DefWindowProcW(h, msg, wParam, lParam);
  }
}

// The tools of each tip: the window (or id) a tool stands for and its text.
struct TipTool {
  UINT_PTR id;
  std::wstring text;
};
std::mutex g_tipToolsLock;
std::map<HWND, std::vector<TipTool>> g_tipTools;  // under g_tipToolsLock

// Adding and looking up must use the same flag and handles, because the tool is found by this
// number alone: the uId itself, or the owner window combined with the uId.
UINT_PTR ToolId(const TOOLINFOW& ti) {
  return (ti.uFlags & TTF_IDISHWND) ? ti.uId : reinterpret_cast<UINT_PTR>(ti.hwnd) ^ ti.uId;
}

LRESULT TipTools(HWND h, UINT msg, LPARAM lParam) {
  std::lock_guard<std::mutex> g(g_tipToolsLock);
  auto* ti = reinterpret_cast<TOOLINFOW*>(lParam);
  switch (msg) {
    case TTM_ADDTOOLW:
      if (!ti) return FALSE;
      // The text is copied into the list. Adding the same tool again appends a second entry, and
      // the count includes both.
      g_tipTools[h].push_back({ToolId(*ti), ti->lpszText ? ti->lpszText : L""});
      return TRUE;
    case TTM_GETTOOLCOUNT:
      return static_cast<LRESULT>(g_tipTools[h].size());
    case TTM_GETTEXTW:
      // The caller's buffer holds 80 characters, as Windows assumes.
      if (!ti || !ti->lpszText) return 0;
      ti->lpszText[0] = 0;
      // The loop does not stop at a match, so the entry added last wins. At most 79 characters are
      // copied, which leaves room for the terminator.
      for (const TipTool& tool : g_tipTools[h])
        if (tool.id == ToolId(*ti)) wcsncpy(ti->lpszText, tool.text.substr(0, 79).c_str(), 80);
      return 0;
    default:
      // Dropping the entry keeps a later window that gets the same handle value from inheriting
      // these tools.
      g_tipTools.erase(h);  // WM_NCDESTROY
      return 0;
  }
}

// A tool tip keeps its settings; it shows nothing, so relayed mouse messages
// are taken and dropped. The automatic delay sets the others as Windows
// derives them.
LRESULT CALLBACK TooltipProc(HWND h, UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case WM_NCCREATE:
      SetWindowLongPtrW(h, kTipInitialMs, kTipDefaultInitialMs);
      return TRUE;
    case TTM_ACTIVATE:
      SetWindowLongPtrW(h, kTipActive, wParam ? 1 : 0);
      return 0;
    case TTM_SETTIPTEXTCOLOR:
      SetWindowLongPtrW(h, kTipTextColor, static_cast<LONG_PTR>(wParam));
      return 0;
    case TTM_GETTIPTEXTCOLOR:
      return GetWindowLongPtrW(h, kTipTextColor);
    case TTM_SETDELAYTIME:
      if (wParam == TTDT_AUTOMATIC || wParam == TTDT_INITIAL) {
        // The delay is a signed 16-bit value, so -1 is recognised and restores the default of 500.
        LONG_PTR ms = static_cast<short>(LOWORD(lParam));
        SetWindowLongPtrW(h, kTipInitialMs, ms < 0 ? kTipDefaultInitialMs : ms);
      }
      return 0;
    case TTM_GETDELAYTIME: {
      const LONG_PTR initial = GetWindowLongPtrW(h, kTipInitialMs);
      // An initial delay of 500 gives 5000 for autopop and 100 for reshow; nothing but the initial
      // delay is stored.
      if (wParam == TTDT_AUTOPOP) return initial * 10;
      if (wParam == TTDT_RESHOW) return initial / 5;
      return initial;
    }
    case TTM_RELAYEVENT:
      return 0;
    case TTM_ADDTOOLW:
    case TTM_GETTOOLCOUNT:
    case TTM_GETTEXTW:
      return TipTools(h, msg, lParam);
    case WM_NCDESTROY:
      TipTools(h, msg, 0);
      return DefWindowProcW(h, msg, wParam, lParam);
    default:
      return DefWindowProcW(h, msg, wParam, lParam);
  }
}

// Fields not set here stay zero. The name is kept as a pointer, so it must outlive the returned
// structure; the callers pass constants.
WNDCLASSEXW ClassOf(LPCWSTR name, WNDPROC proc, int extra, UINT style) {
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.style = style;
  wc.lpfnWndProc = proc;
  wc.cbWndExtra = extra;
  wc.lpszClassName = name;
  return wc;
}

}  // namespace

namespace win32 {
void SetStaticControlPainter(void (*paint)(HWND)) { g_staticPainter = paint; }
}  // namespace win32

namespace win32::detail {
WNDCLASSEXW StaticControlClass() { return ClassOf(L"STATIC", StaticProc, sizeof(LONG_PTR), 0); }

std::vector<WNDCLASSEXW> PredefinedControlClasses() {
  return {ClassOf(L"BUTTON", ButtonProc, sizeof(LONG_PTR), CS_DBLCLKS),
          ClassOf(L"EDIT", EditProc, 3 * sizeof(LONG_PTR), CS_DBLCLKS),
          ClassOf(TOOLTIPS_CLASSW, TooltipProc, 3 * sizeof(LONG_PTR), 0),
          ClassOf(WC_DIALOG, DefDlgProcW, DLGWINDOWEXTRA, CS_DBLCLKS)};
}

bool PredefinedClassMessage(const std::wstring& className, UINT msg) {
  // Ignores case, and names of different lengths never match because both ranges carry an end.
  auto named = [&className](LPCWSTR name) {
    return std::equal(className.begin(), className.end(), name, name + wcslen(name),
                      [](wchar_t a, wchar_t b) { return std::towlower(a) == std::towlower(b); });
  };
  // Buttons, edits and statics have theirs below WM_USER.
  if (named(TOOLTIPS_CLASSW)) return msg >= WM_USER && msg < WM_APP;
  // A dialog may use other numbers from WM_USER upward for itself, so only the two default-button
  // messages are claimed for this class.
  return named(WC_DIALOG) && (msg == DM_GETDEFID || msg == DM_SETDEFID);
}
}  // namespace win32::detail

LRESULT WINAPI DefDlgProcW(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case WM_CLOSE:
      // Closing is turned into a press of Cancel, and the dialog is not destroyed here; whoever
      // handles IDCANCEL decides. The handle is null if the dialog has no such control.
      SendMessageW(hwnd, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED),
                   reinterpret_cast<LPARAM>(GetDlgItem(hwnd, IDCANCEL)));
      return 0;
    case DM_GETDEFID: {
      LONG_PTR id = GetWindowLongPtrW(hwnd, kDialogDefId);
      // Zero means that no default was set, and IDOK stands in for it. The high word tells the
      // caller that the low word holds an id.
      return MAKELONG(id ? id : IDOK, DC_HASDEFID);
    }
    case DM_SETDEFID:
      SetWindowLongPtrW(hwnd, kDialogDefId, static_cast<LONG_PTR>(wParam));
      return TRUE;
    case WM_ERASEBKGND:
      return 1;
    case WM_INITDIALOG:
    case WM_COMMAND:
      return 0;
    default:
      return DefWindowProcW(hwnd, msg, wParam, lParam);
  }
}
