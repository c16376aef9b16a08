// Key entry in the key-mapping overlay: a selected key label takes the next
// key, combination, right click or wheel step as its binding; bindings of
// other widgets are marked as conflicts and removed on a second press.
#include <set>

#include "KeyBoardSetDlg.h"
#include "common/commonfun/KeyNames.h"
#include "common/xlog/XLog.h"

namespace {

constexpr int kNoKey = 19999;  // a wheel step of another size: names no key
// The code Windows reports when the input method has taken a key press; the real key is not in
// wParam then.
constexpr int kImeProcessKey = 229;

// Key messages carry the key code in wParam. A plain right click carries the button flag 2 there,
// the same number as the right button's key code.
int CapturedCode(const MSG& msg) {
  if (msg.message != WM_MOUSEWHEEL) return static_cast<int>(msg.wParam);
  // The wheel distance is signed, so the high word must be cast to short. One notch is 120 either
  // way; a fast turn reported as 240 yields kNoKey.
  const short delta = static_cast<short>(HIWORD(msg.wParam));
  return delta == 120 ? kKeyWheelUp : delta == -120 ? kKeyWheelDown : kNoKey;
}

std::wstring BindingText(int keyCode, int secondKey) {
  std::wstring text = GetKeyName(keyCode);
  if (secondKey > 0) text += L"+" + GetKeyName(secondKey);
  return text;
}

bool HasArea(const RECT& r) { return r.right - r.left > 0 && r.bottom - r.top > 0; }

}  // namespace

// With no callback given, the timer arrives as WM_TIMER and is handled in OnTimer.
void CKeyBoardSetDlg::RunOnceAfter(UINT_PTR timer, UINT elapseMs) {
  if (::IsWindow(m_hWnd)) ::SetTimer(m_hWnd, timer, elapseMs, nullptr);
}

// Windows timers repeat until killed, so the timer is stopped first; stopping it before the work
// also keeps a timer that the work starts anew.
void CKeyBoardSetDlg::OnTimer(UINT_PTR id) {
  ::KillTimer(m_hWnd, id);
  switch (id) {
    // Goes through OnKeyEditMessage, which drops the request if key entry has ended by then.
    case kImeOffTimer:
      ::PostMessageW(m_hWnd, WM_KEYEDIT, kKeyEditImeOff, 0);
      break;
    case kKeyRefreshTimer:
      RefreshEnteredKey();
      break;
    case kEntryEndTimer:
      DrawKeys(1);
      break;
    default:
      break;
  }
}

void CKeyBoardSetDlg::QueueImeOff() { RunOnceAfter(kImeOffTimer, 20); }

void CKeyBoardSetDlg::DisableInputMethod() {
  if (!imeContext) {  // one context held at a time: it is released once at the end
    // The modes are saved just when the context is first taken, so repeated calls during one entry
    // do not overwrite what EndKeyEntry will restore.
    imeContext = ::ImmGetContext(m_hWnd);
    if (!imeContext) return;
    ::ImmGetConversionStatus(imeContext, &imeConversion, &imeSentence);
  }
  if (::ImmGetOpenStatus(imeContext)) ::ImmSetOpenStatus(imeContext, FALSE);
  ::OutputDebugStringA("禁用输入法-----------------\n");
}

