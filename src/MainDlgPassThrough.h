// The camera and microphone pass-through: the argument records of its starts
// and stops (each copied by value into its task) and their launchers.
#pragma once
#include <windows.h>

#include <cstdint>
#include <string>

#include "common/camera/CameraDS.h"
#include "common/cef/DeviceInfo.h"

class CMainDlg;

// The phone a push names: its id, and its record's address and credentials
// when the record is there.
DeviceTarget TargetOf(int deviceId, const DEVICEINFO* record);

// Each record below ends with its request's ticket, its place in the order of
// its device's requests (PassThroughStarts): the launchers take it as the
// phone's request comes, the sample consumer as it queues a stream's stop. A
// record of 0 takes its ticket when the operation runs.

struct StartAudioTask {
  CMainDlg* dlg = nullptr;
  HWND previewWindow = nullptr;  // null when the preview is closed
  DeviceTarget target;
  int provider = kProvider1;
  uint64_t ticket = 0;
};

struct StopAudioTask {
  CMainDlg* dlg = nullptr;
  DeviceTarget target;
  uint64_t ticket = 0;
};

struct StartCameraArgs {
  CMainDlg* dlg = nullptr;
  HWND previewWindow = nullptr;  // owner of the boxes
  DeviceTarget target;
  int width = 0;
  int height = 0;
  int facing = 0;
  uint64_t ticket = 0;
};

struct StopCameraArgs {
  CMainDlg* dlg = nullptr;
  DeviceTarget target;
  int width = 0;
  int height = 0;
  uint64_t ticket = 0;
};

struct StartMicrophoneArgs {
  CMainDlg* dlg = nullptr;
  HWND previewWindow = nullptr;
  DeviceTarget target;
  int channels = 0;
  int sampleRate = 0;
  int bitsPerSample = 0;
  int deviceType = 0;
  uint64_t ticket = 0;
};

struct StopMicrophoneArgs {
  CMainDlg* dlg = nullptr;
  DeviceTarget target;
  uint64_t ticket = 0;
};

struct StopCameraStreamTask {
  DeviceTarget target;
  int width = 0;
  int height = 0;
  uint64_t ticket = 0;
};

struct StopMicrophoneStreamTask {
  DeviceTarget target;
  uint64_t ticket = 0;
};

// Task-pool launchers; each body runs while the main window it names is
// still the published one, and does nothing otherwise. Those of a phone's
// requests give the record its ticket.
void AsyncStartAudio(const StartAudioTask& task);
void AsyncStopAudio(const StopAudioTask& task);
void AsyncStopCamera(const StopCameraArgs& args);
void AsyncStartMicrophone(const StartMicrophoneArgs& args);
void AsyncStopMicrophone(const StopMicrophoneArgs& args);
void AsyncStopCameraStream(const StopCameraStreamTask& task);
void AsyncStopMicrophoneStream(const StopMicrophoneStreamTask& task);
// Queues CMainDlg::OnMediaGraphFailure.
void AsyncMediaGraphFailure(CMainDlg* dlg, LocalMediaKind kind);

// The consumer installed in both capture receivers: forwards every frame and
// buffer to the phone of its stream through the core library.
void OnLocalMediaData(void* context, LocalMediaInfo info, int* status, double* sampleTime, BYTE* data, int* length);
// Its body once the main window is held; the benchmark drives it directly.
void ForwardLocalMedia(CMainDlg* dlg, const LocalMediaInfo& info, int status, const BYTE* data, int length);
