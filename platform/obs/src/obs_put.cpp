// put_object over libcurl: one signed PUT per call, the body pulled from the
// caller's data callback, the outcome mapped onto obs_status; connections are
// kept open between puts.
#include <arpa/inet.h>
#include <curl/curl.h>
#include <obs_sdk.h>
#include <openssl/crypto.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>
#include <vector>

#include "obs_signer.h"

namespace {

// A test may point the trusted CA bundle elsewhere.
constexpr char kCaBundleVariable[] = "TAVRO_CA_BUNDLE";
// A longer error reply is cut off here, which bounds the memory a put can take.
constexpr size_t kMaxErrorBody = 64 * 1024;
// Counted in bytes, so a key with multi-byte UTF-8 characters reaches the limit with fewer
// characters.
constexpr size_t kMaxKeyLength = 1024;
// Typed long because curl_easy_setopt takes its value through variable arguments and reads a long
// for this option.
constexpr long kUploadBufferSize = 512 * 1024;

constexpr size_t kMaxIdleHandles = 32;

std::once_flag g_curlInit;
// Written inside call_once and read after it, which orders the accesses between threads without a
// further lock.
CURLcode g_curlInitResult = CURLE_OK;

// Idle curl handles kept between puts: each keeps its open connections, so
// puts to the same storage host reuse them as the vendor's SDK does (curl
// reuses one only when host, port and TLS settings match). A handle serves one
// put at a time; its options are reset before each. Never freed: curl's
// global state lives until the process ends.
class HandlePool {
 public:
  CURL* Take() {
    {
      std::lock_guard<std::mutex> guard(m_lock);
      if (!m_idle.empty()) {
        // The handle used last goes out first, as its connections are the least likely to have
        // been closed by the server.
        CURL* curl = m_idle.back();
        m_idle.pop_back();
        // The reset drops the options, among them pointers to the previous put's state, but keeps
        // open connections and the DNS cache.
        curl_easy_reset(curl);
        return curl;
      }
    }
    // Creating a handle needs no pool state, so it happens outside the lock. The result may be
    // null, which put_object checks.
    return curl_easy_init();
  }
  void Give(CURL* curl) {
    {
      std::lock_guard<std::mutex> guard(m_lock);
      if (m_idle.size() < kMaxIdleHandles) {
        m_idle.push_back(curl);
        return;
      }
    }
    // Reached when the pool is full. Closing connections can take time, so it is done after the
    // lock is released.
    curl_easy_cleanup(curl);
  }

