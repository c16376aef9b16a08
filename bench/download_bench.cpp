// Download of a 200 MB file from a loopback HTTP server: ours (HttpUnity's
// SyncDownloadFile, probe included) against the curl command line
// (`curl -s -o <file> <url>`, started as a child process) fetching the same
// file, the two taking turns. Both write into the same temporary folder.
// clang-format off
// <windows.h> first: httplib's resolver headers then redefine DELETE quietly.
#include "common/http_unity/HttpUnity.h"
// clang-format on

#include <benchmark/benchmark.h>
#include <httplib.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "Interleaved.h"

extern char** environ;

namespace {

constexpr size_t kFileSize = 200u << 20;

// Bytes that do not repeat within a buffer of curl's.
std::string MakeContent() {
  std::string data(kFileSize, '\0');
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>((i * 131) ^ (i >> 17));
  return data;
}

// Serves /big from memory on 127.0.0.1 for the whole run.
struct Loopback {
  std::string content = MakeContent();
  httplib::Server server;
  std::thread thread;
  int port = -1;
  std::filesystem::path dir;

  Loopback() {
    server.set_socket_options([](socket_t sock) {
      int yes = 1;
      setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
    server.Get("/big", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content_provider(content.size(), "application/octet-stream",
                               [this](size_t offset, size_t length, httplib::DataSink& sink) {
                                 return sink.write(content.data() + offset, std::min<size_t>(length, 1u << 20));
                               });
    });
    port = server.bind_to_any_port("127.0.0.1");
    thread = std::thread([this] { server.listen_after_bind(); });
    while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::string tmpl = (std::filesystem::temp_directory_path() / "tavro-download-bench-XXXXXX").string();
    dir = mkdtemp(tmpl.data()) ? std::filesystem::path(tmpl) : std::filesystem::temp_directory_path();
  }
  ~Loopback() {
    server.stop();
    thread.join();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  std::string Url() const { return "http://127.0.0.1:" + std::to_string(port) + "/big"; }
};

Loopback& Server() {
  static Loopback server;
  return server;
}

std::wstring WinPath(const std::filesystem::path& p) {
  std::wstring w = L"Z:";
  for (char c : p.string()) w += c == '/' ? L'\\' : static_cast<wchar_t>(static_cast<unsigned char>(c));
  return w;
}

using Clock = std::chrono::steady_clock;
constexpr int kRounds = 8;

// The seconds of one download, or a negative value when it failed or the
// file is incomplete; the file is removed afterwards.
double Checked(Clock::time_point start, bool ok, const std::filesystem::path& file) {
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  std::error_code ec;
  ok = ok && std::filesystem::file_size(file, ec) == kFileSize;
  std::filesystem::remove(file, ec);
  return ok ? seconds : -1;
}

double OursDownload(Loopback& server) {
  const std::filesystem::path file = server.dir / "ours.bin";
  const auto start = Clock::now();
  HttpUnity http;
  const bool ok = http.SyncDownloadFile(server.Url(), WinPath(file), 600, nullptr);
  return Checked(start, ok, file);
}

double CurlDownload(Loopback& server) {
  const std::filesystem::path file = server.dir / "curl.bin";
  const std::string path = file.string(), url = server.Url();
  const char* argv[] = {"curl", "-s", "-o", path.c_str(), url.c_str(), nullptr};
  const auto start = Clock::now();
  pid_t pid = -1;
  int status = -1;
  const bool ok = posix_spawnp(&pid, "curl", nullptr, nullptr, const_cast<char**>(argv), environ) == 0 &&
                  waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return Checked(start, ok, file);
}

bench::Series Measure() {
  Loopback& server = Server();
  return bench::RunInterleaved(kRounds, {[&] { return OursDownload(server); }, [&] { return CurlDownload(server); }},
                               {"download failed or incomplete", "curl failed or the file came incomplete"});
}

void Report(benchmark::State& state, bool ours) {
  bench::Report(state, bench::PerRepetition(ours ? 0 : 1, Measure), ours ? 0 : 1);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kFileSize));
}

void BM_Download200MB_Ours(benchmark::State& state) {
  Report(state, true);
  state.counters["goal_ratio"] = 1 / 0.9;  // at least 0.9x the anchor's throughput
}

void BM_Download200MB_Anchor(benchmark::State& state) { Report(state, false); }

// The two sides take turns, one download each a round.
BENCHMARK(BM_Download200MB_Ours)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(kRounds);
BENCHMARK(BM_Download200MB_Anchor)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(kRounds);

}  // namespace
