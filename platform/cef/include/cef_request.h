// A request of a page, as the request handlers see it.
#pragma once
#include "include/cef_base.h"

class CefRequest : public virtual CefBaseRefCounted {
 public:
  typedef cef_transition_type_t TransitionType;
  virtual bool IsReadOnly() = 0;
  virtual CefString GetURL() = 0;
  virtual CefString GetMethod() = 0;
  virtual TransitionType GetTransitionType() = 0;
  // Empty when the request has no such header.
  virtual CefString GetHeaderByName(const CefString& name) = 0;
  // Only while the request is not read-only (in OnBeforeResourceLoad).
  virtual void SetHeaderByName(const CefString& name, const CefString& value, bool overwrite) = 0;
};
