// Preparation of an upload batch: records, file types, uuids, MD5, the facts
// of Android packages with their icons, and the messages to the page.
#include <gtest/gtest.h>
#include <win32/test/module.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/commonfun/FileUtil.h"
#include "common/commonfun/StrConvert.h"
#include "common/json/CJsonObject.h"
#include "common/path_mgr/PathMgr.h"
#include "common/sql/Sql.h"
#include "support/Eventually.h"
#include "support/Files.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"
#include "upload/ApkFixtures.h"
#include "upload/UploadPeers.h"
#include "upload/UploaderTestPeer.h"
#include "upload/uploadFiles.h"

namespace fs = std::filesystem;

namespace {
using tavro_test::NarrowWinPath;
using tavro_test::WriteFileBytes;

// Runs the preparation half of an upload, with no server started, and checks the records, package
// facts and page messages it leaves behind. Prepare hands over the paths, starts the preparation
// and joins its thread, so a test reads settled results afterwards. Package tests use either one
// real package built for the whole suite or a small zip with a fake aapt that prints badging text
// chosen by the test. The result callback reports failures here: a preparation that succeeds tells
// the page and leaves callbacks empty.
class UploadBatchTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    s_root = tavro_test::OpenUploadDataRoot();
    ASSERT_NE(s_root, nullptr);
    // Built inside the data root, so it is deleted along with it; the ASSERT above keeps a null
    // root from being used here.
    s_apk = tavro_test::BuildApk(s_root->path() / "apks", "demo.apk", "Demo 应用");
  }
  static void TearDownTestSuite() { tavro_test::CloseUploadDataRoot(s_root); }
  void SetUp() override { SetUploadPage(&page); }
  void TearDown() override {
    // The page is a member of the fixture and ends with it, so the link must go first.
    SetUploadPage(nullptr);
    win32test::SetModuleFileName(L"");
  }

  // Prepares the paths and waits for the preparation to end.
  bool Prepare(uploadFiles& uploader, const std::vector<fs::path>& files, const std::string& uuid,
               bool newUuidPerFile) {
    std::vector<std::string> paths;
    for (const fs::path& file : files) paths.push_back(NarrowWinPath(file));
    uploader.SetUploadParam("uid", "token", paths, newUuidPerFile, false);
    // The flags are collected without a lock, which holds because the tests read them after the
    // preparation thread has been joined.
    uploader.SetResultCallback([this](bool success, std::wstring message) {
      callbacks.push_back(success);
      EXPECT_EQ(message, L"");
    });
    const bool started = uploader.PrepareUpload(uuid);
    // An empty path list starts no thread, and joining a std::thread that is not joinable throws.
    // The value returned says whether the preparation started, not whether it found anything to
    // upload.
    if (UploaderTestPeer::PrepareThreadRuns(uploader)) UploaderTestPeer::JoinPrepareThread(uploader);
    return started;
  }
  fs::path File(const std::string& name, const std::string& bytes) {
    WriteFileBytes(dir.path() / name, bytes);
    return dir.path() / name;
  }

  static inline tavro_test::TempDir* s_root = nullptr;
  static inline fs::path s_apk;
  tavro_test::LogCapture log;
  tavro_test::TempDir dir;
  tavro_test::RecordingPage page;
  std::vector<bool> callbacks;
};

