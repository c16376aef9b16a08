// The page's phone requests that the core library answers: preview pictures
// (memory cache with the local HTTP server's "/screenshot" route, or files
// saved by the writer thread), application lists and control, device details,
// closing selected previews and the cancel of authorisation. The page talks
// through the dispatcher; the simulated core answers on its own threads.
#include <core/test/core_test.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <win32/test/shellexec.h>
#include <win32/test/window.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "PreviewBaseDlg.h"
#include "common/cef/BridgeDispatch.h"
#include "common/cef/PreviewPictures.h"
#include "common/cef/main_page_fixture.h"
#include "common/http_server/HttpServer.h"
#include "common/path_mgr/PathMgr.h"
#include "common/preview/PageMark.h"
#include "common/preview/PreviewPictureCache.h"
#include "common/sql/Sql.h"
#include "common/task/TaskThreadPool.h"
#include "support/Files.h"
#include "support/LogCapture.h"
#include "support/SettingsStore.h"
#include "support/TaskPool.h"

namespace fs = std::filesystem;

namespace {

// The data is pasted in as it stands, neither quoted nor escaped, so callers pass one complete
// JSON value: "{}" gives {"type":"...","data":{}}. Plain text would make the whole message
// unparsable.
std::string Message(const std::string& type, const std::string& data) {
  return R"({"type":")" + type + R"(","data":)" + data + "}";
}

// The devices text becomes the value of deviceArr unchanged, so callers write the array brackets
// themselves. The refusal case leaves them out on purpose to send an object where an array is due.
std::string PreviewRequest(const std::string& devices, int scale = 50, int quality = 80) {
  return Message("batch-request-preview", R"({"scale":)" + std::to_string(scale) + R"(,"quality":)" +
                                              std::to_string(quality) + R"(,"deviceArr":)" + devices + "}");
}

// The id goes out as a number, though the preview answers bring it back as text. The port is the
// one the page knows; the core is called on the next one, so 7000 here shows up as 7001 in the
// journal.
std::string PhoneJson(int id, int port = 7000) {
  return R"({"deviceId":)" + std::to_string(id) + R"(,"ip":"10.0.0.5","port":)" + std::to_string(port) + "}";
}

// Drives the page's phone requests from the test's thread and checks them from three sides: the
// messages posted to the page, the core's journal of calls, and the log. Answers arrive on other
// threads, so a check on a posted message or a saved file first waits through Until.
class DeviceRequestsTest : public cefbridge::MainPageTest {
 protected:
  // Window messages keep being handled on this thread during the wait, and the result is false
  // when the limit passes first. Use it in an ASSERT where later lines read what was waited for.
  bool Until(const std::function<bool()>& pred) { return win32test::PumpMessagesUntil(pred, 20000); }
  std::vector<cefbridge::PostedMessage> Posted(const std::string& type) { return cefbridge::PostedToWeb(*host, type); }
  // The count is a running total of the messages recorded for that type, not of new ones, so a
  // case that asks several times waits for 2, then 3, then 4.
  bool WaitForPosted(const std::string& type, size_t count) {
    return Until([&] { return Posted(type).size() >= count; });
  }
  // The posted answer of that type whose data names the device (as text or number).
  std::string PostedFor(const std::string& type, const std::string& deviceId) {
    // The first match wins, so for a phone answered twice this gives the older message. A missing
    // id reads as -1 and matches no phone used here, and an empty result means no answer was
    // found.
    for (auto& posted : Posted(type)) {
      neb::CJsonObject data = posted.message.GetSubObject("data");
      if (data.GetString("deviceId") == deviceId || std::to_string(data.GetInt("deviceId", -1)) == deviceId)
        return posted.message.ToString();
    }
    return "";
  }
  // The default folder for saved pictures, inside the data root of this case. Cases that keep
  // pictures in memory use it to show that no file was written.
  fs::path OwnPreviewFolder() const { return root.Root() / "web" / "web" / "assets" / "preview"; }
  // A case that saves pictures has the writer make its default folder again,
  // from this case's data root.
  void SavedPictures() const { ForgetDefaultPreviewFolder(); }
  // Takes the calls in journal order, from the last time the journal was cleared. A case that
  // loops over several requests has to clear it or look only at the last call.
  std::vector<std::vector<std::string>> CallsOf(const std::string& function) {
    std::vector<std::vector<std::string>> args;
    for (auto& call : coretest::CallsOf(function)) args.push_back(call.args);
    return args;
  }

