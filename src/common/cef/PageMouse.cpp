#include "common/cef/PageMouse.h"

#include <shellapi.h>

#include <atomic>
#include <mutex>
#include <optional>
#include <utility>

#include "common/cef/BridgeHost.h"
#include "common/commonfun/DisplayUtil.h"
#include "common/commonfun/StrConvert.h"
#include "common/json/CJsonObject.h"
#include "common/path_mgr/PathMgr.h"
#include "common/task/HeldLock.h"
#include "common/task/TaskThreadPool.h"
#include "common/xlog/XLog.h"

namespace {

constexpr LONG kMainStripHeight = 50;
constexpr LONG kChildStripHeight = 44;
constexpr ULONGLONG kTitleDblClickGapMs = 500;
constexpr LONG kWorkAreaBottomMargin = 20;

// One drag hook for the whole process, shared by every page, and the time of
// the last title double click. The hook procedure and the pages' handlers
// reach them through this owner.
class PageDragHook {
 public:
  bool Recorded() {
    std::lock_guard<CheckedMutex> g(m_lock);
    return m_hook != nullptr;
  }
  // A second hook over a recorded one would be forgotten and never removed.
  void Install(const CefWebClient* owner) {
    std::lock_guard<CheckedMutex> g(m_lock);
    if (m_hook) return;
    m_hook = SetWindowsHookExW(WH_MOUSE_LL, DragMouseHookProc, nullptr, 0);
    m_owner = m_hook ? owner : nullptr;
  }
  // Removes the recorded hook; with an owner, only the hook that page put in.
  void Remove(const CefWebClient* owner = nullptr) {
    std::lock_guard<CheckedMutex> g(m_lock);
    if (!owner || owner == m_owner) RemoveLocked();
  }
  // The hook procedure's part: a button release removes the hook. Gives the
  // hook to pass the event on to.
  HHOOK OnMouse(bool buttonUp) {
    std::lock_guard<CheckedMutex> g(m_lock);
    if (buttonUp) RemoveLocked();
    return m_hook;
  }
  // The time since the title double click before this one, at now.
  ULONGLONG TitleDblClickGap(ULONGLONG now) {
    std::lock_guard<CheckedMutex> g(m_lock);
    return now - std::exchange(m_lastTitleDblClickTick, now);
  }

 private:
  void RemoveLocked() {
    m_lock.AssertHeld();
    if (!m_hook) return;
    UnhookWindowsHookEx(m_hook);
    m_hook = nullptr;
    m_owner = nullptr;
  }