// Copies what it needs under itemLock and works on the edit control afterwards, since those calls
// send window messages that must not run with the lock held.
LRESULT CKeyBoardSetDlg::OnKeyEditMessage(WPARAM wParam, LPARAM) {
  std::wstring itemName, keyName;
  std::vector<KeyBoardDrawInfo> items;
  {
    std::lock_guard<CheckedSection> lock(itemLock);
    itemName = selectedItemName;
    keyName = selectedKeyName;
    if (wParam == kKeyEditOpen) items = drawItems;
  }
  // Nothing is selected, for example because a delayed request came in after EndKeyEntry; the
  // input method it restored must then stay as it is.
  if (itemName.empty()) return 1;
  if (wParam == kKeyEditImeOff) {
    DisableInputMethod();
    return 1;
  }
  if (wParam != kKeyEditOpen) return 1;
  for (const KeyBoardDrawInfo& item : items) {
    if (item.name != itemName) continue;
    const auto rects = item.GetKeyLabelRects();
    const auto rect = rects.find(keyName);
    if (rect == rects.end()) return 1;
    const RECT r = rect->second;
    if (r.right - r.left < 0 || r.bottom - r.top < 0) return 1;
    for (const KeyBoardDrawKey& key : item.keys) {
      if (key.name != keyName) continue;
      keyEdit.SetWindowText(BindingText(key.keyCode, key.secondKey).c_str());
      keyEdit.MoveWindow(r.left - 2, r.top, r.right - r.left, r.bottom - r.top);
      keyEdit.ShowWindow(SW_SHOW);
      keyEdit.SetFocus();
      // From here on PreTranslateMessage captures keys, right clicks and wheel steps as bindings.
      keyEntryActive = true;
      if (!imeContext) DisableInputMethod();
      return 1;
    }
    return 1;
  }
  return 1;
}

// Selects the whole text, so the current binding shows as marked.
void CKeyBoardSetDlg::OnKeyEditSetFocus() {
  keyEdit.SetSel(0, -1);
  keyEdit.SendMessage(EM_SCROLLCARET, 0, 0);
}

void CKeyBoardSetDlg::OnCancel() { DestroyWindow(); }

BOOL CKeyBoardSetDlg::PreTranslateMessage(MSG* msg) {
  // Outside key entry messages take the normal dialog path, except that a press of Home is
  // swallowed.
  if (!keyEntryActive) {
    if (msg->message == WM_KEYDOWN && msg->wParam == VK_HOME) return TRUE;
    return CDialogEx::PreTranslateMessage(msg);
  }
  if (msg->message != WM_KEYDOWN && msg->message != WM_SYSKEYDOWN && msg->message != WM_RBUTTONDOWN &&
      msg->message != WM_MOUSEWHEEL)
    return CDialogEx::PreTranslateMessage(msg);
  const int code = CapturedCode(*msg);
  // The input method swallowed the key, so there is no usable code: ask for it to be closed, put
  // the last entered name back in the edit and leave the binding alone.
  if (code <= 0 || code == kImeProcessKey) {
    QueueImeOff();
    const std::wstring pending = GetKeyName(pendingKey);
    if (!pending.empty()) keyEdit.SetWindowText(pending.c_str());
    return CDialogEx::PreTranslateMessage(msg);
  }
  // Shift is a common input method switch, so pressing it may have opened one.
  if (code == VK_SHIFT) QueueImeOff();

  int held = 0;
  // A negative state means the last remembered key is still down, which makes this press the
  // second half of a combination. Ctrl (17) is remembered first; A (65) while it is down gives
  // held 17 and code 65.
  if (!pressedKeys.empty() && code < kNoKey && ::GetAsyncKeyState(pressedKeys.back()) < 0) {
    held = pressedKeys.back();
    XLOG(LV_INFO, L"组合键按下:{0}").Arg(static_cast<long long>(held));
  }
  const int32_t wParamCode = static_cast<int32_t>(msg->wParam);
  // A key pressed while another is held is not remembered, so Ctrl stays the first half for
  // further keys. Once it is released, the next different key is added and becomes the new
  // candidate.
  if (code < kNoKey && (pressedKeys.empty() || (held == 0 && pressedKeys.back() != wParamCode)))
    pressedKeys.push_back(wParamCode);

  // Runs before the new binding is stored, and also for codes that turn out to have no name.
  ScanConflicts(held, code);

  const std::wstring name = GetKeyName(code);
  // A code without a name changes neither the pending binding nor the widget, but the message is
  // still consumed.
  if (name.empty()) {
    XLOG(LV_INFO, L"按键没有适配:{0}").Arg(static_cast<long long>(code));
  } else {
    // Key repeat of a single held key gives held equal to code; the last test keeps that from
    // becoming a combination of a key with itself.
    if (selectionComboAllowed && held > 0 && held != code) {
      pendingKey = held;
      pendingSecondKey = code;
      XLOG(LV_INFO, L"组合键设置:{0}+{1}").Arg(static_cast<long long>(held)).Arg(static_cast<long long>(code));
      keyEdit.SetWindowText((GetKeyName(held) + L"+" + name).c_str());
    } else {
      keyEdit.SetWindowText(name.c_str());
      pendingKey = code;
      pendingSecondKey = 0;
      XLOG(LV_INFO, L"非组合键设置2:{0}+{1}, key:{2}")
          .Arg(static_cast<long long>(pendingKey))
          .Arg(static_cast<long long>(held))
          .Arg(static_cast<long long>(code));
    }
    // Stays empty if the selected key is not found; the edit is then left hidden below.
    RECT rect{0, 0, 0, 0};
    {
      std::lock_guard<CheckedSection> lock(itemLock);
      if (pendingKey > 0 && !selectedItemName.empty() && !selectedKeyName.empty()) {
        for (KeyBoardDrawInfo& item : drawItems) {
          if (item.name != selectedItemName) continue;
          for (KeyBoardDrawKey& key : item.keys) {
            if (key.name != selectedKeyName) continue;
            key.keyCode = pendingKey;
            // The second key is kept only where the key allows combinations and it differs from
            // the first; otherwise 0 stands for none.
            key.secondKey = key.comboAllowed && pendingSecondKey >= 1 && pendingSecondKey != pendingKey
                                ? pendingSecondKey
                                : 0;
            // Read after the new codes are stored, so that the edit is placed by the updated key.
            rect = item.GetKeyLabelRect(key);
            break;
          }
          break;
        }
      }
    }
    ::OutputDebugStringW(L"Left bt down out---------\n");
    // Hidden while the overlay is redrawn beneath it, then shown at the label's new place.
    keyEdit.ShowWindow(SW_HIDE);
    if (HasArea(rect)) {
      keyEdit.MoveWindow(rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top);
      DrawKeys(0);
      keyEdit.ShowWindow(SW_SHOW);
    } else {
      DrawKeys(0);
    }
    m_refreshLabel = rect;
    RunOnceAfter(kKeyRefreshTimer, 50);
  }
  ::OutputDebugStringW((name + L"\n").c_str());
  return TRUE;
}