  // Lines add up over the whole case, so a check inside a loop needs either a text unique to its
  // round or the count from before it.
  tavro_test::LogCapture log;
};

// ---- preview pictures ----

TEST_F(DeviceRequestsTest, PictureKeptInMemoryIsServedByTheScreenshotRouteAndTheEventFollows) {
  // This setting sends pictures to the memory cache instead of the writer thread. It has to be in
  // place before the request; the cases that leave it out find their pictures as files.
  Sql::Instance()->Set("use-httpserver-get-prev-pic", "true");
  HttpServer server;
  server.Start();
  // The route reads the same cache that the preview answers fill, so the bytes fetched over HTTP
  // can be compared with a direct read of the cache.
  server.SetScreenshotCallback(GetCachedPreviewPicture);
  std::string port;
  // The port is not fixed: the running server leaves it in the settings, so it can be read only
  // after Start.
  ASSERT_EQ(Sql::Instance()->Get("screenshotHttpPort", &port), 0);

  PageSends(PreviewRequest("[" + PhoneJson(42) + "]"));
  // The event is the signal that the picture is in the cache. The reads below need no wait of
  // their own because the picture is stored before the page is told.
  ASSERT_TRUE(WaitForPosted("batch-response-preview", 1));
  auto posted = Posted("batch-response-preview");
  EXPECT_EQ(posted[0].message.ToString(), R"({"type":"batch-response-preview","data":{"deviceId":"42","rotation":0}})");
  EXPECT_FALSE(posted[0].isUtf8);
  // Scale and quality of the request, the phone's control port.
  EXPECT_EQ(CallsOf("qv_core_send_preview_msg"), (std::vector<std::vector<std::string>>{{"10.0.0.5", "7001", "50", "80"}}));

  const std::string picture = GetCachedPreviewPicture("42");
  // A picture needs at least 166 bytes (hex a6) to be accepted, so the simulated core's own
  // picture has to be longer than that for this case to mean anything.
  ASSERT_GT(picture.size(), 166u);
  EXPECT_EQ(picture.substr(0, 4), "\x89PNG");
  httplib::Client client("127.0.0.1", std::stoi(port));
  client.set_read_timeout(5);
  auto res = client.Get("/screenshot?deviceId=42", {{kPageMarkHeader, PageMark()}});  // as the own page asks
  ASSERT_TRUE(res);
  EXPECT_TRUE(res->body == picture) << res->body.size() << " bytes served";
  EXPECT_FALSE(fs::exists(OwnPreviewFolder() / "42.png"));
  server.Stop();
}

// Walks the edges of what counts as a picture: 166 bytes pass and 165 do not, a negative code is
// refused with or without a text, and an empty answer with code 0 has a line of its own. The
// orientation is taken from the second byte of the code: 0x100 gives 1 there and so 90 degrees,
// while 0x0FF gives 0 and stays upright.
TEST_F(DeviceRequestsTest, PictureAnswersOfTheCoreByCodeAndLength) {
  Sql::Instance()->Set("use-httpserver-get-prev-pic", "true");
  struct Case {
    int code;
    std::string data;
    int rotation;      // -1: refused with the line
    std::string line;  // for device id 100 + case index
  };
  // The refusal lines hold the id of their row, 100 plus its index, so the row at index 3 expects
  // id:103. Inserting or moving a row means changing the ids in the lines after it.
  const std::vector<Case> cases = {
      {0x000, std::string(166, 'a'), 0, ""},
      {0x100, std::string(500, 'b'), 90, ""},
      {0x0FF, std::string(200, 'c'), 0, ""},  // only bits 8 to 15 tell the orientation
      {0, std::string(165, 'd'), -1, "get prev pic fail, pic length is low then a6, id:103,code:0,response:ddd"},
      {-5, "busy", -1, "get prev pic fail, id:104,code:-5,response:busy"},
      {-5, "", -1, "get prev pic fail, id:105,code:-5"},
      {0, "", -1, "get prev pic fail, pic is null, id:106,code:0"},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    const std::string id = std::to_string(100 + i);
    SCOPED_TRACE(id);
    // The answer set here serves every later call of that function. Each round therefore waits for
    // its result before the next one replaces the answer.
    coretest::SetRequestAnswer("qv_core_send_preview_msg", c.code, c.data);
    PageSends(PreviewRequest("[" + PhoneJson(100 + static_cast<int>(i)) + "]"));
    if (c.rotation >= 0) {
      ASSERT_TRUE(Until([&] { return !PostedFor("batch-response-preview", id).empty(); }));
      EXPECT_EQ(PostedFor("batch-response-preview", id),
                R"({"type":"batch-response-preview","data":{"deviceId":")" + id + R"(","rotation":)" +
                    std::to_string(c.rotation) + "}}");
      EXPECT_EQ(GetCachedPreviewPicture(id), c.data);
    } else {
      ASSERT_TRUE(Until([&] { return log.Count(c.line) == 1; })) << c.line;
      EXPECT_EQ(GetCachedPreviewPicture(id), "");
    }
  }
  // Count looks for a part of a line, so the expected text for id 105 would also match a line that
  // went on with a response. This shows that an empty response adds no such part.
  EXPECT_EQ(log.Count("get prev pic fail, id:105,code:-5,response"), 0);
  // Three of the seven rows are accepted; a refused one that also told the page would raise this
  // number.
  EXPECT_EQ(Posted("batch-response-preview").size(), 3u);
}

TEST_F(DeviceRequestsTest, PicturesAreSavedInThePictureFolderBeforeThePageHears) {
  SavedPictures();
  const std::string picture = "\x89PNG" + std::string(300, 'p');
  // Code 0x100 stands for a turned picture, which is why the events below carry rotation 90.
  coretest::SetRequestAnswer("qv_core_send_preview_msg", 0x100, picture);
  // Phones 7 and 8 in one request, then phone 7 again: two pictures of it, in turn.
  PageSends(PreviewRequest("[" + PhoneJson(7) + "," + PhoneJson(8) + "]"));
  ASSERT_TRUE(WaitForPosted("batch-response-preview", 2));
  PageSends(PreviewRequest("[" + PhoneJson(7) + "]"));
  ASSERT_TRUE(WaitForPosted("batch-response-preview", 3));
  for (const char* id : {"7", "8"}) {
    // Read without waiting, right after the event: the file has to be complete by the time the
    // page hears of it, or the page could load a missing or partial picture.
    EXPECT_EQ(tavro_test::ReadFileBytes(OwnPreviewFolder() / (std::string(id) + ".png")), picture) << id;
    EXPECT_EQ(PostedFor("batch-response-preview", id),
              R"({"type":"batch-response-preview","data":{"deviceId":")" + std::string(id) + R"(","rotation":90}})");
  }
  // A picture saved to a file is not kept in memory as well, so the cache has nothing for this
  // phone.
  EXPECT_EQ(GetCachedPreviewPicture("7"), "");

  // The page's own folder (under the data root) takes the next ones.
  fs::create_directories(root.Root() / "mine");
  // Built as an object rather than by joining text, because the backslashes of a Windows path must
  // be escaped in JSON.
  neb::CJsonObject path;
  path.Add("path", WideToUtf8(PathMgr::Instance()->GetRootPath()) + "mine");
  PageSends(Message("local-preview-path", path.ToString()));
  PageSends(PreviewRequest("[" + PhoneJson(9) + "]"));
  ASSERT_TRUE(WaitForPosted("batch-response-preview", 4));
  EXPECT_EQ(tavro_test::ReadFileBytes(root.Root() / "mine" / "9.png"), picture);

  // A folder that cannot be written: the line, and no event.
  fs::remove_all(root.Root() / "mine");
  // The chosen folder is gone and is not made again for the picture. Phone 10 gets a log line that
  // names the file, and the number of events stays at 4.
  PageSends(PreviewRequest("[" + PhoneJson(10) + "]"));
  ASSERT_TRUE(Until([&] { return log.Count("save image error") == 1; }));
  EXPECT_EQ(log.Count("mine\\10.png"), 1);
  EXPECT_EQ(Posted("batch-response-preview").size(), 4u);
}

// Pages that ask again for a phone whose picture is still on its way join
// that request: the core is asked once, and its one answer tells the page.
// Once it came, the next request asks again. (A request sends its first phone
// before it returns, so the calls are all made when the pages are done.)
TEST_F(DeviceRequestsTest, RequestsForAPhoneWhosePictureIsPendingJoinIt) {
  Sql::Instance()->Set("use-httpserver-get-prev-pic", "true");
  coretest::SetRequestAnswer("qv_core_send_preview_msg", 0, std::string(200, 'j'));
  // Holding the answers keeps phone 42 pending until all eight threads have asked. Otherwise an
  // early answer could end the first request, and a later thread would rightly ask the core again.
  coretest::HoldRequestAnswers("qv_core_send_preview_msg", true);
  constexpr int kPages = 8;
  std::vector<std::thread> pages;
  for (int i = 0; i < kPages; ++i)
    pages.emplace_back([] { RunBatchPreviewTask(PreviewRequest("[" + PhoneJson(42) + "]")); });
  for (auto& t : pages) t.join();
  EXPECT_EQ(CallsOf("qv_core_send_preview_msg").size(), 1u);

  coretest::HoldRequestAnswers("qv_core_send_preview_msg", false);
  ASSERT_TRUE(WaitForPosted("batch-response-preview", 1));
  EXPECT_EQ(GetCachedPreviewPicture("42"), std::string(200, 'j'));
  EXPECT_EQ(PostedFor("batch-response-preview", "42"), R"({"type":"batch-response-preview","data":{"deviceId":"42","rotation":0}})");
  // The first answer has arrived, so nothing is pending for this phone any more and the total of
  // calls goes from 1 to 2.
  RunBatchPreviewTask(PreviewRequest("[" + PhoneJson(42) + "]"));
  EXPECT_EQ(CallsOf("qv_core_send_preview_msg").size(), 2u);
  ASSERT_TRUE(WaitForPosted("batch-response-preview", 2));
}

// A batch that a close drops before its end (the pool's queued work goes)
// asked nothing for the phones it did not reach: the next request for one of
// them asks the core, as for a phone never asked for.
TEST_F(DeviceRequestsTest, PhonesADroppedBatchDidNotReachAreAskedForAgain) {
  // Both workers held: the batch's next phone waits in the queue.
  struct Gate {
    // A manual-reset event stays set, so one SetEvent lets both workers go; an auto-reset one
    // would free a single worker. The destructor sets it too, so that a failed ASSERT does not
    // leave the workers held.
    HANDLE go = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ~Gate() {
      ::SetEvent(go);
      ::CloseHandle(go);
    }
  } gate;
  std::atomic<int> held{0};
  for (int i = 0; i < kWorkers; ++i) {
    // Each task counts itself before it blocks, so the count tells how many workers are taken. The
    // handle is copied into the task, while the counter is shared by reference.
    PostAsyncTask([&held, go = gate.go] {
      ++held;
      ::WaitForSingleObject(go, INFINITE);
    });
  }
  // Both workers must be occupied before the batch starts, or a free one could ask for phones 62
  // and 63 before the queue is dropped.
  ASSERT_TRUE(Until([&] { return held == kWorkers; }));
  RunBatchPreviewTask(PreviewRequest("[" + PhoneJson(61) + "," + PhoneJson(62) + "," + PhoneJson(63) + "]"));
  EXPECT_EQ(CallsOf("qv_core_send_preview_msg").size(), 1u);  // the first phone, before the call returns
  // The queue is emptied while the workers are still held. Released first, they could take up the
  // rest of the batch, and there would be nothing left to drop.
  TaskThreadPoolTestPeer::DropQueued(g_taskThreadPool);
  ::SetEvent(gate.go);
  // Each phone is now the first of its own batch and is sent before the call returns, so no wait
  // is needed: 1 call for phone 61 and 2 here make 3. Phones still marked as pending from the
  // dropped batch would join it instead and leave the total at 1.
  for (int id : {62, 63}) RunBatchPreviewTask(PreviewRequest("[" + PhoneJson(id) + "]"));
  EXPECT_EQ(CallsOf("qv_core_send_preview_msg").size(), 3u);
}

TEST_F(DeviceRequestsTest, WriterThatEndedWithTheMainWindowIsStartedAgainByTheNextPicture) {
  SavedPictures();
  const std::string picture(200, 'w');
  coretest::SetRequestAnswer("qv_core_send_preview_msg", 0, picture);
  RunBatchPreviewTask(PreviewRequest("[" + PhoneJson(7) + "]"));
  ASSERT_TRUE(WaitForPosted("batch-response-preview", 1));

  // Without the main window the writer ends and keeps the picture queued.
  host->SetWindow(nullptr);
  // The core still answers, but the writer finds no main window and ends. The one picture counted
  // as waiting in its log line is that of phone 8.
  RunBatchPreviewTask(PreviewRequest("[" + PhoneJson(8) + "]"));
  ASSERT_TRUE(Until([&] { return log.Count("preview writer ends, no main window, pictures waiting:1") == 1; }));
  EXPECT_FALSE(fs::exists(OwnPreviewFolder() / "8.png"));

  host->SetWindow(mainWindow);
  // Bringing the window back is followed by a new picture, because it is the next picture that
  // starts a writer. That writer also handles the one left in the queue, so the total is 3 events:
  // phones 7, 8 and 9.
  RunBatchPreviewTask(PreviewRequest("[" + PhoneJson(9) + "]"));
  ASSERT_TRUE(WaitForPosted("batch-response-preview", 3));
  EXPECT_EQ(tavro_test::ReadFileBytes(OwnPreviewFolder() / "8.png"), picture);
  EXPECT_EQ(tavro_test::ReadFileBytes(OwnPreviewFolder() / "9.png"), picture);
}

// A writer ended by a throw that is not a standard exception (here the
// page's event of its first picture) leaves the next picture a writer: its
// file is written and the page hears of it.
TEST_F(DeviceRequestsTest, WriterEndedByAnyThrowIsStartedAgainByTheNextPicture) {
  SavedPictures();
  const std::string picture(200, 'x');
  coretest::SetRequestAnswer("qv_core_send_preview_msg", 0, picture);
  std::atomic<int> thrown{0};
  // The hook throws an int, which a handler for std::exception does not catch, and only for the
  // first preview event. The counter lets later events through, so the second writer can finish.
  host->BeforePostToWeb([&thrown](const std::string& text) {
    if (text.find("batch-response-preview") != std::string::npos && thrown++ == 0) throw 7;
  });
  RunBatchPreviewTask(PreviewRequest("[" + PhoneJson(7) + "]"));
  // The writer's thread has ended once what it threw is logged.
  ASSERT_TRUE(Until([&] { return log.Count("Unknown exception") == 1; }));
  // The file was written before the event was tried, so it is there although the page never heard
  // of it. The hook runs before the message is recorded, which leaves the posted list empty.
  EXPECT_EQ(tavro_test::ReadFileBytes(OwnPreviewFolder() / "7.png"), picture);
  EXPECT_TRUE(Posted("batch-response-preview").empty());

  RunBatchPreviewTask(PreviewRequest("[" + PhoneJson(8) + "]"));
  ASSERT_TRUE(WaitForPosted("batch-response-preview", 1));
  EXPECT_EQ(PostedFor("batch-response-preview", "8"),
            R"({"type":"batch-response-preview","data":{"deviceId":"8","rotation":0}})");
  EXPECT_EQ(tavro_test::ReadFileBytes(OwnPreviewFolder() / "8.png"), picture);
  EXPECT_EQ(PreviewPicturesWaiting(), 0u);
  EXPECT_EQ(log.Count("preview writer ended: Unknown exception"), 1);
  // The hook refers to the local counter, so it is taken off before the counter goes out of scope.
  host->BeforePostToWeb(nullptr);
}

// ---- refusals: each logs its line and asks nothing of the core or the page ----

TEST_F(DeviceRequestsTest, MalformedRequestsAreRefusedWithTheirLine) {
  struct Case {
    std::string text;
    std::string line;
  };
  // Each row breaks one thing: no data, data of the wrong shape, a missing list, or a bad package
  // name. For the package names the expected line gives only the length, 0 when it is missing and
  // 4 for "../x".
  const std::vector<Case> cases = {
      {R"({"type":"batch-request-preview"})", "LV_ERR] request preview: batch-request-preview has not data, "},
      {PreviewRequest(R"({"deviceId":1})"),
       "LV_ERR] request preview: batch-request-preview has not deviceArr,or is not array "},
      {R"({"type":"request-deivce-application"})", "LV_ERR] Request app info, has not data, "},
      {Message("request-deivce-application", PhoneJson(12)), "LV_ERR] Request app info, data is not array: "},
      {R"({"type":"close-select-cloudphone"})", "LV_ERR] batch-control has not data, "},
      {Message("close-select-cloudphone", "{}"), "LV_ERR] batch-control has not list, "},
      {R"({"type":"control-deivce-application"})", "LV_ERR] ctl devices app, has no data"},
      {Message("control-deivce-application", R"({"type":0,"deviceArr":[)" + PhoneJson(12) + "]}"),
       "LV_ERR] control-deivce-application refused, bad package name, len:0"},
      {Message("control-deivce-application", R"({"type":2,"packageName":"../x","deviceArr":[)" + PhoneJson(12) + "]}"),
       "LV_ERR] control-deivce-application refused, bad package name, len:4"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    host->ClearCalls();
    coretest::ClearJournal();
    // The log is not cleared between rows, unlike the host's calls and the journal, so the check
    // is that the count grows by exactly one.
    const int before = log.Count(c.line);
    PageSends(c.text);
    EXPECT_EQ(log.Count(c.line), before + 1);
    EXPECT_TRUE(host->Calls().empty());
    EXPECT_TRUE(coretest::Journal().empty());
  }
  // Text cut off in the middle goes straight to the preview task, which has to report the parse
  // error itself and ask the core for nothing.
  RunBatchPreviewTask("{\"type\":");
  EXPECT_EQ(log.Count("LV_ERR] request preview json parse err: "), 1);
  EXPECT_TRUE(coretest::Journal().empty());
}

// ---- closing selected previews ----

TEST_F(DeviceRequestsTest, CloseSelectedPhonesClosesEachElementByItsLeadingNumber) {
  host->ClearCalls();
  // Elements are read as whole numbers: 14.5 loses its fraction and becomes 14, while the text
  // "13" is not converted and gives 0. Each element still produces one close call, in the order of
  // the list.
  PageSends(Message("close-select-cloudphone", R"({"deviceArr":[12,"13",14.5]})"));
  EXPECT_EQ(host->Calls(),
            (std::vector<std::string>{"PostClosePrewWnd 12", "PostClosePrewWnd 0", "PostClosePrewWnd 14"}));
}

// ---- applications ----

TEST_F(DeviceRequestsTest, ApplicationListAnswersEachFullPhoneWithThePortItWasAskedAt) {
  const std::string apps = R"([{"packageName":"com.example.app","appName":"Ex"}])";
  coretest::SetRequestAnswer("qv_core_send_get_installed_package_msg", 0, apps);
  // The middle phone has port 0 and counts as incomplete: it is logged and skipped, and the phones
  // on either side of it are still asked.
  PageSends(Message("request-deivce-application",
                    "[" + PhoneJson(12, 7000) + "," + PhoneJson(13, 0) + "," + PhoneJson(14, 7100) + "]"));
  EXPECT_EQ(log.Count("LV_ERR] Request app info, device info is not full: "), 1);
  EXPECT_EQ(CallsOf("qv_core_send_get_installed_package_msg"),
            (std::vector<std::vector<std::string>>{{"10.0.0.5", "7001", "2"}, {"10.0.0.5", "7101", "2"}}));
  ASSERT_TRUE(WaitForPosted("response-deivce-application", 2));
  neb::CJsonObject expected(R"({"type":"response-deivce-application","data":{"deviceId":12,"ip":"10.0.0.5",
                               "port":7000,"code":0}})");
  // The list is added as a string, so the page receives the core's JSON as text inside the answer
  // and not as a nested array. The port in the answer is the page's 7000, although the core was
  // asked at 7001.
  expected["data"].Add("appinfo", apps);
  EXPECT_EQ(PostedFor("response-deivce-application", "12"), expected.ToString());
  EXPECT_NE(PostedFor("response-deivce-application", "14").find(R"("port":7100)"), std::string::npos);
  for (auto& posted : Posted("response-deivce-application")) EXPECT_TRUE(posted.isUtf8);
  EXPECT_TRUE(PostedFor("response-deivce-application", "13").empty());
}

