// What the bridge needs of the application, in parts by who serves them. The
// application registers its host at start-up (a test registers its fake); the
// browser layer knows no window class. Every part is abstract, so a host
// states each answer, also where it has no main window.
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
  virtual HWND MainWindow() { return nullptr; }
  virtual void SetPageLoaded() {}
  virtual void RestoreShowWindowHotKey() {}
  virtual void HideLoadingPicture() {}
  virtual bool IsLoggedIn() { return false; }
  virtual void SetLoggedIn(bool) {}
  virtual void ResizeToScale() {}
  virtual void ShowTitleBar(bool) {}
  virtual void ShowMainWindow(bool) {}
  // The first close request hides the main window, removes the tray icon and
  // starts the close sequence; later ones do nothing.
  virtual void RequestClose() {}
  // Loads the address in the main browser.
  virtual void OpenNewUrl(std::string) {}

  // ---- the pages: the main window's senders, its child web windows and the
  // dialog windows hosting browsers ----
  // The main window's senders to the pages: they keep their order.
  virtual void PostToWeb(bool /*asMessage*/, bool /*isUtf8*/, std::string /*text*/) {}
  virtual void PostToWebWindow(std::string /*text*/, bool /*asMessage*/, bool /*isUtf8*/, std::string /*windowId*/) {}
  // The child web window of that id, or the main window.
  virtual HWND GetWebWindowHwnd(std::string /*windowId*/) { return nullptr; }
  virtual void OpenChildWebWindow(neb::CJsonObject& /*message*/, const std::string& /*text*/) {}
  virtual void CloseChildWebWindow(const std::string& /*windowId*/, bool /*all*/) {}
  virtual void RegisterBrowserHostWindow(HWND /*browserWindow*/, HWND /*hostWindow*/) {}
  // Page mouse events: the dialog window hosting a browser's window, as
  // registered with RegisterBrowserHostWindow; null when none is.
  virtual HWND FindBrowserHostWindow(HWND /*browserWindow*/) { return nullptr; }

  // ---- the phones' preview windows, kept by the main window ----
  // Hands a copy of the record to the main window, which opens or brings
  // forward the phone's preview; false when there is no main window to take it.
  virtual bool OpenPrewWnd(DEVICEINFO) { return false; }
  // Closes the device's preview later, on the main window's thread.
  virtual void PostClosePrewWnd(int /*deviceId*/) {}
  virtual void CloseAllPreviews() {}
  virtual void ResizePreviews(int /*size*/) {}
  // The window of the device's open preview unless it is closing.
  virtual HWND PreviewWindow(int /*deviceId*/) { return nullptr; }
  // Every open preview lays its toolbar out again.
  virtual void RelayoutPreviews() {}
  virtual void ArrangePrewWnds(ArrangeOptions) {}
  // Hands a key-plan request to the open preview of the device; false when
  // none is open.
  virtual bool OnKeyboardPlan(int /*deviceId*/, int /*type*/, const std::string& /*planUcid*/,
                              const std::string& /*planName*/, int /*width*/, int /*height*/) {
    return false;
  }
  virtual void UpdateDeviceUseStatus(std::map<int, int> /*deviceIdToUseStatus*/) {}
  // The completion callback that saves a phone's screenshot in the screenshot
  // folder and frees the name buffer in the block's context (null when there
  // is no main window to own it).
  virtual qv_core_data_cb ScreenshotSaver() { return nullptr; }

  // ---- synchronised control of a group of phones ----
  // The main phone of synchronised control; 0 or less when none is set.
  virtual int SyncMainDeviceId() { return 0; }
  virtual void SetBatchControlStatus(int /*mainDeviceId*/, int /*status*/, bool /*updatePreview*/, bool /*web*/) {}
  // Batch control: the main phone's record and the whole group, main phone
  // included; called only while the main window has a window.
  virtual void StartBatchControl(DEVICEINFO& /*mainDevice*/, const BatchControlGroup& /*group*/) {}

  // ---- notices, tips and message boxes: the windows belong to the application ----
  // Null where the application makes none.
  virtual std::unique_ptr<NoticeWindow> MakeNoticeWindow() { return nullptr; }
  virtual std::unique_ptr<TipBox> MakeTipBox() { return nullptr; }
  // A fresh message box (a toast, or a box with that title), modal on the calling thread until it closes.
  virtual void RunMessageBox(HWND /*owner*/, std::wstring /*title*/, std::wstring /*text*/, bool /*toast*/) {}
};

// Null takes the registered host away.
void SetBridgeHost(IBridgeHost* host);
// The registered host; without one, a host with only the answers above, so
// every message that needs the main window is dropped.
IBridgeHost* GetBridgeHost();