// A conflict takes two presses: the first marks the other widgets holding the binding, the second
// removes those still marked.
void CKeyBoardSetDlg::ScanConflicts(int held, int code) {
  std::lock_guard<CheckedSection> lock(itemLock);
  bool anyMatch = false, anyRemoved = false;
  std::set<size_t> markedNow, secondPress;
  for (size_t i = 0; i < drawItems.size(); ++i) {
    KeyBoardDrawInfo& item = drawItems[i];
    if (item.name == selectedItemName) {
      item.conflictMark = false;
      continue;
    }
    // Read before the keys are scanned; otherwise a widget with two matching keys would be marked
    // by the first and removed by the second in the same press.
    const bool wasMarked = item.conflictMark;
    for (const KeyBoardDrawKey& key : item.keys) {
      if (key.name == selectedKeyName) continue;
      // A combination must match both codes, while a single key matches on the first code alone: a
      // widget on 17+65 conflicts with 17 pressed by itself, but not with 65.
      const bool match = held > 0 ? key.keyCode == held && key.secondKey == code : key.keyCode == code;
      if (match) {
        anyMatch = true;
        if (!wasMarked) {
          item.conflictMark = true;
          markedNow.insert(i);
        } else {
          secondPress.insert(i);
        }
      }
      // Covers key repeat, where held equals code: if 65 marked a widget bound to 65 and stays
      // down, the repeated press arrives as held 65, code 65 and counts as the second press.
      if (held > 0 && key.keyCode == code && wasMarked) secondPress.insert(i);
    }
  }
  // Runs backwards so that erasing a widget does not shift the indexes still to be checked.
  // Widgets that did not match this press lose their mark, so a mark lasts until the next press.
  for (size_t i = drawItems.size(); i-- > 0;) {
    if (secondPress.count(i)) {
      drawItems.erase(drawItems.begin() + static_cast<std::ptrdiff_t>(i));
      anyRemoved = true;
    } else if (!markedNow.count(i)) {
      drawItems[i].conflictMark = false;
    }
  }
  for (KeyBoardDrawInfo& item : drawItems) {
    const bool holdsSelected = std::any_of(item.keys.begin(), item.keys.end(),
                                           [&](const KeyBoardDrawKey& k) { return k.name == selectedKeyName; });
    if (!holdsSelected) continue;
    item.conflictMark = false;
    // The warning shows on the widget being edited while a conflict is merely marked, and goes
    // once the other widget is removed or a free key is pressed.
    item.conflictWarning = anyMatch && !anyRemoved;
  }
}

