// The uploader's calls to the service: does it hold a file already, record a
// stored file in the user's list, save a macro record. Values travel
// percent-encoded; bodies are logged with the token blanked.
#include <cctype>
#include <functional>
#include <map>

#include "common/commonfun/ServiceAddresses.h"
#include "common/commonfun/StrConvert.h"
#include "common/http_unity/HttpUnity.h"
#include "common/http_unity/RequestHeaders.h"
#include "common/json/CJsonObject.h"
#include "common/sql/Sql.h"
#include "common/xlog/XLog.h"
#include "upload/uploadFiles.h"

namespace {

constexpr int kTimeoutSeconds = 7;
constexpr char kCheckPath[] = "/api/rest/cph/user/file/check";
constexpr char kReportPath[] = "/api/rest/cph/user/file/upload";
constexpr char kMacroSavePath[] = "/api/rest/macro/file/save";
constexpr char kReportFailed[] = "上报文件信息异常";

std::string Encoded(const std::string& value) { return HttpUnity::UrlEncode(value, true); }

// The header map comes by value, so the shared constant a caller passes stays unchanged while the
// common headers are added to the copy. The outcome of the HTTP call is not looked at here: a call
// that brings no text returns an empty string, and each caller has to treat that as no answer.
std::string Post(const std::string& url, const std::string& body, std::map<std::string, std::string> headers,
                 const std::string& uid, const std::string& token) {
  AddCommonHeaders(uid, token, headers);
  std::string reply;
  HttpPostRequest request;
  request.url = url;
  request.body = body;
  request.reply = &reply;
  request.timeoutSeconds = kTimeoutSeconds;
  request.headers = std::move(headers);
  HttpUnity().Post(request);
  return reply;
}

// The file type decides first, and the extension counts only for types other than package and
// other file. For such a type "JPEG" is lowered to "jpeg" and gets pic_icon.png, while "txt"
// matches nothing and keeps otherfile_icon.png.
std::string DefaultIcon(const UploadFileRecord& record) {
  std::string path = "/velka/pic/otherfile_icon.png";
  if (record.fileType == UploadFileRecord::kAndroidPackage) {
    path = "/velka/pic/apk_icon.png";
  } else if (record.fileType != UploadFileRecord::kOtherFile) {
    const std::string extension = AsciiLower(record.extension);
    if (extension == "apk" || extension == "xapk")
      path = "/velka/pic/apk_icon.png";
    else if (extension == "png" || extension == "jpg" || extension == "bmp" || extension == "jpeg" ||
             extension == "gif" || extension == "webp")
      path = "/velka/pic/pic_icon.png";
    else if (extension == "mp3")
      path = "/velka/pic/mp3_icon.png";
    else if (extension == "mp4")
      path = "/velka/pic/mp4_icon.png";
  }
  return kResourceAddress + path;
}

// An answer that is missing or no JSON counts as a refusal.
bool Unreadable(const std::string& reply, int& code, std::string& msg) {
  // On true both outputs are filled, so the caller can return at once; on false they are untouched
  // and ReadAnswer must set them. The object parsed here is dropped, and ReadAnswer parses the
  // same text again.
  neb::CJsonObject answer;
  if (!reply.empty() && answer.Parse(reply)) return false;
  if (reply.empty())
    XLOG(LV_ERR, L"upload file info ret null");
  else
    XLOG(LV_ERR, L"upload file info fail, respone json error");
  code = -1;
  msg = kReportFailed;
  return true;
}

// The "code" of a readable answer; true only for 0. readMessage fills msg.
bool ReadAnswer(const std::string& reply, int& code, const std::function<void(const neb::CJsonObject&)>& readMessage,
                std::string& msg) {
  try {
    neb::CJsonObject answer;
    answer.Parse(reply);
    // The fallback of -1 makes an answer without a "code" count as failed. The message is read
    // before the code is judged, so a refusal also carries its text to the page.
    code = answer.GetInt("code", -1);
    readMessage(answer);
    return code == 0;
  } catch (...) {
    // The line names a JSON library this client does not use: log readers know it by this text.
    XLOG(LV_ERR, L"upload file info extept: nlohmann::json");
    code = -1;
    msg = kReportFailed;
    return false;
  }
}

}  // namespace

