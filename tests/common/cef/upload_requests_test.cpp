// The page's upload window against the loopback object storage and service:
// files chosen or dropped, their uploaders started, closed and deleted by the
// page, and the file-URL check.
#include <gtest/gtest.h>
#include <win32/test/shell.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bridge_fixture.h"
#include "common/cef/UploadRequests.h"
#include "common/commonfun/FileUtil.h"
#include "common/commonfun/StrConvert.h"
#include "support/Eventually.h"
#include "support/TaskPool.h"
#include "upload/UploadPeers.h"
#include "upload/UploaderTestPeer.h"
#include "upload/uploadFiles.h"

namespace fs = std::filesystem;
using tavro_test::NarrowWinPath;

namespace {

// SetUp sizes the task pool with this number and DrainTaskPool gets the same one, so the two have
// to change together.
constexpr int kWorkers = 4;

// The page's messages go through the bridge dispatcher, as a page's do.
void PageSends(CefRefPtr<CefWebClient> client, const std::string& text) { client->Web2Native(text, nullptr); }

// Builds the text of one page message, with the members as strings under "data". An empty map
// still yields a "data" member, which is how "close-upload" is sent.
std::string Message(const std::string& type, const std::map<std::string, std::string>& members) {
  neb::CJsonObject message, data;
  for (const auto& [key, value] : members) data.Add(key.c_str(), value);
  message.Add("type", type);
  message.Add("data", data);
  return message.ToString();
}

class UploadRequestsTest : public tavro_test::UploadTest {
 protected:
  // The bridge gets a bare pointer to host, which the fixture owns, so the window and the host are
  // made before SetBridgeHost and the client comes after it. The two login settings are what an
  // upload is checked for; a test that needs them missing overwrites them.
  void SetUp() override {
    UploadTest::SetUp();
    tavro_test::UseTaskPool(kWorkers);
    win32test::ResetShell();
    window = cefbridge::MakeTopWindow(L"main");
    host = std::make_unique<cefbridge::FakeHost>(window);
    SetBridgeHost(host.get());
    client = new CefWebClient();
    ASSERT_EQ(Sql::Instance()->Set("login-useruid", "uid-7"), 0);
    ASSERT_EQ(Sql::Instance()->Set("login-usertoken", "tok-SECRET-7"), 0);
  }
  // The order matters. Puts still held by the storage are released first, because a worker stuck
  // in one would keep the pool from draining. Only after the drain is the client dropped, and the
  // bridge forgets the host before the window under it is destroyed.
  void TearDown() override {
    peers.storage.Release();
    cefbridge::DrainTaskPool(kWorkers);
    UploadTest::TearDown();
    client = nullptr;
    SetBridgeHost(nullptr);
    DestroyWindow(window);
  }

  void Page(const std::string& text) { PageSends(client, text); }
  // The "files" of every "upload-state" choice sent to the main page.
  std::vector<neb::CJsonObject> Choices() {
    // The result grows with each choice, so index n is the n-th one since host->ClearCalls(). Any
    // other state posted to the host fails the check below; the "ready" states are looked for in
    // page instead.
    std::vector<neb::CJsonObject> out;
    for (const auto& posted : cefbridge::PostedToWeb(*host, "upload-state")) {
      EXPECT_TRUE(posted.isUtf8);
      EXPECT_EQ(posted.message.GetSubObject("data").GetString("state"), "choose");
      out.push_back(posted.message.GetSubObject("data").GetSubArray("files"));
    }
    return out;
  }
  size_t Uploads() { return client->UploadCount(); }
  std::shared_ptr<uploadFiles> Upload(const std::string& uuid) { return client->FindUpload(uuid); }
  // Waits until the uploader of that uuid is registered and ready to start.
  bool Ready(const std::string& uuid) {
    // Preparing goes on after the choice was posted, so this polls. It gives false when the state
    // does not come in time, and callers stop there, since a start before "ready" would test
    // something else.
    return tavro_test::Eventually([&] {
      for (const auto& data : page.Data("upload-state"))
        if (data.GetString("state") == "ready" && data.GetString("uuid") == uuid) return true;
      return false;
    });
  }
  // Once this holds, at least count puts are stuck in the storage, so their uploaders are surely
  // in the middle of their work and no timing luck is involved.
  bool WaitForStall(int count) {
    return tavro_test::Eventually([&] { return peers.storage.stalled() >= count; });
  }
  // The key has no file name in it, only the MD5 and the suffix with its dot, as in
  // "file/<md5>.txt". The file must exist before this is called, and files that should stall
  // separately need different contents.
  std::string Md5Key(const fs::path& file, const std::string& suffix) {
    return "file/" + GetFileMd5(Utf8ToWide(NarrowWinPath(file))) + suffix;
  }

