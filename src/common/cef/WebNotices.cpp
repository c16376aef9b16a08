// Announcements and tips the pages ask for, and the toast the whole client
// uses. The windows belong to the application and come through the host.
#include <algorithm>
#include <thread>

#include "common/cef/BridgeDispatch.h"
#include "common/cef/BridgeHost.h"
#include "common/cef/BridgeSender.h"
#include "common/cef/CefWebClient.h"
#include "common/cef/NoticeToasts.h"
#include "common/cef/NoticeWindows.h"
#include "common/commonfun/DisplayUtil.h"
#include "common/commonfun/StrConvert.h"
#include "common/json/CJsonObject.h"
#include "common/task/ThreadStarter.h"
#include "common/ui/UiThreadDispatcher.h"
#include "common/xlog/XLog.h"

namespace {

constexpr UINT kTipAfterCloseMs = 100;

// Every line of the announcement starts six spaces in.
std::string IndentNoticeText(std::string text) {
  static const std::string kIndent(6, ' ');
  for (size_t at = text.find("\r\n"); at != std::string::npos; at = text.find("\r\n", at)) {
    text.insert(at + 2, kIndent);
    // The search resumes behind the inserted spaces: in "a\r\nb" the break is found at 1, the
    // spaces go in at 3 and the search goes on at 9, on the "b".
    at += 2 + kIndent.size();
  }
  return kIndent + text;
}

template <class Job>
void StartDetached(void (*body)(std::unique_ptr<Job>), std::unique_ptr<Job> job) {
  // The lambda owns the job and is mutable because the body takes the job out of it; the job is
  // freed once the body has returned.
  StartDetachedThread(L"show tip", [body, job = std::move(job)]() mutable { body(std::move(job)); });
}

}  // namespace

// Works from the edges of the work area rather than from zero, so a taskbar at the left or top
// shifts the notice too. A pos below kNoticeTopLeft counts as top left, one above kNoticeCentred
// as centred.
POINT NoticePosition(const RECT& workArea, int pos) {
  const RECT& w = workArea;
  switch (std::clamp(pos, static_cast<int>(kNoticeTopLeft), static_cast<int>(kNoticeCentred))) {
    case kNoticeTopLeft:
      return {w.left, w.top};
    case kNoticeBottomLeft:
      return {w.left, w.bottom - kNoticeHeight};
    case kNoticeTopRight:
      return {w.right - kNoticeWidth, w.top};
    case kNoticeBottomRight:
      return {w.right - kNoticeWidth, w.bottom - kNoticeHeight};
    default:  // kNoticeCentred
      return {w.left + (w.right - w.left) / 2 - kNoticeWidth / 2, w.top + (w.bottom - w.top) / 2 - kNoticeHeight / 2};
  }
}

// Checks the message before touching the window, so a bad one leaves an open notice as it was. The
// window object is kept in m_noticeDlg and reused; when the host makes none, the member stays null
// and the next notice asks again.
void CefWebClient::OpenNotice(const std::string& text) {
  if (text.empty()) {
    XLOG(LV_ERR, L"open notice fail, the content is null!");
    return;
  }
  neb::CJsonObject message;
  if (!message.Parse(text)) {
    LogBridgeParseError(text);  // the unparsed text may hold tokens: it stays out of the log
    return;
  }
  if (!message.KeyExist("data")) {
    XLOG(LV_ERR, L"show notice has not data {0}").Arg(BridgeTextForLog(message));
    return;
  }
  const neb::CJsonObject data = message.GetSubObject("data");
  const std::string title = data.GetString("title");
  const std::string desc = data.GetString("desc");
  const std::string type = data.GetString("cb_type");
  const int pos = data.GetInt("pos", kNoticeBottomRight);
  if (desc.empty()) {
    XLOG(LV_ERR, L"show notice has not desc {0}").Arg(BridgeTextForLog(message));
    return;
  }

  IBridgeHost* host = GetBridgeHost();
  if (!m_noticeDlg) m_noticeDlg = host->MakeNoticeWindow();
  if (!m_noticeDlg) {
    XLOG(LV_ERR, L"notice create fail!");
    return;
  }
  m_noticeDlg->SetContent(Utf8ToWide(title), Utf8ToWide(IndentNoticeText(desc)), type);
  HWND window = m_noticeDlg->Window();
  // The object can exist without a window, so the window is made on demand and its handle asked
  // for again to catch a failed Create.
  if (!window) {
    m_noticeDlg->Create(host->MainWindow());
    window = m_noticeDlg->Window();
  }
  if (!window) {
    XLOG(LV_ERR, L"notice create fail!");
    return;
  }
  RECT work{};
  GetDesktopWorkArea(work);
  const POINT at = NoticePosition(work, pos);
  ::MoveWindow(window, at.x, at.y, kNoticeWidth, kNoticeHeight, TRUE);
  ::ShowWindow(window, SW_SHOWNORMAL);
  ::SetForegroundWindow(window);
}

