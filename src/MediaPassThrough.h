// What the camera and microphone pass-through receives from the push path:
// the phone a request belongs to and the audio start/stop tasks.
#pragma once
#include <windows.h>

#include <string>

#include "common/camera/CameraDS.h"

class CMainDlg;

struct StartAudioTask {
  CMainDlg* dlg = nullptr;
  HWND previewWindow = nullptr;  // null when the preview is closed
  int deviceId = 0;
  int provider = 1;
  std::string ucid;
  std::string ip;
  int port = 0;
  std::string authParams;
};

struct StopAudioTask {
  CMainDlg* dlg = nullptr;
  int deviceId = 0;
  std::string ucid;
  std::string ip;
  int port = 0;
};

// Queue CMainDlg::StartAudio / CMainDlg::StopAudio on the task pool.
void AsyncStartAudio(const StartAudioTask& task);
void AsyncStopAudio(const StopAudioTask& task);
