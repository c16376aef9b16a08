// clang-format off
// <windows.h> first: httplib's resolver headers then redefine DELETE quietly.
#include "common/http_server/HttpServer.h"
#include "common/sql/Sql.h"
#include "common/xlog/XLog.h"
// clang-format on

#include <httplib.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string_view>
#include <utility>
#include <vector>

namespace {

constexpr int kFirstPort = 17186;
constexpr int kLastPort = 65535;
constexpr char kListenHost[] = "127.0.0.1";

using Clock = std::chrono::steady_clock;

// Local programs can open connections and trickle or hold them. A connection
// holds its worker, so there may be many more workers than a page opens
// connections, and no request keeps its worker for longer than its deadline
// (plus at most one read or write time-out).
constexpr size_t kMaxWorkers = 128;
// A connection that waited this long for a worker gets one beyond the running
// limit; the listen loop looks this often when no connection arrives.
constexpr auto kOverdue = std::chrono::milliseconds(50);
constexpr auto kIdleCheck = std::chrono::milliseconds(10);
// Requests on one connection before it closes: the library's 5 makes a page
// that fetches pictures in turn pay for a new connection every fifth one.
constexpr size_t kRequestsPerConnection = 100;
constexpr auto kRequestDeadline = std::chrono::seconds(5);
constexpr time_t kReadWriteTimeoutSeconds = 2;
// Request line and headers, then a body: no route takes one.
constexpr size_t kMaxHeaderBytes = 32 * 1024;
constexpr size_t kMaxBodyBytes = 64 * 1024;
// How often a worker waiting for a connection's next request looks whether
// the server stops.
constexpr int kStopCheckMilliseconds = 100;

// One request's view of its connection: reads and writes fail once the
// request's deadline has passed, reads fail beyond the bytes the request may
// send, and after either nothing more is written, so the connection just ends.
class BoundedStream final : public httplib::Stream {
 public:
  BoundedStream(httplib::Stream& socket, Clock::time_point deadline, size_t readBudget)
      : m_socket(socket), m_deadline(deadline), m_readBudget(readBudget) {}

  // Headers are in: the body may add this many bytes.
  void AllowBody(size_t bytes) { m_readBudget += bytes; }
  bool Cut() const { return m_cut; }

  bool is_readable() const override { return InTime() && m_socket.is_readable(); }
  bool is_writable() const override { return InTime() && m_socket.is_writable(); }
  ssize_t read(char* ptr, size_t size) override {
    if (m_readBudget == 0 || !InTime()) {
      m_cut = true;
      return -1;
    }
    const ssize_t n = m_socket.read(ptr, std::min(size, m_readBudget));
    if (n > 0) m_readBudget -= static_cast<size_t>(n);
    return n;
  }
  ssize_t write(const char* ptr, size_t size) override {
    if (m_cut || !InTime()) {
      m_cut = true;
      return -1;
    }
    return m_socket.write(ptr, size);
  }
  void get_remote_ip_and_port(std::string& ip, int& port) const override { m_socket.get_remote_ip_and_port(ip, port); }
  void get_local_ip_and_port(std::string& ip, int& port) const override { m_socket.get_local_ip_and_port(ip, port); }
  socket_t socket() const override { return m_socket.socket(); }

 private:
  bool InTime() const { return Clock::now() < m_deadline; }

  httplib::Stream& m_socket;
  const Clock::time_point m_deadline;
  size_t m_readBudget;
  bool m_cut = false;
};

// A few workers at a time serve requests: when each connection of a burst
// runs on a thread of its own, they all compete for the processors and the
// slowest answers take several times longer than when connections queue for a
// few workers. A worker waiting for its connection's next request does not
// count, and a connection that has waited kOverdue gets a worker anyway: then
// the busy ones are held by slow peers (which hold up the library's fixed
// pool). The worker that became idle last is woken first, so a few hot threads
// serve normal load; a new one is started only when none is idle, up to
// kMaxWorkers.
class ConnectionWorkers final : public httplib::TaskQueue {
 public:
  explicit ConnectionWorkers(size_t runningLimit) : m_runningLimit(runningLimit) { m_idle.reserve(kMaxWorkers); }