TEST_F(DeviceRequestsTest, ApplicationControlSendsLoginKeyboardAndCommandToEachPhoneInOrder) {
  Sql::Instance()->Set("login-useruid", "u1");
  struct Case {
    std::string data;
    bool token;
    std::string command;  // "" for none
  };
  // The rows leave out the outer braces because the loop adds deviceArr to the same object. Type 7
  // has no command and needs no package name, yet the login and the keyboard still go out; the
  // last row has no token and loses only the login.
  const std::vector<Case> cases = {
      {R"("type":0,"packageName":"com.example.app")", true, "am force-stop com.example.app"},
      {R"("type":1,"packageName":"com.example.app","activity":".ui.Main")", true,
       "am start com.example.app/.ui.Main"},
      {R"("type":2,"packageName":"com.example.app")", true, "pm uninstall com.example.app"},
      {R"("type":7)", true, ""},
      {R"("type":0,"packageName":"com.example.app")", false, "am force-stop com.example.app"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.data);
    Sql::Instance()->Set("login-usertoken", c.token ? "tok" : "");
    coretest::ClearJournal();
    PageSends(Message("control-deivce-application",
                      "{" + c.data + R"(,"deviceArr":[)" + PhoneJson(12, 7000) + "," + PhoneJson(13, 7100) + "]}"));
    std::vector<std::string> sent;
    for (const auto& call : coretest::Journal()) {
      // The two functions take the port at different places, index 1 for the login and index 2 for
      // the command. Other calls in the journal are ignored, and the order of those kept is the
      // order they were sent in.
      if (call.function == "qv_core_send_user_login_data") sent.push_back("login " + call.args[1] + " " + call.args[2]);
      if (call.function == "qv_core_send_adb_command_msg") sent.push_back(call.args[2] + " " + call.args[3]);
    }
    std::vector<std::string> expected;
    // Everything for the first phone comes before anything for the second, and within a phone the
    // order is login, keyboard, command.
    for (const char* port : {"7001", "7101"}) {
      if (c.token) expected.push_back(std::string("login ") + port + " u1");
      expected.push_back(std::string(port) + " ime set com.android.adbkeyboard/.AdbIME");
      // The brackets make a std::string first; adding the port and the blank directly would add
      // two character pointers, which does not compile.
      if (!c.command.empty()) expected.push_back(port + (" " + c.command));
    }
    EXPECT_EQ(sent, expected);
  }
}

