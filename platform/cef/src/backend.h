// What a page engine does for the browser framework: decide how a navigation
// ends and run the pages' script. The in-process page driver is the backend
// here; the public classes reach pages only through this interface.
#pragma once
#include <string>

#include "browser_impl.h"

namespace cefimpl {

struct FetchOutcome {
  int errorCode = 0;  // non-zero: the navigation fails with it
  int httpStatus = 200;
};

class PageBackend {
 public:
  virtual ~PageBackend() = default;
  // UI thread: how a navigation to url ends.
  virtual FetchOutcome Fetch(const std::string& url) = 0;
  // Renderer thread: the frame's new document runs its own script, after the
  // native side saw the new context.
  virtual void DocumentReady(CefRefPtr<FrameImpl> frame) = 0;
  // Caller's thread: native code asks the frame's document to run script.
  virtual void ExecuteScript(CefRefPtr<FrameImpl> frame, const std::string& code, const std::string& scriptUrl,
                             int startLine) = 0;
};

PageBackend& Backend();

}  // namespace cefimpl