  void enqueue(std::function<void()> fn) override {
    std::lock_guard<std::mutex> guard(m_lock);
    m_jobs.push_back({std::move(fn), Clock::now()});
    DispatchLocked();
  }

  // The listen loop found no new connection for a while: queued ones may be overdue.
  void on_idle() override {
    std::lock_guard<std::mutex> guard(m_lock);
    DispatchLocked();
  }

  // A worker waiting for its connection's next request, for its lifetime.
  class Parked {
   public:
    explicit Parked(ConnectionWorkers& workers) : m_owner(workers) { m_owner.Park(); }
    ~Parked() { m_owner.Unpark(); }
    Parked(const Parked&) = delete;
    Parked& operator=(const Parked&) = delete;

   private:
    ConnectionWorkers& m_owner;
  };

  // Connections already queued are still served.
  void shutdown() override {
    {
      std::lock_guard<std::mutex> guard(m_lock);
      m_shutdown = true;
      DispatchLocked();
      for (Worker* worker : m_idle) worker->wake.notify_one();
      m_idle.clear();
    }
    for (auto& worker : m_workers) worker->thread.join();
  }

 private:
  struct Job {
    std::function<void()> run;
    Clock::time_point queued;
  };
  struct Worker {
    std::thread thread;
    std::condition_variable wake;
    std::function<void()> job;  // under m_lock; handed over by DispatchLocked
  };

  void Park() {
    std::lock_guard<std::mutex> guard(m_lock);
    --m_running;
    DispatchLocked();
  }
  void Unpark() {
    std::lock_guard<std::mutex> guard(m_lock);
    ++m_running;
  }

  bool MayRunNextLocked() const {
    return m_shutdown || m_running < m_runningLimit || Clock::now() - m_jobs.front().queued >= kOverdue;
  }

  void DispatchLocked() {
    while (!m_jobs.empty() && MayRunNextLocked()) {
      Worker* worker = nullptr;
      if (!m_idle.empty()) {
        worker = m_idle.back();
        m_idle.pop_back();
      } else if (m_workers.size() < kMaxWorkers) {
        try {
          m_workers.push_back(std::make_unique<Worker>());
          m_workers.back()->thread = std::thread(&ConnectionWorkers::Run, this, m_workers.back().get());
          worker = m_workers.back().get();
        } catch (const std::exception& e) {
          if (!m_workers.empty() && !m_workers.back()->thread.joinable()) m_workers.pop_back();
          // The connection waits for a worker that is already there.
          XLOG(LV_ERR, L"http server: no new worker: {0}").Arg(std::string(e.what()));
        }
      }
      if (!worker) return;
      HandNextLocked(worker);
      worker->wake.notify_one();
    }
  }

  void HandNextLocked(Worker* worker) {
    worker->job = std::move(m_jobs.front().run);
    m_jobs.pop_front();
    ++m_running;
  }

  void Run(Worker* self) {
    std::unique_lock<std::mutex> lock(m_lock);
    for (;;) {
      self->wake.wait(lock, [&] { return self->job || m_shutdown; });
      if (!self->job) return;
      std::function<void()> job = std::move(self->job);
      self->job = nullptr;
      lock.unlock();
      job();  // keeps its exceptions (BoundedServer::process_and_close_socket)
      job = nullptr;
      lock.lock();
      --m_running;
      if (!m_jobs.empty() && MayRunNextLocked()) {
        HandNextLocked(self);
        continue;
      }
      if (m_shutdown) return;
      m_idle.push_back(self);
    }
  }