TEST_F(UploadBatchTest, PackageGetsItsFactsAndIconAndThePageHearsOfIt) {
  uploadFiles uploader;
  ASSERT_TRUE(Prepare(uploader, {s_apk}, "item-1", false));
  ASSERT_EQ(UploaderTestPeer::Records(uploader).size(), 1u);
  // A copy, since the vector returned by Records is gone at the end of the statement.
  const UploadFileRecord record = UploaderTestPeer::Records(uploader)[0];
  EXPECT_EQ(record.uuid, "item-1");
  EXPECT_EQ(record.fileName, "demo.apk");
  EXPECT_EQ(record.extension, "apk");
  EXPECT_EQ(record.fileType, 1);
  EXPECT_EQ(record.size, static_cast<int64_t>(fs::file_size(s_apk)));
  EXPECT_EQ(record.md5, GetFileMd5(Utf8ToWide(NarrowWinPath(s_apk))));
  // Success is silent: the callback is kept for failures, and the page learns of the rest by
  // messages.
  EXPECT_TRUE(callbacks.empty());
  EXPECT_FALSE(UploaderTestPeer::Preparing(uploader));

  // Checked before the lookup below, because operator[] on the copied map would make up empty
  // facts for a missing digest.
  ASSERT_EQ(UploaderTestPeer::Facts(uploader).count(record.md5), 1u);
  const PackageFacts facts = UploaderTestPeer::Facts(uploader)[record.md5];
  EXPECT_EQ(facts.label, "Demo 应用");
  EXPECT_EQ(facts.packageName, "com.example.demo");
  EXPECT_EQ(facts.version, "V1.2.3");
  EXPECT_EQ(facts.launchActivity, "com.example.demo.Main");
  // The cache has a folder per package, named by its MD5, and below it the icon keeps its path
  // from the archive.
  const fs::path icon = s_root->path() / "tavro" / "uploadcache" / record.md5 / "res" / "drawable-hdpi-v4" / "icon.png";
  EXPECT_EQ(facts.iconPath, NarrowWinPath(icon));
  EXPECT_EQ(tavro_test::ReadFileBytes(icon).substr(0, 4), "\x89PNG");

  const auto details = page.Of("upload-detail");
  ASSERT_EQ(details.size(), 1u);
  EXPECT_TRUE(details[0].isUtf8);
  const neb::CJsonObject item = details[0].message.GetSubArray("data")[0];
  EXPECT_EQ(item.GetInt64("size", -1), record.size);
  EXPECT_EQ(item.GetString("fileName"), "demo.apk");
  EXPECT_EQ(item.GetInt("fileType", 0), 1);
  EXPECT_EQ(item.GetString("md5"), record.md5);
  EXPECT_EQ(item.GetString("uuid"), "item-1");
  const auto states = page.Of("upload-state");
  ASSERT_EQ(states.size(), 1u);
  // Compared as text, which also fixes the order of the keys. The uuid is present because the
  // batch shares one.
  EXPECT_EQ(states[0].message.ToString(), R"({"type":"upload-state","data":{"state":"ready","uuid":"item-1"}})");
}

