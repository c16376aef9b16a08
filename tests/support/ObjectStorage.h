// A loopback object storage for tests: checks the signature (version 4,
// recomputed here) and the security token, keeps the objects, and plays
// faults: keys "fault/403", "fault/500", "fault/503", "fault/stall" (no answer
// until released), "fault/drop" (connection ended mid-body), and statuses
// and body stalls scripted per key.
#pragma once
#include <httplib.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <sys/socket.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "support/LoopbackServer.h"

namespace tavro_test {

// Answers PUT requests the way a signed object storage does, so that a client's uploads, retries
// and error handling can be tested over loopback. A request goes through Handle on a server
// thread: a stall comes first, then the body is read, then scripted statuses, then bucket,
// signature, token and length checks, and only a request that passes them all is stored. Tests set
// faults and read results from their own threads through methods that share one mutex with the
// handlers. The helpers ahead of the class recompute the signature from the request and the
// constants here, which the client under test has to use too.
inline constexpr char kAk[] = "AKTESTKEY0001";
inline constexpr char kSk[] = "sk/secret+value=42";
inline constexpr char kToken[] = "session-token-abc";
inline constexpr char kBucket[] = "userbucket";

inline std::string Hex(const unsigned char* data, size_t size) {
  std::string out;
  // Two hex digits and the terminating zero; the %02x keeps a leading zero, so the bytes 0x0a 0xff
  // give "0aff".
  char two[3];
  for (size_t i = 0; i < size; ++i) {
    std::snprintf(two, sizeof two, "%02x", data[i]);
    out += two;
  }
  return out;
}

inline std::string Sha256(const std::string& data) {
  unsigned char digest[32];
  size_t length = 0;
  EVP_Q_digest(nullptr, "SHA256", nullptr, data.data(), data.size(), digest, &length);
  return Hex(digest, length);
}

// Returns the 32 raw bytes, not hex, because SignatureValid feeds each result in as the key of the
// next round.
inline std::string Hmac(const std::string& key, const std::string& data) {
  unsigned char out[32];
  size_t length = 0;
  EVP_Q_mac(nullptr, "HMAC", nullptr, "SHA256", nullptr, key.data(), key.size(),
            reinterpret_cast<const unsigned char*>(data.data()), data.size(), out, sizeof out, &length);
  return std::string(reinterpret_cast<char*>(out), length);
}

// The text after the first from, up to the next to. Empty when from is missing, the whole rest
// when to is missing. Between("day/eu-1/s3/aws4_request", "/", "/s3/") finds "/" at 3 and "/s3/"
// at 8, and takes 8 - 3 - 1 = 4 characters: "eu-1".
inline std::string Between(const std::string& text, const std::string& from, const std::string& to) {
  const size_t start = text.find(from);
  if (start == std::string::npos) return {};
  const size_t end = text.find(to, start + from.size());
  return text.substr(start + from.size(), end == std::string::npos ? std::string::npos : end - start - from.size());
}

// The storage's own check of a signature-version-4 request.
inline bool SignatureValid(const httplib::Request& req, const std::string& secret) {
  const std::string auth = req.get_header_value("Authorization");
  const std::string scope = Between(auth, "Credential=" + std::string(kAk) + "/", ",");
  const std::string signedHeaders = Between(auth, "SignedHeaders=", ",");
  // A header value holds no newline, so this takes the rest of the header: the signature has to be
  // its last field.
  const std::string signature = Between(auth, "Signature=", "\n");
  // A SHA-256 MAC is 64 hex digits. A missing Authorization header ends here too, as every field
  // is then empty.
  if (scope.empty() || signedHeaders.empty() || signature.size() != 64) return false;
  std::string canonicalHeaders;
  // Takes the names in the order the client listed them. For "host;x-amz-date" (15 characters)
  // start goes 0, 5, 16, and 16 ends the loop. A listed header that the request lacks adds an
  // empty value, so the signature won't match.
  for (size_t start = 0; start <= signedHeaders.size();) {
    size_t end = signedHeaders.find(';', start);
    if (end == std::string::npos) end = signedHeaders.size();
    const std::string name = signedHeaders.substr(start, end - start);
    canonicalHeaders += name + ":" + req.get_header_value(name.c_str()) + "\n";
    start = end + 1;
  }
  if (signedHeaders.find("host") == std::string::npos || signedHeaders.find("x-amz-date") == std::string::npos)
    return false;
  // The empty line after the target is the place of the query string, which is signed as empty.
  const std::string canonical = req.method + "\n" + req.target + "\n\n" + canonicalHeaders + "\n" + signedHeaders +
                                "\n" + req.get_header_value("x-amz-content-sha256");
  const std::string toSign =
      "AWS4-HMAC-SHA256\n" + req.get_header_value("x-amz-date") + "\n" + scope + "\n" + Sha256(canonical);
  std::string key = "AWS4" + secret;
  const std::string day = scope.substr(0, 8);
  const std::string region = Between(scope, "/", "/s3/");
  // Each part is signed with the result of the one before, so the order day, region, service,
  // terminator is fixed.
  for (const std::string& part : {day, region, std::string("s3"), std::string("aws4_request")}) key = Hmac(key, part);
  const std::string mac = Hmac(key, toSign);
  return Hex(reinterpret_cast<const unsigned char*>(mac.data()), mac.size()) == signature;
}

// The body names the access key, so a client that passes the storage's error text on unchanged
// passes the key on with it.
inline std::string ErrorXml(const std::string& code, const std::string& message) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Error><Code>" + code + "</Code><Message>" + message +
         "</Message><AWSAccessKeyId>" + kAk + "</AWSAccessKeyId><RequestId>r-1</RequestId></Error>";
}

