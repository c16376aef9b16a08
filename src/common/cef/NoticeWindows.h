// Notices and tips of the pages. The windows themselves belong to the
// application; the browser layer reaches them through these interfaces, which
// the bridge host makes (IBridgeHost::MakeNoticeWindow, MakeTipBox).
#pragma once
#include <windows.h>

#include <memory>
#include <string>

#include "include/cef_base.h"

class CefWebClient;

// A client's announcement window, used on the bridge's thread.
class NoticeWindow {
 public:
  virtual ~NoticeWindow() = default;
  // An empty title keeps the previous one; shown at the next paint.
  virtual void SetContent(const std::wstring& title, const std::wstring& content, const std::string& type) = 0;
  // Null until Create made the window.
  virtual HWND Window() = 0;
  // Makes the window from its template with no parent, then gives it that owner (may be null).
  virtual void Create(HWND owner) = 0;
};

// The message box a client reuses for its toasts: one shows at a time.
class TipBox {
 public:
  virtual ~TipBox() = default;
  // The box's window while it shows; null otherwise. Any thread.
  virtual HWND Window() = 0;
  // Toast mode with that owner, the position left to the box and the text,
  // run modally on the calling thread until it closes; a run still going on
  // another thread ends first.
  virtual void RunToast(HWND owner, const std::wstring& text) = 0;
};

// A tip thread's own record, freed when the thread ends.
struct TipOnceJob {
  CefRefPtr<CefWebClient> client;
  std::wstring text;
  HWND owner = nullptr;
  bool closedPrevious = false;
};
struct TipJob {
  std::wstring text;
  HWND owner = nullptr;
};
// Bodies of the detached threads that show tips.
void ShowTipOnceThread(std::unique_ptr<TipOnceJob> job);
void ShowTipThread(std::unique_ptr<TipJob> job);

// A toast owned by the window, shown on a thread of the toasts' own beside
// those showing, or after them once as many show as the pool has workers
// (NoticeToasts); returns at once.
void ShowNoticeAsync(std::wstring text, HWND owner);

// An announcement's "pos": where in the work area it goes.
enum NoticePos : int {
  kNoticeTopLeft = 1,
  kNoticeBottomLeft = 2,
  kNoticeTopRight = 3,
  kNoticeBottomRight = 4,  // when the page gives none
  kNoticeCentred = 5,
};

// Where an announcement of that "pos" goes in the work area (its size is
// kNoticeWidth x kNoticeHeight); values outside the NoticePos range are
// clamped into it.
constexpr int kNoticeWidth = 284;
constexpr int kNoticeHeight = 244;
POINT NoticePosition(const RECT& workArea, int pos);
