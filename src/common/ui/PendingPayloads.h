// Payloads of window messages, kept in this process under a key. Any program
// of the user can post a message to a window of ours with any parameters, so
// a message carries no pointer: the sender puts its payload here and sends
// the key; the receiver takes it back. A key the table does not hold (a
// stray or hostile post, or one already taken) gives nothing.
#pragma once
#include <windows.h>

#include <map>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "common/task/HeldLock.h"

template <typename T>
class PendingPayloads {
 public:
  // Never 0, never given twice.
  UINT_PTR Put(T payload) {
    std::lock_guard<CheckedMutex> lock(m_lock);
    const UINT_PTR key = m_next++;
    m_pending.emplace(key, std::move(payload));
    return key;
  }
  std::optional<T> Take(UINT_PTR key) {
    std::lock_guard<CheckedMutex> lock(m_lock);
    const auto it = m_pending.find(key);
    if (it == m_pending.end()) return std::nullopt;
    std::optional<T> payload(std::move(it->second));
    m_pending.erase(it);
    return payload;
  }
  // What is still pending, for the owner's teardown.
  std::vector<T> TakeAll() {
    std::lock_guard<CheckedMutex> lock(m_lock);
    std::vector<T> all;
    for (auto& [key, payload] : m_pending) all.push_back(std::move(payload));
    m_pending.clear();
    return all;
  }

 private:
  CheckedMutex m_lock;
  UINT_PTR m_next = 1;
  std::map<UINT_PTR, T> m_pending;
};
