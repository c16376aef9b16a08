// The local HTTP server through which the web page fetches the last preview
// picture of a phone as a JPEG. It listens on 127.0.0.1 at the first free port
// from 17186 and announces that port in the setting "screenshotHttpPort".
#pragma once
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "common/task/HeldLock.h"

namespace httplib {
class Server;
struct Request;
struct Response;
}  // namespace httplib

class HttpServer {
 public:
  // Device id in, picture bytes out; called from several workers at once.
  using ScreenshotCallback = std::function<std::string(const std::string& deviceId)>;

  HttpServer() = default;
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Does nothing once a server object exists, and nothing after Stop. A listen
  // thread that cannot start is logged; the server then serves nothing and
  // announces no port.
  void Start();
  // Never from a request handler: it waits for the listen thread.
  void Stop();
  // May be installed while requests are answered.
  void SetScreenshotCallback(ScreenshotCallback callback);

  // GET "/screenshot" with the query parameter "deviceId": answered only to
  // requests that carry the page mark (the client's own pages).
  void OnScreenshot(const httplib::Request& req, httplib::Response& res);

 private:
  friend struct HttpServerTestPeer;
  // 17186; a test program whose main windows run beside the port cases moves it.
  static std::atomic<int> s_firstPort;
  // How long a new connection may take to send its first request head (5 s);
  // for servers started afterwards.
  static std::atomic<int> s_headDeadlineSeconds;
  // The sockets one server holds at most (512); for servers started afterwards.
  // Below that, a server holds at most half of the descriptors the rest of the
  // process leaves free under its open-file limit.
  static std::atomic<int> s_maxHeldSockets;

  bool BindFirstFreePort(int* port);
  void RegisterRoutes(int port);
  ScreenshotCallback Callback();

  std::shared_ptr<httplib::Server> m_server;
  std::thread m_listenThread;
  ScreenshotCallback m_screenshotCallback;  // under m_callbackLock
  std::atomic<bool> m_stopping{false};

  CheckedMutex m_callbackLock;
  CheckedMutex m_lifeLock;   // Start and Stop may come from different pool tasks
  bool m_stopped = false;  // under m_lifeLock: a start after the stop would outlive the close
  int m_port = 0;          // under m_lifeLock: the port held since Start
};
