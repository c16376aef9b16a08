// The put of one file against a loopback service (credential) and a loopback
// object storage over https that checks signature and token.
#include "upload/PutFile.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/commonfun/StrConvert.h"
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
#include "upload/uploadFiles.h"

namespace {
using tavro_test::LoopbackServer;

// Takes the place of the web page and keeps the message texts it is sent. The mutex is needed
// because a test's stopper thread may call Of() while the upload is posting.
class FakePage : public UploadPage {
 public:
  bool MainWindowAlive() override { return true; }
  void PostToWeb(bool asMessage, bool, std::string text) override {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Posts that are not messages are dropped, so Of() never sees them.
    if (asMessage) m_messages.push_back(text);
  }
  // The "data" of every message of the type, in order.
  std::vector<neb::CJsonObject> Of(const std::string& type) {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<neb::CJsonObject> out;
    for (const auto& text : m_messages) {
      neb::CJsonObject msg;
      if (msg.Parse(text) && msg.GetString("type") == type) out.push_back(msg.GetSubObject("data"));
    }
    return out;
  }

 private:
  std::mutex m_mutex;
  std::vector<std::string> m_messages;
};

// Each case gets its own servers, page and uploader, while the settings store and the folder
// s_root are shared by the suite. An upload asks service for a credential, whose endPoint sends it
// on to storageServer.
class PutFileTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    tavro_test::UseProcessFolders();
    s_root = new tavro_test::TempDir();
    setenv("XDG_DATA_HOME", s_root->path().c_str(), 1);
    PathMgr::Instance()->CreateAppDirs();
    ASSERT_TRUE(Sql::Instance()->Open(""));
    obs_initialize(1);
  }
  static void TearDownTestSuite() {
    Sql::Instance()->Close();
    delete s_root;
  }

  void SetUp() override {
    // The cert member wrote this PEM when the fixture was constructed, so the file is there before
    // any upload needs it.
    setenv("TAVRO_CA_BUNDLE", (certDir.path() / "storage.pem").c_str(), 1);
    ASSERT_TRUE(storageServer.Start());
    // The handler reads the port and credentialCode when a request comes in, so a case can still
    // change the code after SetUp.
    service.server().Post(
        "/api/rest/storage/getCredential", [this](const httplib::Request& req, httplib::Response& res) {
          const std::string credential = std::string("{\"ak\":\"") + tavro_test::kAk + "\",\"sk\":\"" +
                                         tavro_test::kSk + "\",\"token\":\"" + tavro_test::kToken +
                                         "\",\"expiredAt\":4102444800,"
                                         "\"endPoint\":\"127.0.0.1:" +
                                         std::to_string(storageServer.port()) + "\",\"bucket\":\"" +
                                         tavro_test::kBucket + "\",\"cdn\":\"\"}";
          res.set_content(credentialService.Answer(req, credential, credentialCode), "application/json");
        });
    ASSERT_TRUE(service.Start());
    ASSERT_EQ(Sql::Instance()->Set("server-url-prefix", service.Url("").c_str()), 0);
    ASSERT_EQ(Sql::Instance()->Set(kStoragePublicKeySetting, credentialService.publicPem().c_str()), 0);
    SetUploadPage(&page);
    // Retries depend on this flag; cases that want a single attempt set it back to false.
    uploader.uploading = true;
  }
  void TearDown() override {
    // The page is a member of this fixture, so the global pointer to it is cleared before the
    // fixture goes. The stopped uuids are global too and would otherwise carry over into the next
    // case.
    SetUploadPage(nullptr);
    unsetenv("TAVRO_CA_BUNDLE");
    std::lock_guard<std::mutex> lock(g_stoppedUuidsMutex);
    g_stoppedUuids.clear();
  }

  // A file of the given name and size; its path as the uploader gets it.
  std::string MakeFile(const std::string& name, size_t size) {
    std::string bytes(size, '\0');
    // The 256-byte pattern moves up by one every 2048 bytes: byte 0 is 0, byte 1 is 7, byte 2048
    // is 1. No two 2 KiB blocks of a 300 KiB file are alike, so a swapped or repeated block shows
    // in the comparison.
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i * 7 + (i >> 11));
    std::ofstream(dir.path() / name, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(size));
    contents[name] = bytes;
    return WideToUtf8(dir.winPath() + Utf8ToWide(name));
  }

  bool Upload(const std::string& name, const std::string& md5, const std::string& uuid, bool isPackage = false,
              bool isIcon = false) {
    // MakeFile also fills contents[name], from which the next statement takes the size, here
    // 307200 bytes.
    const std::string path = MakeFile(name, 300 * 1024);
    return uploader.upload_file(message, path, md5, name, uuid, static_cast<int64_t>(contents[name].size()), isPackage,
                                isIcon);
  }

  static inline tavro_test::TempDir* s_root = nullptr;
  tavro_test::LogCapture log;
  // Declaration order matters from here: cert writes into certDir, storageServer takes the handles
  // of cert, and storage takes storageServer. Destruction runs the other way round.
  tavro_test::TempDir dir, certDir;
  tavro_test::TestCertificate cert{"IP:127.0.0.1", certDir.path() / "storage.pem"};
  LoopbackServer storageServer{std::make_unique<httplib::SSLServer>(cert.cert, cert.key)};
  tavro_test::ObjectStorage storage{storageServer};
  LoopbackServer service;
  tavro_test::CredentialService credentialService;
  int credentialCode = 0;
  FakePage page;
  uploadFiles uploader;
  // Starts non-empty so that an expected empty message proves the upload cleared it.
  std::string message = "stale";
  std::map<std::string, std::string> contents;
};

