// Test side of the crash-handler calls: the pauses begun so far, so a test
// sees a thread that waits in the crash path.
#pragma once
#include <cstdint>

namespace win32test {
uint64_t CrashSafePausesBegun();
}  // namespace win32test
