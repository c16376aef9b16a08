// The storage credential request: the body travels AES-encrypted under a fresh
// key, the key RSA-encrypted with the service's public key, the request signed
// with MD5; the reply comes back under the same AES key.
#include <windows.h>

#include <cstdint>
#include <exception>

#include "common/aes/AesRsa.h"
#include "common/aes/Base64Codec.h"
#include "common/commonfun/FileUtil.h"
#include "common/commonfun/MD5.h"
#include "common/http_unity/HttpUnity.h"
#include "common/http_unity/RequestHeaders.h"
#include "common/json/CJsonObject.h"
#include "common/sql/Sql.h"
#include "common/xlog/XLog.h"

namespace {

// Unix time in milliseconds as decimal text.
std::string MillisecondsSince1970() {
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  const uint64_t ticks = (static_cast<uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
  constexpr uint64_t kEpochTicks = 116444736000000000ULL;  // 1970-01-01 in 100 ns steps since 1601
  // One millisecond is 10000 ticks of 100 ns; the rest is cut off, so 25000 ticks past the epoch
  // give "2".
  return std::to_string((ticks - kEpochTicks) / 10000);
}

// Reads one stored setting. A failed read yields an empty string, the same as a setting stored
// empty, so callers need a single check.
std::string Setting(const char* key) {
  std::string value;
  if (Sql::Instance()->Get(key, &value) != 0) value.clear();
  return value;
}

}  // namespace

bool HttpUnity::GetBsInfo(BsInfo& info, const std::string& policyId) {
  const std::string timestamp = MillisecondsSince1970();
  const std::string userId = Setting("login-useruid");
  const std::string token = Setting("login-usertoken");
  std::string publicKey = Setting(kStoragePublicKeySetting);
  if (publicKey.empty()) publicKey = kDefaultStoragePublicKey;

  const std::string plain = "{\"policyId\":\"" + policyId + "\"}";
  const std::string aesKey = CreateGuidString();
  // Only the key travels in the headers, so the IV has to follow from it: its first 16 characters,
  // the size of one AES block.
  const std::string aesIv = aesKey.substr(0, 16);
  const std::string cipher = Aes256CbcEncrypt(plain, aesKey, aesIv);
  neb::CJsonObject bodyJson;
  bodyJson.Add("encryptData", Base64Codec::Instance().Encode(reinterpret_cast<const unsigned char*>(cipher.data()),
                                                             static_cast<int>(cipher.size())));
  // Serialised once, because the signature must cover exactly the bytes that are posted.
  const std::string body = bodyJson.ToString();

  const std::string nonce = CreateGuidString().substr(0, 20);
  MD5 md5;
  // Joined without separators in the order body, timestamp, nonce. The same timestamp and nonce
  // strings go into the headers, so the receiver can rebuild this input.
  const std::string signed_ = body + timestamp + nonce;
  md5.Update(signed_.data(), signed_.size());

  std::map<std::string, std::string> headers = kHeadersJson;
  AddCommonHeaders(userId, token, headers);
  // Set again without the empty check of AddCommonHeaders: here both headers are present even when
  // the settings are empty.
  headers["X-Uid"] = userId;
  headers["X-Token"] = token;
  headers["X-Encrypt-Version"] = "2";
  headers["X-Encrypt-Key"] = RsaPublicEncrypt(aesKey, publicKey.c_str());
  headers["X-Timestamp"] = timestamp;
  headers["X-Nonce"] = nonce;
  headers["X-Signature"] = md5.HexDigest();

  // Post writes the answer here through request.reply. Its own result is not looked at; a reply
  // that stays empty is what counts as a failed request.
  std::string reply;
  HttpPostRequest request;
  request.url = Sql::Instance()->GetServerUrlPrefix() + "/api/rest/storage/getCredential";
  request.body = body;
  request.reply = &reply;
  request.timeoutSeconds = 7;
  request.headers = headers;
  Post(request);

  if (reply.empty()) {
    XLOG(LV_ERR, L"get bs info extept: post ret null");
    return false;
  }
  try {
    neb::CJsonObject answer;
    if (!answer.Parse(reply)) {
      XLOG(LV_ERR, L"get bs info fail, respone json error:{0}").Arg(RedactSecrets(reply));
      return false;
    }
    // A reply whose code is absent or not a number takes the default 0 and goes on to decryption.
    const int code = answer.GetInt("code", 0);
    if (code != 0) {
      XLOG(LV_ERR, L"get bs info error, code:{0},msg:{1}")
          .Arg(static_cast<long long>(code))
          .Arg(answer.GetString("msg"));
      return false;
    }
    const std::string data = answer.GetString("data");
    const std::string sealed = Base64Codec::Decode(data.c_str(), static_cast<int>(data.size()));
    // Needs the very key and IV made for this request, which is why both live until the reply is
    // read.
    const std::string opened = Aes256CbcDecrypt(sealed, aesKey, aesIv);
    neb::CJsonObject credential;
    if (!credential.Parse(opened)) {
      // The decrypted reply may hold the credential: only its length is logged.
      XLOG(LV_ERR, L"get bs info fail, respone json error:{0}")
          .Arg("<decrypted reply, " + std::to_string(opened.size()) + " bytes>");
      return false;
    }
    // info is written only from here on, so the returns above leave the caller's values as they
    // were. Members missing from the credential become empty strings, and a missing expiredAt
    // becomes -1.
    info.ak = credential.GetString("ak");
    info.sk = credential.GetString("sk");
    info.token = credential.GetString("token");
    info.expiredAt = credential.GetInt64("expiredAt", -1);
    info.endPoint = credential.GetString("endPoint");
    info.bucket = credential.GetString("bucket");
    info.cdn = credential.GetString("cdn");
    return true;
  } catch (...) {
    XLOG(LV_ERR, L"get bs info extept: json pare err");
    return false;
  }
}
