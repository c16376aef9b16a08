/*
 * Seals and opens user data with AES-256-GCM under a random key kept in a file in the user's
 * configuration folder. Both directions check their arguments, fetch the key through UserKey, run
 * Gcm over the bytes and pass the result out through HandOver. UserKey creates the key file on
 * first use and guards its cached copy with a mutex. Nonce and tag travel inside the blob, so
 * opening needs the same key file and the same optional entropy. Results belong to the caller, who
 * releases them with LocalFree.
 */
#include <errno.h>
#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>
#include <win32/dpapi.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "homedir.h"
#include "privatedir.h"

using win32::detail::IsUsersAlone;
using win32::detail::OpenPrivateDir;

namespace {

constexpr size_t kKeySize = 32;
constexpr size_t kNonceSize = 12;
constexpr size_t kTagSize = 16;
// Blob layout: magic, nonce, sealed data, tag. The magic is also sealed in as
// associated data, so a blob of another format is refused.
constexpr unsigned char kBlobMagic[] = {'T', 'V', 'P', '1'};
constexpr size_t kBlobHeaderSize = sizeof(kBlobMagic) + kNonceSize;
constexpr char kKeyFileName[] = "user.key";

using Key = std::array<unsigned char, kKeySize>;

// XDG_CONFIG_HOME counts only when it is an absolute path; otherwise .config in the home directory
// is used. An empty result means no folder could be worked out, and UserKey then fails.
std::string KeyDirPath() {
  if (const char* dir = std::getenv("TAVRO_DPAPI_DIR"); dir && *dir) return dir;
  std::string base;
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && xdg[0] == '/') {
    base = xdg;
  } else {
    const std::string home = win32::detail::HomeDir();
    if (home.empty()) return "";
    base = home + "/.config";
  }
  return base + "/tavro/protect";
}

