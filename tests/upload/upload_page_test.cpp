// The link between uploads and the main window: a page is never called once
// it has been unlinked, and the window's going ends every upload thread.
#include "upload/UploadPage.h"

#include <gtest/gtest.h>
#include <win32/fspath.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/commonfun/FileUtil.h"
#include "common/commonfun/StrConvert.h"
#include "common/path_mgr/PathMgr.h"
#include "support/Eventually.h"
#include "support/Files.h"
#include "upload/UploadPeers.h"
#include "upload/UploaderTestPeer.h"
#include "upload/uploadFiles.h"
#include "upload/uploadlogs.h"

namespace fs = std::filesystem;

namespace {
using tavro_test::NarrowWinPath;

// A main window's page that counts every call it gets after it was told it
// has gone.
class GoingPage : public tavro_test::RecordingPage {
 public:
  bool MainWindowAlive() override {
    Touch();
    return true;
  }
  void PostToWeb(bool asMessage, bool isUtf8, std::string text) override {
    Touch();
    RecordingPage::PostToWeb(asMessage, isUtf8, std::move(text));
  }
  void PostToWebWindow(std::string text, bool asMessage, bool isUtf8, std::string windowId) override {
    Touch();
    RecordingPage::PostToWebWindow(std::move(text), asMessage, isUtf8, std::move(windowId));
  }

  std::atomic<bool> gone{false};
  std::atomic<int> callsAfterGone{0};

 private:
  void Touch() {
    if (gone) ++callsAfterGone;
  }
};

// A page whose posts wait until released.
class BlockingPage : public UploadPage {
 public:
  bool MainWindowAlive() override { return true; }
  void PostToWeb(bool, bool, std::string) override {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_inside = true;
    m_cv.notify_all();
    m_cv.wait(lock, [this] { return m_released; });
  }
  void WaitUntilInside() {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_cv.wait(lock, [this] { return m_inside; });
  }
  void Release() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_released = true;
    m_cv.notify_all();
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_cv;
  bool m_inside = false;
  bool m_released = false;
};

class UploadPageTest : public tavro_test::UploadTest {
 protected:
  // An uploader of one file, prepared, whose callbacks land in results.
  std::unique_ptr<uploadFiles> Prepared(const fs::path& file, const std::string& uuid) {
    auto uploader = std::make_unique<uploadFiles>();
    uploader->SetUploadParam("uid-1", "tok-1", {NarrowWinPath(file)}, false, false);
    uploader->SetResultCallback([this](bool success, std::wstring) {
      std::lock_guard<std::mutex> lock(resultsMutex);
      results.push_back(success);
    });
    EXPECT_TRUE(uploader->PrepareUpload(uuid));
    UploaderTestPeer::JoinPrepareThread(*uploader);
    return uploader;
  }
  std::vector<bool> Results() {
    std::lock_guard<std::mutex> lock(resultsMutex);
    return results;
  }
  bool WaitForStalls(int count) {
    return tavro_test::Eventually([&] { return peers.storage.stalled() >= count; });
  }

  fs::path logDir = winfs::ToFsPath(PathMgr::Instance()->GetLogPath());
  std::mutex resultsMutex;
  std::vector<bool> results;
};

// The window goes while a put is stalled at the storage and a log-shipping
// job's put is stalled too: both end, their threads are joined when the stop
// returns, and the window's page hears nothing afterwards.
TEST_F(UploadPageTest, WindowGoingEndsAStalledPutAndALogJob) {
  auto window = std::make_unique<GoingPage>();
  SetUploadPage(window.get());

  const fs::path file = File("stall.bin", std::string(300 * 1024, 's'));
  peers.storage.Stall("file/" + GetFileMd5(Utf8ToWide(NarrowWinPath(file))) + ".bin", 0);
  auto uploader = Prepared(file, "going");
  uploader->BeginUpload();
  ASSERT_TRUE(WaitForStalls(1));

  const fs::path programLog = logDir / "info_20260101(000000).log";
  tavro_test::WriteFileBytes(programLog, std::string(1 << 20, 'c'));
  peers.storage.Stall("pc-client-log/zoe/", 0);
  uploadLogs::GetInstance()->StartUploadLogs("zoe");
  ASSERT_TRUE(WaitForStalls(2));

  const auto stoppedAt = std::chrono::steady_clock::now();
  StopAndJoinUploadWork();
  // Well inside the storage's 30-second speed window, even on a loaded machine.
  EXPECT_LT(std::chrono::steady_clock::now() - stoppedAt, std::chrono::seconds(15));
  window->gone = true;

  // Both threads have ended: the run called back and logged its end, and the
  // log job's put broke off and its archive is gone.
  EXPECT_EQ(Results(), std::vector<bool>{false});
  EXPECT_FALSE(UploaderTestPeer::Uploading(*uploader));
  EXPECT_FALSE(UploaderTestPeer::UploadThreadRuns(*uploader));
  EXPECT_EQ(log.Count("upload thread has exit"), 1);
  EXPECT_EQ(log.Count("put object failed(Interrupted)"), 1);
  EXPECT_EQ(log.Count("uploading log:start upload zip file:"), 1);
  for (const auto& entry : fs::directory_iterator(logDir)) EXPECT_NE(entry.path().extension(), ".zip") << entry.path();
  EXPECT_TRUE(peers.storage.objects().empty());
  EXPECT_TRUE(window->Of("upload-complete").empty());

  peers.storage.Release();
  uploader.reset();
  EXPECT_EQ(window->callsAfterGone, 0);
  window.reset();
  fs::remove(programLog);
}

// Unlinking a page waits for a call that is under way, so the page may go as
// soon as it is unlinked.
TEST_F(UploadPageTest, UnlinkingWaitsForACallUnderWay) {
  BlockingPage blocking;
  SetUploadPage(&blocking);
  std::thread poster([] { UploadPostToWeb(true, R"({"type":"t"})"); });
  blocking.WaitUntilInside();
  auto unlinked = std::async(std::launch::async, [] { SetUploadPage(nullptr); });
  EXPECT_EQ(unlinked.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
  blocking.Release();
  unlinked.get();
  poster.join();
  EXPECT_FALSE(UploadMainWindowAlive());
}

// Once the window has gone nothing new starts, until a page is linked again.
TEST_F(UploadPageTest, StartsAreRefusedUntilAPageIsLinkedAgain) {
  const fs::path file = File("later.txt", "later");
  auto uploader = Prepared(file, "later");
  StopAndJoinUploadWork();
  EXPECT_FALSE(UploadWorkOpen());

  EXPECT_FALSE(uploader->PrepareUpload("later"));
  uploader->BeginUpload();
  uploadLogs::GetInstance()->StartUploadLogs("late");
  EXPECT_EQ(Results(), (std::vector<bool>{false, false}));
  EXPECT_EQ(log.Count("upload refused, the main window has gone"), 2);
  EXPECT_EQ(log.Count("upload logs err: the main window has gone"), 1);
  EXPECT_FALSE(UploaderTestPeer::PrepareThreadRuns(*uploader));
  EXPECT_FALSE(UploaderTestPeer::UploadThreadRuns(*uploader));

  SetUploadPage(&page);
  EXPECT_TRUE(UploadWorkOpen());
  EXPECT_TRUE(uploader->PrepareUpload("later"));
  UploaderTestPeer::JoinPrepareThread(*uploader);
  uploader->BeginUpload();
  UploaderTestPeer::JoinUploadThread(*uploader);
  EXPECT_EQ(Results(), (std::vector<bool>{false, false, true}));
  EXPECT_EQ(page.DataFor("upload-complete", "later").size(), 1u);
}

}  // namespace
