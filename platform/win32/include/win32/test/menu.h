// Test side of menus: the user's choice in the next menus shown, what was
// shown, and the items of a menu.
#pragma once
#include <windows.h>

#include <functional>
#include <string>
#include <vector>

namespace win32test {
struct MenuItem {
  UINT flags;  // MF_ bits
  UINT_PTR id;
  std::wstring text;
  std::vector<MenuItem> sub;  // of an MF_POPUP item
};
std::vector<MenuItem> MenuItems(HMENU menu);

struct MenuShown {
  HMENU menu;
  std::vector<MenuItem> items;  // as they were when shown
  UINT flags;
  int x;
  int y;
  HWND owner;
  DWORD thread;
  UINT chosen;  // 0: dismissed
};
std::vector<MenuShown> MenusShown();

// The user's choice in the next menu shown (0: dismissed), in order. A choice
// that is no enabled command of the menu dismisses it.
void ScriptMenuChoice(UINT id);
// Asked for every menu shown while no scripted choice is left.
void SetMenuChooser(std::function<UINT(const MenuShown&)> chooser);
// Forgets scripts, the chooser and the journal.
void ResetMenus();
// Menus created and not destroyed (window menus included).
int LiveMenus();
}  // namespace win32test
