// A hook that a test sets to run at one point of the product, with what is
// known there (to hold a thread at that point, say). Empty in the client.
#pragma once
#include <functional>
#include <mutex>
#include <utility>

#include "common/task/HeldLock.h"

template <class... Args>
class TestProbe {
 public:
  void Set(std::function<void(Args...)> probe) {
    std::lock_guard<CheckedMutex> g(m_lock);
    m_probe = std::move(probe);
  }
  // Runs the probe outside the lock, so a probe may block.
  void Run(Args... args) {
    std::function<void(Args...)> probe;
    {
      std::lock_guard<CheckedMutex> g(m_lock);
      probe = m_probe;
    }
    if (probe) probe(args...);
  }

 private:
  CheckedMutex m_lock;
  std::function<void(Args...)> m_probe;  // under m_lock
};
