#include "ChildWebWindows.h"

#include <algorithm>

#include "ChildWebDlg.h"

ChildWebWindows::~ChildWebWindows() {
  for (CChildWebDlg* child : m_childWebClosed) delete child;
}

ChildWebWindows::OpenLook ChildWebWindows::LookForOpen(const std::string& windowId) {
  OpenLook look;
  std::lock_guard<CheckedSection> lock(m_childWebLock);
  look.closed.swap(m_childWebClosed);
  auto it = m_childWebWindows.find(windowId);
  if (it != m_childWebWindows.end()) {
    if (it->second && m_childWebMaking.count(it->second)) {
      look.making = true;
    } else if (it->second && it->second->m_hWnd) {
      look.open = it->second->m_hWnd;
    } else {
      if (it->second) look.closed.push_back(it->second);  // its window is gone
      m_childWebWindows.erase(it);
    }
  }
  return look;
}

void ChildWebWindows::BeginMaking(const std::string& windowId, CChildWebDlg* child) {
  std::lock_guard<CheckedSection> lock(m_childWebLock);
  m_childWebWindows[windowId] = child;
  m_childWebMaking[child] = false;
}

bool ChildWebWindows::EndMaking(CChildWebDlg* child) {
  std::lock_guard<CheckedSection> lock(m_childWebLock);
  auto it = m_childWebMaking.find(child);
  const bool closed = it->second;
  m_childWebMaking.erase(it);
  if (closed || child->m_hWnd) return closed;
  // Not made, or gone while it was made: no entry stays without a window.
  std::erase_if(m_childWebWindows, [child](const auto& entry) { return entry.second == child; });
  return true;
}

void ChildWebWindows::WindowGone(CChildWebDlg* child, HWND window) {
  {
    std::lock_guard<CheckedSection> lock(m_childWebLock);
    auto it = std::find_if(m_childWebWindows.begin(), m_childWebWindows.end(),
                           [child](const auto& entry) { return entry.second == child; });
    if (it != m_childWebWindows.end() && !m_childWebMaking.count(child)) {
      m_childWebWindows.erase(it);
      m_childWebClosed.push_back(child);
    }
  }
  std::lock_guard<CheckedSection> lock(m_browserHostLock);
  std::erase_if(m_browserHostWindows, [window](const auto& entry) { return entry.second == window; });
}

std::map<std::string, CChildWebDlg*> ChildWebWindows::TakeForClose(const std::string& windowId, bool all) {
  std::map<std::string, CChildWebDlg*> closing;
  std::lock_guard<CheckedSection> lock(m_childWebLock);
  if (all) {
    closing.swap(m_childWebWindows);
  } else {
    auto it = m_childWebWindows.find(windowId);
    if (it != m_childWebWindows.end()) {
      closing.insert(*it);
      m_childWebWindows.erase(it);
    }
  }
  // A window still being made is left to its maker, which ends it once
  // made: that thread owns it and may itself be waiting for this one.
  for (auto it = closing.begin(); it != closing.end();) {
    auto making = it->second ? m_childWebMaking.find(it->second) : m_childWebMaking.end();
    if (making == m_childWebMaking.end()) {
      ++it;
      continue;
    }
    making->second = true;
    it = closing.erase(it);
  }
  return closing;
}

HWND ChildWebWindows::GetChildWebWindowHwnd(const std::string& windowId, bool* found) {
  std::lock_guard<CheckedSection> lock(m_childWebLock);
  auto it = m_childWebWindows.find(windowId);
  *found = it != m_childWebWindows.end();
  return *found && it->second ? it->second->m_hWnd : nullptr;
}

bool ChildWebWindows::WithChildWebWindow(const std::string& windowId, const std::function<void(CChildWebDlg*)>& use) {
  std::lock_guard<CheckedSection> lock(m_childWebLock);
  auto it = m_childWebWindows.find(windowId);
  if (it == m_childWebWindows.end()) return false;
  use(it->second);
  return true;
}

void ChildWebWindows::SetBrowserHostWindow(HWND browserWindow, HWND hostWindow) {
  std::lock_guard<CheckedSection> lock(m_browserHostLock);
  m_browserHostWindows[browserWindow] = hostWindow;
}

HWND ChildWebWindows::FindBrowserHostWindow(HWND browserWindow) {
  std::lock_guard<CheckedSection> lock(m_browserHostLock);
  auto it = m_browserHostWindows.find(browserWindow);
  return it == m_browserHostWindows.end() ? nullptr : it->second;
}
