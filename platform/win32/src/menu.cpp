// Menus kept as item lists; TrackPopupMenu takes the user's choice from the
// test side.
#include <win32/test/menu.h>

#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "textcodec.h"
#include "window_internal.h"

namespace {

struct Item {
  // Holds the item's MF_ bits. MakeItem strips MF_BYPOSITION first, since that bit describes the
  // call and not the item.
  UINT flags = 0;
  UINT_PTR id = 0;
  std::wstring text;
  // A handle and not a pointer: it is looked up again through Find at each use, so a sub-menu
  // destroyed on its own reads as missing and does not dangle.
  HMENU sub = nullptr;
};
struct Menu {
  std::vector<Item> items;
};

struct Menus {
  std::recursive_mutex lock;
  // Map nodes do not move, so a Menu pointer from Find survives the creation of other menus and
  // ends only when its own entry is erased.
  std::map<HMENU, Menu> live;
  // Only grows, so the handle of a destroyed menu is not given to a later one.
  uintptr_t next = 0x7B0000;
  std::map<HWND, HMENU> systemMenus;
  std::map<HWND, HMENU> menuBars;
  // Choices queued by the test. Each popup takes one from the front, and the chooser is asked only
  // when the queue is empty.
  std::deque<UINT> script;
  std::function<UINT(const win32test::MenuShown&)> chooser;
  std::vector<win32test::MenuShown> shown;
};
Menus& M() {
  static auto* m = new Menus;
  return *m;
}
using Guard = std::lock_guard<std::recursive_mutex>;

// The caller must hold the lock for as long as it uses the returned pointer.
Menu* Find(HMENU h) {
  auto it = M().live.find(h);
  return it == M().live.end() ? nullptr : &it->second;
}

HMENU NewMenu() {
  HMENU h = reinterpret_cast<HMENU>(M().next);
  M().next += 4;
  M().live.emplace(h, Menu{});
  return h;
}

void DestroyTree(HMENU h) {
  Menu* m = Find(h);
  if (!m) return;
  std::vector<HMENU> subs;
  for (auto& i : m->items)
    if (i.sub) subs.push_back(i.sub);
  // The sub-menu handles were copied above because this erase frees the items. Erasing before
  // descending also ends the recursion when a menu is reached a second time.
  M().live.erase(h);
  for (HMENU s : subs) DestroyTree(s);
}

// The item addressed by command (searching sub-menus) or by position.
Item* Locate(HMENU h, UINT item, UINT flags, Menu** owner = nullptr, size_t* index = nullptr) {
  Menu* m = Find(h);
  if (!m) return nullptr;
  if (flags & MF_BYPOSITION) {
    if (item >= m->items.size()) return nullptr;
    if (owner) *owner = m;
    if (index) *index = item;
    return &m->items[item];
  }
  for (size_t i = 0; i < m->items.size(); ++i) {
    Item& it = m->items[i];
    // Sub-menu and separator items carry id 0 as a filler, so they are left out; otherwise a
    // search for command 0 would stop at a separator.
    if (!(it.flags & MF_POPUP) && !(it.flags & MF_SEPARATOR) && it.id == item) {
      if (owner) *owner = m;
      if (index) *index = i;
      return &it;
    }
    if (it.sub) {
      // The recursion sets owner and index for the sub-menu that really holds the item, so callers
      // must edit through owner and not through the menu they passed in.
      if (Item* found = Locate(it.sub, item, flags, owner, index)) return found;
    }
  }
  return nullptr;
}

bool MakeItem(UINT flags, UINT_PTR id, LPCWSTR text, Item* out) {
  out->flags = flags & ~MF_BYPOSITION;
  if (flags & MF_POPUP) {
    // For MF_POPUP the id parameter carries the sub-menu's handle. It must name a live menu, or
    // the callers fail with an invalid menu handle.
    out->sub = reinterpret_cast<HMENU>(id);
    if (!Find(out->sub)) return false;
    out->id = 0;
  } else {
    out->id = id;
  }
  // For bitmap and owner-drawn items the text parameter is a handle or the program's own data, so
  // it must not be read as a string.
  if (!(flags & (MF_SEPARATOR | MF_BITMAP | MF_OWNERDRAW)) && text) out->text = text;
  return true;
}

BOOL BadMenu() {
  SetLastError(ERROR_INVALID_MENU_HANDLE);
  return FALSE;
}

// Copies the whole tree, so the result can be read after the lock is released. A sub-menu item
// reports its handle in the id place, the same way AppendMenuW receives it.
std::vector<win32test::MenuItem> Snapshot(HMENU h) {
  std::vector<win32test::MenuItem> out;
  if (Menu* m = Find(h)) {
    for (auto& i : m->items)
      out.push_back({i.flags, i.sub ? reinterpret_cast<UINT_PTR>(i.sub) : i.id, i.text,
                     i.sub ? Snapshot(i.sub) : std::vector<win32test::MenuItem>{}});
  }
  return out;
}

HMENU DefaultSystemMenu() {
  HMENU h = NewMenu();
  auto& items = Find(h)->items;
  items = {{0, SC_RESTORE, L"&Restore", nullptr},    {0, SC_MOVE, L"&Move", nullptr},
           {0, SC_SIZE, L"&Size", nullptr},          {0, SC_MINIMIZE, L"Mi&nimize", nullptr},
           {0, SC_MAXIMIZE, L"Ma&ximize", nullptr},  {MF_SEPARATOR, 0, L"", nullptr},
           {0, SC_CLOSE, L"&Close\tAlt+F4", nullptr}};
  return h;
}

// A window's menus go with it.
void PurgeGoneWindows() {
  for (auto* table : {&M().systemMenus, &M().menuBars}) {
    for (auto it = table->begin(); it != table->end();) {
      if (IsWindow(it->first)) {
        ++it;
        continue;
      }
      // The handle is needed before its entry is erased. If the program has already destroyed the
      // menu, DestroyTree finds nothing and returns.
      DestroyTree(it->second);
      it = table->erase(it);
    }
  }
}

UINT Choose(win32test::MenuShown& shown) {
  std::optional<UINT> pick;
  std::function<UINT(const win32test::MenuShown&)> chooser;
  {
    Guard g(M().lock);
    if (!M().script.empty()) {
      pick = M().script.front();
      M().script.pop_front();
    } else {
      chooser = M().chooser;
    }
  }
  // Runs without the lock, so the test's chooser may wait for another thread that uses menus.
  if (!pick && chooser) pick = chooser(shown);
  // A scripted 0 is still taken from the queue and means the menu was dismissed; the chooser is
  // not asked in its place.
  if (!pick || *pick == 0) return 0;
  Guard g(M().lock);
  // Looks in the live menu and not in the snapshot, so a pick counts only if the item still exists
  // and is enabled after the chooser has run. A greyed item gives 0, like a dismissal.
  Item* item = Locate(shown.menu, *pick, MF_BYCOMMAND);
  return (item && !(item->flags & (MF_GRAYED | MF_DISABLED))) ? *pick : 0;
}

}  // namespace

