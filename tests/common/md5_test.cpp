/*
 * Tests the MD5 class against published digests and against OpenSSL, feeding it whole strings,
 * pieces and file streams. Digest is the one-call path through the class that the piecewise and
 * stream tests take as their reference, so its own agreement with OpenSSL matters to them too.
 * Pattern supplies the data for lengths around the block boundaries.
 */
#include "common/commonfun/MD5.h"

#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/evp.h>

#include <fstream>
#include <string>
#include <vector>

#include "support/TempDir.h"

namespace {

std::string Digest(const std::string& data) {
  MD5 md5;
  md5.Update(data.data(), data.size());
  return md5.HexDigest();
}

// Bytes whose values do not repeat with the 64-byte block length.
std::string Pattern(size_t n) {
  std::string s(n, '\0');
  // The values repeat after 251 bytes, which is no multiple of 64, so neighbouring blocks differ.
  // The first bytes are 7, 138 and 18 (269 % 251).
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + 7) % 251);
  return s;
}

TEST(MD5Test, Rfc1321Suite) {
  const struct {
    const char* input;
    const char* digest;
  } cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const auto& c : cases) EXPECT_EQ(Digest(c.input), c.digest) << '"' << c.input << '"';
}

// Independent reference for Digest. OpenSSL reports the digest length in len, and only that many
// bytes of the larger buffer are turned into hex.
std::string OpenSslDigest(const std::string& data) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  ERR_clear_error();
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  EVP_DigestInit_ex(ctx, EVP_md5(), nullptr);
  EVP_DigestUpdate(ctx, data.data(), data.size());
  EVP_DigestFinal_ex(ctx, out, &len);
  EVP_MD_CTX_free(ctx);
  static const char kHex[] = "0123456789abcdef";
  std::string hex;
  for (unsigned i = 0; i < len; ++i) {
    // The high half goes first, so byte 0xd4 is written as "d4".
    hex += kHex[out[i] >> 4];
    hex += kHex[out[i] & 15];
  }
  return hex;
}

TEST(MD5Test, AgreesWithOpenSslOverManyLengths) {
  const std::string data = Pattern(5000);
  // Each length from 0 to 300 meets every possible fill of the last 64-byte block several times.
  for (size_t n = 0; n <= 300; ++n) ASSERT_EQ(Digest(data.substr(0, n)), OpenSslDigest(data.substr(0, n))) << n;
  EXPECT_EQ(Digest(data), OpenSslDigest(data));
  EXPECT_EQ(Digest(std::string(1000000, 'a')), "7707d6ae4e027c70eea2a935c2296f21");
}

TEST(MD5Test, PiecewiseFeedingMatchesOnePiece) {
  MD5 bytewise;
  for (char ch : std::string("abc")) bytewise.Update(&ch, 1);
  EXPECT_EQ(bytewise.HexDigest(), "900150983cd24fb0d6963f7d28e17f72");

  // Splits that land before, on and across block and padding boundaries.
  const std::string data = Pattern(1000);
  const std::string whole = Digest(data);
  // Padding takes one byte plus an 8-byte length, so 55 bytes still fit one block (55 + 1 + 8 =
  // 64) while 56 need a second. 119 and 120 repeat this one block later.
  for (size_t split : {0, 1, 55, 56, 57, 63, 64, 65, 119, 120, 128, 999, 1000}) {
    MD5 md5;
    md5.Update(data.data(), split);
    // An empty piece with a null pointer must leave the state unchanged.
    md5.Update(nullptr, 0);
    md5.Update(data.data() + split, data.size() - split);
    EXPECT_EQ(md5.HexDigest(), whole) << "split at " << split;
  }
}

TEST(MD5Test, HexDigestIsRepeatableAndFeedingContinues) {
  MD5 md5;
  md5.Update("abc", 3);
  EXPECT_EQ(md5.HexDigest(), "900150983cd24fb0d6963f7d28e17f72");
  EXPECT_EQ(md5.HexDigest(), "900150983cd24fb0d6963f7d28e17f72");
  // These 23 letters complete the alphabet, so the digest must equal the published one for a to z.
  md5.Update("defghijklmnopqrstuvwxyz", 23);
  EXPECT_EQ(md5.HexDigest(), "c3fcd3d76192e4007dfb496cca67e13b");

  // A digest taken while 56 or more bytes of a block wait in the buffer must
  // not spoil those bytes for the next digest.
  const std::string data = Pattern(300);
  for (size_t first : {55, 56, 60, 63, 64, 120, 127}) {
    MD5 partial;
    partial.Update(data.data(), first);
    EXPECT_EQ(partial.HexDigest(), Digest(data.substr(0, first)));
    partial.Update(data.data() + first, data.size() - first);
    EXPECT_EQ(partial.HexDigest(), Digest(data)) << "digest after " << first << " bytes";
  }
}

TEST(MD5Test, StreamDigestCoversWholeFile) {
  tavro_test::TempDir dir;
  for (size_t size : {size_t(0), size_t(10240), size_t(10241), size_t(3 * 10240 + 17)}) {
    const auto path = dir.path() / ("f" + std::to_string(size) + ".bin");
    const std::string content = Pattern(size);
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before it is read back.
    std::ofstream(path, std::ios::binary).write(content.data(), content.size());

    std::ifstream in(path, std::ios::binary);
    MD5 md5;
    md5.Update(in);
    // Update on a stream reads to the end and also closes it.
    EXPECT_FALSE(in.is_open()) << size;
    EXPECT_EQ(md5.HexDigest(), Digest(content)) << size;
  }
}

TEST(MD5Test, FailedStreamGivesDigestOfNoInput) {
  tavro_test::TempDir dir;
  std::ifstream missing(dir.path() / "missing.bin", std::ios::binary);
  MD5 md5;
  md5.Update(missing);
  EXPECT_EQ(md5.HexDigest(), "d41d8cd98f00b204e9800998ecf8427e");

  // Bytes fed before a failed stream are kept.
  md5.Update("abc", 3);
  md5.Update(missing);
  EXPECT_EQ(md5.HexDigest(), "900150983cd24fb0d6963f7d28e17f72");
}

}  // namespace
