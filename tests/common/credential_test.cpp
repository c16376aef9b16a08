// The storage credential request against a loopback service that holds its
// own RSA key pair: it opens the AES key, checks the signature and the body,
// and answers a credential sealed under the request's key. The service side
// uses OpenSSL directly, not the client's helpers.
#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <stdlib.h>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/aes/AesRsa.h"
#include "common/http_unity/HttpUnity.h"
#include "common/json/CJsonObject.h"
#include "common/path_mgr/PathMgr.h"
#include "common/sql/Sql.h"
#include "support/CredentialService.h"
#include "support/LogCapture.h"
#include "support/LoopbackServer.h"
#include "support/TempDir.h"

namespace {

using tavro_test::ServiceB64Decode;
using tavro_test::ServiceB64Encode;

// Writes the high half of a byte first, so 0xAF becomes "af", and 16 digest bytes give 32
// characters. The digits are lower case, and the signature is compared as text, so the client must
// use lower case as well.
std::string Md5Hex(const std::string& text) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned len = 0;
  EVP_Digest(text.data(), text.size(), md, &len, EVP_md5(), nullptr);
  static const char kHex[] = "0123456789abcdef";
  std::string hex;
  for (unsigned i = 0; i < len; ++i) hex += {kHex[md[i] >> 4], kHex[md[i] & 15]};
  return hex;
}

// The service's key pair, made once per process.
const tavro_test::ServiceKeyPair& TheServiceKey() {
  // Made at the first call. Initialising a local static is thread-safe, which matters because both
  // the tests and the server's handler come here. It is never deleted, so it stays valid until the
  // process ends.
  static const tavro_test::ServiceKeyPair* key = new tavro_test::ServiceKeyPair();
  return *key;
}

// What the service saw of one request, after opening it.
struct Seen {
  // Lookups here are case-sensitive, unlike those of httplib, so a test must spell a header the
  // way the client sent it.
  std::map<std::string, std::string> headers;
  std::string body;
  std::string aesKey;  // opened from X-Encrypt-Key; empty when it did not open
  // Stays empty when the key is not 32 bytes, the body is not JSON or the decryption throws.
  std::string plain;   // the opened body
  bool signatureOk = false;
};

// The IV is the first 16 characters of the key itself, so it is not sent along; the request body
// is opened by the same rule.
std::string Seal(const std::string& json, const std::string& key) {
  return ServiceB64Encode(tavro_test::ServiceAes(true, json, key, key.substr(0, 16)));
}

class CredentialTest : public ::testing::Test {
 protected:
  // XDG_DATA_HOME is pointed at the temporary directory before the folders are made and the
  // settings store is opened, so that neither touches the user's own data.
  static void SetUpTestSuite() {
    s_root = new tavro_test::TempDir();
    setenv("XDG_DATA_HOME", s_root->path().c_str(), 1);
    PathMgr::Instance()->CreateAppDirs();
    ASSERT_TRUE(Sql::Instance()->Open(""));
  }
  // The store is closed before the directory is deleted.
  static void TearDownTestSuite() {
    Sql::Instance()->Close();
    delete s_root;
  }

