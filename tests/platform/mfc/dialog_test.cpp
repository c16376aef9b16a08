// Dialogs: templates described in code, modal runs that end with
// EndDialog's code (from the dialog's thread or another), nested modal
// loops, OK/Cancel/Close/keys, pre-translation, modeless dialogs.
#include <afxdialogex.h>
#include <gtest/gtest.h>
#include <win32/test/window.h>

#include <atomic>
#include <functional>
#include <future>
#include <thread>
#include <vector>

namespace {

constexpr UINT kIddBox = 900;
constexpr UINT kIddHidden = 901;
constexpr UINT kRun = WM_APP + 1;   // runs the dialog's pending step
constexpr UINT kEcho = WM_APP + 5;  // answers wParam + 1
constexpr int kExtraButton = 1001;

void RegisterTemplates() {
  afx::DialogTemplate t;
  t.style = WS_POPUP | WS_VISIBLE | WS_SYSMENU;
  t.cx = 200;
  t.cy = 100;
  t.title = L"box";
  t.items = {{L"BUTTON", L"OK", IDOK, WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_DEFPUSHBUTTON, 10, 70, 50, 14},
             {L"BUTTON", L"Cancel", IDCANCEL, WS_CHILD | WS_VISIBLE | WS_TABSTOP, 70, 70, 50, 14},
             {L"STATIC", L"text", 1000, WS_CHILD | WS_VISIBLE, 10, 10, 180, 40}};
  AfxRegisterDialogTemplate(kIddBox, t);
  t.style &= ~WS_VISIBLE;
  AfxRegisterDialogTemplate(kIddHidden, t);
}

class CBoxDlg : public CDialogEx {
 public:
  explicit CBoxDlg(UINT id = kIddBox, CWnd* parent = nullptr) : CDialogEx(id, parent) {}

  std::function<void(CBoxDlg&)> onInit;  // at the end of OnInitDialog
  std::function<void(CBoxDlg&)> onRun;   // when kRun arrives
  std::function<void(CBoxDlg&)> onTimer;
  bool filterKeys = false;
  int inits = 0, oks = 0, cancels = 0, swallowed = 0, paints = 0, clicks = 0, ncDestroys = 0;
  std::vector<CSize> sizes;
  CButton m_ok;
  CStatic m_text;
  CButton m_extra;