// Repeats the redraw shortly after a key was taken. With an empty label the edit is left as it is,
// and the handle is tested because the edit may be gone by then.
void CKeyBoardSetDlg::RefreshEnteredKey() {
  const bool area = HasArea(m_refreshLabel);
  const HWND edit = keyEdit.m_hWnd;
  if (area && ::IsWindow(edit)) ::ShowWindow(edit, SW_HIDE);
  DrawKeys(0);
  if (area && ::IsWindow(edit)) ::ShowWindow(edit, SW_SHOW);
}

void CKeyBoardSetDlg::EndKeyEntry() {
  {
    std::lock_guard<CheckedSection> lock(itemLock);
    // Without a captured key the old binding stays.
    if (pendingKey > 0 && !selectedItemName.empty() && !selectedKeyName.empty()) {
      // Checks every widget, the edited one included, so the write below is skipped when
      // PreTranslateMessage has already stored the same combination there.
      bool taken = false;
      for (const KeyBoardDrawInfo& item : drawItems)
        for (const KeyBoardDrawKey& key : item.keys)
          taken = taken || (key.comboAllowed ? key.keyCode == pendingKey && pendingSecondKey >= 1 &&
                                                   key.secondKey == pendingSecondKey
                                             : key.keyCode == pendingKey);
      for (KeyBoardDrawInfo& item : drawItems) {
        if (taken || item.name != selectedItemName) continue;
        for (KeyBoardDrawKey& key : item.keys) {
          if (key.name != selectedKeyName) continue;
          key.keyCode = pendingKey;
          key.secondKey =
              key.comboAllowed && pendingSecondKey > 0 && pendingSecondKey != pendingKey ? pendingSecondKey : 0;
          break;
        }
        break;
      }
    }
  }
  ::OutputDebugStringW(L"Left bt down out---------\n");
  // Brings back the label the edit was covering; the timer draws once more 50 ms later.
  DrawKeys(1);
  RunOnceAfter(kEntryEndTimer, 50);
  keyEntryActive = false;
  // Opens the input method again if it is closed, puts the saved modes back and releases the one
  // context taken. Clearing the pointer lets the next entry save its modes afresh.
  if (imeContext) {
    if (!::ImmGetOpenStatus(imeContext)) ::ImmSetOpenStatus(imeContext, TRUE);
    ::ImmSetConversionStatus(imeContext, imeConversion, imeSentence);
    ::ImmReleaseContext(m_hWnd, imeContext);
    imeContext = nullptr;
  }
  pendingKey = 0;
  {
    std::lock_guard<CheckedSection> lock(itemLock);
    // With both names empty, late WM_KEYEDIT messages do nothing and no label is left out by
    // DrawKeys.
    selectedItemName.clear();
    selectedKeyName.clear();
  }
  selectionComboAllowed = true;
  // Keeps a key from this entry from becoming the first half of a combination in the next one.
  pressedKeys.clear();
}
