/*
 * Runs put_object against a loopback storage and checks what the caller's callbacks saw and what
 * the storage kept. A test fills an Upload, gets settings from Options and hands both to Put,
 * which wires the callbacks to that Upload. Put returns after the completion callback has run, so
 * results are read straight afterwards, or after a join where the put has a thread of its own. The
 * options point into strings of the fixture, so they must be used before Options is called again.
 */
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <obs_sdk.h>
#include <openssl/evp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "support/Eventually.h"
#include "support/LoopbackServer.h"
#include "support/ObjectStorage.h"
#include "support/TempDir.h"
#include "support/TestCertificate.h"

namespace {
using tavro_test::kAk;
using tavro_test::kBucket;
using tavro_test::kSk;
using tavro_test::kToken;
using tavro_test::LoopbackServer;
using tavro_test::Sha256;
using Storage = tavro_test::ObjectStorage;

// Callback data of one put, and what the callbacks saw.
struct Upload {
  std::string body;
  // Bytes handed over so far. A test also reads it to learn whether the data callback ran at all.
  size_t offset = 0;
  size_t abortAfter = std::string::npos;  // the data callback ends the body here
  obs_status propertiesAnswer = OBS_STATUS_OK;
  int completes = 0;
  int propertiesCalls = 0;
  // Starts at a value no case expects, so a put that never completes cannot pass for a success.
  obs_status status = OBS_STATUS_BUTT;
  std::string etag;
  std::string errorCode;
  std::string errorText;  // every text of the error details, joined
  std::vector<std::pair<uint64_t, uint64_t>> progress;
  // Points to a flag of the test that is set on one thread while the put reads it on another,
  // hence the atomic. It is null unless the interrupt callback is installed.
  const std::atomic<bool>* interrupt = nullptr;  // read by the interrupt callback
};

obs_status OnProperties(const obs_response_properties* properties, void* data) {
  auto* up = static_cast<Upload*>(data);
  ++up->propertiesCalls;
  up->etag = properties->etag;
  // A status other than OK ends the put with that status, as the "properties refused" case shows.
  return up->propertiesAnswer;
}

void OnComplete(obs_status status, const obs_error_details* error, void* data) {
  auto* up = static_cast<Upload*>(data);
  ++up->completes;
  up->status = status;
  // The error is optional. Without it errorCode stays empty, which is what the cases that break
  // the connection expect.
  if (error) {
    up->errorCode = error->further_details;
    up->errorText = std::string(error->message) + error->resource + error->further_details;
    for (int i = 0; i < error->extra_details_count; ++i)
      up->errorText += std::string(error->extra_details[i].name) + error->extra_details[i].value;
  }
}

int OnData(int size, char* buffer, void* data) {
  auto* up = static_cast<Upload*>(data);
  // Returning 0 before the announced size is reached is the abort signal. With abortAfter at 1 MiB
  // of a 4 MiB body, the last piece is trimmed so that offset lands exactly on 1048576, and the
  // next call returns 0.
  if (up->offset >= up->abortAfter) return 0;
  // The smallest of buffer room, body left and distance to the abort point. With abortAfter at
  // npos the third is huge and never decides. The test above keeps the last subtraction from
  // wrapping below zero.
  const size_t count = std::min({static_cast<size_t>(size), up->body.size() - up->offset, up->abortAfter - up->offset});
  std::memcpy(buffer, up->body.data() + up->offset, count);
  up->offset += count;
  return static_cast<int>(count);
}

void OnProgress(uint64_t transferred, uint64_t total, void* data) {
  static_cast<Upload*>(data)->progress.emplace_back(transferred, total);
}

std::string RandomBytes(size_t size) {
  // The fixed seed gives the same bytes for a given size on every run, so a failure can be
  // repeated.
  std::mt19937 gen(7);
  std::string out(size, '\0');
  for (char& c : out) c = static_cast<char>(gen());
  return out;
}

class ObsPutTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server.Start());
    obs_initialize(1);
    initialize_break_point_lock();
    // The port is known only once the server has started.
    host = "127.0.0.1:" + std::to_string(server.port());
  }

  // Builds the options for one put. They hold raw pointers into the fixture's strings, and a
  // second call overwrites secretCopy and tokenCopy, so earlier options must no longer be in use.
  // A null token leaves the field null and does not turn into an empty text.
  obs_options Options(const std::string& secret = kSk, const char* token = kToken) {
    secretCopy = secret;
    tokenCopy = token ? token : "";
    obs_options options;
    init_obs_options(&options);
    options.bucket_options.host_name = host.data();
    options.bucket_options.bucket_name = bucketCopy.data();
    options.bucket_options.protocol = OBS_PROTOCOL_HTTP;
    options.bucket_options.access_key = akCopy.data();
    options.bucket_options.secret_access_key = secretCopy.data();
    options.bucket_options.token = token ? tokenCopy.data() : nullptr;
    // The default windows: a loaded machine may hold a handshake or a
    // request back for seconds. Only a stall case narrows the speed window.
    return options;
  }

  // Starts one put and blocks until it is over, which is why the handler and defaults can live on
  // the stack. The key is taken by value because the C interface wants a writable char pointer.
  // Props or encryption left out are replaced by initialised defaults and a zeroed structure.
  void Put(const obs_options& options, std::string key, Upload& up, obs_put_properties* props = nullptr,
           obs_encryption_params* encryption = nullptr) {
    obs_put_properties defaults;
    init_put_properties(&defaults);
    obs_encryption_params zero{};
    obs_put_object_handler handler{{OnProperties, OnComplete}, OnData, OnProgress};
    put_object(&options, key.data(), up.body.size(), props ? props : &defaults, encryption ? encryption : &zero,
               &handler, &up);
  }

  // Declared before storage, which is built on it. Members are destroyed in reverse order, so the
  // server outlives the storage.
  LoopbackServer server;
  Storage storage{server};
  std::string host, secretCopy, tokenCopy;
  std::string akCopy = kAk, bucketCopy = kBucket;
};

