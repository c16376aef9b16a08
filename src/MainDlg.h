// The client's main window: a borderless dialog that hosts the main web page,
// owns the tray icon and holds the open previews, child web windows, batch
// control, the local HTTP server and the main browser client. Other threads
// reach it through MainDlgRef, never through g_pMainDlg itself.
#pragma once
#include <afxdialogex.h>
#include <gdiplus.h>
#include <shellapi.h>
#include <windows.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ChildWebWindows.h"
#include "MainDlgMessages.h"
#include "MainDlgServices.h"
#include "PassThroughStarts.h"
#include "PictureEx.h"
#include "PngButtonEx.h"
#include "PreviewGeometry.h"
#include "PreviewRegistry.h"
#include "PushHost.h"
#include "SyncControl.h"
#include "TransparentTitleBarDlg.h"
#include "WebUiLoad.h"
#include "common/cef/BatchControlDevice.h"
#include "common/cef/DeviceInfo.h"
#include "common/http_server/HttpServer.h"
#include "common/sql/SettingsHost.h"
#include "common/task/HeldLock.h"
#include "common/ui/PublishingWindow.h"
#include "common/ui/UiThreadDispatcher.h"
#include "include/cef_base.h"
#include "upload/UploadPage.h"

struct ArrangeOptions;
class CefWebClient;
class CPreviewTavroDlg;
struct DeviceTarget;
enum class PlayState : int;
enum LocalMediaKind : int;
struct StartAudioTask;
struct StopAudioTask;
struct StartCameraArgs;
struct StopCameraArgs;
struct StartMicrophoneArgs;
struct StopMicrophoneArgs;
struct StopCameraStreamTask;
struct StopMicrophoneStreamTask;
class CChildWebDlg;
namespace neb {
class CJsonObject;
}


// One open preview as an arrangement sees it: its window and its geometry.
struct PrewArrangeInfo : PreviewGeometry {
  HWND wnd = nullptr;
};
using PrewArrangeMap = std::map<int, PrewArrangeInfo>;

class CMainDlg : public PublishingWindow<CDialogEx>, public ISettingsHost, public UploadPage, public IPushHost {
 public:
  enum { IDD = 102 };
  static constexpr UINT kLoadingPictureId = 1000;
  static constexpr UINT kCloseButtonId = 1036;
  static constexpr UINT kTrayShowId = 24;
  static constexpr UINT kTrayExitId = 2032;
  // The system menu's About item (its commands 16 to 31 open the box); as a
  // command it takes the tray icon away, as IDCANCEL does.
  static constexpr UINT kAboutItemId = 16;
  // kTitleBarRequestMessage's wParam.
  enum TitleBarRequest : WPARAM { kHideTitleBar, kShowTitleBar, kCloseTitleBar };

  CMainDlg();
  ~CMainDlg() override;

  // Registers the main window's dialog template (once per process).
  static void RegisterTemplate();

  // ---- set-up and the web UI load ----
  // Held by each load task: the window waits for them before it goes.
  std::shared_ptr<WebUiLoadGate> WebUiGate() const { return m_webUiLoad.Gate(); }
  void LoadWebUi();
  // On the UI thread: hands the retry to the task pool and returns.
  void LoadWatchdogTick(const std::string& downloadUrl);
  // The retry on a pool worker: download or restore the package, reload.
  void RetryWebUiLoad(const std::string& downloadUrl);
  static void ProbeDecoders();

  // ---- close ----
  // The close request on the UI thread: acts only while g_bAppRunning is set
  // (clears it, hides the window, removes the tray icon, queues the close
  // sequence); TRUE when it acted.
  BOOL DoCloseRequest();
  // From any thread: the close request, run on the UI thread.
  void RequestClose();
  // The close sequence on a thread of its own; it ends the process.
  void CloseApp();
  // The last step of the close sequence on the UI thread.
  void TerminateAndExit();

  // ---- the main page ----
  void OpenNewUrl(std::string url);
  // The main browser client, copied under its lock; null once released.
  CefRefPtr<CefWebClient> MainWebClient();
  // Closes the main browser and drops its client.
  void ReleaseMainWebClient();

