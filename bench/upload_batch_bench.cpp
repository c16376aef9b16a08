// A batch of 200 files of 256 KB through the real upload run (file check,
// storage credential, signed put over https, report; one worker per file)
// against one curl command line putting the same 200 files one after another
// over the connection it keeps (`curl -T f1 url1 -T f2 url2 ...`) to the same
// loopback https server. The server counts the body of every PUT and checks
// no signature, so both sides cost it the same; the preparation of the batch
// (MD5, package probe) is not timed. The share of our time in each call of a
// file (credential, check, put, report) comes from the same calls made one
// file after another, in the same run.
// The Windows layer first: the resolver headers that httplib pulls in define
// DELETE too, and the later definition is the one reported.
#include <windows.h>

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <httplib.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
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
#include "upload/UploaderTestPeer.h"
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

// The library listens with a backlog of 5: a batch's 200 workers calling at
// once overflowed it (dropped connections, failed calls).
class PeerServer : public httplib::SSLServer {
 public:
  using httplib::SSLServer::SSLServer;
  bool UseSystemBacklog() { return ::listen(svr_sock_, SOMAXCONN) == 0; }
};

struct Peer {
  std::filesystem::path dir;
  tavro_test::TestCertificate* cert = nullptr;
  PeerServer* server = nullptr;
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
    server = new PeerServer(cert->cert, cert->key);
    // A worker for every connection of the batch: queued behind 32, TLS
    // handshakes outlasted the client's 3 s connect time-out under load.
    server->new_task_queue = [] { return new httplib::ThreadPool(kFiles + 16); };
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
    server->UseSystemBacklog();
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

std::vector<std::string> WinPaths(const Peer& peer) {
  std::vector<std::string> paths;
  for (const auto& file : peer.files) {
    std::string path = "Z:";
    for (char c : file.string()) path += c == '/' ? '\\' : c;
    paths.push_back(path);
  }
  return paths;
}

// A prepared batch: records made, nothing sent yet.
bool Prepare(uploadFiles& uploader, const std::vector<std::string>& paths) {
  uploader.SetUploadParam("uid", "token", paths, true, false);
  uploader.PrepareUpload("");
  UploaderTestPeer::JoinPrepareThread(uploader);
  return UploaderTestPeer::Records(uploader).size() == static_cast<size_t>(kFiles);
}

// The calls of each file, one file after another: seconds per kind of call.
struct CallTimes {
  double credential = 0, check = 0, put = 0, report = 0;
  bool ok = true;
};

CallTimes TimeCalls(uploadFiles& uploader) {
  using Clock = std::chrono::steady_clock;
  auto since = [](Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); };
  CallTimes times;
  for (const UploadFileRecord& record : UploaderTestPeer::Records(uploader)) {
    auto t = Clock::now();
    BsInfo info;
    times.ok = HttpUnity().GetBsInfo(info, "userFile") && times.ok;
    times.credential += since(t);
    t = Clock::now();
    std::string cdnPath, icon;
    int code = 0;
    uploader.CheckFileHasUpload(record.md5, "", cdnPath, icon, code);
    times.check += since(t);
    t = Clock::now();
    std::string message;
    times.ok = uploader.upload_file(message, record.path, record.md5, record.fileName, record.uuid, record.size,
                                    false, false) &&
               times.ok;
    times.put += since(t);  // with its own credential, taken out below
    t = Clock::now();
    std::string msg;
    times.ok = uploader.ReportFileInfo(record, PackageFacts(), code, msg) && times.ok;
    times.report += since(t);
  }
  times.put = std::max(0.0, times.put - times.credential);
  return times;
}

std::string Shares(const CallTimes& t) {
  const double total = t.credential + t.check + t.put + t.report;
  char text[160];
  std::snprintf(text, sizeof text, "per file one after another: credential %.0f%%, check %.0f%%, put %.0f%%, report %.0f%%",
                100 * t.credential / total, 100 * t.check / total, 100 * t.put / total, 100 * t.report / total);
  return text;
}

void BM_Batch200x256KB_Ours(benchmark::State& state) {
  Peer& peer = ThePeer();
  const std::vector<std::string> paths = WinPaths(peer);
  for (auto _ : state) {
    state.PauseTiming();
    uploadFiles uploader;
    const bool prepared = Prepare(uploader, paths);
    bool success = false;
    uploader.SetResultCallback([&success](bool ok, std::wstring) { success = ok; });
    peer.AllArrived();
    state.ResumeTiming();
    if (!prepared) {
      state.SkipWithError("preparation incomplete");
      break;
    }

    uploader.BeginUpload();
    UploaderTestPeer::JoinUploadThread(uploader);

    if (!success || !peer.AllArrived()) {
      state.SkipWithError("run failed");
      break;
    }
  }
  state.counters["goal_ratio"] = 2;
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFiles * kFileSize));
  state.counters["files/s"] = benchmark::Counter(static_cast<double>(state.iterations() * kFiles),
                                                 benchmark::Counter::kIsRate);
  // The shares once, after the first batch.
  static bool sharesTaken = false;
  if (state.error_occurred() || sharesTaken) return;
  sharesTaken = true;
  uploadFiles uploader;
  if (!Prepare(uploader, paths)) return state.SkipWithError("preparation incomplete");
  const CallTimes times = TimeCalls(uploader);
  if (!times.ok) return state.SkipWithError("a call failed");
  state.counters["share_credential"] = times.credential / (times.credential + times.check + times.put + times.report);
  state.counters["share_put"] = times.put / (times.credential + times.check + times.put + times.report);
  state.SetLabel(Shares(times));
}

void BM_Batch200x256KB_Anchor(benchmark::State& state) {
  Peer& peer = ThePeer();
  const std::string ca = (peer.dir / "peer.pem").string();
  const std::string base = "https://127.0.0.1:" + std::to_string(peer.port) + "/bench/file/";
  std::vector<std::string> args = {"curl", "-s", "--cacert", ca};
  for (const auto& file : peer.files) {
    args.insert(args.end(), {"-T", file.string(), base + file.filename().string()});
  }
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  for (auto _ : state) {
    peer.AllArrived();
    pid_t pid = -1;
    int status = -1;
    if (posix_spawnp(&pid, "curl", &actions, nullptr, argv.data(), environ) != 0 || waitpid(pid, &status, 0) != pid ||
        !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      state.SkipWithError("curl failed");
      break;
    }
    if (!peer.AllArrived()) {
      state.SkipWithError("curl puts incomplete");
      break;
    }
  }
  posix_spawn_file_actions_destroy(&actions);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFiles * kFileSize));
  state.counters["files/s"] = benchmark::Counter(static_cast<double>(state.iterations() * kFiles),
                                                 benchmark::Counter::kIsRate);
}

// Five batches a side; the median is the figure.
BENCHMARK(BM_Batch200x256KB_Ours)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Repetitions(5);
BENCHMARK(BM_Batch200x256KB_Anchor)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Repetitions(5);

}  // namespace
