// 7z extraction of a ~50 MB archive of 256 files (three quarters
// incompressible, one quarter text, LZMA2): our Extract7z against the 7-Zip
// command line ("7zz x") started as a child process, both into an emptied
// folder. Wall-clock time, as the child's time is not this process's CPU.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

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

void BM_Extract7z(benchmark::State& state) {
  BenchArchive& a = Archive();
  if (!a.ok) return state.SkipWithError("7zz could not make the archive");
  const std::wstring archive = a.WinPath(a.archive);
  const std::wstring out = a.WinPath(a.out) + L"\\";
  for (auto _ : state) {
    state.PauseTiming();
    a.EmptyOutput();
    state.ResumeTiming();
    if (Extract7z(archive.c_str(), out.c_str()) != 0) return state.SkipWithError("Extract7z failed");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kFiles * kFileSize);
}

void BM_7zzExtract(benchmark::State& state) {
  BenchArchive& a = Archive();
  if (!a.ok) return state.SkipWithError("7zz could not make the archive");
  for (auto _ : state) {
    state.PauseTiming();
    a.EmptyOutput();
    state.ResumeTiming();
    if (Run({"7zz", "x", "-bd", "-y", "-o" + a.out.string(), a.archive.string()}) != 0)
      return state.SkipWithError("7zz x failed");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kFiles * kFileSize);
}

BENCHMARK(BM_Extract7z)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);
BENCHMARK(BM_7zzExtract)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);

}  // namespace
