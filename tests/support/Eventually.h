// Waiting for what another thread or process does: poll a condition with a
// deadline generous enough for a loaded machine, never a fixed sleep.
#pragma once
#include <algorithm>
#include <chrono>
#include <thread>

namespace tavro_test {
inline constexpr std::chrono::milliseconds kEventuallyLimit{30000};

// Polls quickly at first, then every 16 ms, so that a long wait costs the
// loaded machine little.
inline void PollPause(int& round) {
  std::this_thread::sleep_for(std::chrono::milliseconds(1 << std::min(round, 4)));
  ++round;
}

// Whether the condition holds within the limit; returns as soon as it does.
template <class Condition>
bool Eventually(Condition&& condition, std::chrono::milliseconds limit = kEventuallyLimit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (int round = 0; !condition(); PollPause(round)) {
    if (std::chrono::steady_clock::now() >= deadline) return condition();
  }
  return true;
}

// Whether the condition stays false for the whole time: shows that something
// does not happen (a second call, a late message). Returns false as soon as
// it holds.
template <class Condition>
bool ExpectNothingWithin(std::chrono::milliseconds time, Condition&& condition) {
  const auto end = std::chrono::steady_clock::now() + time;
  for (int round = 0; std::chrono::steady_clock::now() < end; PollPause(round)) {
    if (condition()) return false;
  }
  return !condition();
}
}  // namespace tavro_test
