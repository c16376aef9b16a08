// A value made from the process at its first use (a folder under the data
// root, a fact of the machine) and kept. Its owner's reset makes it again at
// the next use, for a test that changed what it is made from. Any thread: it
// is made under the lock, so first uses at once make it once.
#pragma once
#include <mutex>
#include <optional>

#include "common/task/HeldLock.h"

template <class T>
class FirstUseCache {
 public:
  // make() gives the value, or an empty optional when it cannot be made now:
  // then the next use tries again, and this one gets T().
  template <class Make>
  T Get(Make make) {
    std::lock_guard<CheckedMutex> guard(m_lock);
    if (!m_value) m_value = make();
    return m_value ? *m_value : T();
  }
  void Reset() {
    std::lock_guard<CheckedMutex> guard(m_lock);
    m_value.reset();
  }

 private:
  CheckedMutex m_lock;  // taken last; guards the member below
  std::optional<T> m_value;
};
