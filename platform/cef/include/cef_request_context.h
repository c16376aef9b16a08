// Request contexts; every browser here shares the global one.
#pragma once
#include "include/cef_base.h"

class CefRequestContext : public virtual CefBaseRefCounted {
 public:
  static CefRefPtr<CefRequestContext> GetGlobalContext();
  virtual bool IsGlobal() = 0;
};
