// The test side of a preview's private state: what a test sets or reads of
// it, locked state under the preview's own lock.
#pragma once
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "PreviewBaseDlg.h"
#include "PreviewTavroDlg.h"
#include "keyboard/KeyboardMappingWriter.h"

struct PreviewTestPeer {
  static void SetPackageName(CPreviewBaseDlg& dlg, std::string package) {
    std::lock_guard<CheckedMutex> guard(dlg.m_keyboardLock);
    dlg.m_packageName = std::move(package);
  }
  // Whether a plan is loaded into a writer.
  static bool HasMappingWriter(CPreviewBaseDlg& dlg) {
    std::lock_guard<CheckedSection> lock(dlg.m_mappingLock);
    return dlg.m_mappingWriter != nullptr;
  }
  // A writer as a loaded plan leaves it, with no file to save to: leaving key
  // mapping drops it.
  static void GiveMappingWriter(CPreviewBaseDlg& dlg) {
    auto writer = new KeyboardMappingWriter(KeyboardEnv{}, L"", 0, 0);
    std::lock_guard<CheckedSection> lock(dlg.m_mappingLock);
    delete std::exchange(dlg.m_mappingWriter, writer);
  }
  // The camera's and the microphone's refusal notice are still to be shown.
  static bool CameraNoticePending(const CPreviewBaseDlg& dlg) { return dlg.m_cameraNoticePending; }
  static bool MicrophoneNoticePending(const CPreviewBaseDlg& dlg) { return dlg.m_microphoneNoticePending; }

  // The previews' members by their names, for the tests that read or set them.
  static auto& Closed(CPreviewBaseDlg& d) { return d.m_life.m_closed; }
  static auto& GroupBtDlg(CPreviewBaseDlg& d) { return d.m_groupBtDlg; }
  static auto& HintStatic(CPreviewBaseDlg& d) { return d.m_hintStatic; }
  static auto& IdlePeriodMs(CPreviewBaseDlg& d) { return d.m_idlePeriodMs; }
  static auto& IdleTimer(CPreviewBaseDlg& d) { return d.m_idleTimer; }
  static auto& KeyboardSetDlg(CPreviewBaseDlg& d) { return d.m_keyboardSetDlg; }
  static auto& KeyboardSetShown(CPreviewBaseDlg& d) { return d.m_keyboardSetShown; }
  static auto& LastInputTick(CPreviewBaseDlg& d) { return d.m_lastInputTick; }
  static auto& LastLatency(CPreviewBaseDlg& d) { return d.m_lastLatency; }
  static auto& LatencyBadge(CPreviewBaseDlg& d) { return d.m_latencyBadge; }
  static auto& LatencyBadgeRect(CPreviewBaseDlg& d) { return d.m_latencyBadgeRect; }
  static auto& LatencyText(CPreviewBaseDlg& d) { return d.m_latencyText; }
  static auto& MacroRecordElapsed(CPreviewBaseDlg& d) { return d.m_macroRecordElapsed; }
  static auto& MaxRestoreBusy(CPreviewTavroDlg& d) { return d.m_maxRestoreBusy; }
  static auto& NamedRects(CPreviewBaseDlg& d) { return d.m_namedRects; }
  static auto& NcDragging(CPreviewBaseDlg& d) { return d.m_ncDragging; }
  static auto& Playing(CPreviewBaseDlg& d) { return d.m_playing; }
  static auto& PreviewThread(CPreviewBaseDlg& d) { return d.m_life.m_previewThread; }
  static auto& PreviewThreadId(CPreviewBaseDlg& d) { return d.m_life.m_previewThreadId; }
  static auto& QualityButton(CPreviewBaseDlg& d) { return d.m_qualityButton; }
  static auto& QualityDropped(CPreviewBaseDlg& d) { return d.m_qualityDropped; }
  static auto& RelayoutRepaint(CPreviewBaseDlg& d) { return d.m_relayoutRepaint; }
  static auto& RelayoutRepaintCount(CPreviewBaseDlg& d) { return d.m_relayoutRepaintCount; }
  static auto& RelayoutTimer(CPreviewBaseDlg& d) { return d.m_relayoutTimer; }
  static auto& RenderWnd(CPreviewBaseDlg& d) { return d.m_renderWnd; }
  static auto& ResDir(CPreviewBaseDlg& d) { return d.m_resDir; }
  static auto& RightMouseMove(CPreviewBaseDlg& d) { return d.m_rightMouseMove; }
  static auto& ScreenRecording(CPreviewBaseDlg& d) { return d.m_screenRecording; }
  static auto& SelectPlanDlg(CPreviewBaseDlg& d) { return d.m_selectPlanDlg; }
  static auto& StatusButtonRect(CPreviewBaseDlg& d) { return d.m_statusButtonRect; }
  static auto& StatusCode(CPreviewBaseDlg& d) { return d.m_statusCode; }
  static auto& TitleButtonMinX(CPreviewTavroDlg& d) { return d.m_titleButtonMinX; }
  static auto& TitleFont(CPreviewBaseDlg& d) { return d.m_titleFont; }
  static auto& TitleRight(CPreviewBaseDlg& d) { return d.m_titleRight; }
  static auto& TitleStatic(CPreviewBaseDlg& d) { return d.m_titleStatic; }
  static auto& TitleTextSize(CPreviewBaseDlg& d) { return d.m_titleTextSize; }
  static auto& ToolTip(CPreviewBaseDlg& d) { return d.m_toolTip; }
  static auto& TopMost(CPreviewBaseDlg& d) { return d.m_topMost; }
  static auto& TopMostButton(CPreviewTavroDlg& d) { return d.m_topMostButton; }
  static auto& CloseButton(CPreviewTavroDlg& d) { return d.m_closeButton; }
  static auto& MaxButton(CPreviewTavroDlg& d) { return d.m_maxButton; }
  static auto& MinButton(CPreviewTavroDlg& d) { return d.m_minButton; }
  static auto& HomeButton(CPreviewTavroDlg& d) { return d.m_homeButton; }
  static auto& SelectButton(CPreviewTavroDlg& d) { return d.m_selectButton; }
  static auto& GroupButton(CPreviewTavroDlg& d) { return d.m_groupButton; }

