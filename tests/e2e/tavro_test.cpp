// The built client as a user starts it: a data root of its own, a loopback
// version service, the local HTTP server, and SIGTERM/SIGINT closing it
// through the close sequence. Two instances side by side get their own
// folders, databases and ports. Their main windows are seen from other
// processes of the user, as a starting instance looks for them. On chromium,
// the web package's page script talks to the client through the bridge, and
// the browser leaves a picture of the page as the client showed it.
#include <windows.h>  // before httplib, whose names the Windows layer's macros would meet

#include <fcntl.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sqlite3.h>
#include <stb/stb_image.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/commonfun/NamedObjects.h"
#include "support/ChildProcess.h"
#include "support/ClientEnvironment.h"
#include "support/CredentialService.h"
#include "support/Eventually.h"
#include "support/Files.h"
#include "support/LoopbackServer.h"
#include "support/ObjectStorage.h"
#include "support/OtherUser.h"
#include "support/PortProbeLock.h"
#include "support/RawHttp.h"
#include "support/RunTool.h"
#include "support/SettingsStore.h"
#include "support/TempDir.h"
#include "support/TestCertificate.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr int kFirstPort = 17186;

std::string ReadAll(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The settings of a config.db, read as another process would.
std::map<std::string, std::string> ReadSettings(const fs::path& db) {
  return fs::exists(db) ? tavro_test::StoredRows(db.string()) : std::map<std::string, std::string>();
}

// One started client with its own data root (shared by the instances of a test).
class Client {
 public:
  // With holdCloseSignals the process starts with SIGINT, SIGTERM and SIGHUP
  // blocked, as a close request that came before its first instruction
  // would be pending.
  Client(const fs::path& root, const std::string& versionService, const std::vector<std::string>& extra = {},
         std::vector<std::string> args = {}, bool holdCloseSignals = false)
      : m_stderr(root / ("stderr" + std::to_string(++s_count))) {
    std::vector<std::string> settings = tavro_test::ClientSettings(root, versionService);
    // An extra entry takes the place of the setting of its name ("NAME=" unsets it for the client).
    for (const std::string& e : extra) {
      const std::string name = e.substr(0, e.find('=') + 1);
      std::erase_if(settings, [&](const std::string& s) { return s.rfind(name, 0) == 0; });
    }
    settings.insert(settings.end(), extra.begin(), extra.end());
    // The settings replace what the test's own environment has.
    std::vector<std::string> env = tavro_test::WithSettings(settings);
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string exe = TAVRO_EXE;
    std::vector<char*> argv{exe.data()};
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const std::string out = (root / ("stdout" + std::to_string(s_count))).string();
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, m_stderr.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    if (holdCloseSignals) {
      sigset_t held;
      sigemptyset(&held);
      for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&held, sig);
      posix_spawnattr_setsigmask(&attributes, &held);
      posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
    }
    if (posix_spawn(&m_pid, exe.c_str(), &actions, &attributes, argv.data(), envp.data()) != 0) m_pid = -1;
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
  }
  // A client that another process became (its pid is this object's to end).
  Client(pid_t pid, fs::path stderrFile) : m_pid(pid), m_stderr(std::move(stderrFile)) {}
  ~Client() {
    if (m_pid > 0 && !m_ended) {
      tavro_test::SignalChild(m_pid, SIGKILL);
      waitpid(m_pid, nullptr, 0);
    }
  }
  pid_t pid() const { return m_pid; }
  // The exit status once it ended within the time, else -1.
  int WaitExit(std::chrono::milliseconds timeout) {
    int status = 0;
    const bool ended = tavro_test::Eventually([&] { return waitpid(m_pid, &status, WNOHANG) == m_pid; }, timeout);
    if (!ended) return -1;
    m_ended = true;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  std::string Stderr() const { return ReadAll(m_stderr); }

 private:
  pid_t m_pid = -1;
  bool m_ended = false;
  fs::path m_stderr;
  static inline int s_count = 0;
};

// What one instance left under the data root.
struct Instance {
  fs::path logDir;
  fs::path LogFile() const {
    if (!fs::is_directory(logDir)) return {};
    for (const auto& e : fs::directory_iterator(logDir)) {
      const std::string name = e.path().filename().string();
      if (name.rfind("info_", 0) == 0 && e.path().extension() == ".log") return e.path();
    }
    return {};
  }
  std::string Log() const {
    fs::path f = LogFile();
    return f.empty() ? std::string() : ReadAll(f);
  }
  std::map<std::string, std::string> Settings() const { return ReadSettings(logDir / "config.db"); }
  // The announced port once the local HTTP server holds it, else 0.
  int Port() const {
    auto s = Settings();
    auto it = s.find("screenshotHttpPort");
    return it == s.end() ? 0 : std::atoi(it->second.c_str());
  }
};

class ClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The service's version list names a package for this client, which the
    // data root already holds: the page loads from it with its watchdog.
    m_service.server().Post("/api/rest/sys/version-json", [this](const httplib::Request&, httplib::Response& res) {
      ++m_versionRequests;
      std::lock_guard<std::mutex> lock(m_offerMutex);
      res.set_content(R"({"forceInfo":[{"pcClientVersion":"1.0.10","pcClientWebVersion":")" + m_offeredVersion +
                          R"(","pcClientWebDownload":")" +
                          (m_offeredUrl.empty() ? m_service.Url("/web.zip") : m_offeredUrl) + R"("}]})",
                      "application/json");
    });
    ASSERT_TRUE(m_service.Start());
    const fs::path web = m_root.path() / "data" / "tavro" / "web";
    fs::create_directories(web / "web");
    std::ofstream(web / "version.ini") << "[webinfo]\r\nversion=1.0.0\r\n";
    std::ofstream(web / "web" / "index.html") << "<html><body>tavro</body></html>";
  }

  // What the version service offers this client: the version as its JSON
  // writes it, and the package's address (the installed package by default).
  void Offer(const std::string& version, const std::string& url) {
    std::lock_guard<std::mutex> lock(m_offerMutex);
    m_offeredVersion = version;
    m_offeredUrl = url;
  }
  Instance At(const std::string& suffix) { return {m_root.path() / "data" / "tavro" / ("log" + suffix)}; }
  std::unique_ptr<Client> Start(const std::vector<std::string>& extra = {}, const std::vector<std::string>& args = {}) {
    auto c = std::make_unique<Client>(m_root.path(), m_service.Url(""), extra, args);
    EXPECT_GT(c->pid(), 0);
    return c;
  }
  // The main window a starting instance finds by the title, seen from this
  // process through the data root's objects folder.
  HWND MainWindow() {
    setenv("TAVRO_OBJECTS_DIR", (m_root.path() / "objects").c_str(), 1);
    return FindWindowW(nullptr, L"Tavro");
  }
  static DWORD OwnerOf(HWND hwnd) {
    DWORD pid = 0;
    return GetWindowThreadProcessId(hwnd, &pid) ? pid : 0;
  }
  static bool Ready(const Instance& i) {
    return tavro_test::Eventually([&] { return i.Port() != 0 && i.Log().find("check version ret:") != std::string::npos; }, 30000ms);
  }
  static int Get(int port, const char* path, std::string* body = nullptr) {
    httplib::Client http("127.0.0.1", port);
    http.set_connection_timeout(2);
    auto res = http.Get(path);
    if (!res) return -1;
    if (body) *body = res->body;
    return res->status;
  }

  tavro_test::PortProbeLock m_portLock;
  tavro_test::TempDir m_root;
  // What the service's handler reads: made before the service and so gone
  // only once it has stopped and its threads have ended.
  std::atomic<int> m_versionRequests{0};
  std::mutex m_offerMutex;
  std::string m_offeredVersion = "1.0.0";
  std::string m_offeredUrl;
  tavro_test::LoopbackServer m_service;
};

TEST_F(ClientTest, StartsServesAndEndsThroughTheCloseSequenceOnSigterm) {
  auto client = Start();
  Instance first = At("");
  ASSERT_TRUE(Ready(first)) << first.Log();

  const fs::path data = m_root.path() / "data" / "tavro";
  for (const char* folder : {"log", "uploadcache", "config", "macro", "pictures", "web"})
    EXPECT_TRUE(fs::is_directory(data / folder)) << folder;

  const std::string log = first.Log();
  std::istringstream lines(log);
  std::string banner, startup;
  std::getline(lines, banner);
  std::getline(lines, startup);
  EXPECT_NE(banner.find("LV_INFO] ********** ********** ********** ********** **********"), std::string::npos);
  EXPECT_NE(startup.find("LV_INFO] startup application"), std::string::npos);
  for (const char* line : {"] init upload dump end\r\n", "] init  thread pool end\r\n", "] init  sql end\r\n",
                           "] init package cfg\r\n", "LV_ERR] init report end\r\n"})
    EXPECT_NE(log.find(line), std::string::npos) << line;
  EXPECT_EQ(log.find("rl is not use"), std::string::npos);  // the page is there and loads
  EXPECT_GE(m_versionRequests.load(), 1);

  auto settings = first.Settings();
  EXPECT_EQ(settings["client-version"], "1.0.10");
  EXPECT_EQ(settings["windows-version"], "Microsoft Windows 10");
  EXPECT_FALSE(settings["pc-channelid"].empty());
  // The PC's id comes from its network adapters and is empty on a machine
  // with loopback only; either way it is written and kept for the next run.
  ASSERT_EQ(settings.count("pc-id"), 1u);
  EXPECT_EQ(settings["pc-id"], ReadAll(data / "users" / "pcid.data"));
  EXPECT_NE(log.find("] set pcid:" + settings["pc-id"] + "\r\n"), std::string::npos);

  const int port = first.Port();
  EXPECT_GE(port, kFirstPort);
  std::string body;
  EXPECT_EQ(Get(port, "/", &body), 200);
  EXPECT_EQ(body, "Hello World!\n");
  EXPECT_EQ(Get(port, "/status", &body), 200);
  EXPECT_EQ(body, "Hello World111!\n");
  EXPECT_NE(Get(port, "/screenshot?deviceId=1"), -1);

  const HWND main = MainWindow();
  ASSERT_NE(main, nullptr);
  EXPECT_EQ(OwnerOf(main), static_cast<DWORD>(client->pid()));
  EXPECT_TRUE(PostMessageW(main, 0x482, 0, 0));  // what a starting instance posts: show yourself

  ASSERT_EQ(tavro_test::SignalChild(client->pid(), SIGTERM), 0);
  EXPECT_EQ(client->WaitExit(30000ms), 0) << client->Stderr();
  EXPECT_EQ(MainWindow(), nullptr);
  EXPECT_FALSE(IsWindow(main));
  const std::string closed = first.Log();
  const size_t begin = closed.find("] close app\r\n");
  const size_t end = closed.find("] close app end\r\n");
  ASSERT_NE(begin, std::string::npos);
  ASSERT_NE(end, std::string::npos);
  EXPECT_LT(begin, closed.find("] stop h s end\r\n"));
  EXPECT_LT(closed.find("] end wait close prev\r\n"), end);
  EXPECT_NE(closed.find("TerminateProcess main:" + std::to_string(client->pid()) + " succ\r\n"), std::string::npos);
  // The server went with the process; its port is free for others again, and
  // a client of a test running beside this one may already answer on it.
}

// Started with a low soft open-file limit, the client raises it to the hard
// one, as servers do, so that local connections do not take the descriptors
// of its settings, log and phones.
TEST_F(ClientTest, StartUpRaisesTheSoftOpenFileLimitToTheHardOne) {
  rlimit own{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &own), 0);
  if (own.rlim_max <= 256) GTEST_SKIP() << "the hard open-file limit is " << own.rlim_max;
  std::unique_ptr<Client> client;
  {
    rlimit low = own;
    low.rlim_cur = 256;  // the client starts with this, as it would inherit it
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
    client = Start();
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &own), 0);
  }
  ASSERT_TRUE(Ready(At(""))) << At("").Log();
  rlimit seen{};
  ASSERT_EQ(prlimit(client->pid(), RLIMIT_NOFILE, nullptr, &seen), 0);
  EXPECT_EQ(seen.rlim_cur, own.rlim_max);
  EXPECT_EQ(seen.rlim_max, own.rlim_max);
}

TEST_F(ClientTest, TwoInstancesSideBySideKeepTheirOwnFoldersDatabasesAndPorts) {
  auto one = Start();
  Instance first = At("");
  ASSERT_TRUE(Ready(first)) << first.Log();
  auto two = Start();
  Instance second = At("1");
  ASSERT_TRUE(Ready(second)) << second.Log();

  EXPECT_TRUE(fs::exists(first.logDir / "config.db"));
  EXPECT_TRUE(fs::exists(second.logDir / "config.db"));
  EXPECT_TRUE(fs::is_directory(m_root.path() / "data" / "tavro" / "macro1"));
  const int port1 = first.Port(), port2 = second.Port();
  // Each takes the first free port; another program may hold one meanwhile,
  // so the second instance's port need not be the higher one.
  EXPECT_GE(port1, kFirstPort);
  EXPECT_GE(port2, kFirstPort);
  EXPECT_NE(port2, port1);
  EXPECT_EQ(Get(port1, "/status"), 200);
  EXPECT_EQ(Get(port2, "/status"), 200);
  EXPECT_EQ(first.Log().find("] close app"), std::string::npos);
  // A starting instance would find the newest main window.
  EXPECT_EQ(OwnerOf(MainWindow()), static_cast<DWORD>(two->pid()));

  // Ctrl+C closes as SIGTERM does, each instance on its own.
  ASSERT_EQ(tavro_test::SignalChild(two->pid(), SIGINT), 0);
  EXPECT_EQ(two->WaitExit(30000ms), 0) << two->Stderr();
  EXPECT_NE(second.Log().find("] close app end\r\n"), std::string::npos);
  EXPECT_EQ(Get(port1, "/status"), 200);
  EXPECT_EQ(OwnerOf(MainWindow()), static_cast<DWORD>(one->pid()));
  ASSERT_EQ(tavro_test::SignalChild(one->pid(), SIGTERM), 0);
  EXPECT_EQ(one->WaitExit(30000ms), 0) << one->Stderr();
  EXPECT_NE(first.Log().find("] close app end\r\n"), std::string::npos);
}

