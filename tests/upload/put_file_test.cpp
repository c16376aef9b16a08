// The put of one file against the loopback upload peers: the credential
// service and an object storage over https that checks signature and token.
#include "upload/PutFile.h"

#include <gtest/gtest.h>
#include <win32/test/codepage.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/commonfun/StrConvert.h"
#include "common/json/CJsonObject.h"
#include "support/Eventually.h"
#include "support/Files.h"
#include "upload/UploadPeers.h"
#include "upload/UploaderTestPeer.h"
#include "upload/uploadFiles.h"

namespace {

// Calls upload_file directly and compares what the storage holds, what the page was sent and which
// message came back. A test usually scripts the storage's answers for an object key, puts a file
// made by MakeFile and then looks at storage, page and log. The uploading flag set in SetUp takes
// the place of a running batch, since a put is retried only while it is set. Where a put is
// stopped midway, a second thread first waits for a sign that the put has got that far, then stops
// its uuid.
class PutFileTest : public tavro_test::UploadTest {
 protected:
  // This hides the base's static function of the same name, so the base must be called by hand:
  // without it no settings store is open, and peers.Start() in SetUp fails.
  static void SetUpTestSuite() {
    UploadTest::SetUpTestSuite();
    obs_initialize(1);
  }

  void SetUp() override {
    UploadTest::SetUp();
    UploaderTestPeer::SetUploading(uploader, true);
  }
  // The base joins the upload work first; the stopped uuids outlive the uploader, so they are
  // cleared here, or a later test using the same uuid would start out stopped.
  void TearDown() override {
    UploadTest::TearDown();
    ClearStoppedUuids();
  }

  // A file of the given name and size; its path as the uploader gets it.
  std::string MakeFile(const std::string& name, size_t size) {
    std::string bytes(size, '\0');
    // The factor 7 repeats every 256 bytes, and the shift adds one per 2 KiB block: byte 0 is 0,
    // byte 2048 is 1. No two such blocks of a 300 KiB file are alike, so a lost, doubled or
    // swapped block shows in the comparison.
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i * 7 + (i >> 11));
    File(name, bytes);
    contents[name] = bytes;
    return WideToUtf8(dir.winPath() + Utf8ToWide(name));
  }

  bool Upload(const std::string& name, const std::string& md5, const std::string& uuid, bool isPackage = false,
              bool isIcon = false) {
    // A statement of its own, because MakeFile fills contents, from which the next call takes the
    // size; as an argument it might be evaluated after the size was read as 0.
    const std::string path = MakeFile(name, 300 * 1024);
    return uploader.upload_file(message, path, md5, name, uuid, static_cast<int64_t>(contents[name].size()), isPackage,
                                isIcon);
  }

  uploadFiles uploader;
  // Starts non-empty, so a check for "" proves that the put cleared it.
  std::string message = "stale";
  std::map<std::string, std::string> contents;
};

TEST_F(PutFileTest, StoresEachKindUnderItsKeyAndReportsProgressOfUserFilesOnly) {
  const std::string md5 = "0123456789abcdef0123456789abcdef";
  struct Case {
    const char* name;
    // The flags choose the key's folder. The extension comes from the name, and README has none,
    // but an icon is stored as .png even when its name ends in .webp.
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
    // The page keeps the messages of earlier cases, so a uuid per case is what tells their
    // progress apart below.
    const std::string uuid = "uuid-" + std::to_string(++uuidNumber);
    uploader.SetUploadParam("", "", {}, true, c.isMacro);
    EXPECT_TRUE(Upload(c.name, md5, uuid, c.isPackage, c.isIcon));
    EXPECT_EQ(message, "");
    const auto objects = peers.storage.objects();
    ASSERT_EQ(objects.count(c.key), 1u);
    // Compared as a bool, so a mismatch does not print 300 KiB of binary data.
    EXPECT_TRUE(objects.at(c.key) == contents[c.name]);
    std::vector<int> percents;
    for (const auto& data : page.Data("upload-progress"))
      if (data.GetString("uuid") == uuid) percents.push_back(data.GetInt("progress", -1));
    if (c.progress) {
      ASSERT_FALSE(percents.empty());
      EXPECT_GT(percents.front(), 0);
      EXPECT_EQ(percents.back(), 100);
      // Strictly rising: no percentage is posted twice, and the -1 given for a missing value would
      // fail the check on the first one.
      for (size_t i = 1; i < percents.size(); ++i) EXPECT_GT(percents[i], percents[i - 1]);
    } else {
      EXPECT_TRUE(percents.empty());
    }
  }
  EXPECT_TRUE(page.Data("obs-upload-fail").empty());
  EXPECT_EQ(RunningPuts(), 0u);
}

