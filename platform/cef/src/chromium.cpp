// The second page backend: Debian's headless chromium over its DevTools pipe.
#include "backend.h"
#include "chromium_process.h"

namespace cefimpl {
namespace {

class ChromiumPages final : public PageBackend {
 public:
  FetchOutcome Fetch(const std::string&) override { return {ERR_FAILED, 0}; }
  void DocumentReady(CefRefPtr<FrameImpl>) override {}
  void ExecuteScript(CefRefPtr<FrameImpl>, const std::string&, const std::string&, int) override {}
  bool BrowserCreated(CefRefPtr<BrowserImpl>, const CefWindowInfo&) override { return false; }
};

}  // namespace

PageBackend& ChromiumBackend() {
  static ChromiumPages* backend = new ChromiumPages;
  return *backend;
}

}  // namespace cefimpl