TEST_F(UploadBatchTest, FileTypesUuidsAndUnreadableFiles) {
  // A real package under another extension, to show that the content alone is enough for file type
  // 1; x.apk shows the same for the extension alone.
  fs::copy_file(s_apk, dir.path() / "game.bin");
  const std::vector<fs::path> files = {
      File("icon.PNG", tavro_test::kPng), File("x.apk", "not a zip"), dir.path() / "game.bin",
      File("名字 a&b.TXT", "text"),       dir.path() / "missing.txt", File("empty", ""),
  };
  uploadFiles uploader;
  // The missing file does not fail the batch. It is left out, so six paths give five records, in
  // the order given.
  ASSERT_TRUE(Prepare(uploader, files, "", false));
  struct Expected {
    const char* fileName;
    // Extensions are lower-cased while the file name keeps its case: icon.PNG gives png.
    const char* extension;
    int fileType;
    int64_t size;
  } expected[] = {
      {"icon.PNG", "png", 2, 75},
      {"x.apk", "apk", 1, 9},
      {"game.bin", "bin", 1, static_cast<int64_t>(fs::file_size(s_apk))},
      {"名字 a&b.TXT", "txt", 3, 4},
      {"empty", "", 3, 0},
  };
  const std::vector<UploadFileRecord> records = UploaderTestPeer::Records(uploader);
  ASSERT_EQ(records.size(), std::size(expected));
  std::vector<std::string> uuids;
  for (size_t i = 0; i < std::size(expected); ++i) {
    SCOPED_TRACE(expected[i].fileName);
    const UploadFileRecord& record = records[i];
    EXPECT_EQ(record.fileName, expected[i].fileName);
    EXPECT_EQ(record.extension, expected[i].extension);
    EXPECT_EQ(record.fileType, expected[i].fileType);
    EXPECT_EQ(record.size, expected[i].size);
    // The empty file has a digest of full length too.
    EXPECT_EQ(record.md5.size(), 32u);
    // An empty given uuid gives every file its own.
    EXPECT_EQ(record.uuid.size(), 32u);
    for (const std::string& other : uuids) EXPECT_NE(record.uuid, other);
    uuids.push_back(record.uuid);
  }
  EXPECT_EQ(page.Of("upload-detail")[0].message.GetSubArray("data").GetArraySize(), 5);
  EXPECT_EQ(page.Of("upload-detail")[0].message.GetSubArray("data")[3].GetString("fileName"), "名字 a&b.TXT");
  // The renamed package was read as one; the broken one has no facts but a default icon.
  std::map<std::string, PackageFacts> facts = UploaderTestPeer::Facts(uploader);
  // Facts are kept by digest, and only for the two files of type 1.
  EXPECT_EQ(facts.size(), 2u);
  EXPECT_EQ(facts[records[2].md5].packageName, "com.example.demo");
  EXPECT_EQ(facts[records[1].md5].packageName, "");
  EXPECT_EQ(facts[records[1].md5].iconPath, WideToUtf8(PathMgr::Instance()->GetExeDir() + L"apk_icon.png"));

  // A given uuid is used only when the batch shares one.
  for (const bool perFile : {true, false}) {
    // A new uploader and page for each round, so index 0 below is this round's record and message.
    uploadFiles single;
    tavro_test::RecordingPage singlePage;
    SetUploadPage(&singlePage);
    ASSERT_TRUE(Prepare(single, {dir.path() / "icon.PNG"}, "given", perFile));
    // Linked back before singlePage ends with the round.
    SetUploadPage(&page);
    ASSERT_EQ(UploaderTestPeer::Records(single).size(), 1u);
    EXPECT_EQ(UploaderTestPeer::Records(single)[0].uuid == "given", !perFile);
    // With a uuid per file there is no single one to name, so the state message leaves the key
    // out.
    EXPECT_EQ(singlePage.Of("upload-state")[0].message.GetSubObject("data").KeyExist("uuid"), !perFile);
  }
  EXPECT_TRUE(callbacks.empty());
}

TEST_F(UploadBatchTest, NothingToUploadCallsBackWithFailure) {
  uploadFiles none;
  // An empty list fails at once, before a thread exists; the unreadable file below fails later, on
  // the thread, so there PrepareUpload still returns true.
  EXPECT_FALSE(Prepare(none, {}, "u", false));
  EXPECT_EQ(log.Count("file list is null"), 1);
  EXPECT_FALSE(UploaderTestPeer::PrepareThreadRuns(none));

  uploadFiles unreadable;
  EXPECT_TRUE(Prepare(unreadable, {dir.path() / "gone.txt"}, "u", false));
  EXPECT_TRUE(UploaderTestPeer::Records(unreadable).empty());
  // One message in total, so the empty list above posted none, while the unreadable file led to a
  // detail message with an empty array.
  ASSERT_EQ(page.Of("upload-detail").size(), 1u);
  EXPECT_EQ(page.Of("upload-detail")[0].message.GetSubArray("data").GetArraySize(), 0);
  EXPECT_TRUE(page.Of("upload-state").empty());
  // One failure from each uploader.
  EXPECT_EQ(callbacks, (std::vector<bool>{false, false}));
  // The uploader is not left busy with the path, so it can be dropped again.
  EXPECT_FALSE(UploaderTestPeer::Preparing(unreadable));
}

