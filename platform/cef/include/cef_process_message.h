// A named message with an argument list, sent between the render and the
// browser side (CefFrame::SendProcessMessage).
#pragma once
#include "include/cef_base.h"
#include "include/cef_values.h"

class CefProcessMessage : public virtual CefBaseRefCounted {
 public:
  static CefRefPtr<CefProcessMessage> Create(const CefString& name);

  // False once the message was sent: its contents went with it.
  virtual bool IsValid() = 0;
  // The receiver gets a read-only message.
  virtual bool IsReadOnly() = 0;
  virtual CefRefPtr<CefProcessMessage> Copy() = 0;
  virtual CefString GetName() = 0;
  virtual CefRefPtr<CefListValue> GetArgumentList() = 0;
};
