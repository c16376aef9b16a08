// The items of a context menu.
#pragma once
#include "include/cef_base.h"

// Items are reached either by command id or by position, and the id given here is what
// OnContextMenuCommand later receives.
class CefMenuModel : public virtual CefBaseRefCounted {
 public:
  typedef cef_menu_item_type_t MenuItemType;
  virtual bool Clear() = 0;
  virtual size_t GetCount() = 0;
  virtual bool AddSeparator() = 0;
  virtual bool AddItem(int commandId, const CefString& label) = 0;
  virtual bool InsertItemAt(size_t index, int commandId, const CefString& label) = 0;
  virtual bool Remove(int commandId) = 0;
  virtual bool RemoveAt(size_t index) = 0;
  // Signed, unlike the size_t positions taken elsewhere: a negative result passed on unchecked
  // becomes a huge index.
  virtual int GetIndexOf(int commandId) = 0;
  virtual int GetCommandIdAt(size_t index) = 0;
  virtual CefString GetLabelAt(size_t index) = 0;
  virtual MenuItemType GetTypeAt(size_t index) = 0;
};