TEST_F(DeviceRequestsTest, ScreenshotOfEachPhoneIsSavedUnderItsNameAndId) {
  // The host passes screenshots to the client's own saving function, so this case covers the real
  // file names and contents.
  host->screenshotSaver = CPreviewBaseDlg::CaptureCallback;
  const fs::path shots = root.Root() / "pictures";
  PageSends(Message("control-deivce-application",
                    R"({"type":3,"deviceArr":[{"deviceId":12,"deviceName":"Phone A","ip":"10.0.0.5","port":7000},)"
                    R"({"deviceId":13,"deviceName":"a:b","ip":"10.0.0.6","port":7000}]})"));
  EXPECT_EQ(CallsOf("qv_core_send_screencap_msg"),
            (std::vector<std::vector<std::string>>{{"10.0.0.5", "7001"}, {"10.0.0.6", "7001"}}));
  auto savedWith = [&](const std::string& stem) {
    std::error_code ec;
    // The error code form keeps a folder that does not exist yet from throwing; the loop is then
    // empty and Until tries again.
    for (const auto& entry : fs::directory_iterator(shots, ec)) {
      const std::string name = entry.path().filename().string();
      // The 14 characters after the stem are ten digits of time and ".png". The stem must start
      // the name, so "13_" matches only a file without the phone's name: "a:b" holds a colon,
      // which Windows does not allow in file names, and only the id is left.
      if (name.rfind(stem, 0) == 0 && name.size() == stem.size() + 14 &&
          tavro_test::ReadFileBytes(entry.path()).substr(0, 4) == "\x89PNG")
        return true;
    }
    return false;
  };
  // The stem, then the time as MMDDhhmmss and ".png".
  EXPECT_TRUE(Until([&] { return savedWith("Phone A_12_") && savedWith("13_"); }));
}