  // ---- title bar and child web windows ----
  // On the window's thread, as everything that touches m_titleBar and
  // m_titleBarShown; other threads post kTitleBarRequestMessage.
  void ShowTitleBar(bool show);
  LRESULT OnTitleBarCommand(WPARAM wParam, LPARAM lParam);
  void OpenChildWebWindow(neb::CJsonObject& message, const std::string& text);
  void CloseChildWebWindow(std::string windowId, bool all);
  // The child web window of that id, or null; under the child-window lock.
  HWND GetChildWebWindowHwnd(const std::string& windowId, bool* found);
  // Runs use with the child web window of that id (null while it is not
  // made yet) under the child-window lock; false when there is no such entry.
  bool WithChildWebWindow(const std::string& windowId, const std::function<void(CChildWebDlg*)>& use);
  // On a child web window's thread as its window goes.
  void ChildWebWindowGone(CChildWebDlg* child, HWND window);
  // The dialog that hosts a browser window, or null.
  HWND FindBrowserHostWindow(HWND browserWindow);
  void SetBrowserHostWindow(HWND browserWindow, HWND hostWindow);

  // ---- previews (the set is m_previewRegistry's) ----
  bool VisitPrewWnd(const int* deviceId, std::shared_ptr<CPreviewTavroDlg>& out);
  // The open preview whose render child is that window, with its device id.
  std::shared_ptr<CPreviewTavroDlg> FindPrewWndByRender(HWND render, int* deviceId) override;
  // Relays the script to the plan chooser of that phone's preview when the
  // chooser has a window (ExecuteJs with the two flags); else nothing.
  void SendJsToPrewWnd(std::string script, int deviceId, bool wrap, bool utf8);
  // Focuses the phone's open window, reuses the old phone's window for it,
  // or opens a new one on a modal thread of its own.
  void OpenPrewWnd(DEVICEINFO info);
  // A re-open handed to the pool when the phone's old window ended: opened
  // only while no page close dropped its hand-off, and its own window
  // closed again when one came once it was keyed.
  void ReopenPrewWnd(DEVICEINFO info, uint64_t handOff);
  // A re-open whose pool task never ran (the pool stopped): its hand-off ends.
  void DropReopen(uint64_t handOff);
  void CloseAllPrewWnds();
  void ClosePrewWndById(int deviceId);
  // The page's close requests ("close-select-cloudphone" for each phone,
  // "close-all-cloudphone"): a re-open kept for a phone they close is
  // dropped at once, in the page's order with its opens, then the close is
  // queued.
  void PostClosePrewWnd(int deviceId);
  void PostCloseAllPrewWnds();
  void ResizePrewWnds(int size);
  // Every usable preview lays its toolbar out again (WM_SIZE, SIZE_RESTORED).
  void RelayoutPrewWnds();
  // Stores each use status in the open preview's record and repaints it;
  // ids without an open preview of that phone are left alone.
  void UpdateDeviceUseStatus(std::map<int, int> deviceIdToUseStatus);
  void HandlePreviewJson(std::string json);
  // Body of a preview's modal thread: runs the dialog of the phone's window,
  // then takes it out of the order list, the map and the shared list and
  // starts a pending re-open of the phone.
  void RunPrewWndModal(int deviceId);
  // Rewrites the shared list of open phones (0: nothing to add or remove).
  void UpdateOpenDeviceList(int addId, int removeId);
  // An opened window's registration of its phone in that list.
  void ListOpenDevice(int deviceId);
  void NotifyCancelDevAuthorize(int deviceId);
  // The device ids of the open previews in the order their modal loops
  // started, the most recent last (a copy).
  std::vector<int> OpenOrder();
  // ---- synchronised control of a group (MainDlgSync.cpp; its state is m_sync's) ----
  // Makes mainDevice the group's main phone, opens or focuses its preview and
  // readies every other phone of group for replays; on a pool worker.
  void StartBatchControl(DEVICEINFO& mainDevice, const BatchControlGroup& group);
  // The status of synchronised control, as the page's "batch-control-status" carries it.
  enum BatchControlStatus : int { kBatchControlSuspend = 0, kBatchControlRun = 1, kBatchControlStop = 2 };
  void SetBatchControlStatus(int mainDeviceId, int status, bool updatePreview, bool notifyWeb);
  // Input made on a phone: replayed to the group while synchronised control
  // runs with that phone as its main one.
  bool ReplaysInputOf(int deviceId) const override { return m_sync.ReplaysInputOf(deviceId); }
  int SyncMainDeviceId() const { return m_sync.MainId(); }
  void SyncInputToGroup(int code, const char* data, int length) override {
    m_sync.SyncInputToGroup(code, data, length);
  }
  void SwitchPrewWnd(int direction);
  // Lays the open previews out in rows of options.eachRowSize, in opening
  // order, by one of the six layouts the flags choose.
  void ArrangePrewWnds(ArrangeOptions options);
  void ArrangeKeepSizeOnScreen(const PrewArrangeMap& previews, const ArrangeOptions& options);
  void ArrangeKeepSizeAllScreens(const PrewArrangeMap& previews, const ArrangeOptions& options);
  void ArrangeFitOnScreen(const PrewArrangeMap& previews, const ArrangeOptions& options);
  void ArrangeFitAllScreens(const PrewArrangeMap& previews, const ArrangeOptions& options);
  void ArrangeFitHeightOnScreen(const PrewArrangeMap& previews, const ArrangeOptions& options);
  void ArrangeFitHeightAllScreens(const PrewArrangeMap& previews, const ArrangeOptions& options);
  // Brings a minimised or maximised preview back to its normal rectangle.
  void RestorePrewWnd(int deviceId);
  // The offset (added to dx, dy) that keeps a window being placed off the
  // top-left corner of every other preview.
  void CalcPlayRect(const int& deviceId, const HWND& wnd, int& dx, int& dy);
  // Push path and camera/microphone pass-through (MainDlgPush.cpp, MainDlgPassThrough.cpp).
  // The preview's play state with this window's status text for it; on the
  // push consumer, with the preview the dispatch found.
  void UpdatePlayState(CPreviewTavroDlg& preview, int deviceId, HWND renderWindow, PlayState state) override;
  void QueueStartAudio(StartAudioTask task) override;
  void QueueStopAudio(StopAudioTask task) override;
  void StartAudio(StartAudioTask task);
  void StopAudio(StopAudioTask task);
  void OnMediaPushJson(HWND previewWindow, DeviceTarget target, std::string json) override;
  // Camera and microphone pass-through (MainDlgPassThrough.cpp).
  void StartCamera(StartCameraArgs args);
  void StopCamera(StopCameraArgs args);
  void StartMicrophone(StartMicrophoneArgs args);
  void StopMicrophone(StopMicrophoneArgs args);
  void StopCameraStream(StopCameraStreamTask task);
  void StopMicrophoneStream(StopMicrophoneStreamTask task);
  // A capture graph ended by itself: its stream ends as a stop of its own
  // phone does.
  void OnMediaGraphFailure(LocalMediaKind kind);
  // A camera (microphone) request's place in the order of that device's
  // requests, taken as it comes; a phone's stop also overtakes that phone's
  // starts that came before it.
  uint64_t TakePassThroughTicket(bool camera);
  uint64_t TakePassThroughStopTicket(bool camera, const DeviceTarget& phone);

