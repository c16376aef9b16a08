// Events a page starts that go to the browser's handlers: pop-ups, the context
// menu, downloads, drags and resource requests. Each runs on the UI thread,
// but resource requests, which run on the IO thread.
#pragma once
#include <string>
#include <vector>

#include "browser_impl.h"
#include "include/test/page_driver.h"

namespace cefimpl {

ceftest::PopupResult OpenPopupNow(CefRefPtr<BrowserImpl> browser, const std::string& url,
                                  cef_window_open_disposition_t disposition, bool navigate);
std::vector<ceftest::MenuItem> ContextMenuNow(CefRefPtr<BrowserImpl> browser, int typeFlags,
                                              const std::vector<ceftest::MenuItem>& defaults);
bool ContextMenuCommandNow(CefRefPtr<BrowserImpl> browser, int typeFlags, int commandId);
ceftest::DownloadResult DownloadNow(CefRefPtr<BrowserImpl> browser, const std::string& url,
                                    const std::wstring& suggestedName, int64_t totalBytes);
// A download the engine runs, told to the browser's download handler on the
// UI thread: Begin asks OnBeforeDownload and gives the path it was continued
// with (false, and the handler hears it cancelled, when it was not); Update
// reports progress; Finish its end.
class EngineDownload {
 public:
  EngineDownload(CefRefPtr<BrowserImpl> browser, const std::string& url, const std::wstring& suggestedName);
  bool Begin(std::wstring* path);
  void Update(int64_t received, int64_t total);
  void Finish(bool complete);

 private:
  void Tell();
  CefRefPtr<BrowserImpl> browser_;
  CefRefPtr<CefDownloadItem> item_;
  std::wstring path_;
};

bool DragEnterNow(CefRefPtr<BrowserImpl> browser, const std::vector<std::wstring>& files, int mask);

// A request of the frame's page (no document) offered to the client's
// resource request handler: false when the handler cancelled it; else true,
// with *headers as the request goes out and *changed when the handler
// changed them. A handler that throws leaves the request as it was.
bool ResourceRequestNow(CefRefPtr<BrowserImpl> browser, CefRefPtr<FrameImpl> frame, const std::string& url,
                        const std::string& method, RequestHeaders* headers, bool* changed);

}  // namespace cefimpl
