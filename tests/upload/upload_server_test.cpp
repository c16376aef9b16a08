// The uploader's service calls against a loopback service: what arrives, and
// how each reply is read.
#include <gtest/gtest.h>

#include <string>

#include "common/json/CJsonObject.h"
#include "common/path_mgr/PathMgr.h"
#include "common/sql/Sql.h"
#include "upload/UploadPeers.h"
#include "upload/uploadFiles.h"

namespace {
using tavro_test::kCheckPath;
using tavro_test::kMacroSavePath;
using tavro_test::kReportPath;
using tavro_test::ServiceRequest;

// Every value the service gets must survive the trip unchanged.
const std::string kAwkward = "a&b=c#d%e+f g?名字";

// Fixture for the service calls. The base SetUp runs first, then the uploader gets its
// credentials, and a test may replace the service's reply for a path through Answer before
// calling.
class UploadServerTest : public tavro_test::UploadTest {
 protected:
  void SetUp() override {
    UploadTest::SetUp();
    // Both credentials hold characters with a meaning in URLs and forms, so a request that fails
    // to escape them shows up as a cut or split value.
    uploader.SetUploadParam("uid&1", "tok=en#%secret", {}, true, false);
  }
  // The handler captures the reply by value, so it stays usable after the caller's string is gone.
  // Calling again for the same path sets a new reply, which the table tests do for each row.
  void Answer(const char* path, const std::string& reply) {
    peers.SetAnswer(path, [reply](const ServiceRequest&) { return reply; });
  }