TEST_F(ObsPutTest, SignedPutStoresTheObjectAndReportsProgress) {
  Upload up;
  // 3145745 bytes: the odd 17 make the body end in a partial piece, whatever power of two the
  // transfer buffer has.
  up.body = RandomBytes(3 * 1024 * 1024 + 17);
  obs_put_properties props;
  init_put_properties(&props);
  props.canned_acl = OBS_CANNED_ACL_PRIVATE;
  props.storage_class = OBS_STORAGE_CLASS_STANDARD;
  // Mixes non-ASCII text, a space and characters with a meaning in URLs. The object must turn up
  // under this very key, so the encoding used in the request and in its signature have to agree.
  const std::string key = "file/目录 a+b&c=d%.bin";
  Put(Options(), key, up, &props);

  EXPECT_EQ(up.status, OBS_STATUS_OK) << obs_get_status_name(up.status) << " " << up.errorCode;
  EXPECT_EQ(up.completes, 1);
  EXPECT_EQ(up.propertiesCalls, 1);
  // The test storage's ETag is the first 32 characters of the body's Sha256 text, inside quotes
  // that belong to the value.
  EXPECT_EQ(up.etag, "\"" + Sha256(up.body).substr(0, 32) + "\"");
  const auto objects = storage.objects();
  ASSERT_EQ(objects.count(key), 1u);
  EXPECT_TRUE(objects.at(key) == up.body);
  const auto headers = storage.headers().at(key);
  EXPECT_EQ(headers.find("x-amz-storage-class")->second, "STANDARD");
  EXPECT_EQ(headers.find("Content-Type")->second, "application/octet-stream");
  // The private ACL is not sent as a header, although the properties ask for it.
  EXPECT_EQ(headers.count("x-amz-acl"), 0u);

  ASSERT_FALSE(up.progress.empty());
  // Strictly increasing: reporting the same count twice would fail as well.
  for (size_t i = 1; i < up.progress.size(); ++i) EXPECT_GT(up.progress[i].first, up.progress[i - 1].first);
  const std::pair<uint64_t, uint64_t> whole{up.body.size(), up.body.size()};
  EXPECT_EQ(up.progress.back(), whole);
}

TEST_F(ObsPutTest, EmptyObjectNeedsNoDataCallback) {
  Upload up;
  obs_options options = Options();
  // Null data and progress callbacks, properties and encryption are all accepted here, since a
  // size of 0 leaves nothing to read.
  obs_put_object_handler handler{{OnProperties, OnComplete}, nullptr, nullptr};
  std::string key = "file/empty";
  put_object(&options, key.data(), 0, nullptr, nullptr, &handler, &up);
  EXPECT_EQ(up.status, OBS_STATUS_OK);
  EXPECT_EQ(up.completes, 1);
  EXPECT_EQ(storage.objects().at(key), "");
}

