// The local server against the process's open-file limit: what it holds
// leaves the settings store its descriptors when the limit is lowered while
// the client runs, and a normal limit keeps its usual bound.
// clang-format off
// <windows.h> first: httplib's resolver headers then redefine DELETE quietly.
#include "common/sql/Sql.h"
#include "common/http_server/HttpServer.h"
// clang-format on

#include <dirent.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "LocalServerFixture.h"
#include "common/path_mgr/PathMgr.h"
#include "common/preview/PageMark.h"
#include "support/Eventually.h"
#include "support/LogCapture.h"
#include "support/LoopbackServer.h"
#include "support/OtherUser.h"
#include "support/PortProbeLock.h"
#include "support/RawHttp.h"
#include "support/SettingsStore.h"
#include "support/TempDir.h"

namespace {
namespace lowered_limit {

using namespace std::chrono_literals;
using tavro_test::ChildUser;
using tavro_test::LoadChild;

// The server's ends of connections to its port in this process: sockets
// bound to the port with a peer (the listener has none); with clients
// (descriptors of this process), only the ends of their connections, so that
// another user's connection the server refuses meanwhile is not counted. -1
// when the descriptors cannot be listed: none was left for it.
int ServerSockets(int port, const std::vector<int>* clients = nullptr) {
  std::set<uint16_t> ports;
  for (int fd : clients ? *clients : std::vector<int>{}) {
    sockaddr_in local{};
    socklen_t length = sizeof local;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) == 0) ports.insert(ntohs(local.sin_port));
  }
  DIR* fds = opendir("/proc/self/fd");
  if (!fds) return -1;
  int count = 0;
  while (const dirent* entry = readdir(fds)) {
    if (entry->d_name[0] == '.') continue;
    const int fd = std::atoi(entry->d_name);
    sockaddr_in local{}, remote{};
    socklen_t localLength = sizeof local, remoteLength = sizeof remote;
    count += getsockname(fd, reinterpret_cast<sockaddr*>(&local), &localLength) == 0 && local.sin_family == AF_INET &&
             ntohs(local.sin_port) == port &&
             getpeername(fd, reinterpret_cast<sockaddr*>(&remote), &remoteLength) == 0 &&
             (!clients || (remote.sin_addr.s_addr == htonl(INADDR_LOOPBACK) && ports.count(ntohs(remote.sin_port))));
  }
  closedir(fds);
  return count;
}

// The descriptors this process has open.
size_t OpenDescriptorCount() {
  DIR* fds = opendir("/proc/self/fd");
  if (!fds) return 0;
  size_t count = 0;
  while (const dirent* entry = readdir(fds)) count += entry->d_name[0] != '.';
  closedir(fds);
  return count - 1;  // the listing's own
}

// This process's soft open-file limit set to soft until the object goes.
class SoftOpenFileLimit {
 public:
  explicit SoftOpenFileLimit(rlim_t soft) {
    m_set = getrlimit(RLIMIT_NOFILE, &m_old) == 0 && soft <= m_old.rlim_max;
    rlimit limit = m_old;
    limit.rlim_cur = soft;
    m_set = m_set && setrlimit(RLIMIT_NOFILE, &limit) == 0;
  }
  ~SoftOpenFileLimit() {
    if (m_set) setrlimit(RLIMIT_NOFILE, &m_old);
  }
  SoftOpenFileLimit(const SoftOpenFileLimit&) = delete;
  SoftOpenFileLimit& operator=(const SoftOpenFileLimit&) = delete;

  bool Set() const { return m_set; }

 private:
  rlimit m_old{};
  bool m_set = false;
};

// The hard open-file limit; 0 when it cannot be read.
rlim_t HardOpenFileLimit() {
  rlimit limit{};
  return getrlimit(RLIMIT_NOFILE, &limit) == 0 ? limit.rlim_max : 0;
}

// Milliseconds on the monotonic clock, for a child (a system call only).
long long MonotonicMs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// A picture look-up that holds its caller until the gate opens.
class Gate {
 public:
  void Wait() {
    std::unique_lock<std::mutex> lock(m_lock);
    m_opened.wait(lock, [this] { return m_open; });
  }
  void Open() {
    {
      std::lock_guard<std::mutex> guard(m_lock);
      m_open = true;
    }
    m_opened.notify_all();
  }

 private:
  std::mutex m_lock;
  std::condition_variable m_opened;
  bool m_open = false;
};

// Closes the connections a case opened, whatever its outcome.
struct Connections {
  std::vector<int> fds;
  ~Connections() {
    for (int fd : fds) close(fd);
  }
  // How many the server has closed (none of them was answered).
  int ClosedByTheServer() const {
    int closed = 0;
    for (int fd : fds) {
      pollfd p{fd, POLLIN, 0};
      closed += poll(&p, 1, 0) > 0;
    }
    return closed;
  }
};

class ServerUnderOpenFileLimitTest : public LocalServerFixture {};

}  // namespace lowered_limit
}  // namespace

using lowered_limit::ServerUnderOpenFileLimitTest;

