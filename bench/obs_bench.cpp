// One 256 MB object put to a loopback storage: ours (put_object, signed, the
// body read from a file by the data callback as the uploader does) against
// the curl command line (`curl -s -T <file> <url>`, a PUT started as a child
// process) sending the same file to the same server, the two taking turns.
#include <benchmark/benchmark.h>
#include <httplib.h>
#include <obs_sdk.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "Interleaved.h"

// Times the upload of one file by two clients against an HTTP server running inside this process.
// The server is built once, on first use, together with the temporary file both sides send. Each
// put function returns its wall time, or -1 unless its client succeeded and the server counted the
// whole body. The two sides share that count through one atomic, so puts must run one after
// another. Measure hands both functions to the interleaving helper, and the two benchmark rows
// read their side of the resulting series by index.
extern char** environ;

namespace {

// A whole number of the 1 MiB blocks the constructor writes (256 of them), so the file is exactly
// this long; any other size would make the file longer than the count both puts check.
constexpr uint64_t kFileSize = 256ull << 20;

// Counts the body of every PUT and answers 200; no signature check, so both
// sides cost the server the same.
struct Loopback {
  httplib::Server server;
  std::thread thread;
  int port = -1;
  std::filesystem::path dir;
  std::filesystem::path file;
  std::atomic<uint64_t> lastBody{0};

  Loopback() {
    server.set_socket_options([](socket_t sock) {
      int yes = 1;
      setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
    server.Put(R"(/.*)", [this](const httplib::Request&, httplib::Response& res, const httplib::ContentReader& reader) {
      uint64_t total = 0;
      // The body arrives in chunks that are counted and dropped, so 256 MB is never held in
      // memory. Returning true asks for the next chunk.
      reader([&](const char*, size_t size) {
        total += size;
        return true;
      });
      // Stored before the reply goes out, so a client that has its answer finds the count already
      // in place.
      lastBody = total;
      res.status = 200;
    });
    // Binding comes before the thread starts, so the port is known here and Host() can use it.
    port = server.bind_to_any_port("127.0.0.1");
    thread = std::thread([this] { server.listen_after_bind(); });
    while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::string tmpl = (std::filesystem::temp_directory_path() / "tavro-obs-bench-XXXXXX").string();
    dir = mkdtemp(tmpl.data()) ? std::filesystem::path(tmpl) : std::filesystem::temp_directory_path();
    file = dir / "big.bin";
    std::ofstream out(file, std::ios::binary);
    std::string block(1 << 20, '\0');
    for (uint64_t written = 0; written < kFileSize; written += block.size()) {
      // Gives the file varied bytes: offset 1 gives 131, while offset 512 gives 0 from the product
      // and 1 after the xor.
      for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(((written + i) * 131) ^ (i >> 9));
      out.write(block.data(), static_cast<std::streamsize>(block.size()));
    }
  }
  ~Loopback() {
    // listen_after_bind returns only once the server is stopped, so joining first would wait
    // forever.
    server.stop();
    thread.join();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  std::string Host() const { return "127.0.0.1:" + std::to_string(port); }
};

Loopback& Server() {
  static Loopback server;
  return server;
}

struct Body {
  FILE* file = nullptr;
  uint64_t remaining = 0;
  // Starts as a value other than OK, so a put whose completion callback never ran counts as
  // failed.
  obs_status status = OBS_STATUS_BUTT;
};

// Hands out at most what is left of the announced length: with 1000 bytes remaining and a
// 65536-byte buffer it reads 1000, and the next call returns 0 without touching the file.
int ReadBody(int size, char* buffer, void* data) {
  auto* body = static_cast<Body*>(data);
  const size_t want = static_cast<size_t>(std::min<uint64_t>(static_cast<uint64_t>(size), body->remaining));
  const size_t got = want ? std::fread(buffer, 1, want, body->file) : 0;
  body->remaining -= got;
  return static_cast<int>(got);
}

obs_status Properties(const obs_response_properties*, void*) { return OBS_STATUS_OK; }
void Complete(obs_status status, const obs_error_details*, void* data) { static_cast<Body*>(data)->status = status; }
void Progress(uint64_t, uint64_t, void*) {}

using Clock = std::chrono::steady_clock;
constexpr int kRounds = 6;

double Seconds(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// One put of the file through put_object; seconds, or a negative value.
double OursPut(Loopback& server) {
  // The options below keep plain pointers into these strings, so they must outlive the put_object
  // call.
  std::string host = server.Host(), bucket = "bench", ak = "AKBENCH", sk = "secret", token = "token",
              key = "file/big.bin";
  obs_options options;
  init_obs_options(&options);
  options.bucket_options.host_name = host.data();
  options.bucket_options.bucket_name = bucket.data();
  options.bucket_options.protocol = OBS_PROTOCOL_HTTP;
  options.bucket_options.access_key = ak.data();
  options.bucket_options.secret_access_key = sk.data();
  options.bucket_options.token = token.data();
  obs_put_properties props;
  init_put_properties(&props);
  obs_encryption_params zero{};
  obs_put_object_handler handler{{Properties, Complete}, ReadBody, Progress};
  // The clock covers opening and closing the file too, since curl's time also includes opening it.
  const auto start = Clock::now();
  Body body{std::fopen(server.file.c_str(), "rb"), kFileSize};
  put_object(&options, key.data(), kFileSize, &props, &zero, &handler, &body);
  std::fclose(body.file);
  const double seconds = Seconds(start);
  // The exchange takes the count and resets it, so a put that delivers nothing cannot pass on the
  // bytes of the one before.
  return body.status == OBS_STATUS_OK && server.lastBody.exchange(0) == kFileSize ? seconds : -1;
}

double CurlPut(Loopback& server) {
  const std::string file = server.file.string();
  const std::string url = "http://" + server.Host() + "/bench/file/big.bin";
  const char* argv[] = {"curl", "-s", "-o", "/dev/null", "-T", file.c_str(), url.c_str(), nullptr};
  const auto start = Clock::now();
  pid_t pid = -1;
  int status = -1;
  // The time spans process start to exit. Without its fail option curl exits with 0 even on an
  // HTTP error, so the byte count below is checked as well.
  if (posix_spawnp(&pid, "curl", nullptr, nullptr, const_cast<char**>(argv), environ) != 0 ||
      waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
    return -1;
  const double seconds = Seconds(start);
  return server.lastBody.exchange(0) == kFileSize ? seconds : -1;
}

bench::Series Measure() {
  Loopback& server = Server();
  obs_initialize(1);
  // The order fixes the indexes: 0 is ours and 1 is curl, as Report expects.
  return bench::RunInterleaved(kRounds, {[&] { return OursPut(server); }, [&] { return CurlPut(server); }},
                               {"put_object failed or the body came incomplete", "curl failed or the body came incomplete"});
}

void Report(benchmark::State& state, bool ours) {
  bench::Report(state, bench::PerRepetition(ours ? 0 : 1, Measure), ours ? 0 : 1);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileSize));
}

void BM_Put256MB_Ours(benchmark::State& state) {
  Report(state, true);
  // For equal bytes this is a ratio of times: if curl takes 200 ms, ours may take about 222 ms.
  state.counters["goal_ratio"] = 1 / 0.9;  // at least 0.9x the anchor's throughput
}

void BM_Put256MB_Anchor(benchmark::State& state) { Report(state, false); }

// The two sides take turns, one put each a round.
BENCHMARK(BM_Put256MB_Ours)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(kRounds);
BENCHMARK(BM_Put256MB_Anchor)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(kRounds);

}  // namespace
