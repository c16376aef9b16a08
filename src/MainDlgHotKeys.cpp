/*
 * Turns a hot-key setting given as JSON into a registered key of the main window, and acts on the
 * WM_HOTKEY that follows. SetHotKey checks the window, the JSON and the letter, then posts an
 * ApplyHotKey to the UI thread, because Windows ties a hot key to the thread that owns its window.
 * Its Run swaps the registration, using a table of held keys to bring the old key back when the
 * new one is refused. HandleHotKeyMessage later carries out the action, one press at a time.
 */
#include "MainDlgHotKeys.h"

#include <map>
#include <mutex>
#include <utility>

#include "MainDlg.h"
#include "TaskLaunchers.h"
#include "common/json/CJsonObject.h"
#include "common/sql/Sql.h"
#include "common/task/HeldLock.h"
#include "common/task/ScopedBusy.h"
#include "common/xlog/XLog.h"

std::atomic<int> g_hotKeyBusy{0};

namespace {

// Ties an id to the setting SaveShortcutOk writes (okKey) and to the message type SendRefusal
// gives the page (replyType).
struct HotKeyEntry {
  int id;
  const char* okKey;
  const char* replyType;
};
constexpr HotKeyEntry kHotKeys[] = {
    {kHotKeyShowWindow, "showWindow-shortcut-key-ok", "response-showWindow-shortcut-key"},
    {kHotKeyPrevDevice, "switch-prev-dev-shortcut-key-ok", "response-switch-prev-dev-shortcut-key"},
    {kHotKeyNextDevice, "switch-next-dev-shortcut-key-ok", "response-switch-next-dev-shortcut-key"},
};

const HotKeyEntry* FindHotKey(int id) {
  for (const HotKeyEntry& e : kHotKeys)
    if (e.id == id) return &e;
  return nullptr;
}

// What each window holds per id, so a refused new key can give the old one
// back. Touched on the UI thread only; the lock keeps it honest anyway.
struct Held {
  UINT modifiers;
  UINT vk;
};
class HeldHotKeys {
 public:
  void Forget(HWND hwnd, int id) {
    std::lock_guard<CheckedMutex> g(m_lock);
    m_held.erase({hwnd, id});
  }
  void Remember(HWND hwnd, int id, Held key) {
    std::lock_guard<CheckedMutex> g(m_lock);
    // Sweeps out entries of destroyed windows on each write, since the table outlives the windows
    // and Forget runs only when a key is changed.
    for (auto it = m_held.begin(); it != m_held.end();) it = IsWindow(it->first.first) ? std::next(it) : m_held.erase(it);
    m_held[{hwnd, id}] = key;
  }
  bool Previous(HWND hwnd, int id, Held* out) {
    std::lock_guard<CheckedMutex> g(m_lock);
    auto it = m_held.find({hwnd, id});
    if (it == m_held.end()) return false;
    *out = it->second;
    return true;
  }

 private:
  CheckedMutex m_lock;
  std::map<std::pair<HWND, int>, Held> m_held;  // under m_lock
};
HeldHotKeys& HeldKeys() {
  // Made on first use and not deleted, so no destructor runs at exit while a late caller might
  // still use it.
  static auto* held = new HeldHotKeys;
  return *held;
}

void SendRefusal(int id, UINT key) {
  const HotKeyEntry* entry = FindHotKey(id);
  if (!entry) return;
  neb::CJsonObject data;
  data.Add("key", std::string(1, static_cast<char>(key)));
  data.Add("flag", false);
  neb::CJsonObject reply;
  reply.Add("type", entry->replyType);
  reply.Add("data", data);
  PostToWeb(true, false, reply.ToString());
}

}  // namespace