  // The preview's own steps that tests drive directly.
  static BOOL PreTranslateMessage(CPreviewBaseDlg& d, MSG* msg) { return d.PreTranslateMessage(msg); }
  static void SetPlaying(CPreviewBaseDlg& d, int playing) { d.SetPlaying(playing); }
  static void SetStatusText(CPreviewBaseDlg& d, const CString& text, const int* code) { d.SetStatusText(text, code); }
  static void SetHintText(CPreviewBaseDlg& d, std::wstring text) { d.SetHintText(std::move(text)); }
  static std::wstring GetHintText(const CPreviewBaseDlg& d) { return d.GetHintText(); }
  static std::string PackageName(const CPreviewBaseDlg& d) { return d.PackageName(); }
  static KeyboardEnv KeyboardEnvironment(const CPreviewBaseDlg& d) { return d.KeyboardEnvironment(); }
  static std::vector<KeyboardPlanEntry> KeyboardPlans(const CPreviewBaseDlg& d) { return d.KeyboardPlans(); }
  static void OnKeyboardEnvironment(CPreviewBaseDlg& d, zeph::EnvironmentCache env, bool load = true) {
    d.OnKeyboardEnvironment(std::move(env), load);
  }
  static int CloseKeyboardSet(CPreviewBaseDlg& d) { return d.CloseKeyboardSet(); }
  static void RegisterOpenDevice(CPreviewBaseDlg& d) { d.RegisterOpenDevice(); }
  static void NotifyMainWnd(CPreviewBaseDlg& d, int id, std::string type, neb::CJsonObject data) {
    d.NotifyMainWnd(id, std::move(type), std::move(data));
  }
  static void DestroyRenderWnd(CPreviewBaseDlg& d) { d.DestroyRenderWnd(); }
  static void LayoutTitleRow(CPreviewBaseDlg& d, UINT sizeType) { d.LayoutTitleRow(sizeType); }
  static void SavePrewPos(CPreviewBaseDlg& d, const int* id, const HWND* window, const bool* isMax,
                          const bool* rotate) {
    d.SavePrewPos(id, window, isMax, rotate);
  }
  static void FitToScreen(int* x, int* y, const int* width, const int* height) {
    CPreviewBaseDlg::FitToScreen(x, y, width, height);
  }
  static void ShowQualityPicker(CPreviewBaseDlg& d) { d.ShowQualityPicker(); }
  static int QualityPickersRunning() { return CPreviewBaseDlg::QualityPickersRunning(); }
  static bool StopMacroRecord(CPreviewBaseDlg& d, bool closeAfter) { return d.StopMacroRecord(closeAfter); }
  static void ApplyMacroRecordLayout(CPreviewBaseDlg& d, const std::shared_ptr<const DEVICEINFO>& source) {
    d.ApplyMacroRecordLayout(source);
  }
  static std::wstring MacroClockText(uint64_t seconds) { return CPreviewBaseDlg::MacroClockText(seconds); }
};
