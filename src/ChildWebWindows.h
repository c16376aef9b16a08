// The child web windows the main page opens, by window id, with the windows
// still being made, and the dialogs that host a browser window.
#pragma once
#include <windows.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "common/task/HeldLock.h"

class CChildWebDlg;

// The windows are changed by the bridge's thread and the close sequence and
// read by the senders to child pages, all under m_childWebLock; the hosts
// under m_browserHostLock. Neither lock is taken under the other.
class ChildWebWindows {
 public:
  ChildWebWindows() = default;
  // Deletes the windows closed by their user that no open took yet.
  ~ChildWebWindows();
  ChildWebWindows(const ChildWebWindows&) = delete;
  ChildWebWindows& operator=(const ChildWebWindows&) = delete;

  // What a request to open windowId finds.
  struct OpenLook {
    bool making = false;  // the bridge's thread is making it further up
    HWND open = nullptr;  // its window, to show
    // Windows closed by their user (windowId's among them when it lost its
    // window unseen), out of the map: the caller deletes them.
    std::vector<CChildWebDlg*> closed;
  };
  OpenLook LookForOpen(const std::string& windowId);
  // Enters child under windowId, as being made.
  void BeginMaking(const std::string& windowId, CChildWebDlg* child);
  // child is made; true when a close came meanwhile or it has no window (the
  // maker then ends it; its entry is gone).
  bool EndMaking(CChildWebDlg* child);
  // On the window's thread as child's window goes: its entry and its
  // browser's host entries go. Closed by its user (still in the map, not
  // being made), it is kept for the next open on this thread to delete: its
  // destruction is still under way.
  void WindowGone(CChildWebDlg* child, HWND window);
  // Takes windowId's window (or all) out of the map for the caller to close
  // and delete; windows still being made are marked for their maker instead.
  std::map<std::string, CChildWebDlg*> TakeForClose(const std::string& windowId, bool all);

  // The window of that id, or null; found tells whether the id has an entry.
  HWND GetChildWebWindowHwnd(const std::string& windowId, bool* found);
  // Runs use with the window of that id (null while it is not made yet)
  // under the lock; false when there is no such entry.
  bool WithChildWebWindow(const std::string& windowId, const std::function<void(CChildWebDlg*)>& use);

  // ---- the dialogs that host a browser window ----
  void SetBrowserHostWindow(HWND browserWindow, HWND hostWindow);
  HWND FindBrowserHostWindow(HWND browserWindow);

 private:
  friend struct MainDlgTestPeer;

  CheckedSection m_childWebLock;
  std::map<std::string, CChildWebDlg*> m_childWebWindows;  // under m_childWebLock
  // The windows the bridge's thread is still making, each with whether a
  // close came meanwhile.
  std::map<CChildWebDlg*, bool> m_childWebMaking;  // under m_childWebLock
  std::vector<CChildWebDlg*> m_childWebClosed;     // under m_childWebLock
  CheckedSection m_browserHostLock;
  std::map<HWND, HWND> m_browserHostWindows;  // under m_browserHostLock
};
