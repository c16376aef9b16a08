// The main window's part of the push path: which preview a render window
// belongs to, and a play state handed to that preview with the main window's
// text for it.
#include <windows.h>

#include <memory>
#include <string>

#include "MainDlg.h"
#include "PreviewTavroDlg.h"

std::shared_ptr<CPreviewTavroDlg> CMainDlg::FindPrewWndByRender(HWND render, int* deviceId) {
  std::lock_guard<CheckedSection> lock(m_previewLock);
  for (auto& [id, preview] : m_previews) {
    if (UsablePreview(preview) && preview->DrawsInto(render)) {
      *deviceId = id;
      return preview;
    }
  }
  return nullptr;
}

void CMainDlg::UpdatePlayState(const int* deviceId, HWND renderWindow, const int* state) {
  std::shared_ptr<CPreviewTavroDlg> preview;
  if (!VisitPrewWnd(deviceId, preview) || !UsablePreview(preview)) return;
  const auto playState = static_cast<PlayState>(*state);
  // A state without a text gets an empty one, kept in the table.
  CString text;
  if (playState != PlayState::kPlaying) text = m_statusTexts[*state].c_str();
  preview->ApplyPlayState(*deviceId, renderWindow, playState, text);
}
