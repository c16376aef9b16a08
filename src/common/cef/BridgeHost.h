// What the bridge needs of the application, in parts by who serves them. The
// application registers its host at start-up (a test registers its fake); the
// browser layer knows no window class. Every method is pure, so a host that
// forgets one does not compile; the answers of no main window are
// NoMainWindowHost's, the host in place before the application registers its
// own and after it took it away.
#pragma once
#include <windows.h>

#include <map>
#include <memory>
#include <string>

#include "qv_core.h"
#include "common/cef/ArrangeOptions.h"
#include "common/cef/BatchControlDevice.h"
#include "common/cef/DeviceInfo.h"
#include "common/cef/NoticeWindows.h"

namespace neb {
class CJsonObject;
}

class IBridgeHost {
 public:
  virtual ~IBridgeHost() = default;

  // ---- the main window itself: its handle, loading state, login, frame and close ----
  // The main window's handle; null while there is no main window with one.
  virtual HWND MainWindow() = 0;
  virtual void SetPageLoaded() = 0;
  virtual void RestoreShowWindowHotKey() = 0;
  virtual void HideLoadingPicture() = 0;
  virtual bool IsLoggedIn() = 0;
  virtual void SetLoggedIn(bool loggedIn) = 0;
  virtual void ResizeToScale() = 0;
  virtual void ShowTitleBar(bool show) = 0;
  virtual void ShowMainWindow(bool show) = 0;
  // The first close request hides the main window, removes the tray icon and
  // starts the close sequence; later ones do nothing.
  virtual void RequestClose() = 0;
  // Loads the address in the main browser.
  virtual void OpenNewUrl(std::string url) = 0;

  // ---- the pages: the main window's senders, its child web windows and the
  // dialog windows hosting browsers ----
  // The main window's senders to the pages: they keep their order.
  virtual void PostToWeb(bool asMessage, bool isUtf8, std::string text) = 0;
  virtual void PostToWebWindow(std::string text, bool asMessage, bool isUtf8, std::string windowId) = 0;
  // The child web window of that id, or the main window.
  virtual HWND GetWebWindowHwnd(std::string windowId) = 0;
  virtual void OpenChildWebWindow(neb::CJsonObject& message, const std::string& text) = 0;
  virtual void CloseChildWebWindow(const std::string& windowId, bool all) = 0;
  virtual void RegisterBrowserHostWindow(HWND browserWindow, HWND hostWindow) = 0;
  // Page mouse events: the dialog window hosting a browser's window, as
  // registered with RegisterBrowserHostWindow; null when none is.
  virtual HWND FindBrowserHostWindow(HWND browserWindow) = 0;

  // ---- the phones' preview windows, kept by the main window ----
  // Hands a copy of the record to the main window, which opens or brings
  // forward the phone's preview; false when there is no main window to take it.
  virtual bool OpenPrewWnd(DEVICEINFO info) = 0;
  // Closes the device's preview later, on the main window's thread.
  virtual void PostClosePrewWnd(int deviceId) = 0;
  virtual void CloseAllPreviews() = 0;
  virtual void ResizePreviews(int size) = 0;
  // The window of the device's open preview unless it is closing.
  virtual HWND PreviewWindow(int deviceId) = 0;
  // Every open preview lays its toolbar out again.
  virtual void RelayoutPreviews() = 0;
  virtual void ArrangePrewWnds(ArrangeOptions options) = 0;
  // Hands a key-plan request to the open preview of the device; false when
  // none is open.
  virtual bool OnKeyboardPlan(int deviceId, int type, const std::string& planUcid, const std::string& planName,
                              int width, int height) = 0;
  virtual void UpdateDeviceUseStatus(std::map<int, int> deviceIdToUseStatus) = 0;
  // The completion callback that saves a phone's screenshot in the screenshot
  // folder and frees the name buffer in the block's context (null when there
  // is no main window to own it).
  virtual qv_core_data_cb ScreenshotSaver() = 0;

  // ---- synchronised control of a group of phones ----
  // The main phone of synchronised control; 0 or less when none is set.
  virtual int SyncMainDeviceId() = 0;
  virtual void SetBatchControlStatus(int mainDeviceId, int status, bool updatePreview, bool notifyWeb) = 0;
  // Batch control: the main phone's record and the whole group, main phone
  // included; called only while the main window has a window.
  virtual void StartBatchControl(DEVICEINFO& mainDevice, const BatchControlGroup& group) = 0;

  // ---- notices, tips and message boxes: the windows belong to the application ----
  // Null where the application makes none.
  virtual std::unique_ptr<NoticeWindow> MakeNoticeWindow() = 0;
  virtual std::unique_ptr<TipBox> MakeTipBox() = 0;
  // A fresh message box (a toast, or a box with that title), modal on the calling thread until it closes.
  virtual void RunMessageBox(HWND owner, std::wstring title, std::wstring text, bool toast) = 0;
};

// The host while there is no main window: every answer is that of none (no
// handle, not logged in, nothing opened or found, no maker), so every message
// that needs the main window is dropped.
class NoMainWindowHost final : public IBridgeHost {
 public:
  HWND MainWindow() override;
  void SetPageLoaded() override;
  void RestoreShowWindowHotKey() override;
  void HideLoadingPicture() override;
  bool IsLoggedIn() override;
  void SetLoggedIn(bool loggedIn) override;
  void ResizeToScale() override;
  void ShowTitleBar(bool show) override;
  void ShowMainWindow(bool show) override;
  void RequestClose() override;
  void OpenNewUrl(std::string url) override;
  void PostToWeb(bool asMessage, bool isUtf8, std::string text) override;
  void PostToWebWindow(std::string text, bool asMessage, bool isUtf8, std::string windowId) override;
  HWND GetWebWindowHwnd(std::string windowId) override;
  void OpenChildWebWindow(neb::CJsonObject& message, const std::string& text) override;
  void CloseChildWebWindow(const std::string& windowId, bool all) override;
  void RegisterBrowserHostWindow(HWND browserWindow, HWND hostWindow) override;
  HWND FindBrowserHostWindow(HWND browserWindow) override;
  bool OpenPrewWnd(DEVICEINFO info) override;
  void PostClosePrewWnd(int deviceId) override;
  void CloseAllPreviews() override;
  void ResizePreviews(int size) override;
  HWND PreviewWindow(int deviceId) override;
  void RelayoutPreviews() override;
  void ArrangePrewWnds(ArrangeOptions options) override;
  bool OnKeyboardPlan(int deviceId, int type, const std::string& planUcid, const std::string& planName, int width,
                      int height) override;
  void UpdateDeviceUseStatus(std::map<int, int> deviceIdToUseStatus) override;
  qv_core_data_cb ScreenshotSaver() override;
  int SyncMainDeviceId() override;
  void SetBatchControlStatus(int mainDeviceId, int status, bool updatePreview, bool notifyWeb) override;
  void StartBatchControl(DEVICEINFO& mainDevice, const BatchControlGroup& group) override;
  std::unique_ptr<NoticeWindow> MakeNoticeWindow() override;
  std::unique_ptr<TipBox> MakeTipBox() override;
  void RunMessageBox(HWND owner, std::wstring title, std::wstring text, bool toast) override;
};

// Null takes the registered host away.
void SetBridgeHost(IBridgeHost* host);
// The registered host; without one, the NoMainWindowHost.
IBridgeHost* GetBridgeHost();
