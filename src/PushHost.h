// What the push consumer needs of the main window: the main window implements
// it, so the consumer knows the window only by these calls and its hold on it.
#pragma once
#include <windows.h>

#include <memory>
#include <string>

#include "MainDlgPassThrough.h"
#include "MainDlgServices.h"
#include "common/cef/DeviceInfo.h"

class CPreviewTavroDlg;

class IPushHost {
 public:
  virtual ~IPushHost() = default;
  // The open preview whose render child is that window, with its device id.
  virtual std::shared_ptr<CPreviewTavroDlg> FindPrewWndByRender(HWND render, int* deviceId) = 0;
  // The preview's play state with the main window's status text for it; with
  // the preview the dispatch found.
  virtual void UpdatePlayState(CPreviewTavroDlg& preview, int deviceId, HWND renderWindow, PlayState state) = 0;
  // Queue the phone's microphone stream's start (stop) on the pool, as a
  // task of this window.
  virtual void QueueStartAudio(StartAudioTask task) = 0;
  virtual void QueueStopAudio(StopAudioTask task) = 0;
  // A phone's camera or microphone request.
  virtual void OnMediaPushJson(HWND previewWindow, DeviceTarget target, std::string json) = 0;
  // Input made on a phone is replayed to the group while synchronised control
  // runs with that phone as its main one.
  virtual bool ReplaysInputOf(int deviceId) const = 0;
  virtual void SyncInputToGroup(int code, const char* data, int length) = 0;
};

// The held main window as the push consumer's host; null without one.
IPushHost* PushHostOf(const MainDlgRef& held);