TEST_F(ClientTest, WithoutASettingsStoreStartUpEndsWithoutAWindow) {
  Instance first = At("");
  fs::create_directories(first.logDir / "config.db");  // a folder where the database belongs
  auto client = Start();
  EXPECT_EQ(client->WaitExit(30000ms), 1) << client->Stderr();  // and says why (see the table below)
  const std::string log = first.Log();
  EXPECT_NE(log.find("] init  camera end\r\n"), std::string::npos);  // written out before the end
  EXPECT_EQ(log.find("] init  sql end"), std::string::npos);
  EXPECT_EQ(log.find("] close app"), std::string::npos);
  EXPECT_EQ(m_versionRequests.load(), 0);  // no web UI load without a main window
}

// Started as one of the browser's sub-processes (a "--type=" switch), the
// program ends without a window, a log or an instance of its own: a role it
// runs ends at once, and an unknown one shuts the browser layer down first.
TEST_F(ClientTest, ABrowserSubProcessStartUpEndsWithoutAWindow) {
  for (const char* type : {"--type=", "--type=gpu-process", "--type=renderer"}) {
    SCOPED_TRACE(type);
    Client client(m_root.path(), m_service.Url(""), {}, {type});
    ASSERT_GT(client.pid(), 0);
    EXPECT_EQ(client.WaitExit(30000ms), 0) << client.Stderr();
    EXPECT_EQ(client.Stderr(), "");
    EXPECT_FALSE(fs::exists(At("").logDir));
    EXPECT_EQ(MainWindow(), nullptr);
  }
  EXPECT_EQ(m_versionRequests.load(), 0);
}

// Whether the process has a handler of its own for the signal.
bool CatchesSignal(pid_t pid, int sig) {
  std::istringstream status(tavro_test::ReadProcFile("/proc/" + std::to_string(pid) + "/status"));
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("SigCgt:", 0) == 0) return (std::stoull(line.substr(7), nullptr, 16) >> (sig - 1)) & 1;
  }
  return false;
}

// The close sequence's first and last lines, in this order.
bool ClosedThroughTheCloseSequence(const std::string& log) {
  const size_t begin = log.find("] close app\r\n");
  const size_t end = log.find("] close app end\r\n");
  return begin != std::string::npos && end != std::string::npos && begin < end;
}

TEST_F(ClientTest, SighupEndsThroughTheCloseSequence) {
  auto client = Start();
  Instance first = At("");
  ASSERT_TRUE(Ready(first)) << first.Log();
  ASSERT_EQ(tavro_test::SignalChild(client->pid(), SIGHUP), 0);
  EXPECT_EQ(client->WaitExit(30000ms), 0) << client->Stderr();
  EXPECT_TRUE(ClosedThroughTheCloseSequence(first.Log())) << first.Log();
}

// A close request taken before the main window exists waits for it: the
// process still ends through the close sequence, with its log written.
TEST_F(ClientTest, SigtermEarlyInStartUpEndsThroughTheCloseSequence) {
  auto client = Start();
  Instance first = At("");
  // The log folder is among the first things start-up makes; requests are
  // taken before it.
  ASSERT_TRUE(tavro_test::Eventually([&] { return fs::exists(first.logDir); }, 10000ms));
  EXPECT_TRUE(CatchesSignal(client->pid(), SIGTERM));
  ASSERT_EQ(tavro_test::SignalChild(client->pid(), SIGTERM), 0);
  EXPECT_EQ(client->WaitExit(30000ms), 0) << client->Stderr();
  const std::string log = first.Log();
  EXPECT_NE(log.find("] startup application\r\n"), std::string::npos) << log;
  EXPECT_TRUE(ClosedThroughTheCloseSequence(log)) << log;
}

// Whether the process holds (blocks) the signal or has a handler for it.
bool HoldsOrCatchesSignal(pid_t pid, int sig) {
  std::istringstream status(tavro_test::ReadProcFile("/proc/" + std::to_string(pid) + "/status"));
  bool taken = false;
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("SigBlk:", 0) == 0 || line.rfind("SigCgt:", 0) == 0)
      taken |= (std::stoull(line.substr(7), nullptr, 16) >> (sig - 1)) & 1;
  }
  return taken;
}

// A close request in the first moments of a start: pending before the
// program's first instruction (its starter held it), or sent as soon as the
// program's first code runs. Either goes through the close sequence.
TEST_F(ClientTest, ACloseSignalInTheFirstMomentsEndsThroughTheCloseSequence) {
  for (const bool pendingAtStart : {true, false}) {
    // Each signal pending at start; the program's own first moments once.
    for (const int sig : pendingAtStart ? std::vector<int>{SIGTERM, SIGINT, SIGHUP} : std::vector<int>{SIGTERM}) {
      SCOPED_TRACE(std::string(strsignal(sig)) + (pendingAtStart ? ", pending at start" : ", at the first code"));
      tavro_test::TempDir root;
      Client client(root.path(), m_service.Url(""), {"TAVRO_BROWSER=driver"}, {}, pendingAtStart);
      ASSERT_GT(client.pid(), 0);
      if (!pendingAtStart) {
        ASSERT_TRUE(tavro_test::Eventually([&] { return HoldsOrCatchesSignal(client.pid(), sig); }, 30000ms));
      }
      ASSERT_EQ(tavro_test::SignalChild(client.pid(), sig), 0);
      EXPECT_EQ(client.WaitExit(60000ms), 0) << client.Stderr();
      const std::string log = Instance{root.path() / "data" / "tavro" / "log"}.Log();
      EXPECT_NE(log.find("] startup application\r\n"), std::string::npos) << log;
      EXPECT_TRUE(ClosedThroughTheCloseSequence(log)) << log;
    }
  }
}

// Two close requests from another process of the user (a second "close", a
// session end): the first runs the close sequence, the second changes nothing.
TEST_F(ClientTest, TwoCloseRequestsFromAnotherProcessEndItOnceThroughTheCloseSequence) {
  auto client = Start();
  Instance first = At("");
  ASSERT_TRUE(Ready(first)) << first.Log();
  const HWND main = MainWindow();
  ASSERT_NE(main, nullptr);
  ASSERT_EQ(OwnerOf(main), static_cast<DWORD>(client->pid()));
  EXPECT_TRUE(PostMessageW(main, WM_CLOSE, 0, 0));
  EXPECT_TRUE(PostMessageW(main, WM_CLOSE, 0, 0));
  EXPECT_EQ(client->WaitExit(30000ms), 0) << client->Stderr();
  const std::string log = first.Log();
  EXPECT_TRUE(ClosedThroughTheCloseSequence(log)) << log;
  EXPECT_EQ(log.find("] close app\r\n"), log.rfind("] close app\r\n"));
  EXPECT_FALSE(fs::exists(first.logDir / "uploaddump.ini"));  // no crash report
}

// Any program of the user can post to the client's windows. Messages whose
// parameter was a pointer carry a key of the client's own table instead: a
// stray value is dropped with a log line, and the client goes on.
TEST_F(ClientTest, MessagesPostedWithStrayParametersAreDroppedAndTheClientGoesOn) {
  auto client = Start({"TAVRO_BROWSER=driver"});
  Instance first = At("");
  ASSERT_TRUE(Ready(first)) << first.Log();
  const HWND main = MainWindow();
  ASSERT_NE(main, nullptr);
  ASSERT_EQ(OwnerOf(main), static_cast<DWORD>(client->pid()));
  constexpr UINT kPrewNotify = 0x7e8, kUiTask = 8888;
  constexpr UINT_PTR kStray = 0x41414141;
  EXPECT_TRUE(PostMessageW(main, kPrewNotify, kStray, 0));
  // The task window is not a top-level one; its handle is as guessable as any.
  const uintptr_t base = static_cast<uintptr_t>(client->pid()) << 32 | 0x100000;
  int posted = 0;
  for (uintptr_t n = 1; n <= 400; ++n)
    posted += PostMessageW(reinterpret_cast<HWND>(base + n), kUiTask, 0, static_cast<LPARAM>(kStray)) ? 1 : 0;
  EXPECT_GT(posted, 1);
  ASSERT_TRUE(tavro_test::Eventually([&] {
    const std::string log = first.Log();
    return log.find("LV_ERR] prew-notify with an unknown key 1094795585 dropped\r\n") != std::string::npos &&
           log.find("LV_ERR] ui task message with an unknown key 1094795585 dropped\r\n") != std::string::npos;
  }, 30000ms)) << first.Log();
  EXPECT_EQ(Get(first.Port(), "/status"), 200);
  ASSERT_EQ(tavro_test::SignalChild(client->pid(), SIGTERM), 0);
  EXPECT_EQ(client->WaitExit(30000ms), 0) << client->Stderr();
  EXPECT_TRUE(ClosedThroughTheCloseSequence(first.Log())) << first.Log();
}