 protected:
  void DoDataExchange(CDataExchange* dx) override {
    CDialogEx::DoDataExchange(dx);
    DDX_Control(dx, IDOK, m_ok);
    DDX_Control(dx, 1000, m_text);
  }
  BOOL OnInitDialog() override {
    CDialogEx::OnInitDialog();
    ++inits;
    m_extra.Create(L"extra", WS_CHILD | WS_VISIBLE, CRect(0, 0, 40, 20), this, kExtraButton);
    if (onInit) onInit(*this);
    return TRUE;
  }
  void OnOK() override {
    ++oks;
    CDialogEx::OnOK();
  }
  void OnCancel() override {
    ++cancels;
    CDialogEx::OnCancel();
  }
  void PostNcDestroy() override { ++ncDestroys; }
  // The key filter many of the program's dialogs use: Enter, Esc and Space
  // never reach the dialog manager.
  BOOL PreTranslateMessage(MSG* msg) override {
    if (filterKeys && msg->message == WM_KEYDOWN &&
        (msg->wParam == VK_RETURN || msg->wParam == VK_ESCAPE || msg->wParam == VK_SPACE)) {
      ++swallowed;
      return TRUE;
    }
    return CDialogEx::PreTranslateMessage(msg);
  }
  afx_msg void OnSize(UINT type, int cx, int cy) {
    sizes.emplace_back(cx, cy);
    CDialogEx::OnSize(type, cx, cy);
  }
  afx_msg void OnPaint() {
    ++paints;
    CDialogEx::OnPaint();
  }
  afx_msg void OnTimer(UINT_PTR id) {
    KillTimer(id);
    if (onTimer) onTimer(*this);
  }
  afx_msg LRESULT OnRun(WPARAM, LPARAM) {
    if (onRun) onRun(*this);
    return 0;
  }
  afx_msg LRESULT OnEcho(WPARAM w, LPARAM) { return static_cast<LRESULT>(w + 1); }
  afx_msg void OnExtra() { ++clicks; }
  DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(CBoxDlg, CDialogEx)
ON_WM_SIZE()
ON_WM_PAINT()
ON_WM_TIMER()
ON_MESSAGE(kRun, &CBoxDlg::OnRun)
ON_MESSAGE(kEcho, &CBoxDlg::OnEcho)
ON_BN_CLICKED(kExtraButton, &CBoxDlg::OnExtra)
END_MESSAGE_MAP()

class DialogTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { RegisterTemplates(); }
};

TEST_F(DialogTest, ModalRunReturnsTheCodeGivenToEndDialog) {
  CBoxDlg dlg;
  HWND seen = nullptr;
  bool boundWhileOpen = false;
  dlg.onInit = [&](CBoxDlg& d) {
    seen = d.m_hWnd;
    boundWhileOpen = d.m_ok.m_hWnd == ::GetDlgItem(d.m_hWnd, IDOK) && CWnd::FromHandle(d.m_ok.m_hWnd) == &d.m_ok;
    d.SetTimer(1, 10);
  };
  dlg.onTimer = [](CBoxDlg& d) { d.EndDialog(42); };
  EXPECT_EQ(dlg.DoModal(), 42);
  EXPECT_EQ(dlg.inits, 1);
  EXPECT_TRUE(boundWhileOpen);
  EXPECT_FALSE(IsWindow(seen));  // the window goes with the modal run
  EXPECT_EQ(dlg.m_hWnd, nullptr);
  EXPECT_EQ(dlg.m_ok.m_hWnd, nullptr);
  EXPECT_EQ(dlg.ncDestroys, 1);
  EXPECT_EQ(dlg.oks + dlg.cancels, 0);
}

TEST_F(DialogTest, OkCancelCloseAndKeysEndTheDialogThroughTheirHandlers) {
  struct Case {
    const char* name;
    std::function<void(CBoxDlg&)> act;
    INT_PTR code;
    int oks, cancels;
  };
  const Case cases[] = {
      {"ok button", [](CBoxDlg& d) { d.m_ok.PostMessage(BM_CLICK); }, IDOK, 1, 0},
      {"close", [](CBoxDlg& d) { d.PostMessage(WM_CLOSE); }, IDCANCEL, 0, 1},
      {"escape", [](CBoxDlg& d) { d.m_text.PostMessage(WM_KEYDOWN, VK_ESCAPE); }, IDCANCEL, 0, 1},
      {"enter", [](CBoxDlg& d) { d.m_text.PostMessage(WM_KEYDOWN, VK_RETURN); }, IDOK, 1, 0},
      {"cancel id", [](CBoxDlg& d) { d.PostMessage(WM_COMMAND, IDCANCEL); }, IDCANCEL, 0, 1},
  };
  for (const auto& c : cases) {
    CBoxDlg dlg;
    dlg.onInit = c.act;
    EXPECT_EQ(dlg.DoModal(), c.code) << c.name;
    EXPECT_EQ(dlg.oks, c.oks) << c.name;
    EXPECT_EQ(dlg.cancels, c.cancels) << c.name;
  }
}

TEST_F(DialogTest, PreTranslateMessageSeesMessagesBeforeTheDialogManager) {
  CBoxDlg dlg;
  dlg.filterKeys = true;
  dlg.onInit = [](CBoxDlg& d) {
    d.m_text.PostMessage(WM_KEYDOWN, VK_ESCAPE);
    d.m_ok.PostMessage(WM_KEYDOWN, VK_RETURN);
    d.m_ok.PostMessage(WM_KEYDOWN, VK_SPACE);
    d.m_ok.PostMessage(WM_KEYUP, VK_SPACE);  // a release alone presses nothing
    d.PostMessage(kRun);
  };
  dlg.onRun = [](CBoxDlg& d) { d.PostMessage(WM_CLOSE); };
  EXPECT_EQ(dlg.DoModal(), IDCANCEL);
  EXPECT_EQ(dlg.swallowed, 3);
  EXPECT_EQ(dlg.oks, 0);
  EXPECT_EQ(dlg.cancels, 1);  // from the close request only
}

TEST_F(DialogTest, ModalLoopsNestAndTheOuterKeepsDispatching) {
  CBoxDlg outer;
  int outerRunsDuringInner = 0;
  bool parentDisabled = false;
  INT_PTR innerResult = 0;
  outer.onInit = [](CBoxDlg& d) { d.PostMessage(kRun); };
  outer.onRun = [&](CBoxDlg& o) {
    if (innerResult) {  // a message for the outer dialog while the inner one runs
      ++outerRunsDuringInner;
      return;
    }
    CBoxDlg inner(kIddBox, &o);
    inner.onInit = [&](CBoxDlg& i) {
      innerResult = -2;
      parentDisabled = !o.IsWindowEnabled();  // the parent waits while its modal child runs
      o.PostMessage(kRun);
      i.SetTimer(1, 20);
    };
    inner.onTimer = [](CBoxDlg& i) { i.EndDialog(7); };
    innerResult = inner.DoModal();
    EXPECT_TRUE(o.IsWindowEnabled());
    o.EndDialog(static_cast<int>(innerResult) + 1);
  };
  EXPECT_EQ(outer.DoModal(), 8);
  EXPECT_EQ(innerResult, 7);
  EXPECT_TRUE(parentDisabled);
  EXPECT_EQ(outerRunsDuringInner, 1);
}

TEST_F(DialogTest, EndDialogFromAnotherThreadEndsTheRun) {
  CBoxDlg dlg;
  std::thread ender;
  dlg.onInit = [&](CBoxDlg& d) {
    ender = std::thread([&d] {
      Sleep(30);  // into the run's loop, which shows nowhere; the next case covers every moment
      d.EndDialog(5);
    });
  };
  EXPECT_EQ(dlg.DoModal(), 5);
  ender.join();
}

// Another thread keeps ending the dialog while the run starts its loop,
// ends it, destroys the window and returns.
TEST_F(DialogTest, EndDialogRepeatedFromAnotherThreadAcrossTheEndOfTheRun) {
  for (int run = 0; run < 20; ++run) {
    CBoxDlg dlg;
    std::atomic<bool> returned{false};
    std::thread ender;
    dlg.onInit = [&](CBoxDlg& d) {
      ender = std::thread([&d, &returned] {
        int afterReturn = 0;
        while (afterReturn < 50) {
          if (returned) ++afterReturn;
          d.EndDialog(6);
          std::this_thread::yield();
        }
      });
    };
    EXPECT_EQ(dlg.DoModal(), 6);
    returned = true;
    ender.join();
    EXPECT_EQ(dlg.m_hWnd, nullptr);
    EXPECT_EQ(dlg.ncDestroys, 1);
  }
}

TEST_F(DialogTest, EndDialogDuringInitialisationEndsBeforeAnyLoop) {
  CBoxDlg dlg;
  dlg.onInit = [](CBoxDlg& d) { d.EndDialog(3); };
  EXPECT_EQ(dlg.DoModal(), 3);
  EXPECT_EQ(dlg.ncDestroys, 1);
}

TEST_F(DialogTest, QuitEndsEveryModalLoopAndStaysForTheOutermost) {
  CBoxDlg outer;
  INT_PTR innerResult = 0;
  outer.onInit = [](CBoxDlg& d) { d.PostMessage(kRun); };
  outer.onRun = [&](CBoxDlg& o) {
    CBoxDlg inner(kIddBox, &o);
    inner.onInit = [](CBoxDlg&) { PostQuitMessage(3); };
    innerResult = inner.DoModal();
  };
  EXPECT_EQ(outer.DoModal(), -1);
  EXPECT_EQ(innerResult, -1);
  MSG msg{};
  ASSERT_TRUE(PeekMessageW(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE));
  EXPECT_EQ(msg.wParam, 3u);
}

TEST_F(DialogTest, AMissingTemplateGivesMinusOne) {
  CBoxDlg dlg(4242);
  EXPECT_EQ(dlg.DoModal(), -1);
  EXPECT_EQ(dlg.inits, 0);
  EXPECT_FALSE(dlg.Create(4242));
}

TEST_F(DialogTest, HiddenTemplateIsShownOnceTheLoopIdles) {
  CBoxDlg dlg(kIddHidden);
  bool visibleAtInit = true, visibleLater = false;
  int ticks = 0;
  dlg.onInit = [&](CBoxDlg& d) {
    visibleAtInit = d.IsWindowVisible() != FALSE;
    d.SetTimer(1, 10);
  };
  // A tick that is due keeps the loop from idling, so on a slow machine the
  // first tick may come before the loop's first idle moment: look again.
  dlg.onTimer = [&](CBoxDlg& d) {
    visibleLater = d.IsWindowVisible() != FALSE;
    if (!visibleLater && ++ticks < 500) {
      d.SetTimer(1, 10);
      return;
    }
    d.EndDialog(IDOK);
  };
  EXPECT_EQ(dlg.DoModal(), IDOK);
  EXPECT_FALSE(visibleAtInit);
  EXPECT_TRUE(visibleLater);
}

TEST_F(DialogTest, MessageMapEntriesReachTheirHandlers) {
  CBoxDlg dlg;
  LRESULT echoed = 0;
  dlg.onInit = [&](CBoxDlg& d) {
    d.sizes.clear();
    d.MoveWindow(0, 0, 320, 240);
    d.m_extra.SendMessage(BM_CLICK);  // the control's notification, through the parent's map
    echoed = d.SendMessage(kEcho, 41);
    d.Invalidate();
    d.SetTimer(1, 20);
  };
  int paintsBeforeEnd = 0;
  dlg.onTimer = [&](CBoxDlg& d) {
    paintsBeforeEnd = d.paints;
    d.EndDialog(IDOK);
  };
  ASSERT_EQ(dlg.DoModal(), IDOK);
  ASSERT_EQ(dlg.sizes.size(), 1u);
  EXPECT_EQ(dlg.sizes[0], CSize(320, 240));
  EXPECT_EQ(dlg.clicks, 1);
  EXPECT_EQ(echoed, 42);
  EXPECT_GE(paintsBeforeEnd, 1);
}

TEST_F(DialogTest, ModalRunOnItsOwnThreadAnswersOtherThreads) {
  CBoxDlg dlg;
  std::promise<HWND> opened;
  INT_PTR result = 0;
  dlg.onInit = [&](CBoxDlg& d) { opened.set_value(d.m_hWnd); };
  std::thread preview([&] { result = dlg.DoModal(); });
  HWND h = opened.get_future().get();
  EXPECT_EQ(SendMessageW(h, kEcho, 9, 0), 10);
  EXPECT_EQ(CWnd::FromHandlePermanent(h), &dlg);
  SendMessageW(h, WM_CLOSE, 0, 0);  // handled on the dialog's thread while this one waits
  preview.join();
  EXPECT_EQ(result, IDCANCEL);
  EXPECT_EQ(dlg.cancels, 1);
}

TEST_F(DialogTest, ModelessDialogLivesUntilDestroyed) {
  CBoxDlg dlg;
  ASSERT_TRUE(dlg.Create(kIddBox));
  HWND h = dlg.m_hWnd;
  EXPECT_TRUE(dlg.IsWindowVisible());
  EXPECT_EQ(dlg.inits, 1);
  dlg.SendMessage(WM_CLOSE);  // the default cancel of a modeless dialog only hides it
  EXPECT_EQ(dlg.cancels, 1);
  EXPECT_TRUE(IsWindow(h));
  EXPECT_FALSE(dlg.IsWindowVisible());
  EXPECT_TRUE(dlg.DestroyWindow());
  EXPECT_FALSE(IsWindow(h));
  EXPECT_EQ(dlg.m_hWnd, nullptr);
  EXPECT_EQ(dlg.ncDestroys, 1);

  // An object that goes first takes its window along, and is told nothing more.
  HWND second = nullptr;
  {
    CBoxDlg other;
    ASSERT_TRUE(other.Create(kIddBox));
    second = other.m_hWnd;
  }
  EXPECT_FALSE(IsWindow(second));
}

// The dialog is set up once, by its creation: a WM_INITDIALOG sent or posted
// later, modal or modeless, leaves it as it is.
TEST_F(DialogTest, OnlyTheCreationsInitDialogSetsTheDialogUp) {
  CBoxDlg modeless;
  ASSERT_TRUE(modeless.Create(kIddBox));
  EXPECT_EQ(modeless.SendMessage(WM_INITDIALOG, 0, 0), FALSE);
  ASSERT_TRUE(::PostMessageW(modeless.m_hWnd, WM_INITDIALOG, 0, 0));
  win32test::PumpPendingMessages();
  EXPECT_EQ(modeless.inits, 1);
  EXPECT_EQ(::GetDlgItem(modeless.m_hWnd, kExtraButton), modeless.m_extra.m_hWnd);  // made once
  EXPECT_TRUE(modeless.DestroyWindow());

  CBoxDlg modal;
  modal.onInit = [](CBoxDlg& d) {
    ::PostMessageW(d.m_hWnd, WM_INITDIALOG, 0, 0);
    ::PostMessageW(d.m_hWnd, kRun, 0, 0);  // after the stray one
  };
  modal.onRun = [](CBoxDlg& d) {
    d.SendMessage(WM_INITDIALOG, 0, 0);
    d.EndDialog(IDOK);
  };
  EXPECT_EQ(modal.DoModal(), IDOK);
  EXPECT_EQ(modal.inits, 1);

  // A dialog made again gets its own set-up.
  ASSERT_TRUE(modeless.Create(kIddBox));
  EXPECT_EQ(modeless.inits, 2);
  EXPECT_TRUE(modeless.DestroyWindow());
}

// A modeless dialog whose cancel destroys it, as the program's child windows do.
class CSelfDestroyingDlg : public CDialogEx {
 public:
  CSelfDestroyingDlg() : CDialogEx(kIddBox) {}

 protected:
  void OnCancel() override { DestroyWindow(); }
};

TEST_F(DialogTest, CloseSentFromAnotherThreadIsHandledBeforeTheSenderGoesOn) {
  std::promise<CSelfDestroyingDlg*> made;
  std::promise<void> release;
  std::thread owner([&] {
    CSelfDestroyingDlg dlg;
    dlg.Create(kIddBox);
    made.set_value(&dlg);
    win32test::PumpMessagesUntil([&] { return dlg.m_hWnd == nullptr; }, 5000);
    release.get_future().wait();
  });
  CSelfDestroyingDlg* dlg = made.get_future().get();
  HWND h = dlg->m_hWnd;
  SendMessageW(h, WM_CLOSE, 0, 0);
  EXPECT_FALSE(IsWindow(h));  // gone when SendMessage returns: the object may be deleted now
  release.set_value();
  owner.join();
}

}  // namespace
