// The main window's system-wide hot keys: registration on the UI thread, the
// "-ok" write after a key took, and WM_HOTKEY.
#pragma once
#include <windows.h>

#include <atomic>
#include <string>

#include "common/ui/UiThreadDispatcher.h"

class CMainDlg;

constexpr int kHotKeyShowWindow = 10150;
constexpr int kHotKeyPrevDevice = 10151;
constexpr int kHotKeyNextDevice = 10152;

// The "mod" of a hot-key setting; a setting without one means Ctrl.
enum HotKeyMod : int { kHotKeyModAlt = 1, kHotKeyModCtrl = 2, kHotKeyModShift = 3 };

// Set while a WM_HOTKEY is being handled (a nested loop may deliver another).
extern std::atomic<int> g_hotKeyBusy;

// Registers (or removes) one hot key on the thread that owns the window; the
// dispatcher keeps what it throws from the message loop.
class ApplyHotKey : public Runable {
 public:
  ApplyHotKey(HWND hwnd, int hotKeyId, int mod, UINT key, std::string json, bool confirm)
      : m_hwnd(hwnd), m_hotKeyId(hotKeyId), m_mod(mod), m_key(key), m_json(std::move(json)), m_confirm(confirm) {}
  void Run() override;

 private:
  HWND m_hwnd;
  int m_hotKeyId;
  int m_mod;
  UINT m_key;  // 0: no key
  std::string m_json;
  bool m_confirm;
};

// Stores the json under the id's "-ok" setting; other ids do nothing.
void SaveShortcutOk(const std::string& json, int hotKeyId);

// WM_HOTKEY of the main window (wParam the id); always 1.
LRESULT HandleHotKeyMessage(CMainDlg* dlg, WPARAM hotKeyId);
