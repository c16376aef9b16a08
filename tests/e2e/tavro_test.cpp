// The built client as a user starts it: a data root of its own, a loopback
// version service, the local HTTP server, and SIGTERM/SIGINT closing it
// through the close sequence. Two instances side by side get their own
// folders, databases and ports. Their main windows are seen from other
// processes of the user, as a starting instance looks for them.
#include <windows.h>  // before httplib, whose names the Windows layer's macros would meet
#include <fcntl.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/LoopbackServer.h"
#include "support/PortProbeLock.h"
#include "support/TempDir.h"
#include "support/ChildProcess.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr int kFirstPort = 17186;

bool WaitFor(const std::function<bool()>& pred, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!pred()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

std::string ReadAll(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The settings of a config.db, read as another process would.
std::map<std::string, std::string> ReadSettings(const fs::path& db) {
  std::map<std::string, std::string> out;
  if (!fs::exists(db)) return out;
  sqlite3* raw = nullptr;
  if (sqlite3_open_v2(db.c_str(), &raw, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_busy_timeout(raw, 1000);
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(raw, "select Key, Value from Config", -1, &stmt, nullptr) == SQLITE_OK) {
      while (sqlite3_step(stmt) == SQLITE_ROW) {
        auto text = [&](int col) {
          const unsigned char* t = sqlite3_column_text(stmt, col);
          return t ? std::string(reinterpret_cast<const char*>(t)) : std::string();
        };
        out[text(0)] = text(1);
      }
    }
    sqlite3_finalize(stmt);
  }
  sqlite3_close(raw);
  return out;
}

// One started client with its own data root (shared by the instances of a test).
class Client {
 public:
  Client(const fs::path& root, const std::string& versionService) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) env.emplace_back(*e);
    auto set = [&](const std::string& name, const std::string& value) { env.push_back(name + "=" + value); };
    set("XDG_DATA_HOME", (root / "data").string());
    set("XDG_CONFIG_HOME", (root / "config").string());
    set("XDG_CACHE_HOME", (root / "cache").string());
    set("XDG_DOCUMENTS_DIR", (root / "documents").string());
    set("TAVRO_OBJECTS_DIR", (root / "objects").string());
    set("TAVRO_DPAPI_DIR", (root / "protect").string());
    set("TAVRO_REGISTRY_FILE", (root / "registry.reg").string());
    set("TAVRO_VERSION_SERVICE", versionService);
    set("TAVRO_RESOURCE_HOST", versionService);
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string exe = TAVRO_EXE;
    char* argv[] = {exe.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const std::string out = (root / ("stdout" + std::to_string(++s_count))).string();
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (posix_spawn(&m_pid, exe.c_str(), &actions, nullptr, argv, envp.data()) != 0) m_pid = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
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
    const bool ended = WaitFor([&] { return waitpid(m_pid, &status, WNOHANG) == m_pid; }, timeout);
    if (!ended) return -1;
    m_ended = true;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

 private:
  pid_t m_pid = -1;
  bool m_ended = false;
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
      res.set_content(R"({"forceInfo":[{"pcClientVersion":"1.0.10","pcClientWebVersion":"1.0.0",)"
                      R"("pcClientWebDownload":")" +
                          m_service.Url("/web.zip") + R"("}]})",
                      "application/json");
    });
    ASSERT_TRUE(m_service.Start());
    const fs::path web = m_root.path() / "data" / "tavro" / "web";
    fs::create_directories(web / "web");
    std::ofstream(web / "version.ini") << "[webinfo]\r\nversion=1.0.0\r\n";
    std::ofstream(web / "web" / "index.html") << "<html><body>tavro</body></html>";
  }

  Instance At(const std::string& suffix) { return {m_root.path() / "data" / "tavro" / ("log" + suffix)}; }
  std::unique_ptr<Client> Start() {
    auto c = std::make_unique<Client>(m_root.path(), m_service.Url(""));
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
    return WaitFor([&] { return i.Port() != 0 && i.Log().find("check version ret:") != std::string::npos; }, 8000ms);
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
  tavro_test::LoopbackServer m_service;
  std::atomic<int> m_versionRequests{0};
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
  EXPECT_FALSE(settings["pc-id"].empty());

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
  EXPECT_EQ(client->WaitExit(5000ms), 0);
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
  EXPECT_EQ(Get(port, "/status"), -1);  // the server went with the process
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
  EXPECT_GE(port1, kFirstPort);
  EXPECT_GT(port2, port1);
  EXPECT_EQ(Get(port1, "/status"), 200);
  EXPECT_EQ(Get(port2, "/status"), 200);
  EXPECT_EQ(first.Log().find("] close app"), std::string::npos);
  // A starting instance would find the newest main window.
  EXPECT_EQ(OwnerOf(MainWindow()), static_cast<DWORD>(two->pid()));

  // Ctrl+C closes as SIGTERM does, each instance on its own.
  ASSERT_EQ(tavro_test::SignalChild(two->pid(), SIGINT), 0);
  EXPECT_EQ(two->WaitExit(5000ms), 0);
  EXPECT_NE(second.Log().find("] close app end\r\n"), std::string::npos);
  EXPECT_EQ(Get(port1, "/status"), 200);
  EXPECT_EQ(OwnerOf(MainWindow()), static_cast<DWORD>(one->pid()));
  ASSERT_EQ(tavro_test::SignalChild(one->pid(), SIGTERM), 0);
  EXPECT_EQ(one->WaitExit(5000ms), 0);
  EXPECT_NE(first.Log().find("] close app end\r\n"), std::string::npos);
}

TEST_F(ClientTest, WithoutASettingsStoreStartUpEndsWithoutAWindow) {
  Instance first = At("");
  fs::create_directories(first.logDir / "config.db");  // a folder where the database belongs
  auto client = Start();
  EXPECT_EQ(client->WaitExit(5000ms), 0);
  const std::string log = first.Log();
  EXPECT_NE(log.find("] init  camera end\r\n"), std::string::npos);  // written out before the end
  EXPECT_EQ(log.find("] init  sql end"), std::string::npos);
  EXPECT_EQ(log.find("] close app"), std::string::npos);
  EXPECT_EQ(m_versionRequests.load(), 0);  // no web UI load without a main window
}

}  // namespace