// A close during the MD5 of a large file ends the preparation between blocks.
TEST_F(UploadBatchTest, CloseStopsThePreparation) {
  const fs::path big = dir.path() / "big.bin";
  {
    std::ofstream out(big, std::ios::binary);
    // Writes one byte at offset 536870911, which makes a file of 512 MiB without writing its
    // content. Hashing that much takes long enough for the close to arrive midway. The block
    // closes the stream before the uploader opens the file.
    out.seekp((512 << 20) - 1);
    out.put('x');
  }
  uploadFiles uploader;
  // Done without Prepare, which would join the thread before the close could be made.
  uploader.SetUploadParam("uid", "token", {NarrowWinPath(big)}, true, false);
  uploader.SetResultCallback([this](bool success, std::wstring) { callbacks.push_back(success); });
  ASSERT_TRUE(uploader.PrepareUpload("u"));
  // A close before this line is logged would end the preparation ahead of the digest and not test
  // the stop between blocks.
  tavro_test::Eventually([&] { return log.Count("start calce md5:") != 0; });
  uploader.CloseUpload();
  UploaderTestPeer::JoinPrepareThread(uploader);
  EXPECT_EQ(callbacks, std::vector<bool>{false});
  EXPECT_TRUE(UploaderTestPeer::Records(uploader).empty());
  EXPECT_TRUE(page.Of("upload-detail").empty());
  // The digest was given up, not finished.
  int ends = 0;
  for (std::string line : log.Lines()) {
    if (line.find("end calce md5:") == std::string::npos) continue;
    ++ends;
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    // The digest follows ",md5:" in the log, so a line that ends with these five characters
    // carries an empty one.
    EXPECT_EQ(line.substr(line.size() - 5), ",md5:");
  }
  // Without this count the loop would also pass if no such line were logged.
  EXPECT_EQ(ends, 1);
}

TEST_F(UploadBatchTest, BadgingLinesGiveTheFacts) {
  struct Case {
    const char* name;
    std::string text;
    // What the texts lead to: the Chinese label replaces 'A', the 240 icon replaces the 160 one,
    // and versionName 2.1 becomes V2.1, while a versionCode alone gives no version. Keys match in
    // any case and with spaces before them. Just the outer quotes are removed, so "Q 'x' " keeps
    // its inner quotes and last space, and 'a.png, never closed, keeps its quote. The unquoted 1.0
    // ends the reading of pairs, but the name before it stays.
    std::string label, packageName, version, icon, activity;
  } cases[] = {
      {"later Chinese label wins",
       "package: name='com.x' versionCode='3' versionName='2.1'\napplication-label:'A'\n"
       "application-icon-160:'res/a.png'\napplication-icon-240:'res/b.png'\napplication-label-zh:'B'\n"
       "launchable-activity: name='com.x.Main'  label='' icon=''\n",
       "B", "com.x", "V2.1", "res/b.png", "com.x.Main"},
      {"no version name", "package: name='com.y' versionCode='3'\r\n  Application-Label:  \"Q 'x' \"  \n", "Q 'x' ",
       "com.y", "", "", ""},
      {"broken attributes stop the pairs", "package: name='com.z' versionName=1.0 x='y'\napplication-label:\n", "",
       "com.z", "", "", ""},
      {"unquoted and odd lines", ":x\nnocolon\napplication-label:plain\napplication-icon-240:'a.png\n", "plain", "",
       "", "'a.png", ""},
  };
  uploadFiles uploader;
  // No preparation runs here to set the flag, and the parser goes on only while it is set.
  UploaderTestPeer::SetPreparing(uploader, true);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // New strings for each case, so a value from the one before cannot pass for a result.
    std::string label, packageName, version, icon, activity;
    uploader.ParseBadging(c.text, label, packageName, version, icon, activity);
    EXPECT_EQ(label, c.label);
    EXPECT_EQ(packageName, c.packageName);
    EXPECT_EQ(version, c.version);
    EXPECT_EQ(icon, c.icon);
    EXPECT_EQ(activity, c.activity);
  }
}