// Runs one upload per kind and checks the object key, the stored bytes and the progress messages.
// Package and icon are arguments of the upload, while a macro is a flag on the uploader.
TEST_F(PutFileTest, StoresEachKindUnderItsKeyAndReportsProgressOfUserFilesOnly) {
  const std::string md5 = "0123456789abcdef0123456789abcdef";
  struct Case {
    const char* name;
    bool isPackage, isIcon, isMacro;
    std::string key;
    bool progress;
  } cases[] = {
      {"notes.txt", false, false, false, "file/" + md5 + ".txt", true},
      {"README", false, false, false, "file/" + md5, true},
      {"game.apk", true, false, false, "apk/" + md5 + ".apk", true},
      {"icon.webp", false, true, false, "pic/apkIcon/" + md5 + ".png", false},
      {"rec.rcd", false, false, true, "macro/" + md5 + ".rcd", false},
  };
  int uuidNumber = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The page collects messages across the whole loop, so a fresh uuid per case tells their
    // progress apart.
    const std::string uuid = "uuid-" + std::to_string(++uuidNumber);
    uploader.isMacroRecord = c.isMacro;
    EXPECT_TRUE(Upload(c.name, md5, uuid, c.isPackage, c.isIcon));
    EXPECT_EQ(message, "");
    const auto objects = storage.objects();
    ASSERT_EQ(objects.count(c.key), 1u);
    // Comparing inside EXPECT_TRUE keeps 300 KiB of binary out of a failure message.
    EXPECT_TRUE(objects.at(c.key) == contents[c.name]);
    std::vector<int> percents;
    // A missing progress value reads as -1, which fails either the first-value check or the
    // strictly rising one.
    for (const auto& data : page.Of("upload-progress"))
      if (data.GetString("uuid") == uuid) percents.push_back(data.GetInt("progress", -1));
    if (c.progress) {
      ASSERT_FALSE(percents.empty());
      EXPECT_GT(percents.front(), 0);
      EXPECT_EQ(percents.back(), 100);
      for (size_t i = 1; i < percents.size(); ++i) EXPECT_GT(percents[i], percents[i - 1]);
    } else {
      EXPECT_TRUE(percents.empty());
    }
  }
  EXPECT_TRUE(page.Of("obs-upload-fail").empty());
  std::lock_guard<std::mutex> lock(g_putItemsMutex);
  EXPECT_TRUE(g_putItems.empty());
}

TEST_F(PutFileTest, TwoFailedAttemptsThenASuccess) {
  const std::string key = "file/aaaa.bin";
  // Only the first two puts get scripted errors; the third attempt is stored normally.
  storage.Script(key, {503, 500});
  EXPECT_TRUE(Upload("x.bin", "aaaa", "u-retry"));
  EXPECT_EQ(message, "");
  const auto fails = page.Of("obs-upload-fail");
  ASSERT_EQ(fails.size(), 2u);
  EXPECT_EQ(fails[0].GetString("msg"), "请求频率过快。");
  EXPECT_EQ(fails[1].GetString("msg"), "服务端异常。");
  EXPECT_EQ(fails[0].GetString("uuid"), "u-retry");
  EXPECT_EQ(fails[0].GetString("md5"), "aaaa");
  EXPECT_EQ(storage.objects().count(key), 1u);
  EXPECT_EQ(log.Count("put object failed(SlowDown:"), 1);
  EXPECT_EQ(log.Count("upload file x.bin error"), 2);
  // The storage credential stays out of the log.
  for (const char* secret : {tavro_test::kAk, tavro_test::kSk, tavro_test::kToken}) EXPECT_EQ(log.Count(secret), 0);
}

