// Hand-overs of the main window's work to the task pool: each launcher copies
// its arguments into a closure, queues it and returns at once.
#pragma once
#include <atomic>
#include <cstdint>
#include <string>

#include "common/cef/DeviceInfo.h"

class CMainDlg;

void AsyncLoadWebUi(CMainDlg* dlg);
void AsyncProbeDecoders();
// With a hand-off (a re-open of the registry's), the re-open goes through
// CMainDlg::ReopenPrewWnd; a task that never runs ends the hand-off as it goes.
void AsyncOpenPreview(CMainDlg* dlg, const DEVICEINFO& info, uint64_t handOff = 0);
void AsyncRestoreShowWindowHotKey(CMainDlg* dlg);
void AsyncSaveShortcutOk(const std::string& json, int hotKeyId);
void AsyncHandlePreviewJson(CMainDlg* dlg, const std::string& json);
// Takes the flag its callers pass (false for the main window's own requests);
// the close is the same whatever it says.
void AsyncCloseApp(CMainDlg* dlg, bool flag);
void AsyncCloseAllPreviews(CMainDlg* dlg);
void AsyncClosePreview(CMainDlg* dlg, int deviceId);
// Skipped while an earlier resize still runs.
void AsyncResizePreviews(CMainDlg* dlg, int size);

// Restores the show-window hot key once the page has loaded.
void RestoreShowWindowHotKey(CMainDlg* dlg);

// Set while a preview resize runs.
extern std::atomic<int> g_resizePrewWndsBusy;
