/*
 * Acts as the CEF client of one hosted browser and guards the traffic between its page and the
 * program. Bridge messages go through IsOwnPage to Web2Native or OnMouseInfo, and scripts go back
 * through MayHearClient; both compare the browser with the one kept in m_browser. Separate locks
 * protect the browser, the load-end callback, the shield rectangles, the dropped files and the
 * uploads. OnAfterCreated fills m_browser and OnBeforeClose empties it, so before and after that
 * span scripts are dropped and messages refused.
 */
#include "common/cef/CefWebClient.h"

#include <utility>

#include "common/cef/BridgeSender.h"
#include "common/cef/PageScripts.h"
#include "common/commonfun/FileUtil.h"
#include "common/commonfun/StrConvert.h"
#include "common/json/CJsonObject.h"
#include "common/path_mgr/PathMgr.h"
#include "common/preview/PageMark.h"
#include "common/xlog/XLog.h"
#include "upload/uploadFiles.h"

namespace {

enum { kMenuReload = 0, kMenuDevTools = 1 };

}  // namespace

CefWebClient::CefWebClient() = default;

// Repeats the clean-up of OnBeforeClose for a client that goes without that call. The inner block
// releases the lock before the download is stopped.
CefWebClient::~CefWebClient() {
  EndDrag();
  {
    std::lock_guard<CheckedMutex> g(m_browserLock);
    m_browser = nullptr;
  }
  StopInstallerDownload();
}

// The lock covers only the callback. OnLoadEnd reads m_name without one, so the name has to be set
// before pages load.
void CefWebClient::SetClientInfo(std::wstring name, std::function<void()> onLoadEnd) {
  m_name = std::move(name);
  std::lock_guard<CheckedMutex> g(m_loadEndLock);
  m_onLoadEnd = std::move(onLoadEnd);
}

// OnLoadEnd runs the callback under this same lock, so this call waits for a running callback, and
// none starts after it returns. An owner can then destroy what the callback captured.
void CefWebClient::ClearLoadEnd() {
  std::lock_guard<CheckedMutex> g(m_loadEndLock);
  m_onLoadEnd = nullptr;
}

// Returns a counted reference, so the object outlives a close on another thread. It is null before
// creation and after closing; callers must test it.
CefRefPtr<CefBrowser> CefWebClient::GetBrowser() {
  std::lock_guard<CheckedMutex> g(m_browserLock);
  return m_browser;
}

// Replaces the whole list; an empty vector removes every shielded area.
void CefWebClient::SetShieldRects(std::vector<RECT> rects) {
  std::lock_guard<CheckedSection> lock(m_lock);
  m_shieldRects = std::move(rects);
}

std::vector<RECT> CefWebClient::ShieldRects() {
  std::lock_guard<CheckedSection> lock(m_lock);
  return m_shieldRects;
}

// The right and bottom edges are outside: with left 0 and right 100, x 99 hits and x 100 does not.
// A rectangle of no width or height matches nothing.
bool CefWebClient::InShieldRect(POINT pt) {
  std::lock_guard<CheckedSection> lock(m_lock);
  for (const RECT& r : m_shieldRects)
    if (pt.x >= r.left && pt.x < r.right && pt.y >= r.top && pt.y < r.bottom) return true;
  return false;
}

// The exchange empties the list in the same locked step, so each dropped file is handed out once.
std::vector<std::wstring> CefWebClient::TakeDroppedFiles() {
  std::lock_guard<CheckedMutex> lock(m_droppedFilesLock);
  return std::exchange(m_droppedFiles, {});
}

// The returned pointer shares ownership, so the uploader stays valid even if ForgetUpload removes
// it meanwhile. An unknown uuid gives null.
std::shared_ptr<uploadFiles> CefWebClient::FindUpload(const std::string& uuid) {
  std::lock_guard<CheckedMutex> lock(m_uploadsLock);
  const auto it = m_uploads.find(uuid);
  return it == m_uploads.end() ? nullptr : it->second;
}

// Compares only each uploader's first file. The uploader's methods run under m_uploadsLock here,
// so they must not call back into this client's upload methods.
bool CefWebClient::IsUploadingPath(const std::string& path) {
  std::lock_guard<CheckedMutex> lock(m_uploadsLock);
  for (const auto& [uuid, uploader] : m_uploads)
    if (uploader && uploader->GetFirstFilePath() == path && uploader->IsBusy()) return true;
  return false;
}

