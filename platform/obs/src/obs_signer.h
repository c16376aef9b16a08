// Request signing of the S3-compatible API, signature version 4.
#pragma once
#include <ctime>
#include <map>
#include <string>

namespace obs_internal {

// The path as it travels: each byte but the unreserved ones and '/' as %XX.
std::string UriEncodePath(const std::string& path);

// Lower-case hexadecimal SHA-256 of data; empty when the digest failed.
std::string Sha256Hex(const std::string& data);

struct SignInput {
  std::string method;
  std::string canonicalUri;                    // already encoded
  std::map<std::string, std::string> headers;  // lower-case name -> value; all are signed
  std::string payloadHash;
  std::string accessKey;
  std::string secretKey;
  std::string region;
  std::time_t when = 0;
};

// The "Authorization" value; empty when the cryptography failed.
std::string SignRequest(const SignInput& in);

// "YYYYMMDDTHHMMSSZ" of the time in UTC.
std::string AmzDate(std::time_t when);

}  // namespace obs_internal
