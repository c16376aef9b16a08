// Waits keyed by text: threads wait on a key with a time-out; another thread
// signals the key and hands every waiter the same result text.
#pragma once
#include <windows.h>

#include <map>
#include <memory>
#include <string>

#include "common/task/HeldLock.h"

namespace CommonKit {

// One unnamed manual-reset event; the handle is closed with the last owner.
class Event {
 public:
  Event();
  ~Event();
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;

  // WaitForSingleObject's result.
  DWORD Wait(DWORD milliseconds);
  void Set();
  HANDLE Handle() const { return m_handle; }

 private:
  HANDLE m_handle = nullptr;
};

class WaitStrManager {
 public:
  struct EventData {
    std::shared_ptr<Event> event;
    int count = 0;
    std::wstring result;
  };

  static WaitStrManager* Instance();

  // True when the wait TIMED OUT, false when a notify came: every caller of
  // the facility reads it so, and the name stays although it reads the other
  // way. result (may be null) receives the notified text. Join and then
  // WaitJoined, which returns the same.
  bool Wait(const std::wstring& key, DWORD limitMs, std::wstring* result);
  // The two halves of Wait. Join counts the caller among the key's waiters
  // at once, so a notify that comes before WaitJoined still reaches it: a
  // caller that must not miss one joins under the lock its notifier holds,
  // and waits after releasing it. Every Join is followed by one WaitJoined.
  std::shared_ptr<Event> Join(const std::wstring& key);
  bool WaitJoined(const std::wstring& key, const std::shared_ptr<Event>& event, DWORD limitMs,
                  std::wstring* result);
  void Notify(const std::wstring& key, const std::wstring& text);

  // For tests: the waiter count of the key's record, 0 when there is none.
  int WaiterCount(const std::wstring& key);

 private:
  WaitStrManager();
  ~WaitStrManager() = delete;  // lives for the whole process

  std::map<std::wstring, std::shared_ptr<EventData>> m_events;
  CheckedSection m_lock;
};

}  // namespace CommonKit
