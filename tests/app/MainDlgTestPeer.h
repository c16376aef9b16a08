// The test side of the main window's private state: what a test sets or reads
// of it. Each member keeps its own rule of threads (see MainDlg.h).
#pragma once
#include "MainDlg.h"

struct MainDlgTestPeer {
  static SyncControl& Sync(CMainDlg& dlg) { return dlg.m_sync; }
  static PageLoadedFlag& PageLoaded(CMainDlg& dlg) { return dlg.m_pageLoaded; }
  static std::atomic<bool>& LoggedIn(CMainDlg& dlg) { return dlg.m_loggedIn; }
  // The window's thread's only.
  static CMenu& TrayMenu(CMainDlg& dlg) { return dlg.m_trayMenu; }
  static CPictureEx& LoadingPicture(CMainDlg& dlg) { return dlg.m_loadingPicture; }
  static const RECT& CloseButtonRect(CMainDlg& dlg) { return dlg.m_closeButtonRect; }
  static SIZE SizeBeforeLogin(CMainDlg& dlg) { return dlg.m_sizeBeforeLogin; }
  static SIZE SizeAfterLogin(CMainDlg& dlg) { return dlg.m_sizeAfterLogin; }
  static CTransparentTitleBarDlg& TitleBar(CMainDlg& dlg) { return dlg.m_titleBar; }
  static int TitleBarShown(CMainDlg& dlg) { return dlg.m_titleBarShown; }
  // The watchdog's timer id, as the dispatcher knows it.
  static UINT_PTR* LoadWatchdogTimer(CMainDlg& dlg) { return &dlg.m_loadWatchdogTimer; }
  static int LoadRetries(CMainDlg& dlg) { return dlg.m_loadRetries; }
  static bool LoadWatchdogBusy(CMainDlg& dlg) { return dlg.m_loadWatchdogBusy; }
};