// Shows a tip in one of two ways: with tipOnce false through the host's message box on a new
// thread, otherwise through the shared m_messageBox, where a new tip closes the one showing. A
// message without data or tips is dropped without a log line.
void CefWebClient::ShowTips(const neb::CJsonObject& message) {
  if (!message.KeyExist("data")) return;
  const neb::CJsonObject data = message.GetSubObject("data");
  const int deviceId = data.GetInt("deviceId", 0);
  const std::string tips = data.GetString("tips");
  const bool tipOnce = data.GetBool("tipOnce", true);
  if (tips.empty()) return;

  IBridgeHost* host = GetBridgeHost();
  // Only a positive device id is looked up; id 0 and a device without a preview window fall back
  // to the main window.
  HWND owner = deviceId > 0 ? host->PreviewWindow(deviceId) : nullptr;
  if (!owner) owner = host->MainWindow();
  std::wstring text = Utf8ToWide(tips);
  if (!tipOnce) {
    auto job = std::make_unique<TipJob>();
    job->text = std::move(text);
    job->owner = owner;
    StartDetached(ShowTipThread, std::move(job));
    return;
  }
  // The box is made here once and never replaced, so tip threads read it freely.
  if (!m_messageBox) m_messageBox = host->MakeTipBox();
  auto job = std::make_unique<TipOnceJob>();
  job->client = this;
  job->text = std::move(text);
  job->owner = owner;
  // WM_CLOSE is posted rather than sent, so this thread does not wait for the old toast to go.
  if (HWND shown = m_messageBox ? m_messageBox->Window() : nullptr) {
    ::PostMessageW(shown, WM_CLOSE, 0, 0);
    job->closedPrevious = true;
  }
  // The closing box ends its modal loop first: its thread starts 100 ms
  // later, from a timer. Without a dispatcher it starts at once; the box
  // still runs one toast at a time.
  if (job->closedPrevious && g_uiThreadDispatcher) {
    g_uiThreadDispatcher->PostLater(kTipAfterCloseMs, new FunctionRunable([job = std::move(job)]() mutable {
                                      StartDetached(ShowTipOnceThread, std::move(job));
                                    }));
    return;
  }
  StartDetached(ShowTipOnceThread, std::move(job));
}

void ShowTipOnceThread(std::unique_ptr<TipOnceJob> job) {
  if (job->client) job->client->RunTipToast(job->owner, job->text);
}

// Runs on a tip thread through ShowTipOnceThread, whose job keeps the text alive until the toast
// returns.
void CefWebClient::RunTipToast(HWND owner, const std::wstring& text) {
  if (m_messageBox) m_messageBox->RunToast(owner, text);
}

void ShowTipThread(std::unique_ptr<TipJob> job) { GetBridgeHost()->RunMessageBox(job->owner, L"提示", job->text, false); }

void ShowNoticeAsync(std::wstring text, HWND owner) { NoticeToasts::Instance().Show(std::move(text), owner); }
