// The test side of the main window's private state: what a test reads of it,
// and its owners, which a test drives through their own steps (the registry
// keys and forgets windows by its rules); no owner's map is written here.
// Each member keeps its own rule of threads (see MainDlg.h).
#pragma once
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>

#include "ChildWebWindows.h"
#include "MainDlg.h"
#include "PreviewRegistry.h"

struct MainDlgTestPeer {
  static SyncControl& Sync(CMainDlg& dlg) { return dlg.m_sync; }
  static PageLoadedFlag& PageLoaded(CMainDlg& dlg) { return dlg.m_webUiLoad.m_pageLoaded; }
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
  static UINT_PTR* LoadWatchdogTimer(CMainDlg& dlg) { return dlg.m_webUiLoad.LoadWatchdogTimer(); }
  static int LoadRetries(CMainDlg& dlg) { return dlg.m_webUiLoad.m_loadRetries; }
  static bool LoadWatchdogBusy(CMainDlg& dlg) { return dlg.m_webUiLoad.m_loadWatchdogBusy; }
  // The device chosen for starts of that kind, under that kind's start lock.
  static std::wstring SelectedDeviceName(CMainDlg& dlg, bool camera) {
    const auto starting = dlg.m_passThrough.HoldStart(camera);
    return dlg.m_passThrough.SelectedDeviceName(camera);
  }

  // The open previews: a test keys and forgets windows through the
  // registry's own steps.
  static PreviewRegistry& Previews(CMainDlg& dlg) { return dlg.m_previewRegistry; }
  // The child web windows, under their lock.
  static size_t ChildWebWindowCount(CMainDlg& dlg) {
    ChildWebWindows& windows = dlg.m_childWeb;
    std::lock_guard<CheckedSection> lock(windows.m_childWebLock);
    return windows.m_childWebWindows.size();
  }
  static size_t BrowserHostCount(CMainDlg& dlg) {
    ChildWebWindows& windows = dlg.m_childWeb;
    std::lock_guard<CheckedSection> lock(windows.m_browserHostLock);
    return windows.m_browserHostWindows.size();
  }
  // Another thread holds the registry's map lock (a step of it under way).
  static bool MapHeldElsewhere(PreviewRegistry& registry) {
    std::unique_lock<CheckedSection> lock(registry.m_previewLock, std::try_to_lock);
    return !lock.owns_lock();
  }
  // How many re-opens wait for an old window to close.
  static size_t PendingOpenCount(CMainDlg& dlg) { return PendingOpenCount(dlg.m_previewRegistry); }
  static size_t PendingOpenCount(PreviewRegistry& registry) {
    std::lock_guard<CheckedSection> lock(registry.m_pendingOpenLock);
    return registry.m_pendingOpens.size();
  }
  // How many re-opens handed to the pool keep their ticket.
  static size_t HandOffCount(CMainDlg& dlg) { return HandOffCount(dlg.m_previewRegistry); }
  static size_t HandOffCount(PreviewRegistry& registry) {
    std::lock_guard<CheckedSection> lock(registry.m_pendingOpenLock);
    return registry.m_handOffs.size();
  }
};
