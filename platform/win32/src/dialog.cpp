// The dialog manager's keyboard handling and the functions that address a
// dialog's controls by id.
#include <algorithm>

#include "window_internal.h"

using namespace win32::detail;

namespace {

bool IsWithin(HWND dialog, HWND hwnd) { return hwnd == dialog || IsChild(dialog, hwnd); }

// The command Enter gives: a focused push button's own, else the default.
int EnterCommand(HWND dialog) {
  HWND focus = GetFocus();
  if (focus && IsChild(dialog, focus)) {
    // The control itself says whether it is a push button, so a focused button wins over the
    // dialog's default.
    LRESULT code = SendMessageW(focus, WM_GETDLGCODE, 0, 0);
    if (code & (DLGC_DEFPUSHBUTTON | DLGC_UNDEFPUSHBUTTON)) return GetDlgCtrlID(focus);
    DWORD style = static_cast<DWORD>(GetWindowLongW(focus, GWL_STYLE));
    // Zero means no command. IsDialogMessageW then dispatches the key as usual, and a multiline
    // edit that wants returns gets its line break.
    if ((style & ES_MULTILINE) && (style & ES_WANTRETURN)) return 0;
  }
  // The reply carries the id in the low word and DC_HASDEFID in the high word; a dialog that names
  // no default falls back to IDOK.
  LRESULT def = SendMessageW(dialog, DM_GETDEFID, 0, 0);
  return HIWORD(def) == DC_HASDEFID ? LOWORD(def) : IDOK;
}

// Acts as a click on the control. A disabled control swallows the command, but an id without a
// control is still sent, with a zero lParam, so Escape reaches a dialog that has no Cancel button.
void Command(HWND dialog, int id) {
  HWND control = GetDlgItem(dialog, id);
  if (control && !IsWindowEnabled(control)) return;
  SendMessageW(dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(control));
}

}  // namespace

// TRUE means the message is used up, and that includes ordinary messages dispatched here, so the
// caller's loop must not dispatch them again. FALSE leaves the message to the caller.
BOOL IsDialogMessageW(HWND dialog, LPMSG msg) {
  if (!dialog || !msg || !msg->hwnd || !IsWithin(dialog, msg->hwnd)) return FALSE;
  if (msg->message == WM_KEYDOWN && msg->wParam == VK_ESCAPE) {
    Command(dialog, IDCANCEL);
    return TRUE;
  }
  if (msg->message == WM_KEYDOWN && msg->wParam == VK_RETURN) {
    if (int id = EnterCommand(dialog)) {
      Command(dialog, id);
      return TRUE;
    }
  }
  TranslateMessage(msg);
  DispatchMessageW(msg);
  return TRUE;
}

BOOL EndDialog(HWND dialog, INT_PTR) {
  if (!IsWindow(dialog)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  return ShowWindowAsync(dialog, SW_HIDE) ? TRUE : FALSE;
}

HWND GetDlgItem(HWND dialog, int id) {
  // Shared pointers keep the matches alive once the lock is released. If several children share
  // the id, the one with the lowest order wins.
  std::vector<std::shared_ptr<Window>> found;
  {
    std::lock_guard<std::mutex> g(KernelLock());
    if (!FindWindowLocked(dialog)) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return nullptr;
    }
    for (Window* w : ChildrenLocked(dialog)) {
      if (w->id == id && w->state != WindowState::Destroying) found.push_back(FindWindowLocked(w->handle));
    }
  }
  if (found.empty()) {
    SetLastError(ERROR_CONTROL_ID_NOT_FOUND);
    return nullptr;
  }
  return (*std::min_element(found.begin(), found.end(), [](auto& a, auto& b) { return a->order < b->order; }))->handle;
}

int GetDlgCtrlID(HWND hwnd) {
  auto w = LookupWindow(hwnd);
  if (!w) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  // Without a parent the id is not a control id, so 0 is returned and no error is set.
  return w->parent ? static_cast<int>(w->id) : 0;
}

BOOL SetDlgItemTextW(HWND dialog, int id, LPCWSTR text) {
  HWND h = GetDlgItem(dialog, id);
  return h ? SetWindowTextW(h, text) : FALSE;
}

UINT GetDlgItemTextW(HWND dialog, int id, LPWSTR text, int maxCount) {
  HWND h = GetDlgItem(dialog, id);
  if (!h) {
    // A missing control still leaves the caller with a terminated, empty string.
    if (text && maxCount > 0) text[0] = L'\0';
    return 0;
  }
  return static_cast<UINT>(GetWindowTextW(h, text, maxCount));
}

LRESULT SendDlgItemMessageW(HWND dialog, int id, UINT msg, WPARAM wParam, LPARAM lParam) {
  HWND h = GetDlgItem(dialog, id);
  return h ? SendMessageW(h, msg, wParam, lParam) : 0;
}

BOOL CheckDlgButton(HWND dialog, int id, UINT check) {
  HWND h = GetDlgItem(dialog, id);
  if (!h) return FALSE;
  SendMessageW(h, BM_SETCHECK, check, 0);
  return TRUE;
}

UINT IsDlgButtonChecked(HWND dialog, int id) {
  HWND h = GetDlgItem(dialog, id);
  return h ? static_cast<UINT>(SendMessageW(h, BM_GETCHECK, 0, 0)) : 0;
}

LONG GetDialogBaseUnits() { return MAKELONG(6, 13); }

// A horizontal dialog unit is a quarter of the base width 6, a vertical one an eighth of the base
// height 13, in step with GetDialogBaseUnits. {4, 8, 40, 16} becomes {6, 13, 60, 26}; fractions
// are cut, so 5 across gives 7.
BOOL MapDialogRect(HWND, LPRECT rect) {
  if (!rect) return FALSE;
  auto x = [](LONG v) { return v * 6 / 4; };
  auto y = [](LONG v) { return v * 13 / 8; };
  *rect = {x(rect->left), y(rect->top), x(rect->right), y(rect->bottom)};
  return TRUE;
}
