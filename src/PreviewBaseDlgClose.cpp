// A preview's own side of closing: it saves its position, ends its
// connection and tells the main window, which ends its dialog.
#include <windows.h>

#include <memory>
#include <string>
#include <thread>

#include "MainDlgMessages.h"
#include "MainDlgServices.h"
#include "NoticeNomalDlg.h"
#include "PreviewBaseDlg.h"
#include "common/ProcessLifetime.h"
#include "common/commonfun/NamedObjects.h"
#include "common/json/CJsonObject.h"
#include "common/sql/Sql.h"
#include "common/task/TaskThreadPool.h"
#include "common/task/ThreadStarter.h"
#include "common/ui/LiveWindow.h"
#include "common/ui/UiThreadDispatcher.h"
#include "common/xlog/XLog.h"

namespace {

constexpr wchar_t kFirstExitTitle[] = L"退出云手机";
constexpr wchar_t kFirstExitText[] = L"云手机24小时在线运行，不关机不锁屏，退出程序不会影响游戏挂机";
constexpr char kFirstExitKey[] = "account-is-first-exit-wind";

// True when the signed-in user has seen the first-exit notice; otherwise
// notes that the user sees it now.
bool FirstExitNoticeSeen() {
  std::string stored, uid;
  Sql::Instance()->Get(kFirstExitKey, &stored);
  Sql::Instance()->Get("login-useruid", &uid);
  if (uid.empty()) return true;
  neb::CJsonObject seen;
  const bool parsed = seen.Parse(stored) && seen.IsObject();
  if (parsed && seen.GetBool(uid.c_str(), false)) return true;
  if (!parsed) seen = neb::CJsonObject("{}");
  if (seen.KeyExist(uid))
    seen.Replace(uid.c_str(), true);
  else
    seen.Add(uid.c_str(), true);
  Sql::Instance()->Set(kFirstExitKey, seen.ToString().c_str());
  return false;
}

// The first-exit notice, modal on a thread of its own; its OK closes the
// preview again, which then passes the notice.
void RunFirstExitNotice(CPreviewBaseDlg& preview) {
  CNoticeNomalDlg box;
  std::weak_ptr<CPreviewBaseDlg> weak = preview.weak_from_this();
  box.SetInfo(preview.GetSafeWindow(), POINT{0, 0}, kFirstExitTitle, kFirstExitText, [weak] {
    if (auto p = weak.lock(); p && p->GetSafeWindow()) p->ClosePrewWnd(CPreviewBaseDlg::kCloseAsUser);
  });
  box.DoModal();
}

}  // namespace

void CPreviewBaseDlg::PostClosePhone(const std::shared_ptr<CPreviewBaseDlg>& preview) {
  if (!preview || !g_uiThreadDispatcher) return;
  g_uiThreadDispatcher->Post(preview->m_uiTaskOwner.Key(), new FunctionRunable([preview] { preview->ClosePhone(); }));
}

void CPreviewBaseDlg::ClosePrewWnd(int saveByTask, int firstExitNotice, int savePosition) {
  if (StopMacroRecord(true)) return;  // the macro-stop notice closes the window
  std::shared_ptr<CPreviewBaseDlg> self = weak_from_this().lock();
  if (!self) return;
  if (firstExitNotice && !FirstExitNoticeSeen()) {
    StartDetachedThread(L"first exit notice", std::move(self), RunFirstExitNotice);
    return;
  }
  HWND hwnd = GetSafeWindow();
  if (hwnd && savePosition && !::IsIconic(hwnd) && !::IsZoomed(hwnd)) {
    if (saveByTask) {
      PostAsyncTask([self] { self->SavePosAndClose(); });
      return;
    }
    auto record = Device();
    const int id = record ? record->deviceId : 0;
    const bool maximised = false, rotate = record && record->landscape != kPortrait;
    SavePrewPos(&id, &hwnd, &maximised, &rotate);
  }
  PostClosePhone(self);
}

void CPreviewBaseDlg::CloseOnceUp() {
  if (IsClosed()) return;
  // Once rendering began this closes, else OnInitDialog does.
  if (m_life.MarkCloseOnceUp() && !IsClosed()) ClosePrewWnd(kCloseWithoutSaving);
}

void CPreviewBaseDlg::SavePosAndClose() {
  auto record = Device();
  const int id = record ? record->deviceId : 0;
  const HWND hwnd = GetSafeWindow();
  const bool maximised = false, rotate = record && record->landscape != kPortrait;
  SavePrewPos(&id, &hwnd, &maximised, &rotate);
  PostClosePhone(weak_from_this().lock());
}

void CPreviewBaseDlg::ClosePhone() {
  try {
    HWND hwnd = GetSafeWindow();
    if (!hwnd) return;
    // Marked before the record is read: a reuse of the window for another
    // phone (AdoptDeviceInfo) comes wholly before, and the id told to the
    // main window below is the one its map holds the window under, or the
    // reuse refuses a closing window.
    m_life.MarkClosed();
    m_keyboardSetShown = 0;
    auto record = Device();
    const int deviceId = record ? record->deviceId : 0;
    StopPlaying();
    // A render thread not started yet finds the window closing and ends at
    // once; one that started is let connect first, so that its connection
    // and child are ended below and never made after this close.
    m_life.WaitSettled();
    const bool hasRender = IsLiveWindow(m_renderWnd);
    if (hasRender) ::ShowWindow(m_renderWnd, SW_HIDE);
    ::ShowWindow(hwnd, SW_HIDE);
    if (hasRender) {
      // Closes the connection between its "start close phone" and "end close
      // phone" lines; the render thread destroys its child.
      DestroyRenderWnd();
      m_renderWnd = nullptr;
    }
    // The render thread holds the window object: it ends before the main
    // window hears of the close.
    m_life.Stop(true);
    m_life.Join();
    NotifyMainWnd(deviceId, "close_device", neb::CJsonObject("{}"));
  } catch (...) {
    XLOG(LV_ERR, L"close phone has except");
  }
}

void CPreviewBaseDlg::NotifyMainWnd(const int& deviceId, std::string type, neb::CJsonObject data) {
  if (deviceId <= 0) return;
  MainDlgRef dlg;
  const HWND main = dlg.PublishedWindow();
  if (!main) return;
  neb::CJsonObject message;
  message.Add("type", type);
  message.Add("id", deviceId);
  message.Add("data", data);
  const UINT_PTR key = PreviewNoticeTexts().Put(message.ToString());
  ::SendMessageW(main, WM_PREW_NOTIFY, key, 0);
  PreviewNoticeTexts().Take(key);  // still there when the window went before it took it
}
