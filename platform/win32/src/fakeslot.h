// Internal: what a test put in place of a real reading, or a failure switch.
#pragma once
#include <mutex>
#include <optional>

namespace win32::detail {

template <class T>
class FakeSlot {
 public:
  void Set(T value) {
    std::lock_guard<std::mutex> g(m_lock);
    m_value = std::move(value);
  }
  void Fail(bool fail) {
    std::lock_guard<std::mutex> g(m_lock);
    m_fail = fail;
  }
  // Back to the real reading.
  void Reset() {
    std::lock_guard<std::mutex> g(m_lock);
    m_value.reset();
    m_fail = false;
  }
  // False when switched to fail; otherwise value is the fake, or empty for
  // the real reading.
  bool Read(std::optional<T>& value) {
    std::lock_guard<std::mutex> g(m_lock);
    if (m_fail) return false;
    value = m_value;
    return true;
  }

 private:
  std::mutex m_lock;
  std::optional<T> m_value;
  bool m_fail = false;
};

}  // namespace win32::detail
