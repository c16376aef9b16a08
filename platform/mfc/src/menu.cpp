// CMenu over a menu handle; the calling thread's temporary objects.
#include <afxwin.h>

#include <memory>
#include <unordered_map>

// Wraps menu handles and settles who destroys them. A CMenu that is not temporary destroys its
// handle in the destructor, while the wrappers made by FromHandle only borrow theirs and are kept
// per thread, one for each handle.
IMPLEMENT_DYNAMIC(CMenu, CObject)

namespace {
thread_local std::unordered_map<HMENU, std::unique_ptr<CMenu>> t_temporaryMenus;
}

CMenu::~CMenu() {
  if (!m_temporary && m_hMenu) ::DestroyMenu(m_hMenu);
}

CMenu* CMenu::FromHandle(HMENU menu) {
  if (!menu) return nullptr;
  auto& temps = t_temporaryMenus;
  // Past 64 entries, wrappers whose menus no longer exist are dropped, so callers should not store
  // these pointers.
  if (temps.size() > 64) {
    for (auto it = temps.begin(); it != temps.end();) it = ::IsMenu(it->first) ? std::next(it) : temps.erase(it);
  }
  auto& slot = temps[menu];
  if (!slot) {
    slot = std::make_unique<CMenu>();
    slot->m_hMenu = menu;
    slot->m_temporary = true;
  }
  return slot.get();
}

BOOL CMenu::Attach(HMENU menu) {
  if (!menu || m_hMenu) return FALSE;
  m_hMenu = menu;
  return TRUE;
}

HMENU CMenu::Detach() {
  HMENU h = m_hMenu;
  m_hMenu = nullptr;
  return h;
}

BOOL CMenu::DestroyMenu() {
  if (!m_hMenu) return FALSE;
  // Detaching first leaves the destructor nothing to destroy twice.
  return ::DestroyMenu(Detach());
}

int CMenu::GetMenuString(UINT id, CString& text, UINT flags) const {
  const int n = ::GetMenuStringW(m_hMenu, id, nullptr, 0, flags);
  ::GetMenuStringW(m_hMenu, id, text.GetBuffer(n), n + 1, flags);
  text.ReleaseBuffer();
  return text.GetLength();
}
