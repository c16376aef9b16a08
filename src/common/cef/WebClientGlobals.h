// The browser client's process-wide containers that the bridge's handlers
// share with the core library's threads. They are built at program load, so
// a handler on any thread finds them ready without a start-up step. (The
// preview pictures waiting for their writer are kept beside the writer.)
#pragma once
#include <windows.h>

#include <map>
#include <new>
#include <string>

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

// Batch-install requests waiting for their result: request id -> device id
// (base 10). Any thread; its lock is taken last.
class InstallRequests {
 public:
  void Add(const std::string& requestId, const std::string& deviceId);
  // Removes the request and gives its device id; false when there is none.
  bool Take(const std::string& requestId, std::string& deviceId);
  bool Empty();

 private:
  LoadTimeSection m_lock;  // guards the members below
  std::map<std::string, std::string> m_requests;
};
extern InstallRequests g_installRequests;

// The page's folder for preview pictures, in the ANSI code page; empty for
// the default folder. Any thread; its lock is taken last.
class LocalPreviewPath {
 public:
  void Set(const std::string& path);
  std::string Get();

 private:
  LoadTimeSection m_lock;  // guards the members below
  std::string m_path;
};
extern LocalPreviewPath g_localPreviewPath;
