// A preview's screen recorder. Recording comes with its own work; until then
// it never runs and stopping it does nothing.
#pragma once

class WmvWrite {
 public:
  bool IsRecording() const { return false; }
  void Stop() {}
};
