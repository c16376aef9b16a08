// A busy flag held for a scope: taken only when it was clear (one atomic
// step, so two callers never both take it) and cleared again on every way
// out of the scope, a throw included. Moved into a thread or a task, it is
// cleared when that body ends instead.
#pragma once

#include <atomic>
#include <mutex>
#include <utility>

template <class T>
class ScopedBusy {
 public:
  // Takes the flag when it is clear; test the result with Taken().
  explicit ScopedBusy(std::atomic<T>& flag) {
    T idle{};
    if (flag.compare_exchange_strong(idle, static_cast<T>(1))) m_flag = &flag;
  }
  // Holds a flag another scope took and handed on.
  ScopedBusy(std::atomic<T>& flag, std::adopt_lock_t) : m_flag(&flag) {}
  ScopedBusy(ScopedBusy&& other) noexcept : m_flag(std::exchange(other.m_flag, nullptr)) {}
  ScopedBusy(const ScopedBusy&) = delete;
  ScopedBusy& operator=(const ScopedBusy&) = delete;
  ScopedBusy& operator=(ScopedBusy&&) = delete;
  ~ScopedBusy() {
    if (m_flag) m_flag->store(T{});
  }

  // True when this scope holds the flag.
  bool Taken() const { return m_flag != nullptr; }
  // Leaves the flag set for whoever it was handed to, who clears it.
  void Release() { m_flag = nullptr; }

 private:
  std::atomic<T>* m_flag = nullptr;
};