  void SetUp() override {
    // Runs on a server thread. httplib sends the reply after the handler returns, so the request
    // is in requests by the time the client has its answer, and tests can read it without the
    // lock.
    srv.server().Post("/api/rest/storage/getCredential", [this](const httplib::Request& req, httplib::Response& res) {
      Seen seen;
      for (const auto& [name, value] : req.headers) seen.headers[name] = value;
      seen.body = req.body;
      seen.aesKey = TheServiceKey().Decrypt(ServiceB64Decode(req.get_header_value("X-Encrypt-Key")));
      // The signature covers the body as it was sent, still encrypted, followed by the timestamp
      // and the nonce. The order is part of the agreement, as another one gives another MD5.
      seen.signatureOk = req.get_header_value("X-Signature") ==
                         Md5Hex(req.body + req.get_header_value("X-Timestamp") + req.get_header_value("X-Nonce"));
      neb::CJsonObject body;
      // The length is checked first because a key that did not open is empty. A failure while
      // decrypting is swallowed, so that the request is still recorded and answer can react to an
      // empty plain.
      if (seen.aesKey.size() == 32 && body.Parse(req.body)) {
        try {
          seen.plain = tavro_test::ServiceAes(false, ServiceB64Decode(body.GetString("encryptData")), seen.aesKey,
                                              seen.aesKey.substr(0, 16));
        } catch (const std::exception&) {
        }
      }
      answer(seen, res);
      std::lock_guard<std::mutex> g(m);
      requests.push_back(seen);
    });
    ASSERT_TRUE(srv.Start());
    // Set anew for each test, since the store stays open for the whole suite and some tests
    // overwrite the address or the public key.
    ASSERT_EQ(Sql::Instance()->Set("server-url-prefix", srv.Url("").c_str()), 0);
    ASSERT_EQ(Sql::Instance()->Set("login-useruid", "u-42"), 0);
    ASSERT_EQ(Sql::Instance()->Set("login-usertoken", "user-token-secret"), 0);
    ASSERT_EQ(Sql::Instance()->Set(kStoragePublicKeySetting, TheServiceKey().publicPem().c_str()), 0);
  }

  // The usual answer: the credential sealed under the request's key.
  static void AnswerCredential(const Seen& seen, httplib::Response& res, const std::string& credential) {
    // The sealing key is the one the service opened from this very request, so a client that mixed
    // up its keys could not read the reply.
    neb::CJsonObject reply;
    reply.Add("code", 0);
    reply.Add("data", Seal(credential, seen.aesKey));
    res.set_content(reply.ToString(), "application/json");
  }

