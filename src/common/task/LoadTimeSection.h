// A lock for process-wide containers that threads may reach at any time.
#pragma once
#include <new>

#include "common/task/HeldLock.h"

// A checked section made at load and never destroyed: a detached thread (the
// preview writer) may still take it while the program's statics are destroyed.
class LoadTimeSection {
 public:
  LoadTimeSection() { new (&m_section) CheckedSection(); }
  ~LoadTimeSection() {}  // leaves the section alive
  LoadTimeSection(const LoadTimeSection&) = delete;
  LoadTimeSection& operator=(const LoadTimeSection&) = delete;
  CheckedSection& Get() { return m_section; }

 private:
  union {
    CheckedSection m_section;
  };
};