  uploadFiles uploader;
};

TEST_F(UploadServerTest, AwkwardValuesArriveIntactAndTheTokenStaysOutOfTheLog) {
  std::string path, icon;
  int code = -5;
  uploader.CheckFileHasUpload("md5&=#%", kAwkward, path, icon, code);
  const auto checks = peers.Requests(kCheckPath);
  ASSERT_EQ(checks.size(), 1u);
  EXPECT_EQ(checks[0].Param("uid"), "uid&1");
  EXPECT_EQ(checks[0].Param("token"), "tok=en#%secret");
  EXPECT_EQ(checks[0].Param("md5"), "md5&=#%");
  EXPECT_EQ(checks[0].Param("packageName"), kAwkward);
  // The check sends its values outside the body, unlike the report below, whose fields are read
  // from the body itself.
  EXPECT_EQ(checks[0].body, "");
  EXPECT_EQ(checks[0].params.size(), 4u);

  UploadFileRecord record;
  record.md5 = "m1";
  // Too large for 32 bits: cut to that width it would arrive as 1912276171 and fail the size check
  // below.
  record.size = 1234567890123;
  record.fileType = 1;
  record.fileName = kAwkward + ".apk";
  record.extension = "apk";
  PackageFacts facts;
  facts.label = "标签&=";
  facts.packageName = "com.x";
  facts.version = "V1%2";
  facts.fileUrl = "https://h/apk/m1.apk?x=1&y=#";
  std::string msg;
  EXPECT_TRUE(uploader.ReportFileInfo(record, facts, code, msg));
  const auto reports = peers.Requests(kReportPath);
  ASSERT_EQ(reports.size(), 1u);
  const ServiceRequest& report = reports[0];
  EXPECT_EQ(report.Param("uid"), "uid&1");
  EXPECT_EQ(report.Param("token"), "tok=en#%secret");
  EXPECT_EQ(report.Param("md5"), "m1");
  // The URL carries its own ?, & and =, which must not be taken for further form fields.
  EXPECT_EQ(report.Param("path"), facts.fileUrl);
  EXPECT_EQ(report.Param("size"), "1234567890123");
  EXPECT_EQ(report.Param("fileType"), "1");
  EXPECT_EQ(report.Param("fileName"), record.fileName);
  EXPECT_EQ(report.Param("appName"), "标签&=");
  // The facts name no icon, so the default for fileType 1 is expected.
  EXPECT_EQ(report.Param("icon"), "https://res.tavro.com/velka/pic/apk_icon.png");
  EXPECT_EQ(report.Param("packageName"), "com.x");
  EXPECT_EQ(report.Param("version"), "V1%2");
  // Field order as the service documents it.
  EXPECT_EQ(report.body.rfind("uid=", 0), 0u);
  // A missing left-hand field gives npos, the largest value, and fails the comparison. That the
  // right-hand fields are present is already shown by the Param checks above.
  EXPECT_LT(report.body.find("&token="), report.body.find("&md5="));
  EXPECT_LT(report.body.find("&icon="), report.body.find("&packageName="));
  // Both calls must carry the same headers, and there the credentials stand raw, not
  // percent-encoded.
  for (const ServiceRequest& request : {checks[0], report}) {
    EXPECT_EQ(request.headers.find("X-Token")->second, "tok=en#%secret");
    EXPECT_EQ(request.headers.find("X-Uid")->second, "uid&1");
    EXPECT_EQ(request.headers.find("X-Client-Type")->second, "PC");
    EXPECT_EQ(request.headers.find("Content-Type")->second, "application/x-www-form-urlencoded");
  }
  // "secret" is the plain tail of the token, so this also catches a logged token whose =, # and %
  // were escaped. The next check shows that the report's parameters were in fact logged.
  EXPECT_EQ(log.Count("secret"), 0);
  EXPECT_EQ(log.Count("upload file info param:"), 1);
}

// A file counts as held only with code 0 and a non-empty text path. A refusal drops the path it
// came with, a reply without a code gives -1, and an unreadable or empty reply leaves the code at
// 0.
TEST_F(UploadServerTest, FileCheckReplies) {
  struct Case {
    const char* name;
    std::string reply;
    bool held;
    int code;
    std::string path, icon;
  } cases[] = {
      {"held", R"({"code":0,"data":{"path":"https://s/file/m.jpg","icon":"https://s/i.png"}})", true, 0,
       "https://s/file/m.jpg", "https://s/i.png"},
      {"not held", R"({"code":0,"data":{"path":"","icon":"https://s/i.png"}})", false, 0, "", "https://s/i.png"},
      {"no data", R"({"code":0})", false, 0, "", ""},
      {"path not text", R"({"code":0,"data":{"path":5}})", false, 0, "", ""},
      {"refused", R"({"code":1003,"data":{"path":"https://s/x"}})", false, 1003, "", ""},
      {"no code", R"({"data":{"path":"https://s/x"}})", false, -1, "", ""},
      {"not json", "<html>busy</html>", false, 0, "", ""},
      {"empty", "", false, 0, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Answer(kCheckPath, c.reply);
    // The starting values match no row, so an output the call leaves untouched fails the test.
    std::string path = "stale", icon = "stale";
    int code = 77;
    EXPECT_EQ(uploader.CheckFileHasUpload("m", "", path, icon, code), c.held);
    EXPECT_EQ(code, c.code);
    EXPECT_EQ(path, c.path);
    EXPECT_EQ(icon, c.icon);
    // The empty package name passed above must leave the field out, not send it empty.
    EXPECT_FALSE(peers.Requests(kCheckPath).back().Has("packageName"));
  }
  // Counted after all eight rows, so each message may come from one reply only.
  EXPECT_EQ(log.Count("check md5 fail, respone json error"), 1);
  EXPECT_EQ(log.Count("check file has upload ret null"), 1);

  // Without uid or token nothing is asked.
  const size_t asked = peers.Requests(kCheckPath).size();
  // The first round has neither uid nor token, the second only a uid. One message of each kind
  // therefore shows that the uid is tested first and ends the call.
  for (const bool noUid : {true, false}) {
    uploadFiles anonymous;
    anonymous.SetUploadParam(noUid ? "" : "u", "", {}, true, false);
    std::string path, icon;
    int code = 5;
    EXPECT_FALSE(anonymous.CheckFileHasUpload("m", "", path, icon, code));
    EXPECT_EQ(code, 0);
  }
  EXPECT_EQ(peers.Requests(kCheckPath).size(), asked);
  EXPECT_EQ(log.Count("check md5 fail, the uid is null"), 1);
  EXPECT_EQ(log.Count("check md5 fail, the token is null"), 1);
}

// A reply that cannot be read is a refusal, never a success.
TEST_F(UploadServerTest, ReportAndMacroSaveReplies) {
  struct Case {
    const char* name;
    std::string reply;
    bool ok;
    int code;
    std::string reportMsg;
    bool macroMsgIsReply;  // the macro save hands the page the whole reply
  } cases[] = {
      {"accepted", R"({"code":0,"msg":"ok"})", true, 0, "ok", true},
      {"refused", R"({"code":3,"msg":"quota"})", false, 3, "quota", true},
      {"no code", R"({"msg":"?"})", false, -1, "?", true},
      {"not json", "Bad Gateway", false, -1, "上报文件信息异常", false},
      {"empty", "", false, -1, "上报文件信息异常", false},
  };
  UploadFileRecord record;
  record.md5 = "m2";
  record.size = 42;
  PackageFacts facts;
  facts.fileUrl = "https://m/macro/m2.rcd";
  uploader.SetMacroRecord({"uc-1", "", "连招&=#%", 1500, 3, 20});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Both services give the same reply, so each row compares how the two calls read it.
    Answer(kReportPath, c.reply);
    Answer(kMacroSavePath, c.reply);
    int code = 99;
    std::string msg = "stale", reply = "stale";
    EXPECT_EQ(uploader.ReportFileInfo(record, facts, code, msg), c.ok);
    EXPECT_EQ(code, c.code);
    EXPECT_EQ(msg, c.reportMsg);

    // Reset, since the report call has just written the expected code and would hide a macro save
    // that sets nothing.
    code = 99;
    msg = "stale";
    EXPECT_EQ(uploader.SaveMacroRecord(record, facts, code, msg, reply), c.ok);
    EXPECT_EQ(code, c.code);
    EXPECT_EQ(reply, c.reply);
    // For the refused row the report yields "quota" but the macro save yields the whole JSON text.
    // For an unreadable reply both give the same fixed message.
    EXPECT_EQ(msg, c.macroMsgIsReply ? c.reply : c.reportMsg);
  }
  const auto saves = peers.Requests(kMacroSavePath);
  ASSERT_FALSE(saves.empty());
  // Comparing the whole text fixes the key order, keeps the numbers unquoted and shows that the
  // name is not percent-encoded in JSON.
  EXPECT_EQ(saves[0].body,
            R"({"md5":"m2","fileUrl":"https://m/macro/m2.rcd","fileSize":42,"recordName":"连招&=#%","ucid":"uc-1",)"
            R"("recordTime":1500,"loopCount":3,"loopInterval":20})");
  EXPECT_EQ(saves[0].headers.find("Content-Type")->second, "application/json; charset=UTF-8");
  EXPECT_EQ(saves[0].headers.find("X-Token")->second, "tok=en#%secret");
}

// Type 1 gives the apk icon even for "zip", type 2 goes by the extension in any letter case, and
// type 3 ignores it, so "png" gets the general icon.
TEST_F(UploadServerTest, DefaultIconByTypeAndLowerCasedExtension) {
  struct Case {
    int fileType;
    const char* extension;
    const char* icon;
  } cases[] = {
      {1, "zip", "apk_icon"},  {2, "JPG", "pic_icon"},     {2, "webp", "pic_icon"}, {2, "Mp3", "mp3_icon"},
      {2, "mp4", "mp4_icon"},  {2, "xapk", "apk_icon"},    {2, "tiff", "otherfile_icon"},
      {3, "png", "otherfile_icon"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.extension);
    UploadFileRecord record;
    record.fileType = c.fileType;
    record.extension = c.extension;
    record.fileName = "f";
    int code = 0;
    std::string msg;
    ASSERT_TRUE(uploader.ReportFileInfo(record, PackageFacts(), code, msg));
    // Requests pile up over the rows, so the last one belongs to this row.
    const ServiceRequest report = peers.Requests(kReportPath).back();
    EXPECT_EQ(report.Param("icon"), std::string("https://res.tavro.com/velka/pic/") + c.icon + ".png");
    // With empty facts the file name stands in for the label, while the package name and version
    // are left out.
    EXPECT_EQ(report.Param("appName"), "f");
    EXPECT_FALSE(report.Has("packageName"));
    EXPECT_FALSE(report.Has("version"));
  }
}

}  // namespace
