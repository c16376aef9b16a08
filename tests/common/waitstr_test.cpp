/*
 * Checks a process-wide meeting point where threads wait on a string key until another thread
 * notifies that key with a text or the time runs out. Wait returns true for a time-out and false
 * when notified. A key's record counts its waiters and goes away with the last of them. All tests
 * use the one shared instance, so each takes its own keys and leaves no waiter behind.
 */
#include "common/commonfun/WaitStrManager.h"
#include "support/Eventually.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

using CommonKit::WaitStrManager;

namespace {
// Spins until the given number of threads wait on the key.
void WaitForWaiters(const std::wstring& key, int n) {
  // Polling is needed because a started thread may not have reached Wait yet, and a notify sent
  // before that would be lost. The assertion after it reports the count actually reached.
  tavro_test::Eventually([&] { return WaitStrManager::Instance()->WaiterCount(key) == n; });
  ASSERT_EQ(WaitStrManager::Instance()->WaiterCount(key), n);
}
}  // namespace

TEST(WaitStrManager, InstanceIsOneObjectAcrossThreads) {
  // Each thread writes only its own slot, and the joins come before the slots are read, so the
  // array needs no lock.
  WaitStrManager* seen[4] = {};
  std::thread ts[4];
  for (int i = 0; i < 4; ++i) ts[i] = std::thread([&, i] { seen[i] = WaitStrManager::Instance(); });
  for (auto& t : ts) t.join();
  for (auto* p : seen) EXPECT_EQ(p, WaitStrManager::Instance());
}

TEST(WaitStrManager, WaitWithoutNotifyTimesOutAndLeavesResultAlone) {
  std::wstring result = L"untouched";
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(WaitStrManager::Instance()->Wait(L"k-timeout", 50, &result));
  // The bound lies 5 ms below the 50 ms asked for, so a wait that ends slightly early still
  // passes.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(45));
  EXPECT_EQ(result, L"untouched");
  EXPECT_EQ(WaitStrManager::Instance()->WaiterCount(L"k-timeout"), 0);
}

TEST(WaitStrManager, RecordStaysUntilLastWaiterLeaves) {
  auto* m = WaitStrManager::Instance();
  std::wstring longResult;
  // Starts as true so that the false expected below can only come from Wait's return value.
  bool longTimedOut = true;
  std::thread longWaiter([&] { longTimedOut = m->Wait(L"k-two", 10000, &longResult); });
  WaitForWaiters(L"k-two", 1);
  // Joins the record the long waiter already holds, raising its count to 2, and drops it back to 1
  // on leaving.
  EXPECT_TRUE(m->Wait(L"k-two", 20, nullptr));
  // The short waiter's time-out must not take the record from the long one.
  EXPECT_EQ(m->WaiterCount(L"k-two"), 1);
  m->Notify(L"k-two", L"late");
  longWaiter.join();
  EXPECT_FALSE(longTimedOut);
  EXPECT_EQ(longResult, L"late");
  EXPECT_EQ(m->WaiterCount(L"k-two"), 0);
}

TEST(WaitStrManager, NotifyWakesEveryWaiterWithTheSameText) {
  auto* m = WaitStrManager::Instance();
  const std::wstring key = L"SyncDownloadFile:http://x/a";
  std::wstring r1, r2;
  // Both flags start at the time-out value, so a thread that was not notified cannot pass for one
  // that was.
  bool t1 = true, t2 = true;
  std::thread a([&] { t1 = m->Wait(key, 10000, &r1); });
  std::thread b([&] { t2 = m->Wait(key, 10000, &r2); });
  WaitForWaiters(key, 2);
  m->Notify(key, L"Z:\\tmp\\a.bin");
  a.join();
  b.join();
  EXPECT_FALSE(t1);
  EXPECT_FALSE(t2);
  EXPECT_EQ(r1, L"Z:\\tmp\\a.bin");
  EXPECT_EQ(r2, L"Z:\\tmp\\a.bin");
  EXPECT_EQ(m->WaiterCount(key), 0);
}

TEST(WaitStrManager, KeyIsReusableWithAFreshEventAfterNotify) {
  auto* m = WaitStrManager::Instance();
  // The second result starts with a text of its own, which would be replaced if the old "done"
  // were still delivered.
  std::wstring first, again = L"kept";
  std::thread a([&] { m->Wait(L"k-reuse", 10000, &first); });
  WaitForWaiters(L"k-reuse", 1);
  m->Notify(L"k-reuse", L"done");
  a.join();
  EXPECT_EQ(first, L"done");
  // The old signalled event went with its record.
  EXPECT_TRUE(m->Wait(L"k-reuse", 20, &again));
  EXPECT_EQ(again, L"kept");
}

TEST(WaitStrManager, NotifyWithoutWaiterIsLost) {
  auto* m = WaitStrManager::Instance();
  m->Notify(L"k-nobody", L"lost");
  EXPECT_EQ(m->WaiterCount(L"k-nobody"), 0);
  std::wstring result;
  // The notify left nothing behind for a later waiter: this wait runs its full 20 ms and the
  // result stays empty.
  EXPECT_TRUE(m->Wait(L"k-nobody", 20, &result));
  EXPECT_EQ(result, L"");
}

TEST(WaitStrManager, NullResultPointerStillCountsDown) {
  auto* m = WaitStrManager::Instance();
  bool timedOut = true;
  std::thread a([&] { timedOut = m->Wait(L"k-null", 10000, nullptr); });
  WaitForWaiters(L"k-null", 1);
  m->Notify(L"k-null", L"ignored");
  a.join();
  EXPECT_FALSE(timedOut);
  EXPECT_EQ(m->WaiterCount(L"k-null"), 0);
}

TEST(WaitStrManager, NotifyReachesOnlyItsKey) {
  auto* m = WaitStrManager::Instance();
  std::wstring ra = L"a-untouched", rb;
  bool ta = false;
  std::thread a([&] { ta = m->Wait(L"k-a", 10000, &ra); });
  std::thread b([&] { m->Wait(L"k-b", 10000, &rb); });
  WaitForWaiters(L"k-a", 1);
  WaitForWaiters(L"k-b", 1);
  // Only "k-b" is released. The count of 1 on "k-a" afterwards shows that its waiter is still
  // there, and its own notify then ends it.
  m->Notify(L"k-b", L"for b");
  b.join();
  EXPECT_EQ(rb, L"for b");
  EXPECT_EQ(m->WaiterCount(L"k-a"), 1);
  m->Notify(L"k-a", L"for a");
  a.join();
  EXPECT_FALSE(ta);
  EXPECT_EQ(ra, L"for a");
}

// A caller counted as a waiter before the notify gets the text, although its
// wait begins only afterwards.
TEST(WaitStrManager, NotifyBetweenJoinAndWaitIsNotLost) {
  auto* m = WaitStrManager::Instance();
  const std::wstring key = L"k-joined";
  // Join is the first half of Wait: it counts the caller as a waiter and hands back the event to
  // wait on. Splitting the two lets the test place a notify exactly between them, without a second
  // thread.
  auto event = m->Join(key);
  EXPECT_EQ(m->WaiterCount(key), 1);
  m->Notify(key, L"done");
  std::wstring result;
  // Returns at once, as the event was signalled before the wait began, and gives up the place
  // taken by Join, which brings the count to 0.
  EXPECT_FALSE(m->WaitJoined(key, event, 10000, &result));
  EXPECT_EQ(result, L"done");
  EXPECT_EQ(m->WaiterCount(key), 0);
}