// A SQLite file of settings, as an earlier run would have left it.
void WriteSettingsDb(const fs::path& db) {
  sqlite3* raw = nullptr;
  ASSERT_EQ(sqlite3_open(db.c_str(), &raw), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(raw, "create table Config(Key char primary key, Value char)", nullptr, nullptr, nullptr),
            SQLITE_OK);
  for (int i = 0; i < 100; ++i) {
    const std::string row = "insert into Config values('k" + std::to_string(i) + "', '" + std::string(500, 'v') + "')";
    ASSERT_EQ(sqlite3_exec(raw, row.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
  }
  sqlite3_close(raw);
}

// Start-up that cannot go on still ends without a window, but says so: one
// line on stderr naming the file and the cause, the same line in the log
// where the log can be written, exit code 1, and the damaged thing left as
// it was.
TEST_F(ClientTest, StartUpThatCannotGoOnSaysWhichFileAndWhy) {
  struct Case {
    std::string name;
    std::function<void(const fs::path& root)> make;
    std::function<std::string(const fs::path& root)> line;  // after "start-up failed: "
    bool inLog;
    std::function<bool(const fs::path& root)> leftAsItWas;
  };
  auto data = [](const fs::path& root) { return root / "data" / "tavro"; };
  auto db = [&](const fs::path& root) { return data(root) / "log" / "config.db"; };
  auto objects = [](const fs::path& root) { return root / "objects"; };
  const std::string garbage(3000, 'Z');
  std::string otherSchema;
  std::vector<Case> cases = {
      {"garbage config.db",
       [&](const fs::path& r) {
         fs::create_directories(db(r).parent_path());
         std::ofstream(db(r), std::ios::binary) << garbage;
       },
       [&](const fs::path& r) { return "settings store " + db(r).string() + ": file is not a database"; }, true,
       [&](const fs::path& r) { return ReadAll(db(r)) == garbage; }},
      {"truncated config.db",
       [&](const fs::path& r) {
         fs::create_directories(db(r).parent_path());
         WriteSettingsDb(db(r));
         fs::resize_file(db(r), 6000);
       },
       [&](const fs::path& r) { return "settings store " + db(r).string() + ": database disk image is malformed"; },
       true, [&](const fs::path& r) { return fs::file_size(db(r)) == 6000; }},
      // Its table is there, with other columns: no setting could be read or saved.
      {"config.db of another schema",
       [&](const fs::path& r) {
         fs::create_directories(db(r).parent_path());
         sqlite3* raw = nullptr;
         ASSERT_EQ(sqlite3_open(db(r).c_str(), &raw), SQLITE_OK);
         EXPECT_EQ(sqlite3_exec(raw, "create table Config(Name text, Data blob); insert into Config values('a', 'b')",
                                nullptr, nullptr, nullptr),
                   SQLITE_OK);
         sqlite3_close(raw);
         otherSchema = ReadAll(db(r));
       },
       [&](const fs::path& r) { return "settings store " + db(r).string() + ": no such column: Value"; }, true,
       [&](const fs::path& r) { return !otherSchema.empty() && ReadAll(db(r)) == otherSchema; }},
      {"config.db a folder", [&](const fs::path& r) { fs::create_directories(db(r)); },
       [&](const fs::path& r) {
         return "settings store " + db(r).string() + ": unable to open database file (Is a directory)";
       },
       true, [&](const fs::path& r) { return fs::is_directory(db(r)); }},
      {"config.db a dangling link",
       [&](const fs::path& r) {
         fs::create_directories(db(r).parent_path());
         fs::create_symlink(r / "gone" / "config.db", db(r));
       },
       [&](const fs::path& r) {
         return "settings store " + db(r).string() + ": unable to open database file (No such file or directory)";
       },
       true, [&](const fs::path& r) { return fs::is_symlink(db(r)) && !fs::exists(r / "gone"); }},
      {"data root a file",
       [&](const fs::path& r) {
         fs::create_directories(r / "data");
         std::ofstream(data(r)) << "x";
       },
       [&](const fs::path& r) { return "data folder " + data(r).string() + ": is a file, not a folder"; }, false,
       [&](const fs::path& r) { return ReadAll(data(r)) == "x"; }},
      {"log folder a file",
       [&](const fs::path& r) {
         fs::create_directories(data(r));
         std::ofstream(data(r) / "log") << "x";
       },
       [&](const fs::path& r) { return "log folder " + (data(r) / "log").string() + ": is a file, not a folder"; },
       false, [&](const fs::path& r) { return ReadAll(data(r) / "log") == "x"; }},
      // Refused before any folder is made: every instance would share the first one's.
      {"objects folder open to others",
       [&](const fs::path& r) {
         fs::create_directories(objects(r));
         chmod(objects(r).c_str(), 0755);
       },
       [&](const fs::path& r) {
         return "named objects folder " + objects(r).string() + ": other users can reach it (mode 0755)";
       },
       false, [&](const fs::path& r) { return !fs::exists(data(r)); }},
      {"objects folder a link",
       [&](const fs::path& r) {
         fs::create_directories(r / "private");
         chmod((r / "private").c_str(), 0700);
         fs::create_directory_symlink(r / "private", objects(r));
       },
       [&](const fs::path& r) { return "named objects folder " + objects(r).string() + ": is a symbolic link"; }, false,
       [&](const fs::path& r) { return !fs::exists(data(r)); }},
  };
  if (geteuid() == 0) {  // only root can give a folder to another user
    cases.push_back({"objects folder of another user",
                     [&](const fs::path& r) {
                       fs::create_directories(objects(r));
                       chmod(objects(r).c_str(), 0700);
                       ASSERT_EQ(chown(objects(r).c_str(), 65534, 65534), 0);
                     },
                     [&](const fs::path& r) {
                       return "named objects folder " + objects(r).string() + ": belongs to user 65534, not to user 0";
                     },
                     false, [&](const fs::path& r) { return !fs::exists(data(r)); }});
  }

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tavro_test::TempDir root;
    c.make(root.path());
    Client client(root.path(), m_service.Url(""));
    EXPECT_EQ(client.WaitExit(20000ms), 1);
    const std::string line = "start-up failed: " + c.line(root.path());
    EXPECT_EQ(client.Stderr(), "tavro: " + line + "\n");
    const std::string log = Instance{data(root.path()) / "log"}.Log();
    if (c.inLog) {
      EXPECT_NE(log.find("LV_ERR] " + line + "\r\n"), std::string::npos) << log;
    }
    EXPECT_TRUE(c.leftAsItWas(root.path()));
  }
  EXPECT_EQ(m_versionRequests.load(), 0);  // none got as far as the web UI
}

// ---- what the version service offers ----

struct OfferedVersion {
  const char* name;
  std::string json;  // as the service's JSON writes it
};

class OfferedVersionTest : public ClientTest, public ::testing::WithParamInterface<OfferedVersion> {};

// The offered version goes into version.ini, which the next start reads: a
// line break would add sections to it, a long version would read back cut
// and be downloaded again at every start. Such a version fails the check;
// the installed package and its version.ini stay as they were.
TEST_P(OfferedVersionTest, AVersionThatIsNotDigitsAndDotsKeepsTheInstalledPackage) {
  tavro_test::TempDir certDir;
  tavro_test::TestCertificate cert{"IP:127.0.0.1", certDir.path() / "package.pem"};
  const fs::path work = m_root.path() / "package";
  fs::create_directories(work / "web");
  std::ofstream(work / "web" / "index.html") << "offered package";
  tavro_test::RunTool({"7zz", "a", "-tzip", (work / "web.zip").string(), "web"}, work);
  const std::string zip = ReadAll(work / "web.zip");
  ASSERT_FALSE(zip.empty());
  std::atomic<int> zipGets{0};
  tavro_test::LoopbackServer package{std::make_unique<httplib::SSLServer>(cert.cert, cert.key)};
  package.server().Get("/web.zip", [&](const httplib::Request& req, httplib::Response& res) {
    if (req.method == "GET") ++zipGets;
    res.set_content(zip, "application/zip");
  });
  ASSERT_TRUE(package.Start());
  Offer(GetParam().json, package.Url("/web.zip", "https"));
  const fs::path web = m_root.path() / "data" / "tavro" / "web";
  const std::string ini = ReadAll(web / "version.ini");
  const std::string index = ReadAll(web / "web" / "index.html");

  auto client = Start({"TAVRO_BROWSER=driver", "TAVRO_CA_BUNDLE=" + (certDir.path() / "package.pem").string()});
  Instance first = At("");
  ASSERT_TRUE(Ready(first)) << first.Log();  // the port comes after the check and its download
  EXPECT_NE(first.Log().find("LV_ERR] check version fail, offered version is not digits and dots"),
            std::string::npos)
      << first.Log();
  EXPECT_EQ(zipGets.load(), 0);
  EXPECT_EQ(ReadAll(web / "version.ini"), ini);
  EXPECT_EQ(ReadAll(web / "web" / "index.html"), index);
  ASSERT_EQ(tavro_test::SignalChild(client->pid(), SIGTERM), 0);
  EXPECT_EQ(client->WaitExit(30000ms), 0) << client->Stderr();
}

INSTANTIATE_TEST_SUITE_P(Service, OfferedVersionTest,
                         ::testing::Values(OfferedVersion{"LineBreaks", R"(2.0.0\r\n[evil]\r\nrun=1)"},
                                           OfferedVersion{"ThreeHundredAndTwoCharacters", "1." + std::string(300, '9')}),
                         [](const ::testing::TestParamInfo<OfferedVersion>& info) { return std::string(info.param.name); });

// Runs the client in a mount namespace of its own with a small file system
// over the folder args[1]: args[0] "full" fills it up, "readonly" makes it
// read-only. Then args[2] and args[3] take stdout and stderr, and each
// further "NAME=value" is set in the environment. Ends with kNoNamespace
// where no namespace or file system can be made.
constexpr int kNoNamespace = 77;

bool WriteText(const char* file, const std::string& text) {
  const int fd = open(file, O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  close(fd);
  return ok;
}

// A child role's end: this process becomes the client, with args[first] and
// args[first + 1] its stdout and stderr files and the args after them
// entries of its environment. 126 when that fails.
int BecomeClient(const std::vector<std::string>& args, size_t first) {
  const int out = open(args[first].c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  const int err = open(args[first + 1].c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (out < 0 || err < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0) return 126;
  for (size_t i = first + 2; i < args.size(); ++i) putenv(const_cast<char*>(args[i].c_str()));
  unsetenv("TAVRO_CHILD_ROLE");
  unsetenv("TAVRO_CHILD_ARGS");
  execl(TAVRO_EXE, TAVRO_EXE, static_cast<char*>(nullptr));
  return 126;
}

TAVRO_CHILD_ROLE(client_on_small_disk) {
  const uid_t uid = geteuid();
  const gid_t gid = getegid();
  if (unshare(uid == 0 ? CLONE_NEWNS : CLONE_NEWUSER | CLONE_NEWNS) != 0) return kNoNamespace;
  if (uid != 0 && !(WriteText("/proc/self/setgroups", "deny") &&
                    WriteText("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") &&
                    WriteText("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1")))
    return kNoNamespace;
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return kNoNamespace;
  const char* dir = args[1].c_str();
  if (mount("tavro-test", dir, "tmpfs", MS_NOSUID | MS_NODEV, "size=256k,mode=0700") != 0) return kNoNamespace;
  if (args[0] == "full") {
    const int fd = open((args[1] + "/fill").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return kNoNamespace;
    const std::string block(65536, 'f');
    while (write(fd, block.data(), block.size()) > 0) {
    }
    close(fd);
  } else if (mount(nullptr, dir, nullptr, MS_REMOUNT | MS_RDONLY | MS_NOSUID | MS_NODEV, nullptr) != 0) {
    return kNoNamespace;
  }
  return BecomeClient(args, 2);
}

// A full disk and a read-only log folder, each made in a file system of the
// client's own; a case is skipped where none can be made here.
TEST_F(ClientTest, AFullDiskOrAReadOnlyFolderSaysSo) {
  struct Case {
    std::string name;
    std::string mode;
    std::function<fs::path(const fs::path& root)> mountPoint;
    std::function<std::string(const fs::path& root)> line;  // after "start-up failed: "
  };
  auto data = [](const fs::path& root) { return root / "data" / "tavro"; };
  const std::vector<Case> cases = {
      {"full disk", "full", [](const fs::path& r) { return r / "data"; },
       [&](const fs::path& r) { return "data folder " + data(r).string() + ": not writable (disk full)"; }},
      {"read-only log folder", "readonly", [&](const fs::path& r) { return data(r) / "log"; },
       [&](const fs::path& r) {
         return "log folder " + (data(r) / "log").string() + ": not writable (access denied)";
       }},
  };
  std::vector<std::string> skipped;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tavro_test::TempDir root;
    const fs::path mountPoint = c.mountPoint(root.path());
    fs::create_directories(mountPoint);
    const fs::path err = root.path() / "stderr";
    std::vector<std::string> args = {c.mode, mountPoint.string(), (root.path() / "stdout").string(), err.string()};
    for (const std::string& s : tavro_test::ClientSettings(root.path(), m_service.Url(""))) args.push_back(s);
    Client client(tavro_test::StartChild("client_on_small_disk", args), err);
    ASSERT_GT(client.pid(), 0);
    const int code = client.WaitExit(20000ms);
    if (code == kNoNamespace) {
      skipped.push_back(c.name);
      continue;
    }
    EXPECT_EQ(code, 1) << client.Stderr();
    EXPECT_EQ(client.Stderr(), "tavro: start-up failed: " + c.line(root.path()) + "\n");
  }
  if (!skipped.empty()) GTEST_SKIP() << "no mount namespace here for " << skipped.front();
}

// ---- the local HTTP server as other programs meet it ----

std::string LocalRequest(int port, const std::string& path, const std::string& extra = "") {
  return "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n" + extra + "\r\n";
}

bool EndsThroughTheCloseSequence(Client& client) {
  return tavro_test::SignalChild(client.pid(), SIGTERM) == 0 && client.WaitExit(30000ms) == 0;
}

TEST_F(ClientTest, TheLocalServerAnswersPipelinedRequestsEachInOrder) {
  auto client = Start();
  Instance first = At("");
  ASSERT_TRUE(Ready(first)) << first.Log();
  const int port = first.Port();
  const int fd = tavro_test::RawConnect(port);
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(tavro_test::RawSendAll(fd, LocalRequest(port, "/status") + LocalRequest(port, "/") +
                                             LocalRequest(port, "/screenshot") + LocalRequest(port, "/status")));
  std::string pending;
  // A program that is not the client's page is refused the picture route.
  const std::pair<const char*, const char*> expected[] = {{"HTTP/1.1 200 OK", "Hello World111!\n"},
                                                          {"HTTP/1.1 200 OK", "Hello World!\n"},
                                                          {"HTTP/1.1 403 Forbidden", "forbidden\n"},
                                                          {"HTTP/1.1 200 OK", "Hello World111!\n"}};
  for (const auto& [status, body] : expected) {
    const tavro_test::RawAnswer answer = tavro_test::ReadRawAnswer(fd, pending);
    EXPECT_EQ(answer.status, status) << body;
    EXPECT_EQ(answer.body, body);
  }
  close(fd);
  EXPECT_TRUE(EndsThroughTheCloseSequence(*client)) << client->Stderr();
}

// Trickled request bodies hold no worker: each is refused at once, unread.
// Had they held the workers, the fresh answer would come only after they were
// cut at their deadline (5 s after each head), so after the last one's.
TEST_F(ClientTest, TheLocalServerAnswersWhileHundredsOfConnectionsTrickleBodies) {
  constexpr int kTrickling = 300;
  auto client = Start();
  Instance first = At("");
  ASSERT_TRUE(Ready(first)) << first.Log();
  const int port = first.Port();
  const auto outcome = tavro_test::FreshRequestWhileBodiesTrickle(port, kTrickling);
  ASSERT_EQ(outcome.trickling, static_cast<size_t>(kTrickling));
  EXPECT_EQ(outcome.fresh.body, "Hello World111!\n");
  if (tavro_test::kAnswerTimesTellDeadlines) {
    EXPECT_LT(outcome.afterLastHead, 5s) << "the answer came after the last trickling connection's deadline";
  }
  EXPECT_EQ(outcome.refused, kTrickling);
  EXPECT_TRUE(EndsThroughTheCloseSequence(*client)) << client->Stderr();
}

TEST_F(ClientTest, TheLocalServerRefusesProcessesOfAnotherUser) {
  if (!tavro_test::CanActAsOtherUser()) GTEST_SKIP() << tavro_test::WhyNoOtherUser();
  auto client = Start();
  Instance first = At("");
  ASSERT_TRUE(Ready(first)) << first.Log();
  const int port = first.Port();
  EXPECT_EQ(tavro_test::StatusLineForOtherUser(port, LocalRequest(port, "/status")), "HTTP/1.1 403 Forbidden");
  // Idle connections are refused as they come, not held until their deadline.
  constexpr int kIdle = 300;
  EXPECT_EQ(tavro_test::IdleConnectionsAnsweredFromChild(tavro_test::ChildUser::kOther, port, kIdle,
                                                         "HTTP/1.1 403 Forbidden"),
            kIdle);
  // Refused from the socket's user as the kernel gives it, one line for that user's 301 connections.
  const std::string line = "LV_ERR] http server: refused a connection of another user's socket, user:" +
                           std::to_string(tavro_test::kOtherUser) + ", 127.0.0.1:";
  EXPECT_TRUE(tavro_test::Eventually([&] { return first.Log().find(line) != std::string::npos; }, 10000ms));
  const std::string log = first.Log();
  EXPECT_EQ(log.find(line), log.rfind(line)) << log;
  std::string body;
  EXPECT_EQ(Get(port, "/status", &body), 200);  // this user's own programs
  EXPECT_TRUE(EndsThroughTheCloseSequence(*client)) << client->Stderr();
}

// ---- the web interface on the real browser ----

// The test pages' script helpers: a bridge call, a line in the client's log
// ("w-log:e2e ..."), and a wait for a condition (a bound of 60 s only).
constexpr char kPageHelpers[] = R"(
function send(m) { return web2native(JSON.stringify(m)); }
function report(text) { send({type: 'write-local-log', data: {msg: 'e2e ' + text}}); }
const sleep = ms => new Promise(r => setTimeout(r, ms));
async function until(test) {
  for (let i = 0; i < 6000; ++i) { if (test()) return true; await sleep(10); }
  return false;
})";

// The main page of the test's web package: its script talks to the client
// through the bridge as the web interface does and writes what it saw into
// the client's log ("w-log:e2e ..."); once done it has a foreign page opened
// in its place. A foreign frame sits in it from the start.
std::string MainPage(const std::string& foreign) {
  return R"(<!doctype html><html><head><meta charset="utf-8"><title>tavro e2e</title>
<style>body{margin:0;background:#1e6fd9;color:#fff;font:24px sans-serif}
#status{padding:40px}iframe{border:0;width:300px;height:80px;background:#fff}</style>
<script>
// Listening before the frame exists: the parser may yield between the frame
// and the later script, and a message with no listener is gone.
let frameReported = false;
window.addEventListener('message', e => { if (e.data === 'reported') frameReported = true; });
</script></head>
<body><div id="status">starting</div><iframe src=")" +
         foreign + R"(/frame"></iframe>
<script>)" + std::string(kPageHelpers) + R"(
const seen = [];
window.native2web = function (m) { if (m && m.type === 'from-child-to-main') seen.push(m.data.n); };
function openPhones() { return JSON.parse(send({type: 'request-has-open-prev'})).data.map(String); }
function showChecked() {
  const status = document.getElementById('status');
  status.textContent = 'bridge checked';
  status.style.background = 'rgb(250,200,20)';
}
async function main() {
  report('bridge ' + typeof web2native);
  report('page-loaded ' + send({type: 'page-loaded'}));
  report('set ' + send({type: 'set', data: {key: 'e2e-note', value: 'written by the page'}}));
  report('get ' + await until(() => send({type: 'get', data: {key: 'e2e-note'}}) === 'written by the page'));
  for (let n = 0; n < 20; ++n) send({type: 'from-child-to-main', data: {n: n}});
  await until(() => seen.length >= 20);
  report('native2web ' + seen.join(','));
  send({type: 'cloudphone-open', data: {deviceid: 1001, oldDeviceId: 0, devicename: 'phone1001',
                                        ip: '10.1.0.1', port: 9001, cardType: 1}});
  report('phone ' + await until(() => openPhones().includes('1001')));
  showChecked();
  report('foreign frame reported ' + await until(() => frameReported));  // before the frame goes with the page
  report('done');
  location.href = ')" +
         foreign + R"(/top';
}
main().catch(e => report('failed ' + e));
</script></body></html>)";
}

// A page of another origin: it looks for the bridge and tries to read the
// page's setting, and tells its own server what it found.
std::string ForeignPage(const std::string& where) {
  return R"(<!doctype html><html><body>foreign<script>
let got = 'nothing';
try { got = String(web2native(JSON.stringify({type: 'get', data: {key: 'e2e-note'}}))); } catch (e) { got = 'threw'; }
fetch('/report?where=)" +
         where + R"(&bridge=' + typeof web2native + '&got=' + encodeURIComponent(got))
    .then(() => parent.postMessage('reported', '*'));
</script></body></html>)";
}

bool ChromiumInstalled() {
  const char* path = getenv("PATH");
  std::istringstream dirs(path ? path : "");
  for (std::string dir; std::getline(dirs, dir, ':');)
    if (!dir.empty() && access((fs::path(dir) / "chromium").c_str(), X_OK) == 0) return true;
  return false;
}

// Processes whose command line names the folder (the client's browser keeps
// its user data under the data root).
int ProcessesNaming(const fs::path& folder) {
  int n = 0;
  for (pid_t pid : tavro_test::ProcessesWhoseCommandLineHas(folder.string())) {
    // One that ended meanwhile reads as empty and is not counted.
    n += tavro_test::ReadProcFile("/proc/" + std::to_string(pid) + "/cmdline").find("chromium") != std::string::npos;
  }
  return n;
}

// args: the open-file limit (soft and hard), the client's stdout and stderr
// files, then its environment entries. Becomes the client under that limit.
TAVRO_CHILD_ROLE(client_under_file_limit) {
  const rlim_t limit = std::stoul(args[0]);
  const rlimit low{limit, limit};
  if (setrlimit(RLIMIT_NOFILE, &low) != 0) return 125;
  return BecomeClient(args, 1);
}

// Under a hard open-file limit too low for chromium the browser cannot start:
// the client goes on without its pages (its server answers, it closes as
// always) and says why on stderr and in its log.
TEST_F(ClientTest, ABrowserThatCannotStartIsReportedAndTheClientGoesOn) {
  if (!ChromiumInstalled()) GTEST_SKIP() << "chromium is not installed: no browser to fail here";
  const std::string said = "browser start-up failed: its process ended or could not be started (code 1)";
  // At 128 chromium may come up and fail only its first page: a browser
  // that started, which this case is not about.
  for (const int limit : {64, 96}) {
    SCOPED_TRACE(limit);
    tavro_test::TempDir root;
    const fs::path web = root.path() / "data" / "tavro" / "web";
    fs::create_directories(web / "web");
    std::ofstream(web / "version.ini") << "[webinfo]\r\nversion=1.0.0\r\n";
    std::ofstream(web / "web" / "index.html") << "<html><body>tavro</body></html>";
    const fs::path err = root.path() / "stderr";
    std::vector<std::string> args = {std::to_string(limit), (root.path() / "stdout").string(), err.string()};
    for (const std::string& s : tavro_test::ClientSettings(root.path(), m_service.Url(""))) args.push_back(s);
    args.push_back("TAVRO_BROWSER=chromium");
    Client client(tavro_test::StartChild("client_under_file_limit", args), err);
    ASSERT_GT(client.pid(), 0);
    const Instance first{root.path() / "data" / "tavro" / "log"};
    ASSERT_TRUE(Ready(first)) << first.Log() << client.Stderr();
    // The browser's start runs beside the version check that makes the client
    // ready, and may end after it (up to its 30 s wait).
    EXPECT_TRUE(tavro_test::Eventually(
        [&] { return client.Stderr().find("tavro: " + said + "; going on without the pages\n") != std::string::npos; },
        60000ms))
        << client.Stderr();
    EXPECT_TRUE(tavro_test::Eventually(
        [&] { return first.Log().find("LV_ERR] " + said + ", going on without the pages\r\n") != std::string::npos; },
        60000ms))
        << first.Log();
    EXPECT_EQ(Get(first.Port(), "/status"), 200);
    EXPECT_TRUE(tavro_test::SignalChild(client.pid(), SIGTERM) == 0 && client.WaitExit(30000ms) == 0)
        << client.Stderr();
    EXPECT_NE(first.Log().find("] close app end\r\n"), std::string::npos);
  }
}

TEST_F(ClientTest, TheWebInterfacesScriptTalksToTheClientThroughTheBridgeOnChromium) {
  if (!ChromiumInstalled()) GTEST_SKIP() << "chromium is not installed: the web interface cannot run here";
  tavro_test::LoopbackServer foreign;
  std::mutex lock;
  std::map<std::string, std::string> reports;  // where -> what the foreign page found
  for (const char* where : {"frame", "top"}) {
    foreign.server().Get(std::string("/") + where, [where](const httplib::Request&, httplib::Response& res) {
      res.set_content(ForeignPage(where), "text/html");
    });
  }
  foreign.server().Get("/report", [&](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard<std::mutex> g(lock);
    reports[req.get_param_value("where")] = req.get_param_value("bridge") + " " + req.get_param_value("got");
    res.set_content("", "text/plain");
  });
  ASSERT_TRUE(foreign.Start());
  const fs::path data = m_root.path() / "data" / "tavro";
  std::ofstream(data / "web" / "web" / "index.html") << MainPage(foreign.Url(""));

  const fs::path pictures = m_root.path() / "pictures";  // where the browser leaves its pages' pictures
  fs::create_directories(pictures);
  auto client = Start({"TAVRO_BROWSER=chromium", "TAVRO_TEST_PICTURES=" + pictures.string()});
  Instance first = At("");
  ASSERT_TRUE(tavro_test::Eventually([&] { return first.Log().find("w-log:e2e done") != std::string::npos; }, 60000ms)) << first.Log();

  // What the page's script saw, in the order it saw it.
  const std::string log = first.Log();
  size_t at = 0;
  for (const char* line :
       {"w-log:e2e bridge function", "w-log:e2e page-loaded 1", "w-log:e2e set 1", "w-log:e2e get true",
        "w-log:e2e native2web 0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19", "w-log:e2e phone true",
        "w-log:e2e foreign frame reported true", "w-log:e2e done"}) {
    const size_t found = log.find(line, at);
    EXPECT_NE(found, std::string::npos) << line;
    if (found != std::string::npos) at = found;
  }
  EXPECT_EQ(log.find("w-log:e2e failed"), std::string::npos);
  EXPECT_EQ(first.Settings()["e2e-note"], "written by the page");
  // The phone was opened for real: its connection, and the open-phone list
  // other processes of the user read.
  EXPECT_TRUE(tavro_test::Eventually([&] { return first.Log().find("end connect phone id:1001 ") != std::string::npos; }, 30000ms));
  setenv("TAVRO_OBJECTS_DIR", (m_root.path() / "objects").c_str(), 1);
  std::string open;
  EXPECT_TRUE(ReadSharedText(kOpenDeviceMappingName, &open));
  EXPECT_EQ(open, "1001,");

  // The foreign frame, and the foreign page that replaced the main page, got
  // no answer: no window function, or one that answers nothing and is
  // refused with a log line.
  const bool reported = tavro_test::Eventually(
      [&] {
        std::lock_guard<std::mutex> g(lock);
        return reports.size() == 2;
      },
      30000ms);
  {
    std::lock_guard<std::mutex> g(lock);
    EXPECT_TRUE(reported);
    for (const char* where : {"frame", "top"}) {
      const std::string& found = reports[where];
      EXPECT_TRUE(found == "undefined threw" || found == "function undefined") << where << ": " << found;
      if (found == "function undefined") {
        EXPECT_NE(first.Log().find("LV_ERR] web2native from a foreign page dropped, url:" + foreign.Url("/") + where),
                  std::string::npos)
            << where;
      }
    }
  }
  EXPECT_EQ(first.Settings()["e2e-note"], "written by the page");

  ASSERT_EQ(tavro_test::SignalChild(client->pid(), SIGTERM), 0);
  EXPECT_EQ(client->WaitExit(30000ms), 0) << client->Stderr();
  EXPECT_TRUE(tavro_test::Eventually([&] { return ProcessesNaming(data) == 0; }, 10000ms));  // no browser left behind

  // The main page as the client showed it before the foreign page took its
  // place (the first picture; the foreign page's follows as its browser
  // closed): the status its script drew over the page's own background.
  std::vector<fs::path> left;
  for (const auto& e : fs::directory_iterator(pictures)) left.push_back(e.path());
  std::sort(left.begin(), left.end());
  ASSERT_GE(left.size(), 1u) << client->Stderr();
  ASSERT_LE(left.size(), 2u) << client->Stderr();
  EXPECT_EQ(left[0].filename().string().rfind("page-" + std::to_string(client->pid()) + "-", 0), 0u) << left[0];
  const std::string png = ReadAll(left[0]);
  if (const char* keep = getenv("TAVRO_TEST_PICTURES"); keep && *keep)
    std::ofstream(fs::path(keep) / "e2e-main-page-chromium.png", std::ios::binary) << png;
  int w = 0, h = 0, n = 0;
  unsigned char* pixels = stbi_load_from_memory(reinterpret_cast<const unsigned char*>(png.data()),
                                                static_cast<int>(png.size()), &w, &h, &n, 3);
  ASSERT_TRUE(pixels);
  auto near = [&](int x, int y, int r, int g, int b) {
    const unsigned char* p = pixels + 3 * (y * w + x);
    return std::abs(p[0] - r) < 8 && std::abs(p[1] - g) < 8 && std::abs(p[2] - b) < 8;
  };
  EXPECT_GT(w, 300);
  EXPECT_GT(h, 200);
  if (w > 300 && h > 200) {
    EXPECT_TRUE(near(4, 4, 250, 200, 20));                  // the status
    EXPECT_TRUE(near(w - 4, h - 4, 0x1e, 0x6f, 0xd9));      // the page
  }
  stbi_image_free(pixels);
}

// ---- the login page, an upload and a foreign page on the real browser ----

constexpr char kE2eToken[] = "tok-e2e-S3CRET-7";

// The own page as the login screen uses it: it stores the user and token,
// uploads the file the open dialog gives, opens a child window (the same
// page, "#child") that keeps talking to the main page, and then has a
// foreign page take the main frame.
std::string LoginPage(const std::string& foreign) {
  return R"(<!doctype html><html><head><meta charset="utf-8"></head><body>login<script>)" + std::string(kPageHelpers) + R"(
const heard = [];
window.native2web = m => heard.push(m);
const find = (type, test) => heard.find(m => m && m.type === type && test(m.data || {}));
async function child() {
  for (let n = 0; ; ++n) { send({type: 'from-child-to-main', data: {n: n}}); await sleep(100); }
}
async function main() {
  send({type: 'page-loaded'});  // else the load watchdog loads the page again
  const token = ')" +
         std::string(kE2eToken) + R"(';
  send({type: 'set', data: {key: 'login-useruid', value: 'uid-e2e'}});
  send({type: 'set', data: {key: 'login-usertoken', value: token}});
  report('logged in ' + await until(() => send({type: 'get', data: {key: 'login-usertoken'}}) === token));
  send({type: 'open-upload', data: {uid: 'uid-e2e', token: token, type: '1'}});
  await until(() => find('upload-state', d => d.state === 'choose'));
  const file = find('upload-state', d => d.state === 'choose').data.files[0];
  report('chosen ' + file.fileName + ' ' + file.fileSize);
  await until(() => find('upload-state', d => d.state === 'ready' && d.uuid === file.uuid));
  send({type: 'start-upload', data: {uuid: file.uuid}});
  await until(() => find('upload-complete', d => d.uuid === file.uuid));
  const done = find('upload-complete', d => d.uuid === file.uuid);
  report('upload-complete ' + (done ? done.data.uploadFlag : 'none'));
  send({type: 'request-open-new-window', data: {urlSuffix: '#child', windowId: 'w1', width: 300, height: 200}});
  report('child heard ' + await until(() => find('from-child-to-main', d => d.n >= 1)));
  location.href = ')" +
         foreign + R"(/top';
}
(location.hash === '#child' ? child() : main()).catch(e => report('failed ' + e));
</script></body></html>)";
}

// The foreign page in the main frame: it listens for the client, tries the
// local HTTP server and a service that gives no CORS consent, and starts a
// download in a frame; it tells its own server what it got.
std::string HostilePage(int localPort, const std::string& service) {
  return R"(<!doctype html><html><body>foreign<script>
window.native2web = m => fetch('/heard', {method: 'POST', body: JSON.stringify(m)});
const tryRead = url => fetch(url).then(r => r.text()).then(t => 'read:' + t.length, () => 'blocked');
Promise.all([tryRead('http://127.0.0.1:)" +
         std::to_string(localPort) + R"(/status'), tryRead(')" + service + R"(/private')]).then(([status, service]) => {
  fetch('/report?status=' + status + '&service=' + service + '&bridge=' + typeof web2native);
  const frame = document.createElement('iframe');
  frame.src = '/download';
  document.body.appendChild(frame);
});
</script></body></html>)";
}

// Settings rows a deployment put in place before the first start.
void SeedSettings(const fs::path& db, const std::map<std::string, std::string>& rows) {
  sqlite3* raw = nullptr;
  ASSERT_EQ(sqlite3_open(db.c_str(), &raw), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(raw, "create table Config(Key char primary key, Value char)", nullptr, nullptr, nullptr),
            SQLITE_OK);
  for (const auto& [key, value] : rows) {
    sqlite3_stmt* stmt = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(raw, "insert into Config values(?1, ?2)", -1, &stmt, nullptr), SQLITE_OK);
    sqlite3_bind_text(stmt, 1, key.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(stmt, 2, value.c_str(), -1, SQLITE_TRANSIENT);
    EXPECT_EQ(sqlite3_step(stmt), SQLITE_DONE);
    sqlite3_finalize(stmt);
  }
  sqlite3_close(raw);
}

// The path as the client names it.
std::string WindowsPath(const fs::path& path) {
  std::string out = "Z:" + path.string();
  std::replace(out.begin(), out.end(), '/', '\\');
  return out;
}

// ---- the user's data stays the user's ----

// A file or folder with its permission bits.
struct Kept {
  unsigned mode = 0;
  bool folder = false;
};

void WalkModes(const fs::path& root, const fs::path& dir, std::map<std::string, Kept>& out) {
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    struct stat st;
    // A link has no mode of its own; what the browser removes meanwhile is passed over.
    if (lstat(it->path().c_str(), &st) != 0 || S_ISLNK(st.st_mode)) continue;
    out[it->path().lexically_relative(root).string()] = {static_cast<unsigned>(st.st_mode & 07777),
                                                          S_ISDIR(st.st_mode)};
    if (S_ISDIR(st.st_mode)) WalkModes(root, it->path(), out);
  }
}

// Everything under root, root itself as ".".
std::map<std::string, Kept> ModesUnder(const fs::path& root) {
  std::map<std::string, Kept> out;
  struct stat st;
  if (lstat(root.c_str(), &st) == 0) out["."] = {static_cast<unsigned>(st.st_mode & 07777), true};
  WalkModes(root, root, out);
  return out;
}

using tavro_test::AllInfoLogs;

// A setting written into a client's store as another program (an older
// build) would.
bool WriteSetting(const fs::path& db, const std::string& key, const std::string& value) {
  sqlite3* raw = nullptr;
  bool ok = sqlite3_open_v2(db.c_str(), &raw, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK;
  sqlite3_stmt* stmt = nullptr;
  ok = ok && sqlite3_prepare_v2(raw, "INSERT OR REPLACE INTO Config(Key, Value) values (?1, ?2)", -1, &stmt,
                                nullptr) == SQLITE_OK;
  if (ok) {
    sqlite3_bind_text(stmt, 1, key.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(stmt, 2, value.c_str(), -1, SQLITE_TRANSIENT);
    ok = sqlite3_step(stmt) == SQLITE_DONE;
  }
  sqlite3_finalize(stmt);
  sqlite3_close(raw);
  return ok;
}

// A macro-record archive as the service hands one out: the record and its
// configuration, encrypted with the archives' default password.
std::string MacroArchive(const fs::path& work, const std::string& ucid) {
  fs::create_directories(work);
  std::ofstream(work / (ucid + ".macro")) << "macro " << ucid;
  std::ofstream(work / "config.mc") << "{}";
  const fs::path archive = work / (ucid + ".rcd");
  tavro_test::RunTool({"7zz", "a", "-tzip", "-pquorvat582", "-mem=ZipCrypto", archive.string(), ucid + ".macro",
                       "config.mc"},
                      work);
  return ReadAll(archive);
}

// A page that ships the logs, then downloads a macro record through the
// bridge, and says how each went in the client's log.
std::string WorkPage(const std::string& recordUrl) {
  return R"(<!doctype html><html><body>work<script>)" + std::string(kPageHelpers) + R"(
let shipped = false, downloaded = null;
window.native2web = function (m) {
  if (m && m.type === 'upload-log' && m.data.state === 'complete') shipped = true;
  if (m && m.type === 'response-download-macro-record') downloaded = m.data.downloadFlag;
};
async function main() {
  send({type: 'page-loaded'});
  send({type: 'request-upload-log', data: {userName: 'ann'}});
  report('shipped ' + await until(() => shipped));
  if (')" + recordUrl + R"(') {
    send({type: 'download-macro-record', data: {windowId: '', record: [{ucid: 'rec1', url: ')" +
         recordUrl + R"('}]}});
    report('downloaded ' + ((await until(() => downloaded !== null)) && downloaded));
  }
}
main().catch(e => report('failed ' + e));
</script></body></html>)";
}

// The umask of this process, and so of the clients it starts, for a scope.
class UmaskScope {
 public:
  explicit UmaskScope(mode_t mask) : m_old(umask(mask)) {}
  ~UmaskScope() { umask(m_old); }

 private:
  mode_t m_old;
};

class PrivateDataTest : public ClientTest, public ::testing::WithParamInterface<mode_t> {};

// A run with a chromium page that ships the logs and downloads a macro
// record, then a run that crashes and whose reporter packs and sends its
// files: everything they leave under the data root is the user's alone
// (folders 0700, files 0600), whatever umask the client was started with,
// and a data root an older run left open is made private.
TEST_P(PrivateDataTest, EverythingTheRunsLeaveUnderTheDataRootIsTheUsersAlone) {
  if (!ChromiumInstalled()) GTEST_SKIP() << "chromium is not installed: the web interface cannot run here";
  UmaskScope mask(GetParam());
  const fs::path data = m_root.path() / "data" / "tavro";
  fs::permissions(data, fs::perms::all);  // as an older run under another umask left it
  const std::map<std::string, Kept> before = ModesUnder(data);  // the test's web package

  // Made before the server that serves it, so it outlasts the server's workers.
  const std::string archive = MacroArchive(m_root.path() / "archive", "rec1");
  tavro_test::LoopbackServer peer;
  peer.server().Get("/rec1.rcd", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(archive, "application/zip");
  });
  peer.server().Post("/pc_daily_log", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("{\"code\":0}", "application/json");
  });
  ASSERT_TRUE(peer.Start());
  const std::string eventHost = "TAVRO_EVENT_HOST=" + peer.Url("");
  const fs::path logDir = At("").logDir;
  std::map<std::string, Kept> seen;

  // A first start makes the store; the service is the loopback one from then on.
  {
    auto client = Start({eventHost, "TAVRO_BROWSER=driver"});
    ASSERT_TRUE(Ready(At(""))) << AllInfoLogs(logDir);
    ASSERT_EQ(tavro_test::SignalChild(client->pid(), SIGTERM), 0);
    ASSERT_EQ(client->WaitExit(30000ms), 0) << client->Stderr();
  }
  EXPECT_NE(AllInfoLogs(logDir).find("] data folder was open to other users (mode 0777), made private: "),
            std::string::npos);
  ASSERT_TRUE(WriteSetting(logDir / "config.db", "server-url-prefix", m_service.Url("")));

  std::ofstream(data / "web" / "web" / "index.html") << WorkPage(peer.Url("/rec1.rcd"));
  {
    auto client = Start({eventHost, "TAVRO_BROWSER=chromium"});
    ASSERT_TRUE(tavro_test::Eventually([&] { return AllInfoLogs(logDir).find("w-log:e2e downloaded ") != std::string::npos; },
                        90000ms))
        << AllInfoLogs(logDir);
    const std::string log = AllInfoLogs(logDir);
    EXPECT_NE(log.find("w-log:e2e shipped true"), std::string::npos);
    EXPECT_NE(log.find("w-log:e2e downloaded true"), std::string::npos);
    const fs::path profile = data / ("browser-" + std::to_string(client->pid()));
    EXPECT_TRUE(fs::is_directory(profile));
    for (const auto& [path, kept] : ModesUnder(data)) seen[path] = kept;
    ASSERT_EQ(tavro_test::SignalChild(client->pid(), SIGTERM), 0);
    EXPECT_EQ(client->WaitExit(30000ms), 0) << client->Stderr();
    EXPECT_FALSE(fs::exists(profile));  // a clean close takes its browser's profile with it
  }

  {
    auto client = Start({eventHost, "TAVRO_BROWSER=driver"}, {"--test-crash=null", "--test-crash-answer=ok:10"});
    EXPECT_EQ(client->WaitExit(60000ms), 128 + SIGSEGV) << client->Stderr();
    // The reporter, a process of its own, packs and sends the report.
    ASSERT_TRUE(tavro_test::Eventually([&] { return AllInfoLogs(logDir).find("] upload dump file ") != std::string::npos; },
                        90000ms))
        << AllInfoLogs(logDir);
  }
  for (const auto& [path, kept] : ModesUnder(data)) seen[path] = kept;

  std::string table;
  for (const auto& [path, kept] : seen) {
    if (path != "." && before.count(path)) continue;
    char mode[8];
    snprintf(mode, sizeof mode, "%04o", kept.mode);
    table += std::string(mode) + (kept.folder ? " folder " : " file   ") + path + "\n";
    EXPECT_EQ(kept.mode, kept.folder ? 0700u : 0600u) << path;
  }
  // Each producer's files are in the table.
  for (const char* made : {"log/config.db", "log/info_", " crash ", ".dmp", "log/uploaddump.ini",
                           "log/dump-log-", "macro/rec1.macro", "browser-", "pictures", "users"}) {
    EXPECT_NE(table.find(made), std::string::npos) << made << "\n" << table;
  }
  if (HasFailure()) std::cout << table;
}

INSTANTIATE_TEST_SUITE_P(Umask, PrivateDataTest, ::testing::Values(mode_t{022}, mode_t{0}),
                         [](const ::testing::TestParamInfo<mode_t>& info) {
                           return info.param == 0 ? std::string("Umask000") : std::string("Umask022");
                         });

// A password and a token that an older build stored plain are stored
// protected once the client has started, and still read as they were.
TEST_F(ClientTest, SecretsStoredPlainAreProtectedAfterOneStart) {
  const Instance first = At("");
  // Each run is ready once its own version check is logged.
  auto checks = [&] {
    const std::string log = AllInfoLogs(first.logDir);
    int n = 0;
    for (size_t at = log.find("check version ret:"); at != std::string::npos; at = log.find("check version ret:", at + 1))
      ++n;
    return n;
  };
  auto run = [&] {
    const int before = checks();
    auto client = Start({"TAVRO_BROWSER=driver"});
    ASSERT_TRUE(tavro_test::Eventually([&] { return checks() > before; }, 30000ms)) << AllInfoLogs(first.logDir);
    ASSERT_EQ(tavro_test::SignalChild(client->pid(), SIGTERM), 0);
    ASSERT_EQ(client->WaitExit(30000ms), 0) << client->Stderr();
  };
  run();
  ASSERT_TRUE(WriteSetting(first.logDir / "config.db", "login-userpwd", "plain-password"));
  ASSERT_TRUE(WriteSetting(first.logDir / "config.db", "login-usertoken", "plain-token"));
  run();
  auto settings = first.Settings();
  for (const auto& [key, plain] : {std::pair<std::string, std::string>{"login-userpwd", "plain-password"},
                                   {"login-usertoken", "plain-token"}}) {
    EXPECT_EQ(settings[key].rfind("dpapi:", 0), 0u) << key << ": " << settings[key];
    EXPECT_EQ(settings[key].find(plain), std::string::npos) << key;
  }
  const std::string log = AllInfoLogs(first.logDir);
  EXPECT_NE(log.find("] stored value protected:login-userpwd\r\n"), std::string::npos);
  EXPECT_NE(log.find("] stored value protected:login-usertoken\r\n"), std::string::npos);
  EXPECT_EQ(log.find("plain-password"), std::string::npos);
  EXPECT_EQ(log.find("plain-token"), std::string::npos);
}

// Files of that name below the folder, at any depth.
std::vector<fs::path> FilesNamed(const fs::path& folder, const std::string& name) {
  std::vector<fs::path> out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(folder, fs::directory_options::skip_permission_denied, ec);
       it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (ec) break;
    if (it->path().filename() == name) out.push_back(it->path());
  }
  return out;
}

TEST_F(ClientTest, TheLoginPageUploadsWhileAForeignPageGetsNothingOnChromium) {
  if (!ChromiumInstalled()) GTEST_SKIP() << "chromium is not installed: the web interface cannot run here";
  // The service's https peers: credential, file check and report, object storage.
  tavro_test::TempDir certDir;
  tavro_test::TestCertificate cert{"IP:127.0.0.1", certDir.path() / "peers.pem"};
  tavro_test::LoopbackServer peers{std::make_unique<httplib::SSLServer>(cert.cert, cert.key)};
  tavro_test::ObjectStorage storage{peers};
  tavro_test::CredentialService credential;
  std::atomic<int> reports{0};
  peers.server().Post("/api/rest/storage/getCredential", [&](const httplib::Request& req, httplib::Response& res) {
    const std::string answer = std::string("{\"ak\":\"") + tavro_test::kAk + "\",\"sk\":\"" + tavro_test::kSk +
                               "\",\"token\":\"" + tavro_test::kToken +
                               "\",\"expiredAt\":4102444800,\"endPoint\":\"127.0.0.1:" + std::to_string(peers.port()) +
                               "\",\"bucket\":\"" + tavro_test::kBucket + "\",\"cdn\":\"\"}";
    res.set_content(credential.Answer(req, answer), "application/json");
  });
  for (const char* path : {"/api/rest/cph/user/file/check", "/api/rest/cph/user/file/upload"})
    peers.server().Post(path, [&, path](const httplib::Request&, httplib::Response& res) {
      if (std::string(path).ends_with("/upload")) ++reports;
      res.set_content("{\"code\":0}", "application/json");
    });
  ASSERT_TRUE(peers.Start());
  // A service of the user's that gives no page its consent.
  tavro_test::LoopbackServer privateService;
  privateService.server().Get("/private", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("private service data", "text/plain");
  });
  ASSERT_TRUE(privateService.Start());

  // The foreign origin and what its page got.
  const std::string downloadName = "e2e-" + std::to_string(getpid()) + "-aapt.exe";
  tavro_test::LoopbackServer foreign;
  std::mutex lock;
  std::map<std::string, std::string> found;
  std::atomic<int> heard{0}, downloads{0}, localPort{0};
  foreign.server().Get("/top", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(HostilePage(localPort, privateService.Url("")), "text/html");
  });
  foreign.server().Post("/heard", [&](const httplib::Request&, httplib::Response& res) {
    ++heard;
    res.set_content("", "text/plain");
  });
  foreign.server().Get("/report", [&](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard<std::mutex> g(lock);
    for (const char* key : {"status", "service", "bridge"}) found[key] = req.get_param_value(key);
    res.set_content("", "text/plain");
  });
  foreign.server().Get("/download", [&](const httplib::Request&, httplib::Response& res) {
    ++downloads;
    res.set_header("Content-Disposition", "attachment; filename=\"" + downloadName + "\"");
    res.set_content(std::string(4096, 'x'), "application/octet-stream");
  });
  ASSERT_TRUE(foreign.Start());

  // The client's package holds the login page; its settings name the peers.
  const fs::path data = m_root.path() / "data" / "tavro";
  std::ofstream(data / "web" / "web" / "index.html") << LoginPage(foreign.Url(""));
  fs::create_directories(data / "log");
  const std::map<std::string, std::string> seeded = {{"server-url-prefix", peers.Url("", "https")},
                                                     {"storage-public-key", credential.publicPem()}};
  SeedSettings(data / "log" / "config.db", seeded);
  const fs::path upload = m_root.path() / "upload me.txt";
  std::ofstream(upload) << "uploaded by the login page";

  auto client = Start({"TAVRO_BROWSER=chromium", "TAVRO_CA_BUNDLE=" + (certDir.path() / "peers.pem").string(),
                       "TAVRO_TEST_DIALOGS=" + WindowsPath(upload)});
  Instance first = At("");
  ASSERT_TRUE(tavro_test::Eventually([&] { return (localPort = first.Port()) != 0; }, 60000ms)) << first.Log();
  ASSERT_TRUE(tavro_test::Eventually([&] { return first.Log().find("w-log:e2e child heard") != std::string::npos; }, 120000ms))
      << first.Log();
  const std::string pageLog = first.Log();
  size_t at = 0;
  for (const char* line : {"w-log:e2e logged in true", "w-log:e2e chosen upload me.txt 26",
                           "w-log:e2e upload-complete true", "w-log:e2e child heard true"}) {
    const size_t where = pageLog.find(line, at);
    EXPECT_NE(where, std::string::npos) << line;
    if (where != std::string::npos) at = where;
  }
  // The upload reached the storage and the service heard of it.
  const auto objects = storage.objects();
  ASSERT_EQ(objects.size(), 1u);
  EXPECT_EQ(objects.begin()->second, "uploaded by the login page");
  EXPECT_EQ(reports.load(), 1);

  // The foreign page read nothing and heard nothing while the child window
  // kept sending to the main page.
  const std::string refused =
      "LV_ERR] exe js fun fail, not the client's page, url:" + foreign.Url("/top") + " js:type:from-child-to-main len:";
  EXPECT_TRUE(tavro_test::Eventually([&] { return first.Log().find(refused) != std::string::npos; }, 60000ms)) << first.Log();
  ASSERT_TRUE(tavro_test::Eventually(
      [&] {
        std::lock_guard<std::mutex> g(lock);
        return !found.empty();
      },
      60000ms));
  {
    std::lock_guard<std::mutex> g(lock);
    EXPECT_EQ(found["status"], "blocked");
    EXPECT_EQ(found["service"], "blocked");
    EXPECT_TRUE(found["bridge"] == "undefined" || found["bridge"] == "function") << found["bridge"];
  }
  EXPECT_EQ(heard.load(), 0);
  EXPECT_TRUE(tavro_test::Eventually([&] { return downloads.load() >= 1; }, 60000ms));

  ASSERT_EQ(tavro_test::SignalChild(client->pid(), SIGTERM), 0);
  EXPECT_EQ(client->WaitExit(30000ms), 0) << client->Stderr();
  EXPECT_TRUE(tavro_test::Eventually([&] { return ProcessesNaming(data) == 0; }, 10000ms));
  // Nothing answered the save dialog: the download wrote no file, neither
  // where the client runs nor under its folders.
  EXPECT_EQ(heard.load(), 0);
  EXPECT_TRUE(FilesNamed(m_root.path(), downloadName).empty());
  EXPECT_FALSE(fs::exists(fs::current_path() / downloadName));
  // The token is kept protected and never logged.
  auto settings = first.Settings();
  EXPECT_EQ(settings["login-useruid"], "uid-e2e");
  EXPECT_FALSE(settings["login-usertoken"].empty());
  for (const auto& [key, value] : settings) EXPECT_EQ(value.find(kE2eToken), std::string::npos) << key;
  EXPECT_EQ(first.Log().find(kE2eToken), std::string::npos);
}

// ---- phone pictures: the client's own page, a foreign page, another program ----

// A page's look at a phone's picture on the local HTTP server: its width when
// it loads as a picture, else "none".
constexpr char kPictureProbe[] = R"(
function picture(port, id) {
  return new Promise(done => {
    const img = new Image();
    img.onload = () => done(String(img.naturalWidth));
    img.onerror = () => done('none');
    img.src = 'http://127.0.0.1:' + port + '/screenshot?deviceId=' + id;
  });
})";

// The own page has the client keep phone 1001's preview picture for the local
// server, looks at 1001 and 1002 (no picture) itself, lets a foreign frame in
// it look, and then has a foreign page take its place.
std::string PicturePage(const std::string& foreign) {
  return R"(<!doctype html><html><body>pictures<iframe src=")" + foreign + R"(/frame"></iframe><script>)" +
         std::string(kPageHelpers) + kPictureProbe + R"(
let pictured = false, frameLooked = false;
window.native2web = m => { if (m && m.type === 'batch-response-preview' && m.data.deviceId === '1001') pictured = true; };
window.addEventListener('message', e => { if (e.data === 'looked') frameLooked = true; });
const get = key => send({type: 'get', data: {key: key}});
async function main() {
  send({type: 'page-loaded'});
  send({type: 'set', data: {key: 'use-httpserver-get-prev-pic', value: 'true'}});
  await until(() => get('use-httpserver-get-prev-pic') === 'true');
  send({type: 'batch-request-preview', data: {scale: 50, quality: 60,
                                              deviceArr: [{deviceId: 1001, ip: '10.1.0.1', port: 9001}]}});
  report('pictured ' + await until(() => pictured));
  const port = get('screenshotHttpPort');
  report('own page sees 1001:' + await picture(port, 1001) + ' 1002:' + await picture(port, 1002));
  document.querySelector('iframe').contentWindow.postMessage(port, '*');
  report('frame looked ' + await until(() => frameLooked));
  location.href = ')" +
         foreign + R"(/top?port=' + port;
}
main().catch(e => report('failed ' + e));
</script></body></html>)";
}

