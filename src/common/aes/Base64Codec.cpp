/*
 * Converts bytes to base64 and back, and adds a form in which characters inside each group of four
 * change places. Encoding looks symbols up in the alphabet; decoding goes through a 256-entry
 * table built from it at compile time. The swapped form is two passes of SwapBytes around the
 * plain codec, one for the even and one for the odd positions.
 */
#include "common/aes/Base64Codec.h"

#include <array>
#include <cstdint>
#include <utility>

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr uint8_t kSkip = 0xFE;     // blanks between symbols
constexpr uint8_t kInvalid = 0xFF;  // anything else outside the alphabet

constexpr std::array<uint8_t, 256> MakeDecodeTable() {
  std::array<uint8_t, 256> table{};
  for (auto& entry : table) entry = kInvalid;
  // The cast keeps the index within 0 to 255 even where char is signed; Decode does the same.
  for (int i = 0; i < 64; ++i) table[static_cast<unsigned char>(kAlphabet[i])] = static_cast<uint8_t>(i);
  table['\t'] = table['\n'] = table['\r'] = table[' '] = kSkip;
  return table;
}

constexpr std::array<uint8_t, 256> kDecodeTable = MakeDecodeTable();

}  // namespace

Base64Codec::Base64Codec() : m_alphabet(kAlphabet) {}

Base64Codec& Base64Codec::Instance() {
  // Never destroyed, so threads still running at exit may use it.
  static Base64Codec* codec = new Base64Codec();
  return *codec;
}

std::string Base64Codec::Encode(const unsigned char* bytes, int length) const {
  std::string out;
  if (bytes == nullptr || length <= 0) return out;
  const size_t n = static_cast<size_t>(length);
  // Four symbols for every started group of three bytes: 4 bytes give (4 + 2) / 3 * 4 = 8
  // characters.
  out.reserve((n + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= n; i += 3) {
    // Three bytes form one 24-bit number that is cut into four 6-bit indexes. The bytes 1, 2, 3
    // give 0, 16, 8, 3, which is "AQID".
    const uint32_t v = uint32_t(bytes[i]) << 16 | uint32_t(bytes[i + 1]) << 8 | bytes[i + 2];
    out += m_alphabet[(v >> 18) & 63];
    out += m_alphabet[(v >> 12) & 63];
    out += m_alphabet[(v >> 6) & 63];
    out += m_alphabet[v & 63];
  }
  // One byte left gives two symbols and two pads, two bytes give three symbols and one pad; the
  // byte 1 alone becomes "AQ==".
  if (n - i == 1) {
    const uint32_t v = uint32_t(bytes[i]) << 16;
    out += m_alphabet[(v >> 18) & 63];
    out += m_alphabet[(v >> 12) & 63];
    out += "==";
  } else if (n - i == 2) {
    const uint32_t v = uint32_t(bytes[i]) << 16 | uint32_t(bytes[i + 1]) << 8;
    out += m_alphabet[(v >> 18) & 63];
    out += m_alphabet[(v >> 12) & 63];
    out += m_alphabet[(v >> 6) & 63];
    out += '=';
  }
  return out;
}

std::string Base64Codec::Decode(const char* text, int length) {
  std::string out;
  if (text == nullptr || length <= 0) return out;
  uint32_t accepted = 0;
  uint32_t bits = 0;  // the symbols of the current group
  for (int i = 0; i < length && text[i] != '\0'; ++i) {
    const char ch = text[i];
    if (ch == '=') {
      // "=" right after the first symbol of a group cannot be padding.
      const bool nextIsPad = i + 1 < length && text[i + 1] == '=';
      if (accepted % 4 == 1 && !nextIsPad) return std::string();
      continue;
    }
    const uint8_t value = kDecodeTable[static_cast<unsigned char>(ch)];
    // A skipped character does not advance the symbol count, so line breaks inside a group do no
    // harm.
    if (value == kSkip || value == kInvalid) continue;

    bits = bits << 6 | value;
    // The first symbol of a group holds only 6 bits, so no byte is complete yet; each of the next
    // three completes one. For "AQID" the second symbol gives 16 >> 4 = 1.
    switch (accepted++ % 4) {
      case 0:
        break;
      case 1:
        out += static_cast<char>((bits >> 4) & 0xFF);
        break;
      case 2:
        out += static_cast<char>((bits >> 2) & 0xFF);
        break;
      case 3:
        out += static_cast<char>(bits & 0xFF);
        bits = 0;
        break;
    }
  }
  return out;
}

std::string Base64Codec::EncryptText(const unsigned char* bytes, int length) const {
  return SwapBytes(SwapBytes(Encode(bytes, length), 0), 1);
}

// Undoes EncryptText. The whole text is copied before length is applied, so it must be
// zero-terminated; a negative length gives an empty result.
std::string Base64Codec::DecryptText(const char* text, int length) {
  if (text == nullptr) return std::string();
  const std::string swapped = SwapBytes(SwapBytes(std::string(text), 1), 0);
  const int usable = length < static_cast<int>(swapped.size()) ? length : static_cast<int>(swapped.size());
  return Decode(swapped.data(), usable);
}

std::string Base64Codec::SwapBytes(std::string text, int start) {
  // "abcdefgh" becomes "cbadgfeh" from start 0 and then "cdabghef" from start 1. Running the same
  // pass again restores the text, and an incomplete tail is left as it is.
  for (size_t i = start < 0 ? 0 : static_cast<size_t>(start); i + 2 < text.size(); i += 4) {
    std::swap(text[i], text[i + 2]);
  }
  return text;
}
