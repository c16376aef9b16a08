// The test side of the UI-thread dispatcher's private state.
#pragma once
#include <cstddef>
#include <mutex>

#include "common/ui/UiThreadDispatcher.h"

struct UiThreadDispatcherTestPeer {
  // The owners the dispatcher keeps an entry for, under its lock.
  static size_t OwnerCount(UiThreadDispatcher& dispatcher) {
    std::lock_guard<CheckedSection> lock(dispatcher.m_lock);
    return dispatcher.m_owners.size();
  }
};
