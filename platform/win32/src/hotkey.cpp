// System-wide hot keys of this process, and the test side that holds keys
// for other programs and presses keys.
#include <win32/test/hotkey.h>

#include <algorithm>
#include <mutex>
#include <set>

#include "window_internal.h"

namespace {

// The lock guards both members. A pair in heldElsewhere is modifiers, then virtual key.
struct HotKeys {
  std::mutex lock;
  std::vector<win32test::HotKey> registered;
  std::set<std::pair<UINT, UINT>> heldElsewhere;
};
HotKeys& HotKeyTable() {
  static auto* h = new HotKeys;
  return *h;
}

// A key of a window that is gone is free again.
void Purge() {
  // The caller must hold the table's lock. Keys without a window belong to a thread and are kept.
  auto& r = HotKeyTable().registered;
  r.erase(std::remove_if(r.begin(), r.end(), [](auto& k) { return k.hwnd && !IsWindow(k.hwnd); }), r.end());
}

}  // namespace

BOOL RegisterHotKey(HWND hwnd, int id, UINT modifiers, UINT vk) {
  if (hwnd) {
    DWORD pid = 0;
    DWORD tid = GetWindowThreadProcessId(hwnd, &pid);
    if (!tid) return FALSE;  // ERROR_INVALID_WINDOW_HANDLE is set
    if (tid != GetCurrentThreadId()) {
      SetLastError(ERROR_WINDOW_OF_OTHER_THREAD);
      return FALSE;
    }
  }
  // The no-repeat flag is not part of a key's identity: control with it (0x4002) and without it
  // (0x0002) must clash as the same combination.
  modifiers &= ~static_cast<UINT>(MOD_NOREPEAT);
  auto& h = HotKeyTable();
  std::lock_guard<std::mutex> g(h.lock);
  Purge();
  // Whoever registered the combination, even this thread with the same id, a second registration
  // fails.
  bool taken = h.heldElsewhere.count({modifiers, vk}) > 0 ||
               std::any_of(h.registered.begin(), h.registered.end(),
                           [&](auto& k) { return k.modifiers == modifiers && k.vk == vk; });
  if (taken) {
    SetLastError(ERROR_HOTKEY_ALREADY_REGISTERED);
    return FALSE;
  }
  h.registered.push_back({hwnd, id, modifiers, vk, GetCurrentThreadId()});
  return TRUE;
}

BOOL UnregisterHotKey(HWND hwnd, int id) {
  auto& h = HotKeyTable();
  std::lock_guard<std::mutex> g(h.lock);
  Purge();
  auto& r = h.registered;
  const DWORD tid = GetCurrentThreadId();
  // A window's key is found by window and id; a key without a window also needs the thread that
  // registered it. One id may stand for several combinations, and all of them go at once.
  auto gone = std::remove_if(r.begin(), r.end(),
                             [&](auto& k) { return k.hwnd == hwnd && k.id == id && (hwnd || k.thread == tid); });
  if (gone == r.end()) {
    SetLastError(ERROR_HOTKEY_NOT_REGISTERED);
    return FALSE;
  }
  r.erase(gone, r.end());
  return TRUE;
}

namespace win32test {

std::vector<HotKey> RegisteredHotKeys() {
  std::lock_guard<std::mutex> g(HotKeyTable().lock);
  Purge();
  return HotKeyTable().registered;
}

// Blocks later registrations only; a key already registered here stays.
void HoldHotKeyElsewhere(UINT modifiers, UINT vk) {
  std::lock_guard<std::mutex> g(HotKeyTable().lock);
  HotKeyTable().heldElsewhere.insert({modifiers & ~static_cast<UINT>(MOD_NOREPEAT), vk});
}

// The modifiers must come without the no-repeat flag, because the stored ones have it removed.
// FALSE when the combination is not registered.
BOOL PressHotKey(UINT modifiers, UINT vk) {
  HotKey key{};
  {
    std::lock_guard<std::mutex> g(HotKeyTable().lock);
    Purge();
    auto& r = HotKeyTable().registered;
    auto it = std::find_if(r.begin(), r.end(), [&](auto& k) { return k.modifiers == modifiers && k.vk == vk; });
    if (it == r.end()) return FALSE;
    // Copied so that the message can be posted after the lock is released.
    key = *it;
  }
  // Modifiers go in the low word and the key in the high word: control (2) with key 0x41 gives
  // 0x00410002.
  const LPARAM lParam = MAKELPARAM(modifiers, vk);
  if (key.hwnd) return win32::detail::PostWithoutChecks(key.hwnd, WM_HOTKEY, static_cast<WPARAM>(key.id), lParam);
  return PostThreadMessageW(key.thread, WM_HOTKEY, static_cast<WPARAM>(key.id), lParam);
}

// Frees only the keys held for other programs; this process's registrations remain.
void ResetHotKeys() {
  std::lock_guard<std::mutex> g(HotKeyTable().lock);
  HotKeyTable().heldElsewhere.clear();
}

}  // namespace win32test