// Accepts only a regular file of exactly 32 bytes that passes IsUsersAlone; O_NOFOLLOW refuses a
// symbolic link in its place. The checks use the open descriptor, so they describe the very file
// that is read.
bool ReadKeyFile(int dirFd, Key& key) {
  int fd = openat(dirFd, kKeyFileName, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st;
  bool ok =
      fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && IsUsersAlone(st) && st.st_size == static_cast<off_t>(kKeySize);
  size_t got = 0;
  // A read may deliver less than asked, so this goes on until the key is full. End of file before
  // that is a failure.
  while (ok && got < kKeySize) {
    const ssize_t n = read(fd, key.data() + got, kKeySize - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0)
      ok = false;
    else
      got += static_cast<size_t>(n);
  }
  close(fd);
  return ok;
}

// Writes a fresh key under a temporary name and links it into place, so that
// processes starting together all end up with the same key.
void CreateKeyFile(int dirFd) {
  Key fresh;
  if (RAND_bytes(fresh.data(), static_cast<int>(fresh.size())) != 1) return;
  const std::string tmp = std::string(kKeyFileName) + ".tmp" + std::to_string(getpid());
  // Removes what an earlier process with the same id may have left, since O_EXCL would fail on it.
  unlinkat(dirFd, tmp.c_str(), 0);
  int fd = openat(dirFd, tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return;
  // The data is synced before linkat runs, so the final name is given only to a fully written key.
  const bool written = write(fd, fresh.data(), fresh.size()) == static_cast<ssize_t>(fresh.size()) && fsync(fd) == 0;
  close(fd);
  OPENSSL_cleanse(fresh.data(), fresh.size());
  if (written) linkat(dirFd, tmp.c_str(), dirFd, kKeyFileName, 0);  // EEXIST: another process won
  unlinkat(dirFd, tmp.c_str(), 0);
}

// The user's key, loaded once per folder and kept for the process.
bool UserKey(Key& out) {
  static std::mutex lock;
  static std::string cachedDir;
  static Key cachedKey;
  static bool cached = false;

  const std::string dir = KeyDirPath();
  if (dir.empty()) return false;
  std::lock_guard<std::mutex> g(lock);
  if (cached && cachedDir == dir) {
    out = cachedKey;
    return true;
  }
  const int dirFd = OpenPrivateDir(dir);
  if (dirFd < 0) return false;
  bool ok = ReadKeyFile(dirFd, cachedKey);
  // A key is made only when the name does not exist. A file that is present but refused stays
  // untouched, because blobs sealed under it could not be opened with a new key.
  if (!ok && faccessat(dirFd, kKeyFileName, F_OK, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT) {
    CreateKeyFile(dirFd);
    // Reads the file back instead of using the key just made, as another process may have linked
    // its own first.
    ok = ReadKeyFile(dirFd, cachedKey);
  }
  close(dirFd);
  if (!ok) return false;
  cachedDir = dir;
  cached = true;
  out = cachedKey;
  return true;
}

// The entropy is not stored in the blob but is covered by the tag, so opening with different
// entropy fails. Absent and empty entropy give the same bytes.
std::vector<unsigned char> AssociatedData(const DATA_BLOB* entropy) {
  const size_t extra = entropy && entropy->pbData ? entropy->cbData : 0;
  std::vector<unsigned char> aad(sizeof(kBlobMagic) + extra);
  memcpy(aad.data(), kBlobMagic, sizeof(kBlobMagic));
  if (extra) memcpy(aad.data() + sizeof(kBlobMagic), entropy->pbData, extra);
  return aad;
}

// The cap keeps the data length within the int that Gcm takes, with room for the 32 bytes of
// header and tag. Prompts are not supported, so passing a prompt structure is an error.
bool CheckCall(const DATA_BLOB* in, const CRYPTPROTECT_PROMPTSTRUCT* prompt, DWORD flags, const DATA_BLOB* out) {
  if (!in || !out || (in->cbData && !in->pbData) || in->cbData > 0x7fff0000u || prompt ||
      (flags & ~static_cast<DWORD>(CRYPTPROTECT_UI_FORBIDDEN)) != 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  return true;
}

bool HandOver(const std::vector<unsigned char>& bytes, DATA_BLOB* out) {
  // An empty result still gets one byte, so success always hands out a non-null pointer.
  void* mem = LocalAlloc(LMEM_FIXED, bytes.empty() ? 1 : bytes.size());
  if (!mem) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return false;
  }
  if (!bytes.empty()) memcpy(mem, bytes.data(), bytes.size());
  out->pbData = static_cast<BYTE*>(mem);
  out->cbData = static_cast<DWORD>(bytes.size());
  return true;
}

// AES-256-GCM in either direction. Sealing fills nonce and tag; opening
// checks the tag.
bool Gcm(bool seal, const Key& key, const unsigned char* nonce, const std::vector<unsigned char>& aad,
         const unsigned char* in, int inLen, unsigned char* out, unsigned char* tag) {
  ERR_clear_error();
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  if (!ctx) return false;
  int len = 0;
  // The order matters: the cipher is chosen without a key, then the nonce length is set, and only
  // then are key and nonce loaded. The update with a null output feeds in the associated data.
  bool ok = EVP_CipherInit_ex(ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr, seal ? 1 : 0) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(kNonceSize), nullptr) == 1 &&
            EVP_CipherInit_ex(ctx, nullptr, nullptr, key.data(), nonce, seal ? 1 : 0) == 1 &&
            EVP_CipherUpdate(ctx, nullptr, &len, aad.data(), static_cast<int>(aad.size())) == 1;
  // Skipped for empty data, whose buffers may be null: OpenSSL would take a null output as a sign
  // of more associated data.
  if (ok && inLen > 0) ok = EVP_CipherUpdate(ctx, out, &len, in, inLen) == 1;
  // The expected tag must be set before the final step, which compares it. Until that succeeds the
  // bytes in out are unverified, so CryptUnprotectData wipes them on failure.
  if (ok && !seal) ok = EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagSize), tag) == 1;
  int finalLen = 0;
  unsigned char scratch[16];
  if (ok) ok = EVP_CipherFinal_ex(ctx, scratch, &finalLen) == 1;
  // When sealing, the tag can be read only after the final step.
  if (ok && seal) ok = EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagSize), tag) == 1;
  EVP_CIPHER_CTX_free(ctx);
  return ok;
}

}  // namespace