 private:
  std::mutex m_lock;
  std::vector<CURL*> m_idle;
};

HandlePool& Handles() {
  static auto* pool = new HandlePool;
  return *pool;
}

obs_status EnsureCurl() {
  // The initialisation is tried once per process. A failure is remembered and reported to later
  // callers too, not tried again.
  std::call_once(g_curlInit, [] { g_curlInitResult = curl_global_init(CURL_GLOBAL_ALL); });
  return g_curlInitResult == CURLE_OK ? OBS_STATUS_OK : OBS_STATUS_InitCurlFailed;
}

bool Empty(const char* text) { return !text || !*text; }

// "host:9000" gives "host" and "[::1]:9000" gives "::1". An IPv6 address must be in brackets,
// since otherwise its first colon is taken for the start of the port.
std::string HostWithoutPort(const std::string& host) {
  if (!host.empty() && host[0] == '[') return host.substr(1, host.find(']') - 1);
  const size_t colon = host.find(':');
  return colon == std::string::npos ? host : host.substr(0, colon);
}

bool IsAddressHost(const std::string& host) {
  const std::string name = HostWithoutPort(host);
  unsigned char buffer[16];
  return name == "localhost" || inet_pton(AF_INET, name.c_str(), buffer) == 1 ||
         inet_pton(AF_INET6, name.c_str(), buffer) == 1;
}

// "svc.<region>.domain.tld" names its region; anything else signs for the
// default region.
std::string RegionOf(const obs_bucket_context& bucket) {
  // An explicit region wins over anything the host name suggests.
  if (!Empty(bucket.region)) return bucket.region;
  const std::string name = HostWithoutPort(bucket.host_name);
  if (IsAddressHost(name)) return "us-east-1";
  std::vector<std::string> labels;
  for (size_t start = 0;;) {
    const size_t dot = name.find('.', start);
    // For the last label dot is npos, and the oversized length simply takes the rest of the name.
    labels.push_back(name.substr(start, dot - start));
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  // "svc.eu-1.example.com" has four labels and yields "eu-1"; "storage.example.com" has three and
  // yields the default.
  return labels.size() >= 4 ? labels[1] : "us-east-1";
}

// Null means that Run sends no ACL header. That is the case for the private ACL and for values
// outside the enum.
const char* AclName(obs_canned_acl acl) {
  switch (acl) {
    case OBS_CANNED_ACL_PUBLIC_READ:
      return "public-read";
    case OBS_CANNED_ACL_PUBLIC_READ_WRITE:
      return "public-read-write";
    case OBS_CANNED_ACL_AUTHENTICATED_READ:
      return "authenticated-read";
    default:
      return nullptr;
  }
}

const char* StorageClassName(obs_storage_class storageClass) {
  switch (storageClass) {
    case OBS_STORAGE_CLASS_INFREQUENT:
      return "STANDARD_IA";
    case OBS_STORAGE_CLASS_STANDARD:
      return "STANDARD";
    case OBS_STORAGE_CLASS_ARCHIVE:
      return "GLACIER";
    default:
      return nullptr;
  }
}

// The test covers the raw bytes, padding included, so a caller should clear the whole block with
// memset and not just set its fields to zero.
bool IsZeroBlock(const obs_encryption_params* params) {
  if (!params) return true;
  const auto* bytes = reinterpret_cast<const unsigned char*>(params);
  return std::all_of(bytes, bytes + sizeof *params, [](unsigned char b) { return b == 0; });
}

// The text of one element of the error reply, or empty.
std::string XmlElement(const std::string& xml, const std::string& name) {
  // A plain text search, not an XML parser: it takes the first element of that name written
  // without attributes and leaves entities such as &amp; undecoded.
  const std::string open = "<" + name + ">";
  const size_t start = xml.find(open);
  if (start == std::string::npos) return {};
  const size_t end = xml.find("</" + name + ">", start + open.size());
  if (end == std::string::npos) return {};
  return xml.substr(start + open.size(), end - start - open.size());
}

obs_status StatusOfErrorCode(const std::string& code) {
  // The four credential errors share one status, so a caller handles a wrong key and an expired
  // token alike.
  static const std::pair<const char*, obs_status> table[] = {
      {"SignatureDoesNotMatch", OBS_STATUS_SignatureDoesNotMatch},
      {"InvalidAccessKeyId", OBS_STATUS_SignatureDoesNotMatch},
      {"InvalidToken", OBS_STATUS_SignatureDoesNotMatch},
      {"ExpiredToken", OBS_STATUS_SignatureDoesNotMatch},
      {"AccessDenied", OBS_STATUS_AccessDenied},
      {"SlowDown", OBS_STATUS_SlowDown},
      {"InternalError", OBS_STATUS_ServerInternalError},
      {"ServiceUnavailable", OBS_STATUS_ServerInternalError},
      {"MalformedXML", OBS_STATUS_MalformedXml},
      {"MalformedPOSTRequest", OBS_STATUS_MalformedPolicy},
      {"MalformedPolicy", OBS_STATUS_MalformedPolicy},
      {"MethodNotAllowed", OBS_STATUS_MethodNotAllowed},
      {"NoSuchBucket", OBS_STATUS_NoSuchBucket},
      {"EntityTooLarge", OBS_STATUS_EntityTooLarge},
      {"InvalidArgument", OBS_STATUS_InvalidParameter},
  };
  for (const auto& [name, status] : table)
    if (code == name) return status;
  // OBS_STATUS_BUTT stands for "not in the table" and tells StatusOfHttp to fall back on the HTTP
  // status.
  return OBS_STATUS_BUTT;
}

obs_status StatusOfHttp(long http, const std::string& code) {
  if (http >= 200 && http < 300) return OBS_STATUS_OK;
  // The error code in the reply is more precise than the HTTP status, so it goes first: a 403 with
  // SignatureDoesNotMatch is not reported as AccessDenied. A 503 with the code ServiceUnavailable
  // becomes ServerInternalError, while a 503 with no known code becomes SlowDown.
  if (const obs_status named = StatusOfErrorCode(code); named != OBS_STATUS_BUTT) return named;
  switch (http) {
    case 400:
      return OBS_STATUS_InvalidParameter;
    case 403:
      return OBS_STATUS_AccessDenied;
    case 404:
      return OBS_STATUS_NoSuchBucket;
    case 405:
      return OBS_STATUS_MethodNotAllowed;
    case 413:
      return OBS_STATUS_EntityTooLarge;
    case 503:
      return OBS_STATUS_SlowDown;
    default:
      // A 502 thus counts as a server error, and a 409 or an unfollowed redirect such as 307 as
      // OBS_STATUS_HttpErrorOther.
      return http >= 500 ? OBS_STATUS_ServerInternalError : OBS_STATUS_HttpErrorOther;
  }
}

// State of one put, living on the stack of put_object and reaching the curl callbacks as their
// user pointer. They run inside curl_easy_perform on the same thread, so it needs no lock.
struct PutState {
  CURL* curl = nullptr;
  uint64_t contentLength = 0;
  // Bytes handed to curl so far, which may run ahead of what has gone over the network; Progress
  // reports curl's own count instead.
  uint64_t sent = 0;
  uint64_t lastProgress = 0;
  obs_put_object_handler* handler = nullptr;
  obs_interrupt_callback* interrupt = nullptr;
  void* callbackData = nullptr;
  bool aborted = false;                  // the caller ended the put early
  obs_status refusedBy = OBS_STATUS_OK;  // what the properties callback answered
  // Set at the end of the final response's headers, so the properties callback runs at most once
  // per put.
  bool headersDone = false;
  long http = 0;
  std::string requestId, contentType, server, etag;
  uint64_t responseLength = 0;
  int64_t lastModified = -1;
  std::string errorBody;
};

size_t ReadBody(char* buffer, size_t size, size_t count, void* user) {
  auto* put = static_cast<PutState*>(user);
  const uint64_t remaining = put->contentLength - put->sent;
  // Returning 0 tells curl that the body is complete; the caller's callback is not asked again.
  if (remaining == 0) return 0;
  // The smallest of curl's buffer, the bytes still owed and INT_MAX, as the callback counts in
  // int. With 1000 bytes announced and 900 sent, it is asked for at most 100.
  const int want = static_cast<int>(std::min<uint64_t>({size * count, remaining, INT_MAX}));
  const int got = put->handler->put_object_data_callback(want, buffer, put->callbackData);
  // The announced length is already in the request, so a body that ends early cannot be completed
  // and the put is ended. A count above want is refused too, which keeps sent from passing
  // contentLength.
  if (got <= 0 || got > want) {
    put->aborted = true;
    return CURL_READFUNC_ABORT;
  }
  put->sent += static_cast<uint64_t>(got);
  return static_cast<size_t>(got);
}

// Curl calls this at least about once a second even when no byte moves, so
// it is where a stalled put hears that its caller wants it ended.
int Progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t uploaded) {
  auto* put = static_cast<PutState*>(user);
  const auto now = static_cast<uint64_t>(uploaded);
  // Reports just when the count has changed, since curl also calls this while nothing moves. A put
  // with an empty body reports no progress.
  if (put->handler->progress_callback && now != put->lastProgress && put->contentLength > 0) {
    put->lastProgress = now;
    put->handler->progress_callback(now, put->contentLength, put->callbackData);
  }
  if (put->interrupt && put->interrupt(put->callbackData)) {
    put->aborted = true;
    // A non-zero return makes curl end the transfer; the flag set before it lets Run report the
    // caller's decision instead of a network error.
    return 1;
  }
  return 0;
}

std::string HeaderValue(const std::string& line, const char* name) {
  const size_t length = std::strlen(name);
  // The name is compared without regard to case, as HTTP requires. The colon test keeps "Server"
  // from matching "Server-Timing", and the size test before it makes line[length] a valid index.
  if (line.size() <= length || strncasecmp(line.c_str(), name, length) != 0 || line[length] != ':') return {};
  std::string value = line.substr(length + 1);
  const size_t first = value.find_first_not_of(" \t");
  const size_t last = value.find_last_not_of(" \t\r\n");
  // A header with a blank value gives an empty string, which ReadHeader treats like a missing
  // header. Quotes, as around an ETag, are kept.
  return first == std::string::npos ? std::string() : value.substr(first, last - first + 1);
}

// Collects the final response's headers; at their end hands a successful
// response's properties to the caller, who may stop the put there.
size_t ReadHeader(char* data, size_t size, size_t count, void* user) {
  auto* put = static_cast<PutState*>(user);
  const std::string line(data, size * count);
  // Each response opens with a status line. Clearing here keeps the headers of an interim 100
  // Continue out of the final response's properties.
  if (line.rfind("HTTP/", 0) == 0) {
    put->requestId.clear(), put->contentType.clear(), put->server.clear(), put->etag.clear();
    put->responseLength = 0, put->lastModified = -1;
    return size * count;
  }
  if (line != "\r\n" && line != "\n") {
    if (auto v = HeaderValue(line, "x-amz-request-id"); !v.empty()) put->requestId = v;
    if (auto v = HeaderValue(line, "Content-Type"); !v.empty()) put->contentType = v;
    if (auto v = HeaderValue(line, "Server"); !v.empty()) put->server = v;
    if (auto v = HeaderValue(line, "ETag"); !v.empty()) put->etag = v;
    if (auto v = HeaderValue(line, "Content-Length"); !v.empty())
      put->responseLength = std::strtoull(v.c_str(), nullptr, 10);
    // curl_getdate gives -1 for a date it cannot read, the same value that stands for "not given".
    if (auto v = HeaderValue(line, "Last-Modified"); !v.empty()) put->lastModified = curl_getdate(v.c_str(), nullptr);
    return size * count;
  }
  long http = 0;
  curl_easy_getinfo(put->curl, CURLINFO_RESPONSE_CODE, &http);
  if (http < 200 || put->headersDone) return size * count;  // an interim 100 Continue
  put->headersDone = true;
  put->http = http;
  // For a refusal the caller is not asked; Run builds the error details from the reply's body
  // instead.
  if (http >= 300 || !put->handler->response_handler.properties_callback) return size * count;
  // The pointers refer to strings in PutState, so the callback must copy what it wants to keep.
  const obs_response_properties properties{put->requestId.c_str(), put->contentType.c_str(), put->responseLength,
                                           put->server.c_str(),    put->etag.c_str(),        put->lastModified};
  put->refusedBy = put->handler->response_handler.properties_callback(&properties, put->callbackData);
  // Taking fewer bytes than offered makes curl stop with a write error. Run looks at refusedBy
  // before curl's code, so the caller's own status is what comes out.
  return put->refusedBy == OBS_STATUS_OK ? size * count : 0;
}

size_t ReadReply(char* data, size_t size, size_t count, void* user) {
  auto* put = static_cast<PutState*>(user);
  // The inner min keeps the unsigned subtraction from wrapping below zero.
  const size_t room = kMaxErrorBody - std::min(kMaxErrorBody, put->errorBody.size());
  put->errorBody.append(data, std::min(room, size * count));
  // The whole chunk is reported as taken even when part was dropped. A smaller count would make
  // curl fail the transfer and hide the server's refusal.
  return size * count;
}

obs_status StatusOfCurl(CURLcode code, const PutState& put, const obs_http_request_option& limits) {
  switch (code) {
    case CURLE_OK:
      return OBS_STATUS_OK;
    case CURLE_FAILED_INIT:
      return OBS_STATUS_InitCurlFailed;
    case CURLE_OUT_OF_MEMORY:
      return OBS_STATUS_OutOfMemory;
    case CURLE_URL_MALFORMAT:
      return OBS_STATUS_InvalidParameter;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      return OBS_STATUS_NameLookupError;
    case CURLE_COULDNT_CONNECT:
    case CURLE_SSL_CONNECT_ERROR:
      return OBS_STATUS_FailedToConnect;
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_CERTPROBLEM:
      return OBS_STATUS_ServerFailedVerification;
    // Curl has a single code for three time limits, so the timings tell them apart. No connect
    // time counts as a failed connection. With a total limit of 60 seconds, an end at 60 is a
    // RequestTimeout, while a stall that ends the put at 45 is a ConnectionFailed.
    case CURLE_OPERATION_TIMEDOUT: {
      double connected = 0, total = 0;
      curl_easy_getinfo(put.curl, CURLINFO_CONNECT_TIME, &connected);
      curl_easy_getinfo(put.curl, CURLINFO_TOTAL_TIME, &total);
      if (connected <= 0) return OBS_STATUS_FailedToConnect;
      if (limits.max_connected_time > 0 && total >= limits.max_connected_time) return OBS_STATUS_RequestTimeout;
      return OBS_STATUS_ConnectionFailed;
    }
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
      return OBS_STATUS_ConnectionFailed;
    case CURLE_ABORTED_BY_CALLBACK:
    case CURLE_READ_ERROR:
      return OBS_STATUS_Interrupted;
    default:
      return OBS_STATUS_NetworkTransferError;
  }
}

// Owns the header lines for one request. Curl keeps just the pointer to the list, so this object
// must outlive curl_easy_perform.
class HeaderList {
 public:
  ~HeaderList() { curl_slist_free_all(m_list); }
  bool Add(const std::string& line) {
    // curl_slist_append copies the text. On failure it returns null and leaves the old list
    // intact, so m_list is kept for the destructor to free.
    curl_slist* next = curl_slist_append(m_list, line.c_str());
    if (next) m_list = next;
    return next != nullptr;
  }
  curl_slist* get() const { return m_list; }

