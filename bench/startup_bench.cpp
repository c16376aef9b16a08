// Start-up of the client: from process start to the first line the client
// logs once its main window has initialised (the web UI load's first line,
// "check is need copy web folder"), median of 20 starts on one data root
// (all but the first warm). Anchor: a program on the same libraries and
// framework entry that ends at once.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/PortProbeLock.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr char kMarker[] = "check is need copy web folder";

// The same data root for every start, so that all but the first are warm.
const fs::path& Root() {
  static const fs::path root = [] {
    std::string tmpl = (fs::temp_directory_path() / "tavro-startup-bench-XXXXXX").string();
    return fs::path(mkdtemp(tmpl.data()));
  }();
  return root;
}

std::vector<std::string> Environment() {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) env.emplace_back(*e);
  const fs::path& r = Root();
  for (auto [name, sub] : {std::pair{"XDG_DATA_HOME", "data"},
                           {"XDG_CONFIG_HOME", "config"},
                           {"XDG_CACHE_HOME", "cache"},
                           {"XDG_DOCUMENTS_DIR", "documents"},
                           {"TAVRO_OBJECTS_DIR", "objects"},
                           {"TAVRO_DPAPI_DIR", "protect"}})
    env.push_back(std::string(name) + "=" + (r / sub).string());
  env.push_back("TAVRO_REGISTRY_FILE=" + (r / "registry.reg").string());
  // Nothing leaves the machine: the service addresses point at a closed port.
  env.push_back("TAVRO_VERSION_SERVICE=http://127.0.0.1:9");
  env.push_back("TAVRO_RESOURCE_HOST=http://127.0.0.1:9");
  return env;
}

pid_t Spawn(const char* exe) {
  static std::vector<std::string> env = Environment();
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string path = exe;
  char* argv[] = {path.data(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  if (posix_spawn(&pid, exe, &actions, nullptr, argv, envp.data()) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

bool LogHasMarker(const fs::path& logDir) {
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(logDir, ec)) {
    if (e.path().extension() != ".log" || e.path().filename().string().rfind("info_", 0) != 0) continue;
    std::ifstream in(e.path(), std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    if (s.str().find(kMarker) != std::string::npos) return true;
  }
  return false;
}

void ClearLogs(const fs::path& logDir) {
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(logDir, ec)) {
    if (e.path().extension() == ".log") fs::remove(e.path(), ec);
  }
}

void BM_ClientStartUp(benchmark::State& state) {
  tavro_test::PortProbeLock lock;
  const fs::path logDir = Root() / "data" / "tavro" / "log";
  for (auto _ : state) {
    ClearLogs(logDir);
    const auto start = Clock::now();
    const pid_t pid = Spawn(TAVRO_EXE);
    if (pid <= 0) {  // kill(-1) below would signal every process
      state.SkipWithError("the client did not start");
      break;
    }
    bool seen = false;
    while (!seen && Clock::now() - start < std::chrono::seconds(20)) {
      seen = LogHasMarker(logDir);
      if (!seen) std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    const auto end = Clock::now();
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    if (!seen) {
      state.SkipWithError("the client did not reach its main window");
      break;
    }
    state.SetIterationTime(std::chrono::duration<double>(end - start).count());
  }
}

void BM_AnchorStartUp(benchmark::State& state) {
  for (auto _ : state) {
    const auto start = Clock::now();
    const pid_t pid = Spawn(STARTUP_ANCHOR_EXE);
    if (pid <= 0) {
      state.SkipWithError("the anchor did not start");
      break;
    }
    waitpid(pid, nullptr, 0);
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
  }
}

}  // namespace

// One start per repetition; the median is the figure.
BENCHMARK(BM_ClientStartUp)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(20)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_AnchorStartUp)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(20)
    ->ReportAggregatesOnly(true);
