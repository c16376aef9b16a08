/*
 * Runs the same ownership checks on both lock types, from the holding thread and from a second
 * one, and expects a wrong assertion to end the process. Two untyped cases follow: nested locking
 * of CheckedSection and a condition wait on CheckedMutex.
 */
#include "common/task/HeldLock.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

namespace {

template <class Lock>
class HeldLockTest : public ::testing::Test {};
using LockKinds = ::testing::Types<CheckedMutex, CheckedSection>;
TYPED_TEST_SUITE(HeldLockTest, LockKinds);

TYPED_TEST(HeldLockTest, KnowsWhetherThisThreadHoldsIt) {
  TypeParam lock;
  lock.AssertNotHeld();
  {
    std::lock_guard<TypeParam> guard(lock);
    lock.AssertHeld();
    // Another thread holds nothing of it.
    std::thread([&lock] { lock.AssertNotHeld(); }).join();
  }
  lock.AssertNotHeld();
  ASSERT_TRUE(lock.try_lock());
  lock.AssertHeld();
  lock.unlock();
  lock.AssertNotHeld();
}

TYPED_TEST(HeldLockTest, AnAssertionThatDoesNotHoldEndsTheProcess) {
  // Re-executes the test binary for each death check instead of only forking, as the last check
  // runs while a second thread exists.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  TypeParam lock;
  EXPECT_DEATH(lock.AssertHeld(), "not held by this thread");
  std::lock_guard<TypeParam> guard(lock);
  EXPECT_DEATH(lock.AssertNotHeld(), "held by this thread where it must not be");
  // Held by another thread is not held by this one.
  std::thread([&lock] { EXPECT_DEATH(lock.AssertHeld(), "not held by this thread"); }).join();
}

TEST(HeldLockSection, ReentryKeepsTheHolderUntilTheOutermostLeave) {
  CheckedSection lock;
  std::lock_guard<CheckedSection> outer(lock);
  {
    std::lock_guard<CheckedSection> inner(lock);
    lock.AssertHeld();
  }
  // Two locks less one unlock leave one level, so this thread must still count as holder.
  lock.AssertHeld();
}

TEST(HeldLockMutex, AWaitGivesTheLockUpAndTakesItBack) {
  CheckedMutex lock;
  // std::condition_variable waits only on std::unique_lock<std::mutex>; the _any form takes
  // CheckedMutex.
  std::condition_variable_any changed;
  bool ready = false;
  std::thread other([&] {
    std::lock_guard<CheckedMutex> guard(lock);
    lock.AssertHeld();
    ready = true;
    changed.notify_one();
  });
  std::unique_lock<CheckedMutex> held(lock);
  // If the other thread notified first, ready is already true and the wait returns without
  // blocking.
  changed.wait(held, [&] { return ready; });
  lock.AssertHeld();
  held.unlock();
  other.join();
}

}  // namespace
