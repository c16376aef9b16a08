// Test side of the clock: switch tick counts, local time, Sleep and timed waits
// to a virtual clock that only moves when a test advances it.
#pragma once
#include <cstdint>

namespace win32test {
// Starts the virtual clock at the given local time (seconds since the Unix
// epoch, read as local wall time) and a tick count of startTick.
void UseVirtualClock(int64_t localEpochSeconds, uint64_t startTick = 1000000);
void UseRealClock();
bool IsVirtualClock();
void AdvanceClock(uint64_t milliseconds);
// Sleeps begun on the virtual clock so far (their deadlines are set): a test
// advances the clock once the thread it drives has begun its wait.
uint64_t SleepsBegun();
// Timed waits on kernel objects (WaitForSingleObject and the like) begun on
// the virtual clock so far, counted once their deadline is set; a zero
// time-out is a look, not a wait, and is not counted.
uint64_t TimedWaitsBegun();
}  // namespace win32test