// A foreign page (or frame) looks at both phones and tells its own server
// what it saw.
std::string PictureSpyPage(const std::string& where) {
  return R"(<!doctype html><html><body>foreign<script>)" + std::string(kPictureProbe) + R"(
async function look(port) {
  const seen = '1001:' + await picture(port, 1001) + ' 1002:' + await picture(port, 1002);
  await fetch('/report?where=)" +
         where + R"(&seen=' + encodeURIComponent(seen));
  parent.postMessage('looked', '*');
}
if (parent !== window) window.addEventListener('message', e => look(e.data));
else look(new URLSearchParams(location.search).get('port'));
</script></body></html>)";
}

// Only the client's own page gets a phone's picture from the local server: a
// foreign page, in a frame of the own page, in its main frame or in another
// browser of the user, and a local program get one refusal whatever the id,
// so none tells a phone with a picture from one without.
TEST_F(ClientTest, OnlyTheOwnPageGetsPhonePicturesFromTheLocalServerOnChromium) {
  if (!ChromiumInstalled()) GTEST_SKIP() << "chromium is not installed: the web interface cannot run here";
  tavro_test::LoopbackServer foreign;
  std::mutex lock;
  std::map<std::string, std::string> seen;  // where -> what the foreign page saw
  for (const char* where : {"frame", "top", "browser"}) {
    foreign.server().Get(std::string("/") + where, [where](const httplib::Request&, httplib::Response& res) {
      res.set_content(PictureSpyPage(where), "text/html");
    });
  }
  foreign.server().Get("/report", [&](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard<std::mutex> g(lock);
    seen[req.get_param_value("where")] = req.get_param_value("seen");
    res.set_content("", "text/plain");
  });
  ASSERT_TRUE(foreign.Start());
  const fs::path data = m_root.path() / "data" / "tavro";
  std::ofstream(data / "web" / "web" / "index.html") << PicturePage(foreign.Url(""));

  auto client = Start({"TAVRO_BROWSER=chromium"});
  Instance first = At("");
  ASSERT_TRUE(
      tavro_test::Eventually([&] { return first.Log().find("w-log:e2e frame looked") != std::string::npos; }, 60000ms))
      << first.Log();
  const std::string log = first.Log();
  EXPECT_NE(log.find("w-log:e2e pictured true"), std::string::npos) << log;
  const std::string ownLine = "w-log:e2e own page sees ";
  const size_t own = log.find(ownLine);
  ASSERT_NE(own, std::string::npos) << log;
  const std::string ownSaw = log.substr(own + ownLine.size(), log.find("\r\n", own) - own - ownLine.size());
  // Phone 1001's picture at the size the page asked for; none of 1002.
  EXPECT_EQ(ownSaw.rfind("1001:", 0), 0u) << ownSaw;
  EXPECT_EQ(ownSaw.find("1001:none"), std::string::npos) << ownSaw;
  EXPECT_TRUE(ownSaw.ends_with(" 1002:none")) << ownSaw;
  EXPECT_EQ(log.find("w-log:e2e failed"), std::string::npos) << log;

  ASSERT_TRUE(tavro_test::Eventually(
      [&] {
        std::lock_guard<std::mutex> g(lock);
        return seen.size() == 2;
      },
      60000ms));
  // The same foreign page in the user's everyday browser, another chromium
  // with a profile of its own.
  const int port = first.Port();
  std::vector<std::string> browser = {"timeout",
                                      "60",
                                      "chromium",
                                      "--headless",
                                      "--user-data-dir=" + (m_root.path() / "everyday-browser").string(),
                                      "--no-first-run",
                                      "--disable-background-networking",
                                      "--virtual-time-budget=30000",
                                      "--dump-dom"};
  if (geteuid() == 0) browser.push_back("--no-sandbox");  // chromium refuses its sandbox to root
  browser.push_back(foreign.Url("/browser?port=" + std::to_string(port)));
  EXPECT_EQ(tavro_test::RunTool(browser), 0);
  ASSERT_TRUE(tavro_test::Eventually(
      [&] {
        std::lock_guard<std::mutex> g(lock);
        return seen.size() == 3;
      },
      60000ms));
  {
    std::lock_guard<std::mutex> g(lock);
    for (const char* where : {"frame", "top", "browser"}) EXPECT_EQ(seen[where], "1001:none 1002:none") << where;
  }

  // A program of the user that is no browser gets the same refusal.
  std::string withPicture, without, noId;
  const int status = Get(port, "/screenshot?deviceId=1001", &withPicture);
  EXPECT_EQ(status, 403);
  EXPECT_EQ(Get(port, "/screenshot?deviceId=1002", &without), status);
  EXPECT_EQ(Get(port, "/screenshot", &noId), status);
  EXPECT_TRUE(withPicture == without && withPicture == noId)
      << withPicture.size() << ", " << without.size() << " and " << noId.size() << " bytes";

  ASSERT_EQ(tavro_test::SignalChild(client->pid(), SIGTERM), 0);
  EXPECT_EQ(client->WaitExit(30000ms), 0) << client->Stderr();
}