// The worker ignores the returned bool and goes by code and path: a code other than 0 refuses the
// file, code 0 with a path skips the put, and code 0 with an empty path leads to the put.
bool uploadFiles::CheckFileHasUpload(std::string md5, std::string packageName, std::string& path, std::string& icon,
                                     int& code) {
  // These resets decide what an early return means. Without a user id, a token or a readable
  // reply, code stays 0 and path empty, so the worker goes on to put the file. The two calls that
  // report a stored file differ: there an unreadable answer sets -1.
  code = 0;
  path.clear();
  icon.clear();
  if (uid.empty()) {
    XLOG(LV_INFO, L"check md5 fail, the uid is null");
    return false;
  }
  if (token.empty()) {
    XLOG(LV_INFO, L"check md5 fail, the token is null");
    return false;
  }
  std::string url = Sql::Instance()->GetServerUrlPrefix() + kCheckPath + "?uid=" + Encoded(uid) +
                    "&token=" + Encoded(token) + "&md5=" + Encoded(md5);
  if (!packageName.empty()) url += "&packageName=" + Encoded(packageName);
  // Only the md5 is logged, since the URL carries the token in its query.
  XLOG(LV_INFO, L"check file has upload md5:{0}").Arg(md5);
  const std::string reply = Post(url, "", kHeadersForm, uid, token);
  if (reply.empty()) {
    XLOG(LV_ERR, L"check file has upload ret null");
    return false;
  }
  XLOG(LV_INFO, L"check file has upload ret:{0}").Arg(Utf8ToWide(reply));
  try {
    neb::CJsonObject answer;
    if (!answer.Parse(reply)) {
      XLOG(LV_ERR, L"check md5 fail, respone json error");
      return false;
    }
    // From here a failure is the service's own: JSON without a "code" gives -1 and the file is
    // refused, whereas text that is no JSON has already returned with code 0.
    code = answer.GetInt("code", -1);
    if (code != 0 || !answer.KeyExist("data")) return false;
    const neb::CJsonObject data = answer.GetSubObject("data");
    bool held = false;
    // Only a path makes the file count as held. With code 0 and an empty "path" the result is
    // false even if "icon" is filled, and the worker puts the file.
    if (const std::string stored = data.GetString("path"); !stored.empty()) {
      path = stored;
      held = true;
    }
    if (const std::string storedIcon = data.GetString("icon"); !storedIcon.empty()) icon = storedIcon;
    return held;
  } catch (...) {
    XLOG(LV_ERR, L"check file has upload extept: json");
    return false;
  }
}

bool uploadFiles::ReportFileInfo(UploadFileRecord record, PackageFacts facts, int& code, std::string& msg) {
  code = 0;
  const std::string url = Sql::Instance()->GetServerUrlPrefix() + kReportPath;
  // Text values are encoded because a "&" or "=" in a file name would otherwise split the form;
  // the two numbers need no encoding. Without a label the file name serves as appName, and without
  // a stored icon a default one is chosen by type.
  std::string body = "uid=" + Encoded(uid) + "&token=" + Encoded(token) + "&md5=" + Encoded(record.md5) +
                     "&path=" + Encoded(facts.fileUrl) + "&size=" + std::to_string(record.size) +
                     "&fileType=" + std::to_string(record.fileType) + "&fileName=" + Encoded(record.fileName) +
                     "&appName=" + Encoded(facts.label.empty() ? record.fileName : facts.label) +
                     "&icon=" + Encoded(facts.iconUrl.empty() ? DefaultIcon(record) : facts.iconUrl);
  // Package name and version are left out when empty instead of being sent as empty fields.
  if (!facts.packageName.empty()) body += "&packageName=" + Encoded(facts.packageName);
  if (!facts.version.empty()) body += "&version=" + Encoded(facts.version);
  XLOG(LV_INFO, L"upload file info param:{0}").Arg(RedactSecrets(body));
  const std::string reply = Post(url, body, kHeadersForm, uid, token);
  if (!reply.empty()) XLOG(LV_INFO, L"upload file info ret:{0}").Arg(reply);
  if (Unreadable(reply, code, msg)) return false;
  // A reply of {"code":5,"msg":"full"} sets code to 5 and msg to "full", and returns false.
  return ReadAnswer(reply, code, [&](const neb::CJsonObject& answer) { msg = answer.GetString("msg"); }, msg);
}

// Unlike the form calls, this one sends JSON, so no value is percent-encoded. User id and token
// are not in the body; they go to Post for the headers.
bool uploadFiles::SaveMacroRecord(UploadFileRecord record, PackageFacts facts, int& code, std::string& msg,
                                  std::string& reply) {
  reply.clear();
  const std::string url = Sql::Instance()->GetServerUrlPrefix() + kMacroSavePath;
  neb::CJsonObject json;
  json.Add("md5", record.md5);
  json.Add("fileUrl", facts.fileUrl);
  json.Add("fileSize", static_cast<long long>(record.size));
  json.Add("recordName", recordName);
  json.Add("ucid", ucid);
  json.Add("recordTime", recordTime);
  json.Add("loopCount", loopCount);
  json.Add("loopInterval", loopInterval);
  const std::string body = json.ToString();
  XLOG(LV_INFO, L"upload file info param:{0}").Arg(body);
  const std::string answerText = Post(url, body, kHeadersJsonUtf8, uid, token);
  if (!answerText.empty()) {
    // The raw text is kept before it is judged, so the page can get it as serverRetMsg even when
    // it is no JSON. With no answer, reply stays empty from the clear above.
    reply = answerText;
    XLOG(LV_INFO, L"upload file info ret:{0}").Arg(reply);
  }
  if (Unreadable(answerText, code, msg)) return false;
  // The message is the whole reply text here, not its "msg" field as in ReportFileInfo.
  return ReadAnswer(answerText, code, [&](const neb::CJsonObject&) { msg = answerText; }, msg);
}
