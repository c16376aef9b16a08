/*
 * Encrypts short data with an RSA public key and runs AES-256-CBC in both directions. The RSA path
 * parses the PEM text, encrypts the data piece by piece and hands the joined blocks to the base64
 * codec; it reports failure as an empty string. Both AES entry points share one routine that
 * differs by direction and reports failure by throwing. OpenSSL objects sit in unique_ptr holders,
 * so early returns and exceptions free them too.
 */
#include "common/aes/AesRsa.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <vector>

#include "common/aes/Base64Codec.h"
#include "common/xlog/XLog.h"

namespace {

// The deleters below let unique_ptr call the matching OpenSSL free function when a holder goes out
// of scope.
struct BioFree {
  void operator()(BIO* bio) const { BIO_free(bio); }
};
struct KeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct KeyCtxFree {
  void operator()(EVP_PKEY_CTX* ctx) const { EVP_PKEY_CTX_free(ctx); }
};
struct CipherCtxFree {
  void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};

// Each piece of at most (key size - 11) bytes becomes one block of key size
// bytes; a piece that fails to encrypt is left out.
std::string EncryptPieces(EVP_PKEY* key, const std::string& data) {
  const int keySize = EVP_PKEY_get_size(key);
  // PKCS#1 v1.5 padding takes at least 11 bytes of a block, so a smaller key leaves no room for
  // data. A 2048-bit key gives 256 - 11 = 245 bytes a piece: 500 bytes split into 245, 245 and 10
  // and become three blocks, 768 bytes.
  if (keySize <= 11) return std::string();
  const size_t pieceLength = static_cast<size_t>(keySize) - 11;
  ERR_clear_error();
  std::unique_ptr<EVP_PKEY_CTX, KeyCtxFree> ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr));
  if (!ctx) return std::string();
  ERR_clear_error();
  if (EVP_PKEY_encrypt_init(ctx.get()) <= 0) return std::string();
  ERR_clear_error();
  if (EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) <= 0) return std::string();

  std::string blocks;
  std::vector<unsigned char> out(static_cast<size_t>(keySize) + 1);
  for (size_t pos = 0; pos < data.size(); pos += pieceLength) {
    const size_t length = std::min(pieceLength, data.size() - pos);
    std::fill(out.begin(), out.end(), 0);
    // OpenSSL reads this as the room in the buffer and overwrites it with the length written, so
    // it is set anew for each piece.
    size_t outLength = out.size();
    ERR_clear_error();
    if (EVP_PKEY_encrypt(ctx.get(), out.data(), &outLength, reinterpret_cast<const unsigned char*>(data.data()) + pos,
                         length) <= 0)
      continue;
    blocks.append(reinterpret_cast<const char*>(out.data()), outLength);
  }
  return blocks;
}

// The step's text, ": " and OpenSSL's text for the first queued error.
std::runtime_error OpenSslError(const char* step) {
  // Takes the oldest error of the calling thread's queue. That is why the queue is cleared before
  // the cipher calls: an error left by earlier work would otherwise be reported as this step's.
  char text[256] = {0};
  ERR_error_string_n(ERR_get_error(), text, sizeof text);
  return std::runtime_error(std::string(step) + ": " + text);
}

// The exception texts for one direction, so that the message names the step that failed.
struct CipherSteps {
  const char* init;
  const char* update;
  const char* final;
};