// Ends the TCP connection of a request from inside its handler.
inline void DropConnection(const httplib::Request& req) {
  // The client's end may be in this same process with the two ports swapped, so both ports must
  // match for the server's end. The descriptor is shut down and not closed, since httplib still
  // owns it and closes it itself.
  for (int fd = 3; fd < 4096; ++fd) {
    sockaddr_in peer{}, local{};
    socklen_t length = sizeof peer;
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) != 0 || peer.sin_family != AF_INET) continue;
    // getpeername has overwritten length, so it is set again before the next call.
    length = sizeof local;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) != 0) continue;
    if (ntohs(peer.sin_port) == req.remote_port && ntohs(local.sin_port) == req.local_port) {
      shutdown(fd, SHUT_RDWR);
      return;
    }
  }
}

// The object storage: checks signature and token, keeps the objects, and
// plays scripted faults for keys under "fault/".
class ObjectStorage {
 public:
  // Taking a ContentReader leaves the reading of the body to Handle, which lets it stop partway.
  // The route keeps this, so no request may arrive once the storage is gone.
  explicit ObjectStorage(LoopbackServer& server) {
    server.server().Put(R"(/([^/]+)/(.*))", [this](const httplib::Request& req, httplib::Response& res,
                                                   const httplib::ContentReader& reader) { Handle(req, res, reader); });
  }
  // Waits for stalled handlers to leave before the storage goes.
  ~ObjectStorage() {
    // Before the lock below, as Release takes the same mutex, which is not recursive.
    Release();
    std::unique_lock<std::mutex> lock(m_mutex);
    m_cv.wait(lock, [this] { return m_stalling == 0; });
  }
  // Lasting: nothing sets m_released back, so keys given to Stall afterwards no longer stall.
  void Release() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_released = true;
    m_cv.notify_all();
  }
  std::map<std::string, std::string> objects() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_objects;
  }
  // The next requests for key answer these HTTP statuses, one each.
  void Script(const std::string& key, std::vector<int> statuses) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_script[key] = std::move(statuses);
  }
  // Requests for key (or, for a key ending in '/', for any key under it) stop
  // reading their body after afterBytes and answer nothing until released.
  void Stall(const std::string& key, size_t afterBytes) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_stalls[key] = afterBytes;
  }
  // How many requests have stalled so far.
  int stalled() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_stalled;
  }
  int requests() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_requests;
  }
  std::map<std::string, httplib::Headers> headers() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_headers;
  }
  // The client ports requests came from: one per connection.
  std::set<int> peerPorts() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_peerPorts;
  }

 private:
  void Handle(const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& reader) {
    const std::string key = req.matches[2];
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_peerPorts.insert(req.remote_port);
    }
    // Stalled requests leave here, so requests() doesn't count them, though peerPorts() has their
    // port.
    if (StallBody(key, reader)) return;
    std::string body;
    const bool drop = key == "fault/drop";
    reader([&](const char* data, size_t size) {
      body.append(data, size);
      // Cuts the connection once more than 256 KiB have come; a shorter body is read to its end,
      // and nothing is stored either way.
      if (drop && body.size() > 256 * 1024) {
        DropConnection(req);
        return false;
      }
      return true;
    });
    if (drop) return;
    // Comes before the signature check, so a scripted status is answered even to a badly signed
    // request.
    if (const int scripted = NextScripted(key)) {
      if (scripted == 503) return Fail(res, 503, "SlowDown", "slow down");
      return Fail(res, scripted, "InternalError", "internal");
    }
    if (key == "fault/stall") {
      std::unique_lock<std::mutex> lock(m_mutex);
      m_cv.wait_for(lock, std::chrono::seconds(20), [this] { return m_released; });
      return;
    }
    if (req.matches[1] != kBucket) return Fail(res, 404, "NoSuchBucket", "no bucket");
    if (key == "fault/403" || !SignatureValid(req, kSk))
      return Fail(res, 403, "SignatureDoesNotMatch", "signature mismatch");
    if (req.get_header_value("x-amz-security-token") != kToken) return Fail(res, 403, "InvalidToken", "bad token");
    if (key == "fault/500") return Fail(res, 500, "InternalError", "internal");
    if (key == "fault/503") return Fail(res, 503, "SlowDown", "slow down");
    // A body that ended early is shorter than the announced length and must not be stored as a
    // whole object.
    if (req.get_header_value("Content-Length") != std::to_string(body.size()))
      return Fail(res, 400, "IncompleteBody", "short");
    // Taken only after the body is read, so that uploads can run side by side.
    std::lock_guard<std::mutex> lock(m_mutex);
    m_objects[key] = body;
    m_headers[key] = req.headers;
    res.set_header("ETag", "\"" + Sha256(body).substr(0, 32) + "\"");
    // Counts the stored keys, so writing a key again repeats the current number.
    res.set_header("x-amz-request-id", "req-" + std::to_string(m_objects.size()));
  }
  // Reads up to the key's stall point, then holds the request until released;
  // touches nothing of the storage after it is let go.
  bool StallBody(const std::string& key, const httplib::ContentReader& reader) {
    size_t afterBytes = 0;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      auto it = m_stalls.find(key);
      // Runs only when the key has no entry of its own. The first matching prefix in map order
      // wins: with "a/" and "a/b/" set, "a/b/c" uses "a/".
      for (auto under = m_stalls.begin(); it == m_stalls.end() && under != m_stalls.end(); ++under)
        if (under->first.ends_with('/') && key.starts_with(under->first)) it = under;
      if (it == m_stalls.end() || m_released) return false;
      afterBytes = it->second;
    }
    size_t got = 0;
    if (afterBytes > 0)
      reader([&](const char*, size_t size) {
        got += size;
        // Stops at the end of the piece that reaches the mark: with 100000 and pieces of 16384,
        // six give 98304 and the seventh stops it at 114688.
        return got < afterBytes;
      });
    std::unique_lock<std::mutex> lock(m_mutex);
    ++m_stalled;
    ++m_stalling;
    // Gives up after 20 s even if nobody calls Release.
    m_cv.wait_for(lock, std::chrono::seconds(20), [this] { return m_released; });
    --m_stalling;
    // Wakes the destructor, which waits on the same condition for m_stalling to reach 0.
    m_cv.notify_all();
    return true;
  }
  // Counts the request and uses up one scripted status; 0 means none is left. After Script(key,
  // {503, 500}) the calls return 503, 500, then 0.
  int NextScripted(const std::string& key) {
    std::lock_guard<std::mutex> lock(m_mutex);
    ++m_requests;
    auto it = m_script.find(key);
    if (it == m_script.end() || it->second.empty()) return 0;
    const int status = it->second.front();
    it->second.erase(it->second.begin());
    return status;
  }
  void Fail(httplib::Response& res, int status, const std::string& code, const std::string& message) {
    res.status = status;
    res.set_content(ErrorXml(code, message), "application/xml");
  }

  // Guards all the fields below, which server threads and the test's threads share.
  std::mutex m_mutex;
  std::condition_variable m_cv;
  bool m_released = false;
  std::map<std::string, std::string> m_objects;
  std::map<std::string, httplib::Headers> m_headers;
  std::set<int> m_peerPorts;
  std::map<std::string, std::vector<int>> m_script;
  std::map<std::string, size_t> m_stalls;
  int m_requests = 0;
  // Grows with each stall begun, while m_stalling is how many are held right now.
  int m_stalled = 0;
  int m_stalling = 0;
};

}  // namespace tavro_test
