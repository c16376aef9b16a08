// The state of synchronised control of a group, which the main window holds:
// the group's main phone and status, the other phones of the group, and the
// replays waiting for their due time with the thread that sends them. Input
// of the main phone is replayed on every other phone, at once or after that
// phone's delay.
#pragma once
#include <qv_core.h>
#include <windows.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <thread>

#include "common/cef/BatchControlDevice.h"
#include "common/task/HeldLock.h"

// One replay of the group's main phone waiting for its due time: an input
// event (with its push code, a PushCode kInput*) or a function key (with its key code).
struct SyncDelayItem {
  enum Kind : int { kInputEvent = 0, kFunctionKey = 1 };
  int kind = kInputEvent;
  std::unique_ptr<char[]> data;  // length + 1 bytes, zero-filled; null when there is no payload
  int length = -1;
  uint64_t dueTick = 0;  // GetTickCount64 from which on it is sent
  int code = 0;
  int deviceId = -1;
  std::string ip;
  int port = 0;  // control port
  std::string deviceName;
};

// Thread use: the ids and status are read by the push consumer while pool
// workers and the bridge's thread write them (whole values, no ordering);
// the group and the queue are each under their own lock, taken alone and
// never held across a call of the core library.
class SyncControl {
 public:
  SyncControl();
  // The replay thread has ended (g_bAppRunning is clear) or was never started.
  ~SyncControl();
  SyncControl(const SyncControl&) = delete;
  SyncControl& operator=(const SyncControl&) = delete;

  // ---- the group's main phone and status ----
  int MainId() const { return m_syncMainId; }
  int PrevMainId() const { return m_syncPrevMainId; }
  bool Running() const { return m_syncRunning != 0; }
  int DelaySeconds() const { return m_syncDelay; }
  // The notice comes from the group's main phone (an id above 0).
  bool IsMainDevice(int deviceId) const { return m_syncMainId > 0 && m_syncMainId == deviceId; }
  // Input of that phone is replayed: it leads a group that is not suspended.
  bool ReplaysInputOf(int deviceId) const { return m_syncRunning != 0 && m_syncMainId == deviceId; }
  // deviceId becomes the main phone; the main phone before it, if any, the previous one.
  void SetMainId(int deviceId);
  void SetRunning(bool running) { m_syncRunning = running ? 1 : 0; }
  // Upper bound of the replay delays chosen from now on; 0 is no delay.
  void SetDelaySeconds(int seconds) { m_syncDelay = seconds; }
  // No group any more: no main phone, running, no other phones, and the
  // replays still queued are dropped.
  void Stop();

  // ---- the other phones of the group, each with its control port and delay ----
  // The group's phones but mainId become the other phones, each with its
  // control port and, while DelaySeconds() is above 0, a delay chosen now;
  // each is readied for replays with the user's login and the input method
  // that takes text. An empty group leaves the other phones as they were.
  void ReadyGroup(int mainId, const BatchControlGroup& group, const std::string& uid, const std::string& token);
  void ClearGroup();
  void SetMember(int deviceId, const BatchControlDevice& device);
  // A copy, by id.
  BatchControlGroup Group() const;

  // ---- replays ----
  // Replays one input of the main phone (its PushCode, one of kInput*) on the group:
  // phones without a delay at once, the others through the queue.
  void SyncInputToGroup(int code, const char* data, int length);
  // Queues a replay (an input event with a copy of its payload, or a
  // function key; a SyncDelayItem::Kind) for the replay thread, due after the
  // device's delay.
  void QueueSyncReplay(const BatchControlDevice& device, int kind, int code, const char* data, int length);
  // How many replays wait for their time (tests watch the queue through it).
  size_t QueuedReplays() const;

  // ---- the replay thread: started once by the main window, joined by the close sequence ----
  // On the main window's thread; does nothing while a thread started earlier
  // has not been joined.
  void StartReplayThread();
  // Returns once the thread has ended; it ends once g_bAppRunning is clear
  // (this wakes it to see that).
  void JoinReplayThread();
  bool ReplayThreadJoinable() const { return m_syncThread.joinable(); }

 private:
  // The replay thread's body: sends queued replays once due, while g_bAppRunning is set.
  void SyncDelayListThread();
  // Moves the replays due at now into due; returns the tick at which the
  // next one left becomes due (0 when none is left).
  uint64_t TakeDueReplays(uint64_t now, std::list<SyncDelayItem>& due);

  std::atomic<int> m_syncMainId{-1};
  std::atomic<int> m_syncPrevMainId{-1};
  std::atomic<int> m_syncRunning{1};  // 1 replay runs, 0 suspended
  std::atomic<int> m_syncDelay{0};    // seconds
  mutable CheckedSection m_syncGroupLock;
  BatchControlGroup m_syncGroup;  // under m_syncGroupLock
  mutable CheckedSection m_syncInputLock;
  std::list<SyncDelayItem> m_syncInputs;  // under m_syncInputLock, in the order queued
  // Set when a replay is queued and when the thread is to end: the replay
  // thread waits on it until then or until the next replay is due.
  HANDLE m_syncInputQueued = nullptr;
  std::thread m_syncThread;
};

// Synchronised control's helpers: "sync-time" as whole seconds (digits only,
// at most INT_MAX; anything else 0), the replay delay in milliseconds for a
// random value 0..32767 (0 without seconds), and one input replay sent with
// the core library's call for its push code (a PushCode kInput*; others send
// nothing).
int ParseSyncTimeSeconds(const std::string& text);
int64_t SyncReplayDelay(int random, int seconds);
void SendSyncInput(const std::string& ip, int controlPort, int code, const char* data, int length);
