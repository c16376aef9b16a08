// The record of one cloud phone: built from the page's open requests, then
// shared by the phone's preview window, its render thread, the push-message
// path and synchronised control.
#pragma once
#include <windows.h>

#include <cstdint>
#include <string>

struct DEVICEINFO {
  int oldDeviceId = 0;  // the phone whose open preview this request replaces
  int deviceId = 0;
  HWND renderWnd = nullptr;
  std::string ucid;
  std::string ip;
  int port = 0;  // the control channel is port + 1
  bool softwareDecode = false;
  std::string authParams;
  int cardType = 0;
  std::string deviceName;
  std::string uid;
  std::string token;
  int useStatus = 0;
  int displayStatus = 0;
  int landscape = 0;
  bool inSyncGroup = false;
  bool syncRunning = true;
  int videoQuality = 2;
  uint64_t closeTime = 0;
  bool kickedOffline = false;
  bool authFailed = false;
  bool authCancelled = false;
  bool isMacroRecord = false;
  std::string macroRecordUcid;
  std::string windowId;
  RECT initialRect{0, 0, 0, 0};
};
