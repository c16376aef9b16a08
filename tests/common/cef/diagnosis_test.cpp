// The page's questions about the PC and about recorded macros, answered by
// pool jobs to the main page or the asking child web window.
#include <gtest/gtest.h>
#include <win32/test/sysinfo.h>

#include "bridge_fixture.h"
#include "common/cef/BridgeDiagnosis.h"
#include "common/commonfun/FileUtil.h"
#include "common/path_mgr/PathMgr.h"
#include "common/task/TaskThreadPool.h"
#include "support/Eventually.h"
#include "support/Files.h"
#include "support/LogCapture.h"
#include "support/TaskPool.h"
#include "support/TempDir.h"

namespace {

using Calls = std::vector<std::string>;

// Each test hands a parsed request to one of the client's static handlers and reads the reply from
// the calls that the fake host records. The handler returns before its pool job has answered, so
// tests have to wait for a call instead of looking at once. The data root holds the recordings the
// handlers look for, and the bridge points at this fixture's host only between SetUp and TearDown.
class DiagnosisTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tavro_test::UseTaskPool(2);
    SetBridgeHost(&host);
  }
  // Runs before the members are destroyed, so the bridge does not keep a pointer to a host that is
  // gone.
  void TearDown() override { SetBridgeHost(nullptr); }

  // The one answer a request gets from its pool job.
  std::string Answer(void (*request)(const neb::CJsonObject&, const std::string&), const std::string& text) {
    // The wait's own result is not checked: if no call comes, the size check below reports it and
    // the empty string keeps the return from indexing an empty list.
    neb::CJsonObject message;
    EXPECT_TRUE(message.Parse(text));
    request(message, text);
    tavro_test::Eventually([&] { return !host.Calls().empty(); });
    const Calls calls = host.Calls();
    EXPECT_EQ(calls.size(), 1u);
    return calls.empty() ? std::string() : calls[0];
  }
  // Records a screen recording (or only the macro file) of that id.
  void Record(const std::string& id, const char* suffix = ".wmv") { root.Write("macro/" + id + suffix, "recording"); }

  cefbridge::DataRoot root;
  // Has to stand before the host, whose initializer reads this handle; members are initialized in
  // the order they are declared.
  HWND mainWindow = cefbridge::MakeTopWindow(L"main");
  cefbridge::FakeHost host{mainWindow};
};

TEST_F(DiagnosisTest, DiagnosisIsAnsweredToTheMainPageWithTheSummaryAsAString) {
  tavro_test::TempDir machine;
  tavro_test::WriteFileBytes(machine.path() / "sys/class/dmi/id/board_vendor", "Maker\n");
  tavro_test::WriteFileBytes(machine.path() / "sys/class/dmi/id/board_name", "Board 7\n");
  // Set before the request, because the job reads the board files from this root on its own
  // thread.
  win32test::SetMachineFactsRoot(machine.path().string());
  const std::string call = Answer(&CefWebClient::RequestSystemDiagnosisInfo,
                                  R"({"type":"request-system-diagnosis-info","data":{"requestId":"r-7"}})");
  const std::string prefix = "PostToWeb 11 ";
  ASSERT_EQ(call.rfind(prefix, 0), 0u) << call;
  neb::CJsonObject answer;
  ASSERT_TRUE(answer.Parse(call.substr(prefix.size())));
  EXPECT_EQ(answer.GetString("type"), "response-system-diagnosis-info");
  EXPECT_EQ(answer.GetSubObject("data").GetString("requestId"), "r-7");
  neb::CJsonObject info;
  ASSERT_TRUE(info.Parse(answer.GetSubObject("data").GetString("info")));  // the page parses it a second time
  for (const char* member :
       {"systemVersion", "cpuInfo", "motherboardInfo", "memoryInfo", "screenInfo", "graphicsCardinfo", "openGLVersion"})
    EXPECT_TRUE(info.KeyExist(member)) << member;
  // The file holds "Board 7" and a newline, and the answer says "Board7": white space inside the
  // name goes as well as the line end.
  EXPECT_EQ(info.GetString("motherboardInfo"), "Maker Board7");  // read on a pool thread
  win32test::SetMachineFactsRoot("");
  DestroyWindow(mainWindow);
}