  // ---- what the page tells the window through the bridge (MainDlgBridge.cpp) ----
  void SetPageLoaded();
  void HideLoadingPicture();
  bool IsLoggedIn() const;
  void SetLoggedIn(bool loggedIn);

  // ---- window ----
  void ShowMainWindow(bool show);

  // ISettingsHost
  bool HasWindow() override;
  void ResizeToScale() override;
  void ApplyStandbyModeToPrewWnds() override;
  void SetHotKey(int hotKeyId, bool confirm, const std::string& json) override;

  // UploadPage
  bool MainWindowAlive() override;
  void PostToWeb(bool asMessage, bool isUtf8, std::string text) override;
  void PostToWebWindow(std::string text, bool asMessage, bool isUtf8, std::string windowId) override;

 protected:
  void DoDataExchange(CDataExchange* dx) override;
  BOOL OnInitDialog() override;
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
  BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;
  // Enter and Escape never reach the dialog manager, which would end the window.
  BOOL PreTranslateMessage(MSG* msg) override;
  // Destroys the window, but not once the close sequence owns the end.
  void OnCancel() override;
  afx_msg void OnSysCommand(UINT id, LPARAM lParam);
  afx_msg void OnPaint();
  afx_msg HCURSOR OnQueryDragIcon();
  afx_msg void OnSize(UINT type, int cx, int cy);
  afx_msg int OnCreate(LPCREATESTRUCTW createStruct);
  afx_msg void OnLButtonDown(UINT flags, CPoint point);
  afx_msg LRESULT OnPreviewJson(WPARAM wParam, LPARAM lParam);
  afx_msg LRESULT OnTitleBarRequest(WPARAM wParam, LPARAM lParam);
  afx_msg void OnNcLButtonDown(UINT hitTest, CPoint point);
  afx_msg LRESULT OnNcHitTest(CPoint point);
  afx_msg LRESULT OnTrayNotify(WPARAM wParam, LPARAM lParam);
  afx_msg void OnGetMinMaxInfo(MINMAXINFO* info);
  afx_msg void OnBnClickedClose();
  DECLARE_MESSAGE_MAP()

