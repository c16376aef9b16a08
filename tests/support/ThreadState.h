// Whether another thread of the test process is asleep (blocked in the
// kernel, on a lock say), read from the kernel's own view of the thread: a
// test that holds a lock tells so that a thread waits for it.
#pragma once
#include <sys/types.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

namespace tavro_test {

// The calling thread's kernel id, to hand to ThreadAsleep.
inline pid_t CurrentThreadKernelId() { return gettid(); }

// True while the thread sleeps ("S" or "D" in its stat line; the state comes
// after the name, which is in parentheses and may hold spaces).
inline bool ThreadAsleep(pid_t tid) {
  std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return false;
  const size_t nameEnd = line.rfind(')');
  if (nameEnd == std::string::npos) return false;
  std::istringstream rest(line.substr(nameEnd + 1));
  char state = 0;
  rest >> state;
  return state == 'S' || state == 'D';
}

}  // namespace tavro_test
