/*
 * Pins down the Base64 codec with fixed texts and then with random bytes. Plain encoding and
 * decoding are checked first, with the lenient and the strict sides of decoding apart. SwapBytes
 * is checked next, because EncryptText is plain Base64 followed by an exchange of characters
 * inside each group of four, and DecryptText has to undo that exchange before it decodes.
 */
#include "common/aes/Base64Codec.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace {

// The size is passed along with the data, so zero bytes inside the string are encoded like others;
// the case ff fe 00 depends on this.
std::string Encode(const std::string& s) {
  return Base64Codec::Instance().Encode(reinterpret_cast<const unsigned char*>(s.data()), static_cast<int>(s.size()));
}
std::string Decode(const std::string& s) { return Base64Codec::Decode(s.data(), static_cast<int>(s.size())); }
std::string Encrypt(const std::string& s) {
  return Base64Codec::Instance().EncryptText(reinterpret_cast<const unsigned char*>(s.data()),
                                             static_cast<int>(s.size()));
}
std::string Decrypt(const std::string& s) { return Base64Codec::DecryptText(s.c_str(), static_cast<int>(s.size())); }

TEST(Base64CodecTest, EncodesStandardBase64) {
  const struct {
    std::string plain, encoded;
  } cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {std::string("\xff\xfe\x00", 3), "//4A"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Encode(c.plain), c.encoded);
    EXPECT_EQ(Decode(c.encoded), c.plain) << c.encoded;
  }
  EXPECT_EQ(Base64Codec::Instance().Encode(nullptr, 5), "");
  EXPECT_EQ(&Base64Codec::Instance(), &Base64Codec::Instance());
}

TEST(Base64CodecTest, DecodeIgnoresWhatIsNotInTheAlphabet) {
  const struct {
    std::string text, bytes;
    const char* why;
  } cases[] = {
      {"YW Jj", "abc", "space"},
      {"YWJj\n", "abc", "trailing line break"},
      {"Y\tW\rJ\nj", "abc", "tab, CR and LF between symbols"},
      {"YW\x80\xffJj", "abc", "bytes from 0x80 up"},
      {"Y!W*J.j", "abc", "other ASCII outside the alphabet"},
      {"QQ==", "A", "padding after two symbols"},
      {"QUI=", "AB", "padding after three symbols"},
      {"QUJD=RA==", "ABCD", "\"=\" at a group boundary or after two symbols is dropped"},
      {"QUJDR", "ABC", "a lone trailing symbol gives nothing"},
      {"QUJDRA", "ABCD", "length not a multiple of four"},
  };
  // In "QUJD=RA==" the first four symbols give "ABC", the "=" then stands where no group is open
  // and is skipped, and "RA" gives the "D".
  for (const auto& c : cases) EXPECT_EQ(Decode(c.text), c.bytes) << c.why;
}

TEST(Base64CodecTest, DecodeStopsAtLengthOrZero) {
  // Four characters are one full group, so the "ZA" behind them, which would add a "d", is not
  // read.
  EXPECT_EQ(Base64Codec::Decode("YWJjZA==", 4), "abc");
  // The length of 9 covers the zero byte and what follows it, but decoding ends at the zero.
  EXPECT_EQ(Base64Codec::Decode(std::string("YWJj\0ZA==", 9).data(), 9), "abc");
  EXPECT_EQ(Base64Codec::Decode("YWJj", 0), "");
  EXPECT_EQ(Base64Codec::Decode("YWJj", -1), "");
  EXPECT_EQ(Base64Codec::Decode(nullptr, 4), "");
}

TEST(Base64CodecTest, MisplacedPaddingGivesEmptyText) {
  // One symbol carries six bits, too few for a byte, so a "=" right after it makes the whole text
  // invalid. "QUJDR=" loses even its good first group, whereas "QUJDR" without the "=" still gives
  // "ABC".
  for (const char* text : {"Q=", "Q==", "QUJDR=", "QUJDR==", "Q=QQ"}) EXPECT_EQ(Decode(text), "") << text;
  // The "=" that follows a first symbol is still misplaced when it is the last one read.
  EXPECT_EQ(Base64Codec::Decode("Q==", 2), "");
}

TEST(Base64CodecTest, SwapBytesExchangesWithinGroups) {
  // Mode 0 exchanges the first and third character of each group, mode 1 the second and fourth.
  EXPECT_EQ(Base64Codec::SwapBytes("abcdefgh", 0), "cbadgfeh");
  EXPECT_EQ(Base64Codec::SwapBytes("abcdefgh", 1), "adcbehgf");
  // Both modes in turn exchange the halves of a group: abcd becomes cbad and then cdab. Doing the
  // same again restores the text.
  EXPECT_EQ(Base64Codec::SwapBytes(Base64Codec::SwapBytes("abcdefgh", 0), 1), "cdabghef");
  EXPECT_EQ(Base64Codec::SwapBytes("abcdxyz", 0), "cbadzyx");  // tail of three: first and third
  // A tail of three has no fourth character, so mode 1 leaves it as it is.
  EXPECT_EQ(Base64Codec::SwapBytes("abcdxyz", 1), "adcbxyz");
  EXPECT_EQ(Base64Codec::SwapBytes("ab", 0), "ab");
}

TEST(Base64CodecTest, BridgeEncryptAndDecrypt) {
  // "abc" is "YWJj" in Base64, and exchanging the halves gives "JjYW". With "abcd" the second
  // group "ZA==" turns into "==ZA", so the padding stands in front.
  EXPECT_EQ(Encrypt("abc"), "JjYW");
  EXPECT_EQ(Encrypt("abcd"), "JjYW==ZA");
  EXPECT_EQ(Encrypt(""), "");
  EXPECT_EQ(Decrypt("JjYW"), "abc");
  EXPECT_EQ(Decrypt("JjYW==ZA"), "abcd");
  // One or two characters are decoded without an exchange.
  EXPECT_EQ(Decrypt("QQ"), "A");
  EXPECT_EQ(Decrypt("Q"), "");
  // Decrypt copies up to the first zero and reads at most `length` characters.
  EXPECT_EQ(Base64Codec::DecryptText("JjYW==ZA", 4), "abc");
  EXPECT_EQ(Base64Codec::DecryptText("JjYW", 100), "abc");
  EXPECT_EQ(Base64Codec::DecryptText(nullptr, 4), "");
}

TEST(Base64CodecTest, RoundTripOverRandomBytes) {
  // The fixed seed gives the same bytes on each run, so a failure can be repeated.
  std::mt19937 rng(12345);
  for (int n = 0; n < 200; ++n) {
    // The lengths run from 0 to 199 and so meet each remainder of a division by three, which means
    // no padding, one "=" and two.
    std::string bytes(n, '\0');
    for (auto& b : bytes) b = static_cast<char>(rng() & 0xFF);
    const std::string encoded = Encode(bytes);
    EXPECT_EQ(encoded.size() % 4, 0u);
    EXPECT_EQ(Decode(encoded), bytes) << n;
    const std::string encrypted = Encrypt(bytes);
    EXPECT_EQ(encrypted.size(), encoded.size());
    EXPECT_EQ(Decrypt(encrypted), bytes) << n;
  }
}

}  // namespace
