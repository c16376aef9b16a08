// The product preview: the preview window the main window makes for every
// phone, with its template, buttons and their layout.
#include "MainDlgPreviews.h"

namespace {

constexpr UINT kTitleStaticId = 1002;
constexpr UINT kLatencyBadgeId = 1018;
constexpr UINT kVolumeUpId = 1019;
constexpr UINT kLatencyTextId = 1020;
constexpr UINT kVolumeDownId = 1021;
constexpr UINT kTopMostId = 1025;
constexpr UINT kQualityButtonId = 1029;
constexpr UINT kKeyboardSetId = 1045;
constexpr UINT kSideBarId = 1065;
constexpr UINT kHintStaticId = 1073;

}  // namespace

void CPreviewBaseDlg::RegisterTemplate() {
  static std::once_flag once;
  std::call_once(once, [] {
    afx::DialogTemplate t;
    t.style = WS_POPUP | WS_CLIPCHILDREN | WS_THICKFRAME;
    t.cx = 270;
    t.cy = 480;
    const DWORD shown = WS_CHILD | WS_VISIBLE;
    const DWORD button = shown | BS_OWNERDRAW;
    t.items = {
        {L"STATIC", L"", kTitleStaticId, shown, 0, 2, 6, 190, 12},
        {L"BUTTON", L"", kLatencyBadgeId, button, 0, 248, 30, 20, 12},
        {L"STATIC", L"", kLatencyTextId, shown, 0, 248, 42, 20, 8},
        {L"BUTTON", L"", kQualityButtonId, button, 0, 248, 54, 20, 14},
        {L"STATIC", L"", kHintStaticId, WS_CHILD, 0, 60, 6, 150, 12},
        {L"BUTTON", L"", kSideBarId, button, 0, 248, 4, 20, 14},
        {L"BUTTON", L"", kTopMostId, button, 0, 226, 4, 20, 14},
        {L"BUTTON", L"", kVolumeUpId, button, 0, 248, 72, 20, 14},
        {L"BUTTON", L"", kVolumeDownId, button, 0, 248, 90, 20, 14},
        {L"BUTTON", L"", kKeyboardSetId, button, 0, 248, 108, 20, 14},
    };
    AfxRegisterDialogTemplate(IDD, t);
  });
}

void CPreviewTavroDlg::SetSyncState(bool, bool, bool) {}

void CPreviewTavroDlg::DoDataExchange(CDataExchange* dx) {
  CPreviewBaseDlg::DoDataExchange(dx);
  DDX_Control(dx, kTitleStaticId, m_titleStatic);
  DDX_Control(dx, kLatencyBadgeId, m_latencyBadge);
  DDX_Control(dx, kLatencyTextId, m_latencyText);
  DDX_Control(dx, kQualityButtonId, m_qualityButton);
  DDX_Control(dx, kHintStaticId, m_hintStatic);
  DDX_Control(dx, kSideBarId, m_sideBarButton);
  DDX_Control(dx, kTopMostId, m_topMostButton);
}
