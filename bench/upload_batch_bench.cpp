// A batch of 200 files of 256 KB through the real upload run (file check,
// storage credential, signed put over https, report; one worker per file)
// against the curl command line putting the same files one after another
// (`curl -T`, a child process each) to the same loopback https server. The
// server counts the body of every PUT and checks no signature, so both sides
// cost it the same; the preparation of the batch (MD5, package probe) is not
// timed.
// The Windows layer first: the resolver headers that httplib pulls in define
// DELETE too, and the later definition is the one reported.
#include <windows.h>

#include <benchmark/benchmark.h>
#include <httplib.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "common/commonfun/StrConvert.h"
#include "common/http_unity/HttpUnity.h"
#include "common/path_mgr/PathMgr.h"
#include "common/sql/Sql.h"
#include "support/CredentialService.h"
#include "support/TestCertificate.h"
#include "upload/UploadPage.h"
#include "upload/uploadFiles.h"

extern char** environ;

namespace {

constexpr int kFiles = 200;
constexpr size_t kFileSize = 256 * 1024;

class SilentPage : public UploadPage {
 public:
  bool MainWindowAlive() override { return true; }
  void PostToWeb(bool, bool, std::string) override {}
};

struct Peer {
  std::filesystem::path dir;
  tavro_test::TestCertificate* cert = nullptr;
  httplib::SSLServer* server = nullptr;
  tavro_test::CredentialService credentials;
  std::thread thread;
  int port = -1;
  std::atomic<uint64_t> bytes{0};
  std::atomic<int> puts{0};
  std::vector<std::filesystem::path> files;
  SilentPage page;

  Peer() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "tavro-upload-bench-XXXXXX").string();
    dir = mkdtemp(tmpl.data()) ? std::filesystem::path(tmpl) : std::filesystem::temp_directory_path();
    cert = new tavro_test::TestCertificate("IP:127.0.0.1", dir / "peer.pem");
    server = new httplib::SSLServer(cert->cert, cert->key);
    server->new_task_queue = [] { return new httplib::ThreadPool(32); };
    server->set_socket_options([](socket_t sock) {
      int yes = 1;
      setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
    server->Put(R"(/.*)", [this](const httplib::Request&, httplib::Response& res,
                                 const httplib::ContentReader& reader) {
      uint64_t total = 0;
      reader([&](const char*, size_t size) {
        total += size;
        return true;
      });
      bytes += total;
      ++puts;
      res.status = 200;
    });
    server->Post("/api/rest/storage/getCredential", [this](const httplib::Request& req, httplib::Response& res) {
      const std::string credential = "{\"ak\":\"AKBENCH\",\"sk\":\"secret\",\"token\":\"t\",\"expiredAt\":4102444800,"
                                     "\"endPoint\":\"127.0.0.1:" +
                                     std::to_string(port) + "\",\"bucket\":\"bench\",\"cdn\":\"\"}";
      res.set_content(credentials.Answer(req, credential), "application/json");
    });
    for (const char* path : {"/api/rest/cph/user/file/check", "/api/rest/cph/user/file/upload"})
      server->Post(path, [](const httplib::Request&, httplib::Response& res) {
        res.set_content("{\"code\":0,\"msg\":\"\"}", "application/json");
      });
    port = server->bind_to_any_port("127.0.0.1");
    thread = std::thread([this] { server->listen_after_bind(); });
    while (!server->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));

    for (int i = 0; i < kFiles; ++i) {
      files.push_back(dir / "files" / ("f" + std::to_string(i) + ".bin"));
      std::filesystem::create_directories(files.back().parent_path());
      std::string bytes(kFileSize, '\0');
      for (size_t j = 0; j < kFileSize; ++j) bytes[j] = static_cast<char>((j * 131 + i * 7) ^ (j >> 9));
      std::ofstream(files.back(), std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(kFileSize));
    }

    setenv("TAVRO_CA_BUNDLE", (dir / "peer.pem").c_str(), 1);
    setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
    setenv("TAVRO_OBJECTS_DIR", (dir / "objects").c_str(), 1);
    setenv("TAVRO_DPAPI_DIR", (dir / "protect").c_str(), 1);
    PathMgr::Instance()->CreateAppDirs();
    Sql::Instance()->Open("");
    Sql::Instance()->Set("server-url-prefix", ("https://127.0.0.1:" + std::to_string(port)).c_str());
    Sql::Instance()->Set(kStoragePublicKeySetting, credentials.publicPem().c_str());
    SetUploadPage(&page);
  }
  ~Peer() {
    SetUploadPage(nullptr);
    Sql::Instance()->Close();
    server->stop();
    thread.join();
    delete server;
    delete cert;
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  // The body bytes of every PUT since the last call, when all files arrived.
  bool AllArrived() {
    const bool ok = bytes.exchange(0) == kFiles * kFileSize && puts.exchange(0) == kFiles;
    return ok;
  }
};

Peer& ThePeer() {
  static Peer peer;
  return peer;
}

void BM_Batch200x256KB_UploadRun(benchmark::State& state) {
  Peer& peer = ThePeer();
  std::vector<std::string> paths;
  for (const auto& file : peer.files) {
    std::string path = "Z:";
    for (char c : file.string()) path += c == '/' ? '\\' : c;
    paths.push_back(path);
  }
  for (auto _ : state) {
    state.PauseTiming();
    uploadFiles uploader;
    uploader.SetUploadParam("uid", "token", paths, true, false);
    uploader.PrepareUpload("");
    uploader.prepareThread.join();
    if (uploader.records.size() != static_cast<size_t>(kFiles)) state.SkipWithError("preparation incomplete");
    bool success = false;
    uploader.resultCallback = [&success](bool ok, std::wstring) { success = ok; };
    peer.AllArrived();
    state.ResumeTiming();

    uploader.BeginUpload();
    uploader.uploadThread.join();

    state.PauseTiming();
    if (!success || !peer.AllArrived()) state.SkipWithError("run failed");
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFiles * kFileSize));
  state.counters["files/s"] = benchmark::Counter(static_cast<double>(state.iterations() * kFiles),
                                                 benchmark::Counter::kIsRate);
}

void BM_Batch200x256KB_CurlSerial(benchmark::State& state) {
  Peer& peer = ThePeer();
  const std::string ca = (peer.dir / "peer.pem").string();
  const std::string base = "https://127.0.0.1:" + std::to_string(peer.port) + "/bench/file/";
  for (auto _ : state) {
    peer.AllArrived();
    for (const auto& file : peer.files) {
      const std::string path = file.string();
      const std::string url = base + file.filename().string();
      const char* argv[] = {"curl", "-s", "-o", "/dev/null", "--cacert", ca.c_str(), "-T", path.c_str(),
                            url.c_str(), nullptr};
      pid_t pid = -1;
      int status = -1;
      if (posix_spawnp(&pid, "curl", nullptr, nullptr, const_cast<char**>(argv), environ) != 0 ||
          waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        state.SkipWithError("curl failed");
    }
    state.PauseTiming();
    if (!peer.AllArrived()) state.SkipWithError("curl puts incomplete");
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFiles * kFileSize));
  state.counters["files/s"] = benchmark::Counter(static_cast<double>(state.iterations() * kFiles),
                                                 benchmark::Counter::kIsRate);
}

BENCHMARK(BM_Batch200x256KB_UploadRun)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_Batch200x256KB_CurlSerial)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