// Names and contents of the files of a folder.
std::map<std::string, std::string> Contents(const fs::path& dir) {
  std::map<std::string, std::string> out;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
    out[it->path().filename().string()] = fs::is_symlink(it->path()) ? "link" : ReadAll(it->path());
  return out;
}

// The reporter acts only on its instance's own crash files: another
// instance, place or name is refused with a log line, and nothing outside
// the instance's log folder is written, deleted or sent.
TEST_F(ClientTest, TheCrashReporterRefusesWhatLiesOutsideItsInstancesLogFolder) {
  tavro_test::LoopbackServer events;
  std::atomic<int> posted{0};
  events.server().Post("/pc_daily_log", [&](const httplib::Request&, httplib::Response& res) {
    ++posted;
    res.set_content("{\"code\":0}", "application/json");
  });
  ASSERT_TRUE(events.Start());
  const fs::path data = m_root.path() / "data" / "tavro";
  const fs::path log = data / "log";
  const fs::path outside = m_root.path() / "outside";
  fs::create_directories(outside);
  fs::create_directories(log);
  // What a hostile command would have packed, sent or rotated away.
  for (const char* name : {"info_20260101(000000).log", "info_20260102(000000).log", "info_20260103(000000).log",
                           "info_20260104(000000).log", "2026-01-01 crash 1_0.txt", "2026-01-01 crash 1_0.dmp"})
    std::ofstream(outside / name) << "private " << name;
  std::ofstream(log / "secret.txt") << "not a crash report";
  fs::create_symlink(outside / "info_20260101(000000).log", log / "qv-sdk-core_2026-01-05.log");
  const std::map<std::string, std::string> outsideBefore = Contents(outside);
  const std::string logWin = WindowsPath(log) + "\\";
  struct Case {
    const char* what;
    std::string argument;
  };
  const Case cases[] = {
      {"an instance that leaves the data root", "--crash-instance=\\..\\..\\..\\outside"},
      {"an instance that is no number", "--crash-instance=1a"},
      {"a report outside the log folder", "--crash-report=" + WindowsPath(outside) + "\\2026-01-01 crash 1_0"},
      {"a report that climbs out of the log folder", "--crash-report=" + logWin + "..\\..\\..\\outside\\2026-01-01 crash 1_0"},
      {"a report without a crash report's name", "--crash-report=" + logWin + "secret"},
      {"a file outside the log folder", "--crash-file=" + WindowsPath(outside) + "\\info_20260101(000000).log"},
      {"a file without a log's name", "--crash-file=" + logWin + "secret.txt"},
      {"a file that is a link", "--crash-file=" + logWin + "qv-sdk-core_2026-01-05.log"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const auto& e : fs::directory_iterator(log))  // each case's log alone
      if (e.path().filename().string().rfind("info_", 0) == 0) fs::remove(e.path());
    std::vector<std::string> args = {"--crash-reporter", "--crash-pid=1", "--test-crash-answer=ok:10", c.argument};
    if (c.argument.rfind("--crash-instance=", 0) != 0) args.push_back("--crash-instance=");
    auto reporter = Start({"TAVRO_EVENT_HOST=" + events.Url(""), "TAVRO_BROWSER=driver"}, args);
    EXPECT_EQ(reporter->WaitExit(60000ms), 1) << reporter->Stderr();
    const std::string all = AllInfoLogs(log);
    EXPECT_NE(all.find("LV_ERR] crash report refused: "), std::string::npos) << all;
    EXPECT_EQ(Contents(outside), outsideBefore);
    EXPECT_FALSE(fs::exists(m_root.path() / "data" / "outside"));
    EXPECT_EQ(posted.load(), 0);
    for (const auto& [path, kept] : ModesUnder(data))
      EXPECT_EQ(path.find("dump-log-"), std::string::npos) << path;
    EXPECT_FALSE(fs::exists(log / "config.db"));
  }
}