HMENU CreatePopupMenu() {
  Guard g(M().lock);
  return NewMenu();
}
HMENU CreateMenu() { return CreatePopupMenu(); }

BOOL DestroyMenu(HMENU menu) {
  Guard g(M().lock);
  if (!Find(menu)) return BadMenu();
  DestroyTree(menu);
  return TRUE;
}

BOOL IsMenu(HMENU menu) {
  Guard g(M().lock);
  return Find(menu) ? TRUE : FALSE;
}

BOOL AppendMenuW(HMENU menu, UINT flags, UINT_PTR id, LPCWSTR text) {
  Guard g(M().lock);
  Menu* m = Find(menu);
  Item item;
  if (!m || !MakeItem(flags, id, text, &item)) return BadMenu();
  m->items.push_back(item);
  return TRUE;
}

BOOL AppendMenuA(HMENU menu, UINT flags, UINT_PTR id, LPCSTR text) {
  std::wstring wide;
  // Only real strings are converted. For the other item types a non-null text goes on as an empty
  // string, which MakeItem ignores.
  if (text && !(flags & (MF_SEPARATOR | MF_BITMAP | MF_OWNERDRAW))) wide = win32::detail::AcpToWide(text);
  return AppendMenuW(menu, flags, id, text ? wide.c_str() : nullptr);
}

BOOL InsertMenuW(HMENU menu, UINT position, UINT flags, UINT_PTR id, LPCWSTR text) {
  Guard g(M().lock);
  Menu* m = Find(menu);
  Item item;
  if (!m || !MakeItem(flags, id, text, &item)) return BadMenu();
  Menu* owner = m;
  size_t at = m->items.size();
  // A position at or past the end skips the lookup and keeps at = size. With three items, position
  // 0xFFFFFFFF appends as item 3. By command, the new item goes before the match, inside whichever
  // sub-menu holds it.
  if (!(flags & MF_BYPOSITION) || position < m->items.size()) {
    if (!Locate(menu, position, flags & MF_BYPOSITION, &owner, &at)) {
      owner = m;
      at = m->items.size();  // an unknown position appends, as Windows does
    }
  }
  owner->items.insert(owner->items.begin() + static_cast<std::ptrdiff_t>(at), item);
  return TRUE;
}

