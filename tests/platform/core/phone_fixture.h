// Shared by the simulated-phone tests: a clean library per test and short
// ways to read pushes.
#pragma once
#include <core/test/core_test.h>
#include <gtest/gtest.h>
#include <qv_core.h>

#include <ostream>
#include <string>
#include <vector>

namespace coretest {
inline void PrintTo(PhoneState s, std::ostream* os) { *os << PhoneStateName(s); }
}  // namespace coretest

class PhoneTest : public ::testing::Test {
 protected:
  void SetUp() override { coretest::Reset(); }
  void TearDown() override { coretest::Reset(); }
};

inline std::vector<int> Codes(const std::vector<coretest::RenderHost::Push>& pushes) {
  std::vector<int> out;
  for (auto& p : pushes) out.push_back(p.code);
  return out;
}

inline bool HasCode(const std::vector<coretest::RenderHost::Push>& pushes, int code) {
  for (auto& p : pushes)
    if (p.code == code) return true;
  return false;
}

// The stream port the host gives a device id by default; requests use it + 1.
inline int StreamPort(int deviceId) { return 10000 + 2 * (deviceId % 20000); }

inline CoreDeviceAddr AddressOf(int deviceId, const char* ip = "127.0.0.1") {
  CoreDeviceAddr a;
  a.Clear();
  a.ip = ip;
  a.port = StreamPort(deviceId) + 1;
  return a;
}

// A phone that sends one frame and then only changes, and no latency reports.
inline coretest::PhoneScript Quiet(bool landscape = false, int width = 720, int height = 1280) {
  coretest::PhoneScript s;
  s.frameIntervalMs = 0;
  s.latencyIntervalMs = 0;
  s.landscape = landscape;
  s.width = width;
  s.height = height;
  return s;
}
