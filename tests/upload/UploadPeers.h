// The peers of an upload in one loopback https server: the object storage
// (signature and token checked) and the service's credential (its answer
// code chosen, its requests counted and held on demand), file check, file
// report and macro save, every service request recorded. Also a page link
// that records what the uploads post, and the fixture that brings them up.
#pragma once
#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/http_unity/HttpUnity.h"
#include "common/json/CJsonObject.h"
#include "common/path_mgr/PathMgr.h"
#include "common/sql/Sql.h"
#include "support/CredentialService.h"
#include "support/Files.h"
#include "support/LogCapture.h"
#include "support/LoopbackServer.h"
#include "support/ObjectStorage.h"
#include "support/SettingsStore.h"
#include "support/TempDir.h"
#include "support/TestCertificate.h"
#include "upload/UploadPage.h"

namespace tavro_test {

inline constexpr char kCheckPath[] = "/api/rest/cph/user/file/check";
inline constexpr char kReportPath[] = "/api/rest/cph/user/file/upload";
inline constexpr char kMacroSavePath[] = "/api/rest/macro/file/save";

// A data root and an open settings store for a whole test program; null when
// the store does not open.
inline TempDir* OpenUploadDataRoot() {
  UseProcessFolders();
  auto* root = new TempDir();
  setenv("XDG_DATA_HOME", root->path().c_str(), 1);
  PathMgr::Instance()->CreateAppDirs();
  return Sql::Instance()->Open("") ? root : nullptr;
}
inline void CloseUploadDataRoot(TempDir* root) {
  Sql::Instance()->Close();
  delete root;
}

struct ServiceRequest {
  std::string path;
  std::string body;
  httplib::Params params;  // query and form values, decoded
  httplib::Headers headers;
  std::string Param(const std::string& name) const {
    const auto it = params.find(name);
    return it == params.end() ? std::string() : it->second;
  }
  bool Has(const std::string& name) const { return params.count(name) != 0; }
};

class UploadPeers {
  // Declared first, so the server, whose handlers wait on them, goes first.
  std::mutex m_mutex;
  std::condition_variable m_cv;
  bool m_held = false;
  int m_credentialRequests = 0;
  std::vector<ServiceRequest> m_requests;
  std::map<std::string, std::function<std::string(const ServiceRequest&)>> m_answers;

 public:
  using Answer = std::function<std::string(const ServiceRequest&)>;

  UploadPeers() {
    server.server().Post("/api/rest/storage/getCredential", [this](const httplib::Request& req,
                                                                   httplib::Response& res) {
      {
        std::unique_lock<std::mutex> lock(m_mutex);
        ++m_credentialRequests;
        m_cv.notify_all();
        m_cv.wait(lock, [this] { return !m_held; });
      }
      const std::string credential = std::string("{\"ak\":\"") + kAk + "\",\"sk\":\"" + kSk + "\",\"token\":\"" +
                                     kToken + "\",\"expiredAt\":4102444800,\"endPoint\":\"127.0.0.1:" +
                                     std::to_string(server.port()) + "\",\"bucket\":\"" + kBucket +
                                     "\",\"cdn\":\"\"}";
      res.set_content(credentialService.Answer(req, credential, credentialCode), "application/json");
    });
    for (const char* path : {kCheckPath, kReportPath, kMacroSavePath})
      server.server().Post(path, [this, path](const httplib::Request& req, httplib::Response& res) {
        ServiceRequest request{path, req.body, req.params, req.headers};
        Answer answer;
        {
          std::lock_guard<std::mutex> lock(m_mutex);
          m_requests.push_back(request);
          answer = m_answers[path];
        }
        res.set_content(answer ? answer(request) : std::string("{\"code\":0}"), "application/json");
      });
  }
  ~UploadPeers() {
    HoldCredential(false);
    unsetenv("TAVRO_CA_BUNDLE");
  }
  UploadPeers(const UploadPeers&) = delete;
  UploadPeers& operator=(const UploadPeers&) = delete;