TEST_F(PutFileTest, TwoFailedAttemptsThenASuccess) {
  const std::string key = "file/aaaa.bin";
  // One status for each attempt: the first gets 503, the second 500, and the third finds the
  // script used up and is stored.
  peers.storage.Script(key, {503, 500});
  EXPECT_TRUE(Upload("x.bin", "aaaa", "u-retry"));
  EXPECT_EQ(message, "");
  const auto fails = page.Data("obs-upload-fail");
  ASSERT_EQ(fails.size(), 2u);
  EXPECT_EQ(fails[0].GetString("msg"), "请求频率过快。");
  EXPECT_EQ(fails[1].GetString("msg"), "服务端异常。");
  EXPECT_EQ(fails[0].GetString("uuid"), "u-retry");
  EXPECT_EQ(fails[0].GetString("md5"), "aaaa");
  EXPECT_EQ(peers.storage.objects().count(key), 1u);
  // Only the 503 is logged as SlowDown, while the line after it counts both failed attempts.
  EXPECT_EQ(log.Count("put object failed(SlowDown:"), 1);
  EXPECT_EQ(log.Count("upload file x.bin error"), 2);
  // The storage credential stays out of the log.
  for (const char* secret : {tavro_test::kAk, tavro_test::kSk, tavro_test::kToken}) EXPECT_EQ(log.Count(secret), 0);
}

// The put's name is in the ANSI code page; the log takes its text as wide text.
TEST_F(PutFileTest, AnAnsiFileNameIsLoggedAsText) {
  // Restores UTF-8 in its destructor, so the code page is also put back when the ASSERT below
  // leaves the test early.
  struct CodePage {
    CodePage() { EXPECT_TRUE(win32test::SetAnsiCodePage(936)); }
    ~CodePage() { win32test::SetAnsiCodePage(CP_UTF8); }
  } gbk;
  const std::string path = MakeFile("x.bin", 1024);
  const std::string name = WideToAnsi(L"名字.bin");
  // If the conversion left the name as it was, the checks below would pass without testing
  // anything.
  ASSERT_NE(name, "名字.bin");
  // One failure makes two attempts, hence the lines time:1 and time:2 but a single error line.
  peers.storage.Script("file/cccc.bin", {500});
  EXPECT_TRUE(uploader.upload_file(message, path, "cccc", name, "u-ansi", 1024, false, false));
  // The log file is written in the ANSI code page too.
  for (const wchar_t* line : {L"start upload file 名字.bin,time:1", L"start upload file 名字.bin,time:2",
                              L"upload file 名字.bin error", L"Wait beginthread return 名字.bin,1"})
    EXPECT_EQ(log.Count(WideToAnsi(line)), 1) << WideToUtf8(line);
}

TEST_F(PutFileTest, ThreeFailuresPostThreeMessagesAndFail) {
  peers.storage.Script("file/bbbb.bin", {500, 500, 500});
  const auto started = std::chrono::steady_clock::now();
  EXPECT_FALSE(Upload("y.bin", "bbbb", "u-fail"));
  // The lower bound shows that the put pauses between its attempts instead of repeating them at
  // once.
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(5700));
  EXPECT_EQ(message, "服务端异常。");
  EXPECT_EQ(page.Data("obs-upload-fail").size(), 3u);
  EXPECT_EQ(peers.storage.requests(), 3);
}

