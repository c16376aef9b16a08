// Which page engine runs the pages: chosen once per CefInitialize.
#include "backend.h"

#include <unistd.h>

#include <atomic>
#include <mutex>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "chromium_process.h"
#include "runtime.h"

namespace cefimpl {
namespace {

// Atomic because page calls from several threads read it through Backend. ChooseBackend alone
// writes it, so a later UseBackend or environment change does not switch engines under a running
// framework.
std::atomic<bool> g_chromium{false};
std::atomic<int> g_override{-1};  // -1: none, else a ceftest::Backend

// The override wins over the environment, and the environment over detection. An unknown value
// such as "other" counts as unset, while "chromium" is taken without a look for the executable.
ceftest::Backend Choose() {
  if (int o = g_override.load(); o >= 0) return static_cast<ceftest::Backend>(o);
  const char* env = std::getenv("TAVRO_BROWSER");
  const std::string choice = env ? env : "";
  if (choice == "driver") return ceftest::Backend::PageDriver;
  if (choice == "chromium") return ceftest::Backend::Chromium;
  if (!ChromiumExecutable().empty()) return ceftest::Backend::Chromium;
  // ActiveBackend also comes through here while the framework is stopped, so the notice is limited
  // to one per process.
  static std::once_flag said;
  std::call_once(said, [] { fprintf(stderr, "browser framework: chromium not found, pages run in the page driver\n"); });
  return ceftest::Backend::PageDriver;
}

}  // namespace

PageBackend& Backend() { return g_chromium.load() ? ChromiumBackend() : DriverBackend(); }

PageBackend& ChooseBackend() {
  g_chromium = Choose() == ceftest::Backend::Chromium;
  return Backend();
}

}  // namespace cefimpl

namespace ceftest {

bool ChromiumAvailable() { return !cefimpl::ChromiumExecutable().empty(); }

void UseBackend(Backend backend) { cefimpl::g_override = static_cast<int>(backend); }

Backend ActiveBackend() {
  if (cefimpl::Initialized()) return cefimpl::g_chromium.load() ? Backend::Chromium : Backend::PageDriver;
  return cefimpl::Choose();
}

}  // namespace ceftest
