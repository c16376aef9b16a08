// A preview window's request for the key-mapping environment of the app in
// front of one cloud phone.
#pragma once
#include <functional>
#include <string>

namespace zeph {
struct EnvironmentCache;  // the catalogue's answer, defined with the catalogue
}

struct KeyboardEnv {
  std::string packageName;  // UTF-8
  double width = 0.0;       // stream area, pixels
  double height = 0.0;
  int rotation = 0;  // degrees; 90 and 270 swap width and height for plan sizes
  int deviceId = 0;
  std::function<void(zeph::EnvironmentCache)> callback;  // may be empty
};