// Icon entries are taken from the badging as written; one that would leave the
// cache folder is refused and nothing is written outside it.
TEST_F(UploadBatchTest, IconEntriesThatLeaveTheCacheAreRefused) {
  const fs::path cache = s_root->path() / "tavro" / "uploadcache";
  struct Case {
    const char* entry;
    const char* stored;  // the archive's entry
    // Three outcomes: an extracted icon gives a path in the cache, an image type that is not taken
    // over (webp, xml) gives the default icon, and an entry that is refused or not found gives an
    // empty path. Names are matched by case, so res/Icon.png does not find res/icon.png, yet the
    // extension JPG is accepted.
    bool extracted;
    bool defaultIcon;
  } cases[] = {
      {"../evil.png", "../evil.png", false, false},
      {"res/../../evil.png", "res/../../evil.png", false, false},
      {"res\\..\\..\\evil.png", "res\\..\\..\\evil.png", false, false},
      {"/tmp/evil.png", "/tmp/evil.png", false, false},
      {"C:\\evil.png", "C:\\evil.png", false, false},
      {"res/missing.png", "res/other.png", false, false},
      {"res/Icon.png", "res/icon.png", false, false},
      {"res/icon.webp", "res/icon.webp", false, true},
      {"res/icon.xml", "res/icon.xml", false, true},
      {"res/deep/ok.JPG", "res/deep/ok.JPG", true, false},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.entry);
    const fs::path package = dir.path() / ("p" + std::to_string(++n) + ".apk");
    // The number in the content gives every package its own MD5 and so its own cache folder; an
    // icon left by another case cannot be taken for this one's.
    ASSERT_TRUE(tavro_test::MakeZip(package, {{c.stored, "icon bytes " + std::to_string(n)}}));
    WriteFileBytes(dir.path() / "badging.txt",
                   "package: name='com.p'\napplication-icon-240:'" + std::string(c.entry) + "'\n");
    // The fake tool prints the file just written, so the entry reaches the uploader exactly as the
    // case spells it.
    tavro_test::UseFakeAapt(dir.path() / "exe", "cat '" + (dir.path() / "badging.txt").string() + "'");
    uploadFiles uploader;
    ASSERT_TRUE(Prepare(uploader, {package}, "u", false));
    const std::vector<UploadFileRecord> records = UploaderTestPeer::Records(uploader);
    ASSERT_EQ(records.size(), 1u);
    const PackageFacts facts = UploaderTestPeer::Facts(uploader)[records[0].md5];
    EXPECT_EQ(facts.packageName, "com.p");
    // Facts hold Windows paths, so the slashes of the archive entry become backslashes.
    const std::string folder = NarrowWinPath(cache / records[0].md5) + "\\";
    if (c.extracted) {
      EXPECT_EQ(facts.iconPath, folder + "res\\deep\\ok.JPG");
      EXPECT_EQ(tavro_test::ReadFileBytes(cache / records[0].md5 / "res" / "deep" / "ok.JPG"),
                "icon bytes " + std::to_string(n));
    } else if (c.defaultIcon) {
      EXPECT_EQ(facts.iconPath, NarrowWinPath(dir.path() / "exe" / "apk_icon.png"));
    } else {
      EXPECT_EQ(facts.iconPath, "");
    }
  }
  // The first five cases, whose entries climb out of the folder or are absolute.
  EXPECT_EQ(log.Count("would be written outside"), 5);
  // Those five and the two entries not found in the archive; a default icon does not count as a
  // failure.
  EXPECT_EQ(log.Count("get pkg icon fail,path:"), 7);
  // Where the climbing entries would land: from the package's folder, both ../evil.png and
  // res/../../evil.png lead to the cache folder itself.
  EXPECT_FALSE(fs::exists(cache / "evil.png"));
  EXPECT_FALSE(fs::exists(s_root->path() / "tavro" / "evil.png"));
  EXPECT_FALSE(fs::exists("/tmp/evil.png"));
}

TEST_F(UploadBatchTest, APackageSeenBeforeKeepsItsFirstFacts) {
  const fs::path badging = dir.path() / "badging.txt";
  // The file is read each time the tool runs, so rewriting it later changes the answer for the
  // same package.
  tavro_test::UseFakeAapt(dir.path() / "exe", "cat '" + badging.string() + "'");
  const fs::path package = dir.path() / "same.apk";
  ASSERT_TRUE(tavro_test::MakeZip(package, {{"a", "b"}}));
  uploadFiles uploader;
  WriteFileBytes(badging, "application-label:'First'\n");
  ASSERT_TRUE(Prepare(uploader, {package}, "u", false));
  WriteFileBytes(badging, "application-label:'Second'\n");
  // Same uploader and same bytes, hence the same digest: the facts already held are kept, and
  // 'Second' does not replace them.
  ASSERT_TRUE(Prepare(uploader, {package}, "u", false));
  ASSERT_EQ(UploaderTestPeer::Facts(uploader).size(), 1u);
  EXPECT_EQ(UploaderTestPeer::Facts(uploader).begin()->second.label, "First");
  // The page is still told that the batch is ready both times.
  EXPECT_EQ(page.Of("upload-state").size(), 2u);
}

}  // namespace
