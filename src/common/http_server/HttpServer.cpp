// clang-format off
// <windows.h> first: httplib's resolver headers then redefine DELETE quietly.
#include "common/http_server/HttpServer.h"
#include "common/sql/Sql.h"
#include "common/xlog/XLog.h"
// clang-format on

#include <httplib.h>

#include <cctype>
#include <chrono>
#include <stdexcept>
#include <string_view>
#include <utility>

namespace {

constexpr int kFirstPort = 17186;
constexpr int kLastPort = 65535;
constexpr char kListenHost[] = "127.0.0.1";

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
  m_server = std::make_shared<httplib::Server>();
  if (!m_server->is_valid()) return;
  m_server->set_socket_options(ReuseAddressOnly);

  // The port is held from the probe on, so the announced port is ours.
  int port = 0;
  if (!BindFirstFreePort(&port)) {
    XLOG(LV_ERR, L"http server: no free port from {0}").Arg(static_cast<long long>(kFirstPort));
    return;
  }
  RegisterRoutes(port);
  Sql::Instance()->Set("screenshotHttpPort", std::to_string(port).c_str());
  m_stopping = false;

  auto ended = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<httplib::Server> server = m_server;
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
    if (IsLoopbackHost(req.get_header_value("Host"), portSuffix)) return httplib::Server::HandlerResponse::Unhandled;
    res.status = 403;
    return httplib::Server::HandlerResponse::Handled;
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
