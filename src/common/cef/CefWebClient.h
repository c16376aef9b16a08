// The browser-process client of one embedded page: keeps the browser, injects
// the page script, receives the page's process messages (the bridge), keeps
// pop-ups in the same browser, shapes the context menu and lets downloads go
// through the save dialog. Every handler runs on the browser's UI thread.
#pragma once
#include <windows.h>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/cef/NoticeWindows.h"
#include "common/task/HeldLock.h"
#include "include/cef_client.h"

class uploadFiles;
struct BridgeAddresses;
namespace neb {
class CJsonObject;
}

// The page type "current-page" reports: a client starts with kStartPage, and
// a file drop uploads only on kUploadPage.
enum CurrentPageType : int {
  kStartPage = 1,
  kUploadPage = 3,
};

class CefWebClient : public CefClient,
                     public CefLifeSpanHandler,
                     public CefDownloadHandler,
                     public CefKeyboardHandler,
                     public CefContextMenuHandler,
                     public CefFocusHandler,
                     public CefLoadHandler,
                     public CefResourceRequestHandler,
                     public CefRequestHandler,
                     public CefDragHandler {
 public:
  CefWebClient();
  ~CefWebClient() override;
  CefWebClient(const CefWebClient&) = delete;
  CefWebClient& operator=(const CefWebClient&) = delete;

  // Called by the hosting window before its browser exists. The name chooses
  // the page script ("MainWebClient", "ChildWebClient", "KeyBoardPlanClient").
  void SetClientInfo(std::wstring name, std::function<void()> onLoadEnd);
  // Drops the load-end callback; returns once a call of it in progress on
  // the UI thread has ended. The hosting window calls it before it goes.
  void ClearLoadEnd();
  // Null until the browser was created; callable from any thread.
  CefRefPtr<CefBrowser> GetBrowser();
  // Runs UTF-8 script in the main frame; nothing before the browser exists,
  // and nothing (an LV_ERR line instead) while the frame may not hear it.
  void ExecuteJavaScript(const std::string& code);
  // Whether the frame belongs to this client's browser and passes the
  // bridge's address rule: the only frames that hear the client or are heard
  // by it. Callable from any thread.
  bool IsOwnPage(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame);
  // Whether the client's script may go into this frame: an own page, or the
  // main frame of its own browser before any document (nobody's page yet;
  // the first one is the page the client asked for). Any thread.
  bool MayHearClient(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame);
  void ShowDevTools(CefRefPtr<CefBrowser> browser);
  // The bridge dispatcher: one page-to-native message and the browser that sent it.
  void Web2Native(const std::string& text, CefRefPtr<CefBrowser> browser);
  // A mouse-info message of the main page ("Main_Cefweb_SendMouseInfo") or of
  // a child web window's page ("child_cefweb_cendMouseInfo"): window drag,
  // title double click and drop.
  void OnMouseInfo(const std::string& name, const std::string& text, CefRefPtr<CefBrowser> browser);
  // Ends a window drag of this page; the drag hook goes when this page put it in.
  void EndDrag();

  // Handlers the dispatcher calls, on the browser's UI thread.
  // The client installer ("download-update"), after the url checks.
  void StartInstallerDownload(const std::string& url);
  // Upload requests of the page.
  void OpenUploadDialog(const std::string& uid, const std::string& token, const std::string& type);
  void UploadDroppedFiles(std::vector<std::string> paths);
  void CheckFileUrlExist(const std::string& url, const std::string& requestId);
  // Notices and tips.
  void OpenNotice(const std::string& text);
  void ShowTips(const neb::CJsonObject& message);
  // Paste, folders and macro files.
  static void PasteToCloudPhone(const neb::CJsonObject& message, const std::string& messageText);
  static void OpenDirDialog(const neb::CJsonObject& message);
  static void DeleteMacroCommand(const neb::CJsonObject& message);
  static void OpenMacroRecordVideo(const neb::CJsonObject& message);
  // System diagnosis and macro-record existence.
  static void RequestSystemDiagnosisInfo(const neb::CJsonObject& message, const std::string& messageText);
  static void RequestMacroRecordIsExist(const neb::CJsonObject& message, const std::string& messageText);
  // Phones, previews, applications and macro records.
  void OpenCloudPhone(const neb::CJsonObject& message);
  void OpenMoreCloudPhones(const neb::CJsonObject& message);
  void CloseSelectedPhones(const neb::CJsonObject& message, const std::string& messageText);
  void RequestDeviceApps(const neb::CJsonObject& message, const std::string& messageText);
  void ControlDeviceApps(const neb::CJsonObject& message, const std::string& messageText);
  void CancelDevAuthorize(const neb::CJsonObject& message);
  static void ExecuteMacroCommand(bool start, const std::string& messageText);
  static void OutputMacroRecord(const neb::CJsonObject& message, const std::string& messageText);
  static void InputMacroRecord(const neb::CJsonObject& message, const std::string& messageText);
  void DownloadMacroRecord(const neb::CJsonObject& message, const std::string& messageText);
  void UploadMacroRecord(const neb::CJsonObject& message, const std::string& messageText);

  // CefClient
  CefRefPtr<CefContextMenuHandler> GetContextMenuHandler() override { return this; }
  CefRefPtr<CefDownloadHandler> GetDownloadHandler() override { return this; }
  CefRefPtr<CefDragHandler> GetDragHandler() override { return this; }
  CefRefPtr<CefKeyboardHandler> GetKeyboardHandler() override { return this; }
  CefRefPtr<CefLifeSpanHandler> GetLifeSpanHandler() override { return this; }
  CefRefPtr<CefLoadHandler> GetLoadHandler() override { return this; }
  CefRefPtr<CefRequestHandler> GetRequestHandler() override { return this; }
  bool OnProcessMessageReceived(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, CefProcessId sourceProcess,
                                CefRefPtr<CefProcessMessage> message) override;

  // CefLifeSpanHandler
  bool OnBeforePopup(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, const CefString& targetUrl,
                     const CefString& targetFrameName, WindowOpenDisposition targetDisposition, bool userGesture,
                     const CefPopupFeatures& popupFeatures, CefWindowInfo& windowInfo, CefRefPtr<CefClient>& client,
                     CefBrowserSettings& settings, CefRefPtr<CefDictionaryValue>& extraInfo,
                     bool* noJavascriptAccess) override;
  void OnAfterCreated(CefRefPtr<CefBrowser> browser) override;
  // Lets go of the closed browser, which holds this client in turn.
  void OnBeforeClose(CefRefPtr<CefBrowser> browser) override;

  // CefDownloadHandler
  void OnBeforeDownload(CefRefPtr<CefBrowser> browser, CefRefPtr<CefDownloadItem> downloadItem,
                        const CefString& suggestedName, CefRefPtr<CefBeforeDownloadCallback> callback) override;
  void OnDownloadUpdated(CefRefPtr<CefBrowser> browser, CefRefPtr<CefDownloadItem> downloadItem,
                         CefRefPtr<CefDownloadItemCallback> callback) override;

  // CefContextMenuHandler
  void OnBeforeContextMenu(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                           CefRefPtr<CefContextMenuParams> params, CefRefPtr<CefMenuModel> model) override;
  bool OnContextMenuCommand(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                            CefRefPtr<CefContextMenuParams> params, int commandId, EventFlags eventFlags) override;

  // CefLoadHandler
  void OnLoadEnd(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, int httpStatusCode) override;
  void OnLoadError(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, ErrorCode errorCode,
                   const CefString& errorText, const CefString& failedUrl) override;

  // CefRequestHandler
  bool OnBeforeBrowse(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, CefRefPtr<CefRequest> request,
                      bool userGesture, bool isRedirect) override;
  CefRefPtr<CefResourceRequestHandler> GetResourceRequestHandler(CefRefPtr<CefBrowser> browser,
                                                                 CefRefPtr<CefFrame> frame,
                                                                 CefRefPtr<CefRequest> request, bool isNavigation,
                                                                 bool isDownload, const CefString& requestInitiator,
                                                                 bool& disableDefaultHandling) override;
  // Only requests to the local HTTP server need a look.
  std::vector<CefString> GetResourceRequestAddresses() override;
  // The client's own pages carry the run's mark to the local HTTP server.
  cef_return_value_t OnBeforeResourceLoad(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                          CefRefPtr<CefRequest> request, CefRefPtr<CefCallback> callback) override;

  // CefDragHandler
  bool OnDragEnter(CefRefPtr<CefBrowser> browser, CefRefPtr<CefDragData> dragData, DragOperationsMask mask) override;

  // Shared with pool tasks and bridge handlers, each under its own lock.
  // The page's "shield-title-dbclick" rectangles, where a title double click
  // is ignored (left and top inclusive, right and bottom exclusive).
  void SetShieldRects(std::vector<RECT> rects);
  std::vector<RECT> ShieldRects();
  bool InShieldRect(POINT pt);
  // The files of the last drag onto the upload page, taken once by the drop task.
  std::vector<std::wstring> TakeDroppedFiles();
  // The page's uploaders by uuid. Calls on an uploader are made on the copy
  // these give, outside the lock; a released uploader goes outside it too
  // (its destructor waits for its threads).
  std::shared_ptr<uploadFiles> FindUpload(const std::string& uuid);
  // Whether an uploader of the page prepares or uploads this path now.
  bool IsUploadingPath(const std::string& path);
  // Keeps the uploader under the uuid; gives the one it replaced.
  std::shared_ptr<uploadFiles> KeepUpload(const std::string& uuid, std::shared_ptr<uploadFiles> uploader);
  // A copy of the map.
  std::map<std::string, std::shared_ptr<uploadFiles>> Uploads();
  // Drops the uuid's entry while it still holds this uploader.
  void ForgetUpload(const std::string& uuid, const std::shared_ptr<uploadFiles>& uploader);
  size_t UploadCount();

  // The page type "current-page" reported last; any thread.
  int CurrentPage() const { return m_currentPage; }
  void SetCurrentPage(int type) { m_currentPage = type; }
  // A "domain-whitelist" entry; the list only grows. The browser's UI thread.
  void AddToDomainWhitelist(const std::string& entry) { m_domainWhitelist.insert(entry); }
  // Runs the reused tip box's toast under owner, when the box was made;
  // called on the toast's own thread.
  void RunTipToast(HWND owner, const std::wstring& text);

 private:
  friend struct CefWebClientTestPeer;

  std::wstring m_name;
  bool m_dragging = false;
  POINT m_dragAnchor{0, 0};
  std::thread m_installerThread;             // the browser's UI thread only
  std::atomic<bool> m_installerStop{false};  // breaks off this client's installer download
  std::atomic<int> m_currentPage{kStartPage};  // read by the drop upload on a pool worker
  std::set<std::string> m_domainWhitelist;
  // The announcement window and the reused tip box, made by the host on the
  // first "open-notice" / "c-tips" and kept for the client's life.
  std::unique_ptr<NoticeWindow> m_noticeDlg;
  std::unique_ptr<TipBox> m_messageBox;

  // Stops this client's installer download, if one runs, and joins its thread.
  void StopInstallerDownload();

  // Each lock guards the members below it. Lock order: m_loadEndLock is held
  // while the host's load-end callback runs, so what that takes (this
  // client's m_browserLock, the host window's locks) comes after it; inside
  // m_uploadsLock only an uploader's own locks; the others are taken alone.
  CheckedMutex m_loadEndLock;          // held while m_onLoadEnd runs
  std::function<void()> m_onLoadEnd;   // once the browser exists
  CheckedMutex m_browserLock;
  CefRefPtr<CefBrowser> m_browser;
  CheckedMutex m_droppedFilesLock;
  std::vector<std::wstring> m_droppedFiles;  // filled on the UI thread, taken on a pool worker
  CheckedMutex m_uploadsLock;
  std::map<std::string, std::shared_ptr<uploadFiles>> m_uploads;
  CheckedSection m_lock;
  std::vector<RECT> m_shieldRects;

  const BridgeAddresses& BridgeAddressesOnce();
  std::once_flag m_bridgeAddressesRead;
  std::unique_ptr<BridgeAddresses> m_bridgeAddresses;  // read at the first use of the rule

  IMPLEMENT_REFCOUNTING(CefWebClient);
};

// Pool bodies of the page's upload actions; each holds the client for its run.
void RunStartUploadTask(CefRefPtr<CefWebClient> client, std::string uuid);
void RunCloseUploadTask(CefRefPtr<CefWebClient> client);
void RunDeleteUploadItemTask(CefRefPtr<CefWebClient> client, std::string uuid);
// "start-upload" without a uuid: the process-wide uploader begins.
void BeginProcessUpload();

// Whether a frame at this address may use the bridge: the local web package,
// the origin of the configured main page, or the key-plan page.
bool IsBridgeAddress(const std::string& url);