// A request for zero bytes still allocates one, so null means only that memory ran out. The block
// comes from the C heap, as the free in LocalFree requires.
HLOCAL LocalAlloc(UINT flags, SIZE_T bytes) {
  return (flags & LMEM_ZEROINIT) ? calloc(1, bytes ? bytes : 1) : malloc(bytes ? bytes : 1);
}

HLOCAL LocalFree(HLOCAL mem) {
  free(mem);
  return nullptr;
}

BOOL CryptProtectData(DATA_BLOB* dataIn, LPCWSTR, DATA_BLOB* optionalEntropy, PVOID, CRYPTPROTECT_PROMPTSTRUCT* prompt,
                      DWORD flags, DATA_BLOB* dataOut) {
  if (!CheckCall(dataIn, prompt, flags, dataOut)) return FALSE;
  Key key;
  if (!UserKey(key)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  // Five bytes of data make a blob of 4 + 12 + 5 + 16 = 37 bytes, with the sealed data at offset
  // 16 and the tag at 21.
  std::vector<unsigned char> blob(kBlobHeaderSize + dataIn->cbData + kTagSize);
  memcpy(blob.data(), kBlobMagic, sizeof(kBlobMagic));
  unsigned char* nonce = blob.data() + sizeof(kBlobMagic);
  ERR_clear_error();
  // Each call needs a fresh nonce, because GCM loses its protection when one repeats under the
  // same key.
  bool ok = RAND_bytes(nonce, static_cast<int>(kNonceSize)) == 1 &&
            Gcm(true, key, nonce, AssociatedData(optionalEntropy), dataIn->pbData, static_cast<int>(dataIn->cbData),
                blob.data() + kBlobHeaderSize, blob.data() + kBlobHeaderSize + dataIn->cbData);
  OPENSSL_cleanse(key.data(), key.size());
  if (!ok) {
    SetLastError(ERROR_INVALID_DATA);
    return FALSE;
  }
  return HandOver(blob, dataOut) ? TRUE : FALSE;
}

BOOL CryptUnprotectData(DATA_BLOB* dataIn, LPWSTR* description, DATA_BLOB* optionalEntropy, PVOID,
                        CRYPTPROTECT_PROMPTSTRUCT* prompt, DWORD flags, DATA_BLOB* dataOut) {
  // CryptProtectData ignores the description, so there is none to return. It is cleared before the
  // checks so that it is null on failure too.
  if (description) *description = nullptr;
  if (!CheckCall(dataIn, prompt, flags, dataOut)) return FALSE;
  // The smallest blob is 32 bytes, sealing empty data. Testing the length first keeps memcmp
  // within the input and the subtraction for sealedLen from wrapping.
  if (dataIn->cbData < kBlobHeaderSize + kTagSize || memcmp(dataIn->pbData, kBlobMagic, sizeof(kBlobMagic)) != 0) {
    SetLastError(ERROR_INVALID_DATA);
    return FALSE;
  }
  Key key;
  if (!UserKey(key)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  const size_t sealedLen = dataIn->cbData - kBlobHeaderSize - kTagSize;
  std::vector<unsigned char> plain(sealedLen);
  std::array<unsigned char, kTagSize> tag;
  memcpy(tag.data(), dataIn->pbData + kBlobHeaderSize + sealedLen, kTagSize);
  const bool ok = Gcm(false, key, dataIn->pbData + sizeof(kBlobMagic), AssociatedData(optionalEntropy),
                      dataIn->pbData + kBlobHeaderSize, static_cast<int>(sealedLen), plain.data(), tag.data());
  OPENSSL_cleanse(key.data(), key.size());
  if (!ok) {
    OPENSSL_cleanse(plain.data(), plain.size());
    SetLastError(ERROR_INVALID_DATA);
    return FALSE;
  }
  const bool handed = HandOver(plain, dataOut);
  OPENSSL_cleanse(plain.data(), plain.size());
  return handed ? TRUE : FALSE;
}
