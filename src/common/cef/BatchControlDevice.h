// One phone of a batch-control group, as the page names it and as the main
// window keeps it while the group runs.
#pragma once
#include <cstdint>
#include <map>
#include <string>

struct BatchControlDevice {
  int deviceId = -1;
  std::string deviceName;  // UTF-8
  std::string authParams;
  std::string ip;
  int port = 0;         // the stream port, as the page sends it
  int controlPort = 0;  // the control channel's, set when the main window keeps the phone in its group
  int64_t delay = 0;    // replay delay in milliseconds, chosen when the group starts
};

using BatchControlGroup = std::map<int, BatchControlDevice>;
