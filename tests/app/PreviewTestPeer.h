// The test side of a preview's private state: reads (locked state under the
// preview's own lock), copies and pure helpers. A test brings a preview into
// a state through what the client does (the simulated phone's pushes, window
// messages and clicks, the idle timer, the close path); the scenario steps
// at the end write state only where the client does not reach it yet or a
// test cannot drive the path here (a timing, a preview without its render
// thread), and each says what it stands for.
#pragma once
#include <windows.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "PreviewBaseDlg.h"
#include "PreviewTavroDlg.h"
#include "keyboard/KeyboardMappingWriter.h"

struct PreviewTestPeer {
  // ---- reads ----
  // Whether a plan is loaded into a writer.
  static bool HasMappingWriter(CPreviewBaseDlg& dlg) {
    std::lock_guard<CheckedSection> lock(dlg.m_mappingLock);
    return dlg.m_mappingWriter != nullptr;
  }
  // The camera's and the microphone's refusal notice are still to be shown.
  static bool CameraNoticePending(const CPreviewBaseDlg& dlg) { return dlg.m_cameraNoticePending; }
  static bool MicrophoneNoticePending(const CPreviewBaseDlg& dlg) { return dlg.m_microphoneNoticePending; }

  static bool Closed(const CPreviewBaseDlg& d) { return d.IsClosed(); }
  // What ended the dialog's modal loop (-1 while it runs): the main window's
  // modal thread does not keep it.
  static int DialogResult(const CPreviewBaseDlg& d) { return d.ModalResult(); }
  static int Playing(const CPreviewBaseDlg& d) { return d.m_playing; }
  static HWND RenderWnd(const CPreviewBaseDlg& d) { return d.RenderWnd(); }
  static int StatusCode(const CPreviewBaseDlg& d) { return d.m_statusCode; }
  static int LastLatency(const CPreviewBaseDlg& d) { return d.m_lastLatency; }
  // The latency where the push path writes it, for a reader that spins on it.
  static const std::atomic<int>& LatencyCell(const CPreviewBaseDlg& d) { return d.m_lastLatency; }
  static int KeyboardSetShown(const CPreviewBaseDlg& d) { return d.m_keyboardSetShown; }
  static int TopMost(const CPreviewBaseDlg& d) { return d.m_topMost; }
  static bool MaxRestoreBusy(const CPreviewTavroDlg& d) { return d.m_maxRestoreBusy; }
  static int RelayoutRepaint(const CPreviewBaseDlg& d) { return d.m_relayoutRepaint; }
  static int RelayoutRepaintCount(const CPreviewBaseDlg& d) { return d.m_relayoutRepaintCount; }
  static int QualityDropped(const CPreviewBaseDlg& d) { return d.m_qualityDropped; }
  static uint64_t LastInputTick(const CPreviewBaseDlg& d) { return d.m_lastInputTick; }
  static uint64_t MacroRecordElapsed(const CPreviewBaseDlg& d) { return d.m_macroRecordElapsed; }
  static int RightMouseMove(const CPreviewBaseDlg& d) { return d.m_rightMouseMove; }
  static int ScreenRecording(const CPreviewBaseDlg& d) { return d.m_screenRecording; }
  static int NcDragging(const CPreviewBaseDlg& d) { return d.m_ncDragging; }
  static int IdlePeriodMs(const CPreviewBaseDlg& d) { return d.m_idlePeriodMs; }
  static int TitleRight(const CPreviewBaseDlg& d) { return d.m_titleRight; }
  static RECT StatusButtonRect(const CPreviewBaseDlg& d) { return d.m_statusButtonRect; }
  static RECT LatencyBadgeRect(const CPreviewBaseDlg& d) { return d.m_latencyBadgeRect; }
  static SIZE TitleTextSize(const CPreviewBaseDlg& d) { return d.m_titleTextSize; }
  static CString ResDir(const CPreviewBaseDlg& d) { return d.m_resDir; }
  static DWORD PreviewThreadId(const CPreviewBaseDlg& d) { return d.m_life.PreviewThreadId(); }
  // The render thread has ended (its last step).
  static bool RenderThreadEnded(const CPreviewBaseDlg& d) {
    return ::WaitForSingleObject(d.m_life.m_renderEnded, 0) == WAIT_OBJECT_0;
  }
  // A life's render thread runs or awaits its work (started, not joined yet).
  static bool RenderThreadStarted(const PreviewLife& life) { return life.m_previewThread.joinable(); }
  // The window's dispatcher timers, for IsTimerSet.
  static const UINT_PTR& RelayoutTimer(const CPreviewBaseDlg& d) { return d.m_relayoutTimer; }
  static const UINT_PTR& IdleTimer(const CPreviewBaseDlg& d) { return d.m_idleTimer; }
  // The window's controls.
  static const CStaticTrans& TitleStatic(const CPreviewBaseDlg& d) { return d.m_titleStatic; }
  static const CStaticTrans& HintStatic(const CPreviewBaseDlg& d) { return d.m_hintStatic; }
  static const CStaticTrans& LatencyText(const CPreviewBaseDlg& d) { return d.m_latencyText; }
  static const CPngButtonEx& LatencyBadge(const CPreviewBaseDlg& d) { return d.m_latencyBadge; }
  static const CPngButtonEx& QualityButton(const CPreviewBaseDlg& d) { return d.m_qualityButton; }
  static const CFont& TitleFont(const CPreviewBaseDlg& d) { return d.m_titleFont; }
  static const CToolTipCtrl& ToolTip(const CPreviewBaseDlg& d) { return d.m_toolTip; }
  static const CPrewGroupBtDlg& GroupBtDlg(const CPreviewBaseDlg& d) { return d.m_groupBtDlg; }
  static const CKeyBoardSetDlg& KeyboardSetDlg(const CPreviewBaseDlg& d) { return d.m_keyboardSetDlg; }
  static const CKeyBoardSelectPlanDlg& SelectPlanDlg(const CPreviewBaseDlg& d) { return d.m_selectPlanDlg; }
  static const CPngButtonEx& GroupButton(const CPreviewTavroDlg& d) { return d.m_groupButton; }