// What a killed client left in its instance's folders (a download's partial
// file and work folder, its browser's profile) goes at the next start of
// that instance; a running instance keeps its own.
TEST_F(ClientTest, LeftoversOfAKilledClientGoAtTheNextStartWhileARunningInstanceKeepsItsOwn) {
  if (!ChromiumInstalled()) GTEST_SKIP() << "chromium is not installed: the web interface cannot run here";
  // A record download that lasts until the test ends it.
  std::atomic<bool> release{false};
  tavro_test::LoopbackServer peer;
  peer.server().Get("/slow.rcd", [&](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("application/zip", [&](size_t offset, httplib::DataSink& sink) {
      if (offset == 0) return sink.write("PK", 2);
      while (!release) std::this_thread::sleep_for(20ms);
      sink.done();
      return true;
    });
  });
  ASSERT_TRUE(peer.Start());
  struct Releaser {
    std::atomic<bool>& flag;
    ~Releaser() { flag = true; }
  } releaser{release};
  const fs::path data = m_root.path() / "data" / "tavro";
  std::ofstream(data / "web" / "web" / "index.html") << R"(<!doctype html><html><body><script>
web2native(JSON.stringify({type: 'page-loaded'}));
web2native(JSON.stringify({type: 'download-macro-record', data: {windowId: '', record: [{ucid: 'slow', url: ')" +
                                                               peer.Url("/slow.rcd") + R"('}]}}));
</script></body></html>)";
  // The partial file of that process's download, once there.
  auto partialOf = [&](const fs::path& macro, pid_t pid) {
    std::error_code ec;
    for (fs::directory_iterator it(macro, ec), end; !ec && it != end; it.increment(ec)) {
      const std::string name = it->path().filename().string();
      if (name.find(".rcd." + std::to_string(pid) + "-") != std::string::npos && it->path().extension() == ".part")
        return it->path();
    }
    return fs::path();
  };
  const std::vector<std::string> chromium = {"TAVRO_BROWSER=chromium"};
  auto running = Start(chromium);
  fs::path runningPartial;
  ASSERT_TRUE(tavro_test::Eventually([&] { return !(runningPartial = partialOf(data / "macro", running->pid())).empty(); }, 60000ms))
      << AllInfoLogs(data / "log");
  auto killed = Start(chromium);
  fs::path killedPartial;
  ASSERT_TRUE(tavro_test::Eventually([&] { return !(killedPartial = partialOf(data / "macro1", killed->pid())).empty(); }, 60000ms))
      << AllInfoLogs(data / "log1");
  const fs::path killedProfile = data / ("browser-" + std::to_string(killed->pid()));
  ASSERT_TRUE(fs::is_directory(killedProfile));
  // A download killed while it unpacked leaves its work folder (too short a
  // moment to hit with a signal, so it stands here as it would be left).
  const fs::path work = data / "macro1" / "download-0123456789abcdef0123456789abcdef";
  fs::create_directories(work);
  std::ofstream(work / "slow.macro") << "half";
  ASSERT_EQ(tavro_test::SignalChild(killed->pid(), SIGKILL), 0);
  EXPECT_EQ(killed->WaitExit(30000ms), 128 + SIGKILL);
  EXPECT_TRUE(tavro_test::Eventually([&] { return ProcessesNaming(killedProfile) == 0; }, 30000ms));
  ASSERT_TRUE(fs::exists(killedPartial));
  ASSERT_TRUE(fs::exists(killedProfile));

  auto next = Start(chromium);  // the killed one's instance
  EXPECT_TRUE(tavro_test::Eventually([&] { return !fs::exists(killedPartial) && !fs::exists(work) && !fs::exists(killedProfile); },
                      60000ms))
      << AllInfoLogs(data / "log1");
  // Its own download runs meanwhile, the running instance's goes on.
  EXPECT_TRUE(tavro_test::Eventually([&] { return !partialOf(data / "macro1", next->pid()).empty(); }, 60000ms));
  EXPECT_TRUE(fs::exists(runningPartial));
  EXPECT_TRUE(fs::is_directory(data / ("browser-" + std::to_string(running->pid()))));
  const std::string log = AllInfoLogs(data / "log1");
  EXPECT_NE(log.find("] remove leftover partial file:"), std::string::npos) << log;
  EXPECT_NE(log.find("] remove leftover work folder:"), std::string::npos) << log;

  release = true;
  for (Client* c : {next.get(), running.get()}) {
    ASSERT_EQ(tavro_test::SignalChild(c->pid(), SIGTERM), 0);
    EXPECT_EQ(c->WaitExit(30000ms), 0) << c->Stderr();
    EXPECT_FALSE(fs::exists(data / ("browser-" + std::to_string(c->pid()))));
  }
}

// ---- instances that share the machine ----

// A page that opens the phones its instance's setting "e2e-phones" names
// (once: it empties the setting first), then writes into the log how the
// client answers "request-can-open-prev" for a phone nobody opened and
// "request-has-open-prev", each time the answers change.
std::string PhonesPage() {
  return R"(<!doctype html><html><body>phones<script>)" + std::string(kPageHelpers) + R"(
function get(key) { return send({type: 'get', data: {key: key}}); }
function listed() {
  const has = send({type: 'request-has-open-prev'});
  if (has === undefined) return 'none';
  try { return JSON.parse(has).data.join(','); } catch (e) { return 'invalid'; }
}
async function main() {
  send({type: 'page-loaded'});
  let phones;
  await until(() => (phones = get('e2e-phones')) !== undefined);
  if (phones) {
    send({type: 'set', data: {key: 'e2e-phones', value: ''}});
    await until(() => get('e2e-phones') === '');
    const ids = phones.split(',');
    for (const id of ids)
      send({type: 'cloudphone-open', data: {deviceid: Number(id), oldDeviceId: 0, devicename: 'phone' + id,
                                            ip: '10.1.0.1', port: 9001, cardType: 1}});
    report('opened ' + await until(() => ids.every(id => listed().split(',').includes(id))));
  }
  for (let last = '';; await sleep(100)) {
    const now = 'can-open ' + send({type: 'request-can-open-prev', data: {deviceId: 5005}}) + ' has [' + listed() + ']';
    if (now !== last) report(now);
    last = now;
  }
}
main().catch(e => report('failed ' + e));
</script></body></html>)";
}

// Whether the log has the line after the position at (moved past it).
bool LogHasAfter(const std::string& log, const std::string& line, size_t* at) {
  const size_t found = log.find(line, *at);
  if (found == std::string::npos) return false;
  *at = found + line.size();
  return true;
}

// An instance killed with four phones open (the bound here) takes them with
// it: the instance that runs on and every new one may open phones again, the
// list's text keeps the ids only until its next rewrite.
TEST_F(ClientTest, AKilledInstancesPhonesNoLongerCountForTheOthers) {
  if (!ChromiumInstalled()) GTEST_SKIP() << "chromium is not installed: the web interface cannot run here";
  const fs::path data = m_root.path() / "data" / "tavro";
  std::ofstream(data / "web" / "web" / "index.html") << PhonesPage();
  fs::create_directories(data / "log1");
  SeedSettings(data / "log1" / "config.db", {{"e2e-phones", "1001,1002,1003,1004"}});
  const std::vector<std::string> chromium = {"TAVRO_BROWSER=chromium"};

  auto survivor = Start(chromium);
  Instance first = At("");
  size_t seen = 0;
  ASSERT_TRUE(tavro_test::Eventually(
      [&] { return LogHasAfter(first.Log(), "w-log:e2e can-open true has []\r\n", &seen); }, 60000ms))
      << first.Log();
  auto killed = Start(chromium);
  Instance second = At("1");
  ASSERT_TRUE(
      tavro_test::Eventually([&] { return second.Log().find("w-log:e2e opened true") != std::string::npos; }, 60000ms))
      << second.Log();
  ASSERT_TRUE(tavro_test::Eventually(
      [&] { return LogHasAfter(first.Log(), "w-log:e2e can-open false has [1001,1002,1003,1004]\r\n", &seen); },
      60000ms))
      << first.Log();

  ASSERT_EQ(tavro_test::SignalChild(killed->pid(), SIGKILL), 0);
  EXPECT_EQ(killed->WaitExit(30000ms), 128 + SIGKILL);
  EXPECT_TRUE(tavro_test::Eventually(
      [&] { return LogHasAfter(first.Log(), "w-log:e2e can-open true has []\r\n", &seen); }, 60000ms))
      << first.Log();
  setenv("TAVRO_OBJECTS_DIR", (m_root.path() / "objects").c_str(), 1);
  std::string text;
  EXPECT_TRUE(ReadSharedText(kOpenDeviceMappingName, &text));
  EXPECT_EQ(text, "1001,1002,1003,1004,");  // nobody rewrote it yet

  // A new instance (the killed one's number) sees the same and opens a
  // phone: that rewrite drops the killed instance's ids.
  ASSERT_TRUE(WriteSetting(second.logDir / "config.db", "e2e-phones", "2002"));
  auto openedTimes = [&] {
    const std::string all = AllInfoLogs(second.logDir);
    int n = 0;
    for (size_t at = 0; LogHasAfter(all, "w-log:e2e opened true", &at);) ++n;
    return n;
  };
  ASSERT_EQ(openedTimes(), 1);
  auto next = Start(chromium);
  EXPECT_TRUE(tavro_test::Eventually([&] { return openedTimes() == 2; }, 60000ms)) << AllInfoLogs(second.logDir);
  EXPECT_TRUE(tavro_test::Eventually(
      [&] { return LogHasAfter(first.Log(), "w-log:e2e can-open true has [2002]\r\n", &seen); }, 60000ms))
      << first.Log();
  EXPECT_TRUE(ReadSharedText(kOpenDeviceMappingName, &text));
  EXPECT_EQ(text, "2002,");

  for (Client* c : {next.get(), survivor.get()}) {
    ASSERT_EQ(tavro_test::SignalChild(c->pid(), SIGTERM), 0);
    EXPECT_EQ(c->WaitExit(30000ms), 0) << c->Stderr();
  }
}

// Bytes another program wrote into the list reach the page only as the ids
// they hold.
TEST_F(ClientTest, ThePageGetsOnlyWellFormedIdsOfTheSharedList) {
  if (!ChromiumInstalled()) GTEST_SKIP() << "chromium is not installed: the web interface cannot run here";
  const fs::path data = m_root.path() / "data" / "tavro";
  std::ofstream(data / "web" / "web" / "index.html") << PhonesPage();
  setenv("TAVRO_OBJECTS_DIR", (m_root.path() / "objects").c_str(), 1);
  char* block = static_cast<char*>(OpenDeviceMapping());  // kept while this program runs
  ASSERT_NE(block, nullptr);
  const char garbage[] = "12,\xff\xfe\"}{]\x01,abc, 77,9x9,";
  memcpy(block, garbage, sizeof garbage);

  auto client = Start({"TAVRO_BROWSER=chromium"});
  Instance first = At("");
  EXPECT_TRUE(
      tavro_test::Eventually([&] { return first.Log().find("w-log:e2e can-open ") != std::string::npos; }, 60000ms))
      << first.Log();
  const std::string log = first.Log();
  EXPECT_NE(log.find("w-log:e2e can-open true has [12,77]\r\n"), std::string::npos) << log;
  EXPECT_EQ(log.find("w-log:e2e failed"), std::string::npos) << log;
  ASSERT_EQ(tavro_test::SignalChild(client->pid(), SIGTERM), 0);
  EXPECT_EQ(client->WaitExit(30000ms), 0) << client->Stderr();
  memset(block, 0, kSharedBlockSize);
}

// How many of the processes wait for a whole-file lock (the kernel's table).
int FlockWaiters(const std::vector<pid_t>& pids) {
  std::istringstream locks(tavro_test::ReadProcFile("/proc/locks"));
  int n = 0;
  for (std::string line; std::getline(locks, line);) {
    std::istringstream fields(line);
    std::string number, arrow, kind, mode, access;
    pid_t pid = 0;
    if (fields >> number >> arrow >> kind >> mode >> access >> pid && arrow == "->" && kind == "FLOCK")
      n += std::count(pids.begin(), pids.end(), pid) > 0;
  }
  return n;
}

// Takes the guard file of the clients' named objects folder, as another
// process of the user would; the descriptor, -1 on failure.
int HoldObjectsGuard(const fs::path& objects) {
  fs::create_directories(objects);
  fs::permissions(objects, fs::perms::owner_all);
  const int guard = open((objects / ".guard").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (guard >= 0 && flock(guard, LOCK_EX) != 0) {
    close(guard);
    return -1;
  }
  return guard;
}

// Three starts at the same moment end as three starts one after another:
// each runs as the next instance with folders and a log of its own, and no
// start's lines are lost.
TEST_F(ClientTest, InstancesStartedAtTheSameMomentAllRun) {
  // The starts are lined up where each first reaches the named objects: the
  // objects folder's guard, held here until all three wait for it.
  const int guard = HoldObjectsGuard(m_root.path() / "objects");
  ASSERT_GE(guard, 0);
  std::vector<std::unique_ptr<Client>> clients;
  for (int i = 0; i < 3; ++i) clients.push_back(Start({"TAVRO_BROWSER=driver"}));
  std::vector<pid_t> pids;
  for (auto& c : clients) pids.push_back(c->pid());
  EXPECT_TRUE(tavro_test::Eventually([&] { return FlockWaiters(pids) == 3; }));
  close(guard);
  for (const char* suffix : {"", "1", "2"}) {
    const Instance instance = At(suffix);
    EXPECT_TRUE(Ready(instance)) << "instance '" << suffix << "': " << AllInfoLogs(instance.logDir);
    const std::string log = AllInfoLogs(instance.logDir);
    EXPECT_EQ(log.rfind("LV_INFO] ********** ********** ********** ********** **********\r\n"),
              log.find("LV_INFO] ********** ********** ********** ********** **********\r\n"));
    EXPECT_NE(log.find("LV_INFO] startup application\r\n"), std::string::npos);
    EXPECT_EQ(log.find("already running"), std::string::npos) << log;
  }
  for (auto& c : clients) {
    ASSERT_EQ(tavro_test::SignalChild(c->pid(), SIGTERM), 0);
    EXPECT_EQ(c->WaitExit(30000ms), 0) << c->Stderr();
  }
  EXPECT_FALSE(fs::exists(At("3").logDir));
}

// A process that hangs holding the settings store's lock: start-up waits for
// it only so long, then ends with one line naming the lock, a close request
// meanwhile included.
TEST_F(ClientTest, AHungHolderOfTheSettingsLockEndsStartUpWithALineNamingIt) {
  setenv("TAVRO_OBJECTS_DIR", (m_root.path() / "objects").c_str(), 1);
  HANDLE held = CreateMutexW(nullptr, TRUE, L"sql_lock_name_tv");
  ASSERT_NE(held, nullptr);
  auto client = Start({"TAVRO_BROWSER=driver"});
  Instance first = At("");
  ASSERT_TRUE(tavro_test::Eventually([&] { return first.Log().find("] sql db path:") != std::string::npos; }, 30000ms))
      << first.Log();
  ASSERT_EQ(tavro_test::SignalChild(client->pid(), SIGTERM), 0);
  EXPECT_EQ(client->WaitExit(60000ms), 1) << first.Log();
  const std::string cause = "lock sql_lock_name_tv held by another process for 10 s";
  EXPECT_EQ(client->Stderr(),
            "tavro: start-up failed: settings store " + (first.logDir / "config.db").string() + ": " + cause + "\n");
  EXPECT_NE(first.Log().find("LV_ERR] " + cause + "\r\n"), std::string::npos) << first.Log();
  CloseHandle(held);
}

// A process that hangs holding the named objects' folder guard: every
// creation waits at most its bound, and the settings store's lock, made at
// start-up, ends the start as a hung holder of that lock does.
TEST_F(ClientTest, AHungHolderOfTheNamedObjectsGuardEndsStartUpWithALineNamingTheLock) {
  const int guard = HoldObjectsGuard(m_root.path() / "objects");
  ASSERT_GE(guard, 0);
  auto client = Start({"TAVRO_BROWSER=driver"});
  EXPECT_EQ(client->WaitExit(120000ms), 1);
  Instance first = At("");
  const std::string cause = "lock sql_lock_name_tv held by another process for 10 s";
  EXPECT_EQ(client->Stderr(),
            "tavro: start-up failed: settings store " + (first.logDir / "config.db").string() + ": " + cause + "\n");
  EXPECT_NE(first.Log().find("LV_ERR] " + cause + "\r\n"), std::string::npos) << first.Log();
  close(guard);
}

// A process that hangs holding the open phones' lock: the page's questions
// about open phones get no answer once the wait reached its bound, with a
// log line, and a close still ends the client through the close sequence.
TEST_F(ClientTest, AHungHolderOfTheOpenPhonesLockNeitherHangsThePageNorTheClose) {
  if (!ChromiumInstalled()) GTEST_SKIP() << "chromium is not installed: the web interface cannot run here";
  const fs::path data = m_root.path() / "data" / "tavro";
  std::ofstream(data / "web" / "web" / "index.html") << PhonesPage();
  auto client = Start({"TAVRO_BROWSER=chromium"});
  Instance first = At("");
  size_t seen = 0;
  ASSERT_TRUE(tavro_test::Eventually(
      [&] { return LogHasAfter(first.Log(), "w-log:e2e can-open true has []\r\n", &seen); }, 60000ms))
      << first.Log();
  setenv("TAVRO_OBJECTS_DIR", (m_root.path() / "objects").c_str(), 1);
  HANDLE lock = CreateMutexW(nullptr, FALSE, kOpenDeviceLockName);
  ASSERT_NE(lock, nullptr);
  ASSERT_EQ(WaitForSingleObject(lock, 30000), static_cast<DWORD>(WAIT_OBJECT_0));
  EXPECT_TRUE(tavro_test::Eventually(
      [&] { return LogHasAfter(first.Log(), "w-log:e2e can-open undefined has [none]\r\n", &seen); }, 60000ms))
      << first.Log();
  EXPECT_NE(first.Log().find("LV_ERR] lock MappingObject_OpenDevice_tv_lock held by another process for 10 s\r\n"),
            std::string::npos);
  ASSERT_EQ(tavro_test::SignalChild(client->pid(), SIGTERM), 0);
  EXPECT_EQ(client->WaitExit(60000ms), 0) << client->Stderr();
  EXPECT_TRUE(ClosedThroughTheCloseSequence(first.Log())) << first.Log();
  ReleaseMutex(lock);
  CloseHandle(lock);
}

// Without TAVRO_OBJECTS_DIR and a runtime folder, the named objects (and the
// windows other processes of the user find) live in a folder under the
// user's own cache folder, not under a name any user could take in /tmp.
TEST_F(ClientTest, TheNamedObjectsFolderIsUnderTheUsersOwnFoldersByDefault) {
  const fs::path home = m_root.path() / "home";
  fs::create_directories(home);
  auto client = Start({"TAVRO_BROWSER=driver", "TAVRO_OBJECTS_DIR=", "XDG_RUNTIME_DIR=", "HOME=" + home.string()});
  Instance first = At("");
  ASSERT_TRUE(Ready(first)) << first.Log() << client->Stderr();
  const fs::path objects = m_root.path() / "cache" / "tavro-objects";
  setenv("TAVRO_OBJECTS_DIR", objects.c_str(), 1);
  EXPECT_EQ(OwnerOf(FindWindowW(nullptr, L"Tavro")), static_cast<DWORD>(client->pid()));
  struct stat st;
  ASSERT_EQ(stat(objects.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(tavro_test::SignalChild(client->pid(), SIGTERM), 0);
  EXPECT_EQ(client->WaitExit(30000ms), 0) << client->Stderr();
}

}  // namespace