TEST_F(PutFileTest, ThreeFailuresPostThreeMessagesAndFail) {
  storage.Script("file/bbbb.bin", {500, 500, 500});
  const auto started = std::chrono::steady_clock::now();
  EXPECT_FALSE(Upload("y.bin", "bbbb", "u-fail"));
  // A lower bound on the time shows that the uploader pauses around its attempts instead of
  // retrying at once.
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(5700));
  EXPECT_EQ(message, "服务端异常。");
  EXPECT_EQ(page.Of("obs-upload-fail").size(), 3u);
  EXPECT_EQ(storage.requests(), 3);
}

TEST_F(PutFileTest, StopDuringTheWaitEndsTheLoopWithoutAnotherAttempt) {
  storage.Script("file/eeee.bin", {500, 500, 500});
  std::atomic<bool> done{false};
  std::chrono::steady_clock::time_point stoppedAt;
  std::thread stopper([&] {
    while (page.Of("obs-upload-fail").empty() && !done) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    stoppedAt = std::chrono::steady_clock::now();
    std::lock_guard<std::mutex> lock(g_stoppedUuidsMutex);
    g_stoppedUuids.insert("u-wait");
  });
  EXPECT_FALSE(Upload("w.bin", "eeee", "u-wait"));
  done = true;
  stopper.join();
  // stoppedAt is read only after the join, which makes the other thread's write visible here.
  EXPECT_LT(std::chrono::steady_clock::now() - stoppedAt, std::chrono::milliseconds(500));
  EXPECT_EQ(page.Of("obs-upload-fail").size(), 1u);
  EXPECT_EQ(storage.requests(), 1);
}

// Ends after one attempt: the uploader is no longer uploading.
TEST_F(PutFileTest, NoCredentialIsAFailureWithAnEmptyMessage) {
  // The service still answers, but with a non-zero code, so the failure comes before the storage
  // sees a request.
  credentialCode = 1;
  uploader.uploading = false;
  EXPECT_FALSE(Upload("z.bin", "cccc", "u-nocred"));
  EXPECT_EQ(message, "");
  EXPECT_EQ(storage.requests(), 0);
  EXPECT_TRUE(page.Of("obs-upload-fail").empty());
}

TEST_F(PutFileTest, StoppedUuidOrGoneMainWindowEndsThePutAsInterrupted) {
  // The stopped uuid goes first, since the other pass detaches the page and clears uploading for
  // the rest of the case.
  for (const bool stopped : {true, false}) {
    SCOPED_TRACE(stopped ? "stopped" : "main window gone");
    const std::string uuid = stopped ? "u-stop" : "u-gone";
    if (stopped) {
      std::lock_guard<std::mutex> lock(g_stoppedUuidsMutex);
      g_stoppedUuids.insert(uuid);
    } else {
      SetUploadPage(nullptr);
      uploader.uploading = false;
    }
    const auto started = std::chrono::steady_clock::now();
    EXPECT_FALSE(Upload(uuid + ".bin", "dddd", uuid));
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
    EXPECT_EQ(message, "Interrupted");
    EXPECT_TRUE(storage.objects().empty());
  }
  EXPECT_TRUE(page.Of("obs-upload-fail").empty());
}

// The storage takes none of a large body, so the put stalls where no data
// callback comes; the stop still ends it within about a second, not at the
// 30-second speed window, and the file is closed again.
TEST_F(PutFileTest, StopDuringAStalledTransferEndsThePutPromptlyWithTheFileClosed) {
  storage.Stall("file/ffff.bin", 0);
  // 24 MiB is meant to be more than the socket buffers take, so the sender really blocks.
  const std::string path = MakeFile("stall.bin", 24 << 20);
  std::chrono::steady_clock::time_point stoppedAt;
  std::thread stopper([&] {
    // Gives up after 5000 polls and stops the upload anyway, so the case ends even if no stall is
    // seen.
    for (int i = 0; i < 5000 && storage.stalled() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // let the socket buffers fill
    stoppedAt = std::chrono::steady_clock::now();
    std::lock_guard<std::mutex> lock(g_stoppedUuidsMutex);
    g_stoppedUuids.insert("u-stall");
  });
  EXPECT_FALSE(uploader.upload_file(message, path, "ffff", "stall.bin", "u-stall", 24 << 20, false, false));
  // Taken before the join, so the time the stopper thread needs to finish is not counted.
  const auto ended = std::chrono::steady_clock::now();
  stopper.join();
  EXPECT_LT(ended - stoppedAt, std::chrono::seconds(5));
  EXPECT_EQ(message, "Interrupted");
  EXPECT_FALSE(tavro_test::IsOpenInProcess(dir.path() / "stall.bin"));
  EXPECT_TRUE(page.Of("obs-upload-fail").empty());
  // A message without a progress value reads as 100 and fails, as a finished upload would.
  for (const auto& data : page.Of("upload-progress")) EXPECT_LT(data.GetInt("progress", 100), 100);
  EXPECT_TRUE(storage.objects().empty());
}

}  // namespace
