/*
 * Answers the Win32 time calls from clock_gettime, or from a virtual clock that a test switches on
 * for the whole process. Tick counts, local and system time and Sleep consult that one shared
 * state, so virtual time stands still between calls to AdvanceClock. UseVirtualClock fixes a start
 * tick and a start wall time, and GetLocalTime adds the ticks passed since then to that wall time.
 * The performance counter and the file time read the real clocks in both modes.
 */
#include <windows.h>
#include <win32/test/clock.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <mutex>
#include <thread>

#include "kobject.h"

namespace {
struct VirtualClock {
  std::atomic<bool> on{false};
  std::atomic<uint64_t> tick{0};
  uint64_t startTick = 0;
  int64_t startEpochMs = 0;  // local wall time at startTick
  std::atomic<uint64_t> sleepsBegun{0};  // virtual Sleeps whose deadline is set
  std::atomic<uint64_t> timedWaitsBegun{0};  // virtual timed kernel waits whose deadline is set
};
VirtualClock& VClock() {
  static VirtualClock c;
  return c;
}

uint64_t RealTickMs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000 + static_cast<uint64_t>(ts.tv_nsec) / 1000000;
}

void FillSystemTime(const tm& t, int ms, LPSYSTEMTIME st) {
  // tm counts years from 1900 and months from 0, while SYSTEMTIME wants the full year and months 1
  // to 12: 124 and 8 become 2024 and 9.
  st->wYear = static_cast<WORD>(t.tm_year + 1900);
  st->wMonth = static_cast<WORD>(t.tm_mon + 1);
  st->wDayOfWeek = static_cast<WORD>(t.tm_wday);
  st->wDay = static_cast<WORD>(t.tm_mday);
  st->wHour = static_cast<WORD>(t.tm_hour);
  st->wMinute = static_cast<WORD>(t.tm_min);
  st->wSecond = static_cast<WORD>(t.tm_sec);
  st->wMilliseconds = static_cast<WORD>(ms);
}
}  // namespace

namespace win32::detail {
uint64_t ClockNowMs() {
  auto& c = VClock();
  return c.on.load() ? c.tick.load() : RealTickMs();
}
bool ClockIsVirtual() { return VClock().on.load(); }
void NoteTimedWaitBegun() { ++VClock().timedWaitsBegun; }
}  // namespace win32::detail

namespace win32test {
void UseVirtualClock(int64_t localEpochSeconds, uint64_t startTick) {
  auto& c = VClock();
  c.startTick = startTick;
  c.startEpochMs = localEpochSeconds * 1000;
  c.tick = startTick;
  // Set last, so that a thread that sees the flag also finds the tick and the two plain start
  // fields already written.
  c.on = true;
}
void UseRealClock() { VClock().on = false; }
bool IsVirtualClock() { return VClock().on.load(); }
void AdvanceClock(uint64_t milliseconds) { VClock().tick += milliseconds; }
uint64_t SleepsBegun() { return VClock().sleepsBegun.load(); }
uint64_t TimedWaitsBegun() { return VClock().timedWaitsBegun.load(); }
}  // namespace win32test

// The cut to 32 bits makes the count wrap after 2^32 ms, about 49.7 days: tick 4294967301 reads as
// 5.
DWORD GetTickCount() { return static_cast<DWORD>(win32::detail::ClockNowMs()); }
ULONGLONG GetTickCount64() { return win32::detail::ClockNowMs(); }

void GetLocalTime(LPSYSTEMTIME st) {
  auto& c = VClock();
  if (c.on) {
    // With a start of 1000000 ms at tick 500, tick 2750 gives 1002250 ms, that is second 1002 and
    // 250 ms.
    int64_t ms = c.startEpochMs + static_cast<int64_t>(c.tick.load() - c.startTick);
    time_t secs = static_cast<time_t>(ms / 1000);
    tm t{};
    gmtime_r(&secs, &t);  // the virtual epoch already is local wall time
    FillSystemTime(t, static_cast<int>(ms % 1000), st);
    return;
  }
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  // localtime_r takes the C library's time-zone lock on every call, and every
  // log statement asks; within one second the answer cannot change.
  thread_local time_t cachedSecond = -1;
  thread_local tm cached{};
  if (ts.tv_sec != cachedSecond) {
    localtime_r(&ts.tv_sec, &cached);
    cachedSecond = ts.tv_sec;
  }
  FillSystemTime(cached, static_cast<int>(ts.tv_nsec / 1000000), st);
}

void GetSystemTime(LPSYSTEMTIME st) {
  auto& c = VClock();
  if (c.on) {
    GetLocalTime(st);  // the virtual clock runs in UTC as well
    return;
  }
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  tm t{};
  gmtime_r(&ts.tv_sec, &t);
  FillSystemTime(t, static_cast<int>(ts.tv_nsec / 1000000), st);
}

void GetSystemTimeAsFileTime(LPFILETIME ft) {
  // 100-ns intervals since 1601-01-01
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  // Moves the 1970 epoch back to 1601 before scaling to 100-ns units; nanoseconds divided by 100
  // fill in the rest.
  uint64_t v = (static_cast<uint64_t>(ts.tv_sec) + 11644473600ull) * 10000000ull + ts.tv_nsec / 100;
  ft->dwLowDateTime = static_cast<DWORD>(v);
  ft->dwHighDateTime = static_cast<DWORD>(v >> 32);
}

void Sleep(DWORD milliseconds) {
  if (!VClock().on) {
    if (milliseconds == 0)
      std::this_thread::yield();
    else
      std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
    return;
  }
  // The deadline is fixed before the count goes up. A test that sees the new count can advance the
  // clock at once: a Sleep(50) begun at tick 1000 ends when the tick reaches 1050. Switching to
  // the real clock ends the wait too.
  const uint64_t deadline = win32::detail::ClockNowMs() + milliseconds;
  ++VClock().sleepsBegun;
  while (VClock().on && win32::detail::ClockNowMs() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

BOOL QueryPerformanceCounter(LARGE_INTEGER* counter) {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  // Counts nanoseconds, which must agree with the frequency of 1000000000 reported below.
  counter->QuadPart = static_cast<LONGLONG>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
  return TRUE;
}
BOOL QueryPerformanceFrequency(LARGE_INTEGER* frequency) {
  frequency->QuadPart = 1000000000LL;
  return TRUE;
}
