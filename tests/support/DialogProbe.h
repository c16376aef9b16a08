// A dialog under test that reports its window once initialised and runs
// test code on its own thread.
#pragma once
#include <windows.h>

#include <atomic>
#include <functional>

namespace tavro_test {
inline constexpr UINT kRunOnDialogThread = WM_APP + 77;

template <class Dialog>
class DialogProbe : public Dialog {
 public:
  using Dialog::Dialog;
  std::atomic<HWND> hwnd{nullptr};

 protected:
  BOOL OnInitDialog() override {
    BOOL r = Dialog::OnInitDialog();
    hwnd = this->m_hWnd;
    return r;
  }
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override {
    if (message == kRunOnDialogThread) {
      (*reinterpret_cast<std::function<void()>*>(lParam))();
      return 0;
    }
    return Dialog::WindowProc(message, wParam, lParam);
  }
};

// Runs fn on the dialog's thread and returns once it has run.
inline void OnDialogThread(HWND dialog, std::function<void()> fn) {
  ::SendMessageW(dialog, kRunOnDialogThread, 0, reinterpret_cast<LPARAM>(&fn));
}
}  // namespace tavro_test