// Hands back the uploader that held this uuid before, or null. The old one therefore ends, if at
// all, in the caller's hands and not under the lock.
std::shared_ptr<uploadFiles> CefWebClient::KeepUpload(const std::string& uuid, std::shared_ptr<uploadFiles> uploader) {
  std::lock_guard<CheckedMutex> lock(m_uploadsLock);
  return std::exchange(m_uploads[uuid], std::move(uploader));
}

// A copy of the map, so callers can walk it without the lock while uploads come and go. An entry
// in it may already have been forgotten.
std::map<std::string, std::shared_ptr<uploadFiles>> CefWebClient::Uploads() {
  std::lock_guard<CheckedMutex> lock(m_uploadsLock);
  return m_uploads;
}

// The pointer is compared because KeepUpload may have put a newer uploader under the same uuid:
// when the replaced one finishes late, the newer entry must stay. The caller's own reference keeps
// the object from being destroyed under the lock.
void CefWebClient::ForgetUpload(const std::string& uuid, const std::shared_ptr<uploadFiles>& uploader) {
  std::lock_guard<CheckedMutex> lock(m_uploadsLock);
  const auto it = m_uploads.find(uuid);
  if (it != m_uploads.end() && it->second == uploader) m_uploads.erase(it);
}

size_t CefWebClient::UploadCount() {
  std::lock_guard<CheckedMutex> lock(m_uploadsLock);
  return m_uploads.size();
}

// Runs the code in the main frame only. Without a browser it is dropped silently; for a foreign
// page the log gets the code's length, not its text.
void CefWebClient::ExecuteJavaScript(const std::string& code) {
  CefRefPtr<CefBrowser> browser = GetBrowser();
  CefRefPtr<CefFrame> frame = browser ? browser->GetMainFrame() : nullptr;
  if (!frame) return;
  if (!MayHearClient(browser, frame)) {
    XLOG(LV_ERR, L"page script for a foreign page dropped, url:{0}, len:{1}")
        .Arg(UrlForLog(frame->GetURL().ToString()))
        .Arg(static_cast<long long>(code.size()));
    return;
  }
  frame->ExecuteJavaScript(code, frame->GetURL(), 0);
}

void CefWebClient::ShowDevTools(CefRefPtr<CefBrowser> browser) {
  if (!browser || !browser->GetHost()) return;
  CefRefPtr<CefBrowserHost> host = browser->GetHost();
  CefWindowInfo info;
  info.SetAsPopup(host->GetWindowHandle(), "DevTools");
  host->ShowDevTools(info, nullptr, CefBrowserSettings(), CefPoint(0, 0));
}

const BridgeAddresses& CefWebClient::BridgeAddressesOnce() {
  // IsOwnPage is reached both from message handling and from resource loading, which CEF runs on
  // different threads, so the first reading must happen exactly once. Addresses configured later
  // are not seen by this client.
  std::call_once(m_bridgeAddressesRead,
                 [this] { m_bridgeAddresses = std::make_unique<BridgeAddresses>(CurrentBridgeAddresses()); });
  return *m_bridgeAddresses;
}

// Pop-ups share this client, so the browser's identity is checked before the address rule.
bool CefWebClient::IsOwnPage(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame) {
  CefRefPtr<CefBrowser> own = GetBrowser();
  if (!browser || !own || !browser->IsSame(own)) return false;
  return IsBridgeFrame(BridgeAddressesOnce(), browser, frame);
}

bool CefWebClient::MayHearClient(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame) {
  CefRefPtr<CefBrowser> own = GetBrowser();
  if (!browser || !own || !browser->IsSame(own) || !frame) return false;
  // One reading of the address: the first page may commit meanwhile, and a
  // second reading would then fail both the empty frame and the own page.
  const std::string url = frame->GetURL().ToString();
  // Before the first page commits the main frame has no address yet, and scripts may already be
  // sent to it. A sub-frame without an address is refused. IsOwnPage has no such exception, so
  // messages from an empty frame are dropped.
  if (url.empty()) return frame->IsMain();
  return !browser->IsPopup() && IsBridgeAddress(BridgeAddressesOnce(), url);
}