  static inline tavro_test::TempDir* s_root = nullptr;
  tavro_test::LogCapture log;
  std::mutex m;
  std::vector<Seen> requests;
  // Tests that need another reply assign this before they send. The expiry in it does not fit into
  // 32 bits.
  std::function<void(const Seen&, httplib::Response&)> answer = [](const Seen& seen, httplib::Response& res) {
    AnswerCredential(seen, res,
                     R"({"ak":"AK-secret","sk":"SK-secret","token":"STS-secret","expiredAt":4102444800000,)"
                     R"("endPoint":"obs.example","bucket":"b1","cdn":"https://cdn.example"})");
  };
  // Declared last and therefore destroyed first, so the handler's server is gone before the mutex,
  // the list and the answer it uses.
  tavro_test::LoopbackServer srv;
};

// 300 bytes do not fit into one 256-byte block, so two are made: 512 bytes, which Base64 turns
// into 171 groups of 4, or 684 characters. A 32-byte key takes one block: 86 groups, or 344
// characters.
TEST(AesRsa, RsaEncryptsPiecesIntoBlocksTheKeyHolderOpens) {
  const std::string data300(300, 'x');
  const std::string sealed = RsaPublicEncrypt(data300, TheServiceKey().publicPem().c_str());
  EXPECT_EQ(sealed.size(), 684u);
  EXPECT_EQ(ServiceB64Decode(sealed).size(), 512u);
  EXPECT_EQ(TheServiceKey().Decrypt(ServiceB64Decode(sealed)), data300);

  const std::string key32 = "0123456789abcdef0123456789abcdef";
  const std::string one = RsaPublicEncrypt(key32, TheServiceKey().publicPem().c_str());
  EXPECT_EQ(one.size(), 344u);
  EXPECT_EQ(TheServiceKey().Decrypt(ServiceB64Decode(one)), key32);
  EXPECT_NE(RsaPublicEncrypt(key32, TheServiceKey().publicPem().c_str()), one);  // random padding
  EXPECT_EQ(RsaPublicEncrypt(key32, kDefaultStoragePublicKey).size(), 344u);
  // Empty input makes no block at all, so the result is empty text, the same as after a failure.
  EXPECT_EQ(RsaPublicEncrypt("", TheServiceKey().publicPem().c_str()), "");
}

// A key that cannot be parsed and a null key both give empty text instead of an exception, and
// each of the two log lines must appear once.
TEST(AesRsa, RsaFailuresGiveEmptyTextAndALogLine) {
  tavro_test::LogCapture log;
  EXPECT_EQ(RsaPublicEncrypt("abc", "-----BEGIN PUBLIC KEY-----\nnot a key\n-----END PUBLIC KEY-----\n"), "");
  EXPECT_EQ(RsaPublicEncrypt("abc", nullptr), "");
  EXPECT_EQ(log.Count("LV_INFO] pr ra pb"), 1);
  EXPECT_EQ(log.Count("LV_INFO] r apt"), 1);
}

TEST(AesRsa, AesMatchesOpenSslAndPads) {
  const std::string key = "k0123456789abcdef0123456789abcde";
  const std::string iv = key.substr(0, 16);
  // The padding adds 1 to 16 bytes and never none: 0 becomes 16, 5 becomes 16, 16 becomes 32 and
  // 100 becomes 112. The text of zero bytes shows that lengths are used and not a terminator.
  const std::pair<std::string, size_t> cases[] = {
      {"", 16}, {std::string(16, 'a'), 32}, {"short", 16}, {std::string(100, '\0'), 112}};
  for (const auto& [plain, size] : cases) {
    const std::string cipher = Aes256CbcEncrypt(plain, key, iv);
    EXPECT_EQ(cipher.size(), size);
    EXPECT_EQ(cipher, tavro_test::ServiceAes(true, plain, key, iv));
    EXPECT_EQ(Aes256CbcDecrypt(cipher, key, iv), plain);
  }
}

TEST(AesRsa, AesRefusals) {
  const std::string key(32, 'k'), iv(16, 'i');
  // Puts the kind of exception in front of its text, so one comparison checks both. Any other type
  // leaves the lambda and fails the test.
  auto message = [](const std::function<void()>& f) -> std::string {
    try {
      f();
    } catch (const std::invalid_argument& e) {
      return std::string("invalid:") + e.what();
    } catch (const std::runtime_error& e) {
      return std::string("runtime:") + e.what();
    }
    return "no exception";
  };
  EXPECT_EQ(message([&] { Aes256CbcEncrypt("x", key.substr(1), iv); }), "invalid:key must be 32 bytes");
  // The input "x" is no valid cipher text either, yet the IV is what gets reported: the sizes are
  // checked before any decryption.
  EXPECT_EQ(message([&] { Aes256CbcDecrypt("x", key, iv + "x"); }), "invalid:iv must be 16 bytes");
  const std::string cipher = Aes256CbcEncrypt("secret text", key, iv);
  const std::string wrongKey(32, 'w');
  // Only the beginning is compared, because OpenSSL's own error text follows it. A wrong key is
  // noticed just by its broken padding, which a few keys would pass by chance; with key, IV and
  // text fixed, the result is the same on every run.
  EXPECT_EQ(message([&] {
              Aes256CbcDecrypt(cipher, wrongKey, iv);
            }).rfind("runtime:EVP_DecryptFinal_ex failed (bad padding/key?): ", 0),
            0u);
  // Even empty text encrypts to 16 bytes, so an empty cipher is an error and not an empty plain
  // text.
  EXPECT_EQ(message([&] { Aes256CbcDecrypt("", key, iv); }).rfind("runtime:EVP_DecryptFinal_ex failed", 0), 0u);
}

TEST_F(CredentialTest, FillsTheCredentialFromTheSealedReply) {
  BsInfo info;
  HttpUnity http;
  ASSERT_TRUE(http.GetBsInfo(info, "userFile"));
  EXPECT_EQ(info.ak, "AK-secret");
  EXPECT_EQ(info.sk, "SK-secret");
  EXPECT_EQ(info.token, "STS-secret");
  EXPECT_EQ(info.expiredAt, 4102444800000LL);
  EXPECT_EQ(info.endPoint, "obs.example");
  EXPECT_EQ(info.bucket, "b1");
  EXPECT_EQ(info.cdn, "https://cdn.example");

  ASSERT_EQ(requests.size(), 1u);
  const Seen& seen = requests[0];
  // The key is 32 hexadecimal characters used directly as the 32 key bytes, not 16 bytes written
  // out.
  EXPECT_EQ(seen.aesKey.size(), 32u);
  EXPECT_EQ(seen.aesKey.find_first_not_of("0123456789abcdef"), std::string::npos);
  // The second argument of GetBsInfo travels as the policyId, inside the encrypted part.
  EXPECT_EQ(seen.plain, R"({"policyId":"userFile"})");
  EXPECT_TRUE(seen.signatureOk);
  EXPECT_EQ(seen.body.rfind(R"({"encryptData":")", 0), 0u);
  auto header = [&](const char* name) { return seen.headers.count(name) ? seen.headers.at(name) : "<none>"; };
  EXPECT_EQ(header("Content-Type"), "application/json");
  EXPECT_EQ(header("X-Client-Type"), "PC");
  EXPECT_EQ(header("X-Client-Version"), "1.0.10");
  EXPECT_EQ(header("X-Uid"), "u-42");
  EXPECT_EQ(header("X-Token"), "user-token-secret");
  EXPECT_EQ(header("X-Encrypt-Version"), "2");
  EXPECT_EQ(header("X-Encrypt-Key").size(), 344u);
  EXPECT_EQ(header("X-Nonce").size(), 20u);
  const long long now =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
  // The header is in milliseconds, so the margin is one minute either way.
  EXPECT_NEAR(static_cast<double>(std::stoll(header("X-Timestamp"))), static_cast<double>(now), 60000.0);

  // The lines are joined so that one search per secret covers the whole log of a successful
  // request.
  const std::string all = [&] {
    std::string s;
    for (const auto& line : log.Lines()) s += line + "\n";
    return s;
  }();
  for (const char* secret : {"AK-secret", "SK-secret", "STS-secret", "user-token-secret"})
    EXPECT_EQ(all.find(secret), std::string::npos) << secret;
}

// The two calls have equal arguments, so differing values can come only from what is made fresh
// for a request. The bodies differ because the key and the IV taken from it do.
TEST_F(CredentialTest, EveryRequestHasItsOwnKeyNonceAndSignature) {
  BsInfo info;
  HttpUnity http;
  ASSERT_TRUE(http.GetBsInfo(info, "userFile"));
  ASSERT_TRUE(http.GetBsInfo(info, "userFile"));
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_NE(requests[0].aesKey, requests[1].aesKey);
  EXPECT_NE(requests[0].body, requests[1].body);
  EXPECT_NE(requests[0].headers["X-Nonce"], requests[1].headers["X-Nonce"]);
  EXPECT_NE(requests[0].headers["X-Signature"], requests[1].headers["X-Signature"]);
}

TEST_F(CredentialTest, ExpiryIsReadAsSixtyFourBits) {
  // The third value would be cut off in 32 bits. Text in place of a number is no failure: the call
  // succeeds and gives -1.
  const std::pair<const char*, long long> cases[] = {
      {"1700000000", 1700000000LL},
      {"-5", -5LL},
      {"4102444800000", 4102444800000LL},
      {"\"soon\"", -1LL},
  };
  for (const auto& [text, expected] : cases) {
    answer = [text](const Seen& seen, httplib::Response& res) {
      AnswerCredential(seen, res, std::string(R"({"ak":"a","expiredAt":)") + text + "}");
    };
    BsInfo info;
    // Preset so that the -1 is shown to be written and not merely left over.
    info.expiredAt = 99;
    HttpUnity http;
    ASSERT_TRUE(http.GetBsInfo(info, "userFile")) << text;
    EXPECT_EQ(info.expiredAt, expected) << text;
    EXPECT_EQ(info.ak, "a");
    // A member missing from the reply becomes empty text and does not fail the call.
    EXPECT_EQ(info.sk, "");
  }
}

// Every refusal or damaged reply fails, leaves the credential untouched and
// logs its line; a decrypted reply never reaches the log.
TEST_F(CredentialTest, FailuresLeaveTheCredentialAndLogWhy) {
  using Answer = std::function<void(const Seen&, httplib::Response&)>;
  // The "no data" reply has no "code" either and ends at the parse error, so a missing code is not
  // taken for a refusal.
  struct Case {
    const char* name;
    Answer answer;
    std::string logLine;
  } cases[] = {
      {"empty", [](const Seen&, httplib::Response&) {}, "LV_ERR] get bs info extept: post ret null"},
      {"html", [](const Seen&, httplib::Response& res) { res.set_content("<html>oops</html>", "text/html"); },
       "LV_ERR] get bs info fail, respone json error:<html>oops</html>"},
      {"refused",
       [](const Seen&, httplib::Response& res) { res.set_content(R"({"code":7,"msg":"denied"})", "application/json"); },
       "LV_ERR] get bs info error, code:7,msg:denied"},
      {"no msg", [](const Seen&, httplib::Response& res) { res.set_content(R"({"code":-3})", "application/json"); },
       "LV_ERR] get bs info error, code:-3,msg:"},
      {"no data", [](const Seen&, httplib::Response& res) { res.set_content(R"({"msg":"ok"})", "application/json"); },
       "LV_ERR] get bs info extept: json pare err"},
      {"damaged data",
       [](const Seen&, httplib::Response& res) {
         // 15 bytes are not a multiple of the 16-byte AES block, so this is valid Base64 that
         // cannot be decrypted.
         res.set_content(R"({"code":0,"data":")" + ServiceB64Encode(std::string(15, 'x')) + "\"}", "application/json");
       },
       "LV_ERR] get bs info extept: json pare err"},
      {"sealed text",
       [](const Seen& seen, httplib::Response& res) {
         // This opens correctly but is not JSON. Its 12 characters hold a secret, so only the
         // length may be logged, whereas the unsealed HTML reply above is logged as it came.
         res.set_content(R"({"code":0,"data":")" + Seal("sk=SK-secret", seen.aesKey) + "\"}", "application/json");
       },
       "LV_ERR] get bs info fail, respone json error:<decrypted reply, 12 bytes>"},
  };
  for (auto& c : cases) {
    answer = c.answer;
    // Two cases share the same log line, so one more than before is expected, not exactly one.
    const int before = log.Count(c.logLine);
    BsInfo info;
    // Marks that must survive, showing that a failed call writes nothing into the caller's
    // credential.
    info.ak = "before";
    info.expiredAt = 5;
    HttpUnity http;
    EXPECT_FALSE(http.GetBsInfo(info, "userFile")) << c.name;
    EXPECT_EQ(info.ak, "before") << c.name;
    EXPECT_EQ(info.expiredAt, 5) << c.name;
    EXPECT_EQ(log.Count(c.logLine), before + 1) << c.name;
  }
  EXPECT_EQ(log.Count("SK-secret"), 0);
}