static BOOL Remove(HMENU menu, UINT position, UINT flags, bool destroySub) {
  Guard g(M().lock);
  Menu* owner = nullptr;
  size_t at = 0;
  Item* item = Locate(menu, position, flags, &owner, &at);
  if (!item) return BadMenu();
  // Read before the erase, which invalidates the item pointer.
  HMENU sub = item->sub;
  owner->items.erase(owner->items.begin() + static_cast<std::ptrdiff_t>(at));
  if (destroySub && sub) DestroyTree(sub);
  return TRUE;
}
BOOL DeleteMenu(HMENU menu, UINT position, UINT flags) { return Remove(menu, position, flags, true); }
// The detached sub-menu stays live under its own handle, so the caller can attach it elsewhere and
// must destroy it if it is no longer wanted.
BOOL RemoveMenu(HMENU menu, UINT position, UINT flags) { return Remove(menu, position, flags, false); }

int GetMenuItemCount(HMENU menu) {
  Guard g(M().lock);
  Menu* m = Find(menu);
  if (!m) {
    BadMenu();
    return -1;
  }
  return static_cast<int>(m->items.size());
}

UINT GetMenuItemID(HMENU menu, int pos) {
  Guard g(M().lock);
  Menu* m = Find(menu);
  // An item that opens a sub-menu has no command id, so it gives the same -1 as a bad position.
  if (!m || pos < 0 || static_cast<size_t>(pos) >= m->items.size() || m->items[pos].sub) return static_cast<UINT>(-1);
  return static_cast<UINT>(m->items[pos].id);
}

HMENU GetSubMenu(HMENU menu, int pos) {
  Guard g(M().lock);
  Menu* m = Find(menu);
  if (!m || pos < 0 || static_cast<size_t>(pos) >= m->items.size()) return nullptr;
  return m->items[pos].sub;
}

UINT GetMenuState(HMENU menu, UINT id, UINT flags) {
  Guard g(M().lock);
  Item* item = Locate(menu, id, flags);
  return item ? (item->flags & ~MF_POPUP) : static_cast<UINT>(-1);
}

int GetMenuStringW(HMENU menu, UINT id, LPWSTR text, int maxCount, UINT flags) {
  Guard g(M().lock);
  Item* item = Locate(menu, id, flags);
  if (!item) return 0;
  // Without a buffer the result is the text's length, not counting the terminator, so a caller can
  // size its buffer first.
  if (!text || maxCount <= 0) return static_cast<int>(item->text.size());
  // maxCount includes the terminator: "Open" with maxCount 3 copies "Op" and returns 2.
  size_t n = std::min(item->text.size(), static_cast<size_t>(maxCount) - 1);
  wmemcpy(text, item->text.data(), n);
  text[n] = L'\0';
  return static_cast<int>(n);
}

DWORD CheckMenuItem(HMENU menu, UINT id, UINT check) {
  Guard g(M().lock);
  Item* item = Locate(menu, id, check & MF_BYPOSITION);
  if (!item) return static_cast<DWORD>(-1);
  // The old state is the return value, so 0 means the item was unchecked, while -1 is kept for an
  // item that was not found.
  DWORD old = item->flags & MF_CHECKED;
  item->flags = (item->flags & ~MF_CHECKED) | (check & MF_CHECKED);
  return old;
}

BOOL EnableMenuItem(HMENU menu, UINT id, UINT enable) {
  Guard g(M().lock);
  Item* item = Locate(menu, id, enable & MF_BYPOSITION);
  if (!item) return -1;
  const UINT mask = MF_GRAYED | MF_DISABLED;
  BOOL old = static_cast<BOOL>(item->flags & mask);
  // MF_ENABLED is 0, so enabling an item simply clears both bits.
  item->flags = (item->flags & ~mask) | (enable & mask);
  return old;
}

