// The window messages a preview window receives, one value each, and the
// thread messages of its render thread, which share no value with them.
#pragma once
#include <windows.h>

// ---- to the preview window ----
// Both parameters 0; answers 1.
inline constexpr UINT WM_PREW_NOOP = WM_USER + 1001;
// lParam a CPreviewBaseDlg::QualityChange, wParam the code it sets.
inline constexpr UINT WM_PREW_SET_QUALITY = WM_USER + 1002;
// Posted by the floating group: wParam a GroupCommand.
inline constexpr UINT WM_PREW_HOTKEY_CMD = WM_USER + 1005;
// The commands of the floating group's buttons (WM_PREW_HOTKEY_CMD's wParam).
enum GroupCommand : WPARAM {
  kGroupVolumeUp = 2124,
  kGroupVolumeDown = 2125,
  kGroupInstall = 2126,
  kGroupRotate = 2127,
  kGroupShake = 2128,
  kGroupScreenshot = 2129,
  kGroupKeyMapping = 2130,
  kGroupPreviousPhone = 2131,
  kGroupNextPhone = 2132,
  kGroupArrange = 2133,
  kGroupFloatingBall = 2134,
};
// wParam a CPreviewBaseDlg::PrewControl.
inline constexpr UINT WM_PREW_CONTROL = WM_USER + 1006;
// Both parameters 0: the focus to the render child.
inline constexpr UINT WM_PREW_FOCUS = WM_USER + 1011;
// wParam 0 hides the window, otherwise shows it.
inline constexpr UINT WM_PREW_SHOW = WM_USER + 1012;
// Posted by the push consumer: the window's thread owns the latency badge and
// text, so it shows the latest report.
inline constexpr UINT kLatencyMessage = WM_USER + 1021;
// SetSyncState from another thread runs on the window's own (wParam: the
// running and in-group bits).
inline constexpr UINT kSyncStateMessage = WM_USER + 1031;
// Sent by ApplyStandbyMode from other threads: the quality button belongs to
// the window's thread, so the pinned quality is shown there.
inline constexpr UINT kStandbyQualityMessage = WM_USER + 1032;
// UpdateMaxRestoreButton from another thread runs on the window's own.
inline constexpr UINT kMaxRestoreMessage = WM_USER + 1033;
// Sent by ShowCaption: the caption and the title label are the window's
// thread's, so the record's caption is set there.
inline constexpr UINT kCaptionMessage = WM_USER + 1034;

// ---- thread messages to the render thread ----
// Destroy the render child, then set the event in lParam.
inline constexpr UINT kDestroyRenderMessage = WM_USER + 1050;
// Hide the render child unless playing.
inline constexpr UINT kHideIdleRenderMessage = WM_USER + 1051;
