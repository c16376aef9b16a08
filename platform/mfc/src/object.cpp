// Run-time class information and message-map dispatch.
#include <afxwin.h>

// Holds the root of the run-time class chain and finds the handler for a message. DispatchMapEntry
// starts at the map GetMessageMap returns and follows the base links, and OnCmdMsg uses it for
// commands.
const CRuntimeClass CObject::classCObject = {"CObject", static_cast<int>(sizeof(CObject)), nullptr, nullptr};
CRuntimeClass* CObject::GetRuntimeClass() const { return RUNTIME_CLASS(CObject); }

IMPLEMENT_DYNAMIC(CCmdTarget, CObject)

const AFX_MSGMAP* CCmdTarget::GetThisMessageMap() {
  // An entry without a function ends a table, so this one is empty.
  static const AFX_MSGMAP_ENTRY entries[] = {{0, 0, 0, 0, nullptr}};
  static const AFX_MSGMAP map = {nullptr, &entries[0]};
  return &map;
}
const AFX_MSGMAP* CCmdTarget::GetMessageMap() const { return GetThisMessageMap(); }

bool CCmdTarget::DispatchMapEntry(UINT message, UINT code, UINT id, WPARAM wParam, LPARAM lParam, LRESULT* result) {
  const bool command = message == WM_COMMAND;
  const bool reflectedCommand = message == WM_REFLECT_BASE + WM_COMMAND;
  for (const AFX_MSGMAP* map = GetMessageMap(); map; map = map->pfnGetBaseMap ? map->pfnGetBaseMap() : nullptr) {
    for (const AFX_MSGMAP_ENTRY* e = map->lpEntries; e && e->pfn; ++e) {
      if (e->nMessage != message) continue;
      if ((command || reflectedCommand) && e->nCode != code) continue;
      // The identifier range includes both ends: 100 to 110 accepts 110 but not 111.
      if (command && (id < e->nID || id > e->nLastID)) continue;
      // A handler that returns false declines the message, and the search goes on through later
      // entries and base maps.
      if (e->pfn(this, wParam, lParam, result)) return true;
    }
  }
  return false;
}

BOOL CCmdTarget::OnCmdMsg(UINT nID, int nCode) {
  LRESULT ignored = 0;
  return DispatchMapEntry(WM_COMMAND, static_cast<UINT>(nCode), nID, MAKEWPARAM(nID, nCode), 0, &ignored) ? TRUE
                                                                                                          : FALSE;
}
