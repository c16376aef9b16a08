/*
 * Blocks threads on a text key until another thread signals it or their time runs out. Join finds
 * or creates the key's record and counts the caller; WaitJoined sleeps on the record's event
 * without the lock, then copies the text and gives up its count. Notify stores the text and sets
 * the event, but does nothing for a key without a record. One lock guards the map and the records.
 */
#include "common/commonfun/WaitStrManager.h"

namespace CommonKit {

// Manual reset, so one Set releases all waiters of a key instead of just one.
Event::Event() { m_handle = CreateEventW(nullptr, TRUE, FALSE, nullptr); }

Event::~Event() {
  if (m_handle) CloseHandle(m_handle);
}

DWORD Event::Wait(DWORD milliseconds) { return m_handle ? WaitForSingleObject(m_handle, milliseconds) : WAIT_FAILED; }

void Event::Set() {
  if (m_handle) SetEvent(m_handle);
}

WaitStrManager::WaitStrManager() = default;

WaitStrManager* WaitStrManager::Instance() {
  // Function-local static: created once even when first asked from two threads.
  static WaitStrManager* const s_instance = new WaitStrManager();
  return s_instance;
}

bool WaitStrManager::Wait(const std::wstring& key, DWORD limitMs, std::wstring* result) {
  return WaitJoined(key, Join(key), limitMs, result);
}

std::shared_ptr<Event> WaitStrManager::Join(const std::wstring& key) {
  std::lock_guard<CheckedSection> lock(m_lock);
  auto it = m_events.find(key);
  if (it == m_events.end()) {
    auto data = std::make_shared<EventData>();
    data->event = std::make_shared<Event>();
    data->count = 1;
    m_events.emplace(key, data);
    return data->event;
  }
  // A joiner that finds the event already set does not block: it gets the stored text.
  ++it->second->count;
  return it->second->event;
}

bool WaitStrManager::WaitJoined(const std::wstring& key, const std::shared_ptr<Event>& event, DWORD limitMs,
                                std::wstring* result) {
  // Our own reference keeps the event open even if the record goes meanwhile.
  m_lock.AssertNotHeld();
  const bool timedOut = event->Wait(limitMs) == WAIT_TIMEOUT;

  std::lock_guard<CheckedSection> lock(m_lock);
  auto it = m_events.find(key);
  if (it != m_events.end()) {
    EventData& data = *it->second;
    if (!timedOut && result) *result = data.result;
    // The last one out removes the record: with two joined, the count goes 2, 1, 0, and the next
    // Join starts with an unset event.
    --data.count;
    if (data.count < 1) m_events.erase(it);
  }
  return timedOut;
}

void WaitStrManager::Notify(const std::wstring& key, const std::wstring& text) {
  std::lock_guard<CheckedSection> lock(m_lock);
  auto it = m_events.find(key);
  if (it != m_events.end()) {
    if (it->second->count < 1) {
      m_events.erase(it);
    } else {
      // A second notify before the waiters have read replaces the first text.
      it->second->result = text;
      it->second->event->Set();
    }
  }
}

int WaitStrManager::WaiterCount(const std::wstring& key) {
  std::lock_guard<CheckedSection> lock(m_lock);
  auto it = m_events.find(key);
  return it == m_events.end() ? 0 : it->second->count;
}

}  // namespace CommonKit
