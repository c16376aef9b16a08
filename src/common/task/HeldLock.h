// The client's one lock type. It records which thread holds it, so code that
// relies on a lock says so with AssertHeld() instead of a comment. The record
// is kept in test and sanitizer builds (TAVRO_LOCK_CHECKS); in a release build
// the type is its native lock and the assertions are empty.
//
// Two kinds: CheckedMutex over std::mutex, and CheckedSection over a critical
// section (re-entrant, as the system's own is) where a critical section is
// what the owner names. Take either through std::lock_guard or
// std::unique_lock; wait on it with std::condition_variable_any.
#pragma once
#include <windows.h>

#include <atomic>
#include <mutex>
#include <thread>

namespace held_lock {
// Ends the process with a line naming what was asserted: a lock assertion that
// fails is a fault in the code, never a state to recover from.
[[noreturn]] void Fail(const char* what);

// A critical section as a standard lockable, entered with the spin count the
// client gives every section.
class Section {
 public:
  Section() { InitializeCriticalSectionAndSpinCount(&m_section, 2000); }
  ~Section() { DeleteCriticalSection(&m_section); }
  Section(const Section&) = delete;
  Section& operator=(const Section&) = delete;
  void lock() { EnterCriticalSection(&m_section); }
  void unlock() { LeaveCriticalSection(&m_section); }
  bool try_lock() { return TryEnterCriticalSection(&m_section) != FALSE; }

 private:
  CRITICAL_SECTION m_section;
};
}  // namespace held_lock

template <class Native>
class HeldLock {
 public:
  HeldLock() = default;
  HeldLock(const HeldLock&) = delete;
  HeldLock& operator=(const HeldLock&) = delete;

  void lock() {
    m_native.lock();
    Took();
  }
  bool try_lock() {
    if (!m_native.try_lock()) return false;
    Took();
    return true;
  }
  void unlock() {
    Leaving();
    m_native.unlock();
  }

  // The calling thread holds this lock.
  void AssertHeld() const {
#ifdef TAVRO_LOCK_CHECKS
    if (m_holder.load(std::memory_order_relaxed) != std::this_thread::get_id())
      held_lock::Fail("a lock the code relies on is not held by this thread");
#endif
  }
  // The calling thread does not hold this lock (before a wait that others
  // need it for, or before taking a lock that comes first in the order).
  void AssertNotHeld() const {
#ifdef TAVRO_LOCK_CHECKS
    if (m_holder.load(std::memory_order_relaxed) == std::this_thread::get_id())
      held_lock::Fail("a lock is held by this thread where it must not be");
#endif
  }

 private:
#ifdef TAVRO_LOCK_CHECKS
  // Only the holder writes the depth; the holder id is read by any thread
  // asserting, which only compares it with its own.
  void Took() {
    if (m_depth++ == 0) m_holder.store(std::this_thread::get_id(), std::memory_order_relaxed);
  }
  void Leaving() {
    AssertHeld();
    if (--m_depth == 0) m_holder.store(std::thread::id(), std::memory_order_relaxed);
  }
  std::atomic<std::thread::id> m_holder{};
  int m_depth = 0;
#else
  void Took() {}
  void Leaving() {}
#endif
  Native m_native;
};

using CheckedMutex = HeldLock<std::mutex>;
using CheckedSection = HeldLock<held_lock::Section>;
