#pragma once
#include <string>

// Standard base64, and the bridge's "encrypt"/"decrypt" form: base64 with the
// two halves of every group of four characters exchanged. No key involved.
class Base64Codec {
 public:
  static Base64Codec& Instance();

  std::string Encode(const unsigned char* bytes, int length) const;
  // Ignores characters outside the alphabet; reads at most `length`
  // characters and stops at a zero character. Empty on a misplaced "=".
  static std::string Decode(const char* text, int length);

  std::string EncryptText(const unsigned char* bytes, int length) const;
  static std::string DecryptText(const char* text, int length);

  // Exchanges the characters at i and i + 2 for i = start, start + 4, ...
  static std::string SwapBytes(std::string text, int start);

  Base64Codec(const Base64Codec&) = delete;
  Base64Codec& operator=(const Base64Codec&) = delete;

 private:
  Base64Codec();

  const std::string m_alphabet;
};