 private:
  // Scaled base size, limited to the work area, centred on the old centre.
  void SizeForScale(SIZE base, UINT flags, bool clampToWorkArea);
  void RefreshShellIconCache();
  void AddTrayIcon();
  void PlaceTitleBar();
  void CloseTitleBar();
  void CreateMainWebClient();
  // Sends WM_PREW_SHOW to every open preview, outside the preview lock.
  void ShowPreviews(bool show);
  // Lays the main browser's window out in the client area.
  void LayOutBrowserWindow(int cx, int cy);
  // Takes the window out of g_pMainDlg once no MainDlgRef holds it.
  void Unpublish();
  // Ends the web UI load task and waits for it.
  void StopAndJoinWebUiLoad();
  void RunPrewWndModal(int deviceId, std::shared_ptr<CPreviewTavroDlg> window);
  // OpenPrewWnd for a request, or for a re-open handed to the pool (handOff
  // not 0), which keys and keeps nothing once a page close dropped its
  // ticket. The window it keyed (made, or the old phone's), else null.
  std::shared_ptr<CPreviewTavroDlg> OpenOrReopen(DEVICEINFO info, uint64_t handOff);
  // OpenPrewWnd's three paths. The phone's window is open: focus it, or,
  // for a re-open, close it and keep the request for its end.
  void FocusPrewWnd(const std::shared_ptr<CPreviewTavroDlg>& existing, const std::shared_ptr<CPreviewTavroDlg>& old,
                    const DEVICEINFO& info, uint64_t handOff);
  // The old phone's window, already keyed under deviceId, shows the phone.
  void ReusePrewWnd(const std::shared_ptr<CPreviewTavroDlg>& old, int deviceId, int oldDeviceId);
  // A new window and its modal thread; the window when keyed, else null.
  std::shared_ptr<CPreviewTavroDlg> MakePrewWnd(DEVICEINFO info, uint64_t handOff);
  // Takes window out of the displaced ones and out of the map when it holds
  // the phone's entry there (not once the window is withdrawn); false when
  // another window holds the entry.
  bool ForgetPrewWnd(int deviceId, const std::shared_ptr<CPreviewTavroDlg>& window);

  friend struct MainDlgTestPeer;

  // The window's thread's only (set up by the constructor and OnInitDialog).
  HICON m_hIcon = nullptr;
  NOTIFYICONDATAW m_notifyIconData{};
  CMenu m_trayMenu;
  CPictureEx m_loadingPicture;
  RECT m_closeButtonRect{0, 0, 0, 0};
  CPngButtonEx m_closeButton;
  CString m_resDir;
  SIZE m_sizeBeforeLogin{0, 0};
  SIZE m_sizeAfterLogin{0, 0};
  CTransparentTitleBarDlg m_titleBar;
  int m_titleBarShown = 0;

  // Made by the constructor, read by any thread until the window goes.
  Gdiplus::GdiplusStartupInput m_gdiplusInput;
  ULONG_PTR m_gdiplusToken = 0;
  UiTaskOwner m_uiTaskOwner;
  // Read and grown by the push consumer only.
  std::map<PlayState, std::wstring> m_statusTexts;
  // Unread: each preview-picture request carries its own scale and quality.
  int m_picScale = 50;
  int m_picQuality = 50;

  // The web UI load: its pool task, the watchdog (UI thread, then a pool
  // task) and the page's thread (m_webUiGate, m_pageLoaded,
  // m_loadWatchdogTimer, m_loadRetries, …).
  WebUiLoad m_webUiLoad;
  // Written by the page's thread, read by the window's.
  std::atomic<bool> m_loggedIn{false};

  // Owners with locks of their own. Synchronised control of a group: its
  // main phone, the other phones and the replays with their thread.
  SyncControl m_sync;
  HttpServer m_httpServer;

