// The test side of the screenshot server: where its search for a free port
// starts.
#pragma once
#include "common/http_server/HttpServer.h"

struct HttpServerTestPeer {
  static void SetFirstPort(int port) { HttpServer::s_firstPort.store(port); }
};