  CheckedMutex m_lock;  // guards the members below
  HHOOK m_hook = nullptr;
  const CefWebClient* m_owner = nullptr;  // the page that put it in; only compared
  ULONGLONG m_lastTitleDblClickTick = 0;
};

PageDragHook& ThePageDragHook() {
  static PageDragHook hook;
  return hook;
}

std::atomic<DropUploadSink> g_dropUploadSink{nullptr};

bool IsButtonUp(WPARAM message) {
  return message == WM_LBUTTONUP || message == WM_MBUTTONUP || message == WM_XBUTTONUP;
}

POINT CursorIn(HWND window) {
  POINT pt{};
  GetCursorPos(&pt);
  ScreenToClient(window, &pt);
  return pt;
}

std::string WindowMessage(const char* type) {
  neb::CJsonObject message;
  message.Add("type", type);
  message.Add("data", neb::CJsonObject("{}"));
  return message.ToString();
}

// A double click on the main page's title strip; clicks closer than the gap
// to the one before are dropped, and every one restarts the gap.
void ToggleMaximised(IBridgeHost* host, HWND window) {
  const ULONGLONG now = GetTickCount64();
  const ULONGLONG gap = ThePageDragHook().TitleDblClickGap(now);
  if (gap < kTitleDblClickGapMs) {
    XLOG(LV_INFO, L"过滤连续的双击事件----------------");
    return;
  }
  if (IsZoomed(window)) {
    host->PostToWeb(true, false, WindowMessage("window-normal"));
    ShowWindow(window, SW_RESTORE);
  } else if (host->IsLoggedIn()) {
    host->PostToWeb(true, false, WindowMessage("window-max"));
    ShowWindow(window, SW_SHOWMAXIMIZED);
  }
}

bool IsDirectory(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

std::wstring ShortcutTarget(const std::wstring& path) {
  const HRESULT com = CoInitialize(nullptr);
  std::wstring target = PathMgr::Instance()->GetShortcutTarget(path);
  if (SUCCEEDED(com)) CoUninitialize();
  return target;
}

// The path a dropped item uploads, or none. A shortcut uploads its target
// when that is an existing file; folders are never uploaded.
std::optional<std::wstring> DroppedPath(const std::wstring& path) {
  if (IsDirectory(path)) {
    XLOG(LV_INFO, L"drag file not exist, file:{0}").Arg(path);
    return std::nullopt;
  }
  SHFILEINFOW info{};
  SHGetFileInfoW(path.c_str(), 0, &info, sizeof(info),
                 SHGFI_ATTRIBUTES | SHGFI_TYPENAME | SHGFI_DISPLAYNAME | SHGFI_ICON | SHGFI_SMALLICON);
  if (info.hIcon) DestroyIcon(info.hIcon);
  if (!(info.dwAttributes & SFGAO_LINK)) {
    XLOG(LV_INFO, L"drag file:{0}").Arg(path);
    return path;
  }
  const std::wstring target = ShortcutTarget(path);
  if (target.empty() || GetFileAttributesW(target.c_str()) == INVALID_FILE_ATTRIBUTES || IsDirectory(target)) {
    XLOG(LV_INFO, L"drag file not exist, shortcut:{0},file:{1}").Arg(path).Arg(target);
    return std::nullopt;
  }
  XLOG(LV_INFO, L"drag shortcut:{0},file:{1}").Arg(path).Arg(target);
  return target;
}

}  // namespace

LRESULT CALLBACK DragMouseHookProc(int code, WPARAM wParam, LPARAM lParam) {
  const HHOOK next = ThePageDragHook().OnMouse(IsButtonUp(wParam));
  return CallNextHookEx(next, code, wParam, lParam);
}

void CefWebClient::EndDrag() {
  m_dragging = false;
  m_dragAnchor = POINT{0, 0};
  ThePageDragHook().Remove(this);
}

void CefWebClient::OnMouseInfo(const std::string& name, const std::string& text, CefRefPtr<CefBrowser> browser) {
  IBridgeHost* host = GetBridgeHost();
  HWND mainWindow = host->MainWindow();
  if (!mainWindow) return;
  const bool mainPage = name == "Main_Cefweb_SendMouseInfo";
  HWND window = mainWindow;
  if (!mainPage) {
    CefRefPtr<CefBrowserHost> browserHost = browser ? browser->GetHost() : nullptr;
    window = browserHost ? host->FindBrowserHostWindow(browserHost->GetWindowHandle()) : nullptr;
    if (!window) return;
  }
  neb::CJsonObject message;
  if (!message.Parse(text)) return;
  const std::string type = message.GetString("type");

  const bool dblclick = mainPage && type == "dblclick";
  if (type == "mousedown" || type == "touchstart" || dblclick) {
    const POINT pt = CursorIn(window);
    if (dblclick && InShieldRect(pt)) return;
    if (pt.y >= (mainPage ? kMainStripHeight : kChildStripHeight)) return;
    ThePageDragHook().Install(this);
    if (dblclick) {
      ToggleMaximised(host, window);
      return;
    }
    if (mainPage && IsZoomed(window)) return;
    m_dragAnchor = pt;
    m_dragging = true;
    SetCursor(LoadCursorW(nullptr, IDC_HAND));
  } else if (type == "mouseup" || type == "touchend" || type == "touchcancel") {
    m_dragging = false;
    m_dragAnchor = POINT{0, 0};
    ThePageDragHook().Remove();
  } else if (type == "mousemove" || type == "touchmove") {
    const POINT pt = CursorIn(window);
    if (m_dragging && ThePageDragHook().Recorded()) {
      RECT work{};
      GetWindowMonitorRect(window, work, true);
      if (m_dragAnchor.x == 0 && m_dragAnchor.y == 0) {
        m_dragAnchor = pt;
      } else {
        RECT r{};
        GetWindowRect(window, &r);
        const LONG left = r.left + pt.x - m_dragAnchor.x, top = r.top + pt.y - m_dragAnchor.y;
        // Never down onto the task bar; up always.
        if (top + kWorkAreaBottomMargin < work.bottom || pt.y < m_dragAnchor.y)
          MoveWindow(window, left, top, r.right - r.left, r.bottom - r.top, TRUE);
      }
    }
    // The hook saw the button go up outside the page.
    if (!ThePageDragHook().Recorded()) {
      m_dragging = false;
      m_dragAnchor = POINT{0, 0};
    }
  } else if (mainPage && type == "drop") {
    PostAsyncTask(RunDropUploadTask, CefRefPtr<CefWebClient>(this));
  }
}

bool CefWebClient::OnDragEnter(CefRefPtr<CefBrowser>, CefRefPtr<CefDragData> dragData, DragOperationsMask) {
  if (m_currentPage != kUploadPage || !dragData || !dragData->IsFile()) return false;
  std::vector<CefString> names;
  dragData->GetFileNames(names);
  std::vector<std::wstring> files;
  for (const CefString& name : names)
    if (std::optional<std::wstring> path = DroppedPath(name.ToWString())) files.push_back(std::move(*path));
  std::lock_guard<CheckedMutex> g(m_droppedFilesLock);
  m_droppedFiles = std::move(files);
  return false;
}

void RunDropUploadTask(CefRefPtr<CefWebClient> client) {
  if (!client) return;
  const std::vector<std::wstring> files = client->TakeDroppedFiles();
  if (files.empty() || client->CurrentPage() != kUploadPage) return;
  std::vector<std::string> paths;
  for (const std::wstring& file : files) {
    XLOG(LV_INFO, L"upload drag file:{0}").Arg(file);
    paths.push_back(WideToUtf8(file));
  }
  if (DropUploadSink sink = g_dropUploadSink.load())
    sink(*client, std::move(paths));
  else
    client->UploadDroppedFiles(std::move(paths));
}

void SetDropUploadSink(DropUploadSink sink) { g_dropUploadSink.store(sink); }
