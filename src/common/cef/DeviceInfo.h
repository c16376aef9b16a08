// The record of one cloud phone: built from the page's open requests, then
// held by the phone's preview window. A record the preview has handed out is
// never written again: a change (the connection's outcome, the play state,
// the quality, ...) is a changed copy that replaces it under the preview's
// lock (CPreviewBaseDlg::UpdateDevice), so readers on any thread keep a
// whole record.
#pragma once
#include <windows.h>

#include <cstdint>
#include <string>

// A phone's quality codes (its videoQuality, and what the core library
// switches the stream to).
enum VideoQuality : int { kQuality360p = 0, kQuality720p = 2, kQuality1080p = 3, kQuality480p = 4 };

// A phone's orientation (its landscape).
enum Orientation : int { kPortrait = 0, kLandscape = 1 };

// A phone's display state: the play states the push path reports and the one
// the idle rule sets. The record keeps the last as its displayStatus.
enum class PlayState : int {
  kConnecting = 0,
  kFetching = 1,
  kPlaying = 2,  // the picture is shown
  kConnectionLost = 3,
  kReconnecting = 4,
  kKickedOffline = 5,  // the account was signed in elsewhere
  kAuthFailed = 6,
  kAuthCancelled = 7,
  kIdleClosed = 8,  // never pushed: the idle rule closed the stream
};

// A phone's provider, told by the first digit of its id; the core library
// takes it as a microphone stream's device type.
enum DeviceProvider : int {
  kProvider0 = 0,  // ids from 1, 2 and 5
  kProvider1 = 1,  // ids from 3 and 4, other ids on the cards 31, 32 and 52 to 54
  kProvider2 = 2,  // ids from 7
  kProvider3 = 3,  // ids from 6
};

struct DEVICEINFO {
  int oldDeviceId = 0;  // the phone whose open preview this request replaces
  int deviceId = 0;
  HWND renderWnd = nullptr;  // set by the render thread before it connects
  std::string ucid;
  std::string ip;
  int port = 0;  // the stream port; ControlPortOf gives the control channel
  bool softwareDecode = false;  // raised by the push consumer, read by a reconnect
  std::string authParams;
  int cardType = 0;
  std::string deviceName;
  std::string uid;
  std::string token;
  int useStatus = 0;
  PlayState displayStatus = PlayState::kConnecting;
  Orientation landscape = kPortrait;
  bool inSyncGroup = false;
  bool syncRunning = true;
  VideoQuality videoQuality = kQuality720p;
  uint64_t closeTime = 0;  // carried as the page gives it; nothing reads it
  // How the connection ended for good: raised by the push consumer, read by
  // the modal thread as the window ends.
  bool kickedOffline = false;
  bool authFailed = false;
  bool authCancelled = false;
  bool isMacroRecord = false;
  std::string macroRecordUcid;
  std::string windowId;
  RECT initialRect{0, 0, 0, 0};
};
