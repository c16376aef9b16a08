// What the preview window's files share: its control ids, the sizes of its
// frame, the phone's function keys and the texts more than one path shows.
#pragma once
#include <windows.h>

#include <cmath>
#include <cstddef>

// Sizes of the frame around the phone's picture, in pixels: the title bar,
// the right tool strip (the key-mapping editor's panel in its place while it
// is shown) and the strip of a macro recording below the title.
inline constexpr int kPreviewTitle = 40;
inline constexpr int kPreviewToolbar = 40;
inline constexpr int kPreviewEditorPanel = 320;
inline constexpr int kPreviewMacroStrip = 32;

// Frame sizes are computed in doubles and rounded half away from zero.
inline int Rnd(double v) { return static_cast<int>(std::lround(v)); }

// Control ids of the preview's template.
inline constexpr UINT kTitleStaticId = 1002;
inline constexpr UINT kCloseId = 1003;
inline constexpr UINT kBackId = 1004;
inline constexpr UINT kHomeId = 1005;
inline constexpr UINT kSelectId = 1006;
inline constexpr UINT kMaxId = 1007;
inline constexpr UINT kMinId = 1008;
inline constexpr UINT kHiddenStaticId = 1014;
inline constexpr UINT kReconnectId = 1015;
inline constexpr UINT kIconStaticId = 1017;
inline constexpr UINT kLatencyBadgeId = 1018;
inline constexpr UINT kVolumeUpId = 1019;
inline constexpr UINT kLatencyTextId = 1020;
inline constexpr UINT kVolumeDownId = 1021;
inline constexpr UINT kCaptureId = 1022;
inline constexpr UINT kRotateId = 1023;
inline constexpr UINT kInstallId = 1024;
inline constexpr UINT kTopMostId = 1025;
inline constexpr UINT kStopSyncId = 1026;
inline constexpr UINT kSyncId = 1027;
inline constexpr UINT kSyncLabelId = 1028;
inline constexpr UINT kQualityButtonId = 1029;
inline constexpr UINT kShakeId = 1030;
inline constexpr UINT kGroupId = 1043;
inline constexpr UINT kFloatingBallId = 1044;
inline constexpr UINT kKeyboardSetId = 1045;
inline constexpr UINT kArrangeId = 1046;
inline constexpr UINT kPrevId = 1063;
inline constexpr UINT kNextId = 1064;
inline constexpr UINT kSideBarId = 1065;
inline constexpr UINT kClipboardId = 1066;
inline constexpr UINT kHintStaticId = 1073;

// Commands no control of the template sends: the one that stops the stream
// (as cancel does) and the one that shows the key-mapping editor again.
inline constexpr UINT kStopStreamCommandId = 16;
inline constexpr UINT kShowKeyboardSetCommandId = 24;

// The phone's function keys as the core library sends them.
inline constexpr int kKeyBack = 158;
inline constexpr int kKeyHome = 172;
inline constexpr int kKeyAppSelect = 580;
inline constexpr int kKeyVolumeUp = 115;
inline constexpr int kKeyVolumeDown = 114;
inline constexpr int kKeyFloatingBall = 68;

// The longest capture name handed to the core library, in bytes.
inline constexpr size_t kCaptureNameMax = 128;

inline constexpr wchar_t kMacroRecordingToast[] = L"宏录制中，不支持该操作";
