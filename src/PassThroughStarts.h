// What the main window keeps of the camera and microphone pass-through: one
// start of a kind at a time, and the device the chooser chose for it.
#pragma once
#include <mutex>
#include <string>

#include "common/task/HeldLock.h"

class PassThroughStarts {
 public:
  PassThroughStarts() = default;
  PassThroughStarts(const PassThroughStarts&) = delete;
  PassThroughStarts& operator=(const PassThroughStarts&) = delete;

  // Held for a whole start of that kind, boxes and chooser included.
  [[nodiscard]] std::unique_lock<CheckedMutex> HoldStart(bool camera) {
    return std::unique_lock<CheckedMutex>(camera ? m_cameraStartLock : m_microphoneStartLock);
  }
  // The device the chooser chose for a start of that kind; empty for none.
  std::wstring SelectedDeviceName(bool camera) const {
    return camera ? m_selectedCameraName : m_selectedMicrophoneName;
  }
  void SetSelectedDeviceName(bool camera, std::wstring name) {
    (camera ? m_selectedCameraName : m_selectedMicrophoneName) = std::move(name);
  }

 private:
  CheckedMutex m_cameraStartLock;
  CheckedMutex m_microphoneStartLock;
  // Written by the chooser, which runs inside a start of its kind, and read
  // by that start.
  std::wstring m_selectedCameraName;
  std::wstring m_selectedMicrophoneName;
};