// ---- details ----

TEST_F(DeviceRequestsTest, DeviceDetailsAreAnsweredWithTheirKindDeviceAndRequestId) {
  struct Case {
    std::string request, function, response;
  };
  const std::vector<Case> cases = {
      {"request-deivce-reource-detal", "qv_core_get_resource_detal", "response-deivce-reource-detal"},
      {"request-deivce-network-detal", "qv_core_get_network_detal", "response-deivce-network-detal"},
      {"request-deivce-device-status", "qv_core_get_device_status", "response-deivce-device-status"},
  };
  const std::string info = R"({"cpu":3})";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    host->ClearCalls();
    // A code other than 0 is no refusal here: the 5 is handed on to the page together with the
    // info, unlike the preview pictures, where a negative code ends in a log line.
    coretest::SetRequestAnswer(c.function, 5, info);
    PageSends(Message(c.request, R"({"deviceId":12,"ip":"10.0.0.5","port":7000,"requestId":"R1"})"));
    ASSERT_FALSE(CallsOf(c.function).empty());
    EXPECT_EQ(CallsOf(c.function).back(), (std::vector<std::string>{"10.0.0.5", "7001"}));
    ASSERT_TRUE(WaitForPosted(c.response, 1));
    // The id was sent as a number and is expected back as text. The type is added after the data,
    // so its place may differ from the real message; that is why the type and the data are
    // compared separately below.
    neb::CJsonObject expected(R"({"data":{"deviceId":"12","requestId":"R1","code":5}})");
    expected.Add("type", c.response);
    expected["data"].Add("info", info);
    auto posted = Posted(c.response);
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0].message.GetString("type"), c.response);
    EXPECT_EQ(posted[0].message.GetSubObject("data").ToString(), expected.GetSubObject("data").ToString());
    EXPECT_FALSE(posted[0].isUtf8);
  }
}

