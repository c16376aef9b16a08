// The service side of the storage credential request for tests: its own RSA
// key pair (the client must hold its public key in the settings), the AES key
// opened from the request, and a credential sealed under it. Uses OpenSSL
// directly, not the client's helpers.
#pragma once
#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <memory>
#include <stdexcept>
#include <string>

namespace tavro_test {

// AES-256-CBC with PKCS#7 padding, as the service uses it; throws when OpenSSL
// refuses.
inline std::string ServiceAes(bool encrypt, const std::string& in, const std::string& key, const std::string& iv) {
  std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  std::string out(in.size() + 32, '\0');
  int a = 0, b = 0;
  auto* o = reinterpret_cast<unsigned char*>(out.data());
  if (EVP_CipherInit_ex2(ctx.get(), EVP_aes_256_cbc(), reinterpret_cast<const unsigned char*>(key.data()),
                         reinterpret_cast<const unsigned char*>(iv.data()), encrypt ? 1 : 0, nullptr) != 1 ||
      EVP_CipherUpdate(ctx.get(), o, &a, reinterpret_cast<const unsigned char*>(in.data()),
                       static_cast<int>(in.size())) != 1 ||
      EVP_CipherFinal_ex(ctx.get(), o + a, &b) != 1)
    throw std::runtime_error("service aes");
  out.resize(static_cast<size_t>(a + b));
  return out;
}

// Base64 as the service writes and reads it (OpenSSL's block coding).
inline std::string ServiceB64Encode(const std::string& bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  out.resize(static_cast<size_t>(n));
  return out;
}
inline std::string ServiceB64Decode(const std::string& text) {
  std::string out(3 * (text.size() / 4) + 3, '\0');
  const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  if (n < 0) return std::string();
  size_t pad = 0;
  for (size_t i = text.size(); i > 0 && text[i - 1] == '='; --i) ++pad;
  out.resize(static_cast<size_t>(n) - pad);
  return out;
}

// The service's RSA key pair.
class ServiceKeyPair {
 public:
  ServiceKeyPair() {
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_PUBKEY(bio, m_key);
    char* data = nullptr;
    const long n = BIO_get_mem_data(bio, &data);
    m_publicPem.assign(data, static_cast<size_t>(n));
    BIO_free(bio);
  }
  ~ServiceKeyPair() { EVP_PKEY_free(m_key); }
  ServiceKeyPair(const ServiceKeyPair&) = delete;
  ServiceKeyPair& operator=(const ServiceKeyPair&) = delete;

  const std::string& publicPem() const { return m_publicPem; }

  // PKCS#1 v1.5 blocks of key size; empty when a block does not open.
  std::string Decrypt(const std::string& sealed) const {
    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(EVP_PKEY_CTX_new(m_key, nullptr),
                                                                    EVP_PKEY_CTX_free);
    EVP_PKEY_decrypt_init(ctx.get());
    EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING);
    const size_t k = static_cast<size_t>(EVP_PKEY_get_size(m_key));
    std::string plain;
    for (size_t pos = 0; pos + k <= sealed.size(); pos += k) {
      std::string out(k, '\0');
      size_t outLen = k;
      if (EVP_PKEY_decrypt(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), &outLen,
                           reinterpret_cast<const unsigned char*>(sealed.data()) + pos, k) <= 0)
        return std::string();
      plain.append(out, 0, outLen);
    }
    return plain;
  }

 private:
  EVP_PKEY* m_key = EVP_RSA_gen(2048);
  std::string m_publicPem;
};

class CredentialService {
 public:
  const std::string& publicPem() const { return m_key.publicPem(); }

  // The body of a reply carrying the credential JSON sealed for the request;
  // code is the reply's "code".
  std::string Answer(const httplib::Request& req, const std::string& credentialJson, int code = 0) const {
    const std::string aesKey = m_key.Decrypt(ServiceB64Decode(req.get_header_value("X-Encrypt-Key")));
    if (aesKey.size() != 32) return "{\"code\":1}";
    const std::string sealed = ServiceB64Encode(ServiceAes(true, credentialJson, aesKey, aesKey.substr(0, 16)));
    return "{\"code\":" + std::to_string(code) + ",\"data\":\"" + sealed + "\"}";
  }

 private:
  ServiceKeyPair m_key;
};

}  // namespace tavro_test
