// The record of one cloud phone: built from the page's open requests, then
// shared by the phone's preview window, its render thread, the push-message
// path and synchronised control.
#pragma once
#include <windows.h>

#include <atomic>
#include <cstdint>
#include <string>

// A field that one thread writes while others read it (the push consumer
// and the preview's own thread): whole values, no ordering.
template <class T>
class SharedValue {
 public:
  SharedValue(T v = T()) : m_value(v) {}
  SharedValue(const SharedValue& other) : m_value(other.Load()) {}
  SharedValue& operator=(const SharedValue& other) {
    m_value.store(other.Load(), std::memory_order_relaxed);
    return *this;
  }
  SharedValue& operator=(T v) {
    m_value.store(v, std::memory_order_relaxed);
    return *this;
  }
  operator T() const { return Load(); }
  T Load() const { return m_value.load(std::memory_order_relaxed); }

 private:
  std::atomic<T> m_value;
};

// A phone's quality codes (its videoQuality, and what the core library
// switches the stream to).
enum VideoQuality : int { kQuality360p = 0, kQuality720p = 2, kQuality1080p = 3, kQuality480p = 4 };

// A phone's orientation (its landscape).
enum Orientation : int { kPortrait = 0, kLandscape = 1 };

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
  SharedValue<HWND> renderWnd = nullptr;  // written by the render thread
  std::string ucid;
  std::string ip;
  int port = 0;  // the control channel is port + 1
  // Raised by the push consumer, read by a reconnect.
  SharedValue<bool> softwareDecode = false;
  std::string authParams;
  int cardType = 0;
  std::string deviceName;
  std::string uid;
  std::string token;
  SharedValue<int> useStatus = 0;  // written by the bridge, read by painting
  SharedValue<int> displayStatus = 0;
  SharedValue<int> landscape = 0;
  bool inSyncGroup = false;
  bool syncRunning = true;
  int videoQuality = kQuality720p;
  uint64_t closeTime = 0;
  // How the connection ended for good: raised by the push consumer, read by
  // the modal thread as the window ends.
  SharedValue<bool> kickedOffline = false;
  SharedValue<bool> authFailed = false;
  SharedValue<bool> authCancelled = false;
  SharedValue<bool> isMacroRecord = false;  // written by the page and the macro stop, read by painting
  std::string macroRecordUcid;
  std::string windowId;
  RECT initialRect{0, 0, 0, 0};
};