  const size_t m_runningLimit;
  std::mutex m_lock;
  std::deque<Job> m_jobs;
  std::vector<Worker*> m_idle;  // the one idle longest first
  std::vector<std::unique_ptr<Worker>> m_workers;
  size_t m_running = 0;  // workers serving a request or about to
  bool m_shutdown = false;
};

// Workers of the running limit: half the processors leave the others to the
// page that asks and to the rest of the client.
size_t RunningLimit() { return std::max<size_t>(2, std::thread::hardware_concurrency() / 2); }

bool CarriesBody(const httplib::Request& req) {
  return req.has_header("Content-Length") || req.has_header("Transfer-Encoding");
}

// The library's server with the limits above on each request it reads.
class BoundedServer final : public httplib::Server {
 public:
  BoundedServer() {
    new_task_queue = [this] {
      m_connectionWorkers = new ConnectionWorkers(RunningLimit());
      return m_connectionWorkers;
    };
    set_idle_interval(kIdleCheck);
    set_keep_alive_max_count(kRequestsPerConnection);
    set_read_timeout(kReadWriteTimeoutSeconds);
    set_write_timeout(kReadWriteTimeoutSeconds);
    set_payload_max_length(kMaxBodyBytes);
  }

  // The library listens with a backlog of 5, which drops connections that
  // arrive together; listening again sets the system's default.
  bool UseSystemBacklog() { return ::listen(svr_sock_, SOMAXCONN) == 0; }

 private:
  bool process_and_close_socket(socket_t sock) override {
    bool ret = false;
    try {
      for (size_t left = keep_alive_max_count_; left > 0 && NextRequestArrives(sock); --left) {
        bool closed = false;
        bool lastOnConnection = false;
        ret = httplib::detail::process_client_socket(
            sock, read_timeout_sec_, read_timeout_usec_, write_timeout_sec_, write_timeout_usec_,
            [&](httplib::Stream& socketStream) {
              BoundedStream strm(socketStream, Clock::now() + kRequestDeadline, kMaxHeaderBytes);
              const bool done = process_request(strm, left == 1, closed, [&](httplib::Request& req) {
                strm.AllowBody(kMaxBodyBytes);
                // Whatever of a body stays unread must never pass for a next request.
                if (CarriesBody(req)) {
                  lastOnConnection = true;
                  req.set_header("Connection", "close");
                }
              });
              return done && !strm.Cut();
            });
        if (!ret || closed || lastOnConnection) break;
      }
    } catch (const std::exception& e) {
      XLOG(LV_ERR, L"http server: connection failed: {0}").Arg(std::string(e.what()));
      ret = false;
    }
    ::shutdown(sock, SHUT_RDWR);
    httplib::detail::close_socket(sock);
    return ret;
  }

  // Waits for the first byte of the connection's next request, at most the
  // keep-alive time-out, and gives up when the server stops. Meanwhile the
  // worker leaves its place among the running ones to queued connections.
  bool NextRequestArrives(socket_t sock) const {
    pollfd ready{sock, POLLIN, 0};
    if (::poll(&ready, 1, 0) > 0) return true;  // a new connection's request is mostly there
    ConnectionWorkers::Parked parked(*m_connectionWorkers);
    return WaitForNextRequest(sock);
  }

  bool WaitForNextRequest(socket_t sock) const {
    const auto idleEnd = Clock::now() + std::chrono::seconds(keep_alive_timeout_sec_);
    pollfd waiting{sock, POLLIN, 0};
    while (svr_sock_ != INVALID_SOCKET) {
      waiting.revents = 0;
      const int n = ::poll(&waiting, 1, kStopCheckMilliseconds);
      if (n > 0) return true;  // data, or the end that the request's read finds
      if (n < 0 && errno != EINTR) return false;
      if (Clock::now() >= idleEnd) return false;
    }
    return false;
  }

  ConnectionWorkers* m_connectionWorkers = nullptr;  // the listen loop's; made before any connection
};

// SO_REUSEADDR only: the library's default SO_REUSEPORT would let a second
// server bind a port that is already held.
void ReuseAddressOnly(socket_t sock) {
  int yes = 1;
  setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&yes), sizeof yes);
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

// Only pages that address the loopback server by name and port get an answer;
// a foreign name that merely resolves to 127.0.0.1 does not.
bool IsLoopbackHost(const std::string& host, const std::string& portSuffix) {
  if (host.size() <= portSuffix.size() ||
      host.compare(host.size() - portSuffix.size(), portSuffix.size(), portSuffix) != 0)
    return false;
  const std::string_view name(host.data(), host.size() - portSuffix.size());
  return name == "127.0.0.1" || EqualsNoCase(name, "localhost");
}

