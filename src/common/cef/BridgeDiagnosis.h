// The page's questions about the PC and about recorded macros: each is
// checked on the browser's UI thread and answered by a job on the task pool.
#pragma once
#include <string>
#include <vector>

struct DiagnosisInfoJob {
  std::string requestId;
  void Run();
};

struct MacroRecordExistJob {
  std::vector<std::string> ucids;
  std::string windowId;
  void Run();
};