 private:
  curl_slist* m_list = nullptr;
};

// The pointers in extras and details refer to the strings of this same object, so it must not be
// copied or moved once Run has filled it.
struct ErrorReply {
  std::string code, message, resource, requestId, hostId;
  obs_name_value extras[2] = {};
  obs_error_details details{};
};

obs_status Run(const obs_options& options, const std::string& key, uint64_t contentLength,
               const obs_put_properties* properties, PutState& put, ErrorReply& error) {
  const obs_bucket_context& bucket = options.bucket_options;
  const std::string host = bucket.host_name;
  const bool pathStyle = bucket.uri_style == OBS_URI_STYLE_PATH || IsAddressHost(host);
  const std::string hostHeader = pathStyle ? host : std::string(bucket.bucket_name) + "." + host;
  // The same encoded path goes into the signature and the URL; if the two differed, the server
  // would refuse the signature.
  const std::string uri =
      obs_internal::UriEncodePath((pathStyle ? "/" + std::string(bucket.bucket_name) : "") + "/" + key);
  const std::string url = (bucket.protocol == OBS_PROTOCOL_HTTP ? "http://" : "https://") + hostHeader + uri;

  obs_internal::SignInput sign;
  sign.method = "PUT";
  sign.canonicalUri = uri;
  // The body is pulled from the caller during the transfer, so its hash is not known when the
  // headers are signed. This fixed word of the S3 protocol says so.
  sign.payloadHash = "UNSIGNED-PAYLOAD";
  sign.accessKey = bucket.access_key;
  sign.secretKey = bucket.secret_access_key;
  sign.region = RegionOf(bucket);
  // Taken once, so that the x-amz-date header and the signature carry the same moment.
  sign.when = std::time(nullptr);
  // This map is both the input of the signature and the source of the header lines below, so a
  // header added here is signed and sent with the same value.
  auto& h = sign.headers;
  h["host"] = hostHeader;
  h["x-amz-content-sha256"] = sign.payloadHash;
  h["x-amz-date"] = obs_internal::AmzDate(sign.when);
  h["content-type"] =
      properties && !Empty(properties->content_type) ? properties->content_type : "application/octet-stream";
  if (!Empty(bucket.token)) h["x-amz-security-token"] = bucket.token;
  if (properties && !Empty(properties->md5)) h["content-md5"] = properties->md5;
  if (const char* acl = properties ? AclName(properties->canned_acl) : nullptr) h["x-amz-acl"] = acl;
  if (const char* sc = properties ? StorageClassName(properties->storage_class) : nullptr)
    h["x-amz-storage-class"] = sc;
  const std::string authorization = obs_internal::SignRequest(sign);
  // Clears this copy of the secret as soon as it has been used. Unlike a plain memset, the call is
  // not optimised away.
  OPENSSL_cleanse(sign.secretKey.data(), sign.secretKey.size());
  if (authorization.empty()) return OBS_STATUS_InternalError;

  HeaderList headers;
  bool listed = headers.Add("Authorization: " + authorization);
  // The && chain makes the first failure stick: once a line could not be added, no further one is
  // tried and listed stays false.
  for (const auto& [name, value] : h) listed = listed && headers.Add(name + ": " + value);
  // These two go into the list alone and not into h, so they are sent without being part of the
  // signature input.
  if (properties && !Empty(properties->cache_control))
    listed = listed && headers.Add(std::string("Cache-Control: ") + properties->cache_control);
  if (properties && !Empty(properties->content_disposition_filename))
    listed = listed && headers.Add(std::string("Content-Disposition: attachment; filename=\"") +
                                   properties->content_disposition_filename + "\"");
  if (!listed) return OBS_STATUS_OutOfMemory;

  CURL* curl = put.curl;
  const obs_http_request_option& limits = options.request_options;
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  // Keeps curl from using signals for its timeouts, which is needed when puts run on several
  // threads.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_UPLOAD, 1L);
  // With the size known, curl announces it as Content-Length instead of sending the body in
  // chunks. ReadBody must deliver exactly this many bytes.
  curl_easy_setopt(curl, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(contentLength));
  curl_easy_setopt(curl, CURLOPT_UPLOAD_BUFFERSIZE, kUploadBufferSize);
  curl_easy_setopt(curl, CURLOPT_READFUNCTION, ReadBody);
  curl_easy_setopt(curl, CURLOPT_READDATA, &put);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, ReadHeader);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &put);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, ReadReply);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &put);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, Progress);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &put);
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, static_cast<long>(limits.connect_time));
  // Works together with the time on the next line: with the defaults of init_obs_options, a put
  // that stays below 1 byte per second for 30 seconds fails.
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, static_cast<long>(limits.speed_limit));
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, static_cast<long>(limits.speed_time));
  // Zero means no total limit to curl, and negative values are raised to it.
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, static_cast<long>(std::max(0, limits.max_connected_time)));
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  // The value 2 asks for the certificate to match the host name.
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  if (const char* bundle = std::getenv(kCaBundleVariable); bundle && *bundle)
    curl_easy_setopt(curl, CURLOPT_CAINFO, bundle);

  const CURLcode code = curl_easy_perform(curl);
  // The order matters: when the caller refuses or aborts, curl reports an error as well, and the
  // caller's reason must win over it. The HTTP status counts only after curl has reported a
  // complete exchange.
  if (put.refusedBy != OBS_STATUS_OK) return put.refusedBy;
  if (put.aborted) return OBS_STATUS_Interrupted;
  if (code != CURLE_OK) return StatusOfCurl(code, put, limits);
  if (put.http >= 200 && put.http < 300) return OBS_STATUS_OK;

  error.code = XmlElement(put.errorBody, "Code");
  error.message = XmlElement(put.errorBody, "Message");
  error.resource = XmlElement(put.errorBody, "Resource");
  error.requestId = XmlElement(put.errorBody, "RequestId");
  error.hostId = XmlElement(put.errorBody, "HostId");
  error.extras[0] = {"RequestId", error.requestId.c_str()};
  error.extras[1] = {"HostId", error.hostId.c_str()};
  // The code pointer is non-null even when the reply had no code, and put_object takes it as the
  // sign that details exist.
  error.details = {error.message.c_str(), error.resource.c_str(), error.code.c_str(), 2, error.extras};
  return StatusOfHttp(put.http, error.code);
}

