/*
 * Reports a failed lock assertion on stderr, flushed before abort() ends everything.
 */
#include "common/task/HeldLock.h"

#include <cstdio>
#include <cstdlib>

namespace held_lock {
void Fail(const char* what) {
  std::fprintf(stderr, "tavro: %s\n", what);
  std::fflush(stderr);
  std::abort();
}
}  // namespace held_lock