// Takes the messages that the render process forwards, with the page's text as argument 0. Every
// path returns false, even after the message was processed, so the result does not tell whether it
// was acted on.
bool CefWebClient::OnProcessMessageReceived(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                            CefProcessId /*sourceProcess*/, CefRefPtr<CefProcessMessage> message) {
  if (!message) return false;
  const std::string name = message->GetName().ToString();
  const bool mouseInfo = name == "Main_Cefweb_SendMouseInfo" || name == "child_cefweb_cendMouseInfo";
  if (name != "web2native" && !mouseInfo) return false;
  CefRefPtr<CefListValue> args = message->GetArgumentList();
  if (!args || args->GetSize() < 1) return false;
  const std::string text = args->GetString(0).ToString();
  if (text.empty()) return false;
  // An exception from handling the page's text must not pass into CEF, which called this method.
  try {
    // A foreign page (or a pop-up) neither reaches the bridge nor moves a window.
    if (!IsOwnPage(browser, frame)) {
      LogForeignFrame(name, frame, text);
      return false;
    }
    if (mouseInfo) {
      OnMouseInfo(name, text, browser);
      return false;
    }
    Web2Native(text, browser);
  } catch (...) {
    // The message's type and length only: its text, and what an exception
    // says of it, may carry the page's secrets.
    XLOG(LV_INFO, L"web2native except:{0}").Arg(DescribeBridgeText(text));
  }
  return false;
}

bool CefWebClient::OnBeforePopup(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> /*frame*/,
                                 const CefString& targetUrl, const CefString& /*targetFrameName*/,
                                 WindowOpenDisposition targetDisposition, bool /*userGesture*/,
                                 const CefPopupFeatures& /*popupFeatures*/, CefWindowInfo& /*windowInfo*/,
                                 CefRefPtr<CefClient>& /*client*/, CefBrowserSettings& /*settings*/,
                                 CefRefPtr<CefDictionaryValue>& /*extraInfo*/, bool* /*noJavascriptAccess*/) {
  // Requests for a new tab or window load in the requesting browser's main frame instead,
  // replacing the whole page even when a sub-frame asked. True cancels the pop-up; with other
  // dispositions CEF goes on and may create one.
  switch (targetDisposition) {
    case WOD_NEW_FOREGROUND_TAB:
    case WOD_NEW_BACKGROUND_TAB:
    case WOD_NEW_POPUP:
    case WOD_NEW_WINDOW:
      if (browser && browser->GetMainFrame()) browser->GetMainFrame()->LoadURL(targetUrl);
      return true;
    default:
      return false;
  }
}

void CefWebClient::OnAfterCreated(CefRefPtr<CefBrowser> browser) {
  // A pop-up shares this client; the hosted browser stays the one it serves.
  std::lock_guard<CheckedMutex> g(m_browserLock);
  // The first browser keeps the slot until OnBeforeClose empties it.
  if (!m_browser) m_browser = browser;
}

void CefWebClient::OnBeforeClose(CefRefPtr<CefBrowser> browser) {
  bool own = false;
  {
    std::lock_guard<CheckedMutex> g(m_browserLock);
    // CEF expects references to a browser to be released here. A closing pop-up fails this test
    // and so leaves the drag and the installer download alone.
    own = m_browser && browser && m_browser->IsSame(browser);
    if (own) m_browser = nullptr;
  }
  if (!own) return;
  EndDrag();  // no release message comes from a closed page
  // The page that asked for the installer has gone.
  StopInstallerDownload();
}

void CefWebClient::OnBeforeDownload(CefRefPtr<CefBrowser> /*browser*/, CefRefPtr<CefDownloadItem> downloadItem,
                                    const CefString& suggestedName, CefRefPtr<CefBeforeDownloadCallback> callback) {
  if (!callback) return;
  CefString proposed = downloadItem ? downloadItem->GetSuggestedFileName() : suggestedName;
  if (proposed.empty()) proposed = suggestedName;
  // True asks for the Save As dialog, with the proposed name filled in. CEF does not go on with a
  // download unless Continue is called.
  callback->Continue(proposed, true);
}

