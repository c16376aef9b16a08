// A window class that hands its handle to other threads. m_hWnd belongs to
// the window's thread, which clears it when the window goes; other threads
// read the copy published here instead.
#pragma once
#include <windows.h>

#include <atomic>

// Window is the MFC class to derive from (CDialogEx, ...); its constructors
// are this class's.
template <class Window>
class PublishingWindow : public Window {
 public:
  using Window::Window;

  // From any thread: the handle from the window's binding (PreSubclassWindow)
  // until WithdrawPublishedWindow or the window's last message, else null.
  // The window may go right after the read: whatever uses the handle must
  // take a gone one (a send or post to it fails, IsLiveWindow says no).
  HWND PublishedWindow() const { return m_published.load(); }

 protected:
  // On the window's thread, as the window starts to go (WM_DESTROY): other
  // threads stop reaching it from there on.
  void WithdrawPublishedWindow() { m_published = nullptr; }

  // Both on the window's thread; a derived class that overrides them calls these.
  void PreSubclassWindow() override {
    m_published = this->m_hWnd;
    Window::PreSubclassWindow();
  }
  void PostNcDestroy() override {
    m_published = nullptr;
    Window::PostNcDestroy();
  }

 private:
  std::atomic<HWND> m_published{nullptr};
};
