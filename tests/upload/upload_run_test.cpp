// Runs of prepared batches against one loopback peer playing the object
// storage and the service: completion codes, retries, packages with icons,
// macro records, and stopping by close and delete.
#include <gtest/gtest.h>
#include <win32/test/codepage.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/commonfun/FileUtil.h"
#include "common/commonfun/ServiceAddresses.h"
#include "common/commonfun/StrConvert.h"
#include "common/json/CJsonObject.h"
#include "support/Eventually.h"
#include "upload/ApkFixtures.h"
#include "upload/PutFile.h"
#include "upload/UploadPeers.h"
#include "upload/UploaderTestPeer.h"
#include "upload/uploadFiles.h"

namespace fs = std::filesystem;

namespace {
using tavro_test::kCheckPath;
using tavro_test::kMacroSavePath;
using tavro_test::kReportPath;
using tavro_test::NarrowWinPath;
using tavro_test::ServiceRequest;

// The SECRET in the middle is a marker: tests search the log for it and expect no match, so a run
// that logs the token fails them. A new value must keep that word, or those searches would pass
// whatever was logged.
constexpr char kToken[] = "tok-SECRET-9";

// The result callbacks of one uploader.
struct Outcomes {
  // Guards calls, which an uploader's thread appends to while a test may be waiting on it.
  std::mutex mutex;
  std::condition_variable cv;
  std::vector<std::pair<bool, std::wstring>> calls;
  // Gives up with false after 20 seconds. The count is compared with >=, so a call beyond the
  // awaited ones does not make the wait fail; a test that wants an exact number has to compare
  // calls itself. The callbacks append under the same mutex, so a call made before the wait begins
  // is still seen.
  bool WaitFor(size_t count) {
    std::unique_lock<std::mutex> lock(mutex);
    return cv.wait_for(lock, std::chrono::seconds(20), [&] { return calls.size() >= count; });
  }
};

// Three keys tie a test together. The MD5 of a file's bytes picks the service's answer and names
// the stored object, the uuid finds the page's messages, and the uploader's address finds its
// result callbacks. Tests set answers and storage scripts first, then call Prepared and
// BeginUpload, and join the upload thread before they read results.
class UploadRunTest : public tavro_test::UploadTest {
 protected:
  void SetUp() override {
    UploadTest::SetUp();
    // Answers chosen per file by its MD5; {"code":0} otherwise.
    for (const char* path : {kCheckPath, kReportPath})
      peers.SetAnswer(path, [this, path](const ServiceRequest& request) {
        // The lock is needed even for this lookup: operator[] inserts an empty map for a path that
        // has no answers yet, and several runs may ask at the same time.
        std::lock_guard<std::mutex> lock(answersMutex);
        const auto it = answers[path].find(request.Param("md5"));
        return it == answers[path].end() ? std::string("{\"code\":0}") : it->second;
      });
  }
  // Files with equal bytes get the same MD5 and so share answers and object names. That is why the
  // tests give their files different contents.
  std::string Md5(const fs::path& file) { return GetFileMd5(Utf8ToWide(NarrowWinPath(file))); }
  // Takes effect for requests made after it. The service is asked during the run and not during
  // the preparation, so the call has to come before BeginUpload. A second reply for the same path
  // and MD5 replaces the first.
  void Answer(const char* path, const std::string& md5, const std::string& reply) {
    std::lock_guard<std::mutex> lock(answersMutex);
    answers[path][md5] = reply;
  }

