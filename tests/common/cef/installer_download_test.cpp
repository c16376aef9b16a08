// The client installer download against a loopback https server: the file,
// the progress events of the main page, one download at a time, https only,
// and a client that goes while its download is stalled.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bridge_fixture.h"
#include "common/cef/InstallerDownload.h"
#include "support/Eventually.h"
#include "support/Files.h"
#include "support/LogCapture.h"
#include "support/LoopbackServer.h"
#include "support/TempDir.h"
#include "support/TestCertificate.h"

namespace {

// The loopback https server of the installer: the file with and without its
// length announced, and two that stall until released (before the answer,
// which also stalls the probe, or in the body).
class InstallerPeer {
 public:
  InstallerPeer() {
    for (size_t i = 0; i < installer.size(); ++i) installer[i] = static_cast<char>('a' + i % 26);
    auto& s = srv.server();
    s.Get("/tavro.exe", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content_provider(
          installer.size(), "application/octet-stream", [this](size_t offset, size_t, httplib::DataSink& sink) {
            return sink.write(installer.data() + offset, std::min<size_t>(8192, installer.size() - offset));
          });
    });
    s.Get("/nolength.exe", [this](const httplib::Request&, httplib::Response& res) {
      res.set_chunked_content_provider("application/octet-stream", [this](size_t offset, httplib::DataSink& sink) {
        if (offset >= installer.size()) {
          sink.done();
          return true;
        }
        return sink.write(installer.data() + offset, std::min<size_t>(8192, installer.size() - offset));
      });
    });
    s.Get("/stall-head.exe", [this](const httplib::Request&, httplib::Response& res) {
      Stall();
      res.set_content("late", "application/octet-stream");
    });
    s.Get("/stall-body.exe", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content_provider(installer.size(), "application/octet-stream",
                               [this](size_t offset, size_t, httplib::DataSink& sink) {
                                 if (offset > 0) {
                                   Stall();
                                   return false;
                                 }
                                 return sink.write(installer.data(), 8192);
                               });
    });
  }
  ~InstallerPeer() {
    Release();
    unsetenv("TAVRO_CA_BUNDLE");
  }
  InstallerPeer(const InstallerPeer&) = delete;
  InstallerPeer& operator=(const InstallerPeer&) = delete;

  // Trusts the server's certificate.
  bool Start() {
    setenv("TAVRO_CA_BUNDLE", (certDir.path() / "installer.pem").c_str(), 1);
    return srv.Start();
  }
  std::string Url(const std::string& path, const char* scheme = "https") const { return srv.Url(path, scheme); }
  // Stalls from now on until released.
  void Rearm() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_stalled = 0;
    m_released = false;
  }
  void Release() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_released = true;
    m_cv.notify_all();
  }
  bool WaitForStall() {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_cv.wait_for(lock, std::chrono::seconds(30), [this] { return m_stalled > 0; });
  }

  std::string installer = std::string(256 * 1024, '\0');

 private:
  void Stall() {
    std::unique_lock<std::mutex> lock(m_mutex);
    ++m_stalled;
    m_cv.notify_all();
    m_cv.wait_for(lock, std::chrono::seconds(60), [this] { return m_released; });
  }

  // Declared before the server, which goes first while its handlers wait on them.
  std::mutex m_mutex;
  std::condition_variable m_cv;
  int m_stalled = 0;
  bool m_released = false;
  tavro_test::TempDir certDir;
  tavro_test::TestCertificate cert{"IP:127.0.0.1", certDir.path() / "installer.pem"};
  tavro_test::LoopbackServer srv{std::make_unique<httplib::SSLServer>(cert.cert, cert.key)};
};

class InstallerDownloadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    window = cefbridge::MakeTopWindow(L"main");
    host = std::make_unique<cefbridge::FakeHost>(window);
    SetBridgeHost(host.get());
    client = new CefWebClient();
    ASSERT_TRUE(peer.Start());
  }
  void TearDown() override {
    peer.Release();
    client = nullptr;
    other = nullptr;
    SetBridgeHost(nullptr);
    DestroyWindow(window);
  }

  std::filesystem::path Installer() const { return root.Root() / "tavro_new.exe"; }
  bool WaitForEnd(int count) {
    return tavro_test::Eventually([&] { return log.Count("end download new version url:") >= count; });
  }
  std::vector<std::string> Progress() {
    std::vector<std::string> out;
    for (const auto& posted : cefbridge::PostedToWeb(*host, "download-update-progress")) {
      EXPECT_FALSE(posted.isUtf8);
      out.push_back(posted.message.GetSubObject("data").GetString("progress"));
    }
    return out;
  }

  cefbridge::DataRoot root;
  tavro_test::LogCapture log;
  HWND window = nullptr;
  std::unique_ptr<cefbridge::FakeHost> host;
  CefRefPtr<CefWebClient> client;
  CefRefPtr<CefWebClient> other;
  InstallerPeer peer;
  const std::string& installer = peer.installer;
};

// A download reports its progress at whole percents up to 100; one whose
// size is not announced reports nothing. A request after a download ended
// starts afresh.
TEST_F(InstallerDownloadTest, DownloadFetchesTheInstallerAndReportsItsProgress) {
  root.Write("tavro_new.exe", "old");
  client->StartInstallerDownload(peer.Url("/tavro.exe"));
  ASSERT_TRUE(WaitForEnd(1));
  EXPECT_EQ(tavro_test::ReadFileBytes(Installer()), installer);
  EXPECT_EQ(log.Count("download new version succ,"), 1);
  const std::vector<std::string> progress = Progress();
  ASSERT_FALSE(progress.empty());
  double last = 0;
  for (const std::string& text : progress) {
    ASSERT_EQ(text.size() - text.find('.'), 7u) << text;  // six decimals
    const double value = std::atof(text.c_str());
    EXPECT_TRUE(value - last >= 1.0 || value >= 99.99) << text;
    last = value;
  }
  EXPECT_EQ(progress.back(), "100.000000");
  EXPECT_EQ(g_installerProgressLast, 100.0);

  host->ClearCalls();
  root.Remove("tavro_new.exe");
  client->StartInstallerDownload(peer.Url("/nolength.exe"));
  ASSERT_TRUE(WaitForEnd(2));
  EXPECT_EQ(tavro_test::ReadFileBytes(Installer()), installer);
  EXPECT_TRUE(Progress().empty());
  EXPECT_EQ(log.Count("started download new version"), 2);
}

// Nothing but https: the old file stays and no download starts.
TEST_F(InstallerDownloadTest, AddressesOtherThanHttpsAreRefused) {
  root.Write("tavro_new.exe", "old");
  const std::vector<std::string> addresses = {peer.Url("/tavro.exe", "http"), "ftp://127.0.0.1/tavro.exe",
                                              "file:///tmp/tavro.exe", "httpsx://127.0.0.1/tavro.exe"};
  for (const std::string& address : addresses) client->StartInstallerDownload(address);
  EXPECT_EQ(log.Count("refused installer address"), static_cast<int>(addresses.size()));
  EXPECT_EQ(log.Count("started download new version"), 0);
  EXPECT_EQ(tavro_test::ReadFileBytes(Installer()), "old");
  // The scheme is compared without case.
  client->StartInstallerDownload(peer.Url("/tavro.exe", "HTTPS"));
  ASSERT_TRUE(WaitForEnd(1));
  EXPECT_EQ(tavro_test::ReadFileBytes(Installer()), installer);
}

// While a download stalls (in its probe or in its body), further requests
// of any client are refused at once, and the client's going ends the stalled
// download instead of waiting for the server.
TEST_F(InstallerDownloadTest, RequestWhileOneRunsIsRefusedAndTheClientsGoingEndsIt) {
  const char* kRefused = "download new version refused, a download runs already";
  for (const char* path : {"/stall-head.exe", "/stall-body.exe"}) {
    SCOPED_TRACE(path);
    peer.Rearm();
    const int refused = log.Count(kRefused);
    const int failed = log.Count("download new version failed,");
    const int ended = log.Count("end download new version url:");
    client = new CefWebClient();
    other = new CefWebClient();
    client->StartInstallerDownload(peer.Url(path));
    ASSERT_TRUE(peer.WaitForStall());
    client->StartInstallerDownload(peer.Url("/tavro.exe"));
    other->StartInstallerDownload(peer.Url("/tavro.exe"));
    EXPECT_EQ(log.Count(kRefused), refused + 2);

    const auto closing = std::chrono::steady_clock::now();
    client = nullptr;  // the last reference: the client goes
    // Generous for a loaded machine, far from the download's hour.
    EXPECT_LT(std::chrono::steady_clock::now() - closing, std::chrono::seconds(60));
    EXPECT_EQ(log.Count("download new version failed,"), failed + 1);
    EXPECT_FALSE(std::filesystem::exists(Installer()));
    peer.Release();

    // The next request is taken.
    other->StartInstallerDownload(peer.Url("/tavro.exe"));
    ASSERT_TRUE(WaitForEnd(ended + 2));
    EXPECT_EQ(tavro_test::ReadFileBytes(Installer()), installer);
    other = nullptr;
    root.Remove("tavro_new.exe");
  }
}

