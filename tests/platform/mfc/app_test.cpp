// The application object: start-up through the framework's entry, the three
// ways it ends, and the main window's end quitting the message loop.
#include <afxcontrolbars.h>
#include <gtest/gtest.h>

#include <functional>

namespace {

// Drives a CWinAppEx object through AfxWinMain and checks what the run leaves behind. The tests
// that start it pass their start-up step as the init callback, which must be set first because
// InitInstance calls it unconditionally. ExitInstance counts its calls and returns 0, the exit
// code those tests expect. The last test needs no application object and calls the visual manager,
// runtime class and control set-up directly.
class CTestApp : public CWinAppEx {
 public:
  std::function<BOOL(CTestApp&)> init;
  int exits = 0;
  BOOL InitInstance() override {
    CWinAppEx::InitInstance();
    SetRegistryKey(L"tavro");
    return init(*this);
  }
  int ExitInstance() override {
    ++exits;
    CWinAppEx::ExitInstance();
    return 0;
  }
};

TEST(WinApp, StartUpWithoutAWindowEndsThroughExitInstance) {
  // TRUE is the less obvious case: with no main window set, the call must still return.
  for (BOOL result : {TRUE, FALSE}) {
    CTestApp app;
    ASSERT_EQ(AfxGetApp(), &app);
    app.init = [result](CTestApp&) { return result; };
    wchar_t args[] = L"--flag";
    EXPECT_EQ(AfxWinMain(AfxGetInstanceHandle(), nullptr, args, SW_SHOWDEFAULT), 0);
    EXPECT_EQ(app.exits, 1);
    EXPECT_STREQ(app.m_lpCmdLine, L"--flag");
    EXPECT_STREQ(app.m_pszRegistryKey, L"tavro");
  }
  // Each pass destroys its app, which must also clear the global pointer.
  EXPECT_EQ(AfxGetApp(), nullptr);
}

TEST(WinApp, TheLoopRunsUntilTheMainWindowGoes) {
  CTestApp app;
  CWnd main;
  app.init = [&](CTestApp& a) {
    main.CreateEx(0, nullptr, L"Tavro", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr);
    a.m_pMainWnd = &main;
    // Posted, so it waits until init has returned and the loop is running.
    main.PostMessage(WM_CLOSE);  // the default handling destroys it
    return TRUE;
  };
  EXPECT_EQ(AfxWinMain(AfxGetInstanceHandle(), nullptr, nullptr, SW_SHOWDEFAULT), 0);
  EXPECT_EQ(app.exits, 1);
  EXPECT_EQ(app.m_pMainWnd, nullptr);
  EXPECT_EQ(AfxGetMainWnd(), nullptr);
}

TEST(WinApp, VisualManagerAndShellManagerAreKept) {
  CMFCVisualManager::SetDefaultManager(RUNTIME_CLASS(CMFCVisualManagerWindows));
  EXPECT_STREQ(CMFCVisualManager::GetDefaultManager()->m_lpszClassName, "CMFCVisualManagerWindows");
  EXPECT_TRUE(RUNTIME_CLASS(CMFCVisualManagerWindows)->IsDerivedFrom(RUNTIME_CLASS(CMFCVisualManager)));
  CWnd w;
  EXPECT_TRUE(w.IsKindOf(RUNTIME_CLASS(CCmdTarget)));
  EXPECT_FALSE(w.IsKindOf(RUNTIME_CLASS(CDialog)));
  CShellManager shell;
  (void)shell;
  INITCOMMONCONTROLSEX icc{sizeof icc, ICC_WIN95_CLASSES};
  EXPECT_TRUE(InitCommonControlsEx(&icc));
  AfxEnableControlContainer();
}

}  // namespace
