// What is dragged over a page: files, a link or a text fragment.
#pragma once
#include <vector>

#include "include/cef_base.h"

class CefDragData : public virtual CefBaseRefCounted {
 public:
  virtual bool IsReadOnly() = 0;
  virtual bool IsLink() = 0;
  virtual bool IsFragment() = 0;
  virtual bool IsFile() = 0;
  virtual CefString GetLinkURL() = 0;
  virtual CefString GetFragmentText() = 0;
  virtual CefString GetFileName() = 0;
  // Full paths of the dragged files.
  virtual bool GetFileNames(std::vector<CefString>& names) = 0;
};