TEST_F(DiagnosisTest, DiagnosisWithoutRequestIdAnswersAnEmptyOneAndWithoutDataNothing) {
  const std::string call = Answer(&CefWebClient::RequestSystemDiagnosisInfo, R"({"data":{}})");
  neb::CJsonObject answer;
  // Starts at the first brace, which skips the "PostToWeb 11 " in front of the JSON.
  ASSERT_TRUE(answer.Parse(call.substr(call.find('{'))));
  EXPECT_TRUE(answer.GetSubObject("data").KeyExist("requestId"));
  EXPECT_EQ(answer.GetSubObject("data").GetString("requestId"), "");

  // Forgets the first answer, so the empty list expected at the end speaks for the next two
  // requests alone.
  host.ClearCalls();
  tavro_test::LogCapture log;
  neb::CJsonObject noData;
  ASSERT_TRUE(noData.Parse(R"({"type":"request-system-diagnosis-info","token":"s3cr3t"})"));
  // Called directly and not through Answer, which would wait for a call and fail when none came.
  CefWebClient::RequestSystemDiagnosisInfo(noData, noData.ToString());
  neb::CJsonObject noRecordData;
  ASSERT_TRUE(noRecordData.Parse(R"({"type":"request-macro-record-is-exist"})"));
  CefWebClient::RequestMacroRecordIsExist(noRecordData, noRecordData.ToString());
  EXPECT_EQ(log.Count("LV_ERR] macro record err, has not data"), 1);
  EXPECT_EQ(log.Count("s3cr3t"), 0);
  // Whatever the requests left on the pool has run and answered nothing.
  EXPECT_TRUE(tavro_test::Eventually(tavro_test::MarkPoolWork()));
  EXPECT_EQ(host.Calls(), Calls{});
  DestroyWindow(mainWindow);
}

// One request and its whole expected reply. The name becomes the suffix of the test's name, so it
// may hold only letters, digits and underscores.
struct ExistCase {
  const char* name;
  const char* data;
  const char* call;
};

class MacroRecordExist : public DiagnosisTest, public ::testing::WithParamInterface<ExistCase> {};

TEST_P(MacroRecordExist, EachRecordIsAnsweredByItsScreenRecording) {
  Record("rec-1");
  Record("rec-2", ".macro");  // the macro file alone does not count
  // This is the file that "../x" would reach from the macro folder once ".wmv" is added. It
  // exists, so "isExist":false for that id shows that the id itself was refused.
  root.Write("x.wmv", "outside the macro folder");
  tavro_test::LogCapture log;
  const std::string text = std::string(R"({"type":"request-macro-record-is-exist","data":)") + GetParam().data + "}";
  EXPECT_EQ(Answer(&CefWebClient::RequestMacroRecordIsExist, text), GetParam().call);
  // The job logs after it sent.
  tavro_test::Eventually([&] { return log.Count("macro record is exist, send to") != 0; });
  EXPECT_EQ(log.Count("macro record is exist, send to"), 1);
  DestroyWindow(mainWindow);
}

// A reply keeps the order of the ids asked for. Empty ids are dropped, while refused ones stay in
// the list as not existing, and a request that leaves no ids gets a reply without "data". A
// windowId sends the reply to that window instead of the main page.
INSTANTIATE_TEST_SUITE_P(
    Requests, MacroRecordExist,
    ::testing::Values(
        ExistCase{
            "ExistingThenMissing", R"({"ucid":["rec-1","rec-2"]})",
            R"(PostToWeb 11 {"type":"response-macro-record-is-exist","data":[{"ucid":"rec-1","isExist":true},{"ucid":"rec-2","isExist":false}]})"},
        ExistCase{
            "ToTheAskingWindowEmptyIdsDropped", R"({"windowId":"w-3","ucid":["","rec-1",""]})",
            R"(PostToWebWindow w-3 11 {"type":"response-macro-record-is-exist","data":[{"ucid":"rec-1","isExist":true}]})"},
        ExistCase{"NoIdsNoData", R"({"ucid":[]})", R"(PostToWeb 11 {"type":"response-macro-record-is-exist"})"},
        ExistCase{"NotAnArrayNoData", R"({"ucid":"rec-1"})",
                  R"(PostToWeb 11 {"type":"response-macro-record-is-exist"})"},
        ExistCase{
            "UnsafeIdsAreMissing", R"({"ucid":["../x","..\\x","a/b","rec-1"]})",
            R"(PostToWeb 11 {"type":"response-macro-record-is-exist","data":[{"ucid":"../x","isExist":false},{"ucid":"..\\x","isExist":false},{"ucid":"a/b","isExist":false},{"ucid":"rec-1","isExist":true}]})"}),
    [](const ::testing::TestParamInfo<ExistCase>& info) { return std::string(info.param.name); });

TEST(RecordIds, OnlyPlainNamesBecomePaths) {
  // Spaces, non-ASCII letters and a single dot inside the name are all accepted.
  for (const char* id : {"rec-1", "6f1c2d3e4a5b", "录制 1", "a.b"}) EXPECT_TRUE(IsPlainRecordId(id)) << id;
  // Two dots in a row are refused even in "a..b", where they climb nowhere; so are both slashes,
  // the colon and control characters.
  for (const char* id : {"", "..", "../x", "..\\x", "a/b", "a\\b", "c:x", "a\x01", "a..b"})
    EXPECT_FALSE(IsPlainRecordId(id)) << id;
  // The longest accepted id has 128 bytes; one more is refused.
  EXPECT_TRUE(IsPlainRecordId(std::string(128, 'a')));
  EXPECT_FALSE(IsPlainRecordId(std::string(129, 'a')));
}

}  // namespace
