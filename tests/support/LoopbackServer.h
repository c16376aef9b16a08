#pragma once
#include <httplib.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>

namespace tavro_test {
// An HTTP server on 127.0.0.1 at a port of its own, listening on a thread of
// its own from Start() until the object goes. Register routes on server()
// before Start(). Only SO_REUSEADDR is set, so no two servers share a port.
class LoopbackServer {
 public:
  LoopbackServer();
  // Takes a server made by the caller, for example an httplib::SSLServer.
  explicit LoopbackServer(std::unique_ptr<httplib::Server> server);
  ~LoopbackServer();
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  httplib::Server& server() { return *m_server; }
  // False when no port could be bound.
  bool Start();
  int port() const { return m_port; }
  // "http://127.0.0.1:<port>" followed by path (scheme "https" when asked).
  std::string Url(const std::string& path, const char* scheme = "http") const;

 private:
  std::unique_ptr<httplib::Server> m_server;
  std::thread m_thread;
  int m_port = -1;
  std::atomic<bool> m_workersMade{false};
};
}  // namespace tavro_test
