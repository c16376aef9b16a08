/*
 * Exercises the Win32 calls whose effects stay inside one process: events, mutexes, waits on
 * several handles, threads, critical sections, clocks and thread names. Unnamed objects are driven
 * from short-lived threads, and plain results are read only after a join, so they need no lock. A
 * wait with time-out 0 serves as a probe of an object's state, though a successful one also takes
 * an auto-reset event or a mutex. The virtual clock replaces the real one for a single test, which
 * must switch back before it ends.
 */
#include <windows.h>
#include <win32/test/clock.h>
#include <gtest/gtest.h>

#include <pthread.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <tuple>

#include "support/Eventually.h"

TEST(Kernel, AutoResetEventWakesOneWaiterAndResets) {
  HANDLE ev = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  ASSERT_NE(ev, nullptr);
  EXPECT_EQ(WaitForSingleObject(ev, 0), WAIT_TIMEOUT);
  // The signal may come before or after the wait begins; an auto-reset event keeps it until one
  // wait takes it. The probe after the join shows that it was taken.
  std::thread t([&] { SetEvent(ev); });
  EXPECT_EQ(WaitForSingleObject(ev, 5000), WAIT_OBJECT_0);
  t.join();
  EXPECT_EQ(WaitForSingleObject(ev, 0), WAIT_TIMEOUT);
  EXPECT_TRUE(CloseHandle(ev));
  EXPECT_FALSE(CloseHandle(ev));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

TEST(Kernel, ManualResetEventStaysSignalledForEveryWaiter) {
  HANDLE ev = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  std::atomic<int> woke{0};
  std::thread a([&] { if (WaitForSingleObject(ev, INFINITE) == WAIT_OBJECT_0) ++woke; });
  std::thread b([&] { if (WaitForSingleObject(ev, INFINITE) == WAIT_OBJECT_0) ++woke; });
  // It does not matter whether the threads are waiting yet: the event stays signalled until
  // ResetEvent, so both get through.
  SetEvent(ev);
  a.join();
  b.join();
  EXPECT_EQ(woke, 2);
  ResetEvent(ev);
  EXPECT_EQ(WaitForSingleObject(ev, 0), WAIT_TIMEOUT);
  CloseHandle(ev);
}

TEST(Kernel, MutexIsRecursiveForItsOwnerAndBlocksOthers) {
  HANDLE m = CreateMutexW(nullptr, FALSE, nullptr);
  EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0);
  // The second wait by the owner succeeds and adds a level, so two releases are needed and a third
  // is refused.
  EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0);
  DWORD other = 0;
  // The probe needs a thread of its own, because the owner's wait would succeed.
  std::thread([&] { other = WaitForSingleObject(m, 0); }).join();
  EXPECT_EQ(other, WAIT_TIMEOUT);
  EXPECT_TRUE(ReleaseMutex(m));
  EXPECT_TRUE(ReleaseMutex(m));
  EXPECT_FALSE(ReleaseMutex(m));
  std::thread([&] {
    other = WaitForSingleObject(m, 0);
    // Released before the thread ends, so the mutex is not left with an owner that is gone.
    ReleaseMutex(m);
  }).join();
  EXPECT_EQ(other, WAIT_OBJECT_0);
  CloseHandle(m);
}

TEST(Kernel, WaitAnyReportsTheSignalledIndex) {
  HANDLE a = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE b = CreateEventW(nullptr, TRUE, TRUE, nullptr);
  HANDLE hs[] = {a, b};
  // Only b is signalled, so waiting for either one reports its index, 1. Waiting for both times
  // out until a is set as well.
  EXPECT_EQ(WaitForMultipleObjects(2, hs, FALSE, 0), WAIT_OBJECT_0 + 1);
  EXPECT_EQ(WaitForMultipleObjects(2, hs, TRUE, 0), WAIT_TIMEOUT);
  SetEvent(a);
  EXPECT_EQ(WaitForMultipleObjects(2, hs, TRUE, 0), WAIT_OBJECT_0);
  CloseHandle(a);
  CloseHandle(b);
}

TEST(Kernel, ThreadHandleSignalsOnExitWithItsCode) {
  // The thread reads this local through a pointer, so it must stay alive until the wait below has
  // seen the thread end.
  DWORD value = 42;
  HANDLE t = CreateThread(nullptr, 0, [](LPVOID p) -> DWORD { return *static_cast<DWORD*>(p); }, &value, 0,
                          nullptr);
  ASSERT_EQ(WaitForSingleObject(t, 5000), WAIT_OBJECT_0);
  DWORD code = 0;
  EXPECT_TRUE(GetExitCodeThread(t, &code));
  EXPECT_EQ(code, 42u);
  CloseHandle(t);
}

