// The test side of the first screen recorder: nothing in the client starts
// one yet, so a test sets up the running state a start would leave (a
// writer, the running word, the stop event and the encoding thread) and
// reads what a stop leaves.
#pragma once
#include <thread>
#include <utility>

#include "common/screenRecord/WmvWrite.h"

struct WmvWriteTestPeer {
  // The worker gets the stop event.
  template <class Worker>
  static void BeginRecording(WmvWrite& wmv, IMediaWriter* writer, Worker worker) {
    wmv.writer = writer;
    wmv.running = 1;
    wmv.stopEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    wmv.worker = std::thread([worker = std::move(worker), event = wmv.stopEvent]() mutable { worker(event); });
  }
  static bool WorkerRuns(const WmvWrite& wmv) { return wmv.worker.joinable(); }
  static HANDLE StopEvent(const WmvWrite& wmv) { return wmv.stopEvent; }
  static IMediaWriter* Writer(const WmvWrite& wmv) { return wmv.writer; }
};
