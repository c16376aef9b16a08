/*
 * Puts the application's dialogs behind the interfaces the browser layer uses, and runs one-off
 * message boxes. The notice window is modeless and lives in its wrapper; toasts and boxes run a
 * modal loop that blocks the calling thread until they close. The tip box reuses one dialog
 * object, so a mutex serialises its runs and an atomic publishes its handle.
 */
#include "WebNoticeWindows.h"

#include <atomic>
#include <mutex>

#include "NoticeDlg.h"
#include "NoticeNomalDlg.h"
#include "common/task/HeldLock.h"
#include "common/ui/LiveWindow.h"

namespace {

class AppNoticeWindow final : public NoticeWindow {
 public:
  void SetContent(const std::wstring& title, const std::wstring& content, const std::string& type) override {
    m_dlg.SetContent(CString(title.c_str()), CString(content.c_str()), type);
  }
  HWND Window() override { return IsLiveWindow(m_dlg.m_hWnd) ? m_dlg.m_hWnd : nullptr; }
  void Create(HWND owner) override {
    // Created without a parent and given its owner afterwards; a failed creation skips the owner
    // step.
    if (!m_dlg.Create(CNoticeDlg::IDD, nullptr)) return;
    if (owner) ::SetWindowLongPtrW(m_dlg.m_hWnd, GWLP_HWNDPARENT, reinterpret_cast<LONG_PTR>(owner));
  }

 private:
  CNoticeDlg m_dlg;
};

// The box tells other threads its window while it shows.
class SharedToast : public CNoticeNomalDlg {
 public:
  std::atomic<HWND> shown{nullptr};

 protected:
  BOOL OnInitDialog() override {
    const BOOL result = CNoticeNomalDlg::OnInitDialog();
    // Published after the base class has set the box up, so a reader does not get a
    // half-initialised window.
    shown = m_hWnd;
    return result;
  }
};

class AppTipBox final : public TipBox {
 public:
  HWND Window() override { return m_box.shown.load(); }
  void RunToast(HWND owner, const std::wstring& text) override {
    std::lock_guard<CheckedMutex> one(m_running);
    m_box.m_mode = CNoticeNomalDlg::kToastMode;
    m_box.m_hOwner = owner;
    m_box.m_center = POINT{0, 0};
    m_box.m_text = text;  // the title stays as it was
    m_box.DoModal();
    // The window is gone once the loop ends, so Window() must report none.
    m_box.shown = nullptr;
  }

 private:
  // One modal run at a time: a new tip waits for the closing one's loop to end.
  CheckedMutex m_running;
  SharedToast m_box;
};

}  // namespace

std::unique_ptr<NoticeWindow> MakeAppNoticeWindow() { return std::make_unique<AppNoticeWindow>(); }

std::unique_ptr<TipBox> MakeAppTipBox() { return std::make_unique<AppTipBox>(); }

void RunAppMessageBox(HWND owner, const std::wstring& title, const std::wstring& text, bool toast) {
  CNoticeNomalDlg box;
  if (toast) {
    box.m_hOwner = owner;
    box.m_mode = CNoticeNomalDlg::kToastMode;
    box.m_center = POINT{0, 0};
    box.m_text = text;
  } else {
    box.SetInfo(owner, POINT{0, 0}, title, text, nullptr);
  }
  box.DoModal();
}