TEST(Kernel, TimedWaitFollowsTheVirtualClock) {
  win32test::UseVirtualClock(1700000000);
  HANDLE ev = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  // A marker that no wait returns here; any other value means the wait has ended.
  std::atomic<DWORD> result{0xdead};
  std::thread t([&] { result = WaitForSingleObject(ev, 30 * 60 * 1000); });
  // Real time passing does not end it.
  EXPECT_TRUE(tavro_test::ExpectNothingWithin(std::chrono::milliseconds(20), [&] { return result.load() != 0xdeadu; }));
  // The thread may not be waiting yet on a loaded machine, and a wait that
  // starts after an advance counts from there: advance until it has ended.
  tavro_test::Eventually([&] {
    if (result.load() != 0xdeadu) return true;
    win32test::AdvanceClock(30 * 60 * 1000);
    return false;
  });
  t.join();
  EXPECT_EQ(result.load(), WAIT_TIMEOUT);
  // Read after the waiting thread has gone, so the 1500 ms advance alone accounts for the
  // difference.
  ULONGLONG before = GetTickCount64();
  win32test::AdvanceClock(1500);
  EXPECT_EQ(GetTickCount64() - before, 1500u);
  win32test::UseRealClock();
  CloseHandle(ev);
}

TEST(Kernel, RealLocalTimeIsTheCLibrarysAcrossSeconds) {
  // Long enough to pass at least one change of second.
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(1100);
  time_t first = 0, last = 0;
  while (std::chrono::steady_clock::now() < end) {
    timespec before{}, after{};
    SYSTEMTIME st{};
    clock_gettime(CLOCK_REALTIME, &before);
    GetLocalTime(&st);
    clock_gettime(CLOCK_REALTIME, &after);
    // Only samples whose two clock reads fall in the same second are compared. Otherwise it would
    // be unknown which second GetLocalTime saw.
    if (before.tv_sec == after.tv_sec) {
      tm t{};
      localtime_r(&before.tv_sec, &t);
      ASSERT_EQ(std::make_tuple(st.wYear, st.wMonth, st.wDay, st.wHour, st.wMinute, st.wSecond, st.wDayOfWeek),
                std::make_tuple(t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec, t.tm_wday));
      // The milliseconds must lie between the two reads, cut to whole milliseconds: reads at 412.9
      // and 413.1 ms allow 412 or 413.
      EXPECT_GE(st.wMilliseconds, before.tv_nsec / 1000000);
      EXPECT_LE(st.wMilliseconds, after.tv_nsec / 1000000);
      if (!first) first = before.tv_sec;
      last = before.tv_sec;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(3));  // samples spread over a second's change
  }
  // Shows that the samples covered at least two different seconds, without which the loop would
  // prove little.
  EXPECT_GT(last, first);
}

TEST(Kernel, CriticalSectionIsRecursive) {
  CRITICAL_SECTION cs;
  InitializeCriticalSectionAndSpinCount(&cs, 2000);
  EnterCriticalSection(&cs);
  EXPECT_TRUE(TryEnterCriticalSection(&cs));
  LeaveCriticalSection(&cs);
  // Starts as true so that only a refused attempt can make it false. One of the two levels has
  // been left by then, so the section is still owned.
  bool otherGot = true;
  std::thread([&] { otherGot = TryEnterCriticalSection(&cs); }).join();
  EXPECT_FALSE(otherGot);
  LeaveCriticalSection(&cs);
  DeleteCriticalSection(&cs);
}

// The name as a Linux thread holds it: UTF-8, cut to 15 bytes between characters.
TEST(Kernel, ThreadDescriptionNamesTheCallingThread) {
  struct Case {
    const wchar_t* description;
    const char* name;
  };
  // The second name is cut after its fifteenth ASCII byte. The third has eight characters of three
  // bytes each, and five of them fill the 15 bytes.
  const Case cases[] = {
      {L"sync replay", "sync replay"},
      {L"a name longer than fifteen", "a name longer t"},
      {L"预览画面写入线程", "预览画面写"},  // 15 bytes fall inside the sixth character
  };
  for (const Case& c : cases) {
    char name[32] = {};
    HRESULT hr = E_FAIL;
    // A fresh thread for each case keeps the test's own thread name unchanged, and the name is
    // read back before that thread ends.
    std::thread([&] {
      hr = SetThreadDescription(GetCurrentThread(), c.description);
      pthread_getname_np(pthread_self(), name, sizeof name);
    }).join();
    EXPECT_EQ(hr, S_OK) << c.name;
    EXPECT_STREQ(name, c.name);
  }
  EXPECT_EQ(SetThreadDescription(GetCurrentProcess(), L"x"), E_INVALIDARG);
}