void SetText(httplib::Response& res, const char* text) { res.set_content(text, "text/plain"); }

}  // namespace

HttpServer::~HttpServer() { Stop(); }

void HttpServer::Start() {
  std::lock_guard<std::mutex> life(m_lifeLock);
  if (m_server && m_server->is_valid()) return;
  auto server = std::make_shared<BoundedServer>();
  m_server = server;
  if (!m_server->is_valid()) return;
  m_server->set_socket_options(ReuseAddressOnly);

  // The port is held from the probe on, so the announced port is ours.
  int port = 0;
  if (!BindFirstFreePort(&port)) {
    XLOG(LV_ERR, L"http server: no free port from {0}").Arg(static_cast<long long>(kFirstPort));
    return;
  }
  if (!server->UseSystemBacklog()) XLOG(LV_ERR, L"http server: listen backlog stays at the library's");
  RegisterRoutes(port);
  Sql::Instance()->Set("screenshotHttpPort", std::to_string(port).c_str());
  m_stopping = false;

  auto ended = std::make_shared<std::atomic<bool>>(false);
  m_listenThread = std::thread([server, ended] {
    server->listen_after_bind();
    ended->store(true);
  });
  // A stop before the accept loop runs would be lost and leave Stop waiting.
  while (!m_server->is_running() && !ended->load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

bool HttpServer::BindFirstFreePort(int* port) {
  for (int p = kFirstPort; p <= kLastPort; ++p) {
    if (m_server->bind_to_port(kListenHost, p)) {
      *port = p;
      return true;
    }
  }
  return false;
}

void HttpServer::RegisterRoutes(int port) {
  std::string portSuffix(1, ':');
  portSuffix += std::to_string(port);
  m_server->set_pre_routing_handler([portSuffix](const httplib::Request& req, httplib::Response& res) {
    // Exactly one Host: with two, a proxy or cache on the way may go by the other.
    if (req.get_header_value_count("Host") != 1 || !IsLoopbackHost(req.get_header_value("Host"), portSuffix)) {
      res.status = 403;
      return httplib::Server::HandlerResponse::Handled;
    }
    // Refused before any of it is read.
    if (req.get_header_value<uint64_t>("Content-Length") > kMaxBodyBytes) {
      res.status = 413;
      return httplib::Server::HandlerResponse::Handled;
    }
    return httplib::Server::HandlerResponse::Unhandled;
  });
  m_server->Get("/", [](const httplib::Request&, httplib::Response& res) { SetText(res, "Hello World!\n"); });
  m_server->Get("/status", [](const httplib::Request&, httplib::Response& res) { SetText(res, "Hello World111!\n"); });
  m_server->Get("/screenshot", [this](const httplib::Request& req, httplib::Response& res) { OnScreenshot(req, res); });
}

void HttpServer::Stop() {
  std::lock_guard<std::mutex> life(m_lifeLock);
  m_stopping = true;
  if (m_server) m_server->stop();
  if (m_listenThread.joinable()) m_listenThread.join();
}

void HttpServer::SetScreenshotCallback(ScreenshotCallback callback) {
  std::lock_guard<std::mutex> guard(m_callbackLock);
  m_screenshotCallback = std::move(callback);
}

HttpServer::ScreenshotCallback HttpServer::Callback() {
  std::lock_guard<std::mutex> guard(m_callbackLock);
  return m_screenshotCallback;
}

void HttpServer::OnScreenshot(const httplib::Request& req, httplib::Response& res) {
  if (m_stopping) return;
  try {
    const std::string deviceId = req.get_param_value("deviceId");
    ScreenshotCallback callback = Callback();
    if (callback && !deviceId.empty()) {
      res.body = callback(deviceId);
      res.set_header("Content-Type", "image/jpeg");
    } else {
      SetText(res, "\n");
    }
  } catch (const std::invalid_argument& e) {
    XLOG(LV_ERR, L"Invalid argument: ").Arg(std::string(e.what()));
  } catch (const std::out_of_range& e) {
    XLOG(LV_ERR, L"Out of range: ").Arg(std::string(e.what()));
  }
}