void CMainDlg::SetHotKey(int hotKeyId, bool confirm, const std::string& json) {
  if (json.empty()) {
    XLOG(LV_ERR, L"set hot key error shortcutType:{0},result is null").Arg(hotKeyId);
    return;
  }
  const HWND self = PublishedWindow();
  if (!self || !IsWindow(self)) {
    XLOG(LV_ERR, L"set hot key error hwnd is null,result:{0}").Arg(json);
    return;
  }
  neb::CJsonObject parsed;
  if (!parsed.Parse(json)) {
    XLOG(LV_ERR, L"set shortcut fail, parse json error");
    return;
  }
  const int mod = parsed.GetInt("mod", kHotKeyModCtrl);
  const std::string text = parsed.GetString("key");
  // Only the first character counts, and only 'A' to 'Z', whose character codes equal their
  // virtual-key codes: "K" gives 75. Anything else, such as "k" or an empty text, leaves 0, which
  // Run takes as a removal.
  UINT key = 0;
  if (text.empty()) {
    XLOG(LV_INFO, L"cancle hot key mod:{0},type:{1}").Arg(mod).Arg(hotKeyId);
  } else if (text[0] >= 'A' && text[0] <= 'Z') {
    key = static_cast<UINT>(text[0]);
  }
  if (!g_uiThreadDispatcher) return;
  g_uiThreadDispatcher->Post(m_uiTaskOwner.Key(), new ApplyHotKey(self, hotKeyId, mod, key, json, confirm));
}

void ApplyHotKey::Run() {
  UINT modifiers = 0;
  switch (m_mod) {
    case kHotKeyModAlt:
      modifiers = MOD_ALT;
      break;
    case kHotKeyModCtrl:
      modifiers = MOD_CONTROL;
      break;
    case kHotKeyModShift:
      modifiers = MOD_SHIFT;
      break;
    default:
      return;  // the old key stays
  }
  // Read before Forget below wipes the entry, or a refused key would have nothing to fall back on.
  Held previous{};
  const bool hadPrevious = HeldKeys().Previous(m_hwnd, m_hotKeyId, &previous);
  // The old key must go first: Windows keeps an earlier hot key of the same window and id beside a
  // new one, so both would fire.
  UnregisterHotKey(m_hwnd, m_hotKeyId);
  HeldKeys().Forget(m_hwnd, m_hotKeyId);
  if (Sql::Instance()->UseShortkey() && m_key) {
    if (!RegisterHotKey(m_hwnd, m_hotKeyId, modifiers, m_key)) {
      XLOG(LV_ERR, L"register hot key fail, id:{0},err:{1}")
          .Arg(m_hotKeyId)
          .Arg(static_cast<long long>(GetLastError()));
      // The setting keeps its old value, so its key must keep working too.
      if (hadPrevious && RegisterHotKey(m_hwnd, m_hotKeyId, previous.modifiers, previous.vk))
        HeldKeys().Remember(m_hwnd, m_hotKeyId, previous);
      SendRefusal(m_hotKeyId, m_key);
      return;
    }
    HeldKeys().Remember(m_hwnd, m_hotKeyId, {modifiers, m_key});
  }
  // Reached after a registration and after a plain removal, but not after a refusal.
  if (m_confirm) AsyncSaveShortcutOk(m_json, m_hotKeyId);
}

void SaveShortcutOk(const std::string& json, int hotKeyId) {
  if (const HotKeyEntry* entry = FindHotKey(hotKeyId)) Sql::Instance()->Set(entry->okKey, json.c_str());
}

// The value comes from the settings, so confirm is false and nothing is written back. An empty
// value ends in SetHotKey's first check.
void RestoreShowWindowHotKey(CMainDlg* dlg) {
  std::string value;
  Sql::Instance()->Get("showWindow-shortcut-key", &value);
  dlg->SetHotKey(kHotKeyShowWindow, false, value);
}

LRESULT HandleHotKeyMessage(CMainDlg* dlg, WPARAM hotKeyId) {
  const ScopedBusy<int> busy(g_hotKeyBusy);
  // A press that arrives during another's handling is dropped, not queued.
  if (!busy.Taken()) {
    XLOG(LV_INFO, L"上一次快捷键还未执行完成");
    return 1;
  }
  switch (static_cast<int>(hotKeyId)) {
    case kHotKeyShowWindow:
      XLOG(LV_INFO, L"执行了老板键");
      dlg->ShowMainWindow(!dlg->IsWindowVisible());
      break;
    case kHotKeyPrevDevice:
      XLOG(LV_INFO, L"执行了上一台切换");
      dlg->SwitchPrewWnd(kHotKeyPrevDevice);
      break;
    case kHotKeyNextDevice:
      XLOG(LV_INFO, L"执行了下一台切换");
      dlg->SwitchPrewWnd(kHotKeyNextDevice);
      break;
    default:
      break;
  }
  return 1;
}
