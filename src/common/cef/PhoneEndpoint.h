#pragma once
#include <cstdint>
#include <string>

// One target phone the page names.
struct PhoneEndpoint {
  int id = 0;
  std::string ip;
  int port = 0;
  int scale = 0;
  int quality = 0;
  uint64_t requestTime = 0;  // ms since system start, taken when a preview picture is asked for
};
