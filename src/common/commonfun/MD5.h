#pragma once
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>

// RFC 1321 digest over bytes fed in pieces. HexDigest works on a copy of the
// running state, so bytes fed after it still count towards a later digest.
class MD5 {
 public:
  MD5();

  void Update(const void* data, size_t length);
  // Feeds the rest of a binary stream in 10240-byte blocks and closes it.
  // A stream that is already failed is left untouched.
  void Update(std::ifstream& in);

  // 32 lowercase hexadecimal digits of everything fed so far.
  std::string HexDigest();

 private:
  void Finalize();

  uint32_t m_state[4];
  uint32_t m_count[2];  // bits fed so far, low word first
  uint8_t m_buffer[64];
  uint8_t m_digest[16];
  bool m_finalized;
};