  // A prepared uploader of one file (more with several paths).
  std::unique_ptr<uploadFiles> Prepared(const std::vector<fs::path>& files, const std::string& uuid,
                                        bool newUuidPerFile = false) {
    auto uploader = std::make_unique<uploadFiles>();
    std::vector<std::string> paths;
    for (const fs::path& file : files) paths.push_back(NarrowWinPath(file));
    uploader->SetUploadParam("uid-1", kToken, paths, newUuidPerFile, false);
    this->outcomes.erase(uploader.get());  // of an earlier uploader at the same address
    // The callback keeps this pointer, which stays valid while more uploaders are prepared,
    // because a std::map does not move its elements when others are inserted.
    Outcomes* outcomes = &this->outcomes[uploader.get()];
    uploader->SetResultCallback([outcomes](bool success, std::wstring message) {
      std::lock_guard<std::mutex> lock(outcomes->mutex);
      outcomes->calls.emplace_back(success, message);
      outcomes->cv.notify_all();
    });
    EXPECT_TRUE(uploader->PrepareUpload(uuid));
    // The preparation works on its own thread. Joining it here means the records are complete when
    // a test reads them or begins the upload.
    UploaderTestPeer::JoinPrepareThread(*uploader);
    return uploader;
  }
  std::vector<neb::CJsonObject> Completions(const std::string& uuid) { return page.DataFor("upload-complete", uuid); }
  // The result of Eventually is dropped and the count read once more, so the answer is the state
  // at return. A test that stalls several puts in turn should wait for the count it read
  // beforehand plus one.
  bool WaitForStall(int count) {
    tavro_test::Eventually([&] { return peers.storage.stalled() >= count; });
    return peers.storage.stalled() >= count;
  }

