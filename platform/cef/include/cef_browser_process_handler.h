// Browser-process events of the application.
#pragma once
#include "include/cef_base.h"

class CefBrowserProcessHandler : public virtual CefBaseRefCounted {
 public:
  // On the UI thread, once the framework is initialised.
  virtual void OnContextInitialized() {}
};
