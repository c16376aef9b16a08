// A preview's second screen recorder, kept though nothing starts it yet: a
// stop clears its running word and joins its thread, the destructor releases
// the rest.
#pragma once
#include <windows.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

class ScreenCaptureWriter {
 public:
  ScreenCaptureWriter() = default;
  ScreenCaptureWriter(const ScreenCaptureWriter&) = delete;
  ScreenCaptureWriter& operator=(const ScreenCaptureWriter&) = delete;
  ~ScreenCaptureWriter() {
    StopAndJoin();
    for (IUnknown*& object : interfaces) {
      if (object) object->Release();
      object = nullptr;
    }
  }

  bool IsRecording() const { return running != 0; }
  void StopAndJoin() {
    running = 0;
    if (thread.joinable()) thread.join();
  }

 private:
  int state = 0;
  std::wstring path;
  int frameRate = 30;
  std::thread thread;
  std::atomic<uint16_t> running{0};
  IUnknown* interfaces[6] = {};
  int width = 0, height = 0, frames = 0;
};