// Relies on put_object having checked handler for null. It runs before curl is touched, so a bad
// argument costs no connection.
obs_status Validate(const obs_options* options, const char* key, obs_put_object_handler* handler,
                    uint64_t contentLength, const obs_encryption_params* encryption) {
  if (!options) return OBS_STATUS_InvalidParameter;
  const obs_bucket_context& b = options->bucket_options;
  if (Empty(b.host_name) || Empty(b.bucket_name) || Empty(b.access_key) || Empty(b.secret_access_key))
    return OBS_STATUS_InvalidParameter;
  if (Empty(key) || std::strlen(key) > kMaxKeyLength) return OBS_STATUS_InvalidParameter;
  // An empty object needs no data callback, because ReadBody then returns before it would call
  // one.
  if (contentLength > 0 && !handler->put_object_data_callback) return OBS_STATUS_InvalidParameter;
  if (!IsZeroBlock(encryption)) return OBS_STATUS_InvalidParameter;
  return OBS_STATUS_OK;
}

}  // namespace

extern "C" {

obs_status obs_initialize(int) { return EnsureCurl(); }

// Curl's global state lives until the process ends: a put may still run on
// another thread, and a second initialisation must keep working.
void obs_deinitialize(void) {}

// Resumable uploads are not offered, so there is no checkpoint lock to set up.
obs_status initialize_break_point_lock(void) { return OBS_STATUS_OK; }
void deinitialize_break_point_lock(void) {}

void init_obs_options(obs_options* options) {
  if (!options) return;
  // Clearing first leaves host, bucket and keys null, and Validate refuses the options until the
  // caller has set them.
  std::memset(options, 0, sizeof *options);
  options->bucket_options.protocol = OBS_PROTOCOL_HTTPS;
  options->bucket_options.uri_style = OBS_URI_STYLE_VIRTUALHOST;
  options->request_options.connect_time = 10;
  options->request_options.speed_limit = 1;
  options->request_options.speed_time = 30;
  options->request_options.max_connected_time = 0;
}

// Zero selects the private ACL and the bucket's storage class, both of which send no header, and
// leaves the content type to its default.
void init_put_properties(obs_put_properties* properties) {
  if (properties) std::memset(properties, 0, sizeof *properties);
}

void put_object(const obs_options* options, char* key, uint64_t content_length, obs_put_properties* put_properties,
                obs_encryption_params* encryption_params, obs_put_object_handler* handler, void* callback_data) {
  if (!handler) return;  // nobody to tell
  // Declared outside the block below because the complete callback reads it after PutState is
  // gone.
  ErrorReply error;
  obs_status status = Validate(options, key, handler, content_length, encryption_params);
  if (status == OBS_STATUS_OK) status = EnsureCurl();
  if (status == OBS_STATUS_OK) {
    PutState put;
    put.curl = Handles().Take();
    put.contentLength = content_length;
    put.handler = handler;
    put.interrupt = options->interrupt_callback;
    put.callbackData = callback_data;
    status = put.curl ? Run(*options, key, content_length, put_properties, put, error) : OBS_STATUS_InitCurlFailed;
    // The handle goes back before the complete callback runs, so a callback that starts another
    // put can reuse the open connection.
    if (put.curl) Handles().Give(put.curl);
  }
  // Called once on each path past the handler check, including refused arguments. Details are
  // passed just when the server answered with a refusal, and they are valid only during the call.
  if (handler->response_handler.complete_callback)
    handler->response_handler.complete_callback(status, error.details.further_details ? &error.details : nullptr,
                                                callback_data);
}

}  // extern "C"