void CefWebClient::OnDownloadUpdated(CefRefPtr<CefBrowser> browser, CefRefPtr<CefDownloadItem> downloadItem,
                                     CefRefPtr<CefDownloadItemCallback> /*callback*/) {
  // CEF calls this repeatedly while a download runs; only the completed state matters here.
  if (!downloadItem || !downloadItem->IsComplete()) return;
  OutputDebugStringA("下载成功");
  // A pop-up that exists only for a download never gets a document and would stay as an empty
  // window. One that shows a page is left open.
  if (browser && browser->IsPopup() && !browser->HasDocument() && browser->GetHost())
    browser->GetHost()->CloseBrowser(true);
}

void CefWebClient::OnBeforeContextMenu(CefRefPtr<CefBrowser> /*browser*/, CefRefPtr<CefFrame> /*frame*/,
                                       CefRefPtr<CefContextMenuParams> params, CefRefPtr<CefMenuModel> model) {
  if (!model || model->GetCount() == 0) return;
  model->AddSeparator();
  model->AddItem(kMenuReload, "刷新");
  model->AddItem(kMenuDevTools, "开发者选项");
  const int flags = params ? params->GetTypeFlags() : 0;
  // Clear also removes the two items just added, so a click with the page or frame flag shows no
  // menu unless the developer switch is on.
  if (!HasDebugFile() && (flags & (CM_TYPEFLAG_PAGE | CM_TYPEFLAG_FRAME))) model->Clear();
}

bool CefWebClient::OnContextMenuCommand(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> /*frame*/,
                                        CefRefPtr<CefContextMenuParams> /*params*/, int commandId,
                                        EventFlags /*eventFlags*/) {
  if (!browser) return false;
  if (commandId == kMenuReload) browser->Reload();
  if (commandId == kMenuDevTools) ShowDevTools(browser);
  return false;
}

// CEF reports each frame's load, so a page with two sub-frames can run the script and the callback
// three times; both must bear repetition. The script is sent to the main frame whichever frame
// finished.
void CefWebClient::OnLoadEnd(CefRefPtr<CefBrowser> /*browser*/, CefRefPtr<CefFrame> /*frame*/, int /*httpStatusCode*/) {
  const std::string& script = PageScriptFor(m_name);
  if (!script.empty()) ExecuteJavaScript(script);
  std::lock_guard<CheckedMutex> g(m_loadEndLock);
  if (m_onLoadEnd) m_onLoadEnd();
}

void CefWebClient::OnLoadError(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>, ErrorCode, const CefString&,
                               const CefString&) {}

bool CefWebClient::OnBeforeBrowse(CefRefPtr<CefBrowser> /*browser*/, CefRefPtr<CefFrame> /*frame*/,
                                  CefRefPtr<CefRequest> request, bool /*userGesture*/, bool /*isRedirect*/) {
  if (!request) return false;
  std::string url = request->GetURL().ToString();
  while (!url.empty() && (url.back() == '/' || url.back() == '\\')) url.pop_back();
  for (const std::string& entry : m_domainWhitelist)
    if (url.find(entry) != std::string::npos) return false;
  if (url.rfind("file:", 0) == 0) (void)PathMgr::Instance()->GetFileSuffix(url);
  return false;
}

cef_return_value_t CefWebClient::OnBeforeResourceLoad(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                                      CefRefPtr<CefRequest> request, CefRefPtr<CefCallback>) {
  // The mark goes only to local server requests of the client's own page. CEF may pass no browser
  // or frame, as for service workers, and IsOwnPage then refuses. The last argument overwrites a
  // header of that name which the page set itself.
  if (request && IsLocalServerAddress(request->GetURL().ToString()) && IsOwnPage(browser, frame))
    request->SetHeaderByName(kPageMarkHeader, PageMark(), true);
  return RV_CONTINUE;
}

std::vector<CefString> CefWebClient::GetResourceRequestAddresses() {
  std::vector<CefString> out;
  for (const std::string& prefix : LocalServerAddresses()) out.emplace_back(prefix);
  return out;
}

// Returning this client is what makes CEF call OnBeforeResourceLoad above; with null, requests
// would go out without the page mark.
CefRefPtr<CefResourceRequestHandler> CefWebClient::GetResourceRequestHandler(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>,
                                                                             CefRefPtr<CefRequest>, bool, bool,
                                                                             const CefString&, bool&) {
  return this;
}