HMENU GetSystemMenu(HWND hwnd, BOOL revert) {
  if (!IsWindow(hwnd)) return nullptr;
  Guard g(M().lock);
  PurgeGoneWindows();
  auto it = M().systemMenus.find(hwnd);
  // Reverting throws away the window's changed copy and returns null; the next call without revert
  // builds a fresh default menu.
  if (revert) {
    if (it != M().systemMenus.end()) {
      DestroyTree(it->second);
      M().systemMenus.erase(it);
    }
    return nullptr;
  }
  if (!(GetWindowLongW(hwnd, GWL_STYLE) & WS_SYSMENU)) return nullptr;
  // The program may have destroyed the menu through its handle. The Find test notices that, and a
  // new default menu replaces the entry.
  if (it != M().systemMenus.end() && Find(it->second)) return it->second;
  return M().systemMenus[hwnd] = DefaultSystemMenu();
}

HMENU GetMenu(HWND hwnd) {
  Guard g(M().lock);
  auto it = M().menuBars.find(hwnd);
  // An entry can outlive its menu or its window, because this function does not purge the table,
  // so both are checked.
  return (it != M().menuBars.end() && Find(it->second) && IsWindow(hwnd)) ? it->second : nullptr;
}

BOOL SetMenu(HWND hwnd, HMENU menu) {
  if (!IsWindow(hwnd)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  if (GetWindowLongW(hwnd, GWL_STYLE) & WS_CHILD) {
    SetLastError(ERROR_CHILD_WINDOW_MENU);
    return FALSE;
  }
  Guard g(M().lock);
  if (menu && !Find(menu)) return BadMenu();
  // Setting or clearing the bar does not destroy the previous menu; it stays live and is left to
  // the caller.
  if (menu)
    M().menuBars[hwnd] = menu;
  else
    M().menuBars.erase(hwnd);
  return TRUE;
}

BOOL DrawMenuBar(HWND hwnd) { return IsWindow(hwnd); }

BOOL TrackPopupMenu(HMENU menu, UINT flags, int x, int y, int, HWND owner, const RECT*) {
  if (!IsMenu(menu)) return BadMenu();
  if (!IsWindow(owner)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  const bool notify = !(flags & TPM_NONOTIFY);
  if (notify) {
    SendMessageW(owner, WM_ENTERMENULOOP, TRUE, 0);
    // Sent before the snapshot, so that items the owner adds or greys while handling it are part
    // of what is shown. The lock is not held, since the handler may call menu functions.
    SendMessageW(owner, WM_INITMENUPOPUP, reinterpret_cast<WPARAM>(menu), 0);
  }
  win32test::MenuShown shown{menu, {}, flags, x, y, owner, GetCurrentThreadId(), 0};
  {
    Guard g(M().lock);
    shown.items = Snapshot(menu);
  }
  shown.chosen = Choose(shown);
  {
    Guard g(M().lock);
    // Dismissed menus are recorded too, with chosen 0.
    M().shown.push_back(shown);
  }
  if (notify) SendMessageW(owner, WM_EXITMENULOOP, TRUE, 0);
  if (flags & TPM_RETURNCMD) return static_cast<BOOL>(shown.chosen);
  // Posted and not sent, so the owner handles the command after this call has returned. With
  // TPM_RETURNCMD the id is only returned and no WM_COMMAND follows.
  if (shown.chosen) win32::detail::PostWithoutChecks(owner, WM_COMMAND, MAKEWPARAM(shown.chosen, 0), 0);
  return TRUE;
}

BOOL TrackPopupMenuEx(HMENU menu, UINT flags, int x, int y, HWND owner, LPTPMPARAMS) {
  return TrackPopupMenu(menu, flags, x, y, 0, owner, nullptr);
}

namespace win32test {
std::vector<MenuItem> MenuItems(HMENU menu) {
  Guard g(M().lock);
  return Snapshot(menu);
}
std::vector<MenuShown> MenusShown() {
  Guard g(M().lock);
  return M().shown;
}
void ScriptMenuChoice(UINT id) {
  Guard g(M().lock);
  M().script.push_back(id);
}
void SetMenuChooser(std::function<UINT(const MenuShown&)> chooser) {
  Guard g(M().lock);
  M().chooser = std::move(chooser);
}
// Clears the test's choices and records only. Live menus and their links to windows stay, so
// handles still in use keep working.
void ResetMenus() {
  Guard g(M().lock);
  M().script.clear();
  M().chooser = nullptr;
  M().shown.clear();
}
int LiveMenus() {
  Guard g(M().lock);
  // Without this, menus of windows already closed would still be counted. Sub-menus count as menus
  // of their own.
  PurgeGoneWindows();
  return static_cast<int>(M().live.size());
}
}  // namespace win32test
