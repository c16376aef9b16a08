// The child web windows the main page opens, by window id, with the windows
// still being made, and the dialogs that host a browser window.
#pragma once
#include <windows.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/task/HeldLock.h"

class CChildWebDlg;

// Owns the child windows: each is deleted here, by the thread that closes it,
// at the next open after its user closed it, or with the table. The windows
// are changed by the bridge's thread and the close sequence and read by the
// senders to child pages, all under m_childWebLock; the hosts under
// m_browserHostLock. Neither lock is taken under the other; a child's client
// lock is taken under m_childWebLock (a send hands its script to the page
// under it), never the other way. Other threads than a window's own take its
// handle from PublishedWindow().
class ChildWebWindows {
 public:
  ChildWebWindows();
  ~ChildWebWindows();
  ChildWebWindows(const ChildWebWindows&) = delete;
  ChildWebWindows& operator=(const ChildWebWindows&) = delete;

  // What a request to open windowId finds. The windows closed by their user
  // (windowId's among them when it lost its window unseen) go first.
  struct OpenLook {
    bool making = false;  // the bridge's thread is making it further up
    HWND open = nullptr;  // its window, to show
  };
  OpenLook LookForOpen(const std::string& windowId);
  // Enters child under windowId and makes its window on the calling thread,
  // which owns it: centred over owner and shown. A close that came meanwhile,
  // or a child left without a window, ends it once made.
  void Make(const std::string& windowId, std::unique_ptr<CChildWebDlg> child, HWND owner);
  // On the window's thread as child's window goes: its entry and its
  // browser's host entries go. Closed by its user (still in the map, not
  // being made), it is kept for the next open on this thread to delete: its
  // destruction is still under way.
  void WindowGone(CChildWebDlg* child, HWND window);
  // Closes windowId's window (or all, in id order) and deletes it; a window
  // still being made is left to its maker, which ends it once made.
  void Close(const std::string& windowId, bool all);

  // The window of that id, or null; found tells whether the id has an entry.
  HWND GetChildWebWindowHwnd(const std::string& windowId, bool* found);
  // Runs use with the window of that id under the lock (the window is not
  // deleted meanwhile); false when there is no such entry.
  bool WithChildWebWindow(const std::string& windowId, const std::function<void(CChildWebDlg*)>& use);

  // ---- the dialogs that host a browser window ----
  void SetBrowserHostWindow(HWND browserWindow, HWND hostWindow);
  HWND FindBrowserHostWindow(HWND browserWindow);

 private:
  friend struct MainDlgTestPeer;
  using Owned = std::unique_ptr<CChildWebDlg>;

  // The windows a close takes out of the map, ended outside the lock.
  std::map<std::string, Owned> TakeForClose(const std::string& windowId, bool all);
  // child is made, on its maker's thread (the window's own): what its maker
  // must end (a close took it meanwhile, or it has no window; its entry is
  // gone), or null once it stays.
  Owned EndMaking(CChildWebDlg* child);

  CheckedSection m_childWebLock;
  std::map<std::string, Owned> m_childWebWindows;  // under m_childWebLock
  // The windows the bridge's thread is still making; once a close took one
  // out of the map, it waits here for its maker to end it.
  std::map<CChildWebDlg*, Owned> m_childWebMaking;  // under m_childWebLock
  std::vector<Owned> m_childWebClosed;              // under m_childWebLock
  CheckedSection m_browserHostLock;
  std::map<HWND, HWND> m_browserHostWindows;  // under m_browserHostLock
};