TEST_F(CredentialTest, UnreachableServiceIsAnEmptyReply) {
  tavro_test::LoopbackServer closed;
  ASSERT_TRUE(closed.Start());
  // The address is taken while the server runs, as its port is known then; after the stop,
  // connecting to it fails.
  const std::string deadUrl = closed.Url("");
  closed.server().stop();
  ASSERT_EQ(Sql::Instance()->Set("server-url-prefix", deadUrl.c_str()), 0);
  BsInfo info;
  HttpUnity http;
  EXPECT_FALSE(http.GetBsInfo(info, "userFile"));
  // The same line as for a reply with an empty body: the log does not tell the two apart.
  EXPECT_EQ(log.Count("get bs info extept: post ret null"), 1);
}

// Without the setting the built-in key is used, which this service cannot open.
TEST_F(CredentialTest, TheBuiltInKeyIsUsedWhenTheSettingIsEmpty) {
  ASSERT_EQ(Sql::Instance()->Set(kStoragePublicKeySetting, ""), 0);
  answer = [](const Seen& seen, httplib::Response& res) {
    // If the service could open the request, the reply would stay empty and another line would be
    // logged, so the 401 below proves that a different key was used.
    if (seen.plain.empty()) res.set_content(R"({"code":401,"msg":"bad key"})", "application/json");
  };
  BsInfo info;
  HttpUnity http;
  EXPECT_FALSE(http.GetBsInfo(info, "userFile"));
  ASSERT_EQ(requests.size(), 1u);
  // Still one 256-byte block, so the length alone does not show which key was used.
  EXPECT_EQ(requests[0].headers["X-Encrypt-Key"].size(), 344u);
  EXPECT_EQ(log.Count("get bs info error, code:401,msg:bad key"), 1);
}

}  // namespace
