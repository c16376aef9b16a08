// Page tests run on each browser backend: the in-process page driver and
// Debian's chromium. A Chromium case is skipped with a message when chromium
// is not installed; a case that needs what only the driver can simulate says
// which and is skipped on Chromium.
#pragma once
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "include/test/page_driver.h"

namespace ceftest {
// Case names and ctest lines show the backend by name.
inline void PrintTo(Backend backend, std::ostream* os) {
  *os << (backend == Backend::Chromium ? "Chromium" : "PageDriver");
}
}  // namespace ceftest

namespace pagebackends {

inline std::string NameOf(ceftest::Backend backend) { return ::testing::PrintToString(backend); }
inline std::string Name(const ::testing::TestParamInfo<ceftest::Backend>& info) { return NameOf(info.param); }

// How long a browser may take to appear and load its page: chromium starting
// on a machine busy with other builds. A bound only; a passing case never
// waits for it.
constexpr DWORD kPageWaitMs = 60000;

// A fixture's page tests on one backend, chosen before the framework starts.
class OnBackend : public ::testing::WithParamInterface<ceftest::Backend> {
 protected:
  bool Chromium() const { return GetParam() == ceftest::Backend::Chromium; }
};

}  // namespace pagebackends

// In SetUp, before CefInitialize: chooses the backend or skips the case.
#define TAVRO_USE_PAGE_BACKEND(backend)                                                            \
  do {                                                                                             \
    if ((backend) == ceftest::Backend::Chromium && !ceftest::ChromiumAvailable())                  \
      GTEST_SKIP() << "chromium is not installed: the Chromium case of this page test is skipped"; \
    ceftest::UseBackend(backend);                                                                  \
  } while (0)

// At the top of a case that needs a page the driver simulates.
#define TAVRO_DRIVER_ONLY(why)                                                    \
  do {                                                                            \
    if (GetParam() != ceftest::Backend::PageDriver)                               \
      GTEST_SKIP() << "driver only: needs the page driver's simulated " << (why); \
  } while (0)

#define TAVRO_ON_EACH_BACKEND(suite)                                                                    \
  INSTANTIATE_TEST_SUITE_P(Backends, suite,                                                             \
                           ::testing::Values(ceftest::Backend::PageDriver, ceftest::Backend::Chromium), \
                           pagebackends::Name)
