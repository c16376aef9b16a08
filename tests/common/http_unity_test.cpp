/*
 * Exercises HttpUnity against loopback HTTP and TLS servers that run inside the test process: text
 * helpers, write callbacks, posts, downloads and existence checks. The fixture's routes serve,
 * redirect, fail, stall or drop a transfer, and its counters and captured log show which requests
 * a call really caused. Cases with two or more callers hold the first GET until the others have
 * reached the wanted state, so their outcome does not hang on thread timing. Handlers run on
 * server threads and share atomics with the test thread; a stopping flag ends the slow ones before
 * the fixture's server is destroyed.
 */
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <win32/test/clock.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "HttpUnityTestPeer.h"
#include "common/commonfun/StrConvert.h"
#include "common/commonfun/WaitStrManager.h"
#include "common/http_unity/HttpUnity.h"
#include "common/http_unity/RequestHeaders.h"
#include "support/Eventually.h"
#include "support/Files.h"
#include "support/LogCapture.h"
#include "support/LoopbackServer.h"
#include "support/TempDir.h"
#include "support/TestCertificate.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using tavro_test::LoopbackServer;

namespace {

// Steps a linear congruential generator once per byte and keeps the top 8 bits of its state; the
// uint32_t arithmetic wraps by definition, so equal arguments give equal bytes on any machine.
// With seed 7 the first state is 7 * 1664525 + 1013904223 = 1025555898, whose top byte is 61, the
// character '='.
std::string MakeContent(size_t size, uint32_t seed) {
  std::string data(size, '\0');
  for (auto& c : data) {
    seed = seed * 1664525u + 1013904223u;
    c = static_cast<char>(seed >> 24);
  }
  return data;
}

// Names of everything below dir, subdirectories included, without their paths. The order is
// whatever the directory iterator yields, so callers compare the size or a list of one name.
std::vector<std::string> FileNames(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::recursive_directory_iterator(dir)) names.push_back(e.path().filename().string());
  return names;
}

// Measured on the steady clock, so a change of the system time cannot bend a bound.
double SecondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Puts the captured lines into one string, so that a single find covers the whole log and a failed
// check can print it.
std::string Joined(tavro_test::LogCapture& log) {
  std::string all;
  for (const auto& line : log.Lines()) all += line + "\n";
  return all;
}

// Sets an environment variable for the life of the object.
class ScopedEnv {
 public:
  // Keeps the pointer and not a copy of the name, so name must outlive the object; a string
  // literal does. An existing value is overwritten, and afterwards the variable is unset rather
  // than put back.
  ScopedEnv(const char* name, const std::string& value) : m_name(name) { setenv(name, value.c_str(), 1); }
  ~ScopedEnv() { unsetenv(m_name); }

 private:
  const char* m_name;
};

// Each test gets a fresh server, temporary directory, log capture and set of counters, since gtest
// builds a new fixture object per test.
class HttpUnityTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto& s = srv.server();
    // httplib also answers HEAD requests through Get handlers, which is why the counting routes
    // look at the method: a probe must not count as a fetch.
    s.Get("/file", [this](const httplib::Request& req, httplib::Response& res) {
      if (req.method == "GET") ++fileGets;
      res.set_content(content, "application/octet-stream");
    });
    // The error pages carry a body on purpose: a download that ignored the status would save this
    // HTML as the file.
    s.Get("/missing", [](const httplib::Request&, httplib::Response& res) {
      res.status = 404;
      res.set_content("<html>not found</html>", "text/html");
    });
    s.Get("/broken", [](const httplib::Request&, httplib::Response& res) {
      res.status = 500;
      res.set_content("<html>server error</html>", "text/html");
    });
    s.Get("/busy", [](const httplib::Request&, httplib::Response& res) { res.status = 429; });
    // Counts GETs that reach the old address itself. A download that resolves the redirect with a
    // HEAD probe first leaves this at 0.
    s.Get("/old", [this](const httplib::Request& req, httplib::Response& res) {
      if (req.method == "GET") ++oldGets;
      res.set_redirect(srv.Url("/file"));
    });
    s.Get("/gone", [this](const httplib::Request&, httplib::Response& res) { res.set_redirect(srv.Url("/missing")); });
    // The two addresses point at each other, so following redirects never reaches content.
    s.Get("/loopA", [this](const httplib::Request&, httplib::Response& res) { res.set_redirect(srv.Url("/loopB")); });
    s.Get("/loopB", [this](const httplib::Request&, httplib::Response& res) { res.set_redirect(srv.Url("/loopA")); });
    // Announces 1 MB, sends 64 KB and drops the connection.
    s.Get("/dropped", [this](const httplib::Request&, httplib::Response& res) {
      // The announced length of 1048576 bytes goes out in the header. The first call writes 65536
      // bytes, the next one comes with offset 65536 and returns false, which makes httplib give up
      // the connection. The client is then short of bytes it was promised.
      res.set_content_provider(1 << 20, "application/octet-stream",
                               [this](size_t offset, size_t, httplib::DataSink& sink) {
                                 if (offset >= 65536) return false;
                                 return sink.write(content.data(), 65536);
                               });
    });
    // 1 KB every 100 ms: far slower than any time-out of these tests.
    s.Get("/slow", [this](const httplib::Request& req, httplib::Response& res) {
      // Counted before the body begins, so a test can wait for a transfer that is under way but
      // far from done.
      if (req.method == "GET") ++slowStarted;
      // The full body would take 1024 pieces of 100 ms, about 102 seconds. Checking stopping
      // before each piece lets the server thread leave within about one piece at the end of a
      // test.
      res.set_content_provider(1 << 20, "application/octet-stream", [this](size_t, size_t, httplib::DataSink& sink) {
        if (stopping) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        return sink.write(content.data(), 1024);
      });
    });
    // Answers neither the probe nor the transfer in time.
    s.Get("/stall", [this](const httplib::Request&, httplib::Response& res) {
      // At most 50 * 100 ms = 5 seconds, longer than the time-outs of the cases that use it, and
      // cut short once the test is over.
      for (int i = 0; i < 50 && !stopping; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
      res.set_content("late", "text/plain");
    });
    // The pattern is a regular expression matched against the decoded path, so a request for
    // /with%20space.bin lands here; the backslash keeps the dot literal.
    s.Get(R"(/with space\.bin)", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content(content, "application/octet-stream");
    });
    ASSERT_TRUE(srv.Start());
  }
  // Runs before the members are destroyed, so handlers still in a waiting loop see the flag and
  // return instead of holding up the server's shutdown.
  void TearDown() override { stopping = true; }

  // Gives the Windows form of a name inside the temporary directory: "sub/dir/f.bin" is appended
  // as "sub\dir\f.bin". The name follows winPath() without an added separator, and characters are
  // widened one by one, so names have to be ASCII.
  std::wstring Win(const std::string& name) const {
    std::wstring w = dir.winPath();
    for (char c : name) w += c == '/' ? L'\\' : static_cast<wchar_t>(c);
    return w;
  }

  // Has to equal the key under which HttpUnity makes callers wait for a running URL, because the
  // tests look up the number of waiters with it. The URL is widened byte by byte.
  static std::wstring DownloadKey(const std::string& url) {
    return L"SyncDownloadFile:" + std::wstring(url.begin(), url.end());
  }

  // A route whose first GET is answered only once `waiters` callers wait for
  // its download, with status 500 when failFirst; later GETs get the content.
  std::string GatedUrl(const std::string& route, int waiters, bool failFirst) {
    // The handler takes url, waiters and failFirst by value because it runs long after this method
    // has returned.
    const std::string url = srv.Url(route);
    srv.server().Get(route, [this, url, waiters, failFirst](const httplib::Request& req, httplib::Response& res) {
      // The method test comes first, so a HEAD probe neither raises the count nor is held.
      // gatedGets is shared by the gated routes of the fixture, so only the first GET of a whole
      // test gets the value 1.
      if (req.method == "GET" && ++gatedGets == 1) {
        // If the waiters never gather, Eventually gives up after its limit and the reply goes out
        // anyway: the test then fails on its counts instead of hanging.
        tavro_test::Eventually([&] { return CommonKit::WaitStrManager::Instance()->WaiterCount(DownloadKey(url)) == waiters; });
        if (failFirst) {
          res.status = 500;
          return;
        }
      }
      res.set_content(content, "application/octet-stream");
    });
    return url;
  }

  // Downloads url to first and, once that transfer has begun, to second.
  std::pair<bool, bool> TwoCallers(const std::string& url, const std::string& first, const std::string& second) {
    // Plain bools are enough: each is written by one thread and read only after that thread has
    // been joined.
    bool firstOk = false, secondOk = false;
    std::thread a([&] { firstOk = HttpUnity().SyncDownloadFile(url, Win(first), 30, nullptr); });
    // The order is forced from both sides: the second caller starts only when the first GET has
    // reached the server, and a gated route holds that GET until the second caller waits. Each
    // caller has its own HttpUnity, so what they share is the process-wide record of running
    // downloads.
    std::thread b([&] {
      tavro_test::Eventually([&] { return gatedGets == 1; });
      secondOk = HttpUnity().SyncDownloadFile(url, Win(second), 30, nullptr);
    });
    a.join();
    b.join();
    return {firstOk, secondOk};
  }

  tavro_test::LogCapture log;
  tavro_test::TempDir dir;
  // 307200 bytes, more than the 65536 and 1024 that the partial routes read from its start. Being
  // const, it can be read by server threads without a lock.
  const std::string content = MakeContent(300 * 1024, 7);
  std::atomic<int> fileGets{0}, oldGets{0}, slowStarted{0}, gatedGets{0};
  std::atomic<bool> stopping{false};
  // Declared last and so destroyed first, while the content, counters and stopping flag that the
  // handlers reach through this still exist.
  LoopbackServer srv;
};