// As the vendor's SDK does, puts to one storage keep their connection open
// for the next; a connection that broke is not used again.
TEST_F(ObsPutTest, PutsOneAfterAnotherReuseTheirConnection) {
  for (int i = 0; i < 3; ++i) {
    Upload up;
    up.body = RandomBytes(64 * 1024);
    Put(Options(), "file/reused" + std::to_string(i), up);
    EXPECT_EQ(up.status, OBS_STATUS_OK) << obs_get_status_name(up.status);
  }
  // Each new connection would come from a client port of its own, so a single port means the three
  // puts shared one.
  EXPECT_EQ(storage.peerPorts().size(), 1u);

  Upload dropped;
  dropped.body = RandomBytes(1024 * 1024);
  // This key makes the storage drop the connection, so the next put must not pick up the broken
  // one that was kept open.
  Put(Options(), "fault/drop", dropped);
  EXPECT_NE(dropped.status, OBS_STATUS_OK);
  Upload after;
  after.body = RandomBytes(64 * 1024);
  Put(Options(), "file/after", after);
  EXPECT_EQ(after.status, OBS_STATUS_OK) << obs_get_status_name(after.status);
  EXPECT_TRUE(storage.objects().at("file/after") == after.body);
}

// Each fault ends the put once with its status, and nothing is stored.
TEST_F(ObsPutTest, FaultsMapOntoStatusesAndCompleteOnce) {
  // Started only to be given a free port, then stopped, so that a connect to that port is refused.
  LoopbackServer closed;
  ASSERT_TRUE(closed.Start());
  std::string closedHost = "127.0.0.1:" + std::to_string(closed.port());
  closed.server().stop();

  struct Case {
    const char* name;
    std::string key;
    std::string secret;
    const char* token;
    size_t bodySize;
    size_t abortAfter;
    obs_status propertiesAnswer;
    bool closedPort;
    obs_status expected;
    const char* errorCode;
  };
  const size_t none = std::string::npos;
  // Keys under "fault/" pick a failure the storage acts out. With the other keys the failure comes
  // from the credentials, the port or a callback.
  const Case cases[] = {
      {"scripted 403", "fault/403", kSk, kToken, 1000, none, OBS_STATUS_OK, false, OBS_STATUS_SignatureDoesNotMatch,
       "SignatureDoesNotMatch"},
      {"wrong secret", "file/a", "other-secret", kToken, 1000, none, OBS_STATUS_OK, false,
       OBS_STATUS_SignatureDoesNotMatch, "SignatureDoesNotMatch"},
      {"no token", "file/b", kSk, nullptr, 1000, none, OBS_STATUS_OK, false, OBS_STATUS_SignatureDoesNotMatch,
       "InvalidToken"},
      {"500", "fault/500", kSk, kToken, 1000, none, OBS_STATUS_OK, false, OBS_STATUS_ServerInternalError,
       "InternalError"},
      {"503 slow down", "fault/503", kSk, kToken, 1000, none, OBS_STATUS_OK, false, OBS_STATUS_SlowDown, "SlowDown"},
      {"stall", "fault/stall", kSk, kToken, 1000, none, OBS_STATUS_OK, false, OBS_STATUS_ConnectionFailed, ""},
      {"dropped mid-body", "fault/drop", kSk, kToken, 8 << 20, none, OBS_STATUS_OK, false, OBS_STATUS_ConnectionFailed,
       ""},
      {"closed port", "file/c", kSk, kToken, 1000, none, OBS_STATUS_OK, true, OBS_STATUS_FailedToConnect, ""},
      {"read callback aborts", "file/d", kSk, kToken, 4 << 20, 1 << 20, OBS_STATUS_OK, false, OBS_STATUS_Interrupted,
       ""},
      {"properties refused", "file/e", kSk, kToken, 1000, none, OBS_STATUS_Interrupted, false, OBS_STATUS_Interrupted,
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Upload up;
    up.body = RandomBytes(c.bodySize);
    up.abortAfter = c.abortAfter;
    up.propertiesAnswer = c.propertiesAnswer;
    obs_options options = Options(c.secret, c.token);
    // Points into closedHost, which outlives the put. Options is called anew for each case, so the
    // change does not carry over.
    if (c.closedPort) options.bucket_options.host_name = closedHost.data();
    // Shortens the wait for the stalled case only. A window this narrow could end the other puts
    // early on a slow machine.
    if (c.key == std::string("fault/stall")) options.request_options.speed_time = 1;
    const auto started = std::chrono::steady_clock::now();
    Put(options, c.key, up);
    // A stall is noticed once curl's speed window (a few seconds) has emptied.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(15));
    EXPECT_EQ(up.completes, 1);
    EXPECT_EQ(up.status, c.expected) << obs_get_status_name(up.status);
    EXPECT_EQ(up.errorCode, c.errorCode);
    // The error details never carry the credential the storage echoed.
    EXPECT_EQ(up.errorText.find(kAk), std::string::npos);
    // The secret is looked for in every text of the error, which is why OnComplete joins them all.
    EXPECT_EQ(up.errorText.find(kSk), std::string::npos);
    // The properties callback runs on the storage's answer, when the object may already be stored,
    // so a refusal there says nothing about what was kept.
    if (c.propertiesAnswer == OBS_STATUS_OK) {
      EXPECT_EQ(storage.objects().count(c.key), 0u);
    }
  }
  storage.Release();
}

// The caller's interrupt ends a put whose transfer stalls, while the storage
// takes no more of the body or while it keeps back its answer, long before
// curl's speed window would, with one completion.
TEST_F(ObsPutTest, InterruptEndsAStalledPutPromptly) {
  // storageReads is how much of the body the storage takes before it stalls. 24 MiB with 0 read is
  // meant to overfill the socket buffers, so the put sticks while sending. 1000 bytes with
  // SIZE_MAX go out whole, and the put sticks waiting for the answer.
  struct Case {
    const char* name;
    size_t bodySize;
    size_t storageReads;
  } cases[] = {
      {"storage reads none of the body", 24 << 20, 0},
      {"storage holds back the answer", 1000, SIZE_MAX},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The read limit becomes part of the key, so each case stalls under a name of its own, such as
    // "file/stall-0".
    const std::string key = std::string("file/stall-") + std::to_string(c.storageReads);
    storage.Stall(key, c.storageReads);
    Upload up;
    std::atomic<bool> interrupt{false};
    up.interrupt = &interrupt;
    up.body.assign(c.bodySize, 'x');
    obs_options options = Options();
    // Moves the speed window far beyond the 5 seconds allowed below, so only the interrupt can end
    // the put in time.
    options.request_options.speed_time = 60;
    // A lambda without captures converts to the plain function pointer the options need. It finds
    // the flag through the callback data, the same Upload that Put passes on.
    options.interrupt_callback = [](void* data) { return static_cast<Upload*>(data)->interrupt->load() ? 1 : 0; };
    // Read before the thread starts. Read later, it might already include this stall, and the wait
    // below would see no change.
    const int stalledBefore = storage.stalled();
    std::thread putter([&] { Put(options, key, up); });
    tavro_test::Eventually([&] { return storage.stalled() != stalledBefore; });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // let the socket buffers fill
    const auto stoppedAt = std::chrono::steady_clock::now();
    // From here the put has to notice the flag by itself, as no data is moving that would call
    // OnData or OnProgress.
    interrupt = true;
    // The join comes before any look at up, whose fields other than the flag are written by the
    // putting thread without a lock.
    putter.join();
    EXPECT_LT(std::chrono::steady_clock::now() - stoppedAt, std::chrono::seconds(5));
    EXPECT_EQ(up.completes, 1);
    EXPECT_EQ(up.status, OBS_STATUS_Interrupted) << obs_get_status_name(up.status);
    if (c.storageReads == 0) {
      // Part of the body was never asked for, which proves that the put was still sending when it
      // was stopped.
      EXPECT_LT(up.offset, up.body.size());
    }
  }
  EXPECT_TRUE(storage.objects().empty());
  storage.Release();
}

// Bad arguments are still reported through the completion callback, exactly once, so a caller can
// rely on it for refusals too.
TEST_F(ObsPutTest, RefusesBadArgumentsWithoutARequest) {
  obs_encryption_params encryption{};
  // A type other than zero asks for encryption, which the put turns down. The zeroed structure Put
  // uses by default does not.
  encryption.encryption_type = 1;
  std::string empty;
  struct Case {
    const char* name;
    std::string key;
    bool noBucket;
    bool noSecret;
    bool encrypt;
  } cases[] = {
      {"empty key", "", false, false, false},
      {"long key", std::string(2000, 'k'), false, false, false},
      {"no bucket", "file/x", true, false, false},
      {"no secret", "file/x", false, true, false},
      {"encryption asked", "file/x", false, false, true},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    Upload up;
    up.body = "abc";
    obs_options options = Options();
    if (c.noBucket) options.bucket_options.bucket_name = empty.data();
    if (c.noSecret) options.bucket_options.secret_access_key = nullptr;
    Put(options, c.key, up, nullptr, c.encrypt ? &encryption : nullptr);
    EXPECT_EQ(up.completes, 1);
    EXPECT_EQ(up.status, OBS_STATUS_InvalidParameter);
    // The data callback was never asked for a byte, so the refusal came before any body was sent.
    EXPECT_EQ(up.offset, 0u);
  }
  EXPECT_TRUE(storage.objects().empty());
}

// https checks peer and host against the trusted store, which a test may
// replace through TAVRO_CA_BUNDLE.
TEST_F(ObsPutTest, HttpsVerifiesTheStorage) {
  // Declared first so that the directory outlives the certificates and servers built from it.
  tavro_test::TempDir certDir;
  tavro_test::TestCertificate good("IP:127.0.0.1", certDir.path() / "good.pem");
  tavro_test::TestCertificate otherHost("DNS:other.invalid", certDir.path() / "other.pem");
  LoopbackServer tlsGood(std::make_unique<httplib::SSLServer>(good.cert, good.key));
  LoopbackServer tlsOther(std::make_unique<httplib::SSLServer>(otherHost.cert, otherHost.key));
  Storage goodStorage(tlsGood), otherStorage(tlsOther);
  ASSERT_TRUE(tlsGood.Start());
  ASSERT_TRUE(tlsOther.Start());
  struct Case {
    const char* name;
    LoopbackServer* server;
    const char* bundle;
    obs_status expected;
  } cases[] = {
      {"unknown issuer", &tlsGood, nullptr, OBS_STATUS_ServerFailedVerification},
      {"trusted", &tlsGood, "good.pem", OBS_STATUS_OK},
      {"certificate for another host", &tlsOther, "other.pem", OBS_STATUS_ServerFailedVerification},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The variable belongs to the whole process, so each case sets or clears it and none inherits
    // the bundle of the one before.
    if (c.bundle)
      setenv("TAVRO_CA_BUNDLE", (certDir.path() / c.bundle).c_str(), 1);
    else
      unsetenv("TAVRO_CA_BUNDLE");
    // Options takes its pointer from host, so host has to change before the call.
    host = "127.0.0.1:" + std::to_string(c.server->port());
    obs_options options = Options();
    options.bucket_options.protocol = OBS_PROTOCOL_HTTPS;
    // A loaded machine may take seconds over a handshake; no time limit may
    // decide the case (one that cuts the handshake short is a connect
    // failure, see below).
    options.request_options.connect_time = 120;
    options.request_options.speed_time = 120;
    Upload up;
    up.body = "secure bytes";
    Put(options, "file/tls", up);
    EXPECT_EQ(up.completes, 1);
    EXPECT_EQ(up.status, c.expected) << obs_get_status_name(up.status);
  }
  // Later tests in this process must not find the variable still set.
  unsetenv("TAVRO_CA_BUNDLE");
  EXPECT_EQ(goodStorage.objects().at("file/tls"), "secure bytes");
  EXPECT_TRUE(otherStorage.objects().empty());
}

// The connect time covers the TLS handshake: one that gets no answer within
// it ends the put as a connect failure, before any certificate is seen.
TEST_F(ObsPutTest, HandshakeCutShortByTheConnectTimeIsAConnectFailure) {
  // Listening but never accepting: the TCP connect completes in the kernel,
  // the client's hello is never answered.
  const int listener = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  // The port stays 0, so the kernel picks a free one at bind, and getsockname reads it back.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), length), 0);
  ASSERT_EQ(listen(listener, 4), 0);
  ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
  host = "127.0.0.1:" + std::to_string(ntohs(address.sin_port));
  obs_options options = Options();
  options.bucket_options.protocol = OBS_PROTOCOL_HTTPS;
  // One second is enough: the TCP connect succeeds at once and the wait for the handshake uses up
  // the rest.
  options.request_options.connect_time = 1;
  Upload up;
  up.body = "secure bytes";
  Put(options, "file/tls", up);
  // Closed only after the put. Closed earlier, the connect would be refused and the same status
  // would come from a different cause.
  close(listener);
  EXPECT_EQ(up.completes, 1);
  EXPECT_EQ(up.status, OBS_STATUS_FailedToConnect) << obs_get_status_name(up.status);
}

TEST(ObsStatusTest, NamesOfStatuses) {
  // The last entry is a number without a name of its own, which must give "Unknown" and not a null
  // pointer.
  const std::pair<obs_status, const char*> cases[] = {
      {OBS_STATUS_OK, "OK"},
      {OBS_STATUS_Interrupted, "Interrupted"},
      {OBS_STATUS_SignatureDoesNotMatch, "SignatureDoesNotMatch"},
      {OBS_STATUS_SlowDown, "SlowDown"},
      {static_cast<obs_status>(5), "Unknown"},
  };
  for (const auto& [status, name] : cases) EXPECT_STREQ(obs_get_status_name(status), name);
}

}  // namespace
