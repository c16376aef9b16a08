// The extended application object and the pieces of its start-up that have
// nothing to do without a display: the shell manager and visual managers.
#pragma once
#include "mfc/app.h"

class CWinAppEx : public CWinApp {
  DECLARE_DYNAMIC(CWinAppEx)
 public:
  explicit CWinAppEx(BOOL resourceSmartUpdate = FALSE) { (void)resourceSmartUpdate; }
  BOOL InitShellManager() { return TRUE; }
  BOOL InitContextMenuManager() { return TRUE; }
  BOOL InitKeyboardManager() { return TRUE; }
  BOOL InitTooltipManager() { return TRUE; }
  void EnableTaskbarInteraction(BOOL enable = TRUE) { (void)enable; }
};

class CShellManager : public CObject {
 public:
  CShellManager() = default;
};

class CMFCVisualManager : public CObject {
  DECLARE_DYNCREATE(CMFCVisualManager)
 public:
  // Records the class; GetDefaultManager names it.
  static void SetDefaultManager(CRuntimeClass* managerClass);
  static CRuntimeClass* GetDefaultManager();
};

class CMFCVisualManagerWindows : public CMFCVisualManager {
  DECLARE_DYNCREATE(CMFCVisualManagerWindows)
};