// Without full, a blank is encoded but separators stay, so a whole URL keeps its structure: "a
// b/c" becomes "a%20b/c". Full mode is for a single value and also encodes the slash and the
// percent sign, so applying it twice changes the text again: "%20" would become "%2520".
TEST(HttpUnityText, UrlEncode) {
  // Text is held in std::string because one case contains a zero byte. That literal is built with
  // its length: 7 bytes go in, and 9 come out since only the final newline grows, to "%0A".
  struct Case {
    std::string in;
    bool full;
    std::string out;
  } cases[] = {
      {"a b/c", false, "a%20b/c"},
      {"http://h/p?q=a b&t=1", false, "http://h/p?q=a%20b&t=1"},
      {"a b/c", true, "a%20b%2Fc"},
      {"k=v&x=1#f", true, "k%3Dv%26x%3D1%23f"},
      // Full mode: exactly these bytes are encoded, with upper-case digits...
      {"\t\n\r !\"#%&'()*+,/:;<=>?@\\^`{|}~", true,
       "%09%0A%0D%20%21%22%23%25%26%27%28%29%2A%2B%2C%2F%3A%3B%3C%3D%3E%3F%40%5C%5E%60%7B%7C%7D%7E"},
      // ...and every other byte is copied, UTF-8 and other control bytes included.
      {"$-._[]Az09", true, "$-._[]Az09"},
      {"\xE4\xB8\xAD+%", true, "\xE4\xB8\xAD%2B%25"},
      {std::string("a\0b\x01\x7F\xFF\n", 7), true, std::string("a\0b\x01\x7F\xFF%0A", 9)},
      {"", true, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(HttpUnity::UrlEncode(c.in, c.full), c.out) << c.in;
}

// Codes without a name come back as decimal digits, as 94 does. The values -1 and 100 lie just
// outside the range 0 to 99 and are turned into digits too.
TEST(HttpUnityText, CurlCodeName) {
  const std::pair<int, const char*> cases[] = {
      {0, "CURLE_OK"},
      {1, "CURLE_UNSUPPORTED_PROTOCOL"},
      {8, "CURLE_WEIRD_SERVER_REPLY"},
      {16, "CURLE_HTTP2"},
      {20, "CURLE_OBSOLETE20"},
      {28, "CURLE_OPERATION_TIMEDOUT"},
      {51, "CURLE_OBSOLETE51"},
      {60, "CURLE_PEER_FAILED_VERIFICATION"},
      {62, "CURLE_LDAP_INVALID_URL"},
      {93, "CURLE_RECURSIVE_API_CALL"},
      {94, "94"},
      {95, "95"},
      {98, "98"},
      {99, "CURL_LAST"},
      {-1, "-1"},
      {100, "100"},
  };
  for (const auto& [code, name] : cases) EXPECT_EQ(CurlCodeName(code), name) << code;
}

// Only the value is masked; it ends at '&', '#', a line end or the closing quote, and an escaped
// quote inside a JSON string does not end it. A key may have a prefix, as in usertoken. A path
// segment such as /token/ has no value after it and stays, and an empty value gets no stars.
TEST(HttpUnityText, RedactSecrets) {
  const std::pair<std::string, std::string> cases[] = {
      {"X-Token:abc\r\nX-Uid:7\r\n", "X-Token:***\r\nX-Uid:7\r\n"},
      {"x-token: abc", "x-token: ***"},
      {"a=1&token=abc&b=2", "a=1&token=***&b=2"},
      {"http://h/p?usertoken=abc#f", "http://h/p?usertoken=***#f"},
      {"user=u&pwd=p%20q", "user=u&pwd=***"},
      {R"({"password":"p\"w","n":1})", R"({"password":"***","n":1})"},
      {R"({"ak" : "A1", "sk":"S2", "token":"T3"})", R"({"ak" : "***", "sk":"***", "token":"***"})"},
      {"/api/token/list Content-Type:application/json", "/api/token/list Content-Type:application/json"},
      {"token=", "token="},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(RedactSecrets(in), out) << in;
}

// libcurl aborts a transfer when a write callback returns a number other than the bytes it was
// given. For 5 bytes both size_t(-1) and 0 are such refusals, so a missing target or file stops
// the transfer instead of losing data.
TEST(HttpUnityCallbacks, WritersRefuseWhatTheyCannotTake) {
  char data[] = "abcde";
  // Starts non-empty to show that data is appended.
  std::string target = "x";
  EXPECT_EQ(HttpUnity::WriteToString(data, 1, 5, &target), 5u);
  EXPECT_EQ(target, "xabcde");
  EXPECT_EQ(HttpUnity::WriteToString(data, 1, 5, nullptr), static_cast<size_t>(-1));
  EXPECT_EQ(HttpUnity::WriteToString(nullptr, 1, 5, &target), static_cast<size_t>(-1));
  HttpUnity http;
  EXPECT_EQ(HttpUnity::WriteToFile(data, 1, 5, nullptr), 0u);
  EXPECT_EQ(HttpUnity::WriteToFile(data, 1, 5, &http), 0u);  // no file open

  tavro_test::TempDir dir;
  HANDLE file = CreateFileW((dir.winPath() + L"w.bin").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  // The test lends its own handle to the object, standing in for a running download.
  http.m_file = file;
  EXPECT_EQ(HttpUnity::WriteToFile(data, 1, 5, &http), 5u);
  // With the stop flag set the callback refuses even though a file is open. The file check at the
  // end proves that nothing was written by this call: "abcde" is there once.
  http.m_stop = true;
  EXPECT_EQ(HttpUnity::WriteToFile(data, 1, 5, &http), 0u);
  // Taken back before the handle is closed, so http is not left holding a closed handle.
  http.m_file = nullptr;
  CloseHandle(file);
  // Read only after CloseHandle, since the file was opened with share mode 0.
  EXPECT_EQ(tavro_test::ReadFileBytes(dir.path() / "w.bin"), "abcde");
}

// Post returns the transfer's result code, not the HTTP status, so a reply with status 500 still
// yields 0 and its body.
TEST_F(HttpUnityTest, PostSendsBodyAndDefaultContentTypeAndAppendsReply) {
  std::string seenBody, seenType, seenExtra;
  srv.server().Post("/form", [&](const httplib::Request& req, httplib::Response& res) {
    seenBody = req.body;
    seenType = req.get_header_value("Content-Type");
    seenExtra = req.get_header_value("X-Extra");
    res.status = 500;  // not examined: the reply counts
    res.set_content("reply-body", "text/plain");
  });
  std::string reply = "kept:";
  HttpPostRequest request;
  request.url = srv.Url("/form");
  // Encoding the value keeps its '&' and '=' from splitting the form: "x&y=z" travels as
  // "x%26y%3Dz" and stays part of field a.
  request.body = "a=" + HttpUnity::UrlEncode("x&y=z", true) + "&b=2";
  request.reply = &reply;
  request.timeoutSeconds = 7;
  request.headers = {{"X-Extra", "1"}};
  HttpUnity http;
  EXPECT_EQ(http.Post(request), 0);
  EXPECT_EQ(reply, "kept:reply-body");
  EXPECT_EQ(seenBody, "a=x%26y%3Dz&b=2");
  EXPECT_EQ(seenType, "application/x-www-form-urlencoded; charset=UTF-8");
  EXPECT_EQ(seenExtra, "1");
}

TEST_F(HttpUnityTest, PostJsonBodyGoesOutUnchangedWithZeroBytes) {
  std::string seenBody, seenType;
  srv.server().Post("/json", [&](const httplib::Request& req, httplib::Response& res) {
    seenBody = req.body;
    seenType = req.get_header_value("Content-Type");
    res.set_content("{}", "application/json");
  });
  std::string reply;
  // The fields are url, body, reply, timeoutSeconds, headers, files and sendDataAsForm, in that
  // order. The body has 9 bytes with a zero as the seventh; without the explicit length the string
  // would end there.
  HttpPostRequest request{srv.Url("/json"), std::string("{\"a\":\"\0\"}", 9), &reply, 7, kHeadersJson, {}, false};
  HttpUnity http;
  EXPECT_EQ(http.Post(request), 0);
  EXPECT_EQ(seenBody, std::string("{\"a\":\"\0\"}", 9));
  EXPECT_EQ(seenType, "application/json");
  EXPECT_EQ(reply, "{}");
}

// The exact header lines (name:value, map order) and the redaction of
// secrets show in the verbose log.
TEST_F(HttpUnityTest, VerbosePostLogsHeaderLinesInMapOrderWithoutSecrets) {
  srv.server().Post("/v", [](const httplib::Request&, httplib::Response& res) {
    res.set_header("X-Token", "reply-secret");
    res.set_content("ok", "text/plain");
  });
  std::string reply;
  HttpPostRequest request;
  request.url = srv.Url("/v?token=url-secret");
  request.body = "user=u&pwd=body-secret&usertoken=body-token";
  request.reply = &reply;
  request.timeoutSeconds = 7;
  // The map compares keys byte by byte, so capitals sort before small letters: A-H, Content-Type,
  // X-Token, b-h, content-type. For the same reason "content-type" does not replace the default
  // Content-Type entry, and both lines are expected.
  request.headers = {{"b-h", "2"}, {"A-H", "1"}, {"X-Token", "header-secret"}, {"content-type", "text/plain"}};
  HttpUnity http;
  http.m_verbose = true;
  EXPECT_EQ(http.Post(request), 0);
  EXPECT_EQ(reply, "ok");
  const std::string all = Joined(log);
  EXPECT_NE(all.find("A-H:1\r\nContent-Type:application/x-www-form-urlencoded; charset=UTF-8\r\nX-Token:***\r\n"
                     "b-h:2\r\ncontent-type:text/plain\r\n"),
            std::string::npos)
      << all;
  // The body is redacted in the trace of outgoing data as well, not just in the header lines.
  EXPECT_NE(all.find("curl debug info:[DATA_OUT]user=u&pwd=***&usertoken=***"), std::string::npos) << all;
  EXPECT_NE(all.find("Header:HTTP/1.1 200 OK"), std::string::npos);
  // Every place has its own secret text, so a failure tells whether the URL, the body, a request
  // header or a reply header leaked.
  for (const char* secret : {"url-secret", "body-secret", "body-token", "header-secret", "reply-secret"})
    EXPECT_EQ(all.find(secret), std::string::npos) << secret;
}

TEST_F(HttpUnityTest, PostMultipartSendsFilesAndDataField) {
  std::string fileName, fileContent, data;
  srv.server().Post("/up", [&](const httplib::Request& req, httplib::Response& res) {
    if (req.has_file("upload")) {
      fileName = req.get_file_value("upload").filename;
      fileContent = req.get_file_value("upload").content;
    }
    if (req.has_file("data")) data = req.get_file_value("data").content;
    res.set_content("done", "text/plain");
  });
  // The temporary stream is closed at the end of the statement, so the bytes are on disk before
  // the post reads the file.
  std::ofstream(dir.path() / "up.txt", std::ios::binary) << "file bytes";
  std::string reply;
  HttpPostRequest request;
  request.url = srv.Url("/up");
  // In form mode the JSON body is a source of fields: its "data" member becomes the form field of
  // that name.
  request.body = R"({"data":"hello form","other":1})";
  request.reply = &reply;
  request.timeoutSeconds = 7;
  // The map gives the field name and the local path. The server sees just the last part of the
  // path as the file name.
  request.files = {{"upload", WideToAnsi(Win("up.txt"))}};
  request.sendDataAsForm = true;
  // Neither the default type nor a caller's form type may hide the boundary.
  for (const auto& headers : {std::map<std::string, std::string>{}, kHeadersForm}) {
    // Cleared between the rounds so that the second cannot pass on values left by the first.
    fileName = fileContent = data = reply = "";
    request.headers = headers;
    HttpUnity http;
    EXPECT_EQ(http.Post(request), 0);
    EXPECT_EQ(reply, "done");
    EXPECT_EQ(fileName, "up.txt");
    EXPECT_EQ(fileContent, "file bytes");
    EXPECT_EQ(data, "hello form");
  }
}

// An empty data value and no files leave no part to send. seenBody starts as "unset" so that an
// empty body can be told from a handler that never ran.
TEST_F(HttpUnityTest, PostFormModeWithoutPartsSendsEmptyBody) {
  std::string seenBody = "unset";
  srv.server().Post("/empty", [&](const httplib::Request& req, httplib::Response& res) {
    seenBody = req.body;
    res.set_content("ok", "text/plain");
  });
  std::string reply;
  HttpPostRequest request{srv.Url("/empty"), R"({"data":""})", &reply, 3, {}, {}, true};
  HttpUnity http;
  EXPECT_EQ(http.Post(request), 0);
  EXPECT_EQ(seenBody, "");
}

TEST_F(HttpUnityTest, PostFailuresAreResultCodesWithinTheTimeOut) {
  // A peer that answers only after the request's time-out.
  srv.server().Post("/hang", [this](const httplib::Request&, httplib::Response& res) {
    for (int i = 0; i < 50 && !stopping; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    res.set_content("late", "text/plain");
  });
  HttpUnity http;
  std::string reply;
  const auto start = Clock::now();
  // The time-out is 1 second and the peer holds its answer for up to 5, so the bound of 3 seconds
  // below separates a time-out that works from one that waits for the reply.
  EXPECT_EQ(http.Post({srv.Url("/hang"), "x=1", &reply, 1, {}, {}, false}), CURLE_OPERATION_TIMEDOUT);
  EXPECT_LT(SecondsSince(start), 3.0);
  EXPECT_EQ(reply, "");

  LoopbackServer closed;  // bound, then gone: nothing listens on its port
  ASSERT_TRUE(closed.Start());
  const std::string deadUrl = closed.Url("/x");
  closed.server().stop();
  // The post must not go out while the server may still accept connections, or it would not end in
  // CURLE_COULDNT_CONNECT.
  ASSERT_TRUE(tavro_test::Eventually([&] { return !closed.server().is_running(); }));
  EXPECT_EQ(http.Post({deadUrl, "x=1", &reply, 3, {}, {}, false}), CURLE_COULDNT_CONNECT);
}

// The target's missing parent directories are created. The directory listing must hold just f.bin,
// so any temporary file used during the transfer has to be gone.
TEST_F(HttpUnityTest, DownloadWritesTheFileAndLeavesNothingElse) {
  HttpUnity http;
  ASSERT_TRUE(http.SyncDownloadFile(srv.Url("/file"), Win("sub/dir/f.bin"), 10, nullptr));
  EXPECT_EQ(tavro_test::ReadFileBytes(dir.path() / "sub/dir/f.bin"), content);
  EXPECT_EQ(FileNames(dir.path() / "sub/dir"), std::vector<std::string>{"f.bin"});
  EXPECT_EQ(fileGets, 1);
  EXPECT_EQ(log.Count("HttpUnity, add download url[" + srv.Url("/file") + "]."), 1);
  EXPECT_EQ(log.Count("HttpUnity, download url[" + srv.Url("/file") + "] succ."), 1);
  EXPECT_EQ(HttpUnity::RunningDownloads(), 0u);
}

// The HEAD probe learns the target from /old, and the GET then goes straight to /file, which
// accounts for 0 GETs on one route and 1 on the other.
TEST_F(HttpUnityTest, DownloadFollowsOneRedirectFoundByAHeadProbe) {
  HttpUnity http;
  ASSERT_TRUE(http.SyncDownloadFile(srv.Url("/old"), Win("r.bin"), 10, nullptr));
  EXPECT_EQ(tavro_test::ReadFileBytes(dir.path() / "r.bin"), content);
  EXPECT_EQ(oldGets, 0);  // the probe fetched no body
  EXPECT_EQ(fileGets, 1);
}

TEST_F(HttpUnityTest, DownloadEncodesSpacesOfTheUrl) {
  HttpUnity http;
  ASSERT_TRUE(http.SyncDownloadFile(srv.Url("/with space.bin"), Win("s.bin"), 10, nullptr));
  EXPECT_EQ(tavro_test::ReadFileBytes(dir.path() / "s.bin"), content);
  EXPECT_EQ(log.Count("HttpUnity, start download url[" + srv.Url("/with%20space.bin") + "]."), 1);
}

// Every fault of the server is a failure within the caller's time-out, and
// no file poses as the download, not even one that was there before.
TEST_F(HttpUnityTest, ServerFaultsFailAndLeaveNoFile) {
  // /loopA is reported as /loopB because the probe has already taken one step; the redirect that
  // /loopB answers with is then an error.
  struct Case {
    const char* path;
    const char* code;
    const char* fetched;  // the address the failure names: the redirect's target
  } cases[] = {
      {"/missing", "CURLE_HTTP_RETURNED_ERROR", "/missing"}, {"/broken", "CURLE_HTTP_RETURNED_ERROR", "/broken"},
      {"/dropped", "CURLE_PARTIAL_FILE", "/dropped"},        {"/slow", "CURLE_OPERATION_TIMEDOUT", "/slow"},
      {"/loopA", "CURLE_TOO_MANY_REDIRECTS", "/loopB"},      {"/stall", "CURLE_OPERATION_TIMEDOUT", "/stall"},
  };
  for (const auto& c : cases) {
    // A file with old content stands at the target before each case. The empty directory
    // afterwards shows that neither it nor a partial download is left.
    std::ofstream(dir.path() / "t.bin") << "stale";
    HttpUnity http;
    const auto start = Clock::now();
    EXPECT_FALSE(http.SyncDownloadFile(srv.Url(c.path), Win("t.bin"), 2, nullptr)) << c.path;
    // The time-out passed is 2 seconds; /stall would take 5 and /slow far longer, so 3.5 leaves
    // some slack yet still catches a time-out that is ignored.
    EXPECT_LT(SecondsSince(start), 3.5) << c.path;
    EXPECT_TRUE(fs::is_empty(dir.path())) << c.path;
    // The log spans all the cases, but each line names a different address, so the count stays 1.
    EXPECT_EQ(log.Count("HttpUnity, download url[" + srv.Url(c.fetched) + "] fail. info[" + c.code + "]"), 1) << c.path;
  }
  EXPECT_EQ(HttpUnity::RunningDownloads(), 0u);
}

// One caller transfers and 15 wait. The reply is held until all 15 are registered, so no late
// caller can find the download finished and start another, and the log counts are exact.
TEST_F(HttpUnityTest, SixteenCallersOfOneUrlCauseOneTransfer) {
  const std::string url = GatedUrl("/gate", 15, false);
  std::vector<std::thread> threads;
  std::atomic<int> ok{0};
  for (int i = 0; i < 16; ++i)
    threads.emplace_back([&, i] {
      HttpUnity http;
      if (http.SyncDownloadFile(url, Win("f" + std::to_string(i) + ".bin"), 30, nullptr)) ++ok;
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(ok, 16);
  EXPECT_EQ(gatedGets, 1);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(tavro_test::ReadFileBytes(dir.path() / ("f" + std::to_string(i) + ".bin")), content) << i;
  EXPECT_EQ(FileNames(dir.path()).size(), 16u);
  EXPECT_EQ(log.Count("has been downloading."), 15);
  EXPECT_EQ(log.Count("HttpUnity, copy before."), 15);
  EXPECT_EQ(HttpUnity::RunningDownloads(), 0u);
  EXPECT_EQ(CommonKit::WaitStrManager::Instance()->WaiterCount(DownloadKey(url)), 0);
}

// Both callers name the same target. When the second wakes, the first has already put the file
// there, so nothing is copied or fetched.
TEST_F(HttpUnityTest, SecondCallerForTheSamePathFindsTheFile) {
  const auto [first, second] = TwoCallers(GatedUrl("/gate1", 1, false), "same.bin", "same.bin");
  EXPECT_TRUE(first);
  EXPECT_TRUE(second);
  EXPECT_EQ(gatedGets, 1);
  EXPECT_EQ(log.Count("HttpUnity, already exists"), 1);
  EXPECT_EQ(tavro_test::ReadFileBytes(dir.path() / "same.bin"), content);
}

// The first GET gets status 500, so the waiter wakes without a file to copy and makes the second
// GET, which succeeds. The failure belongs to the first caller alone.
TEST_F(HttpUnityTest, WaitersOfAFailedDownloadDownloadThemselves) {
  const auto [first, second] = TwoCallers(GatedUrl("/flaky", 1, true), "a.bin", "b.bin");
  EXPECT_FALSE(first);
  EXPECT_TRUE(second);
  EXPECT_EQ(gatedGets, 2);
  EXPECT_EQ(log.Count("HttpUnity, download again."), 1);
  EXPECT_FALSE(fs::exists(dir.path() / "a.bin"));
  EXPECT_EQ(tavro_test::ReadFileBytes(dir.path() / "b.bin"), content);
}

// The first download ends after the second caller found it running but
// before that caller began to wait: the second still takes its file at once
// and never fetches the URL itself.
TEST_F(HttpUnityTest, DownloadEndingBeforeItsWaiterWaitsStillHandsItsFileOver) {
  const std::string url = srv.Url("/held");
  std::atomic<bool> released{false};
  srv.server().Get("/held", [&](const httplib::Request& req, httplib::Response& res) {
    if (req.method == "GET" && ++gatedGets == 1) tavro_test::Eventually([&] { return released.load(); });
    res.set_content(content, "application/octet-stream");
  });
  // The hook runs in the second caller, between finding the running download and waiting for it.
  // It releases the first reply and then holds the caller until no download is running, so the
  // completion is sure to come before the wait.
  HttpUnityTestPeer::SetBeforeWaiting([&] {
    released = true;
    tavro_test::Eventually([] { return HttpUnity::RunningDownloads() == 0; });
  });
  bool firstOk = false, secondOk = false;
  std::thread first([&] { firstOk = HttpUnity().SyncDownloadFile(url, Win("a.bin"), 30, nullptr); });
  std::thread second([&] {
    tavro_test::Eventually([&] { return gatedGets == 1; });
    // Short: a missed completion shows as a second fetch after this time-out.
    secondOk = HttpUnity().SyncDownloadFile(url, Win("b.bin"), 3, nullptr);
  });
  first.join();
  second.join();
  // The hook refers to a local variable and is shared by the whole process, so it is removed once
  // both threads have ended and before this test returns.
  HttpUnityTestPeer::SetBeforeWaiting(nullptr);
  EXPECT_TRUE(firstOk);
  EXPECT_TRUE(secondOk);
  EXPECT_EQ(gatedGets, 1);
  EXPECT_EQ(log.Count("HttpUnity, copy before."), 1);
  EXPECT_EQ(log.Count("HttpUnity, download again."), 0);
  EXPECT_EQ(tavro_test::ReadFileBytes(dir.path() / "b.bin"), content);
  EXPECT_EQ(CommonKit::WaitStrManager::Instance()->WaiterCount(DownloadKey(url)), 0);
}

// Globals, because the progress callback is a plain function and the user pointer it gets is null.
// They are never reset, so a second test using them would see the values of the first.
std::atomic<double> g_lastDone{0};
std::atomic<int> g_progressCalls{0};

int RecordProgress(void* user, double total, double done, double, double) {
  EXPECT_EQ(user, nullptr);
  // The total is 0 until the length is known; such calls are counted but do not change the
  // recorded amount.
  if (total > 0) g_lastDone = done;
  ++g_progressCalls;
  return 0;
}

// A non-zero return makes libcurl abort. Waiting for the first bytes ensures that a transfer is
// stopped midway and not before it began.
int AbortProgress(void*, double, double done, double, double) { return done > 0 ? 1 : 0; }

TEST_F(HttpUnityTest, ProgressIsReportedAndCanAbort) {
  HttpUnity http;
  ASSERT_TRUE(http.SyncDownloadFile(srv.Url("/file"), Win("p.bin"), 10, RecordProgress));
  EXPECT_GT(g_progressCalls, 0);
  // The last report must show all 307200 bytes, so the final call is not dropped.
  EXPECT_EQ(g_lastDone, static_cast<double>(content.size()));

  EXPECT_FALSE(http.SyncDownloadFile(srv.Url("/slow"), Win("q.bin"), 10, AbortProgress));
  EXPECT_FALSE(fs::exists(dir.path() / "q.bin"));
  EXPECT_EQ(log.Count("fail. info[CURLE_ABORTED_BY_CALLBACK]"), 1);
}

// A new download on the same object stops the running one, which never
// writes into the new one's file.
TEST_F(HttpUnityTest, NewDownloadOnTheSameObjectStopsTheRunningOne) {
  HttpUnity http;
  // Starts as true, so that only a call that really returned false can satisfy the check below.
  bool slowResult = true;
  std::thread slow([&] { slowResult = http.SyncDownloadFile(srv.Url("/slow"), Win("slow.bin"), 30, nullptr); });
  // Waits until the GET has reached the server and the object has its file open; otherwise the
  // next call might find nothing to stop.
  EXPECT_TRUE(tavro_test::Eventually([&] { return slowStarted == 1 && http.m_file != nullptr; }));
  // This call makes the running transfer stop and waits for it to leave before using the object,
  // so the two never share a file handle. It returns long before the 30 seconds given to the slow
  // one.
  EXPECT_TRUE(http.SyncDownloadFile(srv.Url("/file"), Win("fast.bin"), 10, nullptr));
  slow.join();
  EXPECT_FALSE(slowResult);
  EXPECT_EQ(log.Count("wait before download file exit"), 1);
  EXPECT_EQ(tavro_test::ReadFileBytes(dir.path() / "fast.bin"), content);
  EXPECT_FALSE(fs::exists(dir.path() / "slow.bin"));
  EXPECT_EQ(FileNames(dir.path()).size(), 1u);
}

TEST_F(HttpUnityTest, DownloadLogLinesCarryNoToken) {
  HttpUnity http;
  EXPECT_TRUE(http.SyncDownloadFile(srv.Url("/file?token=url-secret&x=1"), Win("tok.bin"), 10, nullptr));
  EXPECT_EQ(Joined(log).find("url-secret"), std::string::npos);
  EXPECT_EQ(log.Count("/file?token=***&x=1"), 3);  // add, start and succ
}

// Existence is judged by the answer: status 500 counts as served, while 404, 429 and a refused
// connection do not. The GET counters stay at 0 because the check fetches no body.
TEST_F(HttpUnityTest, CheckUrlExistTellsWhatIsServedWithoutFetchingBodies) {
  LoopbackServer closed;
  ASSERT_TRUE(closed.Start());
  const std::string deadUrl = closed.Url("/file");
  closed.server().stop();
  ASSERT_TRUE(tavro_test::Eventually([&] { return !closed.server().is_running(); }));
  const std::pair<std::string, bool> cases[] = {
      {srv.Url("/file"), true},     {srv.Url("/old"), true},   {srv.Url("/broken"), true},
      {srv.Url("/missing"), false}, {srv.Url("/busy"), false}, {deadUrl, false},
  };
  for (const auto& [url, served] : cases) EXPECT_EQ(HttpUnity::CheckUrlExist(url), served) << url;
  EXPECT_EQ(fileGets, 0);
  EXPECT_EQ(oldGets, 0);
}

// The outcome lines name the address fetched: a redirect's target, the URL
// with its blanks encoded; never the URL as the caller gave it.
TEST_F(HttpUnityTest, OutcomeLinesNameTheAddressFetched) {
  const struct Case {
    std::string url;
    bool ok;
    std::string line;
  } cases[] = {
      {srv.Url("/old"), true, "HttpUnity, download url[" + srv.Url("/file") + "] succ."},
      {srv.Url("/with space.bin"), true, "HttpUnity, download url[" + srv.Url("/with%20space.bin") + "] succ."},
      {srv.Url("/gone"), false,
       "HttpUnity, download url[" + srv.Url("/missing") + "] fail. info[CURLE_HTTP_RETURNED_ERROR]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    HttpUnity http;
    EXPECT_EQ(http.SyncDownloadFile(c.url, Win("o.bin"), 10, nullptr), c.ok);
    EXPECT_EQ(log.Count(c.line), 1);
    // In each of these cases the address given differs from the one fetched, so a line with the
    // former would mean that the wrong one was logged.
    EXPECT_EQ(log.Count("HttpUnity, download url[" + c.url + "]"), 0);
    // Does nothing when the download failed and left no file.
    fs::remove(dir.path() / "o.bin");
  }
}

using tavro_test::TestCertificate;

// A second caller of a running URL waits for it two seconds per second of its
// own time-out when the URL is https, one second otherwise (on the virtual
// clock): a millisecond short of that it still takes the first caller's file,
// at that it gives up and downloads by itself.
TEST_F(HttpUnityTest, SecondCallerWaitsTwiceItsTimeOutForHttpsOnceForHttp) {
  tavro_test::TempDir certDir;
  TestCertificate cert("IP:127.0.0.1", certDir.path() / "tls.pem");
  // Makes the test's own certificate the trusted one for every https request of this test.
  ScopedEnv trust("TAVRO_CA_BUNDLE", (certDir.path() / "tls.pem").string());
  // Long enough for the second caller's own download on a loaded machine.
  constexpr int kWaiterTimeout = 30;
  // With a time-out of 30 seconds the limits are 60000 ms for https and 30000 ms for http.
  const struct Case {
    const char* scheme;
    uint64_t limitMs;
  } cases[] = {{"https", 2000 * kWaiterTimeout}, {"http", 1000 * kWaiterTimeout}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.scheme);
    std::atomic<int> gets{0};
    std::atomic<bool> holdNext{false}, released{false};
    // Declared after the atomics its handler refers to, so the server is destroyed before them.
    auto peer = std::string(c.scheme) == "https"
                    ? std::make_unique<LoopbackServer>(std::make_unique<httplib::SSLServer>(cert.cert, cert.key))
                    : std::make_unique<LoopbackServer>();
    // The GET that comes while holdNext is set waits until released.
    peer->server().Get("/held", [&](const httplib::Request& req, httplib::Response& res) {
      if (req.method == "GET") {
        ++gets;
        // exchange lets exactly one GET into the hold, the first caller's. A GET by the second
        // caller finds the flag cleared and is answered at once.
        if (holdNext.exchange(false))
          tavro_test::Eventually([&] { return released.load(); }, 2 * tavro_test::kEventuallyLimit);
      }
      res.set_content(content, "application/octet-stream");
    });
    ASSERT_TRUE(peer->Start());
    const std::string url = peer->Url("/held", c.scheme);

    // For https this runs 59999 and then 60000 ms, for http 29999 and then 30000 ms.
    for (const uint64_t advance : {c.limitMs - 1, c.limitMs}) {
      SCOPED_TRACE(advance);
      const bool waits = advance < c.limitMs;
      gets = 0;
      released = false;
      holdNext = true;
      // A file left from the previous round would count as already present and hide how the second
      // caller got its own.
      fs::remove(dir.path() / "b.bin");
      // The log keeps growing over the rounds, so the checks compare with these starting counts.
      const int copies = log.Count("HttpUnity, copy before."), again = log.Count("HttpUnity, download again.");
      bool firstOk = false, secondOk = false;
      std::atomic<bool> secondDone{false};
      std::thread first([&] { firstOk = HttpUnity().SyncDownloadFile(url, Win("a.bin"), 60, nullptr); });
      EXPECT_TRUE(tavro_test::Eventually([&] { return gets == 1; }));
      // Switched only once the first transfer is held at the server. The tick count goes on from
      // its present value, so the switch itself does not look like elapsed time.
      win32test::UseVirtualClock(1700000000, GetTickCount64());
      const uint64_t begun = win32test::TimedWaitsBegun();
      std::thread second([&] {
        secondOk = HttpUnity().SyncDownloadFile(url, Win("b.bin"), kWaiterTimeout, nullptr);
        secondDone = true;
      });
      // Being listed as a waiter is not enough: the timed wait itself must have begun, since time
      // added before that would not count against its limit.
      EXPECT_TRUE(tavro_test::Eventually([&] {
        return CommonKit::WaitStrManager::Instance()->WaiterCount(DownloadKey(url)) == 1 &&
               win32test::TimedWaitsBegun() > begun;
      }));
      win32test::AdvanceClock(advance);
      // Past its wait the second caller fetches the URL while the first still runs.
      if (!waits) {
        // The first caller is still held here, so the second can only finish through its own GET.
        EXPECT_TRUE(tavro_test::Eventually([&] { return secondDone.load(); }));
      }
      released = true;
      first.join();
      second.join();
      // Back to real time before the next round, whose first download starts on the real clock.
      win32test::UseRealClock();
      EXPECT_TRUE(firstOk);
      EXPECT_TRUE(secondOk);
      // One GET when the second caller copied the first one's file, two when it gave up waiting.
      EXPECT_EQ(gets, waits ? 1 : 2);
      EXPECT_EQ(log.Count("HttpUnity, copy before."), copies + (waits ? 1 : 0));
      EXPECT_EQ(log.Count("HttpUnity, download again."), again + (waits ? 0 : 1));
      EXPECT_EQ(tavro_test::ReadFileBytes(dir.path() / "b.bin"), content);
    }
  }
  EXPECT_EQ(HttpUnity::RunningDownloads(), 0u);
}

TEST_F(HttpUnityTest, HttpsChecksPeerAndHostAndNeverFallsBackToHttp) {
  tavro_test::TempDir certDir;
  TestCertificate good("IP:127.0.0.1", certDir.path() / "good.pem");
  // This server also listens on loopback, so its certificate is wrong only in the name it carries.
  TestCertificate otherHost("DNS:other.invalid", certDir.path() / "other.pem");
  LoopbackServer tlsGood(std::make_unique<httplib::SSLServer>(good.cert, good.key));
  LoopbackServer tlsOther(std::make_unique<httplib::SSLServer>(otherHost.cert, otherHost.key));
  for (auto* s : {&tlsGood, &tlsOther}) {
    s->server().Get("/file", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content(content, "application/octet-stream");
    });
    s->server().Post("/p",
                     [](const httplib::Request&, httplib::Response& res) { res.set_content("ok", "text/plain"); });
    ASSERT_TRUE(s->Start());
  }
  // One object serves all the steps although the trusted bundle changes between them, so the
  // variable has to take effect per request and not at construction.
  HttpUnity http;
  std::string reply;
  // The post's 3-second connect limit takes in the handshake, which a loaded
  // machine may not finish in time; that time-out is not what is checked, so
  // the post is tried again until it gets past the handshake.
  auto post = [&] {
    int code = CURLE_OPERATION_TIMEDOUT;
    tavro_test::Eventually([&] {
      // Retried only on a time-out; any other code, refusal included, ends the loop and is what
      // the caller checks.
      code = http.Post({tlsGood.Url("/p", "https"), "", &reply, 60, {}, {}, false});
      return code != CURLE_OPERATION_TIMEDOUT;
    });
    return code;
  };
  // Unknown issuer: refused.
  EXPECT_FALSE(http.SyncDownloadFile(tlsGood.Url("/file", "https"), Win("a.bin"), 10, nullptr));
  EXPECT_EQ(post(), CURLE_PEER_FAILED_VERIFICATION);
  // A plain-http server behind an https address: no retry over http.
  EXPECT_FALSE(http.SyncDownloadFile(srv.Url("/file", "https"), Win("b.bin"), 10, nullptr));
  EXPECT_EQ(fileGets, 0);
  {
    // Trust lasts for this block only, so the next block starts without this certificate.
    ScopedEnv trust("TAVRO_CA_BUNDLE", (certDir.path() / "good.pem").string());
    // A bound that a loaded machine's handshakes stay well within: the test is about trust, not time.
    EXPECT_TRUE(http.SyncDownloadFile(tlsGood.Url("/file", "https"), Win("c.bin"), 60, nullptr));
    EXPECT_EQ(post(), 0);
    EXPECT_TRUE(HttpUnity::CheckUrlExist(tlsGood.Url("/file", "https")));
  }
  {
    // Trusted issuer, but the certificate names another host.
    ScopedEnv trust("TAVRO_CA_BUNDLE", (certDir.path() / "other.pem").string());
    EXPECT_FALSE(http.SyncDownloadFile(tlsOther.Url("/file", "https"), Win("d.bin"), 10, nullptr));
    EXPECT_FALSE(HttpUnity::CheckUrlExist(tlsOther.Url("/file", "https")));
  }
  // Replies are appended, so exactly one "ok" shows that the refused posts left nothing in the
  // string.
  EXPECT_EQ(reply, "ok");
  // The refused downloads a.bin, b.bin and d.bin left neither a file nor a remnant.
  EXPECT_EQ(FileNames(dir.path()), std::vector<std::string>{"c.bin"});
}

}  // namespace

// A redirect is taken only where the address may lead: an https address
// never ends on plain http, no address ends on a local file.
TEST_F(HttpUnityTest, RedirectsThatLeaveHttpsAreRefused) {
  // A directory of its own keeps the certificate and the local file out of dir, which has to be
  // empty after each case.
  tavro_test::TempDir certDir;
  TestCertificate cert("IP:127.0.0.1", certDir.path() / "tls.pem");
  LoopbackServer tls(std::make_unique<httplib::SSLServer>(cert.cert, cert.key));
  std::atomic<int> tlsGets{0};
  tls.server().Get("/file", [&](const httplib::Request& req, httplib::Response& res) {
    if (req.method == "GET") ++tlsGets;
    res.set_content(content, "application/octet-stream");
  });
  tls.server().Get("/down",
                   [this](const httplib::Request&, httplib::Response& res) { res.set_redirect(srv.Url("/file")); });
  tls.server().Get(
      "/hop", [&](const httplib::Request&, httplib::Response& res) { res.set_redirect(tls.Url("/file", "https")); });
  ASSERT_TRUE(tls.Start());
  const fs::path local = certDir.path() / "local.txt";
  // The file really exists, so the redirect to it can fail only because of its scheme.
  std::ofstream(local) << "local file";
  srv.server().Get(
      "/up", [&](const httplib::Request&, httplib::Response& res) { res.set_redirect(tls.Url("/file", "https")); });
  srv.server().Get("/tofile", [&](const httplib::Request&, httplib::Response& res) {
    res.set_redirect("file://" + local.string());
  });
  ScopedEnv trust("TAVRO_CA_BUNDLE", (certDir.path() / "tls.pem").string());

  struct Case {
    const char* name;
    std::string url;
    bool followed;
    const char* refusal;  // the reason logged, when refused
    std::string target;   // where the redirect leads
  } cases[] = {
      {"https to http", tls.Url("/down", "https"), false, "refused: it leaves https", srv.Url("/file")},
      {"https to https", tls.Url("/hop", "https"), true, nullptr, tls.Url("/file", "https")},
      {"http to https", srv.Url("/up"), true, nullptr, tls.Url("/file", "https")},
      {"http to a local file", srv.Url("/tofile"), false, "refused: not an http address", "file://" + local.string()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Taken before the download: the download and the existence check each log the refusal once,
    // which gives + 1 and then + 2.
    const int refusals = c.refusal ? log.Count(c.refusal) : 0;
    HttpUnity http;
    EXPECT_EQ(http.SyncDownloadFile(c.url, Win("r.bin"), 10, nullptr), c.followed);
    if (c.followed) {
      EXPECT_EQ(tavro_test::ReadFileBytes(dir.path() / "r.bin"), content);
      fs::remove(dir.path() / "r.bin");
    } else {
      EXPECT_EQ(log.Count(c.refusal), refusals + 1);
      // The failure names the refused target and not the address the caller gave.
      EXPECT_EQ(log.Count("HttpUnity, download url[" + c.target + "] fail. info[CURLE_UNSUPPORTED_PROTOCOL]"), 1);
    }
    EXPECT_TRUE(fs::is_empty(dir.path()));
    // The existence check follows the same redirect rules, so it says no for an address whose
    // download would be refused.
    EXPECT_EQ(HttpUnity::CheckUrlExist(c.url), c.followed);
    if (c.refusal) {
      EXPECT_EQ(log.Count(c.refusal), refusals + 2);
    }
  }
  EXPECT_EQ(fileGets, 0);  // the plain-http file was never fetched
  // Two cases are followed, with one GET each; the existence checks add none.
  EXPECT_EQ(tlsGets, 2);
  EXPECT_EQ(HttpUnity::RunningDownloads(), 0u);
}
