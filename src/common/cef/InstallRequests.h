// Built at program load, so a result on any thread finds it ready; an entry
// lives from its transfer request to its result.
#pragma once
#include <map>
#include <string>

#include "common/task/LoadTimeSection.h"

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
