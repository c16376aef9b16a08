// What the bridge needs of the main window. The application registers the
// main window's host at start-up (a test can register its own); the browser
// layer knows no window class.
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
  // Every method has a default body, so a host (or a test's fake) names only
  // what it uses; the defaults act as a host without a main window.
  // The main window's handle; null while there is no main window with one.
  virtual HWND MainWindow() { return nullptr; }
  virtual void SetPageLoaded() {}
  virtual void RestoreShowWindowHotKey() {}
  virtual void HideLoadingPicture() {}
  virtual bool IsLoggedIn() { return false; }
  virtual void SetLoggedIn(bool /*loggedIn*/) {}
  virtual void ResizeToScale() {}
  virtual void ShowTitleBar(bool /*show*/) {}
  virtual void ShowMainWindow(bool /*show*/) {}
  virtual void OpenChildWebWindow(neb::CJsonObject& /*message*/, const std::string& /*text*/) {}
  virtual void CloseChildWebWindow(const std::string& /*windowId*/, bool /*all*/) {}
  virtual void CloseAllPreviews() {}
  virtual void ResizePreviews(int /*size*/) {}
  // The first close request hides the main window, removes the tray icon and
  // starts the close sequence; later ones do nothing.
  virtual void RequestClose() {}
  virtual void RegisterBrowserHostWindow(HWND /*browserWindow*/, HWND /*hostWindow*/) {}

  // The main window's senders to the pages: they keep their order.
  virtual void PostToWeb(bool /*asMessage*/, bool /*isUtf8*/, std::string /*text*/) {}
  virtual void PostToWebWindow(std::string /*text*/, bool /*asMessage*/, bool /*isUtf8*/, std::string /*windowId*/) {}
  // The child web window of that id, or the main window.
  virtual HWND GetWebWindowHwnd(std::string /*windowId*/) { return nullptr; }

  // Dispatcher: window, device and status requests of the page. The defaults
  // note that the main window does not handle the request yet.
  virtual void OpenNewUrl(std::string /*url*/) { NotHandledByMainWindow("OpenNewUrl"); }
  // The main phone of synchronised control; 0 or less when none is set.
  virtual int SyncMainDeviceId() { return 0; }
  virtual void SetBatchControlStatus(int /*mainDeviceId*/, int /*status*/, bool /*updatePreview*/,
                                     bool /*notifyWeb*/) {
    NotHandledByMainWindow("SetBatchControlStatus");
  }
  // Batch control: the main phone's record and the whole group, main phone
  // included; called only while the main window has a window.
  virtual void StartBatchControl(DEVICEINFO& /*mainDevice*/, const BatchControlGroup& /*group*/) {}
  virtual void ArrangePrewWnds(ArrangeOptions /*options*/) { NotHandledByMainWindow("ArrangePrewWnds"); }
  virtual void UpdateDeviceUseStatus(std::map<int, int> /*deviceIdToUseStatus*/) {
    NotHandledByMainWindow("UpdateDeviceUseStatus");
  }
  // Hands a key-plan request to the open preview of the device; false when
  // none is open.
  virtual bool OnKeyboardPlan(int /*deviceId*/, int /*type*/, const std::string& /*planUcid*/,
                              const std::string& /*planName*/, int /*width*/, int /*height*/) {
    NotHandledByMainWindow("OnKeyboardPlan");
    return false;
  }
  // Page mouse events: the dialog window hosting a browser's window, as
  // registered with RegisterBrowserHostWindow; null when none is.
  virtual HWND FindBrowserHostWindow(HWND /*browserWindow*/) { return nullptr; }

  // Notices, tips and the preview toolbars: the windows belong to the application; null where there are none.
  virtual std::unique_ptr<NoticeWindow> MakeNoticeWindow() { return nullptr; }
  virtual std::unique_ptr<TipBox> MakeTipBox() { return nullptr; }
  // A fresh message box (a toast, or a box with that title), modal on the calling thread until it closes.
  virtual void RunMessageBox(HWND /*owner*/, std::wstring /*title*/, std::wstring /*text*/, bool /*toast*/) {}
  // The window of the device's open preview unless it is closing.
  virtual HWND PreviewWindow(int /*deviceId*/) { return nullptr; }
  // Every open preview lays its toolbar out again.
  virtual void RelayoutPreviews() {}

  // Opening phones: hands a copy of the record to the main window, which
  // opens or brings forward the phone's preview; false when there is no main
  // window to take it.
  virtual bool OpenPrewWnd(DEVICEINFO /*info*/) { return false; }

  // Phones' applications: closes the device's preview later, on the main
  // window's thread; the completion callback that saves a phone's screenshot
  // in the screenshot folder and frees the name buffer in the block's context
  // (null when there is no main window to own it).
  virtual void PostClosePrewWnd(int /*deviceId*/) { NotHandledByMainWindow("PostClosePrewWnd"); }
  virtual qv_core_data_cb ScreenshotSaver() { return nullptr; }

 protected:
  static void NotHandledByMainWindow(const char* operation);
};

// Null takes the registered host away.
void SetBridgeHost(IBridgeHost* host);
// The registered host; without one, a host that has no main window, so every
// message that needs it is dropped.
IBridgeHost* GetBridgeHost();