  HWND window = nullptr;
  std::unique_ptr<cefbridge::FakeHost> host;
  CefRefPtr<CefWebClient> client;
  // The uid and token in here are not the ones that count: with this same message an empty
  // "login-useruid" or "login-usertoken" setting makes the upload fail.
  const std::string openUpload = Message("open-upload", {{"uid", "u"}, {"token", "t"}, {"type", "1"}});
};

// The road of a page upload: the dialog's file is accepted, its uploader
// prepared, and the page's start puts it into the storage and reports it.
TEST_F(UploadRequestsTest, ChosenFileReachesTheStorageAndThePageHearsOfIt) {
  // The name has Chinese characters and a space, so it has to survive each conversion between wide
  // and narrow text. The content is 9 bytes long, the fileSize expected below.
  const fs::path file = File("报告 a.txt", "upload me");
  // The result is scripted before the message goes out, because the dialog is run and answered
  // within Page(); its record is read right after.
  win32test::ScriptDialogResults({Utf8ToWide(NarrowWinPath(file))});
  Page(openUpload);

  const auto shown = win32test::DialogsShown();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].owner, nullptr);
  EXPECT_EQ(shown[0].title, L"添加上传文件");
  EXPECT_EQ(shown[0].filter, L"ALL Files(*.*)|*.*|");
  // The flags are tested bit by bit, so the dialog may carry further options without failing here.
  EXPECT_TRUE(shown[0].options & FOS_ALLOWMULTISELECT);
  EXPECT_TRUE(shown[0].options & FOS_FILEMUSTEXIST);

  auto choices = Choices();
  ASSERT_EQ(choices.size(), 1u);
  ASSERT_EQ(choices[0].GetArraySize(), 1);
  const std::string uuid = choices[0][0].GetString("uuid");
  EXPECT_EQ(uuid.size(), 32u);
  EXPECT_EQ(uuid.find_first_not_of("0123456789abcdef"), std::string::npos) << uuid;
  EXPECT_EQ(choices[0][0].GetString("fileName"), "报告 a.txt");
  EXPECT_EQ(choices[0][0].GetInt64("fileSize", -1), 9);

  // The page may start an uploader only once it was told "ready", so the test keeps to that order
  // too.
  ASSERT_TRUE(Ready(uuid));
  Page(Message("start-upload", {{"uuid", uuid}}));
  ASSERT_TRUE(page.WaitFor("upload-complete", 1));
  const auto completion = page.DataFor("upload-complete", uuid);
  ASSERT_EQ(completion.size(), 1u);
  EXPECT_TRUE(completion[0].GetBool("uploadFlag", false));
  const auto objects = peers.storage.objects();
  // The completion was waited for above, so the object and the report must be there by now and
  // need no polling.
  ASSERT_EQ(objects.count(Md5Key(file, ".txt")), 1u);
  EXPECT_EQ(objects.at(Md5Key(file, ".txt")), "upload me");
  ASSERT_EQ(peers.Requests(tavro_test::kReportPath).size(), 1u);
  EXPECT_EQ(log.Count("tok-SECRET-7"), 0);
}

