#include "support/LoopbackServer.h"

#include <sys/socket.h>

#include <chrono>
#include <thread>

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

LoopbackServer::LoopbackServer() : LoopbackServer(std::make_unique<httplib::Server>()) {}

LoopbackServer::LoopbackServer(std::unique_ptr<httplib::Server> server) : m_server(std::move(server)) {
  m_server->set_socket_options([](socket_t sock) {
    int yes = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
  // Enough workers for every client a test starts at once. The server accepts
  // only once they are made, which takes a while under a thread sanitizer.
  m_server->new_task_queue = [this] {
    auto* pool = new httplib::ThreadPool(32);
    m_accepting = true;
    return pool;
  };
}

LoopbackServer::~LoopbackServer() {
  m_server->stop();
  if (m_thread.joinable()) m_thread.join();
}

bool LoopbackServer::Start() {
  WarmUpHttplib();
  m_port = m_server->bind_to_any_port("127.0.0.1");
  if (m_port <= 0) return false;
  m_thread = std::thread([this] { m_server->listen_after_bind(); });
  return Eventually([this] { return m_server->is_running() && m_accepting; });
}

std::string LoopbackServer::Url(const std::string& path, const char* scheme) const {
  return std::string(scheme) + "://127.0.0.1:" + std::to_string(m_port) + path;
}
}  // namespace tavro_test
