// The main window's part of the push path: which preview a render window
// belongs to, and a play state turned into the preview's status line.
#include <windows.h>

#include <memory>
#include <string>

#include "MainDlg.h"
#include "PreviewTavroDlg.h"
#include "common/xlog/XLog.h"

std::shared_ptr<CPreviewTavroDlg> CMainDlg::FindPrewWndByRender(HWND render, int* deviceId) {
  std::lock_guard<CheckedSection> lock(m_previewLock);
  for (auto& [id, preview] : m_previews) {
    if (UsablePreview(preview) && preview->m_renderWnd == render) {
      *deviceId = id;
      return preview;
    }
  }
  return nullptr;
}

void CMainDlg::UpdatePlayState(const int* deviceId, HWND renderWindow, const int* state) {
  std::shared_ptr<CPreviewTavroDlg> preview;
  {
    std::lock_guard<CheckedSection> lock(m_previewLock);
    auto it = m_previews.find(*deviceId);
    if (it != m_previews.end() && UsablePreview(it->second))
      preview = it->second;
  }
  if (!preview) return;

  int s = *state;
  if (s == 2) {
    ShowWindowAsync(renderWindow, SW_SHOWDEFAULT);
    preview->SetPlaying(1);
    if (const std::string package = preview->PackageName(); package.empty()) {
      XLOG(LV_INFO, L"load keboard,id:{0} at start playing, package name:{1}").Arg(*deviceId).Arg(package);
      preview->LoadKeyboard("com.android.launcher8");
    }
  } else if (s == 0 || (s >= 3 && s <= 7)) {
    ShowWindowAsync(renderWindow, SW_HIDE);
    if (preview->m_playing) preview->CloseKeyboardSet();
    preview->m_playing = 0;
  }

  std::shared_ptr<DEVICEINFO> record = preview->Device();
  int statusCode = 0;
  switch (s) {
    case 3:
      statusCode = 1;
      if (record && record->kickedOffline) {
        XLOG(LV_INFO, L"已经被踢下线了，不展示重连, id:{0}").Arg(*deviceId);
        return;
      }
      if (record && record->authFailed) {
        XLOG(LV_INFO, L"登录认证失败了，不展示重连, id:{0}").Arg(*deviceId);
        return;
      }
      if (record && record->authCancelled) {
        XLOG(LV_INFO, L"已经被取消授权了，不展示重连, id:{0}").Arg(*deviceId);
        return;
      }
      break;
    case 5:
      XLOG(LV_INFO, L"已经被踢下线了:{0}").Arg(*deviceId);
      statusCode = 2;
      if (record) record->kickedOffline = true;
      break;
    case 7:
      XLOG(LV_INFO, L"已经被取消授权了:{0}").Arg(*deviceId);
      statusCode = 2;
      if (record) record->authCancelled = true;
      break;
    case 6:
      XLOG(LV_INFO, L"登录认证失败:{0}").Arg(*deviceId);
      statusCode = 2;
      if (record) record->authFailed = true;
      break;
    case 1:
      statusCode = 3;
      break;
    default:
      break;
  }
  if (record) record->displayStatus = s;
  CString text;
  if (s != 2) text = m_statusTexts[s].c_str();
  preview->SetStatusText(text, &statusCode);
}