TEST_F(UploadRequestsTest, EachFileIsCheckedAndOnlyTheAcceptedOnesArePrepared) {
  // One round of the dialog. An empty accepted list with told set means the page gets a choice
  // with no files in it; with told unset it gets no choice at all.
  struct Case {
    std::string name;
    std::vector<std::string> files;  // name:content; "-" names a file that does not exist
    std::string uid, token;
    bool cancel;
    // Names as written in files, without the case prefix that the loop puts on disk, and in the
    // order they were chosen.
    std::vector<std::string> accepted;
    bool told;  // whether the page hears of a choice
    std::string logLine;
  };
  const std::vector<Case> cases = {
      {"second empty",
       {"one.txt:1", "two.txt:", "three.bin:333"},
       "uid-7",
       "tok",
       false,
       {"one.txt", "three.bin"},
       true,
       "the file:"},
      {"all refused", {"empty.txt:", "-"}, "uid-7", "tok", false, {}, true, "size 0 low than 0"},
      {"cancelled", {}, "uid-7", "tok", true, {}, false, "has not choose file"},
      {"no user", {"u.txt:u"}, "", "tok", false, {}, false, "upload drap files fail, uid is null"},
      {"no token", {"t.txt:t"}, "uid-7", "", false, {}, false, "upload drap files fail, token is null"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Both records are emptied so that Choices() counts this round alone; otherwise the second
    // told case would already find two choices.
    host->ClearCalls();
    page.Clear();
    ASSERT_EQ(Sql::Instance()->Set("login-useruid", c.uid.c_str()), 0);
    ASSERT_EQ(Sql::Instance()->Set("login-usertoken", c.token.c_str()), 0);
    // The log is not emptied between rounds, so a case looks for growth over this count. More than
    // one new line is fine, as several files may be refused in one round.
    const int logged = log.Count(c.logLine);
    std::vector<std::wstring> chosen;
    for (const std::string& spec : c.files) {
      if (spec == "-") {
        // This path is never created, so it stands for a file that vanished between choosing and
        // checking.
        chosen.push_back(Utf8ToWide(NarrowWinPath(dir.path() / "gone.txt")));
        continue;
      }
      const size_t colon = spec.find(':');
      // The text after the first colon is the content, so "two.txt:" makes an empty file. The case
      // name in front keeps files of different rounds apart, as in "second empty-one.txt".
      chosen.push_back(Utf8ToWide(NarrowWinPath(File(c.name + "-" + spec.substr(0, colon), spec.substr(colon + 1)))));
    }
    if (c.cancel)
      win32test::ScriptDialogCancel();
    else
      win32test::ScriptDialogResults(chosen);
    // Uploaders of earlier rounds stay with the client, so only the growth is compared. The first
    // case adds two, and the second starts from 2 and must stay there.
    const size_t before = Uploads();
    Page(openUpload);
    EXPECT_GT(log.Count(c.logLine), logged);
    auto choices = Choices();
    ASSERT_EQ(choices.size(), c.told ? 1u : 0u);
    // Without a choice there is no list to look into, and indexing choices[0] would be out of
    // range.
    if (!c.told) continue;
    ASSERT_EQ(choices[0].GetArraySize(), static_cast<int>(c.accepted.size()));
    std::vector<std::string> names;
    for (int i = 0; i < choices[0].GetArraySize(); ++i) {
      names.push_back(choices[0][i].GetString("fileName"));
      EXPECT_TRUE(Ready(choices[0][i].GetString("uuid")));
      EXPECT_NE(Upload(choices[0][i].GetString("uuid")), nullptr);
    }
    // Cuts the prefix off again: "second empty" has 12 characters, so 13 go with the dash and
    // "one.txt" is left.
    for (std::string& name : names) name = name.substr(c.name.size() + 1);
    EXPECT_EQ(names, c.accepted);
    EXPECT_TRUE(tavro_test::Eventually([&] { return Uploads() == before + c.accepted.size(); }));
  }
  // A drop of nothing.
  client->UploadDroppedFiles({});
  // The last case left the token empty, and still the line about the empty list is the one logged.
  EXPECT_EQ(log.Count("drap files is null"), 1);
}

// A file whose uploader works on it is left out; once that upload has
// ended, the same file is accepted again under a new uuid.
TEST_F(UploadRequestsTest, FileInWorkIsRefusedUntilItsUploadEnded) {
  const fs::path file = File("big.bin", std::string(300 * 1024, 'b'));
  // The stall is set by key before the start, so the put cannot slip through before it is held.
  peers.storage.Stall(Md5Key(file, ".bin"), 0);
  const std::string path = NarrowWinPath(file);
  client->UploadDroppedFiles({path});
  ASSERT_EQ(Choices().size(), 1u);
  const std::string first = Choices()[0][0].GetString("uuid");
  ASSERT_TRUE(Ready(first));
  Page(Message("start-upload", {{"uuid", first}}));
  // Only a put that is held proves the uploader busy at the second drop.
  ASSERT_TRUE(WaitForStall(1));

  client->UploadDroppedFiles({path});
  ASSERT_EQ(Choices().size(), 2u);
  // A refused file still gives a choice, with an empty list, so the page gets an answer to the
  // drop.
  EXPECT_EQ(Choices()[1].GetArraySize(), 0);
  EXPECT_EQ(log.Count("the file:" + path + ", has uploading"), 1);

  peers.storage.Release();
  ASSERT_TRUE(page.WaitFor("upload-complete", 1));
  // The completion can reach the page while the uploader still counts as uploading, and a drop in
  // that gap would be refused. The finished uploader is still held by the client, so Upload(first)
  // can be asked.
  ASSERT_TRUE(tavro_test::Eventually([&] { return !UploaderTestPeer::Uploading(*Upload(first)); }));
  client->UploadDroppedFiles({path});
  ASSERT_EQ(Choices().size(), 3u);
  ASSERT_EQ(Choices()[2].GetArraySize(), 1);
  EXPECT_NE(Choices()[2][0].GetString("uuid"), first);
}

// Delete stops one running upload and forgets it; close stops the others
// and empties the client's uploaders. Neither reports a completion.
TEST_F(UploadRequestsTest, DeleteAndCloseEndRunningUploads) {
  // The two contents differ, which gives two MD5 keys and so two separate stalls.
  const fs::path one = File("one.bin", std::string(300 * 1024, '1'));
  const fs::path two = File("two.bin", std::string(300 * 1024, '2'));
  peers.storage.Stall(Md5Key(one, ".bin"), 0);
  peers.storage.Stall(Md5Key(two, ".bin"), 0);
  client->UploadDroppedFiles({NarrowWinPath(one), NarrowWinPath(two)});
  neb::CJsonObject files = Choices().at(0);
  ASSERT_EQ(files.GetArraySize(), 2);
  std::map<std::string, std::string> uuids;  // file name -> uuid
  // Looked up by name later, so the test does not depend on the order of the files in the choice.
  for (int i = 0; i < 2; ++i) uuids[files[i].GetString("fileName")] = files[i].GetString("uuid");
  for (const auto& [name, uuid] : uuids) {
    ASSERT_TRUE(Ready(uuid));
    Page(Message("start-upload", {{"uuid", uuid}}));
  }
  // Uuids the client does not hold are ignored.
  Page(Message("start-upload", {{"uuid", "0123456789abcdef0123456789abcdef"}}));
  Page(Message("request-upload-del-item", {{"uuid", "0123456789abcdef0123456789abcdef"}}));
  // Both puts are held now, so neither upload can complete by itself before the page deletes or
  // closes it.
  ASSERT_TRUE(WaitForStall(2));
  // These references are taken before the delete: once the client has forgotten an uploader,
  // FindUpload gives nullptr and its state could no longer be asked.
  const std::shared_ptr<uploadFiles> first = Upload(uuids["one.bin"]);
  const std::shared_ptr<uploadFiles> second = Upload(uuids["two.bin"]);

  Page(Message("request-upload-del-item", {{"uuid", uuids["one.bin"]}}));
  ASSERT_TRUE(tavro_test::Eventually([&] { return Uploads() == 1; }));
  EXPECT_EQ(Upload(uuids["one.bin"]), nullptr);
  ASSERT_TRUE(tavro_test::Eventually([&] { return !UploaderTestPeer::Uploading(*first); }));
  // Exactly one answer also shows that the delete with the unknown uuid got none.
  ASSERT_EQ(page.Data("response-upload-del-item").size(), 1u);
  EXPECT_EQ(page.Data("response-upload-del-item")[0].GetString("uuid"), uuids["one.bin"]);
  EXPECT_TRUE(UploaderTestPeer::Uploading(*second));

  Page(Message("close-upload", {}));
  ASSERT_TRUE(tavro_test::Eventually([&] { return Uploads() == 0; }));
  ASSERT_TRUE(tavro_test::Eventually([&] { return !UploaderTestPeer::Uploading(*second); }));
  // The checks below are for things that must not happen, so work still in the pool has to finish
  // first or a late completion would be missed.
  cefbridge::DrainTaskPool(kWorkers);
  EXPECT_TRUE(page.Of("upload-complete").empty());
  EXPECT_TRUE(peers.storage.objects().empty());
  EXPECT_TRUE(peers.Requests(tavro_test::kReportPath).empty());
  // One line for each of the two known uuids; the start with the unknown one logged nothing.
  EXPECT_EQ(log.Count("has start upload file"), 2);
}

// Close closes each uploader while the client still holds them all, and
// lets them go only after.
TEST_F(UploadRequestsTest, CloseClosesEachUploaderBeforeTheClientLetsThemGo) {
  client->UploadDroppedFiles({NarrowWinPath(File("one.txt", "1")), NarrowWinPath(File("two.txt", "2"))});
  neb::CJsonObject files = Choices().at(0);
  ASSERT_EQ(files.GetArraySize(), 2);
  std::vector<std::string> uuids = {files[0].GetString("uuid"), files[1].GetString("uuid")};
  std::sort(uuids.begin(), uuids.end());  // the order they are closed in
  for (const std::string& uuid : uuids) ASSERT_TRUE(Ready(uuid));
  // Holding the records of the last one in closing order lets the first close finish and blocks
  // the second. Page() must still return while this thread has the lock, so the closing cannot run
  // inside it.
  std::unique_lock<CheckedMutex> second = UploaderTestPeer::HoldRecords(*Upload(uuids[1]));

  Page(Message("close-upload", {}));
  ASSERT_TRUE(tavro_test::Eventually([&] { return log.Count("has close upload file wnd") == 1; }));
  // The second one's close waits for its records: both are still held.
  EXPECT_EQ(Uploads(), 2u);
  // The close can go on only after this, so the wait for an empty client has to follow it.
  second.unlock();
  ASSERT_TRUE(tavro_test::Eventually([&] { return Uploads() == 0; }));
  EXPECT_EQ(log.Count("has close upload file wnd"), 2);
}

// A new uploader takes its uuid before its file is set: while the uploader it
// replaced still ends (its put held by the storage), the uuid names the new
// one, which has no file yet.
TEST_F(UploadRequestsTest, ANewUploaderTakesItsUuidBeforeItsFileIsSet) {
  const fs::path one = File("one.bin", std::string(300 * 1024, '1'));
  const std::string onePath = NarrowWinPath(one);
  const std::string twoPath = NarrowWinPath(File("two.bin", "2"));
  peers.storage.Stall(Md5Key(one, ".bin"), 0);
  client->UploadDroppedFiles({onePath});
  const std::string uuid = Choices().at(0)[0].GetString("uuid");
  ASSERT_TRUE(Ready(uuid));
  Page(Message("start-upload", {{"uuid", uuid}}));
  ASSERT_TRUE(WaitForStall(1));

  // This call does not return while the old uploader's put is held, and it is this thread that
  // releases the put, so it needs a thread of its own. The join therefore stands after Release().
  std::thread replacing([&] { StartFileUploadTask({client, twoPath, uuid, "uid-7", "tok-SECRET-7"}); });
  // The replaced uploader ends with its put: until then its release waits.
  // Looked at through the client's lock only, so this thread never holds it.
  ASSERT_TRUE(tavro_test::Eventually([&] { return !client->IsUploadingPath(onePath); }));
  // The old uploader no longer answers for its path, so the uuid must name its replacement
  // already.
  const std::shared_ptr<uploadFiles> fresh = Upload(uuid);
  ASSERT_NE(fresh, nullptr);
  EXPECT_EQ(fresh->GetFirstFilePath(), "");
  peers.storage.Release();
  replacing.join();
  EXPECT_EQ(fresh->GetFirstFilePath(), twoPath);
  // Same object and a count of one: the file was set on the uploader seen before, which took the
  // old one's place instead of joining it.
  EXPECT_EQ(Upload(uuid), fresh);
  EXPECT_EQ(Uploads(), 1u);
}

// A start without a uuid is the process-wide uploader's, whatever the
// client holds.
TEST_F(UploadRequestsTest, StartWithoutUuidStartsTheProcessWideUploader) {
  // This uploader is ready on purpose: had the start gone to it by mistake, its file would reach
  // the storage and the checks at the end would notice.
  client->UploadDroppedFiles({NarrowWinPath(File("held.txt", "held"))});
  const std::string uuid = Choices().at(0)[0].GetString("uuid");
  ASSERT_TRUE(Ready(uuid));
  Page(Message("start-upload", {{"uuid", ""}}));
  uploadFiles* global = g_uploadFiles.load();
  ASSERT_NE(global, nullptr);
  // Both conditions are needed. Not uploading is also true before the start, and the log line
  // alone may come while the uploader is still at work.
  ASSERT_TRUE(tavro_test::Eventually(
      [&] { return log.Count("has start upload file") == 1 && !UploaderTestPeer::Uploading(*global); }));
  ASSERT_NE(Upload(uuid), nullptr);
  EXPECT_FALSE(UploaderTestPeer::Uploading(*Upload(uuid)));
  EXPECT_TRUE(page.Of("upload-complete").empty());
  EXPECT_TRUE(peers.storage.objects().empty());
}

TEST_F(UploadRequestsTest, FileUrlCheckAnswersWhetherTheFileIsServed) {
  tavro_test::LoopbackServer files;
  files.server().Get("/file",
                     [](const httplib::Request&, httplib::Response& res) { res.set_content("x", "text/plain"); });
  files.server().Get("/busy", [](const httplib::Request&, httplib::Response& res) { res.status = 429; });
  ASSERT_TRUE(files.Start());
  // Started only to get a real port and then stopped, so deadUrl is well formed but nothing
  // listens behind it.
  tavro_test::LoopbackServer closed;
  ASSERT_TRUE(closed.Start());
  const std::string deadUrl = closed.Url("/file");
  closed.server().stop();

  // answered tells whether any reply is expected; isexist matters only if it is.
  struct Case {
    std::string url, requestId;
    bool answered, isexist;
  };
  // A 404 for the unrouted path, a 429 and a failed connection all count as not existing. Without
  // a url or a requestId no check is begun, so four of the six cases are answered.
  const std::vector<Case> cases = {
      {files.Url("/file"), "r-there", true, true}, {files.Url("/missing"), "r-missing", true, false},
      {files.Url("/busy"), "r-busy", true, false}, {deadUrl, "r-dead", true, false},
      {files.Url("/file"), "", false, false},      {"", "r-no-url", false, false},
  };
  for (const Case& c : cases) Page(Message("request-fileurl-isexist", {{"url", c.url}, {"requestId", c.requestId}}));
  // Waiting for the pool makes the missing answers certain too, not merely late.
  cefbridge::DrainTaskPool(kWorkers);
  // Keyed by request id, because the checks share a pool and may answer in any order.
  std::map<std::string, std::pair<bool, bool>> answers;  // requestId -> (isexist, isUtf8)
  for (const auto& posted : cefbridge::PostedToWeb(*host, "response-fileurl-isexist")) {
    // The default is true so that a reply lacking "isexist" fails the three cases that expect
    // false.
    const bool isexist = posted.message.GetSubObject("data").GetBool("isexist", true);
    answers[posted.message.GetSubObject("data").GetString("requestId")] = {isexist, posted.isUtf8};
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url + " " + c.requestId);
    ASSERT_EQ(answers.count(c.requestId), c.answered ? 1u : 0u);
    // Leaving here also keeps answers[] from inserting an empty entry for an unanswered id, which
    // would upset the count of 4 below.
    if (!c.answered) continue;
    EXPECT_EQ(answers[c.requestId].first, c.isexist);
    EXPECT_TRUE(answers[c.requestId].second);
  }
  EXPECT_EQ(answers.size(), 4u);
  EXPECT_EQ(log.Count("start check url:"), 4);
}

}  // namespace