  // Held both by the test that sets an answer and by the handler that looks one up.
  std::mutex answersMutex;
  std::map<std::string, std::map<std::string, std::string>> answers;  // path -> md5 -> reply
  // Outlives the uploaders, which are locals of the test bodies, so the pointers held by their
  // callbacks do not dangle when a run ends late in a test.
  std::map<uploadFiles*, Outcomes> outcomes;
};

// Each row is one file with its scripted replies and everything the page, the service, the storage
// and the owner should see afterwards. An empty reply means the default {"code":0}, and empty
// status lists mean that the puts succeed.
TEST_F(UploadRunTest, CompletionCodesOfEachOutcome) {
  const std::string bucket = kBucketAddress;
  struct Case {
    std::string name;
    fs::path file;
    std::string checkReply, reportReply;
    // Statuses for successive puts of one key; once they are used up, puts succeed. With {503,
    // 500} the third attempt stores the file after two failure messages, while {500, 500, 500}
    // uses up the attempts and ends in obsCode -1.
    std::vector<int> putStatuses, iconStatuses;
    bool flag;
    // Exactly one of these is nonzero in a failing row that was stopped by the client, the
    // storage, the check or the report, which shows the step that failed. In the successful rows
    // all four are 0.
    int clientCode, obsCode, checkCode, uploadCode;
    std::string msg;
    std::string cdnPath;  // "*" + suffix: the bucket address, the md5, then the suffix
    bool stored, reported;
    // Number of obs-upload-fail messages expected for the uuid. Failed icon puts count as well, so
    // the icon row expects 3 although the package itself was stored.
    size_t putFailures;
  };
  const fs::path apk = tavro_test::BuildApk(dir.path(), "icon-fails.apk", "Icon fails");
  std::vector<Case> cases = {
      {"refused", File("refused.txt", "r"), R"({"code":7})", "", {}, {}, false, 0, 0, 7, 0, "不能上传的文件", "",
       false, false, 0},
      {"already held", File("held.txt", "h"), R"({"code":0,"data":{"path":"https://held/f/1.txt"}})", "", {}, {},
       true, 0, 0, 0, 0, "", "https://held/f/1.txt", false, true, 0},
      {"put failure", File("putfail.bin", "p"), "", "", {500, 500, 500}, {}, false, 0, -1, 0, 0, "服务端异常。",
       "", false, false, 3},
      {"icon failure", apk, "", "", {}, {500, 500, 500}, false, 0, -1, 0, 0, "服务端异常。", "*/apk/.apk", true,
       false, 3},
      {"size 0", File("empty.txt", ""), "", "", {}, {}, false, -1, 0, 0, 0,
       "上传失败，上传文件为空，请不要上传空文件", "", false, false, 0},
      {"report refused", File("quota.txt", "q"), "", R"({"code":9,"msg":"空间不足"})", {}, {}, false, 0, 0, 0, 9,
       "空间不足", "*/file/.txt", true, true, 0},
      {"success, extension lowered", File("photo.JPG", "jpeg bytes"), "", "", {}, {}, true, 0, 0, 0, 0, "",
       "*/file/.jpg", true, true, 0},
      {"no extension", File("README", "readme"), "", "", {}, {}, true, 0, 0, 0, 0, "", "*/file/", true, true, 0},
      {"two failures then success", File("retry.bin", "t"), "", "", {503, 500}, {}, true, 0, 0, 0, 0, "",
       "*/file/.bin", true, true, 2},
  };
  // All outcomes run at once; the failing puts wait between their attempts.
  std::vector<std::unique_ptr<uploadFiles>> uploaders;
  std::vector<std::string> md5s;
  for (const Case& c : cases) {
    const std::string md5 = Md5(c.file);
    md5s.push_back(md5);
    if (!c.checkReply.empty()) Answer(kCheckPath, md5, c.checkReply);
    if (!c.reportReply.empty()) Answer(kReportPath, md5, c.reportReply);
    // Keeps the case of the file's name, whereas the stored key is lowered: photo.JPG ends up
    // under .jpg. A row with scripted puts therefore needs a lower-case extension, or its script
    // would wait under a key that is not used.
    const std::string extension = c.file.extension().empty() ? "" : c.file.extension().string();
    const std::string key = (c.file == apk ? "apk/" : "file/") + md5 + extension;
    if (!c.putStatuses.empty()) peers.storage.Script(key, c.putStatuses);
    if (!c.iconStatuses.empty()) peers.storage.Script("pic/apkIcon/" + md5 + ".png", c.iconStatuses);
    // The size is read before the push, so row 0 gets uuid-0, and the checking loop below can
    // rebuild each uuid from the row's index.
    uploaders.push_back(Prepared({c.file}, "uuid-" + std::to_string(uploaders.size())));
  }
  for (auto& uploader : uploaders) uploader->BeginUpload();
  // Joined only after all have begun, so the waits between failed attempts overlap. Once joined,
  // no upload thread can add a callback, and the calls below can be read without their mutex.
  for (auto& uploader : uploaders) UploaderTestPeer::JoinUploadThread(*uploader);

  const auto objects = peers.storage.objects();
  const auto reports = peers.Requests(kReportPath);
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    const std::string uuid = "uuid-" + std::to_string(i);
    const auto completions = Completions(uuid);
    ASSERT_EQ(completions.size(), 1u);
    const neb::CJsonObject& data = completions[0];
    EXPECT_EQ(data.GetString("md5"), md5s[i]);
    // The default is the opposite of the expected flag, so a message that lacks the field fails.
    // The 99 in the next checks does the same for the codes, since no row expects 99.
    EXPECT_EQ(data.GetBool("uploadFlag", !c.flag), c.flag);
    EXPECT_EQ(data.GetInt("clientCode", 99), c.clientCode);
    EXPECT_EQ(data.GetInt("obsCode", 99), c.obsCode);
    EXPECT_EQ(data.GetInt("serverCheckCode", 99), c.checkCode);
    EXPECT_EQ(data.GetInt("serverUploadCode", 99), c.uploadCode);
    EXPECT_EQ(data.GetString("msg"), c.msg);
    EXPECT_FALSE(data.KeyExist("ucid"));
    std::string cdnPath = c.cdnPath;
    if (!cdnPath.empty() && cdnPath[0] == '*') {
      const size_t dot = cdnPath.rfind('.');
      const std::string folder = cdnPath.substr(1, dot == std::string::npos ? std::string::npos : dot - 1);
      cdnPath = bucket + folder + md5s[i] + (dot == std::string::npos ? "" : cdnPath.substr(dot));
    }
    EXPECT_EQ(data.GetString("cdnPath"), cdnPath);
    // The stored object is named by the address the service hears of.
    const std::string prefix = bucket + "/";
    // False for an address the service already held and for an empty one. It also guards the
    // substr in the next line, which would throw on an address shorter than the prefix.
    const bool ownAddress = cdnPath.rfind(prefix, 0) == 0;
    EXPECT_EQ(ownAddress && objects.count(cdnPath.substr(prefix.size())) == 1, c.stored);
    size_t reportsOfFile = 0;
    for (const ServiceRequest& report : reports)
      if (report.Param("md5") == md5s[i]) {
        ++reportsOfFile;
        EXPECT_EQ(report.Param("path"), cdnPath);
      }
    // A report that the service turns down still counts as made: the quota row expects one report
    // together with serverUploadCode 9.
    EXPECT_EQ(reportsOfFile, c.reported ? 1u : 0u);
    EXPECT_EQ(page.DataFor("obs-upload-fail", uuid).size(), c.putFailures);
    const auto& calls = outcomes[uploaders[i].get()].calls;
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].first, c.flag);
    EXPECT_EQ(calls[0].second, Utf8ToWide(c.msg));
  }
  // Every file but the refused and the held one was put or tried.
  EXPECT_EQ(page.Of("upload-complete").size(), cases.size());
  for (const auto& posted : page.Of("upload-complete")) EXPECT_TRUE(posted.isUtf8);
  EXPECT_EQ(log.Count("SECRET"), 0);
}