  // Trusts the server's certificate and points the settings at it; the
  // settings store must be open.
  bool Start() {
    setenv("TAVRO_CA_BUNDLE", (certDir.path() / "peers.pem").c_str(), 1);
    return server.Start() && Sql::Instance()->Set("server-url-prefix", server.Url("", "https").c_str()) == 0 &&
           Sql::Instance()->Set(kStoragePublicKeySetting, credentialService.publicPem().c_str()) == 0;
  }
  // The reply body of a service path; {"code":0} until set.
  void SetAnswer(const std::string& path, Answer answer) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_answers[path] = std::move(answer);
  }
  std::vector<ServiceRequest> Requests(const std::string& path) {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<ServiceRequest> out;
    for (const ServiceRequest& request : m_requests)
      if (request.path == path) out.push_back(request);
    return out;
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
  TestCertificate cert{"IP:127.0.0.1", certDir.path() / "peers.pem"};
  LoopbackServer server{std::make_unique<httplib::SSLServer>(cert.cert, cert.key)};
  ObjectStorage storage{server};
  CredentialService credentialService;
};

// Records every message posted to the main page or to a web window.
class RecordingPage : public UploadPage {
 public:
  struct Posted {
    std::string windowId;  // empty for the main page
    bool isUtf8;
    neb::CJsonObject message;
  };

  bool MainWindowAlive() override { return true; }
  void PostToWeb(bool asMessage, bool isUtf8, std::string text) override { Record("", asMessage, isUtf8, text); }
  void PostToWebWindow(std::string text, bool asMessage, bool isUtf8, std::string windowId) override {
    Record(windowId, asMessage, isUtf8, text);
  }

  // Every posted message of the type, in order.
  std::vector<Posted> Of(const std::string& type) {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<Posted> out;
    for (const Posted& posted : m_posted)
      if (neb::CJsonObject(posted.message).GetString("type") == type) out.push_back(posted);
    return out;
  }
  // The "data" of every message of the type, in order.
  std::vector<neb::CJsonObject> Data(const std::string& type) {
    std::vector<neb::CJsonObject> out;
    for (const Posted& posted : Of(type)) out.push_back(neb::CJsonObject(posted.message).GetSubObject("data"));
    return out;
  }
  // The "data" of every message of the type that names the uuid.
  std::vector<neb::CJsonObject> DataFor(const std::string& type, const std::string& uuid) {
    std::vector<neb::CJsonObject> out;
    for (const Posted& posted : Of(type)) {
      neb::CJsonObject data = neb::CJsonObject(posted.message).GetSubObject("data");
      if (data.GetString("uuid") == uuid) out.push_back(data);
    }
    return out;
  }
  void Clear() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_posted.clear();
  }
  // Waits until count messages of the type have come; false after 20 s.
  bool WaitFor(const std::string& type, size_t count) {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_cv.wait_for(lock, std::chrono::seconds(20), [&] {
      size_t n = 0;
      for (const Posted& posted : m_posted)
        if (neb::CJsonObject(posted.message).GetString("type") == type) ++n;
      return n >= count;
    });
  }

 private:
  void Record(const std::string& windowId, bool asMessage, bool isUtf8, const std::string& text) {
    neb::CJsonObject message;
    if (!asMessage || !message.Parse(text)) return;
    std::lock_guard<std::mutex> lock(m_mutex);
    m_posted.push_back({windowId, isUtf8, message});
    m_cv.notify_all();
  }

  std::mutex m_mutex;
  std::condition_variable m_cv;
  std::vector<Posted> m_posted;
};

// A data root for the test program; for each test the peers started, the
// recording page linked, a folder for its files, and at its end the stalled
// storage requests let go and all upload work ended and joined.
class UploadTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    s_root = OpenUploadDataRoot();
    ASSERT_NE(s_root, nullptr);
  }
  static void TearDownTestSuite() {
    CloseUploadDataRoot(s_root);
    s_root = nullptr;
  }
  void SetUp() override {
    ASSERT_TRUE(peers.Start());
    SetUploadPage(&page);
  }
  void TearDown() override {
    peers.storage.Release();
    StopAndJoinUploadWork();
  }

  std::filesystem::path File(const std::string& name, const std::string& bytes) {
    WriteFileBytes(dir.path() / name, bytes);
    return dir.path() / name;
  }

  static inline TempDir* s_root = nullptr;
  LogCapture log;
  UploadPeers peers;
  RecordingPage page;
  TempDir dir;
};

}  // namespace tavro_test