// Runs init, update and final over the whole input at once, with OpenSSL's default PKCS#7 padding.
// Encrypting 16 bytes gives 32, as a full padding block is added; decrypting those 32 gives the 16
// back.
std::string Aes256Cbc(bool encrypt, const std::string& input, const std::string& key, const std::string& iv) {
  if (key.size() != 32) throw std::invalid_argument("key must be 32 bytes");
  if (iv.size() != 16) throw std::invalid_argument("iv must be 16 bytes");
  static const CipherSteps kEncrypt = {"EVP_EncryptInit_ex failed", "EVP_EncryptUpdate failed",
                                       "EVP_EncryptFinal_ex failed"};
  static const CipherSteps kDecrypt = {"EVP_DecryptInit_ex failed", "EVP_DecryptUpdate failed",
                                       "EVP_DecryptFinal_ex failed (bad padding/key?)"};
  const CipherSteps& steps = encrypt ? kEncrypt : kDecrypt;

  ERR_clear_error();
  std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree> ctx(EVP_CIPHER_CTX_new());
  if (!ctx) throw std::runtime_error("EVP_CIPHER_CTX_new failed");
  const auto* keyBytes = reinterpret_cast<const unsigned char*>(key.data());
  const auto* ivBytes = reinterpret_cast<const unsigned char*>(iv.data());
  ERR_clear_error();
  const int initOk = encrypt ? EVP_EncryptInit_ex2(ctx.get(), EVP_aes_256_cbc(), keyBytes, ivBytes, nullptr)
                             : EVP_DecryptInit_ex2(ctx.get(), EVP_aes_256_cbc(), keyBytes, ivBytes, nullptr);
  if (initOk != 1) throw OpenSslError(steps.init);

  // One spare block: encryption pads, and damaged cipher text must not overrun.
  std::vector<unsigned char> out(input.size() + 16);
  const auto* in = reinterpret_cast<const unsigned char*>(input.data());
  const int inLength = static_cast<int>(input.size());
  int updateLength = 0;
  ERR_clear_error();
  const int updateOk = encrypt ? EVP_EncryptUpdate(ctx.get(), out.data(), &updateLength, in, inLength)
                               : EVP_DecryptUpdate(ctx.get(), out.data(), &updateLength, in, inLength);
  if (updateOk != 1) throw OpenSslError(steps.update);
  // Final writes behind what update produced, so the result is the sum of both lengths and not the
  // size of the buffer.
  int finalLength = 0;
  ERR_clear_error();
  const int finalOk = encrypt ? EVP_EncryptFinal_ex(ctx.get(), out.data() + updateLength, &finalLength)
                              : EVP_DecryptFinal_ex(ctx.get(), out.data() + updateLength, &finalLength);
  // When decrypting, the padding is checked here, so a wrong key or damaged text usually shows up
  // at this step.
  if (finalOk != 1) throw OpenSslError(steps.final);
  return std::string(reinterpret_cast<const char*>(out.data()), static_cast<size_t>(updateLength + finalLength));
}

}  // namespace

std::string RsaPublicEncrypt(const std::string& data, const char* pemPublicKey) {
  try {
    ERR_clear_error();
    // The length -1 makes OpenSSL measure the text up to its zero terminator. The bytes are not
    // copied, so the key text must stay in place while the reader lives.
    std::unique_ptr<BIO, BioFree> reader(pemPublicKey ? BIO_new_mem_buf(pemPublicKey, -1) : nullptr);
    if (!reader) {
      XLOG(LV_INFO, L"r apt");
      return std::string();
    }
    ERR_clear_error();
    std::unique_ptr<EVP_PKEY, KeyFree> key(PEM_read_bio_PUBKEY(reader.get(), nullptr, nullptr, nullptr));
    if (!key) {
      XLOG(LV_INFO, L"pr ra pb");
      return std::string();
    }
    const std::string blocks = EncryptPieces(key.get(), data);
    // With no blocks the length is 0 and the codec returns an empty string, which callers cannot
    // tell from a failure.
    return Base64Codec::Instance().Encode(reinterpret_cast<const unsigned char*>(blocks.data()),
                                          static_cast<int>(blocks.size()));
  } catch (...) {
    XLOG(LV_INFO, L"except pr ra pb");
    return std::string();
  }
}

std::string Aes256CbcEncrypt(const std::string& plain, const std::string& key, const std::string& iv) {
  return Aes256Cbc(true, plain, key, iv);
}

std::string Aes256CbcDecrypt(const std::string& cipher, const std::string& key, const std::string& iv) {
  return Aes256Cbc(false, cipher, key, iv);
}
