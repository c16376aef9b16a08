// The two peers of a put into object storage: the service that hands out the
// storage credential and a loopback object storage over https that checks
// signature and token. The settings store must be open: Start() writes the
// service's address and public key into it, and the storage's certificate is
// trusted through TAVRO_CA_BUNDLE while the object lives.
#pragma once
#include <stdlib.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

#include "common/http_unity/HttpUnity.h"
#include "common/sql/Sql.h"
#include "support/CredentialService.h"
#include "support/LoopbackServer.h"
#include "support/ObjectStorage.h"
#include "support/TempDir.h"
#include "support/TestCertificate.h"

namespace tavro_test {

class StoragePeers {
  // Declared first, so the servers, whose handlers wait on them, go first.
  std::mutex m_mutex;
  std::condition_variable m_cv;
  bool m_held = false;
  int m_credentialRequests = 0;

 public:
  StoragePeers() {
    service.server().Post(
        "/api/rest/storage/getCredential", [this](const httplib::Request& req, httplib::Response& res) {
          {
            std::unique_lock<std::mutex> lock(m_mutex);
            ++m_credentialRequests;
            m_cv.notify_all();
            m_cv.wait(lock, [this] { return !m_held; });
          }
          const std::string credential =
              std::string("{\"ak\":\"") + kAk + "\",\"sk\":\"" + kSk + "\",\"token\":\"" + kToken +
              "\",\"expiredAt\":4102444800,\"endPoint\":\"127.0.0.1:" + std::to_string(storageServer.port()) +
              "\",\"bucket\":\"" + kBucket + "\",\"cdn\":\"\"}";
          res.set_content(credentialService.Answer(req, credential, credentialCode), "application/json");
        });
  }
  ~StoragePeers() {
    HoldCredential(false);
    unsetenv("TAVRO_CA_BUNDLE");
  }
  StoragePeers(const StoragePeers&) = delete;
  StoragePeers& operator=(const StoragePeers&) = delete;

  bool Start() {
    setenv("TAVRO_CA_BUNDLE", (certDir.path() / "storage.pem").c_str(), 1);
    return storageServer.Start() && service.Start() &&
           Sql::Instance()->Set("server-url-prefix", service.Url("").c_str()) == 0 &&
           Sql::Instance()->Set(kStoragePublicKeySetting, credentialService.publicPem().c_str()) == 0;
  }
  // While held, credential requests wait for the release.
  void HoldCredential(bool held) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_held = held;
    m_cv.notify_all();
  }
  // Waits until count credential requests have come in; false after 10 s.
  bool WaitForCredentialRequests(int count) {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_cv.wait_for(lock, std::chrono::seconds(10), [&] { return m_credentialRequests >= count; });
  }

  std::atomic<int> credentialCode{0};  // the "code" of the credential reply
  TempDir certDir;
  TestCertificate cert{"IP:127.0.0.1", certDir.path() / "storage.pem"};
  LoopbackServer storageServer{std::make_unique<httplib::SSLServer>(cert.cert, cert.key)};
  ObjectStorage storage{storageServer};
  CredentialService credentialService;
  LoopbackServer service;
};

}  // namespace tavro_test
