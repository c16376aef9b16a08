// 7z extraction of a ~50 MB archive of 256 files (three quarters
// incompressible, one quarter text, LZMA2): our Extract7z against the 7-Zip
// command line started as a child process, both into an emptied folder.
// 7zz is run both multi-threaded ("7zz x") and with "-mmt=1"; on a loaded
// machine either may be the faster, and the anchor is the faster of the two
// (by median). The three extractions take turns in one series of rounds, so
// load from other work hits them alike. Wall-clock time, as the child's time
// is not this process's CPU.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "Interleaved.h"
#include "common/commonfun/Extract7z.h"

extern char** environ;

namespace fs = std::filesystem;

namespace {

constexpr int kFiles = 256;
constexpr size_t kFileSize = 256 * 1024;

int Run(std::vector<std::string> argv) {
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  const int err = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (err != 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string FileContent(int index) {
  std::string data(kFileSize, '\0');
  if (index % 4 == 3) {
    std::string line = "{\"key\":" + std::to_string(index) + ",\"name\":\"plan\",\"x\":0.5,\"y\":0.25},\n";
    for (size_t i = 0; i < kFileSize; ++i) data[i] = line[i % line.size()];
    return data;
  }
  uint32_t x = 2463534242u + static_cast<uint32_t>(index);
  for (char& c : data) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c = static_cast<char>(x);
  }
  return data;
}

// The archive, made once with 7-Zip in a fresh temporary folder, removed at exit.
struct BenchArchive {
  fs::path dir;
  fs::path archive;
  fs::path out;
  bool ok = false;
  BenchArchive() {
    std::string tmpl = (fs::temp_directory_path() / "tavro-7z-bench-XXXXXX").string();
    dir = mkdtemp(tmpl.data()) ? fs::path(tmpl) : fs::temp_directory_path();
    const fs::path src = dir / "src";
    for (int i = 0; i < kFiles; ++i) {
      const fs::path file = src / ("group" + std::to_string(i / 32)) / ("file" + std::to_string(i) + ".dat");
      fs::create_directories(file.parent_path());
      std::ofstream(file, std::ios::binary) << FileContent(i);
    }
    archive = dir / "bench.7z";
    out = dir / "out";
    ok = Run({"7zz", "a", "-bd", "-mx5", archive.string(), (src / "group0").string(), (src / "group1").string(),
              (src / "group2").string(), (src / "group3").string(), (src / "group4").string(),
              (src / "group5").string(), (src / "group6").string(), (src / "group7").string()}) == 0;
    fs::remove_all(src);
    if (ok)
      std::printf("archive: %.1f MB packed, %.1f MB of files\n", fs::file_size(archive) / 1048576.0,
                  kFiles * kFileSize / 1048576.0);
  }
  ~BenchArchive() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  void EmptyOutput() const {
    fs::remove_all(out);
    fs::create_directories(out);
  }
  std::wstring WinPath(const fs::path& p) const {
    std::wstring w = L"Z:";
    for (char c : p.string()) w += c == '/' ? L'\\' : static_cast<wchar_t>(c);
    return w;
  }
};

BenchArchive& Archive() {
  static BenchArchive archive;
  return archive;
}

using Clock = std::chrono::steady_clock;

constexpr int kRounds = 9;

// One extraction into the emptied output folder; seconds, or a negative value.
template <typename Extract>
double Timed(const BenchArchive& a, Extract extract) {
  a.EmptyOutput();
  const auto start = Clock::now();
  const bool ok = extract();
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  return ok ? seconds : -1;
}

enum Side { kOurs, kMultiThreaded, kSingleThreaded };

bench::Series Measure() {
  BenchArchive& a = Archive();
  if (!a.ok) return {{}, "7zz could not make the archive"};
  const std::wstring archive = a.WinPath(a.archive);
  const std::wstring out = a.WinPath(a.out) + L"\\";
  auto ours = [&] { return Timed(a, [&] { return Extract7z(archive.c_str(), out.c_str()) == 0; }); };
  auto sevenZip = [&](bool singleThread) {
    return Timed(a, [&] {
      std::vector<std::string> argv = {"7zz", "x", "-bd", "-y", "-o" + a.out.string(), a.archive.string()};
      if (singleThread) argv.insert(argv.begin() + 2, "-mmt=1");
      return Run(argv) == 0;
    });
  };
  ours();  // warm-up: page cache, first use of the library
  return bench::RunInterleaved(kRounds, {ours, [&] { return sevenZip(false); }, [&] { return sevenZip(true); }},
                               {"Extract7z failed", "7zz x failed", "7zz x -mmt=1 failed"});
}

void Report(benchmark::State& state, int kind, Side side) {
  bench::Report(state, bench::PerRepetition(kind, Measure), side);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kFiles * kFileSize);
}

void BM_Extract7z_Ours(benchmark::State& state) {
  Report(state, 0, kOurs);
  state.counters["goal_ratio"] = 1.5;
}

void BM_Extract7z_Anchor(benchmark::State& state) {
  const bench::Series& s = bench::PerRepetition(1, Measure);
  const bool single = s.error.empty() && bench::Median(s.seconds[kSingleThreaded]) < bench::Median(s.seconds[kMultiThreaded]);
  bench::Report(state, s, single ? kSingleThreaded : kMultiThreaded);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kFiles * kFileSize);
  state.SetLabel(single ? "7zz x -mmt=1" : "7zz x");
}

void BM_Extract7z_AnchorMultiThreaded(benchmark::State& state) { Report(state, 2, kMultiThreaded); }
void BM_Extract7z_AnchorSingleThreaded(benchmark::State& state) { Report(state, 3, kSingleThreaded); }

BENCHMARK(BM_Extract7z_Ours)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(kRounds);
BENCHMARK(BM_Extract7z_Anchor)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(kRounds);
BENCHMARK(BM_Extract7z_AnchorMultiThreaded)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(kRounds);
BENCHMARK(BM_Extract7z_AnchorSingleThreaded)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(kRounds);

}  // namespace
