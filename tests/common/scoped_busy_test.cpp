#include "common/task/ScopedBusy.h"

#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <tuple>
#include <utility>

namespace {

template <class T>
class ScopedBusyTest : public ::testing::Test {};
using FlagKinds = ::testing::Types<bool, int>;
TYPED_TEST_SUITE(ScopedBusyTest, FlagKinds);

// The ways out of a scope holding the flag: each leaves it clear.
TYPED_TEST(ScopedBusyTest, ClearsOnEveryWayOut) {
  const auto run = [](std::atomic<TypeParam>& flag, bool early, bool fail) {
    const ScopedBusy<TypeParam> busy(flag);
    ASSERT_TRUE(busy.Taken());
    EXPECT_EQ(flag.load(), static_cast<TypeParam>(1));
    if (early) return;
    if (fail) throw std::runtime_error("step failed");
  };
  for (const auto& [early, fail, what] :
       {std::tuple{false, false, "the end"}, std::tuple{true, false, "an early return"},
        std::tuple{false, true, "a throw"}}) {
    SCOPED_TRACE(what);
    std::atomic<TypeParam> flag{};
    try {
      run(flag, early, fail);
    } catch (const std::runtime_error&) {
      EXPECT_TRUE(fail);
    }
    EXPECT_EQ(flag.load(), TypeParam{});
  }
}

// A flag already set is not taken, and the scope that did not take it leaves
// it set for its holder.
TYPED_TEST(ScopedBusyTest, RefusesATakenFlagAndLeavesItSet) {
  std::atomic<TypeParam> flag{};
  const ScopedBusy<TypeParam> holder(flag);
  ASSERT_TRUE(holder.Taken());
  {
    const ScopedBusy<TypeParam> second(flag);
    EXPECT_FALSE(second.Taken());
  }
  EXPECT_EQ(flag.load(), static_cast<TypeParam>(1));
}

// Handed to a thread, the flag stays set until the thread's body ends; a
// released one stays set for whoever clears it, an adopted one clears.
TYPED_TEST(ScopedBusyTest, HandedOnItClearsWhereItEnds) {
  std::atomic<TypeParam> flag{};
  ScopedBusy<TypeParam> taken(flag);
  ASSERT_TRUE(taken.Taken());
  std::atomic<bool> seenSet{false};
  std::thread([&flag, &seenSet, busy = std::move(taken)]() mutable {
    const ScopedBusy<TypeParam> held(std::move(busy));
    seenSet = flag.load() == static_cast<TypeParam>(1);
  }).join();
  EXPECT_FALSE(taken.Taken());  // the moved-from scope clears nothing
  EXPECT_TRUE(seenSet);
  EXPECT_EQ(flag.load(), TypeParam{});

  {
    ScopedBusy<TypeParam> released(flag);
    ASSERT_TRUE(released.Taken());
    released.Release();
  }
  EXPECT_EQ(flag.load(), static_cast<TypeParam>(1));
  { const ScopedBusy<TypeParam> adopted(flag, std::adopt_lock); }
  EXPECT_EQ(flag.load(), TypeParam{});
}

// Two threads at once: exactly one takes the flag.
TYPED_TEST(ScopedBusyTest, OnlyOneOfTwoRacingTakes) {
  for (int round = 0; round < 20; ++round) {
    std::atomic<TypeParam> flag{};
    std::atomic<int> taken{0};
    std::latch ready(2);
    auto take = [&] {
      ready.arrive_and_wait();
      ScopedBusy<TypeParam> busy(flag);
      if (busy.Taken()) ++taken;
      busy.Release();  // held past the race
    };
    std::thread a(take), b(take);
    a.join();
    b.join();
    ASSERT_EQ(taken.load(), 1);
  }
}

}  // namespace