// Under an ANSI code page other than UTF-8 the put's name goes through that
// code page, while the address the service and the page get is UTF-8: both
// name one stored object.
TEST_F(UploadRunTest, UnderAnotherAnsiCodePageTheKeyAndTheAddressNameOneObject) {
  // The code page is put back by the destructor, because a failed ASSERT leaves the test body
  // early and later tests would otherwise run under 936.
  struct CodePage {
    CodePage() { EXPECT_TRUE(win32test::SetAnsiCodePage(936)); }
    ~CodePage() { win32test::SetAnsiCodePage(CP_UTF8); }
  } gbk;
  const struct Case {
    const char* name;
    std::string fileName, suffix;  // the address's, after the md5
  } cases[] = {
      {"extension the code page holds", "报告.文档", ".文档"},
      {"extension the code page cannot hold", "a.ملف", ".ملف"},
      {"capital letters", "照片.JPG", ".jpg"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The contents differ per case, so each case has its own MD5 and its object and reports cannot
    // be mistaken for those of an earlier case.
    const fs::path file = File(c.fileName, std::string("bytes of ") + c.name);
    const std::string md5 = Md5(file);
    const std::string uuid = std::string("uuid-") + c.name;
    auto uploader = Prepared({file}, uuid);
    uploader->BeginUpload();
    UploaderTestPeer::JoinUploadThread(*uploader);
    const auto completions = Completions(uuid);
    ASSERT_EQ(completions.size(), 1u);
    const std::string cdnPath = completions[0].GetString("cdnPath");
    EXPECT_EQ(cdnPath, std::string(kBucketAddress) + "/file/" + md5 + c.suffix);
    const std::string prefix = std::string(kBucketAddress) + "/";
    // Checked by an ASSERT because the next lookup cuts off the prefix by its length and would
    // search for a meaningless key if the address began differently.
    ASSERT_EQ(cdnPath.rfind(prefix, 0), 0u) << cdnPath;
    const auto objects = peers.storage.objects();
    const auto stored = objects.find(cdnPath.substr(prefix.size()));
    ASSERT_NE(stored, objects.end()) << cdnPath;
    EXPECT_EQ(stored->second, std::string("bytes of ") + c.name);
    for (const ServiceRequest& report : peers.Requests(kReportPath))
      if (report.Param("md5") == md5) {
        EXPECT_EQ(report.Param("path"), cdnPath);
      }
  }
}

// A record without a path never reaches the storage.
TEST_F(UploadRunTest, RecordWithoutPathIsRefused) {
  uploadFiles uploader;
  // No preparation follows, so this path does not become a record. The only record is the one
  // added by hand below, with its path left empty.
  uploader.SetUploadParam("uid-1", kToken, {"unused"}, false, false);
  UploadFileRecord record;
  record.md5 = "0123456789abcdef0123456789abcdef";
  record.size = 5;
  record.uuid = "no-path";
  UploaderTestPeer::AddRecord(uploader, record);
  uploader.BeginUpload();
  UploaderTestPeer::JoinUploadThread(uploader);
  const auto completions = Completions("no-path");
  ASSERT_EQ(completions.size(), 1u);
  EXPECT_EQ(completions[0].GetInt("clientCode", 0), -1);
  EXPECT_EQ(completions[0].GetString("msg"), "上传过程错误，上传文件路径为空，请尝试重启客户端，在上传");
  EXPECT_EQ(peers.storage.requests(), 0);
  // Without a new batch the records stay for another run.
  EXPECT_EQ(UploaderTestPeer::Records(uploader).size(), 1u);
}

// A held package skips its own put, but its icon still has to be stored, because the report
// carries the icon's address in our bucket next to the held address of the package.
TEST_F(UploadRunTest, PackageIsPutWithItsIconAndReportedWithItsFacts) {
  const fs::path apk = tavro_test::BuildApk(dir.path(), "名字 & co.apk", "Demo 应用");
  const std::string md5 = Md5(apk);
  // The service holds the package already: no put, but the icon and the report.
  Answer(kCheckPath, md5, R"({"code":0,"data":{"path":"https://held/apk/p.apk"}})");
  auto uploader = Prepared({apk}, "pkg");
  uploader->BeginUpload();
  UploaderTestPeer::JoinUploadThread(*uploader);

  const auto checks = peers.Requests(kCheckPath);
  ASSERT_EQ(checks.size(), 1u);
  EXPECT_EQ(checks[0].Param("packageName"), "com.example.demo");
  const auto objects = peers.storage.objects();
  EXPECT_EQ(objects.count("apk/" + md5 + ".apk"), 0u);
  ASSERT_EQ(objects.count("pic/apkIcon/" + md5 + ".png"), 1u);
  // The first four bytes of the PNG signature, which show that the icon was stored as an image and
  // not as the package's bytes.
  EXPECT_EQ(objects.at("pic/apkIcon/" + md5 + ".png").substr(0, 4), "\x89PNG");
  const auto reports = peers.Requests(kReportPath);
  ASSERT_EQ(reports.size(), 1u);
  const ServiceRequest& report = reports[0];
  EXPECT_EQ(report.Param("path"), "https://held/apk/p.apk");
  EXPECT_EQ(report.Param("fileType"), "1");
  EXPECT_EQ(report.Param("fileName"), "名字 & co.apk");
  EXPECT_EQ(report.Param("appName"), "Demo 应用");
  EXPECT_EQ(report.Param("icon"), std::string(kBucketAddress) + "/pic/apkIcon/" + md5 + ".png");
  EXPECT_EQ(report.Param("packageName"), "com.example.demo");
  EXPECT_EQ(report.Param("version"), "V1.2.3");
  EXPECT_EQ(report.Param("token"), kToken);
  const auto completions = Completions("pkg");
  ASSERT_EQ(completions.size(), 1u);
  EXPECT_TRUE(completions[0].GetBool("uploadFlag", false));
  EXPECT_EQ(completions[0].GetString("cdnPath"), "https://held/apk/p.apk");
  EXPECT_EQ(log.Count("find name:" + NarrowWinPath(apk) + " start upload icon"), 1);
  EXPECT_EQ(log.Count("SECRET"), 0);
}

// For a macro record PrepareUpload also starts the run, so BeginUpload is not called here. The run
// skips the service's check, saves through its own path and posts its own kind of completion
// without the usual detail, state and progress messages.
TEST_F(UploadRunTest, MacroRecordStartsAtOnceAndAnswersItsWindow) {
  for (const std::string windId : {"w7", ""}) {
    SCOPED_TRACE(windId);
    tavro_test::RecordingPage macroPage;
    SetUploadPage(&macroPage);
    const fs::path archive = File("rec" + windId + ".rcd", "macro archive " + windId);
    const std::string md5 = Md5(archive);
    const std::string saveReply = R"({"code":0,"msg":"saved","data":{"id":12}})";
    // The reply is captured by value because the handler stays installed after this pass of the
    // loop has ended.
    peers.SetAnswer(kMacroSavePath, [saveReply](const ServiceRequest&) { return saveReply; });
    uploadFiles uploader;
    uploader.SetUploadParam("uid-1", kToken, {NarrowWinPath(archive)}, false, true);
    uploader.SetMacroRecord({"uc-1", windId, "连招", 1500, 2, 30});
    Outcomes done;
    uploader.SetResultCallback([&done](bool success, std::wstring message) {
      std::lock_guard<std::mutex> lock(done.mutex);
      done.calls.emplace_back(success, message);
      done.cv.notify_all();
    });
    ASSERT_TRUE(uploader.PrepareUpload("m-" + windId));
    // Waits for the callback instead of joining at once: the preparation starts the upload thread
    // itself, so the callback is what shows that the run got through.
    ASSERT_TRUE(done.WaitFor(1));
    EXPECT_EQ(done.calls[0], std::make_pair(true, Utf8ToWide(saveReply)));

    EXPECT_TRUE(peers.Requests(kCheckPath).empty());
    EXPECT_EQ(peers.storage.objects().count("macro/" + md5 + ".rcd"), 1u);
    // The last request is taken because the second pass finds the first pass's save in the list as
    // well.
    const ServiceRequest save = peers.Requests(kMacroSavePath).back();
    neb::CJsonObject body;
    ASSERT_TRUE(body.Parse(save.body));
    EXPECT_EQ(body.GetString("fileUrl"), std::string(kMacroAddress) + "/macro/" + md5 + ".rcd");
    EXPECT_EQ(body.GetString("recordName"), "连招");
    EXPECT_EQ(body.GetInt("loopInterval", 0), 30);

    EXPECT_TRUE(macroPage.Of("upload-detail").empty());
    EXPECT_TRUE(macroPage.Of("upload-state").empty());
    EXPECT_TRUE(macroPage.Of("upload-progress").empty());
    const auto completions = macroPage.Of("upload-macro-record-complete");
    ASSERT_EQ(completions.size(), 1u);
    EXPECT_EQ(completions[0].windowId, windId);
    const neb::CJsonObject data = completions[0].message.GetSubObject("data");
    EXPECT_EQ(data.GetString("uuid"), "m-" + windId);
    EXPECT_EQ(data.GetString("ucid"), "uc-1");
    // The service's reply is handed on whole, as text, both here and as the message of the result
    // callback.
    EXPECT_EQ(data.GetString("serverRetMsg"), saveReply);
    EXPECT_EQ(data.GetString("cdnPath"), std::string(kMacroAddress) + "/macro/" + md5 + ".rcd");
    EXPECT_EQ(data.GetInt("serverCheckCode", 99), 0);
    // The preparation started the run: it goes first.
    UploaderTestPeer::JoinPrepareThread(uploader);
    UploaderTestPeer::JoinUploadThread(uploader);
  }
  SetUploadPage(&page);
  // One match for two passes: only the pass with the empty window id logs it, yet its completion
  // is still posted.
  EXPECT_EQ(log.Count("upload macro record complete,but windId is null"), 1);
}

// A close during a stalled put ends the put and the run without a completion.
TEST_F(UploadRunTest, CloseWhileRunningEndsThePutWithoutAMessage) {
  const fs::path file = File("stall.bin", std::string(300 * 1024, 's'));
  peers.storage.Stall("file/" + Md5(file) + ".bin", 0);
  auto uploader = Prepared({file}, "closing");
  uploader->BeginUpload();
  // The close has to meet a put under way; without this wait it could come before the put and the
  // test would prove nothing about ending one.
  ASSERT_TRUE(WaitForStall(1));
  const auto closedAt = std::chrono::steady_clock::now();
  uploader->CloseUpload();
  UploaderTestPeer::JoinUploadThread(*uploader);
  EXPECT_LT(std::chrono::steady_clock::now() - closedAt, std::chrono::seconds(3));
  EXPECT_FALSE(UploaderTestPeer::Uploading(*uploader));
  EXPECT_TRUE(UploaderTestPeer::Records(*uploader).empty());
  EXPECT_TRUE(IsStopped("closing"));
  EXPECT_TRUE(Completions("closing").empty());
  EXPECT_TRUE(page.Of("obs-upload-fail").empty());
  EXPECT_TRUE(peers.Requests(kReportPath).empty());
  // The page hears nothing of the closed upload, but the owner still gets its one call, with a
  // failure.
  EXPECT_EQ(outcomes[uploader.get()].calls.size(), 1u);
  EXPECT_FALSE(outcomes[uploader.get()].calls[0].first);
  EXPECT_EQ(RunningPuts(), 0u);
}

// The icon put carries no uuid for its callbacks, yet a close or a delete
// during its stall ends it within about a second, not at the storage's
// 30-second speed window.
TEST_F(UploadRunTest, CloseOrDeleteDuringAStalledIconPutEndsItPromptly) {
  for (const bool close : {true, false}) {
    SCOPED_TRACE(close ? "close" : "delete");
    const std::string uuid = close ? "icon-close" : "icon-delete";
    // The uuid in the label makes the two packages differ in their bytes, so the second pass has
    // its own MD5, answer and stalled icon key.
    const fs::path apk = tavro_test::BuildApk(dir.path(), uuid + ".apk", "Icon of " + uuid);
    const std::string md5 = Md5(apk);
    // The service holds the package: the icon is the only put.
    Answer(kCheckPath, md5, R"({"code":0,"data":{"path":"https://held/apk/i.apk"}})");
    peers.storage.Stall("pic/apkIcon/" + md5 + ".png", 0);
    auto uploader = Prepared({apk}, uuid);
    // Read before the start, so that a stall counted in the first pass is not taken for the one
    // awaited in the second.
    const int stalled = peers.storage.stalled();
    uploader->BeginUpload();
    ASSERT_TRUE(WaitForStall(stalled + 1));
    const auto stoppedAt = std::chrono::steady_clock::now();
    if (close)
      uploader->CloseUpload();
    else
      uploader->DeleteUploadItem(uuid);
    UploaderTestPeer::JoinUploadThread(*uploader);
    // Generous for a loaded machine, still far from the speed window.
    EXPECT_LT(std::chrono::steady_clock::now() - stoppedAt, std::chrono::seconds(10));
    EXPECT_TRUE(Completions(uuid).empty());
    EXPECT_TRUE(page.DataFor("obs-upload-fail", uuid).empty());
    EXPECT_EQ(outcomes[uploader.get()].calls.size(), 1u);
    EXPECT_FALSE(outcomes[uploader.get()].calls[0].first);
  }
  EXPECT_TRUE(peers.Requests(kReportPath).empty());
  EXPECT_TRUE(peers.storage.objects().empty());
}

// A run that fails by an exception still tells its owner, with a failure: a
// macro record's owner waits for that call.
TEST_F(UploadRunTest, MacroRecordRunThatThrowsCallsBackWithAFailure) {
  // The destructor clears the probe even when an ASSERT leaves the test early; otherwise the fault
  // would strike the runs of later tests.
  struct Probe {
    Probe() {
      SetUploadRunProbe([] { throw std::runtime_error("run fault"); });
    }
    ~Probe() { SetUploadRunProbe(nullptr); }
  } probe;
  const fs::path archive = File("throw.rcd", "macro archive");
  uploadFiles uploader;
  uploader.SetUploadParam("uid-1", kToken, {NarrowWinPath(archive)}, false, true);
  uploader.SetMacroRecord({"uc-throw", "", "", 0, 0, 0});
  Outcomes done;
  uploader.SetResultCallback([&done](bool success, std::wstring message) {
    std::lock_guard<std::mutex> lock(done.mutex);
    done.calls.emplace_back(success, message);
    done.cv.notify_all();
  });
  // Still true although the run will throw: the fault belongs to the run, and the owner learns of
  // it only through the callback, as false with an empty message.
  ASSERT_TRUE(uploader.PrepareUpload("m-throw"));
  ASSERT_TRUE(done.WaitFor(1));
  UploaderTestPeer::JoinPrepareThread(uploader);
  UploaderTestPeer::JoinUploadThread(uploader);
  EXPECT_EQ(done.calls, (std::vector<std::pair<bool, std::wstring>>{{false, L""}}));
  EXPECT_FALSE(UploaderTestPeer::Uploading(uploader));
  EXPECT_EQ(log.Count("upload run exception"), 1);
  EXPECT_TRUE(peers.storage.objects().empty());
  EXPECT_TRUE(page.Of("upload-macro-record-complete").empty());
}

TEST_F(UploadRunTest, DeleteStopsARunningItemAndRemovesAnIdleOne) {
  const fs::path file = File("stall.bin", std::string(300 * 1024, 'd'));
  peers.storage.Stall("file/" + Md5(file) + ".bin", 0);
  auto running = Prepared({file}, "running");
  running->BeginUpload();
  ASSERT_TRUE(WaitForStall(1));
  // A second start while the run goes on is refused.
  running->BeginUpload();
  EXPECT_EQ(log.Count("has start uploading file, plase stop first or wait for stop upload"), 1);
  running->DeleteUploadItem("running");
  UploaderTestPeer::JoinUploadThread(*running);
  EXPECT_TRUE(Completions("running").empty());
  // Deleting a running item stops it but leaves its record in the list, while the idle item below
  // is removed from the list at once.
  EXPECT_EQ(UploaderTestPeer::Records(*running).size(), 1u);
  // One call comes from the refused second start and one from the end of the stopped run.
  EXPECT_EQ(outcomes[running.get()].calls.size(), 2u);

  auto idle = Prepared({File("idle.txt", "i")}, "idle");
  idle->DeleteUploadItem("idle");
  EXPECT_TRUE(UploaderTestPeer::Records(*idle).empty());
  // Starting with an emptied list asks the service nothing, yet the owner still gets one call with
  // a failure.
  idle->BeginUpload();
  UploaderTestPeer::JoinUploadThread(*idle);
  EXPECT_TRUE(peers.Requests(kCheckPath).size() == 1u);  // only the running file was checked
  ASSERT_EQ(outcomes[idle.get()].calls.size(), 1u);
  EXPECT_FALSE(outcomes[idle.get()].calls[0].first);

  const auto answers = page.Of("response-upload-del-item");
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_EQ(answers[0].message.ToString(), R"({"type":"response-upload-del-item","data":{"uuid":"running"}})");
  EXPECT_EQ(answers[1].message.GetSubObject("data").GetString("uuid"), "idle");
  EXPECT_EQ(log.Count("delete upload(uploading),running"), 1);
  EXPECT_EQ(log.Count("delete upload(has not uploading),idle.txt:"), 1);
}

TEST_F(UploadRunTest, SamePathTwiceIsUploadedTwiceUnderItsFirstRecordAndTheGlobalUploaderEndsAtOnce) {
  const fs::path file = File("twice.txt", "twice");
  // With a new uuid per file the two records differ in uuid while sharing the path, which lets the
  // checks below tell which record the workers used.
  auto uploader = Prepared({file, file}, "", true);
  const std::vector<UploadFileRecord> records = UploaderTestPeer::Records(*uploader);
  ASSERT_EQ(records.size(), 2u);
  const std::string first = records[0].uuid, second = records[1].uuid;
  uploader->BeginUpload();
  UploaderTestPeer::JoinUploadThread(*uploader);
  // Each worker looks its record up by the path and finds the first one.
  EXPECT_EQ(Completions(first).size(), 2u);
  EXPECT_TRUE(Completions(second).empty());
  EXPECT_EQ(peers.Requests(kCheckPath).size(), 2u);
  EXPECT_EQ(peers.Requests(kReportPath).size(), 2u);
  EXPECT_TRUE(UploaderTestPeer::Records(*uploader).empty());  // each file had its own uuid
  // The owner is called once for the whole batch, not once per file.
  EXPECT_EQ(outcomes[uploader.get()].calls, (std::vector<std::pair<bool, std::wstring>>{{true, L""}}));

  uploadFiles* global = EnsureGlobalUploader();
  EXPECT_EQ(global, EnsureGlobalUploader());
  global->BeginUpload();
  UploaderTestPeer::JoinUploadThread(*global);
  EXPECT_FALSE(UploaderTestPeer::Uploading(*global));
  EXPECT_EQ(log.Count("has start upload file"), 2);
}

// A record that went after the run took its list (the window closed) is
// missed by its worker, which names the path it looked for.
TEST_F(UploadRunTest, AWorkerThatFindsNoRecordNamesItsPath) {
  const fs::path file = File("gone.txt", "gone");
  auto uploader = Prepared({file}, "gone");
  uploadFiles* closing = uploader.get();
  struct Probe {
    explicit Probe(uploadFiles* u) {
      // Closing from inside the run removes the records after the run has listed its files, so the
      // worker starts with a path whose record is gone. It then stops before the service's check
      // and posts no completion.
      SetUploadRunProbe([u] { u->CloseUpload(); });
    }
    ~Probe() { SetUploadRunProbe(nullptr); }
  } probe(closing);
  uploader->BeginUpload();
  UploaderTestPeer::JoinUploadThread(*uploader);
  EXPECT_EQ(log.Count("getpkginfo, not find file info by path:" + NarrowWinPath(file)), 1);
  EXPECT_TRUE(Completions("gone").empty());
  EXPECT_TRUE(peers.Requests(kCheckPath).empty());
}

}  // namespace
