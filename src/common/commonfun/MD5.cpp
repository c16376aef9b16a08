/*
 * Computes an MD5 digest over input that arrives in pieces of any size. Update counts the bits,
 * completes a partly filled 64-byte buffer first, hands whole blocks to Compress directly and
 * keeps the remainder for the next call. Finalize sends the padding and the length through the
 * same Update, then stores the state as bytes, which HexDigest turns into text. The fill level of
 * the buffer is not stored but derived from the bit count, so the two must advance together.
 */
#include "common/commonfun/MD5.h"

#include <cstring>

namespace {

// This is 160 whole 64-byte blocks, so while m_buffer is empty a full read is compressed in place
// without being copied there.
constexpr size_t kStreamBlock = 10240;

// Built from single bytes, so p needs no alignment and the result is the same for either byte
// order of the host.
inline uint32_t LoadLE32(const uint8_t* p) {
  // Compilers turn this into one load on little-endian machines.
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

inline void StoreLE32(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
  p[2] = uint8_t(v >> 16);
  p[3] = uint8_t(v >> 24);
}

// n must lie in 1 to 31, since a shift by 32 is undefined; the steps pass 4 to 23.
inline uint32_t Rotl(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

// The round functions in forms with one operation fewer than RFC 1321's text;
// they give the same values.
#define MD5_F(x, y, z) ((z) ^ ((x) & ((y) ^ (z))))
#define MD5_G(x, y, z) ((y) ^ ((z) & ((x) ^ (y))))
#define MD5_H(x, y, z) ((x) ^ (y) ^ (z))
#define MD5_I(x, y, z) ((y) ^ ((x) | ~(z)))

// Only the first variable changes. The calls rotate the argument order (a, b, c, d, then d, a, b,
// c), which saves moving values between the variables after each step.
#define MD5_STEP(f, a, b, c, d, x, s, ac) \
  do {                                    \
    (a) += f((b), (c), (d)) + (x) + (ac); \
    (a) = Rotl((a), (s)) + (b);           \
  } while (0)

// Runs the compression step over `blocks` consecutive 64-byte blocks.
void Compress(uint32_t state[4], const uint8_t* p, size_t blocks) {
  uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
  for (; blocks > 0; --blocks, p += 64) {
    const uint32_t x0 = LoadLE32(p), x1 = LoadLE32(p + 4), x2 = LoadLE32(p + 8), x3 = LoadLE32(p + 12);
    const uint32_t x4 = LoadLE32(p + 16), x5 = LoadLE32(p + 20), x6 = LoadLE32(p + 24), x7 = LoadLE32(p + 28);
    const uint32_t x8 = LoadLE32(p + 32), x9 = LoadLE32(p + 36), x10 = LoadLE32(p + 40), x11 = LoadLE32(p + 44);
    const uint32_t x12 = LoadLE32(p + 48), x13 = LoadLE32(p + 52), x14 = LoadLE32(p + 56), x15 = LoadLE32(p + 60);
    // The values from before this block, added back after its 64 steps.
    const uint32_t aa = a, bb = b, cc = c, dd = d;

    MD5_STEP(MD5_F, a, b, c, d, x0, 7, 0xd76aa478);
    MD5_STEP(MD5_F, d, a, b, c, x1, 12, 0xe8c7b756);
    MD5_STEP(MD5_F, c, d, a, b, x2, 17, 0x242070db);
    MD5_STEP(MD5_F, b, c, d, a, x3, 22, 0xc1bdceee);
    MD5_STEP(MD5_F, a, b, c, d, x4, 7, 0xf57c0faf);
    MD5_STEP(MD5_F, d, a, b, c, x5, 12, 0x4787c62a);
    MD5_STEP(MD5_F, c, d, a, b, x6, 17, 0xa8304613);
    MD5_STEP(MD5_F, b, c, d, a, x7, 22, 0xfd469501);
    MD5_STEP(MD5_F, a, b, c, d, x8, 7, 0x698098d8);
    MD5_STEP(MD5_F, d, a, b, c, x9, 12, 0x8b44f7af);
    MD5_STEP(MD5_F, c, d, a, b, x10, 17, 0xffff5bb1);
    MD5_STEP(MD5_F, b, c, d, a, x11, 22, 0x895cd7be);
    MD5_STEP(MD5_F, a, b, c, d, x12, 7, 0x6b901122);
    MD5_STEP(MD5_F, d, a, b, c, x13, 12, 0xfd987193);
    MD5_STEP(MD5_F, c, d, a, b, x14, 17, 0xa679438e);
    MD5_STEP(MD5_F, b, c, d, a, x15, 22, 0x49b40821);

    // Each round takes the words in its own order: here the index grows by 5 modulo 16 (1, 6, 11,
    // 0), in the next round by 3 starting at 5, in the last by 7 starting at 0.
    MD5_STEP(MD5_G, a, b, c, d, x1, 5, 0xf61e2562);
    MD5_STEP(MD5_G, d, a, b, c, x6, 9, 0xc040b340);
    MD5_STEP(MD5_G, c, d, a, b, x11, 14, 0x265e5a51);
    MD5_STEP(MD5_G, b, c, d, a, x0, 20, 0xe9b6c7aa);
    MD5_STEP(MD5_G, a, b, c, d, x5, 5, 0xd62f105d);
    MD5_STEP(MD5_G, d, a, b, c, x10, 9, 0x02441453);
    MD5_STEP(MD5_G, c, d, a, b, x15, 14, 0xd8a1e681);
    MD5_STEP(MD5_G, b, c, d, a, x4, 20, 0xe7d3fbc8);
    MD5_STEP(MD5_G, a, b, c, d, x9, 5, 0x21e1cde6);
    MD5_STEP(MD5_G, d, a, b, c, x14, 9, 0xc33707d6);
    MD5_STEP(MD5_G, c, d, a, b, x3, 14, 0xf4d50d87);
    MD5_STEP(MD5_G, b, c, d, a, x8, 20, 0x455a14ed);
    MD5_STEP(MD5_G, a, b, c, d, x13, 5, 0xa9e3e905);
    MD5_STEP(MD5_G, d, a, b, c, x2, 9, 0xfcefa3f8);
    MD5_STEP(MD5_G, c, d, a, b, x7, 14, 0x676f02d9);
    MD5_STEP(MD5_G, b, c, d, a, x12, 20, 0x8d2a4c8a);

    MD5_STEP(MD5_H, a, b, c, d, x5, 4, 0xfffa3942);
    MD5_STEP(MD5_H, d, a, b, c, x8, 11, 0x8771f681);
    MD5_STEP(MD5_H, c, d, a, b, x11, 16, 0x6d9d6122);
    MD5_STEP(MD5_H, b, c, d, a, x14, 23, 0xfde5380c);
    MD5_STEP(MD5_H, a, b, c, d, x1, 4, 0xa4beea44);
    MD5_STEP(MD5_H, d, a, b, c, x4, 11, 0x4bdecfa9);
    MD5_STEP(MD5_H, c, d, a, b, x7, 16, 0xf6bb4b60);
    MD5_STEP(MD5_H, b, c, d, a, x10, 23, 0xbebfbc70);
    MD5_STEP(MD5_H, a, b, c, d, x13, 4, 0x289b7ec6);
    MD5_STEP(MD5_H, d, a, b, c, x0, 11, 0xeaa127fa);
    MD5_STEP(MD5_H, c, d, a, b, x3, 16, 0xd4ef3085);
    MD5_STEP(MD5_H, b, c, d, a, x6, 23, 0x04881d05);
    MD5_STEP(MD5_H, a, b, c, d, x9, 4, 0xd9d4d039);
    MD5_STEP(MD5_H, d, a, b, c, x12, 11, 0xe6db99e5);
    MD5_STEP(MD5_H, c, d, a, b, x15, 16, 0x1fa27cf8);
    MD5_STEP(MD5_H, b, c, d, a, x2, 23, 0xc4ac5665);

    MD5_STEP(MD5_I, a, b, c, d, x0, 6, 0xf4292244);
    MD5_STEP(MD5_I, d, a, b, c, x7, 10, 0x432aff97);
    MD5_STEP(MD5_I, c, d, a, b, x14, 15, 0xab9423a7);
    MD5_STEP(MD5_I, b, c, d, a, x5, 21, 0xfc93a039);
    MD5_STEP(MD5_I, a, b, c, d, x12, 6, 0x655b59c3);
    MD5_STEP(MD5_I, d, a, b, c, x3, 10, 0x8f0ccc92);
    MD5_STEP(MD5_I, c, d, a, b, x10, 15, 0xffeff47d);
    MD5_STEP(MD5_I, b, c, d, a, x1, 21, 0x85845dd1);
    MD5_STEP(MD5_I, a, b, c, d, x8, 6, 0x6fa87e4f);
    MD5_STEP(MD5_I, d, a, b, c, x15, 10, 0xfe2ce6e0);
    MD5_STEP(MD5_I, c, d, a, b, x6, 15, 0xa3014314);
    MD5_STEP(MD5_I, b, c, d, a, x13, 21, 0x4e0811a1);
    MD5_STEP(MD5_I, a, b, c, d, x4, 6, 0xf7537e82);
    MD5_STEP(MD5_I, d, a, b, c, x11, 10, 0xbd3af235);
    MD5_STEP(MD5_I, c, d, a, b, x2, 15, 0x2ad7d2bb);
    MD5_STEP(MD5_I, b, c, d, a, x9, 21, 0xeb86d391);

    a += aa;
    b += bb;
    c += cc;
    d += dd;
  }
  state[0] = a;
  state[1] = b;
  state[2] = c;
  state[3] = d;
}

#undef MD5_STEP
#undef MD5_I
#undef MD5_H
#undef MD5_G
#undef MD5_F

}  // namespace

MD5::MD5()
    : m_state{0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476},
      m_count{0, 0},
      m_buffer{},
      m_digest{},
      m_finalized(false) {}

void MD5::Update(const void* data, size_t length) {
  m_finalized = false;
  if (length == 0) return;
  const uint8_t* input = static_cast<const uint8_t*>(data);

  // Bytes waiting in m_buffer, taken before the count moves on: after 70 bytes the count is 560
  // bits, 560 >> 3 is 70 and 70 & 63 is 6.
  size_t index = (m_count[0] >> 3) & 0x3F;
  // Added in 64 bits so that a carry reaches the high word: a low word of 0xFFFFFFF8 plus one byte
  // becomes 0 and the high word grows by 1.
  const uint64_t bits = (uint64_t(m_count[1]) << 32 | m_count[0]) + (uint64_t(length) << 3);
  m_count[0] = uint32_t(bits);
  m_count[1] = uint32_t(bits >> 32);

  if (index != 0) {
    // With 60 bytes waiting, 10 new ones split into 4 that complete the block and 6 that end up at
    // the start of the buffer.
    const size_t part = 64 - index;
    if (length < part) {
      std::memcpy(m_buffer + index, input, length);
      return;
    }
    std::memcpy(m_buffer + index, input, part);
    Compress(m_state, m_buffer, 1);
    input += part;
    length -= part;
  }
  // Whole blocks straight from the caller's memory.
  const size_t blocks = length / 64;
  if (blocks > 0) {
    Compress(m_state, input, blocks);
    input += blocks * 64;
    length -= blocks * 64;
  }
  if (length > 0) std::memcpy(m_buffer, input, length);
}

void MD5::Update(std::ifstream& in) {
  if (!in) return;
  char block[kStreamBlock];
  while (in) {
    in.read(block, sizeof(block));
    // The last read usually comes up short and sets the fail bit, yet its bytes count, so gcount
    // decides here and not the stream state.
    const std::streamsize got = in.gcount();
    if (got > 0) Update(block, static_cast<size_t>(got));
  }
  in.close();
}

void MD5::Finalize() {
  m_finalized = true;
  uint8_t bits[8];
  // Saved before the padding goes in, because the Update calls below advance m_count too.
  StoreLE32(bits, m_count[0]);
  StoreLE32(bits + 4, m_count[1]);

  static const uint8_t kPadding[64] = {0x80};
  const size_t index = (m_count[0] >> 3) & 0x3F;
  // Fills up to 56 bytes modulo 64, which leaves room for the 8 length bytes. An index of 3 gives
  // 53; an index of 60 gives 60 and runs into a second block. The result is 1 to 64, so the 0x80
  // marker always goes in and kPadding is long enough.
  const size_t padLen = index < 56 ? 56 - index : 120 - index;
  Update(kPadding, padLen);
  Update(bits, 8);

  for (int i = 0; i < 4; ++i) StoreLE32(m_digest + 4 * i, m_state[i]);
}

std::string MD5::HexDigest() {
  if (!m_finalized) {
    // Pad a copy: padding the object itself would overwrite buffered input
    // once 56 or more bytes of a block are waiting.
    MD5 done(*this);
    done.Finalize();
    // Only the digest bytes come back from the copy; m_state, m_count and m_buffer stay as they
    // were.
    std::memcpy(m_digest, done.m_digest, sizeof(m_digest));
  }
  static const char kHex[] = "0123456789abcdef";
  std::string text(32, '0');
  for (int i = 0; i < 16; ++i) {
    text[2 * i] = kHex[m_digest[i] >> 4];
    text[2 * i + 1] = kHex[m_digest[i] & 0x0F];
  }
  return text;
}