  // ---- copies and pure helpers: they change nothing ----
  static std::wstring GetHintText(const CPreviewBaseDlg& d) { return d.GetHintText(); }
  static std::string PackageName(const CPreviewBaseDlg& d) { return d.PackageName(); }
  static KeyboardEnv KeyboardEnvironment(const CPreviewBaseDlg& d) { return d.KeyboardEnvironment(); }
  static std::vector<KeyboardPlanEntry> KeyboardPlans(const CPreviewBaseDlg& d) { return d.KeyboardPlans(); }
  static int QualityPickersRunning() { return CPreviewBaseDlg::QualityPickersRunning(); }
  static void FitToScreen(int* x, int* y, const int* width, const int* height) {
    CPreviewBaseDlg::FitToScreen(x, y, width, height);
  }
  static std::wstring MacroClockText(uint64_t seconds) { return CPreviewBaseDlg::MacroClockText(seconds); }

  // ---- scenario steps ----
  // Teardown of a preview a test ended: its render thread is told to quit and
  // joined, as the close of the connection and the destructor do.
  static void EndRenderThread(CPreviewBaseDlg& d) {
    if (DWORD tid = d.m_life.PreviewThreadId()) ::PostThreadMessageW(tid, WM_QUIT, 0, 0);
    if (d.m_life.m_previewThread.joinable()) d.m_life.m_previewThread.join();
  }
  // The push path's previews run without a render thread: render, a window
  // of the test's, is the child the render thread would have made.
  static void RenderInto(CPreviewBaseDlg& d, HWND render) { d.m_renderWnd = render; }
  // A preview without a window thread of its own begins to close: the first
  // step of the close on the window's thread (the rest would end the test's
  // render window and take the phone's entry from the main window).
  static void BeginClose(CPreviewBaseDlg& d) { d.m_life.MarkClosed(); }
  // A plan loaded into a writer with no file to save to, as the catalogue
  // would load one; leaving key mapping drops it.
  static void GiveMappingWriter(CPreviewBaseDlg& dlg) {
    auto writer = new KeyboardMappingWriter(KeyboardEnv{}, L"", 0, 0);
    std::lock_guard<CheckedSection> lock(dlg.m_mappingLock);
    delete std::exchange(dlg.m_mappingWriter, writer);
  }
  // A latency badge that never had a place of its own: every window lays
  // its badge out at the template's size first and keeps that place.
  static void ForgetLatencyBadgePlace(CPreviewBaseDlg& d) { d.m_latencyBadgeRect = RECT{0, 0, 0, 0}; }
  // A screen recording of the macro record: nothing in the client starts one.
  static void StartScreenRecording(CPreviewBaseDlg& d, int recording) { d.m_screenRecording = recording; }
  // The macro-record clock's area: nothing in the client makes it.
  static void PlaceMacroClock(CPreviewBaseDlg& d, const RECT& area) { d.m_namedRects[L"宏录制_时间"] = area; }
  // The plan chooser's window for the preview's phone: nothing in the client
  // opens it. False when it could not be made.
  static bool OpenPlanChooser(CPreviewBaseDlg& d) {
    d.m_selectPlanDlg.deviceId = d.Device()->deviceId;
    return d.m_selectPlanDlg.Create(CKeyBoardSelectPlanDlg::IDD, nullptr);
  }
  // The plan chooser OpenPlanChooser made, closed again.
  static void ClosePlanChooser(CPreviewBaseDlg& d) { d.m_selectPlanDlg.DestroyWindow(); }
  // The catalogue's answer to the preview's plan request, as the test writes
  // it: plan lists of its choosing, and answers that come late (for another
  // app, an earlier shape, a request made again), which the catalogue gives
  // only by timing the test cannot hold.
  static void OnKeyboardEnvironment(CPreviewBaseDlg& d, zeph::EnvironmentCache env, bool load = true) {
    d.OnKeyboardEnvironment(std::move(env), load);
  }
  // The pool task an opening queues, run when the test says: late, once the
  // close sequence began, which the test cannot make it wait for.
  static void RegisterOpenDevice(CPreviewBaseDlg& d) { d.RegisterOpenDevice(); }
  // A notice to the main window from a preview of any id: no opening gives a
  // window a record without an id (0 or less).
  static void NotifyMainWnd(CPreviewBaseDlg& d, int id, std::string type, neb::CJsonObject data) {
    d.NotifyMainWnd(id, std::move(type), std::move(data));
  }
  // The render child gone while the stream still counts as playing: its
  // connection closed, the render thread destroys it. Nothing in the client
  // ends the child and leaves the stream playing.
  static void DestroyRenderWnd(CPreviewBaseDlg& d) { d.DestroyRenderWnd(); }
  // A save of the remembered position for any phone id and window, as the
  // close path and the maximise save each window's own: the test saves many
  // ids from one window, and at once from several threads or with no window
  // (closed before the save ran), which the client reaches only by timing.
  static void SavePrewPos(CPreviewBaseDlg& d, const int* id, const HWND* window, const bool* isMax,
                          const bool* rotate) {
    d.SavePrewPos(id, window, isMax, rotate);
  }
  // A reader of the record holding its lock, until the lock returned goes: a
  // step that takes the record (a reuse for another phone, say) waits for it
  // meanwhile, at a moment no client path lets a test hold.
  static std::unique_lock<CheckedMutex> HoldRecord(CPreviewBaseDlg& d) {
    return std::unique_lock<CheckedMutex>(d.m_deviceLock);
  }
  // The macro-record layout applied again with another record (its flag
  // cleared): the client applies it only at the opening.
  static void ApplyMacroRecordLayout(CPreviewBaseDlg& d, const std::shared_ptr<const DEVICEINFO>& source) {
    d.ApplyMacroRecordLayout(source);
  }
};
