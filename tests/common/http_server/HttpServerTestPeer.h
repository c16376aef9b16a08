// The test side of the screenshot server: where its search for a free port
// starts, how long a new connection may wait for its first request head, and
// how many sockets a server holds at most.
#pragma once
#include <chrono>

#include "common/http_server/HttpServer.h"

struct HttpServerTestPeer {
  static void SetFirstPort(int port) { HttpServer::s_firstPort.store(port); }
  static void SetHeadDeadline(std::chrono::seconds deadline) {
    HttpServer::s_headDeadlineSeconds.store(static_cast<int>(deadline.count()));
  }
  static void SetMaxHeldSockets(int count) { HttpServer::s_maxHeldSockets.store(count); }
};
