// The cryptography of the storage credential request: RSA public-key
// encryption with PKCS#1 v1.5 padding and AES-256-CBC, over OpenSSL.
#pragma once
#include <string>

// Standard base64 of the encrypted blocks (key size - 11 bytes of data each);
// empty on failure or for empty data.
std::string RsaPublicEncrypt(const std::string& data, const char* pemPublicKey);

// Both throw std::invalid_argument for a key other than 32 bytes or an IV
// other than 16 bytes, and std::runtime_error when OpenSSL fails.
std::string Aes256CbcEncrypt(const std::string& plain, const std::string& key, const std::string& iv);
std::string Aes256CbcDecrypt(const std::string& cipher, const std::string& key, const std::string& iv);
