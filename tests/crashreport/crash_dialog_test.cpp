// The crash dialog by itself: what its answers write back, and that Enter
// and Escape end nothing.
#include <gtest/gtest.h>
#include <win32/test/window.h>
#include <windows.h>

#include <atomic>
#include <thread>

#include "CrashReportDlg.h"

namespace {

struct AnswerCase {
  int send, restart;   // the two ints before the dialog opens
  const char* answer;  // given through the dialog's own controls
  INT_PTR result;
  int sendAfter, restartAfter;
};

TEST(CrashDialogTest, AnswersWriteTheBoxesBackOnlyOnOk) {
  const AnswerCase cases[] = {
      {1, 1, "ok:00", IDOK, 0, 0},     {0, 0, "ok:11", IDOK, 1, 1},         {1, 0, "ok:01", IDOK, 0, 1},
      {1, 1, "ok:11", IDOK, 1, 1},     {0, 1, "cancel", IDCANCEL, 0, 1},  {1, 0, "cancel", IDCANCEL, 1, 0},
  };
  for (const AnswerCase& c : cases) {
    SCOPED_TRACE(c.answer);
    int send = c.send, restart = c.restart;
    CCrashReportDlg dlg;
    dlg.m_caption = L"crash caption";
    dlg.m_pSendReport = &send;
    dlg.m_pRestart = &restart;
    dlg.m_scriptedAnswer = c.answer;
    EXPECT_EQ(dlg.DoModal(), c.result);
    EXPECT_EQ(send, c.sendAfter);
    EXPECT_EQ(restart, c.restartAfter);
  }
}

// The user's keys reach the dialog's thread before the clicks that follow
// them: Enter does not press OK (the box is still toggled afterwards) and
// Escape does not cancel (OK ends it).
TEST(CrashDialogTest, EnterAndEscapeEndNothing) {
  int send = 0, restart = 1;
  std::atomic<INT_PTR> result{-2};
  std::thread modal([&] {
    CCrashReportDlg dlg;
    dlg.m_caption = L"crash keys caption";
    dlg.m_pSendReport = &send;
    dlg.m_pRestart = &restart;
    result = dlg.DoModal();
  });
  HWND dialog = nullptr;
  ASSERT_TRUE(win32test::PumpMessagesUntil(
      [&] { return (dialog = ::FindWindowW(nullptr, L"crash keys caption")) != nullptr && ::IsWindowVisible(dialog); },
      10000));
  const HWND ok = ::GetDlgItem(dialog, IDOK);
  for (HWND to : {dialog, ok}) {
    for (WPARAM key : {VK_RETURN, VK_ESCAPE}) {
      ::PostMessageW(to, WM_KEYDOWN, key, 0);
      ::PostMessageW(to, WM_KEYUP, key, 0);
    }
  }
  ::PostMessageW(::GetDlgItem(dialog, 1068), BM_CLICK, 0, 0);
  ::PostMessageW(ok, BM_CLICK, 0, 0);
  modal.join();
  EXPECT_EQ(result.load(), IDOK);
  EXPECT_EQ(send, 1);  // toggled after the keys, so the keys ended nothing
  EXPECT_EQ(restart, 1);
}

}  // namespace