TEST_F(PutFileTest, StopDuringTheWaitEndsTheLoopWithoutAnotherAttempt) {
  peers.storage.Script("file/eeee.bin", {500, 500, 500});
  std::atomic<bool> done{false};
  std::chrono::steady_clock::time_point stoppedAt;
  std::thread stopper([&] {
    // The failure message marks the start of the wait before the next attempt; done frees this
    // thread should the put return without one.
    tavro_test::Eventually([&] { return !page.Data("obs-upload-fail").empty() || done; });
    stoppedAt = std::chrono::steady_clock::now();
    StopUuid("u-wait");
  });
  EXPECT_FALSE(Upload("w.bin", "eeee", "u-wait"));
  done = true;
  stopper.join();
  // stoppedAt is written by the other thread, so it is read only after the join. The short limit
  // shows that the wait is cut off, not run to its end.
  EXPECT_LT(std::chrono::steady_clock::now() - stoppedAt, std::chrono::milliseconds(500));
  EXPECT_EQ(page.Data("obs-upload-fail").size(), 1u);
  EXPECT_EQ(peers.storage.requests(), 1);
}

// Ends after one attempt: the uploader is no longer uploading.
TEST_F(PutFileTest, NoCredentialIsAFailureWithAnEmptyMessage) {
  peers.credentialCode = 1;
  UploaderTestPeer::SetUploading(uploader, false);
  EXPECT_FALSE(Upload("z.bin", "cccc", "u-nocred"));
  EXPECT_EQ(message, "");
  EXPECT_EQ(peers.storage.requests(), 0);
  EXPECT_TRUE(page.Data("obs-upload-fail").empty());
}

TEST_F(PutFileTest, StoppedUuidOrGoneMainWindowEndsThePutAsInterrupted) {
  for (const bool stopped : {true, false}) {
    SCOPED_TRACE(stopped ? "stopped" : "main window gone");
    const std::string uuid = stopped ? "u-stop" : "u-gone";
    if (stopped) {
      StopUuid(uuid);
    } else {
      SetUploadPage(nullptr);
      UploaderTestPeer::SetUploading(uploader, false);
    }
    const auto started = std::chrono::steady_clock::now();
    EXPECT_FALSE(Upload(uuid + ".bin", "dddd", uuid));
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
    EXPECT_EQ(message, "Interrupted");
    EXPECT_TRUE(peers.storage.objects().empty());
  }
  EXPECT_TRUE(page.Data("obs-upload-fail").empty());
}

// The storage takes none of a large body, so the put stalls where no data
// callback comes; the stop still ends it within about a second, not at the
// 30-second speed window, and the file is closed again.
TEST_F(PutFileTest, StopDuringAStalledTransferEndsThePutPromptlyWithTheFileClosed) {
  peers.storage.Stall("file/ffff.bin", 0);
  const std::string path = MakeFile("stall.bin", 24 << 20);
  std::chrono::steady_clock::time_point stoppedAt;
  std::thread stopper([&] {
    tavro_test::Eventually([&] { return peers.storage.stalled() != 0; });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // let the socket buffers fill
    stoppedAt = std::chrono::steady_clock::now();
    StopUuid("u-stall");
  });
  EXPECT_FALSE(uploader.upload_file(message, path, "ffff", "stall.bin", "u-stall", 24 << 20, false, false));
  // Taken before the join, so the stopper's own end does not count as time of the put.
  const auto ended = std::chrono::steady_clock::now();
  stopper.join();
  EXPECT_LT(ended - stoppedAt, std::chrono::seconds(5));
  EXPECT_EQ(message, "Interrupted");
  EXPECT_FALSE(tavro_test::IsOpenInProcess(dir.path() / "stall.bin"));
  EXPECT_TRUE(page.Data("obs-upload-fail").empty());
  // A message without a progress value counts as 100 and fails the check.
  for (const auto& data : page.Data("upload-progress")) EXPECT_LT(data.GetInt("progress", 100), 100);
  EXPECT_TRUE(peers.storage.objects().empty());
}

}  // namespace