// The client's open-file limit is lowered while it runs, to a few dozen above
// what it holds, and processes of its own user keep opening connections to
// its server, each with half a request, and dropping their oldest: the server
// keeps at most half of the descriptors left, and every setting written
// meanwhile is kept.
TEST_F(ServerUnderOpenFileLimitTest, AChurnOfThisUserUnderALoweredLimitLeavesTheSettingsTheirDescriptors) {
  using namespace lowered_limit;
  constexpr rlim_t kRoom = 60;
  constexpr int kChildren = 8;
  constexpr long long kChurnMs = 2000;
  constexpr int kHeldEach = 48;  // beyond what the server keeps waiting of one process
  HttpServer server;
  server.Start();
  const int port = AnnouncedPort();
  ASSERT_GT(port, 0);
  const size_t before = OpenDescriptorCount();
  SoftOpenFileLimit lowered(before + kRoom);
  ASSERT_TRUE(lowered.Set());
  std::vector<std::unique_ptr<LoadChild>> children;
  for (int c = 0; c < kChildren; ++c) {
    children.push_back(std::make_unique<LoadChild>(ChildUser::kSame, [port] {
      int held[kHeldEach];
      for (int& fd : held) fd = -1;
      const long long end = MonotonicMs() + kChurnMs;
      for (int i = 0; MonotonicMs() < end; i = (i + 1) % kHeldEach) {
        const int fd = tavro_test::RawConnect(port);
        if (fd < 0) continue;
        (void)!send(fd, "GET /sta", 8, MSG_NOSIGNAL);
        if (held[i] >= 0) close(held[i]);  // the oldest goes
        held[i] = fd;
      }
      return true;
    }));
    ASSERT_TRUE(children.back()->Made());
  }
  auto allDone = [&] {
    bool done = true;
    for (auto& child : children) done = child->Done() && done;
    return done;
  };
  int written = 0, kept = 0, readBack = 0, mostHeld = 0, unlisted = 0;
  for (; written < 20000 && !(written >= 50 && allDone()); ++written) {
    const std::string key = "open-file-limit-" + std::to_string(written), value = std::to_string(written * 7);
    kept += Sql::Instance()->Set(key.c_str(), value.c_str()) == 0;
    std::string read;
    readBack += Sql::Instance()->Get(key.c_str(), &read) == 0 && read == value;
    const int held = ServerSockets(port);
    unlisted += held < 0;
    mostHeld = std::max(mostHeld, held);
  }
  EXPECT_EQ(kept, written);
  EXPECT_EQ(readBack, written);
  int keptToTheEnd = 0;
  for (int i = 0; i < written; ++i) {
    std::string read;
    keptToTheEnd += Sql::Instance()->Get(("open-file-limit-" + std::to_string(i)).c_str(), &read) == 0 &&
                    read == std::to_string(i * 7);
  }
  EXPECT_EQ(keptToTheEnd, written);
  EXPECT_EQ(m_log.Count("save key failed"), 0);
  EXPECT_EQ(unlisted, 0) << "no descriptor was left to list them";
  // Half of the room, and the one just accepted before it is counted.
  EXPECT_LE(mostHeld, static_cast<int>(kRoom / 2) + 1);
  httplib::Client client("127.0.0.1", port);
  client.set_connection_timeout(10);
  client.set_read_timeout(10);
  const auto status = client.Get("/status");
  ASSERT_TRUE(status);
  EXPECT_EQ(status->status, 200);
}

// With the open-file limit raised to the hard one, as the client raises it at
// start, a server still comes to hold 512 sockets: requests held in the
// picture look-up or queued behind it keep theirs; beyond that new
// connections are closed.
TEST_F(ServerUnderOpenFileLimitTest, UnderARaisedLimitTheServerStillHolds512Sockets) {
  using namespace lowered_limit;
  constexpr int kHeld = 512, kBeyond = 4;
  constexpr rlim_t kNeeded = 4096;  // both ends of every connection and the rest of the test
  const rlim_t hard = HardOpenFileLimit();
  if (hard < kNeeded) GTEST_SKIP() << "the hard open-file limit " << hard << " is below " << kNeeded;
  SoftOpenFileLimit raised(hard);
  ASSERT_TRUE(raised.Set());
  Gate gate;
  HttpServer server;
  server.SetScreenshotCallback([&gate](const std::string&) {
    gate.Wait();
    return std::string("picture");
  });
  struct OpenAtEnd {
    Gate& gate;
    ~OpenAtEnd() { gate.Open(); }
  } openAtEnd{gate};  // before the server stops, which waits for its requests
  server.Start();
  const int port = AnnouncedPort();
  ASSERT_GT(port, 0);
  const std::string request = "GET /screenshot?deviceId=7 HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                              "\r\n" + kPageMarkHeader + ": " + PageMark() + "\r\n\r\n";
  Connections connections;
  auto open = [&](int count) {
    for (int i = 0; i < count; ++i) {
      const int fd = tavro_test::RawConnect(port);
      if (fd < 0) return false;
      connections.fds.push_back(fd);
      if (!tavro_test::RawSendAll(fd, request)) return false;
    }
    return true;
  };
  ASSERT_TRUE(open(kHeld));
  // Its ends of this case's connections: beside another user's flood the
  // accepting thread also holds the one it is refusing, outside the bound.
  const auto held = [&] { return ServerSockets(port, &connections.fds); };
  EXPECT_TRUE(tavro_test::Eventually([&] { return held() == kHeld; })) << held();
  EXPECT_EQ(connections.ClosedByTheServer(), 0);
  ASSERT_TRUE(open(kBeyond));
  EXPECT_TRUE(tavro_test::Eventually([&] { return connections.ClosedByTheServer() >= kBeyond; }));
  EXPECT_LE(held(), kHeld);
}
