// What the bridge needs of the main window. The application registers the
// main window's host at start-up (a test can register its own); the browser
// layer knows no window class.
#pragma once
#include <windows.h>

#include <memory>
#include <string>

#include "common/cef/NoticeWindows.h"

namespace neb {
class CJsonObject;
}

class IBridgeHost {
 public:
  virtual ~IBridgeHost() = default;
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
  virtual void OpenChildWebWindow(neb::CJsonObject& message, const std::string& text) = 0;
  virtual void CloseChildWebWindow(const std::string& windowId, bool all) = 0;
  virtual void CloseAllPreviews() = 0;
  virtual void ResizePreviews(int size) = 0;
  // The first close request hides the main window, removes the tray icon and
  // starts the close sequence; later ones do nothing.
  virtual void RequestClose() = 0;
  virtual void RegisterBrowserHostWindow(HWND browserWindow, HWND hostWindow) = 0;

  // Methods added from here on have a default body, so a host (or a test's
  // fake) names only what it uses; the default does nothing.
  // The main window's senders to the pages: they keep their order.
  virtual void PostToWeb(bool /*asMessage*/, bool /*isUtf8*/, std::string /*text*/) {}
  virtual void PostToWebWindow(std::string /*text*/, bool /*asMessage*/, bool /*isUtf8*/, std::string /*windowId*/) {}
  // The child web window of that id, or the main window.
  virtual HWND GetWebWindowHwnd(std::string /*windowId*/) { return nullptr; }
  // Notices, tips and the preview toolbars: the windows belong to the application; null where there are none.
  virtual std::unique_ptr<NoticeWindow> MakeNoticeWindow() { return nullptr; }
  virtual std::unique_ptr<TipBox> MakeTipBox() { return nullptr; }
  // A fresh message box (a toast, or a box with that title), modal on the calling thread until it closes.
  virtual void RunMessageBox(HWND /*owner*/, std::wstring /*title*/, std::wstring /*text*/, bool /*toast*/) {}
  // The window of the device's open preview unless it is closing.
  virtual HWND PreviewWindow(int /*deviceId*/) { return nullptr; }
  // Every open preview lays its toolbar out again.
  virtual void RelayoutPreviews() {}
};

// Null takes the registered host away.
void SetBridgeHost(IBridgeHost* host);
// The registered host; without one, a host that has no main window, so every
// message that needs it is dropped.
IBridgeHost* GetBridgeHost();
