#include "ChildWebWindows.h"

#include <algorithm>
#include <utility>

#include "ChildWebDlg.h"

namespace {

// Creates the window on the calling thread, which owns it, and centres and
// shows it over its owner.
void MakeChildWebWindow(CChildWebDlg* child, HWND owner) {
  if (!child->Create(CChildWebDlg::kCreateTemplate, nullptr) || !child->m_hWnd) return;
  ::SetWindowLongPtrW(child->m_hWnd, GWLP_HWNDPARENT, reinterpret_cast<LONG_PTR>(owner));
  RECT main{};
  ::GetWindowRect(owner, &main);
  int left = main.left + (main.right - main.left) / 2 - child->Width() / 2;
  int top = main.top + (main.bottom - main.top) / 2 - child->Height() / 2;
  child->MoveWindow(left, top, child->Width(), child->Height(), FALSE);
  child->ShowWindow(SW_SHOWNORMAL);
}

}  // namespace

ChildWebWindows::ChildWebWindows() = default;

ChildWebWindows::~ChildWebWindows() = default;

ChildWebWindows::OpenLook ChildWebWindows::LookForOpen(const std::string& windowId) {
  OpenLook look;
  std::vector<Owned> closed;  // deleted once the lock is left
  std::lock_guard<CheckedSection> lock(m_childWebLock);
  closed.swap(m_childWebClosed);
  auto it = m_childWebWindows.find(windowId);
  if (it != m_childWebWindows.end()) {
    if (m_childWebMaking.count(it->second.get())) {
      look.making = true;
    } else if (const HWND window = it->second->PublishedWindow()) {
      look.open = window;
    } else {
      closed.push_back(std::move(it->second));  // its window is gone
      m_childWebWindows.erase(it);
    }
  }
  return look;
}

void ChildWebWindows::Make(const std::string& windowId, Owned owned, HWND owner) {
  CChildWebDlg* child = owned.get();
  {
    std::lock_guard<CheckedSection> lock(m_childWebLock);
    // Another opener entered the id since the look: it makes that window.
    if (!m_childWebWindows.try_emplace(windowId, std::move(owned)).second) return;
    m_childWebMaking.try_emplace(child);
  }
  MakeChildWebWindow(child, owner);
  const Owned ended = EndMaking(child);
  // A close came while the window was made and left it to this thread, whose
  // window it is: it goes as a closed one does.
  if (ended && ended->m_hWnd) ::SendMessageW(ended->m_hWnd, WM_CLOSE, 0, 0);
}

ChildWebWindows::Owned ChildWebWindows::EndMaking(CChildWebDlg* child) {
  std::lock_guard<CheckedSection> lock(m_childWebLock);
  auto making = m_childWebMaking.find(child);
  Owned ended = std::move(making->second);
  m_childWebMaking.erase(making);
  if (ended || child->m_hWnd) return ended;
  // Not made, or gone while it was made: no entry stays without a window.
  auto it = std::find_if(m_childWebWindows.begin(), m_childWebWindows.end(),
                         [child](const auto& entry) { return entry.second.get() == child; });
  if (it != m_childWebWindows.end()) {
    ended = std::move(it->second);
    m_childWebWindows.erase(it);
  }
  return ended;
}

void ChildWebWindows::WindowGone(CChildWebDlg* child, HWND window) {
  {
    std::lock_guard<CheckedSection> lock(m_childWebLock);
    auto it = std::find_if(m_childWebWindows.begin(), m_childWebWindows.end(),
                           [child](const auto& entry) { return entry.second.get() == child; });
    if (it != m_childWebWindows.end() && !m_childWebMaking.count(child)) {
      m_childWebClosed.push_back(std::move(it->second));
      m_childWebWindows.erase(it);
    }
  }
  std::lock_guard<CheckedSection> lock(m_browserHostLock);
  std::erase_if(m_browserHostWindows, [window](const auto& entry) { return entry.second == window; });
}

void ChildWebWindows::Close(const std::string& windowId, bool all) {
  std::map<std::string, Owned> closing = TakeForClose(windowId, all);
  // Out of the map first, so no send still reaches an object being deleted;
  // WM_CLOSE is handled by each window's own thread while this one waits.
  for (auto& [id, child] : closing) {
    if (const HWND window = child->PublishedWindow()) ::SendMessageW(window, WM_CLOSE, 0, 0);
    child.reset();
  }
}

std::map<std::string, ChildWebWindows::Owned> ChildWebWindows::TakeForClose(const std::string& windowId, bool all) {
  std::map<std::string, Owned> closing;
  std::lock_guard<CheckedSection> lock(m_childWebLock);
  if (all) {
    closing.swap(m_childWebWindows);
  } else if (auto entry = m_childWebWindows.extract(windowId)) {
    closing.insert(std::move(entry));
  }
  // A window still being made is left to its maker, which ends it once
  // made: that thread owns its window and may itself be waiting for this one.
  for (auto it = closing.begin(); it != closing.end();) {
    auto making = m_childWebMaking.find(it->second.get());
    if (making == m_childWebMaking.end()) {
      ++it;
      continue;
    }
    making->second = std::move(it->second);
    it = closing.erase(it);
  }
  return closing;
}

HWND ChildWebWindows::GetChildWebWindowHwnd(const std::string& windowId, bool* found) {
  std::lock_guard<CheckedSection> lock(m_childWebLock);
  auto it = m_childWebWindows.find(windowId);
  *found = it != m_childWebWindows.end();
  return *found ? it->second->PublishedWindow() : nullptr;
}

bool ChildWebWindows::WithChildWebWindow(const std::string& windowId, const std::function<void(CChildWebDlg*)>& use) {
  std::lock_guard<CheckedSection> lock(m_childWebLock);
  auto it = m_childWebWindows.find(windowId);
  if (it == m_childWebWindows.end()) return false;
  use(it->second.get());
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
