// The render thread of a preview: the render child, the phone's connection
// into it and the child's message loop; the connect block; reconnecting; and
// destroying the child on the thread that owns it. The connection is made,
// closed (once) and the child destroyed in the connection's turn.
#include <qv_core.h>

#include <cstdio>

#include "MainDlgServices.h"
#include "PreviewBaseDlg.h"
#include "common/preview/DecoderSupport.h"
#include "common/sql/Sql.h"
#include "common/task/ThreadStarter.h"
#include "common/ui/LiveWindow.h"
#include "common/xlog/XLog.h"

namespace {

void SignalDestroyRequests() {
  MSG msg;
  while (::PeekMessageW(&msg, nullptr, kDestroyRenderMessage, kDestroyRenderMessage, PM_REMOVE))
    if (msg.lParam) ::SetEvent(reinterpret_cast<HANDLE>(msg.lParam));
}

}  // namespace

void FillCoreConnectParams(const DEVICEINFO& device, HWND render, bool reconnect, CoreConnectTexts* texts,
                           CoreConnectParams* params) {
  Sql* sql = Sql::Instance();
  *texts = CoreConnectTexts{};
  std::snprintf(texts->deviceId, sizeof texts->deviceId, "%d", device.deviceId);
  texts->ip = device.ip;
  texts->uid = device.uid;
  texts->token = device.token;
  texts->language = sql->GetSysLocale();
  *params = CoreConnectParams{};
  params->deviceId = texts->deviceId;
  params->ip = texts->ip.c_str();
  params->port = device.port;
  params->userId = texts->uid.c_str();
  params->token = texts->token.c_str();
  params->renderWnd = render;
  params->pictureLevel = sql->CloudphonePix();
  params->muted = sql->CloudphoneMuted() ? 1 : 0;
  // The push path raises the record's flag after decoder failures; only a
  // reconnect heeds it.
  const bool software = g_forceSoftwareDecode || !g_supportH264 || (reconnect && device.softwareDecode);
  params->softwareDecode = software ? 1 : 0;
  params->language = texts->language.empty() ? nullptr : texts->language.c_str();
  params->h265 = g_supportH265 ? 1 : 0;
}

int CPreviewBaseDlg::PreviewThread() {
  const HWND self = PublishedWindow();
  if (IsClosed() || !self || !::IsWindow(self)) {
    XLOG(LV_ERR, L"prewWnd is not exist");
    return -1;
  }
  RECT r{};
  ::GetWindowRect(self, &r);
  const int width = std::max(1, static_cast<int>(r.right - r.left) - 40);
  const int height = std::max(1, static_cast<int>(r.bottom - r.top) - 40);
  // Never shown here: the layout places and shows it once the phone plays.
  HWND render = ::CreateWindowExW(0, L"PrewndClass", L"", WS_CHILD, r.left, r.top + 40, width, height, self, nullptr,
                                  nullptr, nullptr);
  m_renderWnd = render;
  if (!render || !::IsWindow(render)) {
    XLOG(LV_ERR, L"prewWnd wnd create fail,handle:{0}").Arg(static_cast<long long>(reinterpret_cast<intptr_t>(render)));
    return -1;
  }
  ::SetFocus(render);
  UpdateDevice([render](DEVICEINFO& record) { record.renderWnd = render; });
  std::shared_ptr<const DEVICEINFO> device = Device();
  if (!device) device = std::make_shared<const DEVICEINFO>();

  CoreConnectTexts texts;
  CoreConnectParams params;
  FillCoreConnectParams(*device, render, false, &texts, &params);
  const int deviceId = device->deviceId;
  // Not once the close began: it may have found no connection to close. A
  // reconnect that came first has connected the phone already.
  m_life.InConnectionTurn([&] {
    if (IsClosed() || m_life.Connected()) return;
    XLOG(LV_INFO, L"start connect phone id:{0} ").Arg(deviceId);
    qv_core_connect_phone_ex(&params);
    m_life.NoteConnected(render);
    XLOG(LV_INFO, L"end connect phone id:{0} ").Arg(deviceId);
  });
  ::ShowWindow(render, SW_HIDE);
  ::UpdateWindow(render);
  ::SetFocus(render);
  m_life.Settle();  // a close may end the connection now

  MSG msg{};
  for (;;) {
    const BOOL got = ::GetMessageW(&msg, nullptr, 0, 0);
    if (got == 0 || got == -1 || msg.message == WM_QUIT) break;
    if (!msg.hwnd && msg.message == kDestroyRenderMessage) {
      DestroyOwnRenderWnd();
      if (msg.lParam) ::SetEvent(reinterpret_cast<HANDLE>(msg.lParam));
      continue;
    }
    if (!msg.hwnd && msg.message == kHideIdleRenderMessage) {
      HideIdleRenderNow();
      continue;
    }
    // The key-mapping editor takes Home for itself.
    if (m_keyboardSetShown && (msg.message == WM_KEYDOWN || msg.message == WM_KEYUP) && msg.wParam == VK_HOME)
      continue;
    ::TranslateMessage(&msg);
    ::DispatchMessageW(&msg);
  }
  m_life.MarkClosed();
  if (PublishedWindow()) XLOG(LV_INFO, L"prewWnd wnd thread exit,id:{0}").Arg(deviceId);
  return static_cast<int>(msg.wParam);
}

