// What the preview windows and the other dialogs need of the main window,
// without its class: the messages it receives, the texts previews send it, a
// hold on it with its window handle, messages to the pages, and a child web
// window's end.
#pragma once
#include <windows.h>

#include <atomic>
#include <string>

#include "MainDlgMessages.h"
#include "common/ui/PendingPayloads.h"

class CChildWebDlg;
class CMainDlg;

// The texts previews send the main window with WM_PREW_NOTIFY, by key.
PendingPayloads<std::string>& PreviewNoticeTexts();

// Holds the main window for the length of a call: the window cannot leave
// g_pMainDlg (and so cannot be destroyed) while a MainDlgRef to it lives.
// Holds nest; a holder may wait for the main window's thread, which answers
// sends while it waits to clear the pointer.
class MainDlgRef {
 public:
  MainDlgRef();
  ~MainDlgRef();
  MainDlgRef(const MainDlgRef&) = delete;
  MainDlgRef& operator=(const MainDlgRef&) = delete;
  explicit operator bool() const { return m_dlg != nullptr; }
  CMainDlg* operator->() const { return m_dlg; }
  CMainDlg* get() const { return m_dlg; }

  // The held window's handle for other threads; null without a window (none
  // held, not made yet, or withdrawn as it goes).
  HWND PublishedWindow() const;
  // CMainDlg::CalcPlayRect of the held window; nothing without one.
  void CalcPlayRect(int deviceId, HWND wnd, int& dx, int& dy) const;
  // CMainDlg::ListOpenDevice of the held window; nothing without one.
  void ListOpenDevice(int deviceId) const;

 private:
  CMainDlg* m_dlg = nullptr;
};

// Sends to the main page without waiting; sends keep their order.
void PostToWeb(bool asMessage, bool isUtf8, std::string text);
// Sends to the child web window of that id, or else to the main page.
void PostToWebWindow(std::string text, bool asMessage, bool isUtf8, std::string windowId);
// A child web window's end, on its thread: its id and its browser's host
// leave the main window's tables.
void ForgetChildWebWindow(CChildWebDlg* child, HWND window);
