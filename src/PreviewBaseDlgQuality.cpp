// The picture quality of a preview's stream: the one message every change
// arrives as (the picker's choice, the idle drop and its return) and the
// picker under the quality button, run on a thread of its own.
#include <qv_core.h>

#include <atomic>
#include <thread>

#include "PreviewBaseDlg.h"
#include "SetPixDlg.h"
#include "common/preview/CardTypes.h"
#include "common/task/ThreadStarter.h"
#include "common/ui/LiveWindow.h"
#include "common/xlog/XLog.h"

namespace {

std::atomic<int> g_qualityPickers{0};

struct QualityPictures {
  int code;
  const wchar_t* normal;
  const wchar_t* hot;
};
constexpr QualityPictures kQualityPictures[] = {
    {kQuality1080p, L"1080p1.png", L"1080p1_hot.png"},
    {kQuality720p, L"720p1.png", L"720p1_hot.png"},
    {kQuality480p, L"480p1.png", L"480p1_hot.png"},
    {kQuality360p, L"360p1.png", L"360p1_hot.png"},
};

}  // namespace

bool CPreviewBaseDlg::SetQualityPictures(int* code, int cardType) {
  if (*code == kQuality1080p && !SupportsHighDefinition(cardType)) *code = kQuality720p;
  for (const QualityPictures& p : kQualityPictures) {
    if (p.code != *code) continue;
    SetButtonPictures(&m_qualityButton, p.normal, p.hot, L"");
    return true;
  }
  return false;
}

void CPreviewBaseDlg::SwitchStreamQuality(HWND render, int code, int loggedCode, QualityChange mode) {
  const bool failed = qv_core_switch_video_quality(render, code) < 0;
  // An idle drop or return names its mode, and its failure is no error: the
  // chosen quality stays as it was.
  const bool idle = mode != kQualitySetCode;
  const std::wstring head = idle ? L"setpix：flag:" + std::to_wstring(static_cast<int>(mode)) + L"," : L"setpix：";
  XLOG(failed && !idle ? LV_ERR : LV_INFO, head + L" set pix : {0} " + (failed ? L"fail!" : L"succ!")).Arg(loggedCode);
}

LRESULT CPreviewBaseDlg::OnSwitchQuality(WPARAM wParam, LPARAM lParam) {
  const int code = static_cast<int>(wParam);
  const int mode = static_cast<int>(lParam);
  const HWND render = m_renderWnd;
  std::shared_ptr<const DEVICEINFO> device = Device();
  if (!m_qualityButton.m_hWnd || !IsLiveWindow(render) || !device) return 1;
  if (mode == kQualityIdleDrop || mode == kQualityIdleReturn) {
    // The idle drop and its return leave the chosen quality and its picture.
    const int q = mode == kQualityIdleDrop ? kQuality360p : device->videoQuality;
    SwitchStreamQuality(render, q, q, static_cast<QualityChange>(mode));
  } else {
    int chosen = code;
    if (!SetQualityPictures(&chosen, device->cardType)) XLOG(LV_ERR, L"setpix： set pix : {0} is not my value").Arg(code);
    UpdateDevice([chosen](DEVICEINFO& record) { record.videoQuality = static_cast<VideoQuality>(chosen); });
    m_qualityButton.Invalidate(TRUE);
    SwitchStreamQuality(render, chosen, code);
  }
  ::SetFocus(render);
  return 1;
}

void CPreviewBaseDlg::ShowQualityPicker() {
  std::shared_ptr<const DEVICEINFO> device = Device();
  if (!device || !m_qualityButton.m_hWnd) return;
  const bool hd = SupportsHighDefinition(device->cardType);
  RECT b{};
  m_qualityButton.GetWindowRect(&b);
  const RECT rect{b.left - 10, b.bottom, b.left + 53, b.bottom + (hd ? 155 : 122)};
  if (device->videoQuality == kQuality1080p && !hd)
    UpdateDevice([](DEVICEINFO& record) {
      if (record.videoQuality == kQuality1080p) record.videoQuality = kQuality720p;
    });
  ++g_qualityPickers;
  std::weak_ptr<CPreviewBaseDlg> weak = weak_from_this();
  if (!StartDetachedThread(L"quality picker", [weak, rect, hd] { QualityPickerThread(weak, rect, hd); }))
    --g_qualityPickers;
}

int CPreviewBaseDlg::QualityPickersRunning() { return g_qualityPickers; }

void CPreviewBaseDlg::QualityPickerThread(std::weak_ptr<CPreviewBaseDlg> weak, RECT rect, bool hd) {
  struct Ended {
    ~Ended() { --g_qualityPickers; }
  } ended;
  HWND preview = nullptr;
  int quality = kQuality720p;
  if (std::shared_ptr<CPreviewBaseDlg> self = weak.lock()) {
    preview = self->GetSafeWindow();
    if (std::shared_ptr<const DEVICEINFO> device = self->Device()) quality = device->videoQuality;
  }
  // A top-most preview would stay above its own picker.
  if (preview && (::GetWindowLongW(preview, GWL_EXSTYLE) & WS_EX_TOPMOST))
    ::SetWindowPos(preview, HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
  {
    CSetPixDlg picker({rect, static_cast<BYTE>(hd ? 1 : 0), quality, preview});
    picker.DoModal();
  }
  std::shared_ptr<CPreviewBaseDlg> self = weak.lock();
  HWND hwnd = self ? self->GetSafeWindow() : nullptr;
  if (hwnd && self->m_topMost) ::SetWindowPos(hwnd, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
}
