// Holds a critical section for the life of a scope.
#pragma once
#include <windows.h>

class ScopedLock {
 public:
  explicit ScopedLock(CRITICAL_SECTION* lock) : m_lock(lock) { EnterCriticalSection(m_lock); }
  ~ScopedLock() { LeaveCriticalSection(m_lock); }
  ScopedLock(const ScopedLock&) = delete;
  ScopedLock& operator=(const ScopedLock&) = delete;

 private:
  CRITICAL_SECTION* m_lock;
};