void CPreviewBaseDlg::RunRenderThread() {
  try {
    PreviewThread();
  } catch (...) {
    XLOG(LV_ERR, L"prewWnd thread ended by an exception");
  }
  // The child belongs to this thread: it goes with it (a connection still
  // open closed first), and whoever waits for its destruction is released.
  DestroyOwnRenderWnd();
  SignalDestroyRequests();
}

void CPreviewBaseDlg::CloseConnectionInTurn() {
  const HWND render = m_life.TakeConnection();
  if (!render) return;
  std::shared_ptr<const DEVICEINFO> device = Device();
  const int id = device ? device->deviceId : 0;
  XLOG(LV_INFO, L"start close phone id:{0} ").Arg(id);
  qv_core_close_phone(render);
  {
    std::lock_guard<CheckedMutex> guard(m_keyboardLock);
    m_packageName.clear();
  }
  XLOG(LV_INFO, L"end close phone id:{0} ").Arg(id);
}

void CPreviewBaseDlg::ClosePhoneConnection() {
  m_life.InConnectionTurn([this] { CloseConnectionInTurn(); });
}

void CPreviewBaseDlg::DestroyOwnRenderWnd() {
  // In one turn: no connect comes between the close and the child's end.
  m_life.InConnectionTurn([this] {
    CloseConnectionInTurn();
    HWND child = m_renderWnd;
    if (IsLiveWindow(child)) ::DestroyWindow(child);
    m_renderWnd.compare_exchange_strong(child, nullptr);
  });
}

void CPreviewBaseDlg::DestroyRenderWnd() {
  HWND render = m_renderWnd;
  if (!render) return;
  ClosePhoneConnection();
  if (!::IsWindow(render)) {
    m_renderWnd.compare_exchange_strong(render, nullptr);
    return;
  }
  const DWORD tid = m_life.PreviewThreadId();
  if (tid == GetCurrentThreadId()) {
    DestroyOwnRenderWnd();
    return;
  }
  HANDLE done = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (tid && ::PostThreadMessageW(tid, kDestroyRenderMessage, 0, reinterpret_cast<LPARAM>(done))) {
    // Messages sent to this thread are still answered while it waits: the
    // render thread may be sending to its parent.
    m_life.WaitForOrEnd(done);
  } else {
    XLOG(LV_ERR, L"prewWnd destroy request fail,thread:{0}").Arg(static_cast<long long>(tid));
  }
  ::CloseHandle(done);
}

void CPreviewBaseDlg::HideRenderWhenIdle() {
  if (const DWORD tid = m_life.PreviewThreadId()) ::PostThreadMessageW(tid, kHideIdleRenderMessage, 0, 0);
}

void CPreviewBaseDlg::HideIdleRenderNow() {
  std::lock_guard<CheckedMutex> guard(m_playStartLock);
  HWND child = m_renderWnd;
  if (!m_playing && IsLiveWindow(child) && ::IsWindowVisible(child)) ::ShowWindow(child, SW_HIDE);
}

void CPreviewBaseDlg::Reconnect() {
  std::shared_ptr<const DEVICEINFO> device = Device();
  const int id = device ? device->deviceId : 0;
  HWND render = m_renderWnd;
  if (!render || !::IsWindow(render)) {
    XLOG(LV_ERR, L"设备({0})连接异常，请关闭窗口重新连接！").Arg(id);
    return;
  }
  if (!device) device = std::make_shared<DEVICEINFO>();
  bool connected = false;
  m_life.InConnectionTurn([&] {
    // None once the close has begun: that close may have closed already.
    // The child may have gone meanwhile, its connection with it.
    if (IsClosed() || m_renderWnd != render || !::IsWindow(render)) return;
    CloseConnectionInTurn();
    CoreConnectTexts texts;
    CoreConnectParams params;
    FillCoreConnectParams(*device, render, true, &texts, &params);
    XLOG(LV_INFO, L"start reConnect phone id:{0} ").Arg(id);
    qv_core_connect_phone_ex(&params);
    m_life.NoteConnected(render);
    XLOG(LV_INFO, L"end reConnect phone id:{0} ").Arg(id);
    connected = true;
  });
  if (connected) ::SetFocus(render);
}