TEST_F(DeviceRequestsTest, DetailAnswersThatCannotBeMatchedAreLoggedAndDropped) {
  host->ClearCalls();
  // A request id holding the separator cannot be split back.
  PageSends(Message("request-deivce-network-detal", R"({"deviceId":12,"ip":"10.0.0.5","port":7000,"requestId":"a:b"})"));
  EXPECT_TRUE(Until([&] { return log.Count("LV_ERR] callback device ds info err, split opaque err:a:b:12:2") == 1; }));
  coretest::SetRequestAnswer("qv_core_get_device_status", 0, "");
  PageSends(Message("request-deivce-device-status", R"({"deviceId":12,"ip":"10.0.0.5","port":7000,"requestId":"R"})"));
  EXPECT_TRUE(Until([&] { return log.Count("LV_ERR] callback device ds info err, response is null, rqid:R:12:3") == 1; }));
  // Work still queued has to run before the check that nothing was posted, or the check could pass
  // merely because an answer was late.
  DrainPool();
  EXPECT_TRUE(Posted("response-deivce-network-detal").empty());
  EXPECT_TRUE(Posted("response-deivce-device-status").empty());
}

// ---- authorisation ----

TEST_F(DeviceRequestsTest, AuthorisationCancelReachesEachPhoneWithItsUserAndEndsItsStream) {
  coretest::PhoneScript quiet;
  quiet.latencyIntervalMs = 0;
  quiet.frameIntervalMs = 0;
  coretest::SetPhoneScript(12, quiet);
  coretest::RenderHost phones(1);
  ASSERT_EQ(phones.Connect(0, 12, "127.0.0.1", 7000), 0);
  // The phone has to be playing before the cancel is sent, so that the later change to
  // AuthCancelled shows a running stream being ended.
  ASSERT_TRUE(coretest::WaitForState(12, coretest::PhoneState::Playing));
  // The first entry has device id 0 and is passed over, so the core gets a single call although
  // the request lists two phones.
  PageSends(Message("request-cancel-dev-authorize",
                    R"({"dataArr":[{"deviceId":0,"ip":"127.0.0.1","port":7000},)"
                    R"({"deviceId":12,"ip":"127.0.0.1","port":7000,"uid":"u1","token":"s3cr3t-token"}]})"));
  // The token reaches the library (its length in the journal), never a log line.
  EXPECT_EQ(CallsOf("qv_core_send_authorize_cancel_msg"),
            (std::vector<std::vector<std::string>>{{"12", "127.0.0.1", "7001", "u1", "12"}}));
  EXPECT_EQ(log.Count("cancel dev authorize,12, to cloud phone"), 1);
  EXPECT_TRUE(coretest::WaitForState(12, coretest::PhoneState::AuthCancelled));
  EXPECT_EQ(log.Count("s3cr3t"), 0);
}

}  // namespace
