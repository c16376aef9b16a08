// The main window's part of the push path: the push consumer's host (a play
// state handed to the preview the dispatch found, with the main window's text
// for it, and the microphone tasks it queues).
#include <windows.h>

#include <memory>
#include <string>

#include "MainDlg.h"
#include "MainDlgPassThrough.h"
#include "PreviewTavroDlg.h"
#include "PushHost.h"

void CMainDlg::UpdatePlayState(CPreviewTavroDlg& preview, int deviceId, HWND renderWindow, PlayState state) {
  // The preview the dispatch found may have closed since: a closing window
  // gets no play state.
  if (!preview.GetSafeWindow()) return;
  // Only the push consumer reads the table once it is built; a state without
  // a text gets an empty one, kept in the table.
  CString text;
  if (state != PlayState::kPlaying) text = m_statusTexts[state].c_str();
  preview.ApplyPlayState(deviceId, renderWindow, state, text);
}

void CMainDlg::QueueStartAudio(StartAudioTask task) {
  task.dlg = this;
  AsyncStartAudio(task);
}

void CMainDlg::QueueStopAudio(StopAudioTask task) {
  task.dlg = this;
  AsyncStopAudio(task);
}

IPushHost* PushHostOf(const MainDlgRef& held) { return held.get(); }