class InstallerBrowserCloseTest : public cefbridge::PageTest {
 protected:
  void SetUp() override {
    PageTest::SetUp();
    ASSERT_TRUE(peer.Start());
  }
  void TearDown() override {
    peer.Release();
    PageTest::TearDown();
  }
  tavro_test::LogCapture log;
  InstallerPeer peer;
};

// The page that asked has gone with its browser: the stalled download ends
// then, not when the client goes.
TEST_F(InstallerBrowserCloseTest, ClosingTheBrowserEndsItsStalledDownload) {
  CefRefPtr<CefBrowser> browser = Open(L"MainWebClient", IndexWindowsPath());
  ASSERT_TRUE(browser);
  peer.Rearm();
  client->StartInstallerDownload(peer.Url("/stall-body.exe"));
  ASSERT_TRUE(peer.WaitForStall());
  browser->GetHost()->CloseBrowser(true);
  ASSERT_TRUE(ceftest::WaitFor([&] { return !client->GetBrowser(); }, 60000));
  ASSERT_TRUE(ceftest::Flush(60000));  // the close has been handled
  EXPECT_EQ(log.Count("download new version failed,"), 1);
  EXPECT_EQ(log.Count("end download new version url:"), 1);
  peer.Release();
  client->StartInstallerDownload(peer.Url("/tavro.exe"));
  ASSERT_TRUE(tavro_test::Eventually([&] { return log.Count("download new version succ,") == 1; }));
}

TEST_F(InstallerDownloadTest, ProgressIsReportedAtWholePercentsAndFromTheEnd) {
  struct Step {
    double total, now;
    bool window;
    std::string reported;  // empty: nothing sent
  };
  const std::vector<Step> steps = {
      {0, 500, true, ""},            // size unknown
      {1000, 0, true, ""},           // nothing yet
      {4294967296.0, 10, true, ""},  // the size cut to 32 bits is 0
      {1000, 5, true, ""},           // 0.5 percent
      {1000, 10, true, "1.000000"},  // a whole percent on
      {1000, 15, true, ""},
      {1000, 425, true, "42.500000"},
      {1000, 990, false, ""},  // no main window: not sent, not counted
      {1000, 990, true, "99.000000"},
      {1000, 999.9, true, "99.990000"},  // from 99.99 percent on every call reports
      {1000, 1000, true, "100.000000"},
      {1000, 1000, true, "100.000000"},
  };
  g_installerProgressLast = 0;
  for (const Step& step : steps) {
    SCOPED_TRACE(std::to_string(step.now) + "/" + std::to_string(step.total));
    host->ClearCalls();
    host->SetWindow(step.window ? window : nullptr);
    const double before = g_installerProgressLast;
    EXPECT_EQ(InstallerDownloadProgress(nullptr, step.total, step.now, 0, 0), 0);
    const std::vector<std::string> sent = Progress();
    ASSERT_EQ(sent.size(), step.reported.empty() ? 0u : 1u);
    if (step.reported.empty()) {
      EXPECT_EQ(g_installerProgressLast, before);
      continue;
    }
    EXPECT_EQ(sent[0], step.reported);
    EXPECT_EQ(cefbridge::PostedToWeb(*host, "download-update-progress")[0].message.ToString(),
              R"({"type":"download-update-progress","data":{"progress":")" + step.reported + "\"}}");
  }
  EXPECT_EQ(log.Count("新版本下载进度:42"), 1);
}

}  // namespace
