#include "support/LoopbackServer.h"

#include <sys/socket.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "support/Eventually.h"

namespace tavro_test {
void WarmUpHttplib() {
  static const bool built = [] {
    httplib::Server server;
    server.Get("/warm-up", [](const httplib::Request&, httplib::Response& res) {
      res.set_chunked_content_provider("text/plain", [](size_t, httplib::DataSink& sink) {
        sink.done();
        return true;
      });
    });
    const int port = server.bind_to_any_port("127.0.0.1");
    if (port <= 0) return false;
    std::thread listener([&server] { server.listen_after_bind(); });
    const bool answered = static_cast<bool>(httplib::Client("127.0.0.1", port).Get("/warm-up"));
    server.stop();
    listener.join();
    return answered;
  }();
  (void)built;
}

namespace {
// The server's workers, started as requests need them, up to a bound. Most
// cases send a request or two, and every thread a case's process starts costs
// it (the address sanitizer clears the shadow of each thread's whole stack):
// a pool made whole at the start cost a main-window case about a fifth of its
// CPU. Queued requests still run after shutdown() is called, as httplib's own
// pool does.
class GrowingPool final : public httplib::TaskQueue {
 public:
  explicit GrowingPool(size_t most) : m_most(most) {}
  ~GrowingPool() override { shutdown(); }

  void enqueue(std::function<void()> fn) override {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_jobs.push_back(std::move(fn));
      // A worker already waiting takes it; otherwise one more, if allowed.
      if (!m_stopping && m_idle < m_jobs.size() && m_workers.size() < m_most) {
        m_workers.emplace_back([this] { Work(); });
      }
    }
    m_wake.notify_one();
  }

  void shutdown() override {
    std::vector<std::thread> workers;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_stopping = true;
      workers.swap(m_workers);
    }
    m_wake.notify_all();
    for (auto& worker : workers) worker.join();
  }

 private:
  void Work() {
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
      ++m_idle;
      m_wake.wait(lock, [this] { return !m_jobs.empty() || m_stopping; });
      --m_idle;
      if (m_jobs.empty()) return;
      auto job = std::move(m_jobs.front());
      m_jobs.pop_front();
      lock.unlock();
      job();
      lock.lock();
    }
  }

  const size_t m_most;
  std::mutex m_mutex;
  std::condition_variable m_wake;
  std::deque<std::function<void()>> m_jobs;
  std::vector<std::thread> m_workers;
  size_t m_idle = 0;
  bool m_stopping = false;
};
}  // namespace

LoopbackServer::LoopbackServer() : LoopbackServer(std::make_unique<httplib::Server>()) {}

LoopbackServer::LoopbackServer(std::unique_ptr<httplib::Server> server) : m_server(std::move(server)) {
  m_server->set_socket_options([](socket_t sock) {
    int yes = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
  // Enough workers for every client a test starts at once.
  m_server->new_task_queue = [this] {
    auto* pool = new GrowingPool(32);
    m_accepting = true;
    return pool;
  };
}

LoopbackServer::~LoopbackServer() {
  m_server->stop();
  if (m_thread.joinable()) m_thread.join();
}

bool LoopbackServer::Start() { return Start("127.0.0.1", 0); }

bool LoopbackServer::Start(const std::string& host, int port) {
  WarmUpHttplib();
  m_host = host;
  m_port = port > 0 ? (m_server->bind_to_port(host, port) ? port : -1) : m_server->bind_to_any_port(host);
  if (m_port <= 0) return false;
  m_thread = std::thread([this] { m_server->listen_after_bind(); });
  return Eventually([this] { return m_server->is_running() && m_accepting; });
}

std::string LoopbackServer::Url(const std::string& path, const char* scheme) const {
  const std::string host = m_host.find(':') == std::string::npos ? m_host : "[" + m_host + "]";
  return std::string(scheme) + "://" + host + ":" + std::to_string(m_port) + path;
}
}  // namespace tavro_test
