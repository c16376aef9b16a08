/*
 * Builds the Authorization value of an S3 request with AWS signature version 4, using OpenSSL for
 * the hashes. SignRequest lays the request out as canonical text, hashes it with Sha256Hex, and
 * signs that hash with a key derived through a chain of HmacSha256 calls. A failed digest or HMAC
 * comes back as an empty string. No state is kept between calls.
 */
#include "obs_signer.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <cstring>

namespace obs_internal {
namespace {

std::string Hex(const unsigned char* data, size_t size) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(size * 2);
  for (size_t i = 0; i < size; ++i) {
    out += digits[data[i] >> 4];
    out += digits[data[i] & 15];
  }
  return out;
}

// HMAC-SHA256 of data under key; false when OpenSSL refused.
bool HmacSha256(const std::string& key, const std::string& data, std::string& out) {
  // Drops errors that earlier calls left in this thread's OpenSSL queue, so what is there
  // afterwards comes from this call.
  ERR_clear_error();
  EVP_MAC* mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
  if (!mac) return false;
  EVP_MAC_CTX* ctx = EVP_MAC_CTX_new(mac);
  char digest[] = "SHA256";
  OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string("digest", digest, 0), OSSL_PARAM_construct_end()};
  unsigned char result[EVP_MAX_MD_SIZE];
  size_t length = 0;
  // The && chain stops at the first failure, including a null ctx, and both frees below still run.
  // out is written only on success.
  const bool ok = ctx &&
                  EVP_MAC_init(ctx, reinterpret_cast<const unsigned char*>(key.data()), key.size(), params) == 1 &&
                  EVP_MAC_update(ctx, reinterpret_cast<const unsigned char*>(data.data()), data.size()) == 1 &&
                  EVP_MAC_final(ctx, result, &length, sizeof result) == 1;
  EVP_MAC_CTX_free(ctx);
  EVP_MAC_free(mac);
  if (ok) out.assign(reinterpret_cast<char*>(result), length);
  OPENSSL_cleanse(result, sizeof result);
  return ok;
}

bool Unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

std::string Trim(const std::string& value) {
  const size_t first = value.find_first_not_of(" \t");
  // A value of only blanks has no first character to keep, and the substr arithmetic below would
  // not hold for npos.
  if (first == std::string::npos) return {};
  return value.substr(first, value.find_last_not_of(" \t") - first + 1);
}

}  // namespace

std::string UriEncodePath(const std::string& path) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  // Taking each byte as unsigned keeps c >> 4 within 0 to 15 for bytes above 0x7F. A space (0x20)
  // becomes %20, and "a b/c" becomes "a%20b/c".
  for (unsigned char c : path) {
    if (Unreserved(c) || c == '/') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += digits[c >> 4];
      out += digits[c & 15];
    }
  }
  return out;
}

std::string Sha256Hex(const std::string& data) {
  ERR_clear_error();
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(data.data(), data.size(), digest, &length, EVP_sha256(), nullptr) != 1) return {};
  return Hex(digest, length);
}

std::string AmzDate(std::time_t when) {
  std::tm utc{};
  gmtime_r(&when, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y%m%dT%H%M%SZ", &utc);
  return text;
}

std::string SignRequest(const SignInput& in) {
  std::string canonicalHeaders;
  std::string signedHeaders;
  // The map iterates in name order, which the signature requires, and both strings must list the
  // same names in that order.
  for (const auto& [name, value] : in.headers) {
    canonicalHeaders += name + ":" + Trim(value) + "\n";
    signedHeaders += (signedHeaders.empty() ? "" : ";") + name;
  }
  // The empty line after the URI is the place of the query string, so the signature covers a
  // request without one.
  const std::string canonicalRequest =
      in.method + "\n" + in.canonicalUri + "\n\n" + canonicalHeaders + "\n" + signedHeaders + "\n" + in.payloadHash;
  const std::string amzDate = AmzDate(in.when);
  // The first eight characters are the date: "19700101T000000Z" gives "19700101".
  const std::string day = amzDate.substr(0, 8);
  const std::string scope = day + "/" + in.region + "/s3/aws4_request";
  const std::string requestHash = Sha256Hex(canonicalRequest);
  if (requestHash.empty()) return {};
  const std::string stringToSign = "AWS4-HMAC-SHA256\n" + amzDate + "\n" + scope + "\n" + requestHash;

  std::string key = "AWS4" + in.secretKey;
  std::string step;
  bool ok = true;
  // Each result is the key of the next HMAC. The last part is the string to sign, so after the
  // loop key holds the signature.
  for (const std::string& part : {day, in.region, std::string("s3"), std::string("aws4_request"), stringToSign}) {
    ok = HmacSha256(key, part, step);
    OPENSSL_cleanse(key.data(), key.size());
    if (!ok) break;
    // The wiped old key moves into step, so no earlier key stays readable there.
    key.swap(step);
  }
  if (!ok) return {};
  const std::string signature = Hex(reinterpret_cast<const unsigned char*>(key.data()), key.size());
  OPENSSL_cleanse(key.data(), key.size());
  return "AWS4-HMAC-SHA256 Credential=" + in.accessKey + "/" + scope + ", SignedHeaders=" + signedHeaders +
         ", Signature=" + signature;
}

}  // namespace obs_internal