  // Locked state, each part with its owner, reached only through the
  // methods above.
  //
  // Lock order, for the locks of the main window and of its owners
  // (m_previewRegistry, m_childWeb, m_passThrough, m_sync, the web UI load's
  // gate). None of them is taken while another is held, but m_previewLock
  // inside m_openListLock and m_pendingOpenLock inside m_previewLock (a
  // page's drop of re-opens and a re-open's keying both look at its tickets
  // under the map's lock).
  // - m_openListLock, then m_previewLock, then the shared open-device list's
  //   locks (the process's lock, then the named mutex): a rewrite of the
  //   list holds the first throughout, the map's lock only while it looks,
  //   so a sibling that holds the named mutex stalls no preview look-up.
  // - m_previewLock: a preview's record lock (CPreviewBaseDlg::Device) and
  //   its picture-size lock (m_videoSizeLock, read by ArrangeGeometry) are
  //   taken inside it, never around it.
  // - m_childWebLock: a send to a child page runs inside it (the child's
  //   browser client and the browser layer take theirs), so the window
  //   cannot be deleted under the send.
  // - m_cameraStartLock (m_microphoneStartLock) is held for a whole start,
  //   boxes and chooser included (the chooser holds this window through
  //   MainDlgRef); the device's order lock is taken inside it, for one step
  //   of the start on the device.
  // - The camera's (microphone's) order lock (PassThroughStarts) is held
  //   across a start's or stop's call of the capture object, whose camera
  //   (microphone) lock is taken inside it; its ticket lock is a leaf.
  // - m_openOrderLock, m_pendingOpenLock, m_browserHostLock,
  //   m_mainWebClientLock, the gate's lock and m_sync's locks are leaves:
  //   nothing else is taken under them.
  // The logger's, the settings store's and the window layer's own locks may
  // be taken under any of them.
  //
  // The open previews: m_previews under m_previewLock with the displaced
  // windows, the opening order and the pending re-opens, each under its lock.
  PreviewRegistry m_previewRegistry;
  // The child web windows (m_childWebWindows under m_childWebLock) and the
  // browsers' host windows (m_browserHostWindows under m_browserHostLock).
  ChildWebWindows m_childWeb;
  // Camera and microphone pass-through: its start locks and the devices the
  // chooser chose (m_selectedCameraName, m_selectedMicrophoneName).
  PassThroughStarts m_passThrough;
  // Read by the page's, the bridge's and the window's threads; null once released.
  CheckedMutex m_mainWebClientLock;
  CefRefPtr<CefWebClient> m_mainWebClient;  // under m_mainWebClientLock
};

// Where a maximised main window goes: the work area grown by one pixel on
// every side but the task bar's.
RECT MaximizedMainWindowRect(const RECT& monitor, const RECT& work);

// Process-wide values of the main window. Read g_pMainDlg only through
// MainDlgRef; the window enters and leaves it under the same lock.
extern CMainDlg* g_pMainDlg;

// Set and clear g_pMainDlg. Clearing returns once no other thread holds the
// window (holds of the calling thread do not count); clearing leaves another
// window in place.
void PublishMainDlg(CMainDlg* dlg);
void UnpublishMainDlg(CMainDlg* dlg);
// Test side: runs in CMainDlg::OpenPrewWnd with the request's device id once
// the window to use is chosen (a reused one already under its new id), before
// it is given the phone. Empty in the client.
void SetPreviewOpenProbe(std::function<void(int)> probe);
// Test side: runs on a preview's modal thread with the device id it was
// started for, before the dialog is made. Empty in the client.
void SetPreviewModalProbe(std::function<void(int)> probe);
// The bridge's host over the main window (each call through MainDlgRef), which
// start-up registers with the browser layer.
class IBridgeHost;
IBridgeHost* MainDlgBridgeHost();

// The name a group device's screenshot file begins with: "name_id" when the
// name is a valid file name, else the id; at most 128 bytes.
std::string SyncCaptureTag(int deviceId, const std::string& deviceNameUtf8);
// The page's "batch-control-status" message with the status.
std::string BatchControlStatusJson(int status);

// ---- messages to the web pages ----
// One pending send, held by value.
struct WebScriptTask {
  std::string text;
  bool asMessage = false;
  bool isUtf8 = false;
};
// Runs one send in the main page's main frame.
void ExecuteMainFrameScript(const WebScriptTask& task);
// The window that hosts the page of that window id.
HWND GetWebWindowHwnd(std::string windowId);
// Called by a child web window once its browser exists.
void RegisterBrowserHostWindow(HWND browserWindow, HWND hostWindow);
