#pragma once
#include <httplib.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>

namespace tavro_test {
// Debian ships cpp-httplib compiled without ThreadSanitizer: the library
// builds some function-local statics on first use (the request line's method
// set, the chunked body's end marker, the status line's pattern) and its later
// uses check their guards in code the sanitizer cannot see. Two threads that
// first use one at once are then reported as a race inside the library. This
// builds them once per process on a server and client of its own whose threads
// it joins, so every thread started later sees them built. Start() calls it; a
// test of another httplib server calls it before that server starts.
void WarmUpHttplib();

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
  // As Start, at that address ("::1", say) and port (0: one of its own).
  bool Start(const std::string& host, int port);
  int port() const { return m_port; }
  // "http://<address>:<port>" of the address it holds ("127.0.0.1", "[::1]")
  // followed by path (scheme "https" when asked).
  std::string Url(const std::string& path, const char* scheme = "http") const;

 private:
  std::unique_ptr<httplib::Server> m_server;
  std::thread m_thread;
  std::atomic<bool> m_accepting{false};  // the work queue is made, requests are taken
  std::string m_host = "127.0.0.1";
  int m_port = -1;
};
}  // namespace tavro_test
